/*
 * Feeds hand-built tables to a TableCanvas and checks its tabs, column widths, highlights,
 * tooltips and callbacks. inputs() bundles content, state and the recording callbacks of Calls,
 * and the tests call setInputs repeatedly to see what survives a change. characterPoint finds the
 * spot of a single character, which then serves as a click target or a colour probe. The view
 * counts rows from 0 and uses column 0 for the row numbers, so data column A is view column 1.
 * Requests and hover reports arrive late, so the tests pump or drain the harness before checking
 * them.
 */
#include <gtest/gtest.h>

#include <QScrollBar>
#include <QTest>

#include "Tarnwick/canvases/table/TableCanvas.hpp"
#include "tests/Tarnwick/DesktopTestSupport.hpp"

namespace tarnwick::testing {
namespace {

using Row = CanvasTable::Row;

// The cell carries its own text, unlike Cell::segment, whose text is looked up by id in the body's
// `texts`. A note ends up in the cell's tooltip.
CanvasTable::Cell textCell(std::u16string text, std::optional<std::u16string> note = std::nullopt) {
    CanvasTable::Cell cell;
    cell.text = std::move(text);
    cell.note = std::move(note);
    return cell;
}

// What the review pane hands the canvas, with every call recorded.
struct Calls {
    // The rectangle is in canvas coordinates, so it has to be compared with points that went
    // through inCanvas.
    std::vector<std::pair<std::int64_t, QRectF>> activated;
    std::vector<std::u16string> offered;
    std::vector<std::optional<std::u16string>> hovered;
    // Set by the latest activation or offer; a hover leaves it as it is.
    void* view = nullptr;

