/*
 * Shows small pages of text in a TextCanvas and checks the look of highlights, clicks, hovers,
 * offered selections, scrolling and the find bar. Page turns lines into a CanvasText and places
 * marks by searching for words; Shown owns the harness, the canvas and the recorder, and its
 * show() hands over a complete set of inputs. Finding ids lead from a mark through the canvas's
 * ranges to a rectangle in the viewport, which then serves for mouse events or for looking at
 * pixels. Colours are judged by the share of matching pixels, since glyphs cover part of each
 * highlight.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>
#include <QTextBlock>
#include <QTextLayout>

#include "Tarnwick/canvases/text/TextCanvas.hpp"
#include "Tarnwick/canvases/text/TextFindBar.hpp"
#include "Tarnwick/shell/Palette.hpp"
#include "Tarnwick/shell/PlainText.hpp"
#include "tests/Tarnwick/DesktopTestSupport.hpp"

namespace tarnwick::testing {
namespace {

// A page of one paragraph per line, with marks placed on words of those lines.
struct Page {
    // A line's index is also its segment id, in the outline as well as in the marks.
    std::vector<std::u16string> lines;

    // Built anew on each call from the current lines, so a line has to be complete before text()
    // or content() is called. The lookup hands out views into `lines` and answers ids outside the
    // page with nullopt.
    CanvasText text() const {
        DocumentOutline outline;
        for (std::size_t i = 0; i < lines.size(); ++i)
            outline.blocks.push_back(DocumentOutline::Block::paragraph(static_cast<std::int64_t>(i)));
        return CanvasText::make(outline, [this](std::int64_t id) -> std::optional<std::u16string_view> {
            if (id < 0 || id >= static_cast<std::int64_t>(lines.size())) return std::nullopt;
            return std::u16string_view(lines[static_cast<std::size_t>(id)]);
        });
    }

    // The first occurrence of `word` in line `line`.
    HighlightMark mark(std::int64_t findingID, std::u16string entityID, std::int64_t line, std::u16string_view word,
                       bool lowConfidence = false) const {
        // Offsets count from the start of the line and not of the page. A word that occurs twice
        // gets its first place, so tests write the mark for a second occurrence by hand.
        const auto at = lines.at(static_cast<std::size_t>(line)).find(word);
        EXPECT_NE(at, std::u16string::npos);
        return HighlightMark{findingID, std::move(entityID), line,
                             Span{static_cast<std::int64_t>(at), static_cast<std::int64_t>(word.size())}, lowConfidence};
    }

    // Where a line's character sits on the page.
    std::int64_t at(std::int64_t line, std::int64_t offset) const {
        // Turns an offset within a line into a position in the whole page text, which is what
        // rectForRange and a text cursor expect. An offset without a range fails the test and
        // gives -1.
        const std::optional<Span> range = text().firstRange(line, Span{offset, 1});
        EXPECT_TRUE(range);
        return range ? range->location : -1;
    }

    std::shared_ptr<const CanvasContent> content(std::string key, std::vector<HighlightMark> marks = {}) const {
        auto content = std::make_shared<CanvasContent>();
        content->body = CanvasContent::Text{text()};
        content->marks = std::move(marks);
        content->key = std::move(key);
        return content;
    }
};

// Records what the canvas reports.
struct Reports {
    std::vector<std::int64_t> activated;
    std::vector<QRect> activatedRects;
    std::vector<std::u16string> offered;
    std::vector<std::optional<std::u16string>> hovered;
    void* view = nullptr;

    // The lambdas hold `this`, so the recorder must not move while the canvas has them. Hovers
    // leave `view` untouched.
    CanvasCallbacks callbacks() {
        return CanvasCallbacks{
            [this](std::int64_t id, void* v, Rect rect) {
                activated.push_back(id);
                // Rounded outwards to whole pixels, so a point inside the reported rectangle is
                // also inside the recorded one.
                activatedRects.push_back(QRectF(rect.x, rect.y, rect.width, rect.height).toAlignedRect());
                view = v;
            },
            [this](const std::u16string& text, void* v, Rect) {
                offered.push_back(text);
                view = v;
            },
            [this](const std::optional<std::u16string>& id) { hovered.push_back(id); }};
    }
};

struct Shown {
    // The order matters: the canvas is built from the harness's desktop, so the harness has to be
    // constructed before it and destroyed after it.
    DesktopHarness harness;
    TextCanvas canvas{harness.desktop};
    Reports reports;

    explicit Shown(QSize size = {640, 480}) {
        canvas.resize(size);
        canvas.show();
        harness.pump([&] { return canvas.isVisible(); });
    }

    // State and entities fall back to empty ones when left out, so a call without them also clears
    // what an earlier call had set.
    void show(std::shared_ptr<const CanvasContent> content, HighlightState state = {},
              EntityLookup entities = {}) {
        canvas.setInputs(CanvasInputs{std::move(content), std::move(state),
                                      std::make_shared<const EntityLookup>(std::move(entities)),
                                      std::make_shared<const PlaceholderLookup>(), reports.callbacks()});
        // Lets pending events run, so that rectangles and scroll ranges are up to date when the
        // test goes on.
        QApplication::processEvents();
    }

    CanvasTextView& view() { return canvas.textView(); }
    QWidget& viewport() { return *canvas.textView().viewport(); }
    // The baseline of the line a finding starts on, in viewport coordinates.
    int baselineOf(std::int64_t findingID) {
        for (const auto& [mark, range] : canvas.ranges()) {
            if (mark.findingID != findingID) continue;
            // A range counts from the start of the document while a layout counts from the start
            // of its block, so the block is looked up first and its position taken off.
            const QTextBlock block = view().document()->findBlock(static_cast<int>(range.location));
            const QTextLine line = block.layout()->lineForTextPosition(static_cast<int>(range.location) - block.position());
            // Adds the block's place, the line's place in the block and the ascent, then takes off
            // the scroll value to get from document to viewport coordinates.
            return static_cast<int>(block.layout()->position().y() + line.y() + line.ascent()) -
                   view().verticalScrollBar()->value();
        }
        ADD_FAILURE() << "no range for finding " << findingID;
        return 0;
    }
    // The first range of the finding is used, rounded outwards to whole pixels. A finding without
    // a range fails the test and gives an empty rectangle.
    QRect rectOf(std::int64_t findingID) {
        for (const auto& [mark, range] : canvas.ranges())
            if (mark.findingID == findingID) return view().rectForRange(range.location, range.length).toAlignedRect();
        ADD_FAILURE() << "no range for finding " << findingID;
        return {};
    }

    // `button` is the one that caused the event and `buttons` are those held after it, so a
    // release passes the left button first and then none.
    void send(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, viewport().mapToGlobal(at), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(&viewport(), &event);
    }
    // Goes by way of the halfway point, so the view sees the pointer travel with the button held
    // before it is released.
    void drag(QPoint from, QPoint to) {
        send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        send(QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    }
};

// The share of the rectangle's pixels near `colour`.
double share(const QImage& image, const QRect& rect, const QColor& colour) {
    // Both edges of the rectangle are included. Its coordinates are used directly as image pixels,
    // so it has to lie within the picture, and the picture needs one pixel per point.
    int hits = 0, all = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x, ++all)
            if (near(image.pixelColor(x, y), colour)) ++hits;
    // An empty rectangle gives 0 instead of a division by zero.
    return all ? static_cast<double>(hits) / all : 0;
}

// Whether some row below the baseline is a line of `ink` across the rectangle's middle: every
// three pixels hold one of that colour, as in a dotted or dashed underline.
bool underlined(const QImage& image, const QRect& rect, int baseline, const QColor& ink) {
    // A tenth is left out on each side, so the ends of the underline and the edges of the
    // highlight do not decide the result.
    const int left = rect.left() + rect.width() / 10, right = rect.right() - rect.width() / 10;
    for (int y = baseline + 1; y <= rect.bottom(); ++y) {
        bool line = true;
        // Slides a window of three pixels along the row and gives up at the first window without
        // the ink. Gaps of up to two pixels pass, while the tail of a letter fails because it does
        // not run the whole width. The rectangle has to leave room for at least one such window.
        for (int x = left; x + 2 <= right && line; ++x)
            line = near(image.pixelColor(x, y), ink, 40) || near(image.pixelColor(x + 1, y), ink, 40) ||
                   near(image.pixelColor(x + 2, y), ink, 40);
        if (line) return true;
    }
    return false;
}

// `colour` drawn over `ground`.
QColor over(const QColor& colour, const QColor& ground) {
    // Ordinary blending onto an opaque ground: black at an alpha of 0.5 over white gives a mid
    // grey of 0.5 in each channel.
    const double a = colour.alphaF();
    return QColor::fromRgbF(colour.redF() * a + ground.redF() * (1 - a), colour.greenF() * a + ground.greenF() * (1 - a),
                            colour.blueF() * a + ground.blueF() * (1 - a));
}

const Page letter{{u"Dear Alice Smith,", u"Bob Jones called about Carol.", u"Regards, the office"}};

TEST(TextCanvasTest, MarksShowMaskedUnsureKeptAndEmphasisedLooks) {
    Shown shown;
    const std::vector<HighlightMark> marks{letter.mark(1, u"alice", 0, u"Alice"),
                                           letter.mark(2, u"bob", 1, u"Bob", true),
                                           letter.mark(3, u"carol", 1, u"Carol"),
                                           letter.mark(4, u"smith", 0, u"Smith")};
    // The state lists the entities kept as they are, two optional entity ids and the request.
    // Excluding "carol" gives the kept look, and the third field gives "smith" the emphasised one.
    shown.show(letter.content("original-a-1", marks), HighlightState{{u"carol"}, std::nullopt, u"smith", std::nullopt});
    const QImage image = shown.viewport().grab().toImage();
    const QPalette& palette = shown.view().palette();
    const QColor card = palette.color(QPalette::Base);

    struct Case {
        std::int64_t finding;
        ColorToken fill;
        bool filled;
        bool underline;
    };
    // One finding for each look: masked is a plain fill, unsure a fill with an underline, kept an
    // underline without a fill, and emphasised a stronger plain fill.
    for (const Case& c : {Case{1, ColorToken::maskedFill, true, false}, Case{2, ColorToken::unsureFill, true, true},
                          Case{3, ColorToken::maskedFill, false, true}, Case{4, ColorToken::emphasisFill, true, false}}) {
        SCOPED_TRACE(c.finding);
        const QRect rect = shown.rectOf(c.finding);
        ASSERT_FALSE(rect.isEmpty());
        const QColor fill = Palette::color(c.fill, palette);
        if (c.filled) {
            // More than half and not the whole, because the letters cover some of the fill.
            EXPECT_GT(share(image, rect, fill), 0.5);
        } else {
            EXPECT_LT(share(image, rect, fill), 0.05);
            EXPECT_GT(share(image, rect, card), 0.5);
        }
        // A kept mark is underlined in a colour that is blended with the card first, since the
        // picture holds the result of drawing it and not the colour itself.
        const QColor ink = c.filled ? Palette::color(ColorToken::ink, palette)
                                    : over(Palette::color(ColorToken::tertiaryLabel, palette), card);
        // Compares both ways, so an underline where none belongs fails as well.
        EXPECT_EQ(underlined(image, rect, shown.baselineOf(c.finding), ink), c.underline);
    }
    // Text beside the marks stays on the card.
    const QRect dear = shown.view().rectForRange(0, 4).toAlignedRect();
    // The first four characters are "Dear", just before the marked "Alice", so a fill that spreads
    // past its range would show here.
    EXPECT_GT(share(image, dear, card), 0.5);
}

TEST(TextCanvasTest, ExcludingAnEntityRestylesAndRelabelsEveryOccurrence) {
    Shown shown;
    const Page page{{u"Alice wrote to Alice."}};
    // A copy that can still be changed, because content() returns a const one and a second mark
    // has to be added.
    auto content = std::make_shared<CanvasContent>(*page.content("original-a-1", {page.mark(1, u"alice", 0, u"Alice")}));
    // "Alice wrote to " is 15 units long, so this is the second "Alice". It shares the entity of
    // the first mark but has a finding id of its own.
    content->marks.push_back(HighlightMark{2, u"alice", 0, Span{15, 5}, false});
    Entity alice;
    alice.id = u"alice";
    alice.text = u"Alice";
    const EntityLookup entities{{u"alice", alice}};
    shown.show(content, {}, entities);
    EXPECT_EQ(shown.view().tooltips.at(2), QStringLiteral("People: will become a placeholder. Click to change."));
    // The content is the same object as before and only the state differs, so the new look and the
    // new tooltips have to come from the state alone.
    shown.show(content, HighlightState{{u"alice"}, std::nullopt, std::nullopt, std::nullopt}, entities);
    const QImage image = shown.viewport().grab().toImage();
    for (std::int64_t finding : {1, 2}) {
        EXPECT_LT(share(image, shown.rectOf(finding), Palette::color(ColorToken::maskedFill, shown.view().palette())), 0.05);
        EXPECT_EQ(shown.view().tooltips.at(finding), QStringLiteral("People: kept as is. Click to change."));
    }
    // The tooltip shows for the range under the pointer.
    const QPoint second = shown.rectOf(2).center();
    // Sent directly to the viewport, so the tooltip is asked for at this point without waiting for
    // the pointer to rest.
    QHelpEvent help(QEvent::ToolTip, second, shown.viewport().mapToGlobal(second));
    QApplication::sendEvent(&shown.viewport(), &help);
    EXPECT_TRUE(QToolTip::text().contains(QStringLiteral("People: kept as is. Click to change.")));
}

TEST(TextCanvasTest, AClickOnAMarkActivatesItsFindingAndNothingElse) {
    Shown shown;
    shown.show(letter.content("original-a-1", {letter.mark(1, u"alice", 0, u"Alice"), letter.mark(2, u"bob", 1, u"Bob"),
                                               letter.mark(3, u"carol", 1, u"Carol")}));
    const QRect carol = shown.rectOf(3);
    QTest::mouseClick(&shown.viewport(), Qt::LeftButton, {}, carol.center());
    ASSERT_EQ(shown.reports.activated, std::vector<std::int64_t>{3});
    // The text canvas names its viewport as the view, so the rectangle that comes with it is in
    // viewport coordinates and can be compared with the click point.
    EXPECT_EQ(shown.reports.view, &shown.viewport());
    EXPECT_TRUE(shown.reports.activatedRects.front().contains(carol.center()));
    // The press and release must not leave a selection behind, which could be offered as well.
    EXPECT_FALSE(shown.view().textCursor().hasSelection());

    // Plain text, the margin past a line's end and a shift-click hit nothing.
    QTest::mouseClick(&shown.viewport(), Qt::LeftButton, {}, shown.view().rectForRange(0, 4).toAlignedRect().center());
    QTest::mouseClick(&shown.viewport(), Qt::LeftButton, {}, QPoint(carol.right() + 40, carol.center().y()));
    QTest::mouseClick(&shown.viewport(), Qt::LeftButton, Qt::ShiftModifier, shown.rectOf(2).center());
    EXPECT_EQ(shown.reports.activated, std::vector<std::int64_t>{3});
}

TEST(TextCanvasTest, HoverIsReportedOnlyWhenTheEntityChanges) {
    Shown shown;
    const Page page{{u"Alice met Alice and Bob."}};
    auto content = std::make_shared<CanvasContent>(*page.content("original-a-1", {page.mark(1, u"alice", 0, u"Alice")}));
    // "Alice met " is 10 units long, so the second "Alice" starts at 10.
    content->marks.push_back(HighlightMark{2, u"alice", 0, Span{10, 5}, false});
    content->marks.push_back(page.mark(3, u"bob", 0, u"Bob"));
    shown.show(content);
    for (std::int64_t finding : {1, 2, 3})
        QTest::mouseMove(&shown.viewport(), shown.rectOf(finding).center());
    // The corner of the viewport is off the text, so leaving "Bob" for it gives the closing
    // nullopt. Four moves lead to three reports, since the first two findings share an entity.
    QTest::mouseMove(&shown.viewport(), QPoint(5, 5));
    shown.harness.pump([&] { return shown.reports.hovered.size() >= 3; }, 5);
    const std::vector<std::optional<std::u16string>> expected{u"alice", u"bob", std::nullopt};
    EXPECT_EQ(shown.reports.hovered, expected);
}

TEST(TextCanvasTest, ADragInTheOriginalOffersTheSelectionButNotInTheMaskedCopy) {
    Shown shown;
    const auto marks = std::vector<HighlightMark>{letter.mark(1, u"alice", 0, u"Alice")};
    shown.show(letter.content("original-a-1", marks));
    const QRect line = shown.view().rectForRange(letter.at(2, 1), 6).toAlignedRect();  // "egards"
    // Starts one pixel inside the "e", so the selection begins before that letter, and ends at the
    // right edge so that the "s" is included.
    shown.drag(QPoint(line.left() + 1, line.center().y()), QPoint(line.right(), line.center().y()));
    ASSERT_EQ(shown.reports.offered.size(), 1U);
    EXPECT_EQ(shown.reports.view, &shown.viewport());
    EXPECT_EQ(shown.reports.offered.front(), u"egards");

    shown.show(letter.content("masked-/tmp/letter.txt"));
    // The masked copy has the same lines, so the rectangle measured in the original still lies on
    // the same word.
    shown.drag(QPoint(line.left() + 1, line.center().y()), QPoint(line.right(), line.center().y()));
    EXPECT_EQ(shown.reports.offered.size(), 1U);
}

TEST(TextCanvasTest, OnlyQualifyingSelectionsAreOffered) {
    Shown shown;
    const std::u16string longLine(400, u'x');
    // The second line holds a line separator within one paragraph, the third has five blanks
    // between its letters, and the last is longer than the longest selection that is offered.
    const Page page{{u"Dear Alice Smith,", std::u16string(u"one\u2028two"), u"a     b", longLine}};
    shown.show(page.content("original-a-1", {page.mark(1, u"alice", 0, u"Alice")}));
    struct Case {
        std::int64_t start;
        std::int64_t length;
        std::optional<std::u16string> offered;
    };
    const std::int64_t first = page.at(0, 0), second = page.at(1, 0), third = page.at(2, 0), fourth = page.at(3, 0);
    // Units 5 to 9 are "Alice", so 6 to 8 lies wholly inside the highlight and is refused, while 8
    // to 12 and 0 to 6 cross one of its ends and are offered. The limit on length is inclusive:
    // 300 units pass and 301 do not.
    for (const Case& c : {Case{first + 6, 3, std::nullopt},      // inside a highlight
                          Case{first + 8, 5, u"ce Sm"},          // across its end
                          Case{first, 7, u"Dear Al"},            // across its start
                          Case{second, 7, u"one two"},           // a line separator becomes a blank
                          Case{third + 1, 5, std::nullopt},      // only blanks
                          Case{fourth, 300, std::u16string(300, u'x')},
                          Case{fourth, 301, std::nullopt}}) {
        SCOPED_TRACE(c.start);
        // Emptied for each case, so an offer left from the case before cannot be taken for a new
        // one.
        shown.reports.offered.clear();
        QTextCursor cursor(shown.view().document());
        // The first call sets the anchor and the second extends the selection from it. The
        // selection is then offered by a direct call, so this test does not depend on where
        // characters are drawn.
        cursor.setPosition(static_cast<int>(c.start));
        cursor.setPosition(static_cast<int>(c.start + c.length), QTextCursor::KeepAnchor);
        shown.view().setTextCursor(cursor);
        shown.view().offerSelection();
        if (c.offered) {
            ASSERT_EQ(shown.reports.offered.size(), 1U);
            EXPECT_EQ(shown.reports.offered.front(), *c.offered);
        } else {
            EXPECT_TRUE(shown.reports.offered.empty());
        }
    }
}

TEST(TextCanvasTest, SwitchingToTheMaskedCopyKeepsTheScrollPosition) {
    Shown shown({640, 300});
    Page page;
    for (int i = 0; i < 200; ++i) page.lines.push_back(u"Line " + PlainText::toUtf16(QString::number(i)) + u" of the letter.");
    // The word is added before the first call of content(), because mark() searches the line as it
    // is at that moment.
    page.lines[150] += u" Alice";
    shown.show(page.content("original-a-1", {page.mark(1, u"alice", 150, u"Alice")}));
    QScrollBar& bar = *shown.view().verticalScrollBar();
    EXPECT_EQ(bar.value(), 0);
    // Makes sure that 1500 is a reachable position. On a shorter page the bar would cut the value
    // down and the comparison below would say little.
    ASSERT_GT(bar.maximum(), 2000);
    bar.setValue(1500);
    shown.show(page.content("masked-/tmp/letter.txt"));
    EXPECT_EQ(bar.value(), 1500);
    shown.show(page.content("original-a-1", {page.mark(1, u"alice", 150, u"Alice")}));
    EXPECT_EQ(bar.value(), 1500);

    // A request brings its finding into view once per token.
    bar.setValue(0);
    // Finding 1 with token 1. The second call passes the same state after the bar was set back to
    // 0, and staying there shows that a served token is not served again.
    const HighlightState asked{{}, std::nullopt, std::nullopt, ReviewFocus::Request{1, 1}};
    shown.show(page.content("original-a-1", {page.mark(1, u"alice", 150, u"Alice")}), asked);
    EXPECT_TRUE(shown.viewport().rect().contains(shown.rectOf(1)));
    bar.setValue(0);
    shown.show(page.content("original-a-1", {page.mark(1, u"alice", 150, u"Alice")}), asked);
    EXPECT_EQ(bar.value(), 0);

    // A second canvas on the same desktop begins at the top, so the kept position belongs to the
    // canvas and is not shared.
    TextCanvas fresh(shown.harness.desktop);
    fresh.resize(640, 300);
    fresh.show();
    CanvasInputs inputs;
    inputs.content = page.content("original-a-1");
    fresh.setInputs(inputs);
    EXPECT_EQ(fresh.textView().verticalScrollBar()->value(), 0);
}

TEST(TextCanvasTest, CtrlFOpensTheFindBarWhichSelectsMatches) {
    Shown shown;
    shown.show(letter.content("original-a-1"));
    // A widget has the keyboard focus only while its window is active, so the window has to be
    // activated before the view can take the focus and receive Ctrl+F.
    QApplication::setActiveWindow(&shown.canvas);
    shown.view().setFocus();
    ASSERT_TRUE(shown.harness.pump([&] { return shown.view().hasFocus(); }, 5));
    QTest::keyClick(&shown.view(), Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(shown.harness.pump([&] { return shown.canvas.findBar().isVisible(); }, 5));
    // Typed in lower case and found as "Carol", so the search ignores case. The match shows as the
    // selection of the text view, while the typing stays in the find field.
    QTest::keyClicks(&shown.canvas.findBar().field(), QStringLiteral("carol"));
    EXPECT_EQ(shown.view().textCursor().selectedText(), QStringLiteral("Carol"));
}

}  // namespace
}  // namespace tarnwick::testing
