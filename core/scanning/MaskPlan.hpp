#pragma once
// What the masked copy says: one numbered placeholder per masked entity and the replacements,
// per segment, that a document's render writes over the found text.

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "core/document/Document.hpp"
#include "core/scanning/ScanResult.hpp"

namespace tarnwick {

struct MaskPlan {
    // Placeholder by entity id, for every entity that is not excluded.
    std::map<std::u16string, std::u16string> placeholders;
    // By segment id; each list ordered by span location, then length.
    ReplacementMap replacements;
    std::int64_t maskedOccurrenceCount = 0;
    std::set<std::int64_t> maskedFindingIDs;

    // Placeholders are numbered per category in order of the entities' first positions; excluded
    // entities use up no number. Every kept finding gives exactly one replacement.
    static MaskPlan build(const ScanResult& scan, const std::set<std::u16string>& excludedEntityIDs = {},
                          const std::set<std::int64_t>& excludedFindingIDs = {});
    static MaskPlan make(const ScanResult& scan, const std::set<std::u16string>& excludedEntityIDs,
                         const std::set<std::int64_t>& excludedFindingIDs = {}) {
        return build(scan, excludedEntityIDs, excludedFindingIDs);
    }

    friend bool operator==(const MaskPlan&, const MaskPlan&) = default;
};

// "[PERSON_2]" for the second person.
std::u16string placeholderText(EntityCategory category, std::int64_t number);

}  // namespace tarnwick
