// Which tables the column scan takes, how it samples and judges a column, and what reaches the
// document detectors in a whole scan.

#include <gtest/gtest.h>

#include "core/scanning/ColumnScan.hpp"
#include "core/scanning/Scanner.hpp"
#include "tests/detection/TestSupport.hpp"
#include "tests/scanning/ScannerTestSupport.hpp"

namespace tarnwick {
namespace {

using C = EntityCategory;
using M = ColumnDecision::Method;
using testing::FakeDocumentDetector;
using testing::utf8;

// One string fills the key, the header and the third text of the column, so a decision or a
// labelled line can be matched to its column by that string alone. Columns made without a table
// name belong together in one unnamed table.
TableLayout::Column column(std::string key, std::optional<std::string> table = std::nullopt) {
    return TableLayout::Column{u(key), u(key), u(key), table ? std::optional(u(*table)) : std::nullopt};
}

// Builds a layout and its segments cell by cell.
struct TableFixture {
    std::vector<Segment> segments;
    std::vector<TableLayout::Entry> entries;
    // Ids start at 1 and rise by one, so the segment with id n stands at position n - 1. The
    // numbering test depends on this run, and anything added before the cells, such as a
    // paragraph, shifts them by one position.
    std::int64_t nextID = 1;

    // The id is read back from the stored segment because `s` has been moved from by then. Callers
    // that put one segment in several cells keep this id and write their entries themselves.
    std::int64_t add(const std::string& text, std::vector<Detection> hints = {}) {
        Segment s = testing::segment(nextID++, text);
        s.hints = std::move(hints);
        segments.push_back(std::move(s));
        return segments.back().id;
    }
    // Makes a fresh segment for each call, so cells built this way never share one. Entries keep
    // the order of the calls and not that of the rows, which lets a test enter its rows backwards.
    void cell(const TableLayout::Column& c, std::int64_t row, const std::string& text, std::vector<Detection> hints = {}) {
        entries.push_back({add(text, std::move(hints)), c, row});
    }
    // The result is dereferenced without a check, so a test has to add entries that make up a
    // layout before it calls this.
    TableLayout layout() const { return *TableLayout::fromEntries(entries); }
};

// The minimum of 100 rows holds for each table by itself: 60 and 70 rows in two tables are
// declined although they make 130, and beside a table of 120 rows the one with 60 adds no cells.
// Blank cells still count as rows, since 100 rows with 10 blanks take part, but they are left out
// of the cell lists.
TEST(ColumnScanTakingPart, TablesOfEnoughDistinctRowsWithVisibleCells) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::optional<std::string>, std::int64_t>> tables;  // name, rows
        bool enabled;
        std::optional<std::size_t> cells;  // taking-part cells, none when declined
    };
    const std::vector<Case> cases = {
        {"100 rows", {{std::nullopt, 100}}, true, 100 - 10},  // every tenth cell is blank
        {"99 rows", {{std::nullopt, 99}}, true, std::nullopt},
        {"disabled", {{std::nullopt, 150}}, false, std::nullopt},
        {"60 and 70 apart", {{"a", 60}, {"b", 70}}, true, std::nullopt},
        {"60 and 120", {{"a", 60}, {"b", 120}}, true, 120 - 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TableFixture f;
        // Takes position 0 without being in any table, so the check of `tableIndices[0]` below can
        // tell table text from other text.
        f.add("a paragraph outside");
        for (const auto& [table, rows] : c.tables) {
            const auto col = column(std::string("v").append(table.value_or("")), table);
            // Rows 3, 13, 23 and so on hold only white space. That makes 10 blanks in 100 rows and
            // 12 in 120, the numbers taken off in the cases.
            for (std::int64_t r = 0; r < rows; ++r) f.cell(col, r, r % 10 == 3 ? " \n" : "value " + std::to_string(r));
        }
        // A cell whose segment does not exist.
        f.entries.push_back({9999, column(std::string("v").append(c.tables.front().first.value_or("")), c.tables.front().first), 0});
        // Apart from `enabled` the policy keeps its defaults, so the 100-row limit tested here is
        // the default one. The entry just added repeats row 0: the 99-row case has 100 entries but
        // still 99 distinct rows, and is declined.
        TablePolicy policy;
        policy.enabled = c.enabled;
        const auto scan = ColumnScan::make(f.layout(), f.segments, policy);
        // Asserted, not expected: past this line a scan is only present when `c.cells` holds a
        // number, and the comparison at the end dereferences it.
        ASSERT_EQ(scan.has_value(), c.cells.has_value());
        if (!scan) continue;
        std::size_t cells = 0;
        for (const auto& [col, list] : scan->cellsByColumn) {
            cells += list.size();
            // Made at its size: a large table's lists are not left up to half empty.
            EXPECT_EQ(list.capacity(), list.size());
            // Strictly rising rows mean both that the list is sorted and that no row is in it
            // twice, so the entry without a segment has not added a second row 0.
            for (std::size_t i = 1; i < list.size(); ++i) EXPECT_LT(list[i - 1].row, list[i].row);
        }
        EXPECT_EQ(cells, *c.cells);
        EXPECT_FALSE(scan->tableIndices[0]);
        // The flags go by segment and the lists by cell. The two counts agree here because the
        // fixture gives each cell its own segment; with a shared segment there would be fewer
        // flags than cells.
        EXPECT_EQ(static_cast<std::size_t>(std::count(scan->tableIndices.begin(), scan->tableIndices.end(), true)), cells);
    }
}

// Segments numbered 1, 2, 3, ... are found by arithmetic, others through a map: both must find
// the same cells, the first segment of a repeated id included.
TEST(ColumnScanTakingPart, SameCellsWhateverTheSegmentNumbering) {
    TableFixture f;
    f.add("a paragraph outside");
    const auto col = column("v");
    for (std::int64_t r = 0; r < 120; ++r) f.cell(col, r, r % 10 == 3 ? " " : "value " + std::to_string(r));
    f.entries.push_back({9999, col, 0});
    // Copied while both use the same ids, so the two fixtures differ only in their numbering and
    // in the segment appended at the end.
    TableFixture spread = f;
    // Ids become 3, 6, 9 and so on, which no longer run 1, 2, 3. Entries are multiplied by the
    // same factor, so each still points to its segment, and 9999 becomes 29997, which still
    // belongs to none: the 121 segments end at 363.
    for (auto& segment : spread.segments) segment.id *= 3;
    for (auto& entry : spread.entries) entry.segmentID *= 3;
    // Id 6 already belongs to the segment of row 0, which had id 2 before. If a lookup kept the
    // last segment of an id, row 0 would point to this one at the end and the lists below would
    // differ.
    spread.segments.push_back(testing::segment(6, "a later segment of a repeated id"));

    const auto direct = *ColumnScan::make(f.layout(), f.segments, TablePolicy{});
    const auto mapped = *ColumnScan::make(spread.layout(), spread.segments, TablePolicy{});
    EXPECT_EQ(direct.cellsByColumn.at(0).size(), 120u - 12u);
    // The lists are equal although the ids of the two fixtures are not, so a cell has to refer to
    // its segment by something other than the id.
    EXPECT_EQ(mapped.cellsByColumn, direct.cellsByColumn);
    // The last flag belongs to the appended segment, which the direct fixture lacks, so it is cut
    // off before the comparison.
    EXPECT_EQ(std::vector<bool>(mapped.tableIndices.begin(), mapped.tableIndices.end() - 1), direct.tableIndices);
}

TEST(ColumnScanSample, EvenlySpreadWithFirstAndLast) {
    TableFixture f;
    // The first entries are those of `big`, so it is column 0 and `small` is column 1 in the calls
    // below.
    const auto big = column("big"), small = column("small");
    // Rows are entered backwards: the sample follows the row order, not the layout's.
    for (std::int64_t r = 119; r >= 0; --r) f.cell(big, r, std::string("b").append(std::to_string(r)));
    // Thirty rows are below the minimum, but the column lies in the same table as the 120 rows of
    // `big`. The limit is on the table's rows, so the short column takes part too.
    for (std::int64_t r = 0; r < 30; ++r) f.cell(small, r, std::string("s").append(std::to_string(r)));
    const auto scan = *ColumnScan::make(f.layout(), f.segments, TablePolicy{});
    std::vector<std::int64_t> rows;
    for (const auto& cell : scan.sample(0)) rows.push_back(cell.row);
    ASSERT_EQ(rows.size(), 50u);
    // Fifty picks over rows 0 to 119 leave 49 steps, and the division drops the fraction: pick 3
    // is 357 / 49, row 7, pick 4 is 476 / 49, row 9, and pick 49 is exactly row 119. Dividing by
    // 50 would lose the last row.
    for (std::int64_t i = 0; i < 50; ++i) EXPECT_EQ(rows[static_cast<std::size_t>(i)], i * 119 / 49);
    // The same rows written out as numbers, so the check does not rest on the formula above alone.
    EXPECT_EQ((std::vector<std::int64_t>{rows[0], rows[1], rows[2], rows[3], rows[4], rows[48], rows[49]}),
              (std::vector<std::int64_t>{0, 2, 4, 7, 9, 116, 119}));
    // A column with fewer cells than the sample size of 50 is sampled whole.
    EXPECT_EQ(scan.sample(1).size(), 30u);
}

TEST(ColumnScanDecide, FirstRuleThatApplies) {
    // Fills the stats by hand, so a case can set shares that no real sample has to produce. The
    // four shares and two means are plain doubles in a row, and a swapped pair would still
    // compile; the order is sensitive, touched, words, length, distinct, words with letters,
    // structured.
    auto stats = [](std::map<C, double> shares, std::map<C, double> validated, double sensitive, double touched,
                    double words, double length, double distinct, double wordShare, double structured,
                    std::int64_t count = 50) {
        ColumnScan::Stats s;
        s.count = count;
        s.categoryShare = std::move(shares);
        s.validatedShare = std::move(validated);
        s.sensitiveShare = sensitive;
        s.touchedShare = touched;
        s.meanWords = words;
        s.meanLength = length;
        s.distinctShare = distinct;
        s.wordShare = wordShare;
        s.structuredShare = structured;
        return s;
    };
    struct Case {
        const char* name;
        ColumnScan::Stats stats;
        M method;
        std::optional<C> category;
        double confidence;
        std::int64_t columnUnits = 10;  // UTF-16 units of each of the column's 100 cells
    };
    // The confidence follows the rule that was chosen. A sensitive column gives its category's
    // share, 0.94 for the names; a mixed one gives the whole sensitive share, 0.95 from 0.5 and
    // 0.45; a column that is not sensitive gives what is left after the touched share, so 0.02
    // makes 0.98. The tie does not depend on the order written here, as the shares are kept in a
    // sorted map.
    const std::vector<Case> cases = {
        {"empty sample", stats({}, {}, 0, 0, 0, 0, 0, 0, 0, 0), M::notSensitive, std::nullopt, 1.0},
        {"all validated", stats({{C::iban, 1.0}}, {{C::iban, 1.0}}, 1, 1, 1, 22, 1, 0, 0), M::validatedColumn, C::iban, 1.0},
        {"names", stats({{C::person, 0.94}}, {{C::person, 0.5}}, 0.94, 0.94, 2, 12, 1, 1, 0), M::columnRule, C::person, 0.94},
        {"tie goes to the earlier category", stats({{C::location, 0.92}, {C::organization, 0.92}}, {}, 1, 1, 1, 8, 1, 1, 0),
         M::columnRule, C::organization, 0.92},
        {"comments", stats({{C::person, 0.1}}, {}, 0.1, 0.3, 8, 45, 0.9, 0.9, 0), M::freeText, C::person, 0.1},
        {"mixed", stats({{C::email, 0.5}, {C::phone, 0.45}}, {}, 0.95, 0.95, 1, 15, 1, 0.5, 0.4), M::mixed, C::email, 0.95},
        {"prices", stats({}, {}, 0, 0, 2, 8, 0.9, 0, 1.0), M::notSensitive, std::nullopt, 1.0},
        {"quiet words", stats({}, {}, 0, 0.02, 2.5, 14, 0.9, 1, 0.2), M::notSensitive, std::nullopt, 0.98},
        {"quiet long words", stats({}, {}, 0, 0, 3.5, 25, 0.2, 1, 0.2), M::modelEveryCell, std::nullopt, 0},
        {"small structured", stats({{C::date, 0.1}}, {}, 0.1, 0.1, 1, 10, 1, 0, 0.95, 10), M::notSensitive,
         std::nullopt, 0.9},
        {"half", stats({{C::person, 0.6}}, {}, 0.6, 0.7, 2, 12, 0.2, 1, 0), M::columnRule, C::person, 0.6},
        {"weak in a small column", stats({{C::person, 0.3}}, {}, 0.3, 0.5, 2, 12, 0.2, 1, 0), M::modelEveryCell,
         C::person, 0.3},
        {"weak in a long column", stats({{C::person, 0.3}}, {}, 0.3, 0.5, 2, 12, 0.2, 1, 0), M::columnRule, C::person,
         0.3, 201},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TableFixture f;
        const auto col = column("c");
        // `decide` takes its shares from the case, so only the length of these texts matters. The
        // last two cases have the same stats: 100 cells of 10 units, 1,000 in all, are few enough
        // to send each cell to the model, while 100 of 201 units, 20,100 in all, are settled by
        // the column rule.
        for (std::int64_t r = 0; r < 100; ++r) f.cell(col, r, std::string(static_cast<std::size_t>(c.columnUnits), 'x'));
        const auto scan = *ColumnScan::make(f.layout(), f.segments, TablePolicy{});
        const auto decision = scan.decide(0, c.stats, f.segments);
        EXPECT_EQ(decision.method, c.method);
        EXPECT_EQ(decision.category, c.category);
        // Compared with a tolerance because a value such as 1 - 0.02 is not exact in binary.
        EXPECT_NEAR(decision.confidence, c.confidence, 1e-12);
    }
}

TEST(ColumnScanStats, StructuredValues) {
    // A number may carry a sign, a currency or a unit, but not just any word: "3 kg" matches and
    // "12 apples" does not. Short fixed answers such as "Nein" or a tick count as structured too,
    // while letters run together with digits, as in "ab12", do not.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"12,50 €", true},     {"1.234,00 zł", true}, {"-$ 1,000", true},  {"45%", true},       {"100 usd", true},
        {"2024-05-01", true},  {"01.05.2024 13:45", true}, {"7:05:59", true}, {"Nein", true},   {"✓", true},
        {"x", true},           {"3 kg", true},        {"Smith", false},    {"12 apples", false}, {"ab12", false},
        {"2024-05-01T13:45:00Z", true},               {"+48 123 456 789", true},
    };
    for (const auto& [value, structured] : cases)
        EXPECT_EQ(ColumnScan::structuredValuePattern().foundIn(u(value)), structured) << value;

