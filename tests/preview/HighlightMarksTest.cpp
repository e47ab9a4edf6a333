/*
 * Checks the pieces that place highlights in a preview: an index of non-overlapping ranges, the
 * marks made from findings with their style, and the search for placeholders in masked text. The
 * index settles overlaps once when it is built, and later lookups by position or range rely on
 * that. Ranges are a start and a length, and the end is exclusive.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "core/preview/HighlightMarks.hpp"

namespace tarnwick {
namespace {

using Index = RangeIndex<char>;

// Flattens the entries to tuples, so a whole index can be compared at once and a failure prints
// its values.
std::vector<std::tuple<std::int64_t, std::int64_t, char>> entriesOf(const Index& index) {
    std::vector<std::tuple<std::int64_t, std::int64_t, char>> out;
    for (const auto& e : index.entries()) out.emplace_back(e.location, e.length, e.value);
    return out;
}

TEST(RangeIndex, LongestItemAtAStartWinsAndItemsStartingInsideAreDropped) {
    struct Case {
        std::vector<Index::Item> items;
        std::vector<std::tuple<std::int64_t, std::int64_t, char>> entries;
    };
    // The lower start wins over length: {3, 10} is dropped because it starts inside {0, 5},
    // although it is longer. {5, 2} starts just where the first one ends and stays. Of two equal
    // ranges the first given is kept, and zero or negative lengths are left out.
    const std::vector<Case> cases = {
        {{{0, 4, 'b'}, {0, 10, 'a'}}, {{0, 10, 'a'}}},
        {{{3, 10, 'b'}, {0, 5, 'a'}}, {{0, 5, 'a'}}},
        {{{5, 2, 'b'}, {0, 5, 'a'}}, {{0, 5, 'a'}, {5, 2, 'b'}}},
        {{{2, 3, 'x'}, {2, 3, 'y'}}, {{2, 3, 'x'}}},
        {{{0, 0, 'z'}, {1, -1, 'w'}}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(entriesOf(Index(c.items)), c.entries);
}

TEST(RangeIndex, PositionAndRangeLookups) {
    const Index index({{0, 5, 'a'}, {10, 3, 'b'}, {20, 1, 'c'}});
    EXPECT_EQ(index.entry(4)->value, 'a');
    EXPECT_EQ(index.entry(5), nullptr);
    EXPECT_EQ(index.entry(12)->value, 'b');
    EXPECT_EQ(index.entry(20)->value, 'c');
    EXPECT_EQ(index.entry(-1), nullptr);
    // Joins the values of the hit entries in order. The query {4, 7} covers positions 4 to 10, so
    // it touches the last unit of 'a' and the first of 'b'.
    const auto values = [&](Span query) {
        std::string out;
        for (const auto* e : index.entries(query)) out.push_back(e->value);
        return out;
    };
    EXPECT_EQ(values({4, 7}), "ab");
    EXPECT_EQ(values({10, 0}), "");  // an entry starting exactly at an empty query is not hit
    EXPECT_EQ(values({11, 0}), "b");
    EXPECT_EQ(Index(std::vector<Index::Item>{}).entry(0), nullptr);
    EXPECT_TRUE(Index(std::vector<Index::Item>{}).entries(Span{0, 100}).empty());
}

TEST(HighlightMark, MarksFollowFindingsAndTheConfidenceLine) {
    Finding sure;
    sure.id = 7;
    sure.segmentID = 3;
    sure.entityID = u"e1";
    sure.detection.span = {4, 5};
    sure.detection.confidence = 0.75;
    // Copying keeps entity, segment and span equal, so the two marks differ just in id and the
    // unsure flag. Exactly 0.75 still counts as sure.
    Finding unsure = sure;
    unsure.id = 8;
    unsure.detection.confidence = 0.7499;
    EXPECT_EQ(HighlightMark::marks({sure, unsure}),
              (std::vector<HighlightMark>{{7, u"e1", 3, {4, 5}, false}, {8, u"e1", 3, {4, 5}, true}}));
    // The first flag outranks the second: when it is false the style is kept, even for an unsure
    // mark.
    EXPECT_EQ(highlightStyle(false, true), HighlightStyle::kept);
    EXPECT_EQ(highlightStyle(true, true), HighlightStyle::unsure);
    EXPECT_EQ(highlightStyle(true, false), HighlightStyle::masked);
}

TEST(PlaceholderFinder, FindsPlaceholdersBetweenStrayBrackets) {
    const std::vector<std::u16string> known = {u"[PERSON_1]", u"[EMAIL_1]"};
    const std::u16string forty = u"[" + std::u16string(38, u'X') + u"]";
    const std::u16string fortyOne = u"[" + std::u16string(39, u'X') + u"]";
    struct Case {
        std::u16string text;
        std::vector<std::u16string> placeholders;
        std::vector<Span> spans;
    };
    // A match needs the exact known text, with case, and at most 40 units including both brackets.
    // "[[PERSON_1]" matches from position 1, so a stray bracket must not swallow the real one
    // after it.
    const std::vector<Case> cases = {
        {u"[[PERSON_1]", known, {{1, 10}}},
        {u"[PERSON_1][EMAIL_1]", known, {{0, 10}, {10, 9}}},
        {u"a [PERSON_1] [x", known, {{2, 10}}},
        {u"[PERSON_1]", {}, {}},
        {u"[person_1]", known, {}},
        {forty, {forty}, {{0, 40}}},
        {fortyOne, {fortyOne}, {}},
        {u"[see [PERSON_1]]", known, {{5, 10}}},
    };
    for (const Case& c : cases) EXPECT_EQ(PlaceholderFinder::ranges(c.text, c.placeholders), c.spans);
}

// A megabyte of "[" before the first "]" once made the finder search to that "]" from every "[".
TEST(PlaceholderFinder, LongRunOfOpeningBracketsIsLinear) {
    // The one match starts at the last bracket of the first run, index 999,999. The second run has
    // no "]" after it, which covers searches that would run to the end of the text.
    const std::u16string text = std::u16string(1'000'000, u'[') + u"PERSON_1]" + std::u16string(1'000'000, u'[');
    const auto start = std::chrono::steady_clock::now();
    const auto spans = PlaceholderFinder::ranges(text, {u"[PERSON_1]"});
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(spans, (std::vector<Span>{{999'999, 10}}));
    // The bound is loose on purpose of slow machines: a quadratic search would need around 500
    // billion steps.
    EXPECT_LT(seconds, 5.0);
}

}  // namespace
}  // namespace tarnwick
