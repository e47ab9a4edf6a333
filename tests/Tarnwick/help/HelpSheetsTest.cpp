/*
 * Checks the help sheet and the notices it opens: how the notices text is put together, and how
 * both windows keep their size and close on Return. The text tests call the static notices(),
 * first on folders they fill themselves and then on the bundled files. The window test drives one
 * help sheet with real clicks and keys, and its steps build on each other, as the notices can be
 * reached through the help sheet's link.
 */
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "Tarnwick/help/AcknowledgementsView.hpp"
#include "Tarnwick/help/HowItWorksView.hpp"
#include "tests/Tarnwick/DesktopTestSupport.hpp"

namespace tarnwick::testing {
namespace {

TEST(HelpSheetsTest, NoticesJoinTheReadableFilesInOrder) {
    const ScratchFolder scratch;
    const QString heading = QStringLiteral("ONNX Runtime third-party notices\n") + QString(32, u'-') + u'\n';
    // 0xC3 opens a two-byte UTF-8 sequence that "(" cannot continue, and 0xFF never occurs in
    // UTF-8. A file with these bytes is expected to count as absent, not to be shown in part.
    const std::string invalid = "caf\xc3(\xff";
    const struct {
        const char* name;
        std::optional<std::string> acknowledgements;
        std::optional<std::string> onnx;
        // When both files are present, two newlines go between them: the first text's own newline
        // plus these leaves two blank lines before the heading. A text that stands alone gets
        // none.
        QString expected;
    } cases[] = {
        {"both", "Ours \xc3\xa9\n", "MIT\n", QStringLiteral("Ours \u00e9\n\n\n") + heading + QStringLiteral("MIT\n")},
        {"only the first", "Ours\n", std::nullopt, QStringLiteral("Ours\n")},
        {"only the second", std::nullopt, "MIT", heading + QStringLiteral("MIT")},
        {"first not UTF-8", invalid, "MIT", heading + QStringLiteral("MIT")},
        {"second not UTF-8", "Ours", invalid, QStringLiteral("Ours")},
        {"none", std::nullopt, std::nullopt, QStringLiteral("Acknowledgements are missing from this build.")},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder per case, so that a file written for one case cannot turn up in a later one
        // that leaves it out.
        const auto folder = scratch.path / std::to_string(index++);
        std::filesystem::create_directories(folder);
        if (c.acknowledgements) writeText(folder / "Acknowledgements.txt", *c.acknowledgements);
        if (c.onnx) writeText(folder / "ONNXRuntime-ThirdPartyNotices.txt", *c.onnx);
        EXPECT_EQ(AcknowledgementsView::notices(QString::fromStdString(folder.string())), c.expected);
    }
}

// The bundled texts come from the repository's notices: ONNX Runtime's section under its own heading.
TEST(HelpSheetsTest, BundledNoticesCarryTheRuntimeAndRendererLicences) {
    const QString text = AcknowledgementsView::notices();
    const auto runtime = text.indexOf(QStringLiteral("ONNX Runtime third-party notices\n--------------------------------\n"));
    // indexOf gives -1 for a missing heading, and 0 would mean that nothing comes before it. The
    // order checks below need a real position, so the test stops here otherwise.
    ASSERT_GT(runtime, 0);
    EXPECT_GT(text.indexOf(QStringLiteral("Copyright (c) Microsoft Corporation")), runtime);
    const auto renderer = text.indexOf(QStringLiteral("## Word-page renderer"));
    // Needed beside the next check, because -1 for a missing heading would also be less than
    // runtime.
    EXPECT_GE(renderer, 0);
    EXPECT_LT(renderer, runtime);
    EXPECT_TRUE(text.contains(QStringLiteral("Stuart Knightley")));
    EXPECT_FALSE(text.contains(QStringLiteral("## ONNX Runtime")));
}

TEST(HelpSheetsTest, ReturnClosesOnlyTheSheetItBelongsTo) {
    DesktopHarness harness;
    HowItWorksView help(harness.desktop);
    help.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&help));
    EXPECT_EQ(help.size(), QSize(520, 560));
    // The sheet has a fixed size, so asking for 900 by 900 changes nothing.
    help.resize(900, 900);
    EXPECT_EQ(help.size(), QSize(520, 560));

    QPushButton* link = nullptr;
    for (auto* button : help.findChildren<QPushButton*>())
        if (button->text() == "Acknowledgements") link = button;
    ASSERT_TRUE(link);
    QTest::mouseClick(link, Qt::LeftButton);
    ASSERT_TRUE(help.acknowledgements());
    AcknowledgementsView* notices = help.acknowledgements();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(notices));
    EXPECT_EQ(notices->size(), QSize(640, 560));
    EXPECT_TRUE(notices->text()->toPlainText().contains(QStringLiteral("ONNX Runtime third-party notices")));
    // Return works also with the notices text focused.
    notices->text()->setFocus();
    QTest::keyClick(notices->text(), Qt::Key_Return);
    EXPECT_FALSE(notices->isVisible());
    EXPECT_TRUE(help.isVisible());
    // The notices are hidden at once, but the help sheet is expected to let go of them only after
    // events have run. The notices pointer is not used from here on.
    harness.pumpFor(0.02);
    EXPECT_FALSE(help.acknowledgements());

    QTest::keyClick(&help, Qt::Key_Return);
    EXPECT_FALSE(help.isVisible());
    EXPECT_EQ(help.result(), QDialog::Accepted);
}

}  // namespace
}  // namespace tarnwick::testing
