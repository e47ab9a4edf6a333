/*
 * Checks how segments are placed in a target text and how spans are carried over to it. align
 * first searches for a segment exactly from a moving cursor and otherwise falls back to common
 * runs; the result is a list of fragments. A fragment gives the segment ID, the offset in the
 * segment, the offset in the target and the length. project and isIncomplete work on such
 * fragments, and a Budget passed to align limits how many units it may read.
 */
#include <gtest/gtest.h>

#include "core/preview/SegmentAlignment.hpp"

namespace tarnwick {
namespace {

using Fragment = SegmentAlignment::Fragment;
using Pairs = std::vector<std::pair<std::int64_t, std::u16string_view>>;

TEST(SegmentAlignment, ExactStepToleratesSpacesAndHyphens) {
    struct Case {
        std::u16string segment;
        std::u16string target;
        std::vector<Fragment> fragments;
    };
    // Blank units at the ends of a segment are left out of the match: "  Ann  " is placed from its
    // offset 2 with length 3. A segment of blanks only is not placed, even where the target has
    // spaces.
    const std::vector<Case> cases = {
        {u"Ann Lee", u"x Ann\u00A0Lee", {{1, 0, 2, 7}}},
        {u"a-b", u"a\u2011b", {{1, 0, 0, 3}}},
        {u"Ann Lee", u"Ann\nLee", {{1, 0, 0, 7}}},
        {u"  Ann  ", u"--Ann--", {{1, 2, 2, 3}}},
        {u" \u00A0\t", u"   ", {}},
        {u"", u"abc", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SegmentAlignment::align(Pairs{{1, c.segment}}, c.target), c.fragments);
}

TEST(SegmentAlignment, CursorMovesPastExactMatchesButNotPastFallbacks) {
    // Equal texts are placed in turn.
    EXPECT_EQ(SegmentAlignment::align(Pairs{{1, u"same"}, {2, u"same"}}, u"same same"),
              (std::vector<Fragment>{{1, 0, 0, 4}, {2, 0, 5, 4}}));
    // "Hello wurld" is placed by the fallback; "Hello" is then searched from the same cursor.
    const auto fragments = SegmentAlignment::align(Pairs{{1, u"Hello wurld"}, {2, u"Hello"}}, u"Hello world");
    // Guards front and back below, which are undefined on an empty vector.
    ASSERT_GE(fragments.size(), 2u);
    // The first run is "Hello w", 7 units long, and it ends where "u" meets "o".
    EXPECT_EQ(fragments.front(), (Fragment{1, 0, 0, 7}));
    // Finding "Hello" at 0 shows that the fallback left the cursor alone; a cursor past the first
    // run would have missed it.
    EXPECT_EQ(fragments.back(), (Fragment{2, 0, 0, 5}));
    // Below 30 % of the units in runs, nothing is placed.
    EXPECT_TRUE(SegmentAlignment::align(Pairs{{1, u"abcxxxxxxxxx"}}, u"abc").empty());
}

TEST(SegmentAlignment, RunsShorterThanThreeOrOnlySpacesAreDropped) {
    // "ab" and "cd" are common but only two units long, so just "efg" at offset 6 remains.
    EXPECT_EQ(SegmentAlignment::lcsRuns(u"abXcdYefg", u"abZcdWefg"), (std::vector<SegmentAlignment::Run>{{6, 6, 3}}));
    // The three spaces are long enough for a run but hold nothing except blanks.
    EXPECT_TRUE(SegmentAlignment::lcsRuns(u"a   b", u"x   y").empty());
    EXPECT_TRUE(SegmentAlignment::lcsRuns(u"", u"abc").empty());
}

TEST(SegmentAlignment, ProjectionFollowsFragmentsWithinTheGapLimit) {
    // "Ann Lee": "Ann" at 10, " Lee" three units later at 16.
    const std::vector<Fragment> apart = {{1, 0, 10, 3}, {1, 3, 16, 4}};
    EXPECT_EQ(SegmentAlignment::project({0, 7}, apart, 2, std::nullopt), std::nullopt);
    // The first fragment ends at 13 and the second starts at 16, a gap of 3. With limit 3 the
    // range runs from 10 to 20 and includes the gap; with limit 2 there is no range.
    EXPECT_EQ(SegmentAlignment::project({0, 7}, apart, 3, std::nullopt), (Span{10, 10}));
    // Offset 4 lies one unit into the second fragment, so it lands on 16 + 1 = 17.
    EXPECT_EQ(SegmentAlignment::project({4, 3}, apart, 2, std::nullopt), (Span{17, 3}));
    EXPECT_EQ(SegmentAlignment::project({0, 0}, apart, 2, std::nullopt), std::nullopt);
    EXPECT_EQ(SegmentAlignment::project({0, 3}, {}, 2, std::nullopt), std::nullopt);

    // A span that starts in uncovered spaces is placed only when the segment's units show them.
    const std::u16string units = u"  Ann";
    const std::vector<Fragment> afterSpaces = {{1, 2, 40, 3}};
    // Without the segment's units the uncovered start can't be recognised as spaces, so nothing is
    // placed.
    EXPECT_EQ(SegmentAlignment::project({0, 5}, afterSpaces, 2, std::nullopt), std::nullopt);
    EXPECT_EQ(SegmentAlignment::project({0, 5}, afterSpaces, 2, units), (Span{40, 3}));
    const std::u16string letters = u"xxAnn";
    EXPECT_EQ(SegmentAlignment::project({0, 5}, afterSpaces, 2, letters), std::nullopt);
}

TEST(SegmentAlignment, ExactSearchFindsTheFirstPlaceAtOrAfterTheStart) {
    // Candidate places may overlap: after partial matches at 0, 1 and 2 the search must still find
    // the one at 3.
    EXPECT_EQ(SegmentAlignment::find(u"aab", u"aaaaab", 0), 3);
    // A negative start counts as 0, and a start past the end finds nothing.
    EXPECT_EQ(SegmentAlignment::find(u"abab", u"abacababab", -4), 4);
    EXPECT_EQ(SegmentAlignment::find(u"ab", u"abab", 1), 2);
    EXPECT_EQ(SegmentAlignment::find(u"ab", u"abab", 3), std::nullopt);
    EXPECT_EQ(SegmentAlignment::find(u"ab", u"abab", 9), std::nullopt);
}

TEST(SegmentAlignment, ABudgetStopsTheWholeAlignmentAndPlacesNothingAfterwards) {
    const Pairs pairs{{1, u"Ann Lee"}, {2, u"Bob Stone"}, {3, u"Carl Moss"}};
    const std::u16string target = u"Ann Lee. Bob Stone. Carl Moss.";
    const auto all = SegmentAlignment::align(pairs, target);
    ASSERT_EQ(all.size(), 3u);
    // Enough for the first two searches (7 and 11 units read), not for the third.
    SegmentAlignment::Budget budget(15);
    // The first search leaves 8 of 15 units. The second reads 11, more than remain, and its
    // fragment is still kept; the third segment gets none.
    EXPECT_EQ(SegmentAlignment::align(pairs, target, &budget), (std::vector<Fragment>{all[0], all[1]}));
    EXPECT_TRUE(budget.exhausted());
    EXPECT_TRUE(SegmentAlignment::align(pairs, target, &budget).empty());
    SegmentAlignment::Budget enough;
    EXPECT_EQ(SegmentAlignment::align(pairs, target, &enough), all);
    EXPECT_FALSE(enough.exhausted());
    // The searches read 7, 11 and 11 units, 29 together, since the later two also pass the ". " in
    // front of the name.
    EXPECT_EQ(enough.remaining(), SegmentAlignment::Budget::defaultWork - 29);
}

TEST(SegmentAlignment, CompletenessIgnoresBlankUnits) {
    EXPECT_FALSE(SegmentAlignment::isIncomplete(u"Ann \u00AD\u200B", {{1, 0, 0, 3}}));
    EXPECT_TRUE(SegmentAlignment::isIncomplete(u"Ann Lee", {{1, 0, 0, 3}}));
    EXPECT_FALSE(SegmentAlignment::isIncomplete(u" \u200B ", {}));
    // A fragment length beyond the end of the segment must be tolerated.
    EXPECT_FALSE(SegmentAlignment::isIncomplete(u"Ann", {{1, 0, 0, 99}}));
}

}  // namespace
}  // namespace tarnwick
