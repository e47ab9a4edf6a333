#pragma once
// The replacements of a masked copy by segment id. A table masks nearly every cell, so the map
// keeps one flat list of replacements, each segment's run after the one before it, instead of a
// hash node and a vector per segment.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "core/document/Records.hpp"

namespace tarnwick {

// Lists that are still being filled, for small documents and tests; a ReplacementMap is made from them.
using ReplacementLists = std::map<std::int64_t, std::vector<Replacement>>;

// Segments without replacements have no entry: an empty list is never kept. Entries are visited
// in ascending id order.
class ReplacementMap {
public:
    using List = std::span<const Replacement>;
    using value_type = std::pair<std::int64_t, List>;

    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = ReplacementMap::value_type;
        using difference_type = std::ptrdiff_t;
        using pointer = const value_type*;
        using reference = const value_type&;

        const_iterator() = default;
        reference operator*() const { return entry_; }
        pointer operator->() const { return &entry_; }
        const_iterator& operator++() {
            ++slot_;
            settle();
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.slot_ == b.slot_; }

    private:
        friend class ReplacementMap;
        const_iterator(const ReplacementMap* map, std::size_t slot) : map_(map), slot_(slot) { settle(); }
        // Moves on to the next slot with replacements (a dense map has empty ones) and reads it.
        void settle() {
            // ("slots" is a macro where Qt is included.)
            const std::size_t last = map_->slotCount();
            while (slot_ < last && map_->starts_[slot_] == map_->starts_[slot_ + 1]) ++slot_;
            if (slot_ < last) entry_ = {map_->idAt(slot_), map_->listAt(slot_)};
        }
        const ReplacementMap* map_ = nullptr;
        std::size_t slot_ = 0;
        value_type entry_;
    };
    using iterator = const_iterator;

    // Fills a map run by run: replacements added under the id of the last run join it.
    class Builder {
    public:
        // What becomes of the runs of an id that were added apart from each other.
        enum class Merged : std::uint8_t { inOrder, bySpan };

        void reserve(std::size_t runs, std::size_t replacements);
        void add(std::int64_t id, Replacement replacement);
        void add(std::int64_t id, List list);
        ReplacementMap finish(Merged merged = Merged::inOrder) &&;

    private:
        std::vector<std::int64_t> ids_;
        std::vector<std::size_t> starts_;
        std::vector<Replacement> items_;
    };

    ReplacementMap() = default;
    ReplacementMap(std::initializer_list<std::pair<std::int64_t, std::vector<Replacement>>> lists);
    ReplacementMap(const ReplacementLists& lists);

    // Room for a start per id from `first` to `last` (one more closes them), when `count` distinct
    // ids that far apart are dense enough for the map to keep such a slot for each; else 0. A
    // caller whose starts list has that capacity lets the map lay the slots out in it.
    static std::size_t denseStartsRoom(std::int64_t first, std::int64_t last, std::size_t count);

    // Runs given as ids, where each begins in `items` (one more start, the end, closes them) and
    // the replacements. A run may be empty; runs of one id are joined in the given order, and
    // sorted by span if so asked.
    static ReplacementMap fromRuns(std::vector<std::int64_t> ids, std::vector<std::size_t> starts,
                                   std::vector<Replacement> items, Builder::Merged merged = Builder::Merged::inOrder);

    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, slotCount()}; }
    const_iterator find(std::int64_t id) const {
        const std::size_t slot = slotOf(id);
        return slot == slotCount() ? end() : const_iterator(this, slot);
    }
    bool contains(std::int64_t id) const { return slotOf(id) != slotCount(); }
    std::size_t count(std::int64_t id) const { return contains(id) ? 1 : 0; }
    // Throws std::out_of_range for an id without replacements.
    List at(std::int64_t id) const;
    // The list of an id, empty when it has none.
    List listOf(std::int64_t id) const {
        const std::size_t slot = slotOf(id);
        return slot == slotCount() ? List() : listAt(slot);
    }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Replacements over all segments.
    std::size_t replacementCount() const { return items_.size(); }

    void swap(ReplacementMap& other) noexcept {
        std::swap(first_, other.first_);
        ids_.swap(other.ids_);
        starts_.swap(other.starts_);
        items_.swap(other.items_);
        std::swap(size_, other.size_);
    }

    // Equal contents are held alike, so the members compare.
    friend bool operator==(const ReplacementMap&, const ReplacementMap&) = default;

private:
    std::size_t slotCount() const { return starts_.empty() ? 0 : starts_.size() - 1; }
    std::int64_t idAt(std::size_t slot) const {
        return ids_.empty() ? static_cast<std::int64_t>(static_cast<std::uint64_t>(first_) + slot) : ids_[slot];
    }
    List listAt(std::size_t slot) const { return {items_.data() + starts_[slot], starts_[slot + 1] - starts_[slot]}; }
    // The slot of an id with replacements, or slotCount(). A render looks up every segment.
    std::size_t slotOf(std::int64_t id) const {
        const std::size_t last = slotCount();
        std::size_t slot = last;
        if (ids_.empty()) {
            const std::uint64_t offset = static_cast<std::uint64_t>(id) - static_cast<std::uint64_t>(first_);
            if (id >= first_ && offset < last) slot = static_cast<std::size_t>(offset);
        } else {
            slot = sparseSlotOf(id);
        }
        return slot < last && starts_[slot] != starts_[slot + 1] ? slot : last;
    }
    // ids_.size() when absent.
    std::size_t sparseSlotOf(std::int64_t id) const;

    // Dense (ids_ empty): slot k is id first_ + k, and ids without replacements have empty slots.
    // This is chosen when it takes no more room than an id per entry, as with a table's cells.
    // Sparse: slot k is ids_[k].
    std::int64_t first_ = 0;
    std::vector<std::int64_t> ids_;
    // Slot k's replacements are items_[starts_[k], starts_[k + 1]).
    std::vector<std::size_t> starts_;
    std::vector<Replacement> items_;
    std::size_t size_ = 0;
};

}  // namespace tarnwick
