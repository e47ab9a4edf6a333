/*
 * Gives a PdfCanvas the two-page letter and checks what it draws, where it scrolls and what it
 * reports through its callbacks. letterContent wraps the file in a CanvasContent, setInputs hands
 * that over, and PdfPagesView answers with boxes and page rectangles in viewport coordinates.
 * Drawing finishes later than setInputs, so the tests pump the harness until isDrawn before they
 * read pixels or send mouse events. The tests move the harness timers by hand to step through the
 * flash, and drain its queue before they compare the recorded callbacks.
 */
#include "tests/Tarnwick/canvases/pdf/PdfFixture.hpp"

#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QScrollBar>

#include "Tarnwick/canvases/pdf/PdfCanvas.hpp"
#include "tests/Tarnwick/DesktopTestSupport.hpp"

namespace tarnwick::testing {
namespace {

// Mark, region and request are tied together by this id, so all three have to use the same one for
// a request to reach its boxes.
constexpr std::int64_t finding = 7;

// The region comes from page index 1, so a marked letter has its boxes on the turned second page
// and none on the first. With `marked` false there are neither marks nor regions, and the canvas
// has no boxes at all.
std::shared_ptr<const CanvasContent> letterContent(const PdfLetter& letter, const std::filesystem::path& file,
                                                   std::string key, bool marked = true) {
    auto content = std::make_shared<CanvasContent>();
    content->body = CanvasContent::Pdf{file};
    if (marked) {
        // Nine is the length of "Anna Berg" in UTF-16 units, the blank included.
        content->marks.push_back(HighlightMark{finding, u"anna", 1, Span{0, 9}, false});
        content->regions[finding] = letter.anna.at(1);
    }
    content->key = std::move(key);
    return content;
}

// The picture is taken of the whole canvas, so a viewport point has to be mapped to the canvas
// before its pixel is read.
QColor pixelAt(PdfCanvas& canvas, QPointF inViewport) {
    const QPoint at = canvas.pages().viewport()->mapTo(&canvas, inViewport.toPoint());
    return picture(canvas).pixelColor(at);
}

// `at` is in the target's own coordinates, and `buttons` holds what is still down after the event.
// A move is caused by no button, while a release is caused by the left button with none left down.
// sendEvent returns after the target has handled the event.
void send(QWidget* target, QEvent::Type type, QPointF at, Qt::MouseButtons buttons,
          Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QMouseEvent event(type, at, target->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, modifiers);
    QApplication::sendEvent(target, &event);
}

TEST(PdfCanvasTest, ARequestShowsTheTurnedPageMaskedAndARescanKeepsThePlace) {
    DesktopHarness harness;
    const PdfLetter letter = writePdfLetter(harness.scratch.path / "in" / "letter.pdf");
    ASSERT_EQ(letter.anna.size(), 2u);
    ASSERT_FALSE(letter.anna[1].empty());

    PdfCanvas canvas(harness.desktop);
    // At this size the second page starts below the viewport, as the check on pageRect(1)
    // confirms, so the request further down cannot succeed without scrolling.
    canvas.resize(600, 500);
    canvas.show();
    PdfPagesView& pages = canvas.pages();
    CanvasInputs inputs;
    inputs.content = letterContent(letter, letter.file, "original-A-1");
    canvas.setInputs(inputs);
    ASSERT_TRUE(harness.pump([&] { return pages.isDrawn(); }));
    EXPECT_EQ(pages.verticalScrollBar()->value(), 0);
    EXPECT_GT(pages.pageRect(1).top(), pages.viewport()->height());

    inputs.state.request = ReviewFocus::Request{finding, 1};
    canvas.setInputs(inputs);
    // No time passes here, so the pixel read below still has the flash colour. The later advance
    // by 1 ends the flash and leaves the usual highlight colour.
    harness.timers.advance(0);
    ASSERT_TRUE(harness.pump([&] { return pages.isDrawn(); }));
    ASSERT_EQ(pages.boxes().size(), letter.anna[1].size());
    // The fixture's wide word spacing puts the middle of the name in the gap between its words, so
    // this pixel shows the highlight and not a glyph.
    const QPointF centre = pages.boxRect(pages.boxes().front()).center();
    ASSERT_TRUE(pages.pageRect(1).contains(centre));
    ASSERT_TRUE(pages.viewport()->rect().contains(centre.toPoint()));
    // The name runs along the turned page: its region is taller than wide.
    EXPECT_GT(pages.boxRect(pages.boxes().front()).height(), pages.boxRect(pages.boxes().front()).width());
    EXPECT_TRUE(near(pixelAt(canvas, centre), QColor(255, 197, 61), 3)) << pixelAt(canvas, centre).name().toStdString();
    harness.timers.advance(1);
    harness.pump([&] { return harness.queue.pendingCount() == 0; });
    EXPECT_TRUE(near(pixelAt(canvas, centre), QColor(255, 226, 122), 3)) << pixelAt(canvas, centre).name().toStdString();

    // A rescan of the same file: same document, same place, the boxes built again.
    inputs.state.request.reset();
    // Moving 37 away from where the request scrolled to tells a kept place from a request that was
    // served again: the latter would return to the old value.
    pages.verticalScrollBar()->setValue(pages.verticalScrollBar()->value() - 37);
    const int place = pages.verticalScrollBar()->value();
    inputs.content = letterContent(letter, letter.file, "original-A-2");
    canvas.setInputs(inputs);
    EXPECT_EQ(pages.verticalScrollBar()->value(), place);
    EXPECT_EQ(pages.boxes().size(), letter.anna[1].size());

    // Another file starts at the top.
    const auto copy = harness.scratch.path / "in" / "copy.pdf";
    std::filesystem::copy_file(letter.file, copy);
    // The bytes are the same and the path is new, so the jump to the top follows from the path and
    // not from what the pages hold.
    inputs.content = letterContent(letter, copy, "masked-" + copy.string(), false);
    canvas.setInputs(inputs);
    EXPECT_EQ(pages.verticalScrollBar()->value(), 0);
    EXPECT_TRUE(pages.boxes().empty());
}

// The selection itself works under both keys; what differs is whether selectText is called.
TEST(PdfCanvasTest, DraggingOverANameOffersItInTheOriginalOnly) {
    DesktopHarness harness;
    const PdfLetter letter = writePdfLetter(harness.scratch.path / "in" / "letter.pdf");
    ASSERT_FALSE(letter.anna.at(0).empty());
    for (const std::string key : {"original-A-1", "masked-/tmp/copy.pdf"}) {
        SCOPED_TRACE(key);
        PdfCanvas canvas(harness.desktop);
        canvas.resize(600, 500);
        canvas.show();
        std::vector<std::u16string> offered;
        CanvasInputs inputs;
        // Without marks the press lands on plain page text. On a box it would activate the
        // finding, as the next test shows.
        inputs.content = letterContent(letter, letter.file, key, false);
        inputs.callbacks.selectText = [&](const std::u16string& text, void*, Rect) { offered.push_back(text); };
        canvas.setInputs(inputs);
        PdfPagesView& pages = canvas.pages();
        ASSERT_TRUE(harness.pump([&] { return pages.isDrawn(); }));

        // An unmarked letter has no boxes to ask for, so one is made by hand from the region on
        // page 0 to learn where the name is drawn.
        const QRectF name = pages.boxRect(PdfPagesView::Box{0, letter.anna[0].front(), {}}, 0);
        QWidget* viewport = pages.viewport();
        send(viewport, QEvent::MouseButtonPress, {name.left() + 1, name.center().y()}, Qt::LeftButton);
        send(viewport, QEvent::MouseMove, name.center(), Qt::LeftButton);
        send(viewport, QEvent::MouseMove, {name.right() - 1, name.center().y()}, Qt::LeftButton);
        send(viewport, QEvent::MouseButtonRelease, {name.right() - 1, name.center().y()}, Qt::NoButton);
        // Draining first brings out an offer that is still queued, so the empty list in the masked
        // case really means that none was made.
        harness.queue.drain();

        EXPECT_EQ(pages.selectedText(), QStringLiteral("Anna Berg"));
        if (key.starts_with("original"))
            EXPECT_EQ(offered, std::vector<std::u16string>{u"Anna Berg"});
        else
            EXPECT_TRUE(offered.empty());
    }
}

TEST(PdfCanvasTest, AClickOnABoxActivatesItsFindingAndHoversAreReportedOnChange) {
    DesktopHarness harness;
    const PdfLetter letter = writePdfLetter(harness.scratch.path / "in" / "letter.pdf");
    PdfCanvas canvas(harness.desktop);
    canvas.resize(600, 500);
    canvas.show();
    std::vector<std::int64_t> activated;
    std::vector<std::optional<std::u16string>> hovered;
    CanvasInputs inputs;
    inputs.content = letterContent(letter, letter.file, "original-A-1");
    // The box is on the second page, so the request is what brings it into the viewport where the
    // mouse events can hit it.
    inputs.state.request = ReviewFocus::Request{finding, 1};
    inputs.callbacks.activate = [&](std::int64_t id, void*, Rect) { activated.push_back(id); };
    inputs.callbacks.hover = [&](const std::optional<std::u16string>& id) { hovered.push_back(id); };
    canvas.setInputs(inputs);
    harness.timers.advance(1);
    PdfPagesView& pages = canvas.pages();
    ASSERT_TRUE(harness.pump([&] { return pages.isDrawn(); }));

    QWidget* viewport = pages.viewport();
    const QRectF box = pages.boxRect(pages.boxes().front());
    send(viewport, QEvent::MouseMove, box.center(), Qt::NoButton);
    // Two pixels further down is still the same box and entity, so this move must add no second
    // hover report.
    send(viewport, QEvent::MouseMove, box.center() + QPointF(0, 2), Qt::NoButton);
    send(viewport, QEvent::MouseButtonPress, box.center(), Qt::LeftButton);
    send(viewport, QEvent::MouseButtonRelease, box.center(), Qt::NoButton);
    // With Shift the click goes to the text selection.
    send(viewport, QEvent::MouseButtonPress, box.center(), Qt::LeftButton, Qt::ShiftModifier);
    send(viewport, QEvent::MouseButtonRelease, box.center(), Qt::NoButton, Qt::ShiftModifier);
    // Forty pixels left of the box is off the highlight, which gives the closing nullopt in
    // `hovered`.
    send(viewport, QEvent::MouseMove, box.topLeft() - QPointF(40, 0), Qt::NoButton);
    harness.queue.drain();

    EXPECT_EQ(activated, std::vector<std::int64_t>{finding});
    EXPECT_EQ(hovered, (std::vector<std::optional<std::u16string>>{u"anna", std::nullopt}));
}

}  // namespace
}  // namespace tarnwick::testing
