#pragma once
// What the masked copy says: one numbered placeholder per masked entity and the replacements,
// per segment, that a document's render writes over the found text.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/document/Document.hpp"
#include "core/scanning/ScanResult.hpp"

namespace tarnwick {

class WorkerPool;

// Finding ids in ascending order, each once: as compact as the list of masked findings can be.
class FindingIDSet {
public:
    using const_iterator = std::vector<std::int64_t>::const_iterator;

    FindingIDSet() = default;
    FindingIDSet(std::initializer_list<std::int64_t> ids) {
        for (const auto id : ids) insert(id);
    }

    // Cheapest in ascending order.
    void insert(std::int64_t id);
    bool contains(std::int64_t id) const { return std::binary_search(ids_.begin(), ids_.end(), id); }
    std::size_t count(std::int64_t id) const { return contains(id) ? 1 : 0; }
    std::size_t size() const { return ids_.size(); }
    bool empty() const { return ids_.empty(); }
    const_iterator begin() const { return ids_.begin(); }
    const_iterator end() const { return ids_.end(); }

    friend bool operator==(const FindingIDSet&, const FindingIDSet&) = default;

private:
    std::vector<std::int64_t> ids_;
};

struct MaskPlan {
    // Placeholder by entity id, for every entity that is not excluded.
    std::map<std::u16string, std::u16string> placeholders;
    // By segment id; each list ordered by span location, then length.
    ReplacementMap replacements;
    std::int64_t maskedOccurrenceCount = 0;
    FindingIDSet maskedFindingIDs;

    // Placeholders are numbered per category in order of the entities' first positions; excluded
    // entities use up no number. Every kept finding gives exactly one replacement. With a pool,
    // the findings' placeholders are looked up on its threads.
    static MaskPlan build(const ScanResult& scan, const std::set<std::u16string>& excludedEntityIDs = {},
                          const std::set<std::int64_t>& excludedFindingIDs = {}, WorkerPool* pool = nullptr);
    static MaskPlan make(const ScanResult& scan, const std::set<std::u16string>& excludedEntityIDs,
                         const std::set<std::int64_t>& excludedFindingIDs = {}) {
        return build(scan, excludedEntityIDs, excludedFindingIDs);
    }

    friend bool operator==(const MaskPlan&, const MaskPlan&) = default;
};

// "[PERSON_2]" for the second person.
std::u16string placeholderText(EntityCategory category, std::int64_t number);

}  // namespace tarnwick
