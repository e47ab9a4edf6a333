/*
 * Packs each segment's detections into small fixed-size records and turns them back into
 * detections on request. `assign` writes a whole list into one block carved from the calling
 * thread's chunk, while `append` links later items into a ring held in piles that all segments
 * share; readers go through the block first, then the ring. Source, detail, category and strength
 * shrink to a kind number, found in a per-thread cache or else in a locked map. `id_` ties a
 * thread's cache and chunk to one object. Nothing locks a single segment's list, so a change to it
 * must not overlap other work on it, and `clear` must run alone.
 */
#include "core/scanning/HeldDetections.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/document/LargeVectors.hpp"

namespace tarnwick {

namespace {

// The length is compared with what remains after the location, so the sum of the two is never
// formed and cannot overflow. With a segment of 10 units, location 8 and length 3 fail because 3 >
// 10 - 8; `substr` is reached only with a location it accepts.
bool coversExactly(const Detection& d, std::u16string_view segment) {
    const auto size = static_cast<std::int64_t>(segment.size());
    return d.span.location >= 0 && d.span.length >= 0 && d.span.location <= size &&
           d.span.length <= size - d.span.location &&
           segment.substr(static_cast<std::size_t>(d.span.location), static_cast<std::size_t>(d.span.length)) ==
               std::u16string_view(d.text);
}

// Each list of lists is told apart by its number in the threads' caches of kinds, which an address
// reused by a later one would not do.
std::atomic<std::uint64_t> lastListsId{0};

// A thread's last looked-up kinds, by a hash of their key, and the chunk it carves blocks from,
// for one list of lists.
struct ThreadState {
    static constexpr unsigned bits = 6;
    struct Entry {
        std::uint64_t texts = 0;
        std::uint32_t rest = UINT32_MAX;  // no key has it
        std::uint32_t kind = 0;
    };
    // Numbers given to lists start at 1, so 0 matches none and a new thread's state is reset on
    // first use.
    std::uint64_t owner = 0;
    std::array<Entry, std::size_t{1} << bits> entries;
    void* chunk = nullptr;
    // Counted from the chunk's start, its header included.
    std::size_t used = 0;
};
thread_local ThreadState threadState;

// The calling thread's state for the list of lists `owner`, forgotten if it was another's.
ThreadState& stateFor(std::uint64_t owner) {
    ThreadState& state = threadState;
    // A chunk dropped here keeps `carving` in its `live` count, so giving up its last block does
    // not free it; it stays in its owner's `chunks_` until `clear`.
    if (state.owner != owner) {
        state.entries.fill({});
        state.chunk = nullptr;
        state.used = 0;
        state.owner = owner;
    }
    return state;
}

}  // namespace

// The atomic increment gives each caller a place of its own, so only the making of a block needs
// the lock. Place 5000, for example, has rank (5000 >> 10) + 1 = 5, hence block 2, and offset 5000
// - 3072 = 1928 in it.
template <typename T>
std::uint32_t HeldDetections::Pile<T>::add(T value) {
    const std::uint32_t place = size_.fetch_add(1, std::memory_order_relaxed);
    const auto [k, offset] = locate(place);
    T* block = blocks_[k].load(std::memory_order_acquire);
    if (!block) {
        std::lock_guard lock(growing_);
        // Looked at again under the lock: another thread may have made the block since the first
        // look.
        block = blocks_[k].load(std::memory_order_relaxed);
        if (!block) {
            block = static_cast<T*>(::operator new(sizeof(T) << (k + firstBits)));
            blocks_[k].store(block, std::memory_order_release);
        }
    }
    new (block + offset) T(std::move(value));
    return place;
}

// Elements are destroyed while their blocks still stand, since `operator[]` finds them through
// `blocks_`. No other thread may be using the pile.
template <typename T>
void HeldDetections::Pile<T>::clear() {
    const std::uint32_t size = size_.exchange(0);
    if constexpr (!std::is_trivially_destructible_v<T>)
        for (std::uint32_t place = 0; place < size; ++place) (*this)[place].~T();
    for (auto& block : blocks_) ::operator delete(block.exchange(nullptr));
}

HeldDetections::Items::iterator::iterator(const HeldDetections* held, std::span<const Stored> made,
                                          std::uint32_t lastAdded)
    : held_(held), item_(made.data()), madeEnd_(made.data() + made.size()), lastAdded_(lastAdded) {
    if (made.empty()) enterAdded();
}

// A null `madeEnd_` tells `operator++` that the block is behind it and the ring is being walked.
// The ring is entered at the last item's `next`, which is the first one added.
void HeldDetections::Items::iterator::enterAdded() {
    madeEnd_ = nullptr;
    if (lastAdded_ == 0) {
        item_ = nullptr;
        return;
    }
    node_ = held_->added_[lastAdded_ - 1].next;
    item_ = &held_->added_[node_].item;
}

HeldDetections::Items::iterator& HeldDetections::Items::iterator::operator++() {
    if (madeEnd_) {
        // A block is never made for an empty list, so stepping first and comparing afterwards
        // cannot run past its end.
        if (++item_ == madeEnd_) enterAdded();
    } else if (node_ == lastAdded_ - 1) {
        // Equality compares `item_` alone, so null here equals the default-made `end()`.
        item_ = nullptr;
    } else {
        node_ = held_->added_[node_].next;
        item_ = &held_->added_[node_].item;
    }
    return *this;
}

HeldDetections::Chunk* HeldDetections::makeChunk(std::size_t bytes, std::uint32_t live) {
    // The alignment lets `giveUp` find the chunk from a block's address.
    void* memory = ::operator new(bytes, std::align_val_t{chunkSize});
    std::lock_guard lock(chunksMaking_);
    chunks_.push_back(new (memory) Chunk{{live}, static_cast<std::uint32_t>(chunks_.size())});
    return chunks_.back();
}

void HeldDetections::freeChunk(Chunk* chunk) {
    {
        std::lock_guard lock(chunksMaking_);
        // The slot is emptied, not erased: the other chunks' `place` values stay right, and
        // `clear` deletes a null instead of freeing this chunk twice.
        chunks_[chunk->place] = nullptr;
    }
    ::operator delete(chunk, std::align_val_t{chunkSize});
}

// Tries the thread's current chunk, then a chunk of its own for a large block, then a fresh shared
// one. A large block begins right behind its chunk's header, so rounding its address down still
// finds that header although the chunk is longer than `chunkSize`.
HeldDetections::Block* HeldDetections::makeBlock(std::uint32_t count, std::uint32_t textCount) {
    // Every size is a whole number of the blocks' bounds, so blocks carved one after another keep them.
    static_assert(sizeof(Chunk) % alignof(Block) == 0 && sizeof(Stored) % alignof(Block) == 0);
    const std::size_t bytes = sizeof(Block) + count * sizeof(Stored) + textCount * sizeof(SharedText);
    void* memory;
    ThreadState& state = stateFor(id_);
    if (state.chunk && state.used + bytes <= chunkSize) {
        memory = static_cast<char*>(state.chunk) + state.used;
        state.used += bytes;
        // This can be relaxed: the `carving` share held by this thread keeps the chunk from being
        // freed meanwhile.
        static_cast<Chunk*>(state.chunk)->live.fetch_add(1, std::memory_order_relaxed);
    } else if (bytes > chunkSize - sizeof(Chunk)) {
        // A block too large for a chunk has one of its own.
        memory = makeChunk(sizeof(Chunk) + bytes, 1) + 1;
    } else {
        // `fetch_sub` answers the value before it. If that was exactly `carving`, no block is left
        // and the chunk is freed here; with three blocks alive the count falls to 3, and the last
        // `giveUp` frees it.
        if (auto* carved = static_cast<Chunk*>(state.chunk); carved && carved->live.fetch_sub(carving) == carving)
            freeChunk(carved);
        Chunk* chunk = makeChunk(chunkSize, carving + 1);
        state.chunk = chunk;
        state.used = sizeof(Chunk) + bytes;
        memory = chunk + 1;
    }
    Block* block = new (memory) Block{count, textCount};
    // The texts must be live objects, as `assign` moves into them and `giveUp` destroys them.
    std::uninitialized_default_construct_n(block->texts(), textCount);
    return block;
}

void HeldDetections::giveUp(Block* block) {
    std::destroy_n(block->texts(), block->textCount);
    // Clears the low 16 bits: a block at 0x7f0000012340 lies in the chunk at 0x7f0000010000.
    auto* chunk = reinterpret_cast<Chunk*>(reinterpret_cast<std::uintptr_t>(block) & ~(chunkSize - 1));
    // Acquire and release order make other threads' work on their blocks finish before the last
    // one frees the chunk.
    if (chunk->live.fetch_sub(1, std::memory_order_acq_rel) == 1) freeChunk(chunk);
}

HeldDetections::HeldDetections(const std::vector<Segment>& segments)
    : segments_(segments), id_(lastListsId.fetch_add(1, std::memory_order_relaxed) + 1) {
    static_assert(sizeof(Stored) == 24 && sizeof(Added) == 28);
    static_assert(std::is_trivially_copyable_v<Stored> && std::is_trivially_copyable_v<Kind>);
    resizeLarge(lists_, segments.size());
}

HeldDetections::~HeldDetections() { clear(); }

// Blocks are given up before the remaining chunks are freed, because `giveUp` destroys texts and
// writes `live` inside them. Kinds keep their numbers, so `kinds_` and `kindNumbers_` still agree.
void HeldDetections::clear() {
    for (Block* block : lists_)
        if (block) giveUp(block);
    std::vector<Block*>().swap(lists_);
    // What is left are the chunks still being carved; the threads forget them with the old number.
    for (Chunk* chunk : chunks_) ::operator delete(chunk, std::align_val_t{chunkSize});
    std::vector<Chunk*>().swap(chunks_);
    id_ = lastListsId.fetch_add(1, std::memory_order_relaxed) + 1;
    delete[] lastAdded_.exchange(nullptr);
    added_.clear();
    addedTexts_.clear();
    wideSpans_.clear();
}

std::u16string_view HeldDetections::segmentText(std::size_t position) const { return segments_[position].text; }

// The view points into the block and remembers the last appended item, so take it anew after any
// change. Even an append spoils it: the remembered item's `next` then leads to the new item
// instead of the first.
HeldDetections::Items HeldDetections::items(std::size_t position) const {
    const Block* block = lists_[position];
    return {this, block ? std::span<const Stored>(const_cast<Block*>(block)->items(), block->count) : std::span<const Stored>(),
            lastAdded(position)};
}

// The category has the low eight bits of `rest` and the strength those above: category 3 with
// strength 2 gives 3 + 512 = 515. A category above 255 would run into the strength.
HeldDetections::KindKey HeldDetections::keyOf(const Detection& d) {
    return {std::bit_cast<std::uint32_t>(d.source) | std::uint64_t{std::bit_cast<std::uint32_t>(d.detail)} << 32,
            static_cast<std::uint32_t>(d.category) | static_cast<std::uint32_t>(d.strength) << 8};
}

std::uint32_t HeldDetections::kindOf(const Detection& d) {
    const KindKey key = keyOf(d);
    const ThreadState& cache = threadState;
    if (cache.owner == id_) [[likely]] {
        // Each key has just one slot, the low six bits of its hash, so the whole key is compared;
        // a later key with the same slot simply replaces it.
        const auto& entry = cache.entries[KindHash{}(key) & (cache.entries.size() - 1)];
        if (entry.texts == key.texts && entry.rest == key.rest) return entry.kind;
    }
    return numberKind(key, d);
}

std::uint32_t HeldDetections::numberKind(const KindKey& key, const Detection& d) {
    ThreadState& cache = stateFor(id_);
    std::uint32_t kind;
    {
        std::lock_guard lock(kindsMaking_);
        auto [at, added] = kindNumbers_.try_emplace(key, 0);
        if (added) {
            at->second = kinds_.add(Kind{d.source, d.detail, d.category, d.strength});
            // The top bit marks a wide span; there are never as many kinds as that.
            if (at->second >= wideSpan) std::abort();
        }
        kind = at->second;
    }
    cache.entries[KindHash{}(key) & (cache.entries.size() - 1)] = {key.texts, key.rest, kind};
    return kind;
}

HeldDetections::Stored HeldDetections::stored(const Detection& d, std::uint32_t text) {
    Stored s;
    std::memcpy(s.confidence, &d.confidence, sizeof(d.confidence));
    s.kind = kindOf(d);
    s.text = text;
    // Negative values go the wide way too: a span at -1 would otherwise come back as 4294967295.
    if (d.span.location >= 0 && d.span.location <= UINT32_MAX && d.span.length >= 0 && d.span.length <= UINT32_MAX) {
        s.location = static_cast<std::uint32_t>(d.span.location);
        s.length = static_cast<std::uint32_t>(d.span.length);
    } else {
        s.location = wideSpans_.add(d.span);
        s.length = 0;
        s.kind |= wideSpan;
    }
    return s;
}

void HeldDetections::assign(std::size_t position, std::vector<Detection> detections) {
    Block*& list = lists_[position];
    if (list) giveUp(std::exchange(list, nullptr));
    // Only the link to the appended items is cut; they and their texts stay in the piles until
    // `clear`.
    if (std::uint32_t* last = lastAdded_.load(std::memory_order_acquire)) last[position] = 0;
    if (detections.empty()) return;
    const std::u16string_view segment = segmentText(position);
    // Which detections need a text of their own is worked out once: the first 64 are noted.
    std::uint32_t textCount = 0;
    std::uint64_t ownText = 0;
    for (std::size_t i = 0; i < detections.size(); ++i)
        if (!coversExactly(detections[i], segment)) {
            ++textCount;
            if (i < 64) ownText |= std::uint64_t{1} << i;
        }

    // If only the second of three detections needs its own text, `ownText` is binary 10, one text
    // is made, and the items' `text` fields become `fromSegment`, 0, `fromSegment`.
    Block* block = list = makeBlock(static_cast<std::uint32_t>(detections.size()), textCount);
    std::uint32_t text = 0;
    for (std::size_t i = 0; i < detections.size(); ++i) {
        Detection& d = detections[i];
        // From the 65th on the comparison is repeated, and it must come before the text is moved
        // out below.
        const bool own = i < 64 ? (ownText >> i & 1) != 0 : !coversExactly(d, segment);
        block->items()[i] = stored(d, own ? text : fromSegment);
        if (own) block->texts()[text++] = std::move(d.text);
    }
}

template <typename D>
void HeldDetections::add(std::size_t position, std::span<D> detections) {
    if (detections.empty()) return;
    std::uint32_t* lastOf = lastAdded_.load(std::memory_order_acquire);
    if (!lastOf) {
        std::lock_guard lock(addedMaking_);
        lastOf = lastAdded_.load(std::memory_order_relaxed);
        if (!lastOf) {
            // The parentheses zero the array, and 0 means that nothing was appended.
            lastOf = new std::uint32_t[lists_.size()]();
            lastAdded_.store(lastOf, std::memory_order_release);
        }
    }
    const std::u16string_view segment = segmentText(position);
    std::uint32_t& last = lastOf[position];
    for (D& d : detections) {
        std::uint32_t text = fromSegment;
        if (!coversExactly(d, segment)) {
            if constexpr (std::is_const_v<D>) text = addedTexts_.add(d.text);
            else text = addedTexts_.add(std::move(d.text));
        }
        const std::uint32_t place = added_.add(Added{stored(d, text), 0});
        Added& made = added_[place];
        // `last` holds place + 1. Appending at places 7 and then 12 first makes 7 its own next
        // with `last` 8; then 12 takes 7 as its next, 7 points to 12, and `last` is 13. A walk
        // starts at the next of 12 and visits 7, then 12.
        if (last == 0) {
            made.next = place;
        } else {
            Added& before = added_[last - 1];
            made.next = before.next;
            before.next = place;
        }
        last = place + 1;
    }
}

void HeldDetections::append(std::size_t position, Detection detection) {
    add(position, std::span<Detection>(&detection, 1));
}

void HeldDetections::append(std::size_t position, const std::vector<Detection>& detections) {
    add(position, std::span<const Detection>(detections));
}

template <typename Take>
std::vector<Detection> HeldDetections::unpack(std::size_t position, bool borrow, Take&& take) const {
    Block* block = lists_[position];
    const std::uint32_t last = lastAdded(position);
    std::vector<Detection> out;
    if (!block && last == 0) return out;
    std::size_t count = block ? block->count : 0;
    // The ring keeps no count, so it is walked once for the size and again for the items.
    forEachAdded(last, [&](const Added&) { ++count; });
    out.reserve(count);

    const std::u16string_view segment = segmentText(position);
    // Detectors often find the same span, next to each other in the list: such texts are made once,
    // unless they are borrowed from the segment. Bit k tells whether the k-th detection back has
    // the part of the segment its span covers.
    constexpr unsigned looked = 4;
    unsigned coveredBack = 0;
    const auto put = [&](const Stored& item, SharedText* own) {
        SharedText text;
        if (own) {
            text = take(*own);
        } else {
            const Span at = span(item);
            const std::u16string_view covered =
                segment.substr(static_cast<std::size_t>(at.location), static_cast<std::size_t>(at.length));
            if (borrow) {
                text = SharedText::borrowed(covered);
            } else {
                unsigned k = 0;
                // For spans A, B, A where B has its own text, `coveredBack` is binary 10 at the
                // third: k = 0 fails on its bit and k = 1 finds the first A. The check against
                // `out.size()` keeps the index from wrapping below zero.
                while (k < looked && k < out.size() && !((coveredBack >> k & 1) && out[out.size() - 1 - k].span == at))
                    ++k;
                if (k < looked && k < out.size()) text = out[out.size() - 1 - k].text;
                else text = covered;
            }
        }
        // A detection with its own text shifts in a 0, since its text is not what the segment has
        // at its span and must not be reused.
        coveredBack = (coveredBack << 1 | (own ? 0u : 1u)) & ((1u << looked) - 1);
        out.push_back(detection(item, std::move(text)));
    };
    if (block)
        for (std::uint32_t i = 0; i < block->count; ++i) {
            const Stored& item = block->items()[i];
            put(item, item.text == fromSegment ? nullptr : &block->texts()[item.text]);
        }
    forEachAdded(last, [&](const Added& added) {
        put(added.item, added.item.text == fromSegment ? nullptr : &addedTexts_[added.item.text]);
    });
    return out;
}

std::vector<Detection> HeldDetections::copy(std::size_t position) const {
    return unpack(position, false, [](const SharedText& text) { return text; });
}

std::vector<Detection> HeldDetections::release(std::size_t position) {
    // The texts are moved out before the block is given up, and the emptied ones are still
    // destroyed with it. Clearing `last` afterwards keeps later reads from the moved-out appended
    // texts.
    auto out = unpack(position, true, [](SharedText& text) { return std::move(text); });
    if (Block* block = std::exchange(lists_[position], nullptr)) giveUp(block);
    if (std::uint32_t* last = lastAdded_.load(std::memory_order_acquire)) last[position] = 0;
    return out;
}

}  // namespace tarnwick
