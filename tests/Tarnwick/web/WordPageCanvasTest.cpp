/*
 * Runs the Word page canvas in a real web engine, from a document's bytes to marks on the page and
 * back to callbacks. wordContent builds what the canvas is given, with findings at known places;
 * inputsFor connects the callbacks to a Calls record; setInputs then starts the coordinator, which
 * ends in the shown or the fallback phase. The tests tell the reasons for a fallback apart by the
 * captured log lines. The renderer's state is shared by the whole process, so the fixture resets
 * it around each test.
 */
#include "Tarnwick/canvases/web/WordPageCanvas.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include <QMenu>
#include <QTest>

#include "Tarnwick/canvases/web/WordPageCoordinator.hpp"
#include "Tarnwick/canvases/web/WordPageResources.hpp"
#include "app/CanvasBuilder.hpp"
#include "core/document/Unicode.hpp"
#include "core/office/OfficeDocument.hpp"
#include "tests/Tarnwick/web/WebTestSupport.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using Phase = WordPageCoordinator::Phase;
using testing::DesktopHarness;
using testing::evaluate;
using testing::LogLines;

// Stream buffer iterators copy the bytes as they are, without skipping whitespace. A file that
// can't be opened gives empty bytes, not an error.
Bytes readBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The original content of a Word file as the review pane gets it, with a finding for every
// occurrence of each name; `extra` body paragraphs are ones the page does not show.
std::shared_ptr<const CanvasContent> wordContent(const fs::path& file, const std::string& key,
                                                 const std::vector<std::u16string>& extra = {}) {
    auto document = std::make_shared<OfficeDocument>(readBytes(file), OfficePackageRules::officeOpenXML());
    std::vector<Segment> segments = document->segments();
    for (const std::u16string& text : extra) {
        Segment segment;
        // The list grows with each addition, so the ids differ: with 10 segments already there,
        // the extras get 1010 and 1011. They stay apart from the document's own ids as long as
        // those are below 1000.
        segment.id = static_cast<std::int64_t>(1000 + segments.size());
        segment.text = text;
        segment.location = u"Paragraph " + unicode::decimal(segment.id);
        segments.push_back(segment);
    }
    std::vector<Finding> findings;
    const std::pair<std::u16string, std::u16string> names[] = {{u"Jane Doe", u"person:jane"}, {u"Tom Smith", u"person:tom"}};
    // Findings are numbered from 1 by segment, then by name, then by position, so within one
    // segment Jane's come before Tom's. The click test relies on finding 1 being one of Jane's.
    for (const Segment& segment : segments)
        for (const auto& [name, entity] : names)
            for (std::size_t at = segment.text.find(name); at != std::u16string::npos; at = segment.text.find(name, at + 1)) {
                Finding f;
                f.id = static_cast<std::int64_t>(findings.size() + 1);
                f.segmentID = segment.id;
                // Start and length in UTF-16 units: "Jane Doe" found at 5 gives 5 and 8.
                f.detection.span = Span{static_cast<std::int64_t>(at), static_cast<std::int64_t>(name.size())};
                f.detection.confidence = 0.9;
                f.entityID = entity;
                findings.push_back(f);
            }
    auto scan = std::make_shared<ScanResult>();
    scan->segments = SharedSegments(segments);
    scan->findings = std::move(findings);
    CanvasBuilder::OriginalInput input;
    input.url = file;
    input.scan = scan;
    input.box = DocumentBox::make(document);
    input.box.source = FileStamp::read(file);
    // The key names the content. Tests that show several documents in one canvas give each its own
    // key, even when the file is the same.
    input.key = key;
    auto content = std::make_shared<const CanvasContent>(CanvasBuilder::makeOriginal(input));
    // EXPECT and not ASSERT, because ASSERT returns without a value and can't be used in a
    // function that returns one.
    EXPECT_TRUE(std::holds_alternative<CanvasContent::WordPage>(content->body));
    return content;
}

// Records what the canvas reports, in order, so that tests can wait for a list to fill and then
// look at its first or last entry.
struct Calls {
    std::vector<std::int64_t> activated;
    std::vector<std::u16string> selected;
    std::vector<std::optional<std::u16string>> hovered;
};

// The callbacks hold a reference to `calls`, so the record must outlive the canvas's use of these
// inputs.
CanvasInputs inputsFor(std::shared_ptr<const CanvasContent> content, Calls& calls) {
    CanvasInputs inputs;
    inputs.content = std::move(content);
    inputs.callbacks.activate = [&calls](std::int64_t finding, void*, Rect) { calls.activated.push_back(finding); };
    inputs.callbacks.selectText = [&calls](const std::u16string& text, void*, Rect) { calls.selected.push_back(text); };
    inputs.callbacks.hover = [&calls](const std::optional<std::u16string>& entity) { calls.hovered.push_back(entity); };
    return inputs;
}

class WordPageCanvasTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Time-outs and a changed timeoutSeconds are kept in this shared object. Without a fresh
        // one, the time-out test would switch the renderer off for the tests after it.
        WordPageRenderer::shared() = WordPageRenderer{};
        canvas.resize(800, 600);
        canvas.show();
    }
    void TearDown() override {
        // Dismantled while the other members still exist, since the callbacks point into `calls`,
        // which is destroyed before the canvas.
        canvas.dismantle();
        WordPageRenderer::shared() = WordPageRenderer{};
        // Takes back the folder that the test without renderer scripts puts in place.
        WordPageResources::setFolder(std::nullopt);
    }
    // True for both ways a load can end. Waiting only for `shown` would use up the whole time
    // limit after a fallback and hide its reason.
    bool settled() {
        const Phase phase = canvas.coordinator().phase();
        return phase == Phase::shown || phase == Phase::fallback;
    }
    // Page views in the canvas, once retired ones are gone.
    std::size_t webViews() {
        // A view given to deleteLater remains a child until its deferred deletion is handled, so
        // it would still be counted without this.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return canvas.findChildren<WordPageWebView*>().size();
    }

    DesktopHarness harness;
    // Built on harness.desktop, so the harness has to stay declared above it.
    WordPageCanvas canvas{harness.desktop};
    LogLines log{"WordPage"};
    Calls calls;
};

