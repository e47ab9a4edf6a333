#include "core/scanning/MaskPlan.hpp"

#include <gtest/gtest.h>

#include <set>

#include "core/document/WorkerPool.hpp"
#include "tests/scanning/ScanningTestSupport.hpp"

namespace tarnwick {
namespace {

using C = EntityCategory;
using testing::utf8;

std::vector<Replacement> asVector(ReplacementMap::List list) { return {list.begin(), list.end()}; }

// A scan with one finding per (entity id, segment id, span); entities in the order given.
struct Planned {
    std::string entityID;
    C category;
    std::int64_t firstPosition;
    std::vector<std::tuple<std::int64_t, Span>> findings;
};

ScanResult scanOf(const std::vector<Planned>& planned) {
    ScanResult r;
    for (const auto& s : planned) {
        Entity e;
        e.id = u(s.entityID);
        e.category = s.category;
        e.firstPosition = s.firstPosition;
        for (const auto& [segmentID, span] : s.findings) {
            Finding f;
            f.id = static_cast<std::int64_t>(r.findings.size());
            f.segmentID = segmentID;
            f.detection.span = span;
            f.detection.category = s.category;
            f.entityID = e.id;
            e.findingIDs.push_back(f.id);
            r.findings.push_back(f);
        }
        e.occurrenceCount = static_cast<std::int64_t>(e.findingIDs.size());
        r.entities.push_back(e);
    }
    return r;
}

std::map<std::string, std::string> placeholders(const MaskPlan& plan) {
    std::map<std::string, std::string> out;
    for (const auto& [id, text] : plan.placeholders) out[utf8(id)] = utf8(text);
    return out;
}

TEST(MaskPlan, NumbersPerCategoryInDocumentOrder) {
    struct Case {
        const char* name;
        std::vector<Planned> planned;
        std::set<std::u16string> excluded;
        std::map<std::string, std::string> expected;
    };
    const std::vector<Case> cases = {
        {"empty scan", {}, {}, {}},
        {"per category",
         {{"person:a", C::person, 0, {}}, {"email:b", C::email, 5, {}}, {"person:c", C::person, 9, {}}},
         {},
         {{"person:a", "[PERSON_1]"}, {"email:b", "[EMAIL_1]"}, {"person:c", "[PERSON_2]"}}},
        {"first positions, not list order",
         {{"person:late", C::person, 2'000'000'000, {}}, {"person:early", C::person, 7, {}}},
         {},
         {{"person:early", "[PERSON_1]"}, {"person:late", "[PERSON_2]"}}},
        {"equal positions keep list order",
         {{"person:b", C::person, 4, {}}, {"person:a", C::person, 4, {}}},
         {},
         {{"person:b", "[PERSON_1]"}, {"person:a", "[PERSON_2]"}}},
        {"an excluded entity uses up no number",
         {{"person:a", C::person, 0, {}}, {"person:b", C::person, 1, {}}, {"person:c", C::person, 2, {}}},
         {u"person:b", u"person:unknown"},
         {{"person:a", "[PERSON_1]"}, {"person:c", "[PERSON_2]"}}},
        {"custom and business addresses",
         {{"custom:x", C::custom, 0, {}}, {"custom:y", C::custom, 1, {}}, {"businessAddress:z", C::businessAddress, 2, {}}},
         {},
         {{"custom:x", "[REDACTED_1]"}, {"custom:y", "[REDACTED_2]"}, {"businessAddress:z", "[ORG_ADDRESS_1]"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(placeholders(MaskPlan::build(scanOf(c.planned), c.excluded)), c.expected) << c.name;
}

TEST(MaskPlan, ReplacementsPerSegmentSortedAndCounted) {
    const ScanResult scan = scanOf({
        {"person:a", C::person, 0, {{1, {10, 4}}, {2, {0, 4}}}},
        {"email:b", C::email, 3, {{1, {3, 5}}, {1, {3, 2}}}},
        {"phone:c", C::phone, 4, {{2, {8, 3}}}},
    });
    const MaskPlan plan = MaskPlan::build(scan);
    EXPECT_EQ(plan.maskedOccurrenceCount, 5);
    EXPECT_EQ(plan.maskedFindingIDs, (FindingIDSet{0, 1, 2, 3, 4}));
    ASSERT_EQ(plan.replacements.size(), 2u);
    EXPECT_EQ(asVector(plan.replacements.at(1)), (std::vector<Replacement>{
                                           {{3, 2}, u"[EMAIL_1]"}, {{3, 5}, u"[EMAIL_1]"}, {{10, 4}, u"[PERSON_1]"}}));
    EXPECT_EQ(asVector(plan.replacements.at(2)), (std::vector<Replacement>{{{0, 4}, u"[PERSON_1]"}, {{8, 3}, u"[PHONE_1]"}}));

    // Excluding every finding of an entity keeps its placeholder and number, but masks nothing of it.
    const MaskPlan partial = MaskPlan::make(scan, {}, {2, 3});
    EXPECT_EQ(partial.placeholders.at(u"email:b"), u"[EMAIL_1]");
    EXPECT_EQ(partial.maskedOccurrenceCount, 3);
    EXPECT_EQ(partial.maskedFindingIDs, (FindingIDSet{0, 1, 4}));
    EXPECT_EQ(asVector(partial.replacements.at(1)), (std::vector<Replacement>{{{10, 4}, u"[PERSON_1]"}}));

    const MaskPlan withoutPerson = MaskPlan::make(scan, {u"person:a"});
    EXPECT_EQ(asVector(withoutPerson.replacements.at(2)), (std::vector<Replacement>{{{8, 3}, u"[PHONE_1]"}}));
    EXPECT_FALSE(withoutPerson.maskedFindingIDs.count(0));

    // Every replacement of an entity holds the one placeholder text.
    EXPECT_EQ(plan.replacements.at(1)[0].text.data(), plan.replacements.at(1)[1].text.data());
}

TEST(MaskPlan, FindingIDSetKeepsEachIDOnceInOrder) {
    FindingIDSet ids{7, 2, 9, 2, 5};
    ids.insert(9);
    ids.insert(0);
    EXPECT_EQ(std::vector<std::int64_t>(ids.begin(), ids.end()), (std::vector<std::int64_t>{0, 2, 5, 7, 9}));
    EXPECT_EQ(ids.size(), 5u);
    EXPECT_TRUE(ids.contains(5));
    EXPECT_FALSE(ids.contains(6));
    EXPECT_EQ(ids, (FindingIDSet{0, 2, 5, 7, 9}));
}

// Inserts that start, extend, fill the gap between and fall inside runs of consecutive ids, in
// any order: the set holds what a std::set would, and equal sets compare equal however made.
TEST(MaskPlan, FindingIDSetRunsAgreeWithASet) {
    const std::vector<std::vector<std::int64_t>> cases = {
        {},
        {0, 1, 2, 3},
        {3, 2, 1, 0},
        {0, 2, 1},
        {5, 7, 6, 6, 5, 7},
        {10, 12, 14, 11, 13},
        {4, 0, 8, 2, 6, 1, 3, 5, 7},
        {20, 21, 30, 31, 25, 22, 29, 23, 24, 28, 26, 27},
        {1, 3, 5, 4, 2},
        {100, 0, 50, 99, 1, 51, 49},
    };
    for (const auto& inserts : cases) {
        SCOPED_TRACE(::testing::PrintToString(inserts));
        FindingIDSet ids;
        std::set<std::int64_t> expected;
        for (const auto id : inserts) {
            ids.insert(id);
            expected.insert(id);
        }
        EXPECT_EQ(std::vector<std::int64_t>(ids.begin(), ids.end()),
                  std::vector<std::int64_t>(expected.begin(), expected.end()));
        EXPECT_EQ(ids.size(), expected.size());
        EXPECT_EQ(ids.empty(), expected.empty());
        for (std::int64_t probe = -1; probe <= 101; ++probe) EXPECT_EQ(ids.contains(probe), expected.count(probe) == 1) << probe;
        FindingIDSet ascending;
        for (const auto id : expected) ascending.insert(id);
        EXPECT_EQ(ids, ascending);
    }
    EXPECT_NE((FindingIDSet{0, 1, 2}), (FindingIDSet{0, 2}));
}

// A set joined into another, after it (apart or touching its last run) or not: the union, held
// in the same runs as if its ids had been inserted one by one.
TEST(MaskPlan, FindingIDSetJoinsAnother) {
    const std::vector<std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>>> cases = {
        {{}, {}},
        {{}, {1, 2, 5}},
        {{1, 2, 5}, {}},
        {{0, 1, 2}, {4, 5}},
        {{0, 1, 2}, {3, 4, 8}},
        {{0, 2}, {3, 7, 8, 9}},
        {{5, 6, 9}, {0, 1, 6, 7}},
        {{5, 6, 9}, {9, 10}},
        {{5, 6}, {1, 2}},
    };
    for (const auto& [first, second] : cases) {
        SCOPED_TRACE(::testing::PrintToString(first) + " + " + ::testing::PrintToString(second));
        FindingIDSet joined;
        FindingIDSet expected;
        for (const auto id : first) {
            joined.insert(id);
            expected.insert(id);
        }
        FindingIDSet other;
        for (const auto id : second) {
            other.insert(id);
            expected.insert(id);
        }
        joined.insert(std::move(other));
        EXPECT_EQ(joined, expected);
        EXPECT_EQ(joined.size(), expected.size());
        EXPECT_EQ(std::vector<std::int64_t>(joined.begin(), joined.end()),
                  std::vector<std::int64_t>(expected.begin(), expected.end()));
    }
}

TEST(MaskPlan, ExcludedIDsCompareCanonically) {
    const ScanResult scan = scanOf({{"person:zo\u00EB", C::person, 0, {{1, {0, 3}}}}, {"person:x", C::person, 1, {}}});
    const MaskPlan plan = MaskPlan::build(scan, {u"person:zoe\u0308"});
    EXPECT_EQ(placeholders(plan), (std::map<std::string, std::string>{{"person:x", "[PERSON_1]"}}));
    EXPECT_TRUE(plan.replacements.empty());
}

// Of equal ids the first in document order takes the number; canonically equal ids are two
// placeholders, but their findings all take the first one's.
TEST(MaskPlan, RepeatedAndCanonicallyEqualIDs) {
    const ScanResult scan = scanOf({{"person:zoe\u0308", C::person, 0, {{1, {0, 3}}}},
                                    {"person:zo\u00EB", C::person, 1, {{1, {5, 3}}}},
                                    {"person:b", C::person, 3, {{2, {0, 1}}}},
                                    {"person:b", C::person, 2, {{2, {4, 1}}}}});
    const MaskPlan plan = MaskPlan::build(scan);
    EXPECT_EQ(placeholders(plan), (std::map<std::string, std::string>{{"person:zoe\u0308", "[PERSON_1]"},
                                                                      {"person:zo\u00EB", "[PERSON_2]"},
                                                                      {"person:b", "[PERSON_3]"}}));
    std::map<std::int64_t, std::vector<std::string>> texts;
    for (const auto& [segment, list] : plan.replacements)
        for (const auto& r : list) texts[segment].push_back(utf8(r.text));
    EXPECT_EQ(texts, (std::map<std::int64_t, std::vector<std::string>>{{1, {"[PERSON_1]", "[PERSON_1]"}},
                                                                        {2, {"[PERSON_3]", "[PERSON_3]"}}}));
}

TEST(MaskPlan, SamePlanWithAndWithoutWorkersAndInTwoSteps) {
    // Enough entities and findings to be planned in parts: repeated and canonically equal ids,
    // findings of one segment out of span order, excluded entities and findings.
    std::vector<Planned> planned;
    for (int e = 0; e < 3000; ++e) {
        const std::string name = (e % 11 == 0 ? "zo\u00EB" : e % 11 == 1 ? "zoe\u0308" : "n") + std::to_string(e % 1700);
        Planned p{(e % 3 ? "person:" : "phone:") + name, e % 3 ? C::person : C::phone, (e * 7919) % 3001, {}};
        for (int k = 0; k < 3; ++k) p.findings.emplace_back((e * 31 + k * 17) % 900, Span{(e * 13 + k * 101) % 500, 2});
        planned.push_back(std::move(p));
    }
    const ScanResult scan = scanOf(planned);
    const std::set<std::u16string> excludedEntities = {u"person:n5", u"phone:zo\u00EB0"};
    const std::set<std::int64_t> excludedFindings = {3, 4, 5, 700, 8999};
    const MaskPlan alone = MaskPlan::build(scan, excludedEntities, excludedFindings);
    WorkerPool pool(7);
    const MaskPlan parted = MaskPlan::build(scan, excludedEntities, excludedFindings, &pool);
    EXPECT_EQ(parted, alone);
    // The placeholders made on their own, as an export makes them after its leak check.
    for (WorkerPool* workers : {static_cast<WorkerPool*>(nullptr), &pool}) {
        MaskPlan split =
            MaskPlan::build(scan, excludedEntities, excludedFindings, workers, MaskPlan::Parts::withoutPlaceholders);
        EXPECT_TRUE(split.placeholders.empty());
        split.placeholders = MaskPlan::placeholdersOf(scan, excludedEntities, workers);
        EXPECT_EQ(split, alone);
    }
    EXPECT_GT(alone.maskedOccurrenceCount, 8000);
    EXPECT_LT(alone.maskedOccurrenceCount, 9000);
}

// A segment's masked findings are one list however they lie among the parts the findings are cut
// into: around findings of other segments that are all left out, across parts without a masked
// finding, and from the first finding to the last. Each list is its masked findings in order,
// stably sorted by span.
TEST(MaskPlan, ReplacementsJoinAcrossLeftOutFindingsAndParts) {
    constexpr int count = 40000;
    struct Case {
        const char* name;
        // The segment of finding i, and whether it is left out.
        std::int64_t (*segment)(int i);
        bool (*leftOut)(int i);
    };
    const std::vector<Case> cases = {
        {"a segment each, every other left out", [](int i) { return std::int64_t{i}; }, [](int i) { return i % 2 == 1; }},
        {"first and last segment around left-out parts",
         [](int i) { return std::int64_t{i < 3 || i >= count - 3 ? 0 : 1 + i / 5}; },
         [](int i) { return i >= 3 && i < count - 3; }},
        {"runs split by a left-out finding at every step",
         [](int i) { return std::int64_t{i % 3 == 2 ? 1'000'000 + i : i / 9}; }, [](int i) { return i % 3 == 2; }},
        {"nothing masked", [](int i) { return std::int64_t{i / 4}; }, [](int) { return true; }},
    };
    WorkerPool pool(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Three entities take the findings in turn. Spans repeat within a segment, so that the
        // sort and its stability show.
        ScanResult scan = scanOf({{"id:0", C::person, 0, {}}, {"id:1", C::email, 1, {}}, {"id:2", C::phone, 2, {}}});
        std::set<std::int64_t> leftOut;
        for (int i = 0; i < count; ++i) {
            Finding f;
            f.id = i;
            f.segmentID = static_cast<std::int32_t>(c.segment(i));
            f.detection.span = Span{(count - i) % 7, 1 + i % 2};
            f.entityID = scan.entities[static_cast<std::size_t>(i % 3)].id;
            scan.findings.push_back(f);
            if (c.leftOut(i)) leftOut.insert(i);
        }
        const MaskPlan plan = MaskPlan::build(scan, {}, leftOut, &pool);
        std::map<std::int64_t, std::vector<Replacement>> expected;
        FindingIDSet masked;
        for (const auto& f : scan.findings) {
            if (leftOut.count(f.id)) continue;
            expected[f.segmentID].push_back({f.detection.span, plan.placeholders.at(f.entityID.string())});
            masked.insert(f.id);
        }
        for (auto& [segment, list] : expected)
            std::stable_sort(list.begin(), list.end(), [](const Replacement& a, const Replacement& b) {
                return std::pair(a.span.location, a.span.length) < std::pair(b.span.location, b.span.length);
            });
        std::map<std::int64_t, std::vector<Replacement>> made;
        for (const auto& [segment, list] : plan.replacements) made[segment] = asVector(list);
        EXPECT_EQ(made, expected);
        EXPECT_EQ(plan.maskedFindingIDs, masked);
        EXPECT_EQ(plan.maskedOccurrenceCount, static_cast<std::int64_t>(masked.size()));
        EXPECT_EQ(MaskPlan::build(scan, {}, leftOut), plan);
    }
}

// The placeholders are made in parts of the ids' order: whatever the number of entities, the
// parted map equals the one made on one thread, each id in it once.
TEST(MaskPlan, PartedPlaceholdersEqualTheSerialOnes) {
    WorkerPool pool(7);
    // None, one, one past a part's smallest size, and many parts with ids repeated across them.
    for (const int count : {0, 1, 4097, 40000}) {
        SCOPED_TRACE(count);
        std::vector<Planned> planned;
        std::set<std::string> ids;
        for (int e = 0; e < count; ++e) {
            // Every seventh id repeats one far before it; ids sort in another order than positions.
            const int name = e % 7 == 6 ? e / 2 : e;
            const bool person = name % 2;
            const std::string id = (person ? "person:" : "email:") + std::to_string(name * 7919 % 100003);
            planned.push_back({id, person ? C::person : C::email, e, {}});
            ids.insert(id);
        }
        const ScanResult scan = scanOf(planned);
        const auto serial = MaskPlan::placeholdersOf(scan);
        EXPECT_EQ(serial.size(), ids.size());
        EXPECT_EQ(MaskPlan::placeholdersOf(scan, {}, &pool), serial);
        EXPECT_EQ(MaskPlan::build(scan, {}, {}, &pool).placeholders, serial);
    }
}

// Entities are put in order, and their ids sorted, in parts that are then merged side by side. The
// numbers follow the order of equal positions as they came, and the first of equal ids gives the
// placeholder, whatever the sizes: parts that do not pair up, merges cut inside runs of equal keys,
// and lists in order but for one pair across a part's end.
TEST(MaskPlan, PartedOrderIsTheSerialOne) {
    struct Case {
        int count;
        // Distinct ids, and distinct first positions (0: every entity its own, in order).
        int ids;
        int positions;
        // Swaps the entities at count / 2 - 1 and count / 2.
        bool swapMiddle;
    };
    const std::vector<Case> cases = {
        {2 * 4096 - 1, 3, 2, false}, {2 * 4096, 1, 5, false},     {3 * 4096 + 1, 5000, 3, false},
        {8 * 4096, 2, 7, false},     {8 * 4096 + 7, 40000, 0, true}, {2 * 4096, 8192, 0, true},
    };
    WorkerPool pool(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        std::vector<Planned> planned;
        for (int e = 0; e < c.count; ++e) {
            // The swapped pair are of one category, so that their order decides their numbers.
            const bool person = e % 3 != 0 || c.swapMiddle;
            const std::string id = (person ? "person:" : "email:") + std::to_string(e * 7919 % c.ids);
            const std::int64_t position = c.positions ? (c.count - e) % c.positions : e;
            planned.push_back({id, person ? C::person : C::email, position, {}});
        }
        if (c.swapMiddle) std::swap(planned[c.count / 2 - 1].firstPosition, planned[c.count / 2].firstPosition);
        const ScanResult scan = scanOf(planned);
        const auto serial = MaskPlan::placeholdersOf(scan);
        EXPECT_EQ(MaskPlan::placeholdersOf(scan, {}, &pool), serial);
        EXPECT_EQ(MaskPlan::build(scan, {}, {}, &pool).placeholders, serial);
    }
}

}  // namespace
}  // namespace tarnwick
