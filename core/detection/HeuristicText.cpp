/*
 * Classifies characters by case, trims text and looks up words, stepping through UTF-16 by whole
 * scalars. The case tests read a one-scalar character's Unicode property and put longer ones
 * through case mapping. Table lookups normalize a word only when isOwnNfc does not hold for it.
 */
#include "core/detection/HeuristicText.hpp"

namespace tarnwick::heuristics {

namespace {

bool isSingleScalar(std::u16string_view character, char32_t* scalar) {
    std::size_t n = 0;
    *scalar = unicode::scalarAt(character, 0, &n);
    // A surrogate pair passes (n = 2, size 2); "e" with a combining accent does not (n = 1, size
    // 2).
    return n == character.size();
}

bool anyCased(std::u16string_view character) {
    for (std::size_t i = 0; i < character.size();) {
        std::size_t n = 0;
        if (unicode::isCased(unicode::scalarAt(character, i, &n))) return true;
        i += n;
    }
    return false;
}

}  // namespace

bool isUpperCharacter(std::u16string_view character) {
    if (character.empty()) return false;
    char32_t c = 0;
    if (isSingleScalar(character, &c)) return unicode::isUppercase(c);
    // Mapping also leaves digits and symbols unchanged, so without anyCased a keycap "1" sequence
    // would count as upper case.
    return anyCased(character) && unicode::uppercased(character) == character;
}

bool isLowerCharacter(std::u16string_view character) {
    if (character.empty()) return false;
    char32_t c = 0;
    if (isSingleScalar(character, &c)) return unicode::isLowercase(c);
    return anyCased(character) && unicode::lowercased(character) == character;
}

bool containsUppercase(std::u16string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const char16_t u = text[i];
        if (u < 0x80) {
            if (u >= u'A' && u <= u'Z') return true;
            ++i;
            continue;
        }
        std::size_t n = 0;
        if (unicode::isUppercase(unicode::scalarAt(text, i, &n))) return true;
        i += n;
    }
    return false;
}

std::u16string_view trimSpaceAndPunctuation(std::u16string_view text) {
    std::size_t start = 0;
    std::size_t end = text.size();
    while (start < end) {
        std::size_t n = 0;
        if (!isSpaceOrPunctuation(unicode::scalarAt(text, start, &n))) break;
        start += n;
    }
    // When the first loop consumed everything, start equals end and the result is empty.
    while (end > start) {
        std::size_t n = 0;
        if (!isSpaceOrPunctuation(unicode::scalarBefore(text, end, &n))) break;
        end -= n;
    }
    return text.substr(start, end - start);
}

bool WordTable::contains(std::u16string_view word) const {
    if (unicode::isOwnNfc(word)) return mayHold(word) && words_.find(word) != words_.end();
    // Shape slots come from NFC keys: "e" plus U+0301 has length 2, its stored form length 1, so
    // the raw word would probe the wrong slot.
    const std::u16string key = unicode::nfc(word);
    return mayHold(key) && words_.find(key) != words_.end();
}

}  // namespace tarnwick::heuristics