    // The lambdas hold `this`, so a Calls object has to stay where it is for as long as a canvas
    // may call them. Their order is activate, selectText, hover.
    CanvasCallbacks callbacks() {
        return {[this](std::int64_t finding, void* v, Rect r) {
                    activated.emplace_back(finding, QRectF(r.x, r.y, r.width, r.height));
                    view = v;
                },
                [this](const std::u16string& text, void* v, Rect) {
                    offered.push_back(text);
                    view = v;
                },
                [this](const std::optional<std::u16string>& id) { hovered.push_back(id); }};
    }
};

// The content is wrapped in a new shared pointer on each call, so whatever the canvas keeps from
// one call to the next cannot depend on getting the same pointer again.
CanvasInputs inputs(CanvasContent content, HighlightState state, Calls& calls) {
    CanvasInputs in;
    in.content = std::make_shared<const CanvasContent>(std::move(content));
    in.state = std::move(state);
    in.callbacks = calls.callbacks();
    return in;
}

// A point of the canvas's own picture inside a cell's frame.
QPoint inCanvas(TableCanvas& canvas, QPointF viewportPoint) {
    return canvas.table().viewport()->mapTo(&canvas, viewportPoint.toPoint());
}

// Where a character of a cell's text is drawn, in viewport coordinates.
// Near the top of the line, `fromTop` below it, the highlight's background shows beside the glyphs.
QPointF characterPoint(TableCanvas& canvas, int row, int column, int character, std::optional<double> fromTop = std::nullopt) {
    const QRectF frame = canvas.table().cellRect(row, column);
    const CellView cell = canvas.cell(row, column);
    QTextLayout layout;
    QPointF origin;
    // The cell fills in the layout and the origin for the frame's size, so the point follows the
    // cell's own placement of its text.
    cell.layOut(layout, frame.size(), origin);
    const QTextLine line = layout.lineAt(0);
    const double x = (line.cursorToX(character) + line.cursorToX(character + 1)) / 2;
    return frame.topLeft() + origin + QPointF(x, fromTop ? *fromTop : line.height() / 2);
}

// Two sheets: "Q1" with a few rows, and an unnamed one whose finding sits far down in column C.
CanvasContent workbook() {
    CanvasContent content;
    CanvasContent::Table body;
    CanvasTable first;
    first.name = u"Q1";
    first.columnCount = 2;
    first.rows = {Row::header({{0, textCell(u"Name")}, {1, textCell(u"Total")}}), Row::dataRow({{0, textCell(u"x")}}, 2)};
    CanvasTable second;
    second.columnCount = 3;
    // Eighty filler rows put the finding's row at index 80 with row number 81, far below what a
    // canvas 400 high can show.
    for (int n = 1; n <= 80; ++n) second.rows.push_back(Row::dataRow({{0, textCell(u"filler")}}, n));
    // Data column 2 is column C, which the tests address as view column 3. The text comes from
    // `texts[500]`, and the mark names the same segment.
    second.rows.push_back(Row::dataRow({{2, CanvasTable::Cell::segment(500)}}, 81));
    body.tables = {first, second};
    body.texts[500] = u"Alice Smith";
    // One list of widths per sheet. Three columns of 300 make 900, wider than the 640 of the
    // canvas, so column C also needs sideways scrolling.
    body.widths = {{100, 100}, {300, 300, 300}};
    content.body = std::move(body);
    // Units 0 to 4 of "Alice Smith" are "Alice", so the surname stays unmarked.
    content.marks = {HighlightMark{7, u"e1", 500, Span{0, 5}, false}};
    content.key = "original-A-1";
    return content;
}

TEST(TableCanvasTest, SheetTabsAndARequestedFindingOnTheSecondSheetFlashes) {
    DesktopHarness harness;
    TableCanvas canvas(harness.desktop);
    canvas.resize(640, 400);
    canvas.show();
    Calls calls;
    canvas.setInputs(inputs(workbook(), {}, calls));

    ASSERT_TRUE(canvas.showsTabs());
    ASSERT_EQ(canvas.tabBar().buttons().size(), 2u);
    EXPECT_EQ(canvas.tabBar().buttons()[0]->accessibleName(), QStringLiteral("Sheet Q1"));
    EXPECT_EQ(canvas.tabBar().buttons()[1]->accessibleName(), QStringLiteral("Sheet"));
    EXPECT_TRUE(canvas.tabBar().isVisible());
    // The tab bar takes the bottom 32 of the 400, which puts its top at 368.
    EXPECT_EQ(canvas.tabBar().geometry(), QRect(0, 368, 640, 32));
    EXPECT_EQ(canvas.currentTab(), 0);
    EXPECT_TRUE(canvas.tabBar().buttons()[0]->isChecked());

    HighlightState state;
    // The first number is the finding and the second the token. Handing over the same pair again
    // further down must not switch the tab back.
    state.request = ReviewFocus::Request{7, 1};
    canvas.setInputs(inputs(workbook(), state, calls));
    // Served once the places of the segments are known.
    ASSERT_TRUE(harness.pump([&] { return canvas.currentTab() == 1; }));
    EXPECT_TRUE(canvas.tabBar().buttons()[1]->isChecked());
    EXPECT_FALSE(canvas.tabBar().buttons()[0]->isChecked());
    // Row 81 of the second sheet, column C: scrolled into view both ways.
    const QRectF frame = canvas.table().cellRect(80, 3);
    const QRect view = canvas.table().viewport()->rect();
    EXPECT_TRUE(QRectF(view).contains(frame)) << frame.x() << "," << frame.y();

    // On the "c" of "Alice", above its glyph.
    const QPoint probe = inCanvas(canvas, characterPoint(canvas, 80, 3, 3, 2));
    // Takes a new picture on each call, so the same probe point shows the colour after each step
    // of the timers.
    const auto colourAt = [&] { return picture(canvas).pixelColor(probe); };
    harness.timers.advance(0);
    harness.queue.drain();
    EXPECT_TRUE(near(colourAt(), QColor(255, 197, 61))) << colourAt().name().toStdString();
    // The flash is over after 0.2, and the further 0.5 below shows that the usual fill then stays.
    harness.timers.advance(0.2);
    harness.queue.drain();
    EXPECT_TRUE(near(colourAt(), QColor(255, 226, 122))) << colourAt().name().toStdString();
    harness.timers.advance(0.5);
    harness.queue.drain();
    EXPECT_TRUE(near(colourAt(), QColor(255, 226, 122)));

    // Choosing the first tab shows it; the request already served is not served again.
    QTest::mouseClick(canvas.tabBar().buttons()[0], Qt::LeftButton);
    EXPECT_EQ(canvas.currentTab(), 0);
    canvas.setInputs(inputs(workbook(), state, calls));
    EXPECT_EQ(canvas.currentTab(), 0);

    // The masked view of the same workbook keeps the tab shown; other sheet names start at the first.
    QTest::mouseClick(canvas.tabBar().buttons()[1], Qt::LeftButton);
    CanvasContent masked = workbook();
    masked.key = "masked-/tmp/preview.xlsx";
    // Key and marks differ from the content before, yet the sheet names are the same, and that is
    // enough to keep the second tab.
    masked.marks.clear();
    canvas.setInputs(inputs(masked, {}, calls));
    EXPECT_EQ(canvas.currentTab(), 1);
    CanvasContent renamed = workbook();
    renamed.key = "original-B-1";
    std::get<CanvasContent::Table>(renamed.body).tables[1].name = u"Q2";
    canvas.setInputs(inputs(renamed, {}, calls));
    EXPECT_EQ(canvas.currentTab(), 0);
    EXPECT_EQ(canvas.tabBar().buttons()[1]->accessibleName(), QStringLiteral("Sheet Q2"));
}

TEST(TableCanvasTest, ColumnsFollowTheLargestRowNumber) {
    DesktopHarness harness;
    TableCanvas canvas(harness.desktop);
    Calls calls;
    // The widths fit 18 plus 7.5 per digit, with 40 as the least: 120 has three digits and gives
    // 18 + 22.5 = 40.5, 1500 gives 48 and 123456 gives 63, while 99 would give 33 and is raised to
    // 40.
    const std::vector<std::pair<std::int64_t, double>> cases{{1, 40}, {99, 40}, {120, 40.5}, {1500, 48}, {123456, 63}};
    for (const auto& [largest, width] : cases) {
        CanvasContent content;
        CanvasContent::Table body;
        CanvasTable table;
        table.columnCount = 3;
        // The gap ends at a higher number than the largest row shown. For 99 it ends at 104, whose
        // three digits would give 40.5, so the expected 40 shows that the gap's end does not
        // count.
        table.rows = {Row::dataRow({}, 1), Row::gap(2, largest + 5), Row::dataRow({}, largest)};
        body.tables = {table};
        // Only column A has a width here; column C is expected to fall back to 120.
        body.widths = {{90}};
        content.body = body;
        content.key = "original-" + std::to_string(largest);
        canvas.setInputs(inputs(content, {}, calls));
        const auto& columns = canvas.table().columns();
        ASSERT_EQ(columns.size(), 4u);
        EXPECT_EQ(columns[0].width, width) << largest;
        EXPECT_EQ(columns[0].title, QString());
        EXPECT_EQ(columns[1].title, QStringLiteral("A"));
        EXPECT_EQ(columns[1].width, 90);
        EXPECT_EQ(columns[3].title, QStringLiteral("C"));
        EXPECT_EQ(columns[3].width, 120);
        EXPECT_FALSE(canvas.showsTabs());
        // A single table gets no tab bar, so the table takes the full height of the canvas.
        EXPECT_EQ(canvas.table().geometry().height(), canvas.height());
    }

    // Data columns follow a drag of their header edge, down to 40 points; row numbers stay.
    canvas.resize(640, 400);
    canvas.show();
    QWidget* header = nullptr;
    // The header is recognised by its height among the table's direct children.
    for (QWidget* child : canvas.table().findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->geometry().height() == CanvasTableView::headerHeight) header = child;
    ASSERT_TRUE(header);
    // The canvas still holds the last case, so the row numbers take 63 and column A ends 90
    // further on.
    const int edgeOfA = static_cast<int>(63 + 90);
    QTest::mousePress(header, Qt::LeftButton, {}, QPoint(edgeOfA, 10));
    // The move reports the left button as held, as in a real drag. It goes 50 to the right, so
    // column A grows from 90 to 140.
    QMouseEvent drag(QEvent::MouseMove, QPointF(edgeOfA + 50, 10), header->mapToGlobal(QPointF(edgeOfA + 50, 10)),
                     Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(header, &drag);
    QTest::mouseRelease(header, Qt::LeftButton, {}, QPoint(edgeOfA + 50, 10));
    EXPECT_EQ(canvas.table().columns()[1].width, 140);
    // A width of 5 is raised to the least width of 40.
    canvas.table().resizeColumn(1, 5);
    EXPECT_EQ(canvas.table().columns()[1].width, 40);
    canvas.table().resizeColumn(0, 100);
    EXPECT_EQ(canvas.table().columns()[0].width, 63);
}

// A field row whose value has a line break before the finding, and a formula shown without a value.
CanvasContent fieldAndFormula(std::string key) {
    CanvasContent content;
    CanvasContent::Table body;
    CanvasTable table;
    table.columnCount = 2;
    // By view row: 0 is the heading, 1 the field with its value in segment 1, 2 the formula in
    // column B and 3 the stored number in column A. The formula cell has the formula as both text
    // and note, which is how a missing value shows.
    table.rows = {Row::heading(u"Contact"), Row::field(u"Name", 1),
                  Row::dataRow({{1, textCell(u"=SUM(A1:A2)", u"=SUM(A1:A2)")}}, 3),
                  Row::dataRow({{0, textCell(u"12", u"Stored value: 12.0")}}, 4)};
    body.tables = {table};
    // The line break is one unit, so "Alice" starts at 4, as the mark's Span{4, 5} says. The blank
    // at the end is there to be trimmed from an offer.
    body.texts[1] = u"Dr.\nAlice Smith ";
    body.widths = {{120, 160}};
    content.body = body;
    content.marks = {HighlightMark{3, u"e1", 1, Span{4, 5}, false}};
    content.key = std::move(key);
    return content;
}

TEST(TableCanvasTest, FieldRowsHitOnlyTheirValueAndFormulasExplainThemselves) {
    DesktopHarness harness;
    TableCanvas canvas(harness.desktop);
    canvas.resize(640, 400);
    canvas.show();
    Calls calls;
    canvas.setInputs(inputs(fieldAndFormula("original-F-1"), {}, calls));
    QWidget* viewport = canvas.table().viewport();

    const CellView field = canvas.cell(1, 0);
    EXPECT_EQ(field.text, QStringLiteral("Name  Dr. Alice Smith "));
    // The label "Name" and two blanks come before the value, so offset n of the value is character
    // 6 + n of the cell. The tests below write their positions as such sums.
    EXPECT_EQ(field.textOffset, 6);

    QTest::mouseClick(viewport, Qt::LeftButton, {}, characterPoint(canvas, 1, 0, 1).toPoint());
    EXPECT_TRUE(calls.activated.empty());

    // Offset 6 of the value is the "i" of "Alice", inside the mark that covers 4 to 8.
    const QPointF onValue = characterPoint(canvas, 1, 0, 6 + 6);
    QTest::mouseClick(viewport, Qt::LeftButton, {}, onValue.toPoint());
    ASSERT_EQ(calls.activated.size(), 1u);
    EXPECT_EQ(calls.activated[0].first, 3);
    EXPECT_EQ(calls.view, &canvas);
    const QRectF word = calls.activated[0].second;
    EXPECT_TRUE(word.contains(inCanvas(canvas, onValue)));
    // Offset 2 is the full stop of "Dr." and offset 11 the "m" of "Smith", so the reported
    // rectangle has to cover the marked word and not the whole value.
    EXPECT_FALSE(word.contains(inCanvas(canvas, characterPoint(canvas, 1, 0, 6 + 2))));
    EXPECT_FALSE(word.contains(inCanvas(canvas, characterPoint(canvas, 1, 0, 6 + 11))));

    // A double-click on the label offers the whole value, trimmed, without the label.
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, characterPoint(canvas, 1, 0, 2).toPoint());
    EXPECT_EQ(calls.offered, std::vector<std::u16string>{u"Dr. Alice Smith"});
    // Nothing for a formula without a value.
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, canvas.table().cellRect(2, 2).center().toPoint());
    EXPECT_EQ(calls.offered.size(), 1u);

