#include "core/scanning/MaskPlan.hpp"

#include <gtest/gtest.h>

#include "tests/scanning/ScanningTestSupport.hpp"

namespace tarnwick {
namespace {

using C = EntityCategory;
using testing::utf8;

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
    EXPECT_EQ(plan.replacements.at(1), (std::vector<Replacement>{
                                           {{3, 2}, u"[EMAIL_1]"}, {{3, 5}, u"[EMAIL_1]"}, {{10, 4}, u"[PERSON_1]"}}));
    EXPECT_EQ(plan.replacements.at(2), (std::vector<Replacement>{{{0, 4}, u"[PERSON_1]"}, {{8, 3}, u"[PHONE_1]"}}));

    // Excluding every finding of an entity keeps its placeholder and number, but masks nothing of it.
    const MaskPlan partial = MaskPlan::make(scan, {}, {2, 3});
    EXPECT_EQ(partial.placeholders.at(u"email:b"), u"[EMAIL_1]");
    EXPECT_EQ(partial.maskedOccurrenceCount, 3);
    EXPECT_EQ(partial.maskedFindingIDs, (FindingIDSet{0, 1, 4}));
    EXPECT_EQ(partial.replacements.at(1), (std::vector<Replacement>{{{10, 4}, u"[PERSON_1]"}}));

    const MaskPlan withoutPerson = MaskPlan::make(scan, {u"person:a"});
    EXPECT_EQ(withoutPerson.replacements.at(2), (std::vector<Replacement>{{{8, 3}, u"[PHONE_1]"}}));
    EXPECT_FALSE(withoutPerson.maskedFindingIDs.count(0));

    // Every replacement of an entity holds the one placeholder text.
    EXPECT_EQ(&plan.replacements.at(1)[0].text.str(), &plan.replacements.at(1)[1].text.str());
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

TEST(MaskPlan, ExcludedIDsCompareCanonically) {
    const ScanResult scan = scanOf({{"person:zo\u00EB", C::person, 0, {{1, {0, 3}}}}, {"person:x", C::person, 1, {}}});
    const MaskPlan plan = MaskPlan::build(scan, {u"person:zoe\u0308"});
    EXPECT_EQ(placeholders(plan), (std::map<std::string, std::string>{{"person:x", "[PERSON_1]"}}));
    EXPECT_TRUE(plan.replacements.empty());
}

}  // namespace
}  // namespace tarnwick
