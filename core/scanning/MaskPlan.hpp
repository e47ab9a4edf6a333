#pragma once
// What the masked copy says: one numbered placeholder per masked entity and the replacements,
// per segment, that a document's render writes over the found text.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/document/Document.hpp"
#include "core/scanning/ScanResult.hpp"

namespace tarnwick {

class WorkerPool;

// Finding ids in ascending order, each once. They are kept as runs of consecutive ids: most
// findings are masked, and the ids of a document's findings are numbered without gaps.
class FindingIDSet {
    struct Run {
        std::int64_t first;
        std::int64_t last;
        friend bool operator==(const Run&, const Run&) = default;
    };

public:
    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = std::int64_t;
        using difference_type = std::ptrdiff_t;
        using pointer = const std::int64_t*;
        using reference = const std::int64_t&;

        const_iterator() = default;
        reference operator*() const { return id_; }
        const_iterator& operator++() {
            if (id_ < run_->last) ++id_;
            else id_ = ++run_ == end_ ? 0 : run_->first;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) {
            return a.run_ == b.run_ && a.id_ == b.id_;
        }

    private:
        friend class FindingIDSet;
        const_iterator(const Run* run, const Run* end) : run_(run), end_(end), id_(run == end ? 0 : run->first) {}
        const Run* run_ = nullptr;
        const Run* end_ = nullptr;
        std::int64_t id_ = 0;
    };

    FindingIDSet() = default;
    FindingIDSet(std::initializer_list<std::int64_t> ids) {
        for (const auto id : ids) insert(id);
    }

    // Cheapest in ascending order.
    void insert(std::int64_t id);
    // All of `other`; cheapest when its ids come after these.
    void insert(FindingIDSet&& other);
    bool contains(std::int64_t id) const;
    std::size_t count(std::int64_t id) const { return contains(id) ? 1 : 0; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const_iterator begin() const { return {runs_.data(), runs_.data() + runs_.size()}; }
    const_iterator end() const { return {runs_.data() + runs_.size(), runs_.data() + runs_.size()}; }

    // Runs are as long as they can be, so equal sets hold equal runs.
    friend bool operator==(const FindingIDSet&, const FindingIDSet&) = default;

private:
    std::vector<Run> runs_;
    std::size_t size_ = 0;
};

struct MaskPlan {
    // Placeholder by entity id, for every entity that is not excluded.
    std::map<std::u16string, std::u16string> placeholders;
    // By segment id; each list ordered by span location, then length.
    ReplacementMap replacements;
    std::int64_t maskedOccurrenceCount = 0;
    FindingIDSet maskedFindingIDs;

    // What a build makes: an export writes and checks its copy from the replacements alone, and
    // adds the placeholders (placeholdersOf) once the check has given its memory back.
    enum class Parts : std::uint8_t { all, withoutPlaceholders };

    // Placeholders are numbered per category in order of the entities' first positions; excluded
    // entities use up no number. Every kept finding gives exactly one replacement. With a pool,
    // the findings' placeholders are looked up on its threads.
    static MaskPlan build(const ScanResult& scan, const std::set<std::u16string>& excludedEntityIDs = {},
                          const std::set<std::int64_t>& excludedFindingIDs = {}, WorkerPool* pool = nullptr,
                          Parts parts = Parts::all);
    // The placeholders that build makes.
    static std::map<std::u16string, std::u16string> placeholdersOf(const ScanResult& scan,
                                                                   const std::set<std::u16string>& excludedEntityIDs = {},
                                                                   WorkerPool* pool = nullptr);
    static MaskPlan make(const ScanResult& scan, const std::set<std::u16string>& excludedEntityIDs,
                         const std::set<std::int64_t>& excludedFindingIDs = {}) {
        return build(scan, excludedEntityIDs, excludedFindingIDs);
    }

    friend bool operator==(const MaskPlan&, const MaskPlan&) = default;
};

// "[PERSON_2]" for the second person.
std::u16string placeholderText(EntityCategory category, std::int64_t number);

}  // namespace tarnwick
