#pragma once
// Finds further occurrences of confidently found texts (and of the parts of person names) as
// whole words, through an index keyed by each term's lower-cased first word.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/document/Records.hpp"
#include "core/scanning/WordTests.hpp"

namespace tarnwick::Propagation {

inline constexpr std::u16string_view source = u"propagation";
inline constexpr std::u16string_view namePartDetail = u"Part of a name found elsewhere in this file";
inline constexpr double minimumConfidence = 0.5;
inline constexpr double namePartConfidenceCap = 0.7;
// Separates the words of a compiled entry.
inline constexpr char16_t separatorUnit = 0xFFFF;

struct Term {
    std::u16string text;
    EntityCategory category = EntityCategory::person;
    double confidence = 0;
    bool isNamePart = false;
    bool isCaseSensitive = false;

    // The text compares by its NFC form.
    friend bool operator==(const Term& a, const Term& b);
};

struct Compiled {
    struct Entry {
        Term term;
        // The words in UTF-16 with one separatorUnit between them; lower-cased unless the term
        // is a name part or case-sensitive.
        std::u16string units;
        // Index of the first word unit.
        std::size_t lead = 0;
    };
    // Lower-cased first word -> entries, longest first, whole texts before name parts.
    std::unordered_map<std::u16string, std::vector<Entry>> byFirstWord;
};

// Terms keyed as the search would tell them apart: the words joined by one space, lower-cased
// unless the term is a name part or case-sensitive (in NFC). Keeps insertion order.
class TermTable {
public:
    static std::u16string keyOf(const Term& term);
    // Never-mask texts to the keys under which `merge` drops terms.
    static std::set<std::u16string> neverKeys(const std::vector<std::u16string>& never);

    // Adds the term unless a never key names it or a held term of the same key is at least as
    // good: of no lower confidence and plain, or the newcomer is a name part or case-sensitive.
    void merge(Term term, const std::set<std::u16string>& neverKeys = {});
    const Term* find(std::u16string_view key) const;
    const std::vector<Term>& terms() const { return terms_; }

private:
    std::vector<Term> terms_;
    std::unordered_map<std::u16string, std::size_t> index_;
};

bool isNameCategory(EntityCategory category);
// A text outside the name categories is worth looking for elsewhere: digits, an "@", or letters
// of a category that is letters by nature (an e-mail, address, link or secret), and enough of them.
bool isPropagatable(std::u16string_view text, EntityCategory category);
bool isWordUnit(char16_t unit);
bool isNamePartStopWord(std::u16string_view word);

// Search terms from detections of confidence 0.5 or more, minus the never-mask texts.
std::vector<Term> terms(const std::vector<Detection>& detections, const std::vector<std::u16string>& never = {},
                        const WordTests& tests = WordTests::standard());
// Adds the terms of one detection to `table` (what `terms` does per detection).
void addTerms(TermTable& table, const Detection& detection, const std::set<std::u16string>& neverKeys,
              const WordTests& tests = WordTests::standard());
// Nothing when no term has a word unit.
std::optional<Compiled> compile(const std::vector<Term>& terms);
// Whole-word occurrences of the compiled terms, ordered by location then length, none overlapping.
std::vector<Detection> find(std::u16string_view text, const Compiled& compiled);
// End of the entry's match at `start`, or nothing.
std::optional<std::size_t> match(const Compiled::Entry& entry, std::u16string_view text, std::size_t start);

}  // namespace tarnwick::Propagation

template <>
struct std::hash<tarnwick::Propagation::Term> {
    std::size_t operator()(const tarnwick::Propagation::Term& t) const noexcept;
};
