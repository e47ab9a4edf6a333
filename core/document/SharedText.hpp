#pragma once
// A text that many records of one document repeat, such as the entity id of each of its
// findings: copies share one stored text, freed with the last copy. Unlike InternedText it may
// hold document text, since nothing outlives the records.
//
// Records hold these by the million, most of them a few words long, so the text sits in one heap
// block right after its count of copies and its length (no separate string buffer), and an empty
// text takes none. The units are not followed by a terminating zero.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace tarnwick {

class SharedText {
public:
    using const_iterator = std::u16string_view::const_iterator;
    static constexpr std::size_t npos = std::u16string_view::npos;

    SharedText() = default;
    SharedText(std::u16string_view text) : held_(text.empty() ? nullptr : make(text)) {}
    SharedText(const std::u16string& text) : SharedText(std::u16string_view(text)) {}
    SharedText(const char16_t* text) : SharedText(std::u16string_view(text)) {}
    SharedText(const SharedText& other) noexcept : held_(other.held_) {
        // Past the counter's range a copy would free the text under the others.
        if (held_ && held_->references.fetch_add(1, std::memory_order_relaxed) == UINT32_MAX) std::abort();
    }
    SharedText(SharedText&& other) noexcept : held_(std::exchange(other.held_, nullptr)) {}
    SharedText& operator=(SharedText other) noexcept {
        std::swap(held_, other.held_);
        return *this;
    }
    ~SharedText() {
        if (held_ && held_->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            // Compilers that leave sized deallocation off (clang by default) have only the plain form.
#if __cpp_sized_deallocation
            ::operator delete(held_, blockSize(held_->size));
#else
            ::operator delete(held_);
#endif
        }
    }

    std::u16string_view view() const { return held_ ? std::u16string_view(units(), held_->size) : std::u16string_view(); }
    operator std::u16string_view() const { return view(); }
    // A copy, for the few callers that keep or change the text.
    std::u16string string() const { return std::u16string(view()); }

    bool empty() const { return !held_; }
    std::size_t size() const { return held_ ? held_->size : 0; }
    std::size_t length() const { return size(); }
    const char16_t* data() const { return held_ ? units() : u""; }
    const_iterator begin() const { return view().begin(); }
    const_iterator end() const { return view().end(); }
    char16_t operator[](std::size_t i) const { return units()[i]; }
    char16_t front() const { return units()[0]; }
    char16_t back() const { return units()[held_->size - 1]; }
    template <typename What>
    std::size_t find(const What& what, std::size_t from = 0) const {
        return view().find(what, from);
    }
    template <typename What>
    std::size_t rfind(const What& what, std::size_t from = npos) const {
        return view().rfind(what, from);
    }
    std::u16string substr(std::size_t from = 0, std::size_t count = npos) const {
        return std::u16string(view().substr(from, count));
    }

    // Copies of one text are equal without reading it.
    friend bool operator==(const SharedText& a, const SharedText& b) { return a.held_ == b.held_ || a.view() == b.view(); }
    friend bool operator==(const SharedText& a, std::u16string_view b) { return a.view() == b; }
    friend bool operator==(const SharedText& a, const std::u16string& b) { return a.view() == b; }
    friend bool operator==(const SharedText& a, const char16_t* b) { return a.view() == b; }
    friend auto operator<=>(const SharedText& a, const SharedText& b) { return a.view() <=> b.view(); }

private:
    // Four-byte fields keep a short text's block small; no document gives one text four billion
    // units, nor four billion copies of one.
    struct Header {
        std::atomic<std::uint32_t> references;
        std::uint32_t size;
    };
    static_assert(alignof(Header) >= alignof(char16_t));

    static constexpr std::size_t blockSize(std::size_t size) { return sizeof(Header) + size * sizeof(char16_t); }
    static Header* make(std::u16string_view text) {
        if (text.size() > UINT32_MAX) throw std::length_error("shared text too long");
        void* block = ::operator new(blockSize(text.size()));
        auto* held = new (block) Header{{1}, static_cast<std::uint32_t>(text.size())};
        std::memcpy(static_cast<void*>(held + 1), text.data(), text.size() * sizeof(char16_t));
        return held;
    }
    const char16_t* units() const { return reinterpret_cast<const char16_t*>(held_ + 1); }

    Header* held_ = nullptr;
};

}  // namespace tarnwick

// Equal to the hash of the same text as a std::u16string or std::u16string_view.
template <>
struct std::hash<tarnwick::SharedText> {
    std::size_t operator()(const tarnwick::SharedText& t) const noexcept {
        return std::hash<std::u16string_view>{}(t.view());
    }
};
