#pragma once
// The detections of each segment of a document, held from the rules until refinement. A large
// document has several of them per item and they are all alive at once, so they are kept in half
// the room of a Detection, and without a text of their own where that text is the part of the
// segment their span covers.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <mutex>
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
//
// A list is made whole by `assign`; what is appended later (a column's detection, the document
// detectors' finds) is kept beside it, so that its block is not made again one item larger for
// each: the freed blocks would be of sizes nothing after the scan takes.
class HeldDetections {
    struct Added;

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

    // The held form of a segment's list, in the order the detections were added.
    class Items {
    public:
        class iterator {
        public:
            using iterator_category = std::forward_iterator_tag;
            using value_type = Item;
            using difference_type = std::ptrdiff_t;
            using pointer = const Item*;
            using reference = const Item&;

            iterator() = default;
            const Item& operator*() const { return *item_; }
            const Item* operator->() const { return item_; }
            iterator& operator++();
            iterator operator++(int) {
                iterator before = *this;
                ++*this;
                return before;
            }
            friend bool operator==(const iterator& a, const iterator& b) { return a.item_ == b.item_; }

        private:
            friend class Items;
            iterator(const HeldDetections* held, std::span<const Item> made, std::uint32_t lastAdded);
            // Past the made items: the first added one, or the end.
            void enterAdded();

            const HeldDetections* held_ = nullptr;
            const Item* item_ = nullptr;  // null at the end
            const Item* madeEnd_ = nullptr;
            std::uint32_t node_ = 0;       // the added item's place while one is read
            std::uint32_t lastAdded_ = 0;  // its place + 1; 0 when nothing was added
        };

        iterator begin() const { return {held_, made_, lastAdded_}; }
        iterator end() const { return {}; }
        bool empty() const { return made_.empty() && lastAdded_ == 0; }
        std::size_t size() const { return static_cast<std::size_t>(std::distance(begin(), end())); }

    private:
        friend class HeldDetections;
        Items(const HeldDetections* held, std::span<const Item> made, std::uint32_t lastAdded)
            : held_(held), made_(made), lastAdded_(lastAdded) {}

        const HeldDetections* held_;
        std::span<const Item> made_;
        std::uint32_t lastAdded_;
    };

    explicit HeldDetections(const std::vector<Segment>& segments);
    ~HeldDetections();
    HeldDetections(const HeldDetections&) = delete;
    HeldDetections& operator=(const HeldDetections&) = delete;

    std::size_t size() const { return lists_.size(); }
    Items items(std::size_t position) const;

    // Replaces the segment's list, with whatever was appended to it.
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
    void clear();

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

    // Elements added from any thread, each given its place; they never move, so one may be read
    // while others are added. The blocks double in size, and their pages come as they are written.
    template <typename T>
    class Pile {
    public:
        Pile() = default;
        Pile(const Pile&) = delete;
        Pile& operator=(const Pile&) = delete;
        ~Pile() { clear(); }
        std::uint32_t add(T value);
        T& operator[](std::uint32_t place) const;
        void clear();

    private:
        static constexpr unsigned firstBits = 10;
        static std::pair<unsigned, std::uint32_t> locate(std::uint32_t place);

        std::array<std::atomic<T*>, 33 - firstBits> blocks_{};
        std::atomic<std::uint32_t> size_{0};
        std::mutex growing_;
    };

    // An appended item; the items appended to one segment form a ring, each naming the next, and
    // the segment names its last, whose next is the first.
    struct Added {
        Item item;
        std::uint32_t next;
    };

    std::u16string_view segmentText(std::size_t position) const;
    std::uint32_t lastAdded(std::size_t position) const {
        const std::uint32_t* last = lastAdded_.load(std::memory_order_acquire);
        return last ? last[position] : 0;
    }
    // Visits the items of the ring whose last is at `last` - 1, first to last; none when `last` is 0.
    template <typename Visit>
    void forEachAdded(std::uint32_t last, Visit&& visit) const {
        if (last == 0) return;
        for (std::uint32_t k = added_[last - 1].next;; k = added_[k].next) {
            visit(added_[k]);
            if (k == last - 1) return;
        }
    }
    // Appends the detections beside the segment's list; texts are moved out of detections that are
    // not const.
    template <typename D>
    void add(std::size_t position, std::span<D> detections);
    // The segment's list; `take` gives a detection its own text from the held one.
    template <typename Take>
    std::vector<Detection> unpack(std::size_t position, bool borrow, Take&& take) const;

    const std::vector<Segment>& segments_;
    std::vector<List> lists_;
    // Per segment, the place + 1 of its last appended item, or 0; made on the first append.
    std::atomic<std::uint32_t*> lastAdded_{nullptr};
    std::mutex addedMaking_;
    Pile<Added> added_;
    Pile<SharedText> addedTexts_;
};

}  // namespace tarnwick
