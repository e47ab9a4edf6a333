#pragma once
// A short text that a great many records repeat, such as the detector that made a detection or its
// detail: each distinct text is stored once for the life of the process, and a record holds only
// a pointer to it. Only for texts from a small fixed set, never for document text.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tarnwick {

class InternedText {
public:
    InternedText();
    InternedText(std::u16string_view text);
    InternedText(const std::u16string& text) : InternedText(std::u16string_view(text)) {}
    InternedText(const char16_t* text) : InternedText(std::u16string_view(text)) {}

    const std::u16string& str() const { return *text_; }
    operator const std::u16string&() const { return *text_; }
    operator std::u16string_view() const { return *text_; }
    std::u16string_view view() const { return *text_; }
    bool empty() const { return text_->empty(); }
    std::size_t size() const { return text_->size(); }

    // Equal texts are the same stored text.
    friend bool operator==(const InternedText& a, const InternedText& b) { return a.text_ == b.text_; }
    friend bool operator==(const InternedText& a, std::u16string_view b) { return *a.text_ == b; }
    friend bool operator==(const InternedText& a, const std::u16string& b) { return *a.text_ == b; }
    friend bool operator==(const InternedText& a, const char16_t* b) { return *a.text_ == b; }
    friend auto operator<=>(const InternedText& a, const InternedText& b) { return *a.text_ <=> *b.text_; }

private:
    const std::u16string* text_;
};

}  // namespace tarnwick

template <>
struct std::hash<tarnwick::InternedText> {
    std::size_t operator()(const tarnwick::InternedText& t) const noexcept { return std::hash<std::u16string>{}(t.str()); }
};
