#pragma once
// The detections of each segment of a document, held from the rules until refinement. A large
// document has several of them per item and they are all alive at once, so they are kept in half
// the room of a Detection, and without a text of their own where that text is the part of the
// segment their span covers.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/document/Records.hpp"
#include "core/document/SharedText.hpp"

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
    // The same, giving up the held list. A text that is the part of the segment its span covers
    // is borrowed from the segment (SharedText::borrowed): until it is made owned, the
    // detections must not outlive the segments.
    std::vector<Detection> release(std::size_t position);
    // Gives up every list; none is left.
    void clear() { std::vector<List>().swap(lists_); }

private:
    static constexpr std::uint32_t fromSegment = UINT32_MAX;

    // A list is one heap block: its counts, then its items, then the texts of its own. An empty
    // list takes no more than its pointer, and most cells of a table have no detection or one.
    struct alignas(alignof(Item)) Block {
        std::uint32_t count;
        std::uint32_t textCount;
        Item* items() { return reinterpret_cast<Item*>(this + 1); }
        SharedText* texts() { return reinterpret_cast<SharedText*>(items() + count); }
    };
    class List {
    public:
        List() = default;
        List(List&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
        List& operator=(List&& other) noexcept {
            std::swap(block_, other.block_);
            return *this;
        }
        ~List() { reset(); }
        Block* get() const { return block_; }
        explicit operator bool() const { return block_ != nullptr; }
        // Room for `count` items and `textCount` texts; the items are left for the caller to write.
        void make(std::uint32_t count, std::uint32_t textCount);
        void reset();

    private:
        Block* block_ = nullptr;
    };

    std::u16string_view segmentText(std::size_t position) const;
    // Adds the detections to the list, after the items it holds; texts are moved out of
    // detections that are not const.
    template <typename D>
    void extend(std::size_t position, std::span<D> detections);
    template <typename Text>
    static std::vector<Detection> unpack(Block& block, std::u16string_view segment, bool borrow, Text&& textOf);

    const std::vector<Segment>& segments_;
    std::vector<List> lists_;
};

}  // namespace tarnwick
