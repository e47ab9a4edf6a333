/*
 * Checks the steps of the column scan one at a time, on small inputs made by hand. Coverage and
 * value shapes come first, since they feed the judgement of a column, then the detection that a
 * settled column gives a cell. The later tests follow the cells that go to a model: they get a
 * label, are packed into chunks without repeats, and the detections found for one cell are copied
 * to its repeats. Chunk lines name segments by id, while chunk indices, duplicates and results go
 * by position.
 */
#include "core/scanning/ColumnScan.hpp"

#include <gtest/gtest.h>

#include "core/document/WorkerPool.hpp"
#include "tests/detection/TestSupport.hpp"
#include "tests/scanning/ScanningTestSupport.hpp"

namespace tarnwick {
namespace {

using C = EntityCategory;
using S = DetectionStrength;
using M = ColumnDecision::Method;
using testing::det;
using testing::utf8;

// The text stays empty because the tests that use this helper depend on the span, the category and
// the strength alone.
Detection spanDet(std::int64_t location, std::int64_t length, C category, S strength = S::pattern) {
    return Detection{.span = Span{location, length},
                     .text = u"",
                     .confidence = 0.9,
                     .source = u"test",
                     .detail = std::nullopt,
                     .category = category,
                     .strength = strength};
}

TEST(ColumnScanCoverage, CountsLettersMarksAndDigitsOnly) {
    struct Case {
        std::u16string text;
        std::vector<Detection> detections;
        double overall;
        std::map<C, double> byCategory;
    };
    // "Dr. J. Smith" has eight letters, so "Smith" covers 5 / 8. Spans are cut to the text: -3 to
    // 3 leaves "Dr", and 10 to 109 leaves "th", a quarter each. A letter outside the 16-bit range
    // counts as its two units, giving 2 of 4. Overlapping spans count once in the whole share, and
    // a text without letters or digits gives 0 and no division by zero.
    const std::vector<Case> cases = {
        {u"", {spanDet(0, 5, C::person)}, 0, {}},
        {u"--", {spanDet(0, 2, C::person)}, 0, {}},
        {u"Smith", {}, 0, {}},
        {u"Dr. J. Smith", {spanDet(7, 5, C::person)}, 0.625, {{C::person, 0.625}}},
        {u"Dr. J. Smith", {spanDet(-3, 6, C::person), spanDet(10, 99, C::organization)}, 0.5,
         {{C::person, 0.25}, {C::organization, 0.25}}},
        {u"ab", {spanDet(1, 0, C::person)}, 0, {}},
        {u"a\U0001D400b", {spanDet(1, 2, C::custom)}, 0.5, {{C::custom, 0.5}}},
        {u"ab cd", {spanDet(0, 5, C::person), spanDet(0, 2, C::person), spanDet(3, 2, C::email)}, 1,
         {{C::person, 1}, {C::email, 0.5}}},
    };
    for (const auto& c : cases) {
        const auto got = ColumnScan::coverage(c.text, c.detections);
        EXPECT_DOUBLE_EQ(got.overall, c.overall) << utf8(c.text);
        EXPECT_EQ(got.byCategory, c.byCategory) << utf8(c.text);
    }
}

TEST(ColumnScanLooksLike, ValueShapes) {
    struct Case {
        std::string value;
        C category;
        bool looks;
    };
    // Pairs on both sides of a limit: six words can be a person and seven cannot, 60 letters can
    // and 61 cannot. A phone needs more than five digits, a web address more than a bare word, and
    // a date more than the name of a month. A digit of another script is enough for a national ID,
    // and a secret may look like anything.
    const std::vector<Case> cases = {
        {"Varu Maria de la Cruz Lopez", C::person, true},
        {"Varu Maria de la Cruz Lopez Garcia", C::person, false},
        {"R2D2", C::person, false},
        {std::string(60, 'a'), C::person, true},
        {std::string(61, 'a'), C::person, false},
        {"X", C::organization, false},
        {"Zo\u00EB", C::location, true},
        {"+48 123 456 789", C::phone, true},
        {"12345", C::phone, false},
        {"+48 (0) 123 - 456 - 789 - 0", C::phone, false},
        {"a@b", C::email, true},
        {"example", C::url, false},
        {"example.com", C::url, true},
        {"March", C::date, false},
        {"\u0663", C::nationalID, true},
        {"anything", C::secret, true},
    };
    for (const auto& c : cases) EXPECT_EQ(ColumnScan::looksLike(u(c.value), c.category), c.looks) << c.value;
}

TEST(ColumnScanCellDetection, ColumnRuleAndValidatedColumns) {
    // Both decisions are surer than the detections they lead to: 0.95 for the column comes out as
    // 0.90 for a cell, so a column's confidence is capped before it is used.
    const ColumnScan::Decision orgRule{M::columnRule, C::organization, 0.95};
    const ColumnScan::Decision cardCheck{M::validatedColumn, C::creditCard, 1.0};
    struct Case {
        const char* name;
        std::u16string text;
        std::vector<Detection> detections;
        ColumnScan::Decision decision;
        std::vector<std::string> expected;
    };
    // A cell gets the lower of the column's confidence and a cap: 0.90 for a value that fits, 0.50
    // for one that looks odd or fails its check, so a column at 0.3 stays at 0.30. In a validated
    // column a cell is left alone only when a strong enough detection covers it: the pattern hit
    // is too weak, and 19 units of "4111 1111 1111 1111 ref 99" leave the rest uncovered, so the
    // whole value is reported.
    const std::vector<Case> cases = {
        {"value without surrounding spaces", u"  ACME Ltd  ", {}, orgRule,
         {"2+8 'ACME Ltd' 0.90 structural Column \u201CName\u201D"}},
        {"low column confidence stays", u"ACME", {}, {M::columnRule, C::organization, 0.3},
         {"0+4 'ACME' 0.30 structural Column \u201CName\u201D"}},
        {"odd value is capped", u"7", {}, orgRule,
         {"0+1 '7' 0.50 structural Column \u201CName\u201D (doesn't look like the rest of the column)"}},
        {"placeholder values", u" N/A ", {}, orgRule, {}},
        {"placeholder none", u"None", {}, orgRule, {}},
        {"placeholder zero", u"0", {}, {M::columnRule, C::accountNumber, 0.95}, {}},
        {"placeholder dash", u"\u2014", {}, orgRule, {}},
        {"blank", u" \n ", {}, orgRule, {}},
        {"no category", u"ACME", {}, {M::columnRule, std::nullopt, 0.95}, {}},
        {"mixed column", u"ACME", {}, {M::mixed, C::organization, 0.95}, {}},
        {"checked card stands", u"4111 1111 1111 1111", {spanDet(0, 19, C::creditCard, S::validated)}, cardCheck, {}},
        {"unchecked card", u"4111 1111 1111 1112", {spanDet(0, 19, C::creditCard, S::pattern)}, cardCheck,
         {"0+19 '4111 1111 1111 1112' 0.50 structural Column \u201CName\u201D (didn't pass the card check)"}},
        {"partly checked card", u"4111 1111 1111 1111 ref 99", {spanDet(0, 19, C::creditCard, S::user)}, cardCheck,
         {"0+26 '4111 1111 1111 1111 ref 99' 0.50 structural Column \u201CName\u201D (didn't pass the card check)"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        if (auto d = ColumnScan::cellDetection(c.text, c.detections, c.decision, u"Name")) {
            got.push_back(testing::summary(*d));
            // Source and category are not part of the summary text, so they are compared here. The
            // category can be dereferenced because a decision without one gives no detection.
            EXPECT_EQ(d->source, u"column.rule");
            EXPECT_EQ(d->category, *c.decision.category);
        }
        EXPECT_EQ(got, c.expected) << c.name;
    }
    // Other validated categories are named in the detail by their own name, where a credit card is
    // just called "card".
    const auto iban = ColumnScan::cellDetection(u"DE00", {}, {M::validatedColumn, C::iban, 1.0}, u"Account");
    ASSERT_TRUE(iban.has_value());
    EXPECT_EQ(iban->detail, u"Column \u201CAccount\u201D (didn't pass the iban check)");
}

TEST(ColumnScanLabel, HeaderOrLastPathStep) {
    auto column = [](std::u16string key, std::optional<std::u16string> header) {
        return TableLayout::Column{std::move(key), std::move(header), u"Column A", std::nullopt};
    };
    // When the key is a path that starts with "$", the header is a path as well and its last step
    // that is not empty becomes the label: "a.b.." gives "b" and "." gives none. With a plain key
    // the header is kept whole, dots included. The name "Column A" is not used as a label, even
    // when there is no header.
    EXPECT_EQ(ColumnScan::label(column(u"$.customers[*].address.city", u"customers.address.city")), u"city");
    EXPECT_EQ(ColumnScan::label(column(u"$.a", u"a.b..")), u"b");
    EXPECT_EQ(ColumnScan::label(column(u"$.a", u".")), std::nullopt);
    EXPECT_EQ(ColumnScan::label(column(u"city", u"a.b")), u"a.b");
    EXPECT_EQ(ColumnScan::label(column(u"city", std::nullopt)), std::nullopt);
}

// Segments at positions 0..n-1 with ids 100 + position.
std::vector<Segment> segmentsOf(const std::vector<std::u16string>& texts) {
    std::vector<Segment> out;
    for (std::size_t i = 0; i < texts.size(); ++i)
        out.push_back(Segment{100 + static_cast<std::int64_t>(i), texts[i], std::nullopt, {}});
    return out;
}

TEST(ColumnScanChunks, PacksRowsUpToTheLimit) {
    struct Case {
        std::vector<std::size_t> lengths;  // one single-cell row each, no label: cost = length + 5
        std::vector<std::size_t> chunkSizes;
    };
    // With the 5 added, 1200 + 900 passes 2000 and is split, while 1000 + 1000 meets the limit
    // exactly and stays together. A row of 2600 is too long for any chunk and still goes, whole
    // and alone, whether it comes first or last.
    const std::vector<Case> cases = {
        {{1195, 895}, {1, 1}},
        {{995, 995}, {2}},
        {{2595, 10, 10}, {1, 2}},
        {{10, 2595}, {1, 1}},
        {{}, {}},
    };
    const std::vector<TableLayout::Column> columns = {{u"c", std::nullopt, u"Column A", std::nullopt}};
    for (const auto& c : cases) {
        std::vector<std::u16string> texts;
        std::vector<ColumnScan::Cell> cells;
        for (std::size_t i = 0; i < c.lengths.size(); ++i) {
            // Each row gets its own letter, since two rows of the same length would otherwise be
            // the same text and one would be dropped as a repeat.
            texts.push_back(std::u16string(c.lengths[i], static_cast<char16_t>(u'a' + i)));
            cells.push_back({0, {static_cast<std::int64_t>(i), static_cast<std::int64_t>(i)}});
        }
        const auto built = ColumnScan::buildChunks(cells, segmentsOf(texts), columns, 2000);
        std::vector<std::size_t> sizes;
        for (const auto& chunk : built.chunks) sizes.push_back(chunk.layout.lines.size());
        EXPECT_EQ(sizes, c.chunkSizes) << c.lengths.size();
    }
}

TEST(ColumnScanChunks, DeduplicatesByLabelAndTextAndGroupsRows) {
    // Columns: City (table t1), Town (t1), City (t2), Name (t1).
    const std::vector<TableLayout::Column> columns = {
        {u"city", u"City", u"Column A", u"t1"},
        {u"town", u"Town", u"Column B", u"t1"},
        {u"city2", u"City", u"Column A", u"t2"},
        {u"name", u"Name", u"Column C", u"t1"},
    };
    std::vector<std::u16string> texts;
    std::vector<ColumnScan::Cell> cells;
    // These take positions 0 to 299. The town, the city of the other table, Paris and the name
    // follow at 300 to 303, and the checks below count on this order.
    for (int row = 1; row <= 300; ++row) {  // Berlin in every row of City
        cells.push_back({0, {static_cast<std::int64_t>(texts.size()), row}});
        texts.push_back(u"Berlin");
    }
    const std::int64_t town = static_cast<std::int64_t>(texts.size());
    texts.push_back(u"Berlin");
    cells.push_back({1, {town, 1}});
    const std::int64_t otherTable = static_cast<std::int64_t>(texts.size());
    texts.push_back(u"Berlin");
    cells.push_back({2, {otherTable, 1}});
    const std::int64_t paris = static_cast<std::int64_t>(texts.size());
    texts.push_back(u"Paris");
    cells.push_back({2, {paris, 1}});
    const std::int64_t name = static_cast<std::int64_t>(texts.size());
    texts.push_back(u"Varu");
    cells.push_back({3, {name, 1}});

    const auto segments = segmentsOf(texts);
    // The same with the keys made in parts on a pool.
    WorkerPool pool(3);
    // The cast gives both items of the braced list the same type; a bare `nullptr` beside a
    // pointer would not compile here.
    for (WorkerPool* workers : {static_cast<WorkerPool*>(nullptr), &pool}) {
        const auto built = ColumnScan::buildChunks(cells, segments, columns, 2000, workers);
        ASSERT_EQ(built.chunks.size(), 1u);
        const auto& lines = built.chunks[0].layout.lines;
        using F = ContextLayout::Field;
        // Row 1 of each table is one line, its cells in column order.
        ASSERT_EQ(lines.size(), 2u);
        // Only the first Berlin, id 100, stands for the 300 in its column.
        EXPECT_EQ(lines[0], (std::vector<F>{{100, u"City"}, {100 + town, u"Town"}, {100 + name, u"Name"}}));
        // Berlin in the second table is a repeat of the City value in the first, so only Paris is
        // left on that table's line.
        EXPECT_EQ(lines[1], (std::vector<F>{{100 + paris, u"City"}}));
        EXPECT_EQ(built.chunks[0].indices, (std::set<std::int64_t>{0, town, paris, name}));
        // Berlin under City is sent once, whatever the table; under Town it is sent again.
        ASSERT_EQ(built.duplicates.size(), 1u);
        const auto& copies = built.duplicates.at(0);
        // 299 further rows of the first table and one cell of the second. The representative
        // itself is not in its own list of copies, which starts at 1 and ends at 301.
        ASSERT_EQ(copies.size(), 300u);
        EXPECT_EQ(copies.front(), 1);
        EXPECT_EQ(copies.back(), otherTable);
    }
}


TEST(ColumnScanMerge, CopiesDetectionsToDuplicates) {
    // The copies' segments need not spell the detections as the representative's does.
    const std::vector<Segment> segments = {testing::segment(1, "Berlin"), testing::segment(2, "xy"),
                                           testing::segment(3, "old Berlin"), testing::segment(4, "BERLIN")};
    HeldDetections lists(segments);
    // A detection the copy already has before the merge; it must stay, and stay in front.
    lists.assign(2, {det(0, "old", C::person)});
    const ColumnScan::Duplicates duplicates = {{0, {2, 3}}};
    // Keyed by position. Position 1 has results but no copies, so they go to that segment alone.
    const std::map<std::int64_t, std::vector<Detection>> results = {
        {0, {det(0, "Berlin", C::location), det(0, "Berl", C::person)}}, {1, {det(1, "x", C::custom)}}};
    ColumnScan::mergeModelDetections(results, duplicates, lists);
    EXPECT_EQ(lists.copy(0), results.at(0));
    EXPECT_EQ(lists.copy(1), results.at(1));
    const auto third = lists.copy(2);
    ASSERT_EQ(third.size(), 3u);
    EXPECT_EQ(third[0].text, u"old");
    // Spans and texts are taken over as they are: "Berlin" at 0 lands on "old Berlin", where those
    // units spell something else. That works only because real copies share their text with the
    // representative.
    EXPECT_EQ(third[1], results.at(0)[0]);
    EXPECT_EQ(third[2], results.at(0)[1]);
    EXPECT_EQ(lists.copy(3), results.at(0));
}

}  // namespace
}  // namespace tarnwick
