#pragma once
// A segment's text, read like a std::u16string_view. A table has a segment per cell: instead of
// a heap block per cell, the texts of many segments are written one after another into shared
// blocks, and each text keeps its block alive, so that copies of segments never dangle.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <utility>

namespace tarnwick {

class SegmentText {
    struct Block {
        std::atomic<std::size_t> references;
        std::size_t size;      // units written
        std::size_t capacity;  // units room for
        char16_t* chars() { return reinterpret_cast<char16_t*>(this + 1); }
        const char16_t* chars() const { return reinterpret_cast<const char16_t*>(this + 1); }
    };
    static_assert(alignof(Block) >= alignof(char16_t));
    // size_ for a text that is its block whole, at whatever size.
    static constexpr std::uint32_t whole = 0xFFFFFFFF;

    static Block* allocate(std::size_t capacity);
    static void release(Block* block) {
        if (block && block->references.fetch_sub(1, std::memory_order_acq_rel) == 1) ::operator delete(block);
    }


public:
    SegmentText() = default;
    SegmentText(std::u16string_view text);
    SegmentText(const std::u16string& text) : SegmentText(std::u16string_view(text)) {}
    SegmentText(const char16_t* text) : SegmentText(std::u16string_view(text)) {}
    SegmentText(const SegmentText& other) noexcept : block_(other.block_), offset_(other.offset_), size_(other.size_) {
        if (block_) block_->references.fetch_add(1, std::memory_order_relaxed);
    }
    SegmentText(SegmentText&& other) noexcept
        : block_(std::exchange(other.block_, nullptr)), offset_(std::exchange(other.offset_, 0)),
          size_(std::exchange(other.size_, 0)) {}
    SegmentText& operator=(SegmentText other) noexcept {
        std::swap(block_, other.block_);
        std::swap(offset_, other.offset_);
        std::swap(size_, other.size_);
        return *this;
    }
    ~SegmentText() { release(block_); }

    std::u16string_view view() const {
        if (!block_) return {};
        if (size_ == whole) return {block_->chars(), block_->size};
        return {block_->chars() + offset_, size_};
    }
    operator std::u16string_view() const { return view(); }
    std::u16string str() const { return std::u16string(view()); }
    // A copy; for the few callers that keep a text of their own.
    operator std::u16string() const { return str(); }

    std::size_t size() const { return size_ == whole ? block_->size : size_; }
    std::size_t length() const { return size(); }
    bool empty() const { return size_ == 0; }
    const char16_t* data() const { return view().data(); }
    char16_t operator[](std::size_t i) const { return view()[i]; }
    char16_t front() const { return view().front(); }
    char16_t back() const { return view().back(); }
    std::u16string_view::const_iterator begin() const { return view().begin(); }
    std::u16string_view::const_iterator end() const { return view().end(); }
    // A copy, as a string's substr would give.
    std::u16string substr(std::size_t from, std::size_t count = std::u16string::npos) const {
        return std::u16string(view().substr(from, count));
    }
    std::size_t find(std::u16string_view what, std::size_t from = 0) const { return view().find(what, from); }
    std::size_t find(char16_t what, std::size_t from = 0) const { return view().find(what, from); }
    std::size_t rfind(std::u16string_view what, std::size_t from = std::u16string::npos) const {
        return view().rfind(what, from);
    }
    std::size_t rfind(char16_t what, std::size_t from = std::u16string::npos) const { return view().rfind(what, from); }
    bool starts_with(std::u16string_view prefix) const { return view().starts_with(prefix); }
    bool ends_with(std::u16string_view suffix) const { return view().ends_with(suffix); }

    friend bool operator==(const SegmentText& a, const SegmentText& b) { return a.view() == b.view(); }
    friend bool operator==(const SegmentText& a, std::u16string_view b) { return a.view() == b; }
    friend bool operator==(const SegmentText& a, const std::u16string& b) { return a.view() == b; }
    friend bool operator==(const SegmentText& a, const char16_t* b) { return a.view() == b; }
    friend auto operator<=>(const SegmentText& a, const SegmentText& b) { return a.view() <=> b.view(); }

    // Writes texts one after another into shared blocks; one writer per thread.
    class Writer {
    public:
        Writer() = default;
        Writer(const Writer&) = delete;
        Writer& operator=(const Writer&) = delete;
        ~Writer() { release(block_); }
        SegmentText add(std::u16string_view text);

    private:
        Block* block_ = nullptr;  // the block being filled; the writer holds a reference
    };

private:
    Block* block_ = nullptr;
    std::uint32_t offset_ = 0;
    std::uint32_t size_ = 0;
};
static_assert(sizeof(SegmentText) == 16);

}  // namespace tarnwick

template <>
struct std::hash<tarnwick::SegmentText> {
    std::size_t operator()(const tarnwick::SegmentText& t) const noexcept { return std::hash<std::u16string_view>{}(t.view()); }
};