    TableFixture f;
    const auto col = column("c");
    const std::vector<std::string> values = {"12,50 €", "Ann went home early today", "ann went home early today",
                                             "Bob", std::string(41, '1')};
    // The padding is there to be ignored: the mean length below adds up 7, 25, 25, 3 and 41 units,
    // the values without their spaces. It also moves "Bob" to offset 2, where the detection's span
    // begins.
    for (std::size_t r = 0; r < values.size(); ++r) f.cell(col, static_cast<std::int64_t>(r), "  " + values[r] + " ");
    TablePolicy policy;
    // Five rows would be declined under the default minimum, and the dereference on the next line
    // needs a scan.
    policy.minimumRows = 1;
    const auto scan = *ColumnScan::make(f.layout(), f.segments, policy);
    HeldDetections lists(f.segments);
    // Position 3 is the cell with "Bob", as this fixture has no paragraph in front. The span
    // covers the whole value, so one cell in five counts as a person, as validated and as touched:
    // 0.2 each.
    lists.assign(3, {Detection{.span = Span{2, 3},
                               .text = u"Bob",
                               .confidence = 0.9,
                               .source = u"t",
                               .detail = std::nullopt,
                               .category = C::person,
                               .strength = DetectionStrength::validated}});
    const auto stats = scan.computeStats(scan.sample(0), f.segments, lists, {});
    EXPECT_EQ(stats.count, 5);
    EXPECT_DOUBLE_EQ(stats.structuredShare, 0.2);  // 41 digits are too long to be a value
    EXPECT_DOUBLE_EQ(stats.distinctShare, 0.8);    // compared lower-cased
    EXPECT_DOUBLE_EQ(stats.meanWords, (2 + 5 + 5 + 1 + 1) / 5.0);
    EXPECT_DOUBLE_EQ(stats.wordShare, 11.0 / 14.0);  // "12,50", "€" and the digits have no two letters
    EXPECT_DOUBLE_EQ(stats.meanLength, (7 + 25 + 25 + 3 + 41) / 5.0);
    EXPECT_DOUBLE_EQ(stats.touchedShare, 0.2);
    EXPECT_EQ(stats.categoryShare, (std::map<C, double>{{C::person, 0.2}}));
    EXPECT_EQ(stats.validatedShare, (std::map<C, double>{{C::person, 0.2}}));
}

