#pragma once
// The words of invoices, statements, contracts and signatures ("Invoice Date", "Bill To",
// "Sp. z o.o.", "EUR") that a name tagger takes for people or companies, and the filter that
// drops or shortens such detections. All sets are built once, on first use, and shared by all
// threads.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/detection/HeuristicText.hpp"
#include "core/document/Records.hpp"

namespace tarnwick::FormVocabulary {

using heuristics::TextRange;

enum class Kind : std::uint8_t { label, generic, currency };

struct Word {
    TextRange range;
    std::u16string key;  // lower-cased (full mapping), in NFC
    std::u16string_view text;  // as written, within the text the word was found in
    friend bool operator==(const Word&, const Word&) = default;
};

struct Phrase {
    std::vector<std::u16string> words;  // keys of the phrase's words, in order
    Kind kind = Kind::label;
    // Counts only at the start of a line, or when a colon, a line break or the end of the text follows.
    bool lineStart = false;
    friend bool operator==(const Phrase&, const Phrase&) = default;
};

struct Match {
    TextRange range;
    Kind kind = Kind::label;
    friend bool operator==(const Match&, const Match&) = default;
};

inline constexpr double commonWordConfidence = 0.6;

// Drops detections that are only form vocabulary, legal forms, team names or bank codes, cuts form
// labels off weak detections and caps single common words; validated and user detections, and
// detections that do not lie within the text, pass unchanged. Input order is kept.
std::vector<Detection> filter(std::vector<Detection> detections, std::u16string_view text);

// Maximal runs of letters, numbers and combining marks, in text order; each word's text lies
// within `text`, which must outlive them.
std::vector<Word> words(std::u16string_view text);
// Label, generic and currency matches in text order.
std::vector<Match> matches(std::u16string_view text);
std::vector<Match> matches(std::u16string_view text, const std::vector<Word>& words);

// One detection judged against the text's words and matches; nothing when it is dropped.
std::optional<Detection> decide(const Detection& detection, std::u16string_view text, const std::vector<Word>& words,
                                const std::vector<Match>& matches);

bool isLegalFormSuffix(std::u16string_view word);
bool isCommonWord(std::u16string_view word);

bool isBareLegalForm(const Detection& detection);
bool isTeamName(std::span<const Word> words);
bool isVocabularyOnly(const Detection& detection, std::span<const Word> words, const std::vector<Match>& matches);
bool isBankCode(const Detection& detection, std::u16string_view text);
// The whole text, judged as an organisation, is form vocabulary.
bool isVocabulary(std::u16string_view text);

// Only blanks, list marks and opening brackets lie between `offset` and the line start.
bool isLineStart(std::u16string_view text, std::size_t offset);
// After blanks, the text ends or a colon or line break follows `offset`.
bool isLabelEnd(std::u16string_view text, std::size_t offset);

const heuristics::WordTable& legalFormSuffixes();
const heuristics::WordTable& connectors();
const heuristics::WordTable& teamWords();
// Upper-case ISO 4217 codes, compared with exact case.
const heuristics::WordTable& currencyCodes();
// The phrases whose first word has this lower-case key, longest first; empty when there are none.
std::span<const Phrase> phrases(std::u16string_view firstKey);
// The keys of the one-word phrases.
std::vector<std::u16string_view> singleWordPhrases();

}  // namespace tarnwick::FormVocabulary
