#pragma once
// Highlight marks (one per finding), how a highlight looks, the position index the canvases use for
// hit testing, and the finder of placeholders in a masked copy's text.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/Span.hpp"
#include "core/scanning/ScanResult.hpp"

namespace tarnwick {

struct HighlightMark {
    std::int64_t findingID = 0;
    std::u16string entityID;
    std::int64_t segmentID = 0;
    Span span;
    bool isLowConfidence = false;

    static HighlightMark of(const Finding& finding);
    static std::vector<HighlightMark> marks(const std::vector<Finding>& findings);

    friend bool operator==(const HighlightMark&, const HighlightMark&) = default;
};

enum class HighlightStyle : std::uint8_t { masked, unsure, kept };

HighlightStyle highlightStyle(bool masked, bool lowConfidence);

// Sorted, non-overlapping intervals to values; at any start the longest item wins and an item
// starting inside a kept one is dropped.
template <typename Value>
class RangeIndex {
public:
    struct Entry {
        std::int64_t location = 0;
        std::int64_t length = 0;
        Value value;
        std::int64_t end() const { return location + length; }
    };
    struct Item {
        std::int64_t location = 0;
        std::int64_t length = 0;
        Value value;
    };

    RangeIndex() = default;
    explicit RangeIndex(std::vector<Item> items) {
        std::erase_if(items, [](const Item& i) { return i.length <= 0; });
        std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
            return a.location != b.location ? a.location < b.location : a.length > b.length;
        });
        entries_.reserve(items.size());
        for (Item& i : items)
            if (entries_.empty() || i.location >= entries_.back().end())
                entries_.push_back(Entry{i.location, i.length, std::move(i.value)});
    }

    const std::vector<Entry>& entries() const { return entries_; }

    const Entry* entry(std::int64_t position) const {
        std::int64_t low = 0, high = static_cast<std::int64_t>(entries_.size()) - 1;
        while (low <= high) {
            const std::int64_t middle = low + (high - low) / 2;
            const Entry& e = entries_[static_cast<std::size_t>(middle)];
            if (position < e.location)
                high = middle - 1;
            else if (position < e.end())
                return &e;
            else
                low = middle + 1;
        }
        return nullptr;
    }

    std::vector<const Entry*> entries(Span query) const {
        std::vector<const Entry*> out;
        for (const Entry& e : entries_)
            if (e.location < query.end() && query.location < e.end()) out.push_back(&e);
        return out;
    }

private:
    std::vector<Entry> entries_;
};

struct PlaceholderFinder {
    static constexpr std::size_t longestPlaceholder = 40;
    // The placeholders' spans in `text`, ascending and not overlapping. Linear in the text.
    static std::vector<Span> ranges(std::u16string_view text, const std::vector<std::u16string>& placeholders);
};

}  // namespace tarnwick