// A whole scan of a 120-row table: clear columns are settled by their rules, and only the samples
// of unclear and person columns, then the cells that still need it and the text outside the table,
// reach the document detector.
TEST(ColumnScanPass, WhatReachesTheDocumentDetector) {
    TableFixture f;
    const auto name = column("Name"), email = column("Email"), amount = column("Amount"), note = column("Note");
    // The only text that holds the name the fake detector looks for, so a finding of it proves
    // that text outside the table was read.
    f.add("Prepared by Olga Weiss for the audit.");
    // The span runs over the whole cell, so a hinted cell counts fully for its category. The
    // strength decides the rest: pattern hints lead the names to the column rule, validated ones
    // make the e-mail column a validated one.
    auto hint = [](std::string text, C category, DetectionStrength strength) {
        return std::vector<Detection>{Detection{.span = Span{0, static_cast<std::int64_t>(u(text).size())},
                                                .text = u(text),
                                                .confidence = 0.9,
                                                .source = u("hint"),
                                                .detail = std::nullopt,
                                                .category = category,
                                                .strength = strength}};
    };
    static const char* words[] = {"river", "window", "garden", "yellow", "pencil", "mountain", "coffee", "letter"};
    for (std::int64_t r = 0; r < 120; ++r) {
        // Two letters tell the 120 names apart: row 27 gives "PersonBb". Digits would be simpler,
        // but a value with digits does not look like a person's name, and the column rule lowers
        // its confidence for such values.
        const std::string person = "Person" + std::string(1, static_cast<char>('A' + r % 26)) +
                                   std::string(1, static_cast<char>('a' + r / 26)) + " Tester";
        f.cell(name, r, person, hint(person, C::person, DetectionStrength::pattern));
        const std::string mail = "user" + std::to_string(r) + "@example.org";
        f.cell(email, r, mail, hint(mail, C::email, DetectionStrength::validated));
        f.cell(amount, r, std::to_string(r) + ",50 €");
        std::string sentence;
        // Steps of 5 modulo 8 reach all eight words, so each note is a run of different words
        // without a hint in it. Only eight orders exist, so the row number at the end keeps the
        // notes distinct and none is dropped as a repeat.
        for (int w = 0; w < 8; ++w) sentence += std::string(w ? " " : "") + words[(r * 3 + w * 5) % 8];
        f.cell(note, r, sentence + " " + std::to_string(r) + ".");
    }
    auto detector = std::make_shared<FakeDocumentDetector>(u"model", CategorySet{C::person},
                                                           [](std::u16string_view t, const DetectionContext&) {
                                                               return testing::occurrences(t, u"Olga Weiss", C::person, u"model");
                                                           });
    // The first list is empty, so the columns are judged by the cells' hints and by what this one
    // detector finds.
    const Scanner scanner(DetectionEngine({}, {detector}));
    const auto layout = f.layout();
    const auto result = scanner.scan(f.segments, nullptr, &layout, {}, CategorySet{C::person, C::email}, {}, {});

    ASSERT_EQ(result.columnDecisions.size(), 4u);
    // Decisions come in the order in which the columns first appear in the layout, so they can be
    // compared by position.
    const std::vector<std::tuple<std::string, M, std::optional<C>>> expected = {
        {"Name", M::columnRule, C::person},
        {"Email", M::validatedColumn, C::email},
        {"Amount", M::notSensitive, std::nullopt},
        {"Note", M::freeText, std::nullopt},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& d = result.columnDecisions[i];
        EXPECT_EQ(utf8(d.column), std::get<0>(expected[i]));
        EXPECT_EQ(d.method, std::get<1>(expected[i])) << utf8(d.column);
        EXPECT_EQ(d.category, std::get<2>(expected[i])) << utf8(d.column);
        EXPECT_EQ(d.sampledRows, 50);
        EXPECT_EQ(d.cellCount, 120);
    }
    // One candidate for each name cell and none from the e-mail column, whose validated hints
    // already cover their cells.
    EXPECT_EQ(result.diagnostics.candidatesBySource.at(u"column.rule"), 120);

    // Samples of the unclear columns (Amount, Note) and of the person column go first, in rows;
    // then the notes not yet read, with the paragraph outside the table. Email, a clear column,
    // never goes.
    std::map<std::string, std::size_t> labels;
    std::size_t introSeen = 0;
    for (const auto& t : detector->texts()) {
        const std::string text = utf8(t);
        // Counts the labels in the texts that were sent. A label that never occurs gets no entry
        // in the map, so the missing "Email: " in the comparison below is itself the check that no
        // e-mail cell was sent.
        for (const char* label : {"Name: ", "Email: ", "Amount: ", "Note: "})
            for (auto at = text.find(label); at != std::string::npos; at = text.find(label, at + 1)) ++labels[label];
        introSeen += text.find("Olga Weiss") != std::string::npos ? 1 : 0;
    }
    // The 120 notes are 50 from the sample and the 70 others from the later pass. A sampled note
    // sent again would raise the count above 120.
    EXPECT_EQ(labels, (std::map<std::string, std::size_t>{{"Amount: ", 50}, {"Name: ", 50}, {"Note: ", 120}}));
    EXPECT_EQ(introSeen, 1u);
    bool introFound = false;
    for (const auto& finding : result.findings)
        introFound = introFound || (finding.detection.source == u"model" && finding.detection.text == u"Olga Weiss");
    EXPECT_TRUE(introFound);
}

