#include "core/detection/WordLists.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>

#include "core/detection/HeuristicText.hpp"
#include "core/document/Unicode.hpp"

namespace tarnwick {

namespace {

bool isSeparator(char16_t c) { return c == u' ' || c == u'\n'; }

// FNV-1a over whole units, its high half folded in for the low bits the slots use: a few
// instructions a unit, where the library's byte hash costs several times that on short words.
std::size_t hashOf(std::u16string_view word) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (char16_t c : word) h = (h ^ c) * 0x100000001b3ull;
    return static_cast<std::size_t>(h ^ (h >> 32));
}

}  // namespace

struct WordSetAccess {
    static WordSet builtIn(std::u16string_view staticText) { return WordSet::over(staticText); }
};

bool WordSet::containsExactly(std::u16string_view word) const {
    // An entry never holds a separator; without this, "a b" would match two neighbouring entries.
    if (word.empty() || slots_.empty() || !shapes_[shapeOf(word)] || std::any_of(word.begin(), word.end(), isSeparator))
        return false;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hashOf(word) & mask;; i = (i + 1) & mask) {
        if (slots_[i] == 0) return false;
        if (entryAt(slots_[i] - 1, word)) return true;
    }
}

bool WordSet::entryAt(std::size_t start, std::u16string_view word) const {
    const std::size_t end = start + word.size();
    return end <= text_.size() && (end == text_.size() || isSeparator(text_[end])) &&
           text_.compare(start, word.size(), word) == 0;
}

bool WordSet::contains(std::u16string_view word) const {
    if (containsExactly(word)) return true;
    // Entries are NFC; only a word with a unit from U+0300 on can be another form of one.
    if (unicode::isOwnNfc(word)) return false;
    const std::u16string composed = unicode::nfc(word);
    return composed != word && containsExactly(composed);
}

WordSet WordSet::over(std::u16string_view text) {
    // Raw pointers keep unoptimised builds fast enough for the load budget as well.
    const char16_t* const begin = text.data();
    const char16_t* const end = begin + text.size();
    std::size_t pieces = 0;
    bool inWord = false;
    for (const char16_t* p = begin; p != end; ++p) {
        const bool separator = *p == u' ' || *p == u'\n';
        if (!separator && !inWord) ++pieces;
        inWord = !separator;
    }

    WordSet set;
    set.text_ = text;
    if (pieces == 0) return set;
    set.slots_.resize(std::bit_ceil(pieces * 2));
    std::uint32_t* const slots = set.slots_.data();
    const std::size_t mask = set.slots_.size() - 1;

    const char16_t* word = begin;
    for (const char16_t* p = begin;; ++p) {
        if (p != end && *p != u' ' && *p != u'\n') continue;
        if (p != word) {
            const std::u16string_view piece(word, static_cast<std::size_t>(p - word));
            for (std::size_t slot = hashOf(piece) & mask;; slot = (slot + 1) & mask) {
                if (slots[slot] == 0) {
                    slots[slot] = static_cast<std::uint32_t>(word - begin + 1);
                    set.shapes_[shapeOf(piece)] = true;
                    ++set.size_;
                    break;
                }
                if (set.entryAt(slots[slot] - 1, piece)) break;  // a repeated word
            }
        }
        if (p == end) break;
        word = p + 1;
    }
    return set;
}

WordSet wordSet(std::u16string_view text) {
    if (text.size() >= UINT32_MAX) return {};  // beyond any word list; slots hold 32-bit offsets
    auto owned = std::make_unique_for_overwrite<char16_t[]>(text.size());
    std::copy(text.begin(), text.end(), owned.get());
    WordSet set = WordSet::over(std::u16string_view(owned.get(), text.size()));
    set.owned_ = std::move(owned);
    return set;
}

const WordSet& commonWords() {
    static const WordSet set = WordSetAccess::builtIn(wordlist_text::commonWords());
    return set;
}

const WordSet& givenNames() {
    static const WordSet set = WordSetAccess::builtIn(wordlist_text::givenNames());
    return set;
}

const WordSet& givenNameWords() {
    static const WordSet set = WordSetAccess::builtIn(wordlist_text::givenNameWords());
    return set;
}

const WordSet& surnameWords() {
    static const WordSet set = WordSetAccess::builtIn(wordlist_text::surnameWords());
    return set;
}

}  // namespace tarnwick
