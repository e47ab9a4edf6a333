/*
 * Checks how sheet grids and document outlines are turned into the rows, columns and widths of a
 * table canvas. Cells built by hand or blocks of an outline go into CanvasTable's static
 * functions, and the rows that come back are compared by value. Cells mostly refer to text by
 * segment id, so measuring widths takes a lookup from id to text as a separate step. The tests
 * share no state, and each builds its own input.
 */
#include <gtest/gtest.h>

#include "core/preview/CanvasTable.hpp"
#include "preview/PreviewTestSupport.hpp"

namespace tarnwick {
namespace {

using namespace preview_testing;
using Row = CanvasTable::Row;
using Kind = Row::Kind;

// Rows count from 1 and columns from 0, so A1 is (1, 0) and column XFD is 16,383. Without a
// segment the cell has no id, which differs from having id 0.
SheetGrid::Cell gridCell(std::int64_t row, std::int64_t column, std::optional<std::int64_t> segment = std::nullopt) {
    SheetGrid::Cell c;
    c.address = CellAddress{row, column};
    c.segmentID = segment;
    return c;
}

// Row numbers of the cells rows, with a gap written as -first.
std::vector<std::int64_t> numbering(const CanvasTable& table) {
    std::vector<std::int64_t> out;
    // Real row numbers start at 1, so a negative entry can only mean a gap: one over rows 2 to 99
    // is written as -2.
    for (const Row& r : table.rows) out.push_back(r.kind == Kind::gap ? -r.firstRow : r.number);
    return out;
}

TEST(CanvasTable, SheetRowsKeepRealNumbersAndFoldLongGaps) {
    struct Case {
        std::vector<std::int64_t> rows;
        std::vector<std::int64_t> numbers;
    };
    // Two empty rows follow the last used one. Rows 3 and 4 are few enough to be listed, while the
    // 98 rows between 1 and 100 and the 59 before 60 each fold into one gap. A sheet without cells
    // still shows rows 1 and 2.
    const std::vector<Case> cases = {
        {{1, 2, 5}, {1, 2, 3, 4, 5, 6, 7}},
        {{1, 100}, {1, -2, 100, 101, 102}},
        {{60}, {-1, 60, 61, 62}},
        {{}, {1, 2}},
    };
    for (const Case& c : cases) {
        std::vector<SheetGrid::Cell> cells;
        for (std::int64_t r : c.rows) cells.push_back(gridCell(r, 0));
        EXPECT_EQ(numbering(CanvasTable::sheetTable(u"S", cells)), c.numbers);
    }
    // 50 missing rows are drawn one by one, 51 fold into one gap row over their range.
    EXPECT_EQ(CanvasTable::sheetTable(u"S", {gridCell(1, 0), gridCell(52, 0)}).rows.size(), 54u);
    // Rows 2 to 52 are missing, which makes 51, and the gap takes index 1 right after row 1. In
    // the case above, rows 1 to 52 plus the two trailing ones give 54.
    const auto folded = CanvasTable::sheetTable(u"S", {gridCell(1, 0), gridCell(53, 0)});
    EXPECT_EQ(folded.rows[1], Row::gap(2, 52));
    // Even an empty sheet keeps one column.
    EXPECT_EQ(CanvasTable::sheetTable(u"S", {}).columnCount, 1);
}

// A formula wins over a raw value when a cell has both. The column count is the highest used
// column plus one, here 2 + 1 = 3.
TEST(CanvasTable, SheetCellsCarryFormulaOrStoredValueNotes) {
    SheetGrid::Cell both = gridCell(1, 2, 7);
    both.formula = u"SUM(A1:A3)";
    both.rawValue = u"6";
    both.isNumber = true;
    SheetGrid::Cell stored = gridCell(1, 0);
    // The raw value 0.5 differs from the displayed 50%, so the note shows what the cell really
    // stores.
    stored.rawValue = u"0.5";
    stored.text = u"50%";
    const CanvasTable table = CanvasTable::sheetTable(u"Data", {stored, both});
    EXPECT_EQ(table.name, std::optional<std::u16string>(u"Data"));
    EXPECT_EQ(table.columnCount, 3);
    const Row& row = table.rows.front();
    EXPECT_EQ(row.cell(2)->note, std::optional<std::u16string>(u"=SUM(A1:A3)"));
    EXPECT_TRUE(row.cell(2)->isNumber);
    EXPECT_EQ(row.cell(0)->note, std::optional<std::u16string>(u"Stored value: 0.5"));
    // A column without a cell gives a null pointer, so code must test the result before using it
    // unless the cell is known to exist.
    EXPECT_EQ(row.cell(1), nullptr);
}

// One stray cell in column XFD of a 100,000-row sheet: rows hold only the cells that exist.
TEST(CanvasTable, StrayCellInLastColumnCostsOneCell) {
    std::vector<SheetGrid::Cell> cells;
    // Ids here run from 1, which leaves 0 free to identify the stray cell below.
    for (std::int64_t r = 1; r <= 100'000; ++r) cells.push_back(gridCell(r, 0, r));
    cells.push_back(gridCell(100'000, 16'383, 0));
    const CanvasTable table = CanvasTable::sheetTable(u"Big", cells);
    EXPECT_EQ(table.columnCount, 16'384);
    std::size_t stored = 0;
    for (const Row& r : table.rows) stored += r.cells.size();
    // The total is 100,001 cells; filling every row out to the last column would take more than
    // 1.6 billion.
    EXPECT_EQ(stored, cells.size());
    EXPECT_EQ(table.rows[99'999].cell(16'383)->segmentID, std::optional<std::int64_t>(0));
    // Only the first 300 rows are sampled and no text is found, yet the result has an entry for
    // each column, with the last at the 72 minimum.
    const auto widths = CanvasTable::columnWidths(table, 300, [](std::int64_t) { return std::nullopt; });
    EXPECT_EQ(widths.size(), 16'384u);
    EXPECT_EQ(widths.back(), 72);
}

TEST(CanvasTable, WorkbookAddsOtherTextForSegmentsOutsideCells) {
    SheetGrid grid;
    grid.sheets.emplace_back(u"S1", std::vector<SheetGrid::Cell>{gridCell(1, 0, 1)});
    const std::vector<Segment> inCells = {segment(1, u"a", u"S1, A1")};
    // The only segment sits in a cell, so no extra table is added.
    EXPECT_EQ(CanvasTable::sheetTables(grid, DocumentOutline::SegmentInfo::of(inCells)).size(), 1u);

    // Segment 2 is in no cell, so it goes to a second table under a heading derived from its
    // location "Comment 1".
    const std::vector<Segment> withComment = {segment(1, u"a", u"S1, A1"), segment(2, u"c", u"Comment 1")};
    const auto tables = CanvasTable::sheetTables(grid, DocumentOutline::SegmentInfo::of(withComment));
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[1].name, std::optional<std::u16string>(u"Other text"));
    EXPECT_EQ(tables[1].rows, (std::vector<Row>{Row::heading(u"Comments"), Row::paragraph(2)}));
    EXPECT_EQ(tables[1].columnCount, 1);
}

// A table's header counts as row 1, so data starts at 2 and the numbering restarts with each
// table. The divider yields no row.
TEST(CanvasTable, OutlineTablesNumberRowsFromTwo) {
    DocumentOutline::Table first{{1, 2}, {{3, std::nullopt}, {4, 5}}};
    // A header with no segments still gives a header row, but an empty one, and its three slots
    // set the column count to 3.
    DocumentOutline::Table headless{{std::nullopt, std::nullopt, std::nullopt}, {{6}}};
    DocumentOutline outline;
    outline.blocks = {Block::heading(u"H"), Block::divider(), Block::makeTable(first), Block::field(u"F", 8),
                      Block::makeTable(headless)};
    const CanvasTable table = CanvasTable::outlineTable(outline);
    const std::vector<Row> expected = {
        Row::heading(u"H"),
        Row::heading(u"Sheet 1"),
        Row::header({{0, CanvasTable::Cell::segment(1)}, {1, CanvasTable::Cell::segment(2)}}),
        Row::dataRow({{0, CanvasTable::Cell::segment(3)}}, 2),
        Row::dataRow({{0, CanvasTable::Cell::segment(4)}, {1, CanvasTable::Cell::segment(5)}}, 3),
        Row::field(u"F", 8),
        Row::heading(u"Sheet 2"),
        Row::header({}),
        Row::dataRow({{0, CanvasTable::Cell::segment(6)}}, 2),
    };
    EXPECT_EQ(table.rows, expected);
    EXPECT_EQ(table.columnCount, 3);
    EXPECT_EQ(table.name, std::nullopt);
    const auto positions = CanvasTable::segmentPositions(table.rows);
    // The first number is the index in the row list. The second is 2 for the header cell in column
    // 1, so it counts from one, and 0 for the field, which has no column.
    EXPECT_EQ(positions.at(2), (std::make_pair(std::int64_t{2}, std::int64_t{2})));
    EXPECT_EQ(positions.at(8), (std::make_pair(std::int64_t{5}, std::int64_t{0})));
    EXPECT_TRUE(CanvasTable::outlineTable(DocumentOutline{}).rows.empty());
}

TEST(CanvasTable, ColumnWidthsSampleRowsAndMeasureTheLongestLine) {
    // The widest line counts, not the sum: "1$%x" is 3 × 8.4 + 7.2 = 32.4 against 14.4 for "ab".
    EXPECT_DOUBLE_EQ(CanvasTable::estimatedWidth(u"ab\n1$%x\n\n"), 3 * 8.4 + 7.2);
    // The combining accent adds no width, and the Arabic-Indic digit is as wide as an ASCII one.
    EXPECT_DOUBLE_EQ(CanvasTable::estimatedWidth(u"e\u0301\u0661"), 7.2 + 8.4);
    EXPECT_DOUBLE_EQ(CanvasTable::estimatedWidth(u""), 0);

    const std::vector<Segment> texts = {segment(1, std::u16string(40, u'7')), segment(2, u"abc")};
    CanvasTable table;
    table.columnCount = 4;
    CanvasTable::Cell own;
    own.text = u"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx";
    // With a sample of three, the header, the paragraph and row 2 use it up. The paragraph counts
    // too; otherwise row 3 would be measured and widen column 3.
    table.rows = {Row::header({{0, CanvasTable::Cell::segment(1)}, {1, CanvasTable::Cell::segment(2)}}),
                  Row::paragraph(1), Row::dataRow({{2, own}}, 2),
                  Row::dataRow({{3, own}}, 3)};  // beyond the sample
    // The views point into `texts`, which has to outlive the lookup's use.
    const auto lookup = [&](std::int64_t id) -> std::optional<std::u16string_view> {
        for (const Segment& s : texts)
            if (s.id == id) return std::u16string_view(s.text);
        return std::nullopt;
    };
    // Forty sevens estimate to 336 and stop at the 320 cap, and "abc" estimates to 21.6 and rises
    // to 72. Column 3 has text only beyond the sample, so it stays at the minimum.
    EXPECT_EQ(CanvasTable::columnWidths(table, 3, lookup), (std::vector<double>{320, 72, 320, 72}));
}

}  // namespace
}  // namespace tarnwick