TEST_F(WordPageCanvasTest, ShowsPagesWithTheMarksAndReportsClicksSelectionsAndLooks) {
    const auto content = wordContent(testing::wordFixture(harness.scratch.path / "word"), "original-A-1");
    const auto started = std::chrono::steady_clock::now();
    canvas.setInputs(inputsFor(content, calls));
    ASSERT_TRUE(harness.pump([&] { return settled(); }, 60));
    // On failure the last log line is printed, as it is likely to hold the reason for the
    // fallback.
    ASSERT_EQ(canvas.coordinator().phase(), Phase::shown) << (log.lines.empty() ? "" : log.lines.back());
    std::printf("Word page shown in %.2f s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    WordPageWebView* view = canvas.coordinator().webView();
    // Every mark of the text canvas is placed on the page; nothing stands in for it.
    ASSERT_EQ(content->marks.size(), 4u);
    EXPECT_EQ(view->placedMarks, 4);
    EXPECT_EQ(canvas.coordinator().fallbackView(), nullptr);
    EXPECT_TRUE(log.contains("Word page renderer used this session: web (docx-preview in the locked-down web view)"));
    // Boxes can get their titles after the shown phase is reached, so the script is repeated until
    // at least four have one.
    harness.pump([&] {
        return evaluate(harness, *view->page(), "document.querySelectorAll('.tarnwick-box[title]').length").toInt() >= 4;
    });
    EXPECT_EQ(evaluate(harness, *view->page(), "document.querySelector('.tarnwick-box[data-finding=\"1\"]').title").toString(),
              "Detected: will become a placeholder. Click to change.");
    harness.pumpFor(0.5);
    testing::picture(canvas).save("/tmp/tarnwick-word-page.png");

    // A click on the first mark activates its finding.
    const QRect box = [&] {
        // The script returns the rectangle as a plain list of four numbers, measured from the top
        // left of the visible page. That lets its centre serve directly as the mouse position in
        // the widget.
        const QVariantList r = evaluate(harness, *view->page(),
                                        "(function () { var r = document.querySelector('.tarnwick-box[data-finding=\"1\"]')"
                                        ".getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; })()")
                                   .toList();
        // Any other answer gives an empty rectangle, and the width check below then stops the test
        // before it clicks at a meaningless place.
        return r.size() == 4 ? QRectF(r[0].toDouble(), r[1].toDouble(), r[2].toDouble(), r[3].toDouble()).toRect() : QRect();
    }();
    ASSERT_GT(box.width(), 0);
    // QWebEngineView takes its input through an inner widget, which is its focus proxy; events
    // sent to the view itself would not reach the page.
    QWidget* surface = view->focusProxy();
    ASSERT_NE(surface, nullptr);
    // The move comes before the click so that the page also sees the pointer enter the mark, which
    // the hover check below needs.
    QTest::mouseMove(surface, box.center());
    QTest::mouseClick(surface, Qt::LeftButton, {}, box.center());
    ASSERT_TRUE(harness.pump([&] { return !calls.activated.empty(); }, 10));
    EXPECT_EQ(calls.activated.front(), 1);
    ASSERT_TRUE(harness.pump([&] { return !calls.hovered.empty(); }, 10));
    EXPECT_EQ(calls.hovered.back(), std::optional<std::u16string>(u"person:jane"));

    // A selection across two paragraphs, made by script, is offered as one line.
    evaluate(harness, *view->page(), R"(
        (function () {
          var walker = document.createTreeWalker(document.querySelector('.docx-wrapper'), NodeFilter.SHOW_TEXT);
          var from = null, to = null, node;
          while ((node = walker.nextNode())) {
            if (node.nodeValue.indexOf('coming spring.') >= 0) from = node;
            if (node.nodeValue.indexOf('Kind regards') >= 0) to = node;
          }
          var range = document.createRange();
          range.setStart(from, from.nodeValue.indexOf('spring.'));
          range.setEnd(to, 4);
          getSelection().removeAllRanges();
          getSelection().addRange(range);
          document.dispatchEvent(new MouseEvent('mouseup', {bubbles: true}));
        })())", QWebEngineScript::MainWorld);
    // The script selects from "spring." in one paragraph to the fourth character of "Kind regards"
    // in a later one, then sends the mouseup that a real drag would end with.
    ASSERT_TRUE(harness.pump([&] { return !calls.selected.empty(); }, 10));
    EXPECT_EQ(calls.selected.front().find(u'\n'), std::u16string::npos);
    EXPECT_TRUE(calls.selected.front().starts_with(u"spring.")) << unicode::toUtf8(calls.selected.front());
    // The space before Kind is what remains of the paragraph break, which must not reach the
    // callback as a line break.
    EXPECT_TRUE(calls.selected.front().ends_with(u" Kind")) << unicode::toUtf8(calls.selected.front());

    // Keeping Jane's entity restyles only the page: her two marks become kept.
    CanvasInputs kept = inputsFor(content, calls);
    // The content is the same object as before and only the state differs, which is what allows
    // the page to be kept.
    kept.state.excluded = {u"person:jane"};
    canvas.setInputs(kept);
    // Compares two counts instead of a fixed number of boxes. Before the change no box is kept
    // while Jane has some, so the counts become equal only when all of hers are restyled.
    EXPECT_TRUE(harness.pump([&] {
        return evaluate(harness, *view->page(), "document.querySelectorAll('.tarnwick-box.kept[data-finding]').length").toInt() ==
               evaluate(harness, *view->page(), "document.querySelectorAll('.tarnwick-box[data-entity=\"person:jane\"]').length").toInt();
    }, 10));
    // The same view pointer shows that the page was not loaded again.
    EXPECT_EQ(canvas.coordinator().webView(), view);

    // The page's own menu offers nothing but Copy.
    std::unique_ptr<QMenu> menu(view->makeContextMenu());
    QStringList titles;
    for (QAction* action : menu->actions()) titles << action->text();
    EXPECT_EQ(titles, QStringList{"Copy"});
}

TEST_F(WordPageCanvasTest, FallsBackToTextWhenTooLittleOfTheTextIsOnThePage) {
    // The two extra paragraphs add 4,000 characters that are in the segments but not in the file,
    // which pulls down the share of text that can be matched.
    const auto content = wordContent(testing::wordFixture(harness.scratch.path / "word"), "original-A-1",
                                     {std::u16string(2000, u'x'), std::u16string(2000, u'y')});
    canvas.setInputs(inputsFor(content, calls));
    ASSERT_TRUE(harness.pump([&] { return settled(); }, 60));
    EXPECT_EQ(canvas.coordinator().phase(), Phase::fallback);
    EXPECT_NE(canvas.coordinator().fallbackView(), nullptr);
    // The page had to load before its text could be matched, so this checks that its view was also
    // removed after the fallback.
    EXPECT_EQ(webViews(), 0u);
    // The percentage depends on the fixture's text, so the message is checked in two parts around
    // the number.
    ASSERT_EQ(log.count("Word page: text rendering instead (only "), 1u);
    EXPECT_TRUE(log.contains("% of the text could be matched on the page)"));
}

TEST_F(WordPageCanvasTest, FallsBackWhenThePageHasNoRendererObject) {
    const fs::path folder = harness.scratch.path / "renderer";
    fs::create_directories(folder);
    // The page itself loads without trouble; only the scripts are missing. This is therefore a
    // different fallback from a time-out and must give its own reason.
    std::ofstream(folder / "index.html") << "<!DOCTYPE html><html><body><p>No scripts here.</p></body></html>";
    WordPageResources::setFolder(folder);
    canvas.setInputs(inputsFor(wordContent(testing::wordFixture(harness.scratch.path / "word"), "original-A-1"), calls));
    ASSERT_TRUE(harness.pump([&] { return settled(); }, 60));
    EXPECT_EQ(canvas.coordinator().phase(), Phase::fallback);
    EXPECT_TRUE(log.contains("Word page: text rendering instead (the renderer scripts didn't load)"));
    // Besides the reason for this document, the log must name the renderer used for the session.
    EXPECT_TRUE(log.contains("Word page renderer used this session: text (the renderer scripts didn't load)"));
}

TEST_F(WordPageCanvasTest, AfterTwoTimeOutsTheNextDocumentFallsBackAtOnce) {
    const fs::path file = testing::wordFixture(harness.scratch.path / "word");
    // Far too short for a page to load, so both documents below time out without a long wait.
    WordPageRenderer::shared().timeoutSeconds = 0.01;
    // The file is the same both times; the differing keys make the second a new document, so that
    // a second time-out is counted.
    for (const char* key : {"original-A-1", "original-B-1"}) {
        canvas.setInputs(inputsFor(wordContent(file, key), calls));
        ASSERT_TRUE(harness.pump([&] { return settled(); }, 30)) << key;
        EXPECT_EQ(canvas.coordinator().phase(), Phase::fallback) << key;
    }
    EXPECT_EQ(log.count("Word page: text rendering instead (the page took longer than 15 s)"), 2u);
    EXPECT_TRUE(log.contains("Word page renderer off for this session: pages timed out 2 times"));
    // Lets events left over from the second document run out before the third is given.
    harness.pumpFor(0.2);

    canvas.setInputs(inputsFor(wordContent(file, "original-C-1"), calls));
    // No pump comes before this check: once the renderer is off, setInputs itself must choose the
    // text, without creating a web view.
    EXPECT_EQ(canvas.coordinator().phase(), Phase::fallback);
    EXPECT_EQ(webViews(), 0u);
    EXPECT_TRUE(log.contains("Word page: text rendering instead (pages timed out 2 times)"));
}

TEST_F(WordPageCanvasTest, ASourceOverTheLimitFallsBackWithoutAWebView) {
    // The two sizes sit on either side of the limit: 40,000,000 bytes still load and one byte more
    // does not.
    for (const auto& [bytes, loads] : {std::pair<std::size_t, bool>{40'000'000, true}, {40'000'001, false}}) {
        auto source = std::make_shared<WordPageSource>();
        // The zeros are no Word file. That is enough here, because only the decision made from the
        // size is checked and the load is never awaited.
        source->data.assign(bytes, 0);
        // The source carries its own text content for the fallback, so the canvas has something to
        // show when the page is refused.
        source->fallback.body = CanvasContent::Text{};
        source->fallback.key = "original-text";
        auto content = std::make_shared<CanvasContent>();
        content->body = CanvasContent::WordPage{source};
        content->key = "original-" + std::to_string(bytes);
        canvas.setInputs(inputsFor(content, calls));
        EXPECT_EQ(canvas.coordinator().phase(), loads ? Phase::loading : Phase::fallback) << bytes;
        // The second count of 0 also covers the view that the first size created, which must be
        // gone by then.
        EXPECT_EQ(webViews(), loads ? 1u : 0u) << bytes;
    }
    EXPECT_TRUE(log.contains("Word page: text rendering instead (the file is larger than 40 MB)"));
}

// Not a check: how long a document at the size limit takes to show, against the 15 s time-out.
TEST_F(WordPageCanvasTest, DISABLED_MeasureALargeDocument) {
    // Just under the limit of 40,000,000 bytes, so the size check doesn't refuse the document
    // before there is anything to measure. The DISABLED_ prefix keeps this test out of normal
    // runs; --gtest_also_run_disabled_tests includes it.
    const auto content = wordContent(testing::wordFixture(harness.scratch.path / "word", 39'900'000), "original-L-1");
    const auto* body = std::get_if<CanvasContent::WordPage>(&content->body);
    ASSERT_TRUE(body);
    // Raised so that a slow document is timed to its end instead of falling back at the usual
    // limit.
    WordPageRenderer::shared().timeoutSeconds = 600;
    const auto started = std::chrono::steady_clock::now();
    canvas.setInputs(inputsFor(content, calls));
    ASSERT_TRUE(harness.pump([&] { return settled(); }, 600));
    std::printf("%zu bytes: %s after %.2f s\n", body->source->data.size(),
                canvas.coordinator().phase() == Phase::shown ? "shown" : "fell back",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

}  // namespace
}  // namespace tarnwick
