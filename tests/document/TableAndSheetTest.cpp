/*
 * Checks the value types behind tables and sheets against literal inputs and expected results,
 * with no file opened. One group turns entries into columns and cells, and puts column decisions
 * into words. Another turns cell references into row and column numbers and back, then sorts and
 * counts cells by those addresses. The last maps rectangles between page space and fractions of
 * the page, measured from the top left. The tests share no state, so they can run in whatever
 * order.
 */
#include <gtest/gtest.h>

#include "core/document/SheetGrid.hpp"
#include "core/document/TableLayout.hpp"
#include "core/document/Unicode.hpp"

using namespace tarnwick;

namespace {
// Takes the table before the header, while the struct stores the header before the table. The
// third member is fixed to "Column", which is the text the display name tests expect as the
// fallback.
TableLayout::Column column(std::u16string key, std::optional<std::u16string> table = std::nullopt,
                           std::optional<std::u16string> header = std::nullopt) {
    return TableLayout::Column{std::move(key), std::move(header), u"Column", std::move(table)};
}
}  // namespace

TEST(TableLayout, ColumnsByFirstAppearance) {
    // No entries give no layout at all, not a layout with zero columns.
    EXPECT_FALSE(TableLayout::fromEntries({}));
    // Entries are id, column and row. The third one repeats key "a" with another table, so it
    // lands in column 0 and the column keeps the table of its first entry, which is none.
    const auto layout = TableLayout::fromEntries({{1, column(u"a"), 1}, {2, column(u"b"), 1}, {3, column(u"a", u"other"), 2}});
    ASSERT_TRUE(layout);
    ASSERT_EQ(layout->columns.size(), 2u);
    EXPECT_FALSE(layout->columns[0].table);  // a later entry with a known key changes nothing
    EXPECT_EQ(layout->cells, (std::vector<TableLayout::Cell>{{1, 0, 1}, {2, 1, 1}, {3, 0, 2}}));
}

TEST(TableLayout, RowCountsByTable) {
    const auto layout = TableLayout::fromEntries({{1, column(u"a"), 1},
                                                  {2, column(u"b"), 1},
                                                  {3, column(u"a"), 2},
                                                  {4, column(u"s", u"Sheet1"), 5},
                                                  {5, column(u"c"), 9}});
    // Distinct rows are counted, not the highest row number: the columns without a table hold rows
    // 1, 2 and 9, which makes 3, and entries 1 and 2 share row 1. Columns without a table are
    // counted under the empty name.
    EXPECT_EQ(layout->rowCountsByTable(), (std::map<std::u16string, std::int64_t>{{u"", 3}, {u"Sheet1", 1}}));
}

TEST(TableLayout, DisplayName) {
    // A header of nothing but blanks counts as missing and gives way to the name, yet a header
    // with content is returned with its outer blanks untouched.
    EXPECT_EQ(column(u"k", std::nullopt, u"  ").displayName(), u"Column");
    EXPECT_EQ(column(u"k", std::nullopt, u" Name ").displayName(), u" Name ");
    EXPECT_EQ(column(u"k").displayName(), u"Column");
}

TEST(TablePolicy, Defaults) {
    const TablePolicy p = TablePolicy::defaultPolicy();
    EXPECT_EQ(p.minimumRows, 100);
    EXPECT_EQ(p.sampleSize, 50);
    EXPECT_EQ(p.columnRuleShare, 0.9);
    EXPECT_EQ(p.modelChunkCharacters, 2000);
    EXPECT_TRUE(p.enabled);
    TablePolicy d = TablePolicy::disabled();
    EXPECT_FALSE(d.enabled);
    // Switching the flag back on must give the default policy again, so the disabled policy
    // differs from it in nothing else that the comparison sees.
    d.enabled = true;
    EXPECT_EQ(d, p);
}

