#pragma once
// The detections of each segment of a document, held from the rules until refinement. A large
// document has several of them per item and they are all alive at once, so they are kept in half
// the room of a Detection, and without a text of their own where that text is the part of the
// segment their span covers.

#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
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
    struct Stored;

public:
    // A held detection as read.
    struct Item {
        Span span;
        double confidence;
        InternedText source;
        InternedText detail;  // the source when there is none
        EntityCategory category;
        DetectionStrength strength;
        bool hasDetail;
    };

    // The held form of a segment's list, in the order the detections were added.
    class Items {
    public:
        class iterator {
        public:
            using iterator_category = std::input_iterator_tag;
            using value_type = Item;
            using difference_type = std::ptrdiff_t;
            using pointer = void;
            using reference = Item;

            iterator() = default;
            Item operator*() const { return held_->read(*item_); }
            iterator& operator++();
            iterator operator++(int) {
                iterator before = *this;
                ++*this;
                return before;
            }
            friend bool operator==(const iterator& a, const iterator& b) { return a.item_ == b.item_; }

        private:
            friend class Items;
            iterator(const HeldDetections* held, std::span<const Stored> made, std::uint32_t lastAdded);
            // Past the made items: the first added one, or the end.
            void enterAdded();

            const HeldDetections* held_ = nullptr;
            const Stored* item_ = nullptr;  // null at the end
            const Stored* madeEnd_ = nullptr;
            std::uint32_t node_ = 0;       // the added item's place while one is read
            std::uint32_t lastAdded_ = 0;  // its place + 1; 0 when nothing was added
        };

        iterator begin() const { return {held_, made_, lastAdded_}; }
        iterator end() const { return {}; }
        bool empty() const { return made_.empty() && lastAdded_ == 0; }
        std::size_t size() const { return static_cast<std::size_t>(std::distance(begin(), end())); }

    private:
        friend class HeldDetections;
        Items(const HeldDetections* held, std::span<const Stored> made, std::uint32_t lastAdded)
            : held_(held), made_(made), lastAdded_(lastAdded) {}

        const HeldDetections* held_;
        std::span<const Stored> made_;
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
    // Marks a stored kind whose span does not fit the two 32-bit fields.
    static constexpr std::uint32_t wideSpan = std::uint32_t{1} << 31;

    // A kind's source and detail numbers, then its category and strength.
    struct KindKey {
        std::uint64_t texts;
        std::uint32_t rest;
        friend bool operator==(const KindKey&, const KindKey&) = default;
    };
    struct KindHash {
        std::size_t operator()(const KindKey& k) const { return (k.texts ^ k.rest << 16) * 0x9e3779b97f4a7c15ULL >> 32; }
    };

    // What the detections of a document mostly repeat; each distinct one is numbered once.
    struct Kind {
        InternedText source;
        OptionalInternedText detail;
        EntityCategory category;
        DetectionStrength strength;
    };

    // A held detection in 24 bytes on four-byte bounds, so that a ring node takes 28.
    struct Stored {
        std::uint32_t confidence[2];  // the double's bytes, exactly
        std::uint32_t location;       // for a wide span, its place in wideSpans_
        std::uint32_t length;
        std::uint32_t kind;  // in kinds_, with wideSpan added
        std::uint32_t text;  // in the list's texts, or fromSegment
    };

    // A list is one block: its counts, then its items, then the texts of its own. An empty list
    // takes no more than its pointer, and most cells of a table have no detection or one.
    struct alignas(alignof(SharedText)) Block {
        std::uint32_t count;
        std::uint32_t textCount;
        Stored* items() { return reinterpret_cast<Stored*>(this + 1); }
        SharedText* texts() { return reinterpret_cast<SharedText*>(items() + count); }
    };
    // Blocks are carved from chunks, a chunk per thread at a time, instead of one allocation each:
    // a chunk goes back whole once its blocks are given up, as the lists are released in order.
    // A block found at an address lies in the chunk that starts at the chunk size below it.
    struct alignas(alignof(Block)) Chunk {
        // Blocks not given up, plus `carving` while the thread carving it may add more.
        std::atomic<std::uint32_t> live;
        std::uint32_t place;  // in chunks_
    };
    static constexpr std::size_t chunkSize = std::size_t{1} << 16;
    static constexpr std::uint32_t carving = std::uint32_t{1} << 31;

    // Room for `count` items and `textCount` texts; the items are left for the caller to write.
    Block* makeBlock(std::uint32_t count, std::uint32_t textCount);
    void giveUp(Block* block);
    Chunk* makeChunk(std::size_t bytes, std::uint32_t live);
    void freeChunk(Chunk* chunk);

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
        T& operator[](std::uint32_t place) const {
            // The kinds of a document all lie in the first block.
            if (place < std::uint32_t{1} << firstBits) return blocks_[0].load(std::memory_order_acquire)[place];
            const auto [k, offset] = locate(place);
            return blocks_[k].load(std::memory_order_acquire)[offset];
        }
        void clear();

    private:
        static constexpr unsigned firstBits = 10;
        static std::pair<unsigned, std::uint32_t> locate(std::uint32_t place) {
            // Block k holds 2^(k + firstBits) elements, after the 2^firstBits * (2^k - 1) of the blocks before.
            const std::uint64_t rank = (std::uint64_t{place} >> firstBits) + 1;
            const auto k = static_cast<unsigned>(std::bit_width(rank) - 1);
            return {k, static_cast<std::uint32_t>(place - (((std::uint64_t{1} << k) - 1) << firstBits))};
        }

        std::array<std::atomic<T*>, 33 - firstBits> blocks_{};
        std::atomic<std::uint32_t> size_{0};
        std::mutex growing_;
    };

    // An appended item; the items appended to one segment form a ring, each naming the next, and
    // the segment names its last, whose next is the first.
    struct Added {
        Stored item;
        std::uint32_t next;
    };

    // The number of the detection's kind, made on its first sight; any thread.
    std::uint32_t kindOf(const Detection& d);
    std::uint32_t numberKind(const KindKey& key, const Detection& d);
    Stored stored(const Detection& d, std::uint32_t text);
    Span span(const Stored& s) const {
        if (s.kind & wideSpan) return wideSpans_[s.location];
        return {s.location, s.length};
    }
    static double confidence(const Stored& s) {
        double out;
        std::memcpy(&out, s.confidence, sizeof(out));
        return out;
    }
    Item read(const Stored& s) const {
        const Kind& kind = kinds_[s.kind & ~wideSpan];
        return {span(s),       confidence(s), kind.source,           kind.detail.value_or(kind.source),
                kind.category, kind.strength, kind.detail.has_value()};
    }
    Detection detection(const Stored& s, SharedText text) const {
        const Kind& kind = kinds_[s.kind & ~wideSpan];
        return {.span = span(s), .text = std::move(text), .confidence = confidence(s), .source = kind.source,
                .detail = kind.detail, .category = kind.category, .strength = kind.strength};
    }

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
    std::vector<Block*> lists_;
    // Per segment, the place + 1 of its last appended item, or 0; made on the first append.
    std::atomic<std::uint32_t*> lastAdded_{nullptr};
    std::mutex addedMaking_;
    Pile<Added> added_;
    Pile<SharedText> addedTexts_;
    Pile<Span> wideSpans_;

    // Kinds are read without a lock; each thread keeps the numbers it last looked up, for the
    // list it last worked on (by `id_`), and takes the lock only for others.
    // Kinds are read without a lock; each thread keeps the numbers it last looked up, for the
    // list it last worked on (by `id_`), and takes the lock only for others.
    static KindKey keyOf(const Detection& d);
    std::uint64_t id_;  // made anew by `clear`, which frees the chunks the threads were carving
    std::mutex chunksMaking_;
    std::vector<Chunk*> chunks_;  // null once freed
    Pile<Kind> kinds_;
    std::mutex kindsMaking_;
    std::unordered_map<KindKey, std::uint32_t, KindHash> kindNumbers_;
};

}  // namespace tarnwick
