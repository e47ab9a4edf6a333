#include "core/document/SegmentText.hpp"

#include <cstring>

namespace tarnwick {

namespace {

// Units per shared block, and the longest text written into one: a longer text gets a block of
// its own, so that a block never wastes more than a small part of itself at its end.
constexpr std::size_t blockUnits = 32768;
constexpr std::size_t longestShared = blockUnits / 16;

}  // namespace

SegmentText::Block* SegmentText::allocate(std::size_t capacity) {
    void* memory = ::operator new(sizeof(Block) + capacity * sizeof(char16_t));
    return new (memory) Block{{1}, 0, capacity};
}

SegmentText::SegmentText(std::u16string_view text) {
    if (text.empty()) return;
    block_ = allocate(text.size());
    std::memcpy(block_->chars(), text.data(), text.size() * sizeof(char16_t));
    block_->size = text.size();
    size_ = text.size() < whole ? static_cast<std::uint32_t>(text.size()) : whole;
}

SegmentText SegmentText::Writer::add(std::u16string_view text) {
    if (text.size() > longestShared) return SegmentText(text);
    SegmentText out;
    if (text.empty()) return out;
    if (!block_ || block_->capacity - block_->size < text.size()) {
        release(block_);
        block_ = allocate(blockUnits);
    }
    std::memcpy(block_->chars() + block_->size, text.data(), text.size() * sizeof(char16_t));
    block_->references.fetch_add(1, std::memory_order_relaxed);
    out.block_ = block_;
    out.offset_ = static_cast<std::uint32_t>(block_->size);
    out.size_ = static_cast<std::uint32_t>(text.size());
    block_->size += text.size();
    return out;
}

}  // namespace tarnwick