TEST(ColumnDecision, Descriptions) {
    using M = ColumnDecision::Method;
    struct Case {
        M method;
        std::optional<EntityCategory> category;
        double confidence;
        std::u16string expected;
    };
    // Shares are rounded to whole percents, not cut off: 0.995 reads as 100% and 0.994 as 99%. A
    // missing category is written as a dash where the wording names one. The sample is 50 cells
    // out of 1200 throughout.
    const Case cases[] = {
        {M::columnRule, EntityCategory::email, 0.98, u"Email \u2192 all 1200 cells masked as EMAIL (50 sampled, 98%)"},
        {M::validatedColumn, EntityCategory::iban, 0.995,
         u"Email \u2192 all 1200 cells masked as IBAN (checked per cell; 50 sampled, 100%)"},
        {M::columnRule, std::nullopt, 0.994, u"Email \u2192 all 1200 cells masked as - (50 sampled, 99%)"},
        {M::mixed, std::nullopt, 0.5, u"Email \u2192 mixed sensitive values, masked cell by cell (50 sampled)"},
        {M::freeText, std::nullopt, 0, u"Email \u2192 free text, every cell read by the model (1200 cells)"},
        {M::notSensitive, std::nullopt, 1, u"Email \u2192 not sensitive, rules only (50 sampled, 100% clean)"},
        {M::modelEveryCell, std::nullopt, 0, u"Email \u2192 unclear, every cell read by the model (1200 cells)"},
    };
    for (const auto& c : cases) {
        ColumnDecision d{u"id", u"Email", std::nullopt, c.category, c.confidence, 50, 1200, c.method, {}};
        EXPECT_EQ(d.description(), c.expected) << unicode::toUtf8(c.expected);
        // Mixed columns are masked cell by cell but still do not count as read by the model; just
        // these two methods do.
        EXPECT_EQ(d.readByModel(), c.method == M::freeText || c.method == M::modelEveryCell);
    }
    // Raw names are matched with their case, so a capital first letter finds no method.
    EXPECT_EQ(columnDecisionMethodFromRawValue("columnRule"), M::columnRule);
    EXPECT_FALSE(columnDecisionMethodFromRawValue("ColumnRule"));
}

