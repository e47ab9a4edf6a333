#pragma once
// A text seen as user-perceived characters (grapheme clusters), for the small parsers of
// format codes and formulas that step through their input one character at a time.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/Unicode.hpp"

namespace tarnwick::office {

class Characters {
public:
    explicit Characters(std::u16string_view text) : text_(text) {
        starts_.reserve(text.size() + 1);
        unicode::forEachGrapheme(text, [&](std::size_t start, std::size_t) {
            starts_.push_back(start);
            return true;
        });
        starts_.push_back(text.size());
    }

    std::size_t size() const { return starts_.size() - 1; }
    std::u16string_view operator[](std::size_t i) const { return text_.substr(starts_[i], starts_[i + 1] - starts_[i]); }
    // The characters from `from` up to (not including) `to`.
    std::u16string_view slice(std::size_t from, std::size_t to) const {
        return text_.substr(starts_[from], starts_[to] - starts_[from]);
    }
    std::u16string_view rest(std::size_t from) const { return slice(from, size()); }
    // The character at `i` is exactly the one code unit `c`; false past the end.
    bool is(std::size_t i, char16_t c) const { return i < size() && starts_[i + 1] - starts_[i] == 1 && text_[starts_[i]] == c; }
    // Letter and number tests look at a character's first scalar.
    char32_t first(std::size_t i) const { return unicode::scalarAt(text_, starts_[i]); }
    bool isLetter(std::size_t i) const {
        if (i >= size()) return false;
        const char32_t c = first(i);
        return c < 0x80 ? unicode::isAsciiLetter(c) : unicode::isAlphabetic(c);
    }
    bool isNumber(std::size_t i) const {
        if (i >= size()) return false;
        const char32_t c = first(i);
        return c < 0x80 ? unicode::isAsciiDigit(c) : unicode::isNumeric(c);
    }
    bool isAsciiDigit(std::size_t i) const { return i < size() && unicode::isAsciiDigit(first(i)) && starts_[i + 1] - starts_[i] == 1; }
    bool isAsciiLetter(std::size_t i) const { return i < size() && unicode::isAsciiLetter(first(i)) && starts_[i + 1] - starts_[i] == 1; }

private:
    std::u16string_view text_;
    std::vector<std::size_t> starts_;
};

}  // namespace tarnwick::office