    // Asks for the tooltip directly at the middle of a cell, without hovering or waiting for it to
    // appear.
    const auto tipAt = [&](int row, int column) {
        return canvas.table().toolTipAt(canvas.table().cellRect(row, column).center(), canvas.table().markToolTip);
    };
    EXPECT_EQ(tipAt(2, 2), QStringLiteral("=SUM(A1:A2)\nRecalculated when the file is opened in a spreadsheet app."));
    EXPECT_EQ(tipAt(3, 1), QStringLiteral("Stored value: 12.0"));
    // Over a marked word the tooltip speaks of the finding instead of the cell.
    EXPECT_EQ(canvas.table().toolTipAt(onValue, canvas.table().markToolTip),
              QStringLiteral("Detected: will become a placeholder. Click to change."));

    const CellView heading = canvas.cell(0, 0);
    EXPECT_EQ(heading.text, QStringLiteral("CONTACT"));
    EXPECT_EQ(canvas.table().cellRect(0, 0).height(), 34);
    // A field row is one cell across the full width, so asking for column 2 gives the whole row's
    // rectangle.
    EXPECT_EQ(canvas.table().cellRect(1, 2).width(), canvas.table().viewport()->width());

    // The masked copy offers nothing for masking.
    canvas.setInputs(inputs(fieldAndFormula("masked-/tmp/p.xlsx"), {}, calls));
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, characterPoint(canvas, 1, 0, 8).toPoint());
    EXPECT_EQ(calls.offered.size(), 1u);