TEST(CellAddress, Parsing) {
    struct Case {
        std::u16string reference;
        std::optional<CellAddress> expected;
    };
    // Addresses are row first, counted from 1, then column, counted from 0. AB3 gives column 1 *
    // 26 + 2 - 1 = 27. One dollar sign may stand before the letters and one before the digits.
    // XFD1048576 is the last cell accepted here: XFE is one column too far, and row 0, a trailing
    // blank or a letter beyond ASCII is refused.
    const Case cases[] = {
        {u"A1", CellAddress{1, 0}},          {u"$B$7", CellAddress{7, 1}},   {u"b7", CellAddress{7, 1}},
        {u"A$1", CellAddress{1, 0}},         {u"AB3", CellAddress{3, 27}},   {u"XFD1048576", CellAddress{1048576, 16383}},
        {u"A0", std::nullopt},               {u"1A", std::nullopt},          {u"ABCD1", std::nullopt},
        {u"XFE1", std::nullopt},             {u"A12345678", std::nullopt},   {u"A1 ", std::nullopt},
        {u"", std::nullopt},                 {u"$$A1", std::nullopt},        {u"\u00C41", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(CellAddress::fromReference(c.reference), c.expected) << unicode::toUtf8(c.reference);
}

TEST(CellAddress, ColumnLetters) {
    // The letters have no zero digit, so the length grows right after the Zs: ZZ is 26 * 26 + 26 -
    // 1 = 701, and 702 starts again at AAA. The loop also reads the letters back to the same
    // number.
    const std::pair<std::int64_t, std::u16string> cases[] = {
        {0, u"A"}, {25, u"Z"}, {26, u"AA"}, {27, u"AB"}, {701, u"ZZ"}, {702, u"AAA"}, {16383, u"XFD"}};
    for (const auto& [n, letters] : cases) {
        EXPECT_EQ(CellAddress::columnLetters(n), letters);
        EXPECT_EQ(CellAddress::fromReference(letters + u"1")->column, n);
    }
    EXPECT_EQ((CellAddress{7, 1}).description(), u"B7");
}

TEST(SheetGrid, SortsAndCounts) {
    auto cell = [](std::int64_t row, std::int64_t col, std::optional<std::int64_t> id) {
        SheetGrid::Cell c;
        c.address = {row, col};
        c.segmentID = id;
        return c;
    };
    // The cells are handed over out of order; building the sheet sorts them by row and then by
    // column, which the index checks below rely on.
    const SheetGrid::Sheet sheet(u"S", {cell(1, 1, 5), cell(2, 0, std::nullopt), cell(1, 0, 3)});
    ASSERT_EQ(sheet.cells.size(), 3u);
    EXPECT_EQ(sheet.cells[0].address, (CellAddress{1, 0}));
    EXPECT_EQ(sheet.cells[1].address, (CellAddress{1, 1}));
    EXPECT_EQ(sheet.cells[2].address, (CellAddress{2, 0}));
    EXPECT_EQ(SheetGrid::columnCount(sheet.cells), 2);
    EXPECT_EQ(SheetGrid::rowCount(sheet.cells), 2);
    // Without cells both counts are 0, so callers need no check for an empty sheet.
    EXPECT_EQ(SheetGrid::columnCount({}), 0);
    EXPECT_EQ(SheetGrid::rowCount({}), 0);
    const SheetGrid grid{{sheet}};
    // The cell without a segment id adds nothing to the set.
    EXPECT_EQ(grid.cellSegmentIDs(), (std::set<std::int64_t>{3, 5}));
}

TEST(PageRegion, FromPageRect) {
    const Size page{600, 800};
    // Page rectangles count y upwards from the bottom, regions downwards from the top. The upper
    // edge lies at 700 + 50 = 750, so y is (800 - 750) / 800 = 0.0625.
    const auto r = PageRegion::fromPageRect(0, {60, 700, 120, 50}, page);
    ASSERT_TRUE(r);
    EXPECT_DOUBLE_EQ(r->x, 0.1);
    EXPECT_DOUBLE_EQ(r->y, 0.0625);
    EXPECT_DOUBLE_EQ(r->width, 0.2);
    EXPECT_DOUBLE_EQ(r->height, 0.0625);

    // The part below the page is cut off: 20 of the 30 units remain, giving y 0.975 and height
    // 0.025. Uncut, the sum would be 1.0125, past the page's end.
    const auto bottom = PageRegion::fromPageRect(1, {0, -10, 100, 30}, page);
    ASSERT_TRUE(bottom);
    EXPECT_DOUBLE_EQ(bottom->y + bottom->height, 1.0);

    // No region comes from a rectangle without width, one wholly right of or above the page, or a
    // page without width, which could not be divided by.
    EXPECT_FALSE(PageRegion::fromPageRect(0, {10, 10, 0, 10}, page));
    EXPECT_FALSE(PageRegion::fromPageRect(0, {700, 10, 50, 10}, page));
    EXPECT_FALSE(PageRegion::fromPageRect(0, {10, 900, 50, 10}, page));
    EXPECT_FALSE(PageRegion::fromPageRect(0, {10, 10, 5, 5}, {0, 800}));
}

TEST(PageRegion, RectUnderRotation) {
    const PageRegion region{0, 0.1, 0.2, 0.3, 0.4};
    const Rect bounds{10, 20, 100, 200};
    // The bounds' own origin is added: x is 10 + 0.1 * 100. For y, the share below the region is 1
    // - 0.2 - 0.4 = 0.4, which is 80 of 200.
    const Rect upright = region.rect(bounds, 0);
    EXPECT_DOUBLE_EQ(upright.x, 20);
    EXPECT_DOUBLE_EQ(upright.y, 20 + 80);  // bottom-left origin inside the displayed box
    EXPECT_DOUBLE_EQ(upright.width, 30);
    EXPECT_DOUBLE_EQ(upright.height, 80);

    const Rect quarter = region.rect(bounds, 90);
    // Angles are taken modulo a full turn, negative ones too: 450 acts as 90, and -90 as 270.
    const Rect wrapped = region.rect(bounds, 450);
    EXPECT_EQ(quarter, wrapped);
    EXPECT_DOUBLE_EQ(quarter.width, 0.4 * 100);  // height of the region runs across after a quarter turn
    EXPECT_DOUBLE_EQ(quarter.height, 0.3 * 200);
    EXPECT_EQ(region.rect(bounds, -90), region.rect(bounds, 270));

    // Plain scaling keeps the top-left origin, so y is 0.2 * 200 = 40; the flipped form measures
    // from the bottom and gives 80.
    EXPECT_EQ(region.scaled({100, 200}), (Rect{10, 40, 30, 80}));
    const Rect flipped = region.scaledFlipped({100, 200});
    EXPECT_DOUBLE_EQ(flipped.y, (1 - 0.2 - 0.4) * 200);
}
