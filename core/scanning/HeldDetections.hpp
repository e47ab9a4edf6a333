#pragma once
// The detections of each segment of a document, held from the rules until refinement. A large
// document has several of them per item and they are all alive at once, so they are kept in half
// the room of a Detection, and without a text of their own where that text is the part of the
// segment their span covers.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/Records.hpp"

namespace tarnwick {

// One list per segment, empty at first. Lists of different segments may be read and changed from
// different threads at once. The segments must outlive the lists.
class HeldDetections {
public:
    struct Item {
        Span span;
        double confidence;
        InternedText source;
        InternedText detail;  // the source when there is none
        std::uint32_t text;   // in the list's texts, or fromSegment
        EntityCategory category;
        DetectionStrength strength;
        bool hasDetail;
    };

    explicit HeldDetections(const std::vector<Segment>& segments);

    std::size_t size() const { return lists_.size(); }
    // The held form of the segment's list, in the order the detections were added.
    std::span<const Item> items(std::size_t position) const;

    // Replaces the segment's list.
    void assign(std::size_t position, std::vector<Detection> list);
    void append(std::size_t position, Detection detection);
    void append(std::size_t position, const std::vector<Detection>& detections);

    // The segment's list as it was added; the held list stays.
    std::vector<Detection> copy(std::size_t position) const;
    // The same, giving up the held list.
    std::vector<Detection> release(std::size_t position);
    // Gives up every list; none is left.
    void clear() { std::vector<std::unique_ptr<List>>().swap(lists_); }

private:
    static constexpr std::uint32_t fromSegment = UINT32_MAX;

    // An empty list takes no more than its pointer: most cells of a table have no detection.
    struct List {
        std::vector<Item> items;
        std::vector<SharedText> texts;
    };

    std::u16string_view segmentText(std::size_t position) const;
    template <typename D>
    static void add(List& list, D&& detection, std::u16string_view segment);
    template <typename Text>
    static std::vector<Detection> unpack(const List& list, std::u16string_view segment, Text&& textOf);

    const std::vector<Segment>& segments_;
    std::vector<std::unique_ptr<List>> lists_;
};

}  // namespace tarnwick
