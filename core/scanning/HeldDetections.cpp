#include "core/scanning/HeldDetections.hpp"

#include <algorithm>
#include <bit>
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

template <typename T>
std::pair<unsigned, std::uint32_t> HeldDetections::Pile<T>::locate(std::uint32_t place) {
    // Block k holds 2^(k + firstBits) elements, after the 2^firstBits * (2^k - 1) of the blocks before.
    const std::uint64_t rank = (std::uint64_t{place} >> firstBits) + 1;
    const auto k = static_cast<unsigned>(std::bit_width(rank) - 1);
    return {k, static_cast<std::uint32_t>(place - (((std::uint64_t{1} << k) - 1) << firstBits))};
}

template <typename T>
std::uint32_t HeldDetections::Pile<T>::add(T value) {
    const std::uint32_t place = size_.fetch_add(1, std::memory_order_relaxed);
    const auto [k, offset] = locate(place);
    T* block = blocks_[k].load(std::memory_order_acquire);
    if (!block) {
        std::lock_guard lock(growing_);
        block = blocks_[k].load(std::memory_order_relaxed);
        if (!block) {
            block = static_cast<T*>(::operator new(sizeof(T) << (k + firstBits)));
            blocks_[k].store(block, std::memory_order_release);
        }
    }
    new (block + offset) T(std::move(value));
    return place;
}

template <typename T>
T& HeldDetections::Pile<T>::operator[](std::uint32_t place) const {
    const auto [k, offset] = locate(place);
    return blocks_[k].load(std::memory_order_acquire)[offset];
}

template <typename T>
void HeldDetections::Pile<T>::clear() {
    const std::uint32_t size = size_.exchange(0);
    if constexpr (!std::is_trivially_destructible_v<T>)
        for (std::uint32_t place = 0; place < size; ++place) (*this)[place].~T();
    for (auto& block : blocks_) ::operator delete(block.exchange(nullptr));
}

HeldDetections::Items::iterator::iterator(const HeldDetections* held, std::span<const Item> made,
                                          std::uint32_t lastAdded)
    : held_(held), item_(made.data()), madeEnd_(made.data() + made.size()), lastAdded_(lastAdded) {
    if (made.empty()) enterAdded();
}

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
        if (++item_ == madeEnd_) enterAdded();
    } else if (node_ == lastAdded_ - 1) {
        item_ = nullptr;
    } else {
        node_ = held_->added_[node_].next;
        item_ = &held_->added_[node_].item;
    }
    return *this;
}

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

HeldDetections::~HeldDetections() { clear(); }

void HeldDetections::clear() {
    std::vector<List>().swap(lists_);
    delete[] lastAdded_.exchange(nullptr);
    added_.clear();
    addedTexts_.clear();
}

std::u16string_view HeldDetections::segmentText(std::size_t position) const { return segments_[position].text; }

HeldDetections::Items HeldDetections::items(std::size_t position) const {
    const Block* block = lists_[position].get();
    return {this, block ? std::span<const Item>(const_cast<Block*>(block)->items(), block->count) : std::span<const Item>(),
            lastAdded(position)};
}

namespace {

// The held form of a detection; its text is the one at `text`.
template <typename Item>
Item held(const Detection& d, std::uint32_t text) {
    return Item{d.span,     d.confidence, d.source, d.detail.value_or(d.source), text,
                d.category, d.strength,   d.detail.has_value()};
}

}  // namespace

void HeldDetections::assign(std::size_t position, std::vector<Detection> detections) {
    List& list = lists_[position];
    list.reset();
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

    list.make(static_cast<std::uint32_t>(detections.size()), textCount);
    Block* block = list.get();
    std::uint32_t text = 0;
    for (std::size_t i = 0; i < detections.size(); ++i) {
        Detection& d = detections[i];
        const bool own = i < 64 ? (ownText >> i & 1) != 0 : !coversExactly(d, segment);
        block->items()[i] = held<Item>(d, own ? text : fromSegment);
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
        const std::uint32_t place = added_.add(Added{held<Item>(d, text), 0});
        Added& made = added_[place];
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
    Block* block = lists_[position].get();
    const std::uint32_t last = lastAdded(position);
    std::vector<Detection> out;
    if (!block && last == 0) return out;
    std::size_t count = block ? block->count : 0;
    forEachAdded(last, [&](const Added&) { ++count; });
    out.reserve(count);

    const std::u16string_view segment = segmentText(position);
    // Detectors often find the same span, next to each other in the list: such texts are made once,
    // unless they are borrowed from the segment. Bit k tells whether the k-th detection back has
    // the part of the segment its span covers.
    constexpr unsigned looked = 4;
    unsigned coveredBack = 0;
    const auto put = [&](const Item& item, SharedText* own) {
        SharedText text;
        if (own) {
            text = take(*own);
        } else {
            const std::u16string_view covered = segment.substr(static_cast<std::size_t>(item.span.location),
                                                               static_cast<std::size_t>(item.span.length));
            if (borrow) {
                text = SharedText::borrowed(covered);
            } else {
                unsigned k = 0;
                while (k < looked && k < out.size() && !((coveredBack >> k & 1) && out[out.size() - 1 - k].span == item.span))
                    ++k;
                if (k < looked && k < out.size()) text = out[out.size() - 1 - k].text;
                else text = covered;
            }
        }
        coveredBack = (coveredBack << 1 | (own ? 0u : 1u)) & ((1u << looked) - 1);
        out.push_back(Detection{.span = item.span,
                                .text = std::move(text),
                                .confidence = item.confidence,
                                .source = item.source,
                                .detail = item.hasDetail ? std::optional<InternedText>(item.detail) : std::nullopt,
                                .category = item.category,
                                .strength = item.strength});
    };
    if (block)
        for (std::uint32_t i = 0; i < block->count; ++i) {
            const Item& item = block->items()[i];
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
    auto out = unpack(position, true, [](SharedText& text) { return std::move(text); });
    lists_[position].reset();
    if (std::uint32_t* last = lastAdded_.load(std::memory_order_acquire)) last[position] = 0;
    return out;
}

}  // namespace tarnwick
