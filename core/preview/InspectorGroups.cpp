/*
 * Sorts entities into the inspector's groups and words the summary line. An entity below the
 * confidence threshold goes to the unsure group instead of its category's, so each appears in
 * exactly one group. Empty groups are left out.
 */
#include "core/preview/InspectorGroups.hpp"

#include <array>

namespace tarnwick {

std::string_view DetectionGroup::Kind::id() const { return category ? rawValue(*category) : "unsure"; }
std::string_view DetectionGroup::Kind::title() const { return category ? tarnwick::title(*category) : "Unsure"; }
std::string_view DetectionGroup::Kind::symbolName() const {
    return category ? tarnwick::symbolName(*category) : "questionmark.circle";
}

std::vector<DetectionGroup> DetectionGroup::groups(const std::vector<Entity>& entities) {
    std::vector<DetectionGroup> out;
    DetectionGroup unsure{Kind::unsure(), {}};
    // Indexed by the category's numeric value, so the values must stay below entityCategoryCount.
    std::array<std::vector<std::u16string>, entityCategoryCount> byCategory;
    for (const Entity& e : entities) {
        // A confidence that is not a number is not below the line.
        if (e.confidence < lowConfidenceThreshold)
            unsure.entityIDs.push_back(e.id.string());
        else
            byCategory[static_cast<std::size_t>(e.category)].push_back(e.id.string());
    }
    if (!unsure.entityIDs.empty()) out.push_back(std::move(unsure));
    // The groups follow the order of allEntityCategories(), and the ids within a group keep the
    // order of `entities`.
    for (EntityCategory c : allEntityCategories()) {
        auto& ids = byCategory[static_cast<std::size_t>(c)];
        if (!ids.empty()) out.push_back(DetectionGroup{Kind::of(c), std::move(ids)});
    }
    return out;
}

std::string ReviewSummary::text(std::int64_t masked, std::int64_t total) {
    // Has to come first, because zero of zero would otherwise read "All 0 items will be masked".
    if (total == 0) return "Nothing detected";
    if (masked == total && total == 1) return "1 item will be masked";
    if (masked == total) return "All " + std::to_string(total) + " items will be masked";
    return std::to_string(masked) + " of " + std::to_string(total) + " will be masked";
}

}  // namespace tarnwick
