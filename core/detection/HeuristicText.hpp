#pragma once
// Small text helpers shared by the form vocabulary, the person-name heuristics and the name
// detectors. Internal to the detection library.

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/document/Unicode.hpp"

namespace tarnwick::heuristics {

// Start and end offset in UTF-16 code units, end exclusive.
struct TextRange {
    std::int64_t start = 0;
    std::int64_t end = 0;
    friend bool operator==(const TextRange&, const TextRange&) = default;
};

// Calls `visit(start, end)` for every user-perceived character. Below U+0300 every code unit is a
// character of its own (only CR LF joins), which spares the break iterator for most words.
template <typename Visit>
void forEachCharacter(std::u16string_view text, Visit&& visit) {
    const bool simple = std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x300 && c != u'\r'; });
    if (!simple) {
        unicode::forEachGrapheme(text, visit);
        return;
    }
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!visit(i, i + 1)) return;
}

// Below U+0300 each unit is a character of its own and none extends the one before it, except that
// a line feed stays with a carriage return before it: two such units open two characters.
inline bool beginsWithTwoCharacters(std::u16string_view text) {
    return text.size() >= 2 && text[0] < 0x300 && text[1] < 0x300 && !(text[0] == u'\r' && text[1] == u'\n');
}

// A character is upper (lower) case when its one scalar has the Uppercase (Lowercase) property,
// or, for a longer character, when case mapping leaves it unchanged and it is cased.
bool isUpperCharacter(std::u16string_view character);
bool isLowerCharacter(std::u16string_view character);

// Some scalar has the Uppercase property.
bool containsUppercase(std::u16string_view text);

// True for a unit of the whitespace-and-newlines set or of general category P.
inline bool isSpaceOrPunctuation(char32_t c) { return unicode::isTrimSpace(c) || unicode::isPunctuation(c); }

// Trims whitespace, newlines and punctuation (by scalar) from both ends.
std::u16string_view trimSpaceAndPunctuation(std::u16string_view text);

// Tab, space or no-break space.
inline bool isBlank(char16_t c) { return c == u'\t' || c == u' ' || c == u'\u00A0'; }

// A constant set of words compared by canonical equivalence (entries are stored in NFC).
class WordTable {
public:
    WordTable() = default;
    template <typename Range>
    explicit WordTable(const Range& entries) {
        for (std::u16string_view e : entries) insert(e);
    }
    void insert(std::u16string_view word) {
        std::u16string key = unicode::nfc(word);
        shapes_.set(shapeSlot(key));
        words_.insert(std::move(key));
    }
    bool contains(std::u16string_view word) const;
    std::size_t size() const { return words_.size(); }

private:
    // Most words asked about are in no table: the length and first unit of each entry rule them
    // out before any hashing.
    static std::size_t shapeSlot(std::u16string_view key) {
        if (key.empty()) return 0;
        return (std::min<std::size_t>(key.size(), 31) << 7) | (key[0] & 0x7F);
    }
    bool mayHold(std::u16string_view key) const { return shapes_.test(shapeSlot(key)); }

    std::bitset<32 * 128> shapes_;
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::u16string_view s) const { return std::hash<std::u16string_view>{}(s); }
    };
    std::unordered_set<std::u16string, Hash, std::equal_to<>> words_;
};

}  // namespace tarnwick::heuristics
