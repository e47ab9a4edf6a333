#pragma once
// The fixed word sets that tell an ordinary capitalised word from part of a person's name.
// Each ships as text inside the program and becomes a hash set on first use, once per process;
// afterwards the sets are read from any thread without locks.

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace tarnwick {

// An immutable set of words. Lookups are exact and case-sensitive (callers lower-case first);
// a word in another Unicode normalisation form of an entry still matches it.
class WordSet {
public:
    bool contains(std::u16string_view word) const;
    std::size_t size() const { return size_; }

private:
    friend WordSet wordSet(std::u16string_view text);
    friend struct WordSetAccess;
    // Builds over `text` without copying it; the text must outlive the set.
    static WordSet over(std::u16string_view text);
    bool containsExactly(std::u16string_view word) const;
    // Whether the entry starting at `start` is exactly `word` (which holds no separator).
    bool entryAt(std::size_t start, std::u16string_view word) const;

    // Open addressing with each slot holding where an entry starts in the text (plus one; zero
    // is free). One small table per set keeps first use to a fraction of a millisecond.
    std::unique_ptr<char16_t[]> owned_;
    std::u16string_view text_;
    std::vector<std::uint32_t> slots_;  // power-of-two size, at most half full
    // Per length and first two units (five bits of each), whether some entry has them: most
    // words asked about are in no list, and this rules them out before any hashing.
    static std::size_t shapeOf(std::u16string_view word) {
        const std::size_t second = word.size() > 1 ? word[1] & 31u : 0;
        return (std::min<std::size_t>(word.size(), 31) << 10) | ((word[0] & 31u) << 5) | second;
    }
    std::vector<bool> shapes_ = std::vector<bool>(32 * 32 * 32);
    std::size_t size_ = 0;
};

// Splits `text` at spaces (U+0020) and line feeds (U+000A), drops empty pieces and keeps the rest
// as they are: no trimming, case folding or normalisation.
WordSet wordSet(std::u16string_view text);

// 15,000 frequent words that are not names.
const WordSet& commonWords();
// 6,678 given names that are not ordinary words.
const WordSet& givenNames();
// 134 given names that are also ordinary words (grace, will).
const WordSet& givenNameWords();
// 830 surnames that are also ordinary words (baker, wood).
const WordSet& surnameWords();

// The shipped texts: lower-case entries in ascending code-point order, separated by single
// spaces, with a line feed after about every 100 characters.
namespace wordlist_text {
std::u16string_view commonWords();
std::u16string_view givenNames();
std::u16string_view givenNameWords();
std::u16string_view surnameWords();
}  // namespace wordlist_text

}  // namespace tarnwick
