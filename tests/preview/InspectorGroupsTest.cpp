/*
 * Checks how the inspector groups detected entities and words its summary line. Entities below the
 * confidence line go into one leading group, and the others are grouped by category; groups hold
 * entity ids, not the entities themselves.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/preview/InspectorGroups.hpp"

namespace tarnwick {
namespace {

Entity entity(std::u16string id, EntityCategory category, double confidence) {
    Entity e;
    e.id = std::move(id);
    e.category = category;
    e.confidence = confidence;
    return e;
}

TEST(DetectionGroup, UnsureFirstThenCategoriesInDeclarationOrder) {
    // Entity e at 0.75 is just sure enough for its category. The NaN of f is not below the line by
    // comparison, so f lands in "custom" and not in "unsure". Email and secret have no sure entity
    // and thus get no group. Phone is given before organization but listed after it, so input
    // order counts just inside a group.
    const std::vector<Entity> entities = {
        entity(u"a", EntityCategory::person, 0.9),  entity(u"b", EntityCategory::email, 0.6),
        entity(u"c", EntityCategory::person, 0.8),  entity(u"d", EntityCategory::phone, 0.95),
        entity(u"e", EntityCategory::organization, 0.75), entity(u"f", EntityCategory::custom, std::nan("")),
        entity(u"g", EntityCategory::secret, 0.1),
    };
    const auto groups = DetectionGroup::groups(entities);
    std::vector<std::pair<std::string, std::vector<std::u16string>>> seen;
    for (const auto& g : groups) seen.emplace_back(std::string(g.id()), g.entityIDs);
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::vector<std::u16string>>>{
                        {"unsure", {u"b", u"g"}},
                        {"person", {u"a", u"c"}},
                        {"organization", {u"e"}},
                        {"phone", {u"d"}},
                        {"custom", {u"f"}}}));
    EXPECT_EQ(groups[0].kind.title(), "Unsure");
    EXPECT_EQ(groups[0].kind.symbolName(), "questionmark.circle");
    EXPECT_EQ(groups[1].kind.title(), title(EntityCategory::person));
    EXPECT_TRUE(DetectionGroup::groups({}).empty());
    EXPECT_EQ(DetectionGroup::groups({entity(u"x", EntityCategory::iban, 0.2)}).size(), 1u);
}

TEST(ReviewSummary, ExactTexts) {
    // A total of one has its own singular wording, and a total of zero is told apart from "0 of
    // 4", where there are items but none is masked.
    const std::vector<std::tuple<std::int64_t, std::int64_t, std::string>> cases = {
        {0, 0, "Nothing detected"},        {1, 1, "1 item will be masked"}, {5, 5, "All 5 items will be masked"},
        {2, 5, "2 of 5 will be masked"},   {0, 4, "0 of 4 will be masked"},
    };
    for (const auto& [masked, total, text] : cases) EXPECT_EQ(ReviewSummary::text(masked, total), text);
}

}  // namespace
}  // namespace tarnwick
