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
    SharedText(std::u16string_view text) : word_(text.empty() ? 0 : reinterpret_cast<std::uintptr_t>(make(text))) {}
    SharedText(const std::u16string& text) : SharedText(std::u16string_view(text)) {}
    SharedText(const char16_t* text) : SharedText(std::u16string_view(text)) {}
    SharedText(const SharedText& other) noexcept : word_(other.word_) {
        // Past the counter's range a copy would free the text under the others.
        if (Header* held = header(); held && held->references.fetch_add(1, std::memory_order_relaxed) == UINT32_MAX)
            std::abort();
    }
    SharedText(SharedText&& other) noexcept : word_(std::exchange(other.word_, 0)) {}
    SharedText& operator=(SharedText other) noexcept {
        std::swap(word_, other.word_);
        return *this;
    }
    ~SharedText() {
        Header* held = header();
        if (held && held->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            // Compilers that leave sized deallocation off (clang by default) have only the plain form.
#if __cpp_sized_deallocation
            ::operator delete(held, blockSize(held->size));
#else
            ::operator delete(held);
#endif
        }
    }

    // The text without a copy: it reads `text`'s units where they are, and so must not outlive
    // them. A text too long or too far up in memory to be told in one word is copied instead.
    static SharedText borrowed(std::u16string_view text) {
        const auto address = reinterpret_cast<std::uintptr_t>(text.data());
        if (text.empty() || text.size() > borrowedSizeLimit || address >> sizeShift != 0 || (address & borrowedTag) != 0)
            return SharedText(text);
        SharedText out;
        out.word_ = address | borrowedTag | static_cast<std::uintptr_t>(text.size()) << sizeShift;
        return out;
    }
    bool isBorrowed() const { return (word_ & borrowedTag) != 0; }
    // A text of its own with the same units; a text that is not borrowed is the same text.
    SharedText owned() const { return isBorrowed() ? SharedText(view()) : *this; }

    std::u16string_view view() const {
        if (isBorrowed())
            return {reinterpret_cast<const char16_t*>(word_ & addressMask), static_cast<std::size_t>(word_ >> sizeShift)};
        const Header* held = header();
        return held ? std::u16string_view(units(held), held->size) : std::u16string_view();
    }
    operator std::u16string_view() const { return view(); }
    // A copy, for the few callers that keep or change the text.
    std::u16string string() const { return std::u16string(view()); }

    bool empty() const { return word_ == 0; }
    std::size_t size() const { return view().size(); }
    std::size_t length() const { return size(); }
    const char16_t* data() const { return word_ ? view().data() : u""; }
    const_iterator begin() const { return view().begin(); }
    const_iterator end() const { return view().end(); }
    char16_t operator[](std::size_t i) const { return view()[i]; }
    char16_t front() const { return view().front(); }
    char16_t back() const { return view().back(); }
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
    friend bool operator==(const SharedText& a, const SharedText& b) { return a.word_ == b.word_ || a.view() == b.view(); }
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
    static_assert(alignof(Header) >= alignof(char16_t) && alignof(Header) > 1);

    // The word is 0, a block's address, or a borrowed text: its address with the low bit set
    // (units are two-byte aligned, blocks more), and its size in the top 16 bits, above the
    // 48 bits of address that user space has.
    static constexpr std::uintptr_t borrowedTag = 1;
    static constexpr unsigned sizeShift = 48;
    static constexpr std::size_t borrowedSizeLimit = 0xFFFF;
    static constexpr std::uintptr_t addressMask = ((std::uintptr_t{1} << sizeShift) - 1) & ~borrowedTag;
    static_assert(sizeof(std::uintptr_t) == 8);

    static constexpr std::size_t blockSize(std::size_t size) { return sizeof(Header) + size * sizeof(char16_t); }
    static Header* make(std::u16string_view text) {
        if (text.size() > UINT32_MAX) throw std::length_error("shared text too long");
        void* block = ::operator new(blockSize(text.size()));
        auto* held = new (block) Header{{1}, static_cast<std::uint32_t>(text.size())};
        std::memcpy(static_cast<void*>(held + 1), text.data(), text.size() * sizeof(char16_t));
        return held;
    }
    Header* header() const { return isBorrowed() ? nullptr : reinterpret_cast<Header*>(word_); }
    static const char16_t* units(const Header* held) { return reinterpret_cast<const char16_t*>(held + 1); }

    std::uintptr_t word_ = 0;
};

}  // namespace tarnwick

// Equal to the hash of the same text as a std::u16string or std::u16string_view.
template <>
struct std::hash<tarnwick::SharedText> {
    std::size_t operator()(const tarnwick::SharedText& t) const noexcept {
        return std::hash<std::u16string_view>{}(t.view());
    }
};
