#include "core/scanning/HeldDetections.hpp"

#include <optional>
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

HeldDetections::HeldDetections(const std::vector<Segment>& segments) : segments_(segments) {
    resizeLarge(lists_, segments.size());
}

std::u16string_view HeldDetections::segmentText(std::size_t position) const { return segments_[position].text; }

std::span<const HeldDetections::Item> HeldDetections::items(std::size_t position) const {
    const auto& list = lists_[position];
    if (!list) return {};
    return list->items;
}

template <typename D>
void HeldDetections::add(List& list, D&& d, std::u16string_view segment) {
    Item item{d.span,      d.confidence, d.source, d.detail.value_or(d.source), fromSegment,
              d.category, d.strength,   d.detail.has_value()};
    if (!coversExactly(d, segment)) {
        item.text = static_cast<std::uint32_t>(list.texts.size());
        list.texts.push_back(std::forward<D>(d).text);
    }
    list.items.push_back(item);
}

void HeldDetections::assign(std::size_t position, std::vector<Detection> detections) {
    auto& list = lists_[position];
    if (detections.empty()) {
        list.reset();
        return;
    }
    list = std::make_unique<List>();
    list->items.reserve(detections.size());
    const std::u16string_view segment = segmentText(position);
    for (Detection& d : detections) add(*list, std::move(d), segment);
}

void HeldDetections::append(std::size_t position, Detection detection) {
    auto& list = lists_[position];
    if (!list) list = std::make_unique<List>();
    // A list gets one more now and then (a column's detection after the rules'): doubling its room
    // would leave most of it unused in every cell of the column.
    list->items.reserve(list->items.size() + 1);
    add(*list, std::move(detection), segmentText(position));
}

void HeldDetections::append(std::size_t position, const std::vector<Detection>& detections) {
    if (detections.empty()) return;
    auto& list = lists_[position];
    if (!list) list = std::make_unique<List>();
    list->items.reserve(list->items.size() + detections.size());
    const std::u16string_view segment = segmentText(position);
    for (const Detection& d : detections) add(*list, d, segment);
}

template <typename Text>
std::vector<Detection> HeldDetections::unpack(const List& list, std::u16string_view segment, Text&& textOf) {
    std::vector<Detection> out;
    out.reserve(list.items.size());
    // Detectors often find the same span, next to each other in the list: such texts are made once.
    constexpr std::size_t looked = 4;
    for (std::size_t i = 0; i < list.items.size(); ++i) {
        const Item& item = list.items[i];
        SharedText text;
        if (item.text != fromSegment) {
            text = textOf(item.text);
        } else {
            const auto sameSpan = [&](std::size_t j) {
                return list.items[j].text == fromSegment && list.items[j].span == item.span;
            };
            std::size_t j = i;
            while (j > 0 && i - j < looked && !sameSpan(j - 1)) --j;
            if (j > 0 && i - j < looked)
                text = out[j - 1].text;
            else
                text = segment.substr(static_cast<std::size_t>(item.span.location),
                                      static_cast<std::size_t>(item.span.length));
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
    const auto& list = lists_[position];
    if (!list) return {};
    return unpack(*list, segmentText(position), [&](std::uint32_t k) { return list->texts[k]; });
}

std::vector<Detection> HeldDetections::release(std::size_t position) {
    auto& list = lists_[position];
    if (!list) return {};
    auto out = unpack(*list, segmentText(position), [&](std::uint32_t k) { return std::move(list->texts[k]); });
    list.reset();
    return out;
}

}  // namespace tarnwick
