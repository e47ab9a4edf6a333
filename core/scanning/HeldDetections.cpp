#include "core/scanning/HeldDetections.hpp"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/document/LargeVectors.hpp"

namespace tarnwick {

namespace {

bool coversExactly(const Detection& d, std::u16string_view segment) {
    const auto size = static_cast<std::int64_t>(segment.size());
    return d.span.location >= 0 && d.span.length >= 0 && d.span.location <= size &&
           d.span.length <= size - d.span.location &&
           segment.substr(static_cast<std::size_t>(d.span.location), static_cast<std::size_t>(d.span.length)) ==
               std::u16string_view(d.text);
}

}  // namespace

static_assert(std::is_trivially_copyable_v<HeldDetections::Item> && std::is_trivially_destructible_v<HeldDetections::Item>);

void HeldDetections::List::make(std::uint32_t count, std::uint32_t textCount) {
    void* memory = ::operator new(sizeof(Block) + count * sizeof(Item) + textCount * sizeof(SharedText));
    reset();
    block_ = new (memory) Block{count, textCount};
    std::uninitialized_default_construct_n(block_->texts(), textCount);
}

void HeldDetections::List::reset() {
    if (!block_) return;
    std::destroy_n(block_->texts(), block_->textCount);
    ::operator delete(block_);
    block_ = nullptr;
}

HeldDetections::HeldDetections(const std::vector<Segment>& segments) : segments_(segments) {
    resizeLarge(lists_, segments.size());
}

std::u16string_view HeldDetections::segmentText(std::size_t position) const { return segments_[position].text; }

std::span<const HeldDetections::Item> HeldDetections::items(std::size_t position) const {
    Block* block = lists_[position].get();
    if (!block) return {};
    return {block->items(), block->count};
}

template <typename D>
void HeldDetections::extend(std::size_t position, std::span<D> detections) {
    if (detections.empty()) return;
    const std::u16string_view segment = segmentText(position);
    List& list = lists_[position];
    Block* old = list.get();
    const std::uint32_t oldCount = old ? old->count : 0;
    const std::uint32_t oldTexts = old ? old->textCount : 0;
    // Which detections need a text of their own is worked out once: the first 64 are noted.
    std::uint32_t textCount = oldTexts;
    std::uint64_t ownText = 0;
    for (std::size_t i = 0; i < detections.size(); ++i)
        if (!coversExactly(detections[i], segment)) {
            ++textCount;
            if (i < 64) ownText |= std::uint64_t{1} << i;
        }

    // The list is made again at its new size: it grows seldom, and by a few at most (a column's
    // detection after the rules'), so no room is kept for more.
    List grown;
    grown.make(oldCount + static_cast<std::uint32_t>(detections.size()), textCount);
    Block* block = grown.get();
    if (old) {
        std::copy_n(old->items(), oldCount, block->items());
        std::move(old->texts(), old->texts() + oldTexts, block->texts());
    }
    Item* item = block->items() + oldCount;
    std::uint32_t text = oldTexts;
    for (std::size_t i = 0; i < detections.size(); ++i) {
        D& d = detections[i];
        *item = Item{d.span,     d.confidence, d.source, d.detail.value_or(d.source), fromSegment,
                     d.category, d.strength,   d.detail.has_value()};
        if (i < 64 ? (ownText >> i & 1) != 0 : !coversExactly(d, segment)) {
            item->text = text;
            if constexpr (std::is_const_v<D>) block->texts()[text++] = d.text;
            else block->texts()[text++] = std::move(d.text);
        }
        ++item;
    }
    list = std::move(grown);
}

void HeldDetections::assign(std::size_t position, std::vector<Detection> detections) {
    lists_[position].reset();
    extend(position, std::span<Detection>(detections));
}

void HeldDetections::append(std::size_t position, Detection detection) {
    extend(position, std::span<Detection>(&detection, 1));
}

void HeldDetections::append(std::size_t position, const std::vector<Detection>& detections) {
    extend(position, std::span<const Detection>(detections));
}

template <typename Text>
std::vector<Detection> HeldDetections::unpack(Block& block, std::u16string_view segment, bool borrow, Text&& textOf) {
    const Item* items = block.items();
    std::vector<Detection> out;
    out.reserve(block.count);
    // Detectors often find the same span, next to each other in the list: such texts are made once,
    // unless they are borrowed from the segment.
    constexpr std::size_t looked = 4;
    for (std::size_t i = 0; i < block.count; ++i) {
        const Item& item = items[i];
        SharedText text;
        if (item.text != fromSegment) {
            text = textOf(item.text);
        } else {
            const std::u16string_view covered = segment.substr(static_cast<std::size_t>(item.span.location),
                                                               static_cast<std::size_t>(item.span.length));
            if (borrow) {
                text = SharedText::borrowed(covered);
            } else {
                const auto sameSpan = [&](std::size_t j) {
                    return items[j].text == fromSegment && items[j].span == item.span;
                };
                std::size_t j = i;
                while (j > 0 && i - j < looked && !sameSpan(j - 1)) --j;
                if (j > 0 && i - j < looked) text = out[j - 1].text;
                else text = covered;
            }
        }
        out.push_back(Detection{.span = item.span,
                                .text = std::move(text),
                                .confidence = item.confidence,
                                .source = item.source,
                                .detail = item.hasDetail ? std::optional<InternedText>(item.detail) : std::nullopt,
                                .category = item.category,
                                .strength = item.strength});
    }
    return out;
}

std::vector<Detection> HeldDetections::copy(std::size_t position) const {
    Block* block = lists_[position].get();
    if (!block) return {};
    return unpack(*block, segmentText(position), false, [&](std::uint32_t k) { return block->texts()[k]; });
}

std::vector<Detection> HeldDetections::release(std::size_t position) {
    List& list = lists_[position];
    Block* block = list.get();
    if (!block) return {};
    auto out = unpack(*block, segmentText(position), true,
                      [&](std::uint32_t k) { return std::move(block->texts()[k]); });
    list.reset();
    return out;
}

}  // namespace tarnwick