    // Dismantled: the same click reports nothing.
    canvas.setInputs(inputs(fieldAndFormula("original-F-1"), {}, calls));
    canvas.dismantle();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, onValue.toPoint());
    EXPECT_EQ(calls.activated.size(), 1u);
}

TEST(TableCanvasTest, HoverReportsEntityChangesOnlyAndRestylesKeptHighlights) {
    DesktopHarness harness;
    TableCanvas canvas(harness.desktop);
    canvas.resize(640, 400);
    canvas.show();
    Calls calls;
    canvas.setInputs(inputs(fieldAndFormula("original-F-1"), {}, calls));
    QWidget* viewport = canvas.table().viewport();

    // Offsets 5 and 7 are both inside "Alice", so the two moves stay on one entity and must lead
    // to a single report.
    const QPointF onMark = characterPoint(canvas, 1, 0, 6 + 5);
    QTest::mouseMove(viewport, onMark.toPoint());
    QTest::mouseMove(viewport, characterPoint(canvas, 1, 0, 6 + 7).toPoint());
    // Hover reports go through the queue and not straight from the mouse event, so nothing has
    // arrived before the drain.
    EXPECT_TRUE(calls.hovered.empty());
    harness.queue.drain();
    QTest::mouseMove(viewport, canvas.table().cellRect(2, 1).center().toPoint());
    harness.queue.drain();
    using Hover = std::optional<std::u16string>;
    EXPECT_EQ(calls.hovered, (std::vector<Hover>{Hover(u"e1"), std::nullopt}));

    const QPoint probe = inCanvas(canvas, characterPoint(canvas, 1, 0, 6 + 7, 2));
    EXPECT_TRUE(near(picture(canvas).pixelColor(probe), QColor(255, 226, 122)));
    HighlightState kept;
    // An excluded entity loses its fill, while a hovered one gets the same stronger colour as a
    // flash. The content is equal in all three calls, so the state alone has to change the look.
    kept.excluded = {u"e1"};
    canvas.setInputs(inputs(fieldAndFormula("original-F-1"), kept, calls));
    EXPECT_FALSE(near(picture(canvas).pixelColor(probe), QColor(255, 226, 122)));
    HighlightState hovered;
    hovered.hoveredEntityID = u"e1";
    canvas.setInputs(inputs(fieldAndFormula("original-F-1"), hovered, calls));
    EXPECT_TRUE(near(picture(canvas).pixelColor(probe), QColor(255, 197, 61)));
}

TEST(TableCanvasTest, LineBreaksBecomeBlanksOfTheSameLength) {
    // "\r\n" is two units and becomes two blanks; the other two separators are one unit each. The
    // length stays at 8, so offsets of marks into the original text still fit the line shown.
    EXPECT_EQ(TableCanvas::singleLineText(QStringLiteral("a\r\nb\u2028c\u0085d")), QStringLiteral("a  b c d"));
    EXPECT_EQ(TableCanvas::singleLineText(QStringLiteral("plain")), QStringLiteral("plain"));
}

}  // namespace
}  // namespace tarnwick::testing
