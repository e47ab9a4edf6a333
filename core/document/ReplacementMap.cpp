#include "core/document/ReplacementMap.hpp"

#include <algorithm>
#include <numeric>
#include <stdexcept>

namespace tarnwick {

void ReplacementMap::Builder::reserve(std::size_t runs, std::size_t replacements) {
    ids_.reserve(runs);
    starts_.reserve(runs + 1);
    items_.reserve(replacements);
}

void ReplacementMap::Builder::add(std::int64_t id, Replacement replacement) {
    if (ids_.empty() || ids_.back() != id) {
        ids_.push_back(id);
        starts_.push_back(items_.size());
    }
    items_.push_back(std::move(replacement));
}

void ReplacementMap::Builder::add(std::int64_t id, List list) {
    for (const Replacement& r : list) add(id, r);
}

ReplacementMap ReplacementMap::Builder::finish(Merged merged) && {
    starts_.push_back(items_.size());
    return fromRuns(std::move(ids_), std::move(starts_), std::move(items_), merged);
}

ReplacementMap::ReplacementMap(std::initializer_list<std::pair<std::int64_t, std::vector<Replacement>>> lists) {
    Builder builder;
    for (const auto& [id, list] : lists) builder.add(id, list);
    *this = std::move(builder).finish();
}

ReplacementMap::ReplacementMap(const ReplacementLists& lists) {
    Builder builder;
    for (const auto& [id, list] : lists) builder.add(id, list);
    *this = std::move(builder).finish();
}

std::size_t ReplacementMap::denseStartsRoom(std::int64_t first, std::int64_t last, std::size_t count) {
    // Dense when a slot per id of the range costs no more than an id and a start per entry.
    const std::uint64_t range = static_cast<std::uint64_t>(last) - static_cast<std::uint64_t>(first);
    return count != 0 && range < 2 * static_cast<std::uint64_t>(count) ? static_cast<std::size_t>(range) + 2 : 0;
}

ReplacementMap ReplacementMap::fromRuns(std::vector<std::int64_t> ids, std::vector<std::size_t> starts,
                                        std::vector<Replacement> items, Builder::Merged merged) {
    const auto runEmpty = [&](std::size_t r) { return starts[r] == starts[r + 1]; };
    bool ascending = true;
    bool anyEmpty = false;
    for (std::size_t r = 0; r < ids.size(); ++r) {
        anyEmpty = anyEmpty || runEmpty(r);
        if (r > 0 && ids[r] <= ids[r - 1]) ascending = false;
    }
    if (!ascending || anyEmpty) {
        // Runs in id order, those of one id in the order given; empty ones left out.
        std::vector<std::size_t> order;
        order.reserve(ids.size());
        for (std::size_t r = 0; r < ids.size(); ++r)
            if (!runEmpty(r)) order.push_back(r);
        if (!ascending) std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return ids[a] < ids[b]; });
        std::vector<std::int64_t> joinedIDs;
        std::vector<std::size_t> joinedStarts;
        std::vector<Replacement> joined;
        joinedIDs.reserve(order.size());
        joinedStarts.reserve(order.size() + 1);
        joined.reserve(items.size());
        const auto bySpan = [](const Replacement& a, const Replacement& b) {
            if (a.span.location != b.span.location) return a.span.location < b.span.location;
            return a.span.length < b.span.length;
        };
        for (std::size_t k = 0; k < order.size(); ++k) {
            const std::size_t r = order[k];
            const bool joins = k > 0 && ids[order[k - 1]] == ids[r];
            if (!joins) {
                joinedIDs.push_back(ids[r]);
                joinedStarts.push_back(joined.size());
            }
            joined.insert(joined.end(), std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(starts[r])),
                          std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(starts[r + 1])));
            if (joins && merged == Builder::Merged::bySpan) {
                const auto from = joined.begin() + static_cast<std::ptrdiff_t>(joinedStarts.back());
                if (!std::is_sorted(from, joined.end(), bySpan)) std::stable_sort(from, joined.end(), bySpan);
            }
        }
        joinedStarts.push_back(joined.size());
        ids = std::move(joinedIDs);
        starts = std::move(joinedStarts);
        items = std::move(joined);
    }

    ReplacementMap map;
    map.size_ = ids.size();
    map.items_ = std::move(items);
    if (ids.empty()) return map;
    if (const std::size_t room = denseStartsRoom(ids.front(), ids.back(), ids.size()); room != 0) {
        map.first_ = ids.front();
        const std::size_t slots = room - 1;
        // The starts are laid out in their own list when it has the room (a caller that knows the
        // ids ahead can make it), else in a new one.
        if (starts.capacity() < slots + 1) {
            std::vector<std::size_t> room;
            room.reserve(slots + 1);
            room.assign(starts.begin(), starts.end());
            starts.swap(room);
        }
        starts.resize(slots + 1);
        starts[slots] = map.items_.size();
        // From the back, slot by slot: a slot takes the start of the first run whose id is not
        // below the slot's, a run at or before the slot, so its start is read before it is
        // overwritten. An id without replacements starts where the next one does: its slot is empty.
        std::size_t r = ids.size();
        for (std::size_t slot = slots; slot-- > 0;) {
            if (r > 0 && ids[r - 1] == static_cast<std::int64_t>(static_cast<std::uint64_t>(map.first_) + slot)) --r;
            starts[slot] = starts[r];
        }
        map.starts_ = std::move(starts);
    } else {
        map.ids_ = std::move(ids);
        map.starts_ = std::move(starts);
    }
    return map;
}

std::size_t ReplacementMap::sparseSlotOf(std::int64_t id) const {
    const auto found = std::lower_bound(ids_.begin(), ids_.end(), id);
    return found != ids_.end() && *found == id ? static_cast<std::size_t>(found - ids_.begin()) : ids_.size();
}

ReplacementMap::List ReplacementMap::at(std::int64_t id) const {
    const std::size_t slot = slotOf(id);
    if (slot == slotCount()) throw std::out_of_range("no replacements for this segment");
    return listAt(slot);
}

}  // namespace tarnwick