// A spreadsheet cell repeated over a block stands in every position of it with one segment:
// each column takes that segment once, however many rows it fills.
TEST(ColumnScanPass, ARepeatedCellIsJudgedOncePerColumn) {
    TableFixture f;
    const std::string name = "Jane Tester";
    const std::int64_t person = f.add(name, {Detection{.span = Span{0, static_cast<std::int64_t>(name.size())},
                                                       .text = u(name),
                                                       .confidence = 0.9,
                                                       .source = u("hint"),
                                                       .detail = std::nullopt,
                                                       .category = C::person,
                                                       .strength = DetectionStrength::pattern}});
    const std::int64_t remark = f.add("a remark about the delivery of the parcel");
    const std::vector<TableLayout::Column> names = {column("A"), column("B"), column("C")};
    for (std::int64_t r = 0; r < 120; ++r) {
        // The same segment id goes into 360 positions, three columns of 120 rows, without a new
        // segment being made.
        for (const auto& c : names) f.entries.push_back({person, c, r});
        f.entries.push_back({remark, column("Note"), r});
    }
    auto detector = std::make_shared<FakeDocumentDetector>(
        u"model", CategorySet{C::person}, [](std::u16string_view, const DetectionContext&) { return std::vector<Detection>{}; });
    const Scanner scanner(DetectionEngine({}, {detector}));
    const auto layout = f.layout();
    const auto result = scanner.scan(f.segments, nullptr, &layout, {}, CategorySet{C::person}, {}, {});

    ASSERT_EQ(result.columnDecisions.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& d = result.columnDecisions[i];
        SCOPED_TRACE(utf8(d.column));
        // The three name columns are settled by the hint on their shared segment. The remark has
        // no hint and the detector finds nothing in it, so its column is left to the model.
        EXPECT_EQ(d.method, i < 3 ? M::columnRule : M::modelEveryCell);
        // `cellCount` counts positions in the column, while `segmentIDs` names each segment once:
        // 120 cells, one id.
        EXPECT_EQ(d.cellCount, 120);
        EXPECT_EQ(d.segmentIDs, std::vector<std::int64_t>{i < 3 ? person : remark});
    }
    // One candidate from each name column and not one from each row. All three lie on the same
    // segment and text, so a single finding is left.
    EXPECT_EQ(result.diagnostics.candidatesBySource.at(u"column.rule"), 3);
    ASSERT_EQ(result.findings.size(), 1u);
    EXPECT_EQ(result.findings[0].detection.text, u(name));
    // The sample of each column reaches the detector once.
    std::size_t nameCount = 0, remarks = 0;
    for (const auto& t : detector->texts()) {
        const std::string text = utf8(t);
        for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) ++nameCount;
        for (auto at = text.find("a remark"); at != std::string::npos; at = text.find("a remark", at + 1)) ++remarks;
    }
    // Repeats are dropped by label and text together. The name stands under the labels A, B and C
    // and is sent three times, while the remark is sent once: its sample already held the column's
    // only segment, so the later pass has nothing left of it.
    EXPECT_EQ(nameCount, 3u);
    EXPECT_EQ(remarks, 1u);
}

