#pragma once
// A short text that a great many records repeat, such as the detector that made a detection or its
// detail: each distinct text is stored once for the life of the process, and a record holds only
// its four-byte number. Only for texts from a small fixed set, never for document text.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

namespace interned {
// The stored texts by number, in blocks; a block and its entry are filled in before the number
// is handed out. Number 0 is none.
inline constexpr unsigned blockBits = 10;
inline constexpr std::size_t blockCount = std::size_t{1} << 12;
extern const std::u16string** blocks[blockCount];
inline const std::u16string& at(std::uint32_t number) {
    return *blocks[number >> blockBits][number & ((1u << blockBits) - 1)];
}
}  // namespace interned

class InternedText {
public:
    InternedText();
    InternedText(std::u16string_view text);
    InternedText(const std::u16string& text) : InternedText(std::u16string_view(text)) {}
    InternedText(const char16_t* text) : InternedText(std::u16string_view(text)) {}

    const std::u16string& str() const { return interned::at(number_); }
    operator const std::u16string&() const { return str(); }
    operator std::u16string_view() const { return str(); }
    std::u16string_view view() const { return str(); }
    bool empty() const { return str().empty(); }
    std::size_t size() const { return str().size(); }

    // Equal texts are the same stored text.
    friend bool operator==(const InternedText& a, const InternedText& b) { return a.number_ == b.number_; }
    friend bool operator==(const InternedText& a, std::u16string_view b) { return a.str() == b; }
    friend bool operator==(const InternedText& a, const std::u16string& b) { return a.str() == b; }
    friend bool operator==(const InternedText& a, const char16_t* b) { return a.str() == b; }
    friend auto operator<=>(const InternedText& a, const InternedText& b) { return a.str() <=> b.str(); }

private:
    friend class OptionalInternedText;
    struct Absent {};
    explicit InternedText(Absent) : number_(0) {}

    std::uint32_t number_;
};

// An interned text or none, read like std::optional<InternedText> but held in one number (0 when
// absent): records carrying it are kept by the million.
class OptionalInternedText {
public:
    OptionalInternedText() = default;
    OptionalInternedText(std::nullopt_t) {}
    OptionalInternedText(InternedText text) : value_(text) {}
    OptionalInternedText(std::u16string_view text) : value_(text) {}
    OptionalInternedText(const std::u16string& text) : value_(text) {}
    OptionalInternedText(const char16_t* text) : value_(text) {}
    OptionalInternedText(const std::optional<InternedText>& text) {
        if (text) value_ = *text;
    }

    bool has_value() const { return value_.number_ != 0; }
    explicit operator bool() const { return has_value(); }
    const InternedText& operator*() const { return value_; }
    const InternedText* operator->() const { return &value_; }
    const InternedText& value() const {
        if (!has_value()) throw std::bad_optional_access();
        return value_;
    }
    InternedText value_or(InternedText fallback) const { return has_value() ? value_ : fallback; }
    void reset() { value_ = InternedText(InternedText::Absent{}); }
    std::optional<InternedText> optional() const { return has_value() ? std::optional(value_) : std::nullopt; }
    operator std::optional<InternedText>() const { return optional(); }

    friend bool operator==(const OptionalInternedText& a, const OptionalInternedText& b) {
        return a.value_ == b.value_;  // absent ones hold number 0
    }
    friend bool operator==(const OptionalInternedText& a, std::nullopt_t) { return !a.has_value(); }
    friend bool operator==(const OptionalInternedText& a, const InternedText& b) { return a.value_ == b; }
    friend bool operator==(const OptionalInternedText& a, std::u16string_view b) { return a && a.value_ == b; }
    friend bool operator==(const OptionalInternedText& a, const std::u16string& b) { return a && a.value_ == b; }
    friend bool operator==(const OptionalInternedText& a, const char16_t* b) { return a && a.value_ == b; }
    friend bool operator==(const OptionalInternedText& a, const std::optional<InternedText>& b) {
        return a.optional() == b;
    }
    friend bool operator==(const OptionalInternedText& a, const std::optional<std::u16string>& b) {
        return a.has_value() == b.has_value() && (!a || a.value_ == *b);
    }

private:
    InternedText value_{InternedText::Absent{}};
};

}  // namespace tarnwick

template <>
struct std::hash<tarnwick::InternedText> {
    std::size_t operator()(const tarnwick::InternedText& t) const noexcept { return std::hash<std::u16string>{}(t.str()); }
};
