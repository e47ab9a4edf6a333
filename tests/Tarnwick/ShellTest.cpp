/*
 * Checks that document text is shown literally, that a superseded or cancelled background job
 * stays silent, that tasks posted from another thread run once Qt events are processed, and that
 * palette and symbol lookups give usable results. The keyed task test delivers results through the
 * harness queue, which is drained by hand, while the main queue test relies on the real Qt event
 * loop.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QMessageBox>

#include "Tarnwick/shell/KeyedTask.hpp"
#include "Tarnwick/shell/ModelWatch.hpp"
#include "Tarnwick/shell/Palette.hpp"
#include "Tarnwick/shell/PlainText.hpp"
#include "Tarnwick/shell/QtMainQueue.hpp"
#include "Tarnwick/shell/Symbols.hpp"
#include "tests/Tarnwick/DesktopTestSupport.hpp"

namespace tarnwick::testing {
namespace {

TEST(PlainTextTest, MarkupInDocumentTextStaysLiteral) {
    const QString name = QStringLiteral("<b>Anna</b> & <img src=x>\nline two");
    std::unique_ptr<QLabel> label(PlainText::label(name));
    // QLabel by default guesses from the content whether text is rich, so the format must be set
    // explicitly for the tags to show.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), name);
    // A tooltip has no format setting and Qt guesses from its text, so here the markup has to be
    // escaped instead.
    const QString tip = PlainText::toolTip(name);
    EXPECT_FALSE(tip.contains(QStringLiteral("<b>")));
    EXPECT_TRUE(tip.contains(QStringLiteral("&lt;b&gt;Anna&lt;/b&gt; &amp; &lt;img")));
    EXPECT_EQ(PlainText::toUtf16(PlainText::fromUtf16(u"Zo\u00eb \U0001F600")), u"Zo\u00eb \U0001F600");
}

TEST(KeyedTaskTest, OnlyTheNewestStartReportsItsResult) {
    DesktopHarness harness;
    KeyedTask<int> task(harness.queue, harness.jobs);
    std::vector<int> seen;
    std::atomic<bool> release{false};
    // This job ignores its stop token and spins until released, so its 1 is produced only after
    // "b" has replaced it.
    task.start("a", [&](std::stop_token) {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 1;
    }, [&](int value) { seen.push_back(value); });
    task.start("b", [](std::stop_token) { return 2; }, [&](int value) { seen.push_back(value); });
    release = true;
    ASSERT_TRUE(harness.pump([&] { return !seen.empty(); }));
    // Joining and draining once more gives the late 1 its chance to arrive; without that, its
    // absence would prove nothing.
    harness.jobs.joinAll();
    harness.queue.drain();
    EXPECT_EQ(seen, std::vector<int>{2});
    EXPECT_EQ(task.key(), "b");

    task.start("c", [](std::stop_token) { return 3; }, [&](int value) { seen.push_back(value); });
    // Nothing drains the queue between start and cancel, so the callback for 3 cannot have run
    // yet, however quickly the job finished.
    task.cancel();
    harness.jobs.joinAll();
    harness.queue.drain();
    EXPECT_EQ(seen, std::vector<int>{2});
    EXPECT_FALSE(task.key());
}

TEST(QtMainQueueTest, TasksPostedFromOtherThreadsRunOnTheEventLoop) {
    QtMainQueue main;
    std::atomic<int> ran{0};
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i) main.queue().post([&] { ++ran; });
    });
    poster.join();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ran < 100 && std::chrono::steady_clock::now() < end) QApplication::processEvents();
    EXPECT_EQ(ran, 100);
}

TEST(PaletteTest, DarkVariantsFollowTheWindowColour) {
    QPalette light;
    light.setColor(QPalette::Window, QColor(240, 240, 240));
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    EXPECT_FALSE(Palette::isDark(light));
    EXPECT_TRUE(Palette::isDark(dark));
    EXPECT_EQ(Palette::color(ColorToken::placeholder, light), QColor(30, 49, 112));
    EXPECT_EQ(Palette::color(ColorToken::placeholder, dark), QColor(185, 197, 240));
    EXPECT_EQ(Palette::color(ColorToken::maskedFill, dark), QColor(255, 226, 122));
}

TEST(SymbolsTest, UnknownNamesStillDrawSomething) {
    const QImage image = Symbols::pixmap("no.such.symbol", Qt::black, 24).toImage();
    int inked = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) inked += qAlpha(image.pixel(x, y)) > 0;
    EXPECT_GT(inked, 10);
}

}  // namespace
}  // namespace tarnwick::testing