TEST(ColumnScanPass, AStalledDetectorIsNotRunAgainInTheSameScan) {
    TableFixture f;
    const auto note = column("Note");
    // The number differs in each row, so the 150 remarks are not merged as repeats and fill many
    // chunks.
    for (std::int64_t r = 0; r < 150; ++r) f.cell(note, r, "a plain remark about item number " + std::to_string(r * 7));
    f.add("A paragraph outside the table.");
    auto detector = std::make_shared<FakeDocumentDetector>(u"stuck", CategorySet{C::person},
                                                           [](std::u16string_view, const DetectionContext&) {
                                                               // Silent: a cancellation check would count as a sign of life.
                                                               std::this_thread::sleep_for(std::chrono::seconds(1));
                                                               return std::vector<Detection>{};
                                                           });
    TablePolicy policy;
    policy.modelChunkCharacters = 200;  // many chunks in both passes
    // The limit of 0.2 seconds is a fifth of the detector's sleep, so the first call already
    // counts as stalled.
    const Scanner scanner(DetectionEngine({}, {detector}), policy, 0.2);
    const auto layout = f.layout();
    const auto result = scanner.scan(f.segments, nullptr, &layout, {}, CategorySet::all(), {}, {});
    // One start in the whole scan: the sample pass stalls, and the later pass, which would take
    // the other rows and the paragraph, does not start the detector again. The notice is given
    // once as well.
    EXPECT_EQ(detector->starts, 1);
    EXPECT_EQ(result.notices, std::vector<std::string>{std::string(Scanner::stallNotice)});
    EXPECT_EQ(result.diagnostics.phaseSeconds.size(), 6u);  // with "columns"
}

}  // namespace
}  // namespace tarnwick
