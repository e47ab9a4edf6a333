/*
 * Compares an id-to-list map with a plain ReplacementLists that holds what it should contain. Maps
 * come from a constructor that takes all lists at once and from a builder fed run by run. Both
 * routes end in expectHolds, which reads the map by iteration and by lookup, so a map that
 * iterates well but searches badly still fails.
 */
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <stdexcept>
#include <vector>

#include "core/document/ReplacementMap.hpp"

using namespace tarnwick;

namespace {

Replacement r(std::int64_t location, std::int64_t length, const char16_t* text) { return {Span{location, length}, text}; }

// List is the map's own type, so its elements go into a vector that compares with the vectors in
// ReplacementLists.
std::vector<Replacement> copied(ReplacementMap::List list) { return {list.begin(), list.end()}; }

// Reads the map back by iteration and by lookup of each id and its neighbours.
void expectHolds(const ReplacementMap& map, const ReplacementLists& expected, const char* name) {
    SCOPED_TRACE(name);
    ReplacementLists seen;
    std::int64_t previous = INT64_MIN;
    bool first = true;
    for (const auto& [id, list] : map) {
        // Ids must rise strictly, so a repeated id fails as well. The flag exempts the first one,
        // since an id of INT64_MIN wouldn't be greater than the starting value.
        EXPECT_TRUE(first || id > previous) << "ids ascend";
        first = false;
        previous = id;
        seen.emplace(id, copied(list));
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(map.size(), expected.size());
    EXPECT_EQ(map.empty(), expected.empty());
    for (const auto& [id, list] : expected) {
        ASSERT_TRUE(map.contains(id));
        EXPECT_EQ(map.find(id)->first, id);
        EXPECT_EQ(copied(map.find(id)->second), list);
        EXPECT_EQ(copied(map.at(id)), list);
        for (const std::int64_t near : {id - 1, id + 1}) {
            // With ids 0, 1 and 3, the absent neighbours tried are -1, 2 and 4. Ids stay at least
            // one inside the limits, so that id - 1 and id + 1 can't overflow.
            if (near == INT64_MIN || near == INT64_MAX || expected.count(near)) continue;
            EXPECT_FALSE(map.contains(near)) << near;
            EXPECT_TRUE(map.find(near) == map.end()) << near;
            EXPECT_TRUE(map.listOf(near).empty()) << near;
            EXPECT_THROW(map.at(near), std::out_of_range) << near;
        }
    }
}

}  // namespace

TEST(ReplacementMap, HoldsListsByIdWhetherIdsAreDenseOrSpread) {
    struct Case {
        const char* name;
        ReplacementLists lists;
    };
    const Case cases[] = {
        {"empty", {}},
        {"one", {{5, {r(0, 2, u"A")}}}},
        {"dense with gaps", {{0, {r(0, 1, u"A")}}, {1, {r(0, 1, u"B"), r(3, 1, u"C")}}, {3, {r(2, 2, u"D")}}}},
        {"spread", {{-40, {r(0, 1, u"A")}}, {7, {r(1, 1, u"B")}}, {1000000, {r(2, 1, u"C")}}}},
        {"extremes", {{INT64_MIN + 1, {r(0, 1, u"A")}}, {0, {r(0, 1, u"B")}}, {INT64_MAX - 1, {r(0, 1, u"C")}}}},
        {"empty lists are not kept", {{2, {}}, {4, {r(0, 1, u"A")}}, {9, {}}}},
    };
    for (const auto& c : cases) {
        ReplacementLists kept;
        for (const auto& [id, list] : c.lists)
            if (!list.empty()) kept.emplace(id, list);
        expectHolds(ReplacementMap(c.lists), kept, c.name);
    }
}

TEST(ReplacementMap, JoinsRunsOfOneIdAddedApart) {
    // Runs come out of id order; the two runs of id 3 join in the order they were added, or by span.
    const auto build = [](ReplacementMap::Builder::Merged merged) {
        ReplacementMap::Builder builder;
        builder.add(3, r(5, 1, u"late"));
        builder.add(1, r(0, 1, u"one"));
        builder.add(3, r(0, 2, u"early"));
        builder.add(3, r(0, 1, u"earliest"));
        builder.add(2, ReplacementMap::List());
        return std::move(builder).finish(merged);
    };
    // By span, equal starts go by length: (0,1), (0,2), (5,1). Id 2 was added with an empty list
    // and must not appear in either result.
    expectHolds(build(ReplacementMap::Builder::Merged::inOrder),
                {{1, {r(0, 1, u"one")}}, {3, {r(5, 1, u"late"), r(0, 2, u"early"), r(0, 1, u"earliest")}}}, "in order");
    expectHolds(build(ReplacementMap::Builder::Merged::bySpan),
                {{1, {r(0, 1, u"one")}}, {3, {r(0, 1, u"earliest"), r(0, 2, u"early"), r(5, 1, u"late")}}}, "by span");

    // Equal contents compare equal however they were added; an empty list changes nothing.
    EXPECT_EQ(build(ReplacementMap::Builder::Merged::inOrder),
              (ReplacementMap{{3, {r(5, 1, u"late"), r(0, 2, u"early"), r(0, 1, u"earliest")}}, {1, {r(0, 1, u"one")}}, {8, {}}}));
    // Both hold the same replacements under id 3, so this shows that the order within a list
    // counts for equality.
    EXPECT_NE(build(ReplacementMap::Builder::Merged::inOrder), build(ReplacementMap::Builder::Merged::bySpan));
}
