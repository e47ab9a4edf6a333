#include "core/detection/PersonNames.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <utility>

#include "core/detection/FormVocabulary.hpp"
#include "core/detection/GuidedSearch.hpp"
#include "core/detection/HeuristicLists.hpp"
#include "core/detection/WordLists.hpp"
#include "core/document/Unicode.hpp"

namespace tarnwick::PersonNames {

namespace {

using heuristics::isBlank;
using heuristics::WordTable;

struct TitleEntry {
    std::u16string_view units;
    bool needsDot = false;
};

const std::vector<TitleEntry>& titleTable() {
    static const std::vector<TitleEntry> table = [] {
        std::vector<TitleEntry> built;
        for (std::u16string_view e : heuristic_lists::titleEntries) {
            // Compared case-sensitively: M needs a dot, m is no entry at all.
            bool needsDot = false;
            for (std::u16string_view d : heuristic_lists::dotOnlyTitles) needsDot = needsDot || d == e;
            built.push_back(TitleEntry{e, needsDot});
        }
        std::stable_sort(built.begin(), built.end(),
                         [](const TitleEntry& a, const TitleEntry& b) { return a.units.size() > b.units.size(); });
        return built;
    }();
    return table;
}

const WordTable& ambiguousConnectors() {
    static const WordTable set(heuristic_lists::ambiguousConnectors);
    return set;
}

bool isJoiner(char16_t c) { return c == u'-' || c == u'\'' || c == u'\u2019'; }

bool isWeak(DetectionStrength s) { return s == DetectionStrength::heuristic || s == DetectionStrength::model; }

bool liesWithin(const Span& span, std::size_t size) {
    return span.location >= 0 && span.length >= 0 && saturatedEnd(span) <= static_cast<std::int64_t>(size);
}

std::int64_t afterDot(const Token& t) { return t.range.end + (t.dot ? 1 : 0); }

std::u16string decoded(std::u16string_view text, std::int64_t from, std::int64_t to) {
    return unicode::repairSurrogates(text.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)));
}

bool isCleanUpTrimmed(char16_t unit) {
    if (unicode::isSurrogate(unit)) return true;
    return unicode::isTrimSpace(unit) || unicode::isPunctuation(unit);
}

// Particles and initials pass a name run without ending it while no name word has been taken.
bool isPassable(std::size_t k, const std::vector<Token>& tokens, std::u16string_view text) {
    const Token& t = tokens[k];
    if (t.shape == Token::Shape::initial) return true;
    return t.shape == Token::Shape::lower && particles().contains(t.lower) && k + 1 < tokens.size() &&
           isSpaceRun(text, afterDot(t), tokens[k + 1].range.start);
}

// Steps back over up to three blanks before `position`; the title before them, if any.
std::optional<std::int64_t> titleAcrossBlanks(std::int64_t position, std::u16string_view text) {
    if (position <= 0 || position > static_cast<std::int64_t>(text.size()) ||
        !isBlank(text[static_cast<std::size_t>(position - 1)]))
        return std::nullopt;
    std::int64_t p = position;
    for (int steps = 0; steps < 3 && p > 0 && isBlank(text[static_cast<std::size_t>(p - 1)]); ++steps) --p;
    return titleBefore(p, text);
}

}  // namespace

const WordTable& titles() {
    static const WordTable set = [] {
        WordTable built;
        for (std::u16string_view e : heuristic_lists::titleEntries) built.insert(unicode::lowercased(e));
        return built;
    }();
    return set;
}

const WordTable& particles() {
    static const WordTable set(heuristic_lists::particles);
    return set;
}

const WordTable& institutionWords() {
    static const WordTable set(heuristic_lists::institutionWords);
    return set;
}

const WordTable& monthWords() {
    static const WordTable set(heuristic_lists::monthWords);
    return set;
}

const WordTable& stopWords() {
    static const WordTable set(heuristic_lists::stopWords);
    return set;
}

// The blanks are possessive and a match starts only at the first blank of a run: a run that does not
// lead to a connector fails once instead of once per blank.
const Pattern& connectorPattern() {
    static const Pattern pattern(
        u"(?<![ \\t\u00A0])[ \\t\u00A0]++(and|&|und|et|oraz|en|e|i|y)[ \\t\u00A0]++(?=\\p{Lu})");
    return pattern;
}

// A connector follows a blank right away, and each begins with one of these units; a name
// without such a pair (most of them) holds none.
bool mayHoldConnector(std::u16string_view text) {
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        const char16_t c = text[i];
        if (c != u' ' && c != u'\t' && c != u'\u00A0') continue;
        switch (text[i + 1]) {
            case u'a': case u'&': case u'u': case u'e': case u'o': case u'i': case u'y':
                return true;
            default:
                break;
        }
    }
    return false;
}

// Run on at most 40 units before a title; "\z" so that a trailing line break does not count as the end.
const Pattern& streetBeforePattern() {
    static const Pattern pattern(u"\\d+[A-Za-z]?[ \\t\u00A0]+(?:\\p{Lu}\\p{Ll}+[ \\t\u00A0]+){1,3}\\z");
    return pattern;
}

bool isWordUnit(char16_t unit) {
    if (unit < 0x80) return unicode::isAsciiLetter(unit) || unicode::isAsciiDigit(unit);
    if (unicode::isSurrogate(unit)) return true;
    return unicode::isAlphabetic(unit) || unicode::isNumeric(unit) || unicode::isCombiningMark(unit);
}

namespace {

// Text below U+0300: each unit is one character (a carriage return, alone or before a line feed,
// is no letter either way), so the letters are judged one unit at a time.
Token::Shape latinShape(std::u16string_view text, bool dotFollows) {
    enum : std::uint8_t { alphabetic = 1, lowercase = 2, uppercase = 4 };
    static const std::array<std::uint8_t, 0x300> properties = [] {
        std::array<std::uint8_t, 0x300> table{};
        for (char16_t c = 0; c < 0x300; ++c)
            table[c] = static_cast<std::uint8_t>((unicode::isAlphabetic(c) ? alphabetic : 0) |
                                                 (unicode::isLowercase(c) ? lowercase : 0) |
                                                 (unicode::isUppercase(c) ? uppercase : 0));
        return table;
    }();
    std::size_t letters = 0;
    bool firstUpper = false, anyLower = false, allLower = true;
    for (char16_t c : text) {
        const std::uint8_t p = properties[c];
        if (!(p & alphabetic)) {
            if (isJoiner(c)) continue;
            return Token::Shape::other;
        }
        const bool lower = p & lowercase;
        if (letters++ == 0) firstUpper = p & uppercase;
        anyLower = anyLower || lower;
        allLower = allLower && lower;
    }
    if (letters == 0) return Token::Shape::other;
    if (letters == 1) {
        if (firstUpper) return dotFollows ? Token::Shape::initial : Token::Shape::other;
        return Token::Shape::lower;
    }
    if (firstUpper) return anyLower ? Token::Shape::capitalised : Token::Shape::upper;
    return allLower ? Token::Shape::lower : Token::Shape::other;
}

// ASCII units by kind: the tokeniser looks each one up once instead of testing ranges.
enum AsciiKind : std::uint8_t { asciiWord = 1, asciiUpper = 2, asciiLower = 4, asciiDigit = 8 };
constexpr std::array<std::uint8_t, 128> asciiKinds = [] {
    std::array<std::uint8_t, 128> table{};
    for (char16_t c = u'A'; c <= u'Z'; ++c) table[c] = asciiWord | asciiUpper;
    for (char16_t c = u'a'; c <= u'z'; ++c) table[c] = asciiWord | asciiLower;
    for (char16_t c = u'0'; c <= u'9'; ++c) table[c] = asciiWord | asciiDigit;
    return table;
}();

// The shape of an ASCII word of letters, digits and joiners, as latinShape gives it, from the
// kinds of its units taken together, its count of letters and whether its first letter is a capital.
Token::Shape asciiShape(std::uint8_t kinds, std::size_t letters, bool firstUpper, bool dotFollows) {
    if ((kinds & asciiDigit) || letters == 0) return Token::Shape::other;
    if (letters == 1) {
        if (firstUpper) return dotFollows ? Token::Shape::initial : Token::Shape::other;
        return Token::Shape::lower;
    }
    if (firstUpper) return (kinds & asciiLower) ? Token::Shape::capitalised : Token::Shape::upper;
    return (kinds & asciiUpper) ? Token::Shape::other : Token::Shape::lower;
}

// An ASCII word by latinShape's rules, from one look-up per unit: most words a tagger or
// tokeniser asks about are ASCII.
std::optional<Token::Shape> asciiWordShape(std::u16string_view text, bool dotFollows) {
    std::uint8_t kinds = 0;
    std::size_t letters = 0;
    bool firstUpper = false;
    for (char16_t c : text) {
        if (c >= 0x80) return std::nullopt;
        const std::uint8_t kind = asciiKinds[c];
        if ((kind & (asciiUpper | asciiLower)) != 0) {
            if (letters++ == 0) firstUpper = (kind & asciiUpper) != 0;
            kinds |= kind;
        } else if (!isJoiner(c)) {
            // A digit or any other unit: no letter, so the word is of no shape of a name.
            return Token::Shape::other;
        }
    }
    return asciiShape(kinds, letters, firstUpper, dotFollows);
}

}  // namespace

Token::Shape shape(std::u16string_view text, bool dotFollows) {
    if (const auto ascii = asciiWordShape(text, dotFollows)) return *ascii;
    if (std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x300; })) return latinShape(text, dotFollows);
    bool otherCharacter = false;
    std::vector<std::u16string_view> letters;
    heuristics::forEachCharacter(text, [&](std::size_t start, std::size_t end) {
        const std::u16string_view c = text.substr(start, end - start);
        if (unicode::isAlphabetic(unicode::scalarAt(text, start))) {
            letters.push_back(c);
        } else if (!(c.size() == 1 && isJoiner(c[0]))) {
            otherCharacter = true;
            return false;
        }
        return true;
    });
    if (otherCharacter || letters.empty()) return Token::Shape::other;
    const bool firstUpper = heuristics::isUpperCharacter(letters.front());
    if (letters.size() == 1) {
        if (firstUpper) return dotFollows ? Token::Shape::initial : Token::Shape::other;
        return Token::Shape::lower;
    }
    if (firstUpper) {
        const bool anyLower = std::any_of(letters.begin(), letters.end(), heuristics::isLowerCharacter);
        return anyLower ? Token::Shape::capitalised : Token::Shape::upper;
    }
    const bool allLower = std::all_of(letters.begin(), letters.end(), heuristics::isLowerCharacter);
    return allLower ? Token::Shape::lower : Token::Shape::other;
}

namespace {

// Units below U+0300: whether each is a word unit, and below U+0250 its lower case (there
// lowercased maps one unit at a time, U+0130 aside).
struct LatinUnits {
    std::array<bool, 0x300> word{};
    std::array<char16_t, 0x250> lower{};
};

const LatinUnits& latinUnits() {
    static const LatinUnits units = [] {
        LatinUnits built;
        for (char16_t c = 0; c < 0x300; ++c) built.word[c] = isWordUnit(c);
        for (char16_t c = 0; c < 0x250; ++c) {
            const std::u16string lower = unicode::lowercased(std::u16string_view(&c, 1));
            built.lower[c] = lower.size() == 1 ? lower[0] : c;  // U+0130 only, which is never looked up
        }
        return built;
    }();
    return units;
}

inline bool isWordUnitFast(char16_t c, const LatinUnits& latin) {
    if (c < 0x80) return (asciiKinds[c] & asciiWord) != 0;
    return c < 0x300 ? latin.word[c] : isWordUnit(c);
}

// The tokens from `from` on, which must be no unit of a token (nor follow a joiner that may be one);
// stops after `most` tokens that start at or after `counted`.
void appendTokens(std::u16string_view text, std::size_t from, std::size_t counted, std::size_t most,
                  std::vector<Token>& out) {
    const LatinUnits& latin = latinUnits();
    const std::size_t n = text.size();
    std::size_t i = from;
    std::size_t seen = 0;
    while (seen < most) {
        while (i < n && !isWordUnitFast(text[i], latin)) ++i;
        if (i >= n) break;
        const std::size_t start = i;
        bool ascii = true;
        // Every unit is below U+0250 and none is U+0130.
        bool latinWord = true;
        // Of the ASCII units of the word: their kinds together, and how many joiners there are.
        std::uint8_t kinds = 0;
        std::size_t joiners = 0;
        while (i < n) {
            const char16_t c = text[i];
            if (c < 0x80) {
                const std::uint8_t kind = asciiKinds[c];
                if (kind & asciiWord) {
                    kinds |= kind;
                    ++i;
                    continue;
                }
                if (!isJoiner(c)) break;
            } else if (isWordUnitFast(c, latin)) {
                ascii = false;
                latinWord = latinWord && c < 0x250 && c != 0x130;
                i += (unicode::isHighSurrogate(c) && i + 1 < n) ? 2 : 1;
                continue;
            } else if (!isJoiner(c)) {
                break;
            }
            // A joiner stays in the word only between word units.
            if (i + 1 >= n || !isWordUnitFast(text[i + 1], latin)) break;
            // A possessive 's ends the word before the apostrophe.
            if (c != u'-' && (text[i + 1] == u's' || text[i + 1] == u'S') &&
                (i + 2 >= n || !isWordUnitFast(text[i + 2], latin)))
                break;
            ascii = ascii && c < 0x80;
            latinWord = latinWord && c < 0x250;
            ++joiners;
            ++i;
        }
        // Built where it is kept: a token moved in would copy its string once more.
        Token& t = out.emplace_back();
        t.range = heuristics::TextRange{static_cast<std::int64_t>(start), static_cast<std::int64_t>(i)};
        t.dot = i < n && text[i] == u'.';
        if (ascii) {
            // Most words: nothing to repair, and every unit a letter, digit or joiner of one unit.
            // Appended to the empty string: cheaper than an assignment, which must allow for overlap.
            t.lower.append(text.data() + start, i - start);
            if (kinds & asciiUpper)
                for (char16_t& c : t.lower)
                    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
            // A word begins with a letter or digit; with no digit in it, every unit but the joiners is a letter.
            t.shape = asciiShape(kinds, i - start - joiners, (asciiKinds[text[start]] & asciiUpper) != 0, t.dot);
        } else if (latinWord) {
            // Accented Latin letters: nothing to repair either, and lower case from the table.
            const std::u16string_view written = text.substr(start, i - start);
            t.lower.append(written);
            for (char16_t& c : t.lower) c = latin.lower[c];
            t.shape = latinShape(written, t.dot);
        } else {
            const std::u16string repaired = unicode::repairSurrogates(text.substr(start, i - start));
            t.lower = unicode::lowercased(repaired);
            t.shape = shape(repaired, t.dot);
        }
        if (start >= counted) ++seen;
    }
}

}  // namespace

std::vector<Token> tokens(std::u16string_view text) {
    std::vector<Token> out;
    // Room for the words of running text (a word and its gap take six units or more), so that the
    // tokens are seldom moved while the list grows; bounded for long texts of few words.
    out.reserve(std::min<std::size_t>(text.size() / 6 + 1, 4096));
    appendTokens(text, 0, 0, std::numeric_limits<std::size_t>::max(), out);
    return out;
}

namespace {

struct KeptTokens {
    std::u16string text;
    std::vector<Token> tokens;
    bool held = false;
};

thread_local KeptTokens kept;

}  // namespace

const std::vector<Token>& keptTokens(std::u16string_view text) {
    KeptTokens& k = kept;
    if (!k.held || k.text != text) {
        k.held = false;
        k.text.assign(text);
        k.tokens = tokens(text);
        k.held = true;
    }
    return k.tokens;
}

std::vector<Token> takenTokens(std::u16string_view text) {
    KeptTokens& k = kept;
    if (!k.held || k.text != text) return tokens(text);
    k.held = false;
    // A long text's copy is not held on to; a paragraph's room is reused by the next.
    if (k.text.capacity() > 4096) std::u16string().swap(k.text);
    return std::exchange(k.tokens, {});
}

bool isSpaceRun(std::u16string_view text, std::int64_t from, std::int64_t to) {
    if (from < 0 || from >= to || to - from > 3 || to > static_cast<std::int64_t>(text.size())) return false;
    for (std::int64_t i = from; i < to; ++i)
        if (!isBlank(text[static_cast<std::size_t>(i)])) return false;
    return true;
}

bool isSpaceGap(std::u16string_view text, const Token& token, std::int64_t position) {
    if (token.shape == Token::Shape::initial) {
        const std::int64_t gapStart = token.range.end + 1;
        return position == gapStart || isSpaceRun(text, gapStart, position);
    }
    if (token.dot) return false;
    return isSpaceRun(text, token.range.end, position);
}

namespace {

// isNameWord's lists asked one by one: each look-up normalises and hashes the word again.
bool isInNoList(std::u16string_view lowerWord) {
    if (stopWords().contains(lowerWord) || monthWords().contains(lowerWord) || titles().contains(lowerWord) ||
        commonWords().contains(lowerWord))
        return false;
    if (FormVocabulary::legalFormSuffixes().contains(lowerWord) || FormVocabulary::connectors().contains(lowerWord))
        return false;
    for (const FormVocabulary::Phrase& p : FormVocabulary::phrases(lowerWord))
        if (p.words.size() == 1) return false;
    return true;
}

bool isSeparator(char16_t c) { return c == u' ' || c == u'\n'; }

// The same lists as one set of composed entries. An entry with a blank or line feed is left out:
// only a word holding one can match it, and such words go through the lists one by one.
const WordSet& nonNameWords() {
    static const WordSet set = [] {
        std::u16string text(wordlist_text::commonWords());
        const auto add = [&](std::u16string_view entry) {
            if (entry.empty() || std::any_of(entry.begin(), entry.end(), isSeparator)) return;
            text += u'\n';
            text += entry;
        };
        for (std::u16string_view e : heuristic_lists::stopWords) add(unicode::nfc(e));
        for (std::u16string_view e : heuristic_lists::monthWords) add(unicode::nfc(e));
        for (std::u16string_view e : heuristic_lists::titleEntries) add(unicode::nfc(unicode::lowercased(e)));
        for (std::u16string_view e : heuristic_lists::legalFormSuffixes) add(unicode::nfc(e));
        for (std::u16string_view e : heuristic_lists::connectors) add(unicode::nfc(e));
        for (std::u16string_view key : FormVocabulary::singleWordPhrases()) add(key);
        return wordSet(text);
    }();
    return set;
}

}  // namespace

bool isNameWord(std::u16string_view lowerWord) {
    if (!heuristics::beginsWithTwoCharacters(lowerWord) && unicode::graphemeCount(lowerWord) <= 1) return false;
    if (std::any_of(lowerWord.begin(), lowerWord.end(), isSeparator)) return isInNoList(lowerWord);
    return !nonNameWords().contains(lowerWord);
}

bool isTitle(std::u16string_view word) {
    std::u16string lower = unicode::lowercased(word);
    while (!lower.empty() && lower.back() == u'.') lower.pop_back();
    return titles().contains(lower);
}

bool nextIsInstitutionWord(std::size_t index, const std::vector<Token>& tokens, std::u16string_view text) {
    if (index + 1 >= tokens.size()) return false;
    const Token& next = tokens[index + 1];
    if (!isSpaceRun(text, afterDot(tokens[index]), next.range.start)) return false;
    if (next.shape != Token::Shape::capitalised && next.shape != Token::Shape::upper) return false;
    return institutionWords().contains(next.lower) || FormVocabulary::legalFormSuffixes().contains(next.lower);
}

GivenNameKind givenNameKind(std::u16string_view lowerWord) {
    if (givenNames().contains(lowerWord)) return GivenNameKind::listedGivenName;
    if (givenNameWords().contains(lowerWord)) return GivenNameKind::givenNameWord;
    const std::size_t hyphen = lowerWord.find(u'-');
    if (hyphen != std::u16string_view::npos && givenNames().contains(lowerWord.substr(0, hyphen)))
        return GivenNameKind::listedGivenName;
    return GivenNameKind::notAGivenName;
}

bool holdsTitleBeforeBlank(std::u16string_view text) {
    // The entries by their first unit; every one begins with an ASCII letter.
    static const auto byFirst = [] {
        std::array<std::vector<TitleEntry>, 128> table;
        for (const TitleEntry& entry : titleTable()) table[entry.units.front() & 0x7F].push_back(entry);
        return table;
    }();
    // ASCII units after which no title can begin: word units and the full stop.
    static constexpr std::array<bool, 128> joinsNext = [] {
        std::array<bool, 128> table{};
        for (std::size_t c = 0; c < 128; ++c) table[c] = (asciiKinds[c] & asciiWord) != 0 || c == u'.';
        return table;
    }();
    const std::size_t n = text.size();
    bool afterBreak = true;  // no word unit nor full stop right before s
    for (std::size_t s = 0; s < n;) {
        const char16_t first = text[s];
        if (first >= 0x80) {
            afterBreak = !isWordUnit(first);
            ++s;
            continue;
        }
        if (afterBreak) {
            for (const TitleEntry& entry : byFirst[first]) {
                if (text.substr(s, entry.units.size()) != entry.units) continue;
                std::size_t k = s + entry.units.size();
                if (k < n && text[k] == u'.') {
                    ++k;
                } else if (entry.needsDot) {
                    continue;
                }
                if (k < n && isBlank(text[k])) return true;
            }
        }
        afterBreak = !joinsNext[first];
        ++s;
        // No title begins inside a word: its ASCII units are passed in one go.
        if (!afterBreak)
            while (s < n && text[s] < 0x80 && joinsNext[text[s]]) ++s;
    }
    return false;
}

std::optional<std::int64_t> titleBefore(std::int64_t position, std::u16string_view text) {
    if (position < 0 || position > static_cast<std::int64_t>(text.size())) return std::nullopt;
    const bool dotted = position >= 1 && text[static_cast<std::size_t>(position - 1)] == u'.';
    const std::int64_t end = dotted ? position - 1 : position;
    if (end < 1) return std::nullopt;
    // Only entries ending in the unit before `end` can match; each group keeps the table's order.
    static const std::array<std::vector<TitleEntry>, 128> byLast = [] {
        std::array<std::vector<TitleEntry>, 128> table;
        for (const TitleEntry& entry : titleTable()) table[entry.units.back() & 0x7F].push_back(entry);
        return table;
    }();
    for (const TitleEntry& entry : byLast[text[static_cast<std::size_t>(end - 1)] & 0x7F]) {
        if (entry.needsDot && !dotted) continue;
        const auto length = static_cast<std::int64_t>(entry.units.size());
        if (length > end) continue;
        const std::int64_t start = end - length;
        if (text.substr(static_cast<std::size_t>(start), entry.units.size()) != entry.units) continue;
        if (start > 0) {
            const char16_t before = text[static_cast<std::size_t>(start - 1)];
            if (isWordUnit(before) || before == u'.') continue;
        }
        if (!dotted && entry.units == u"Dr") {
            // "12 Oak Dr" abbreviates Drive.
            const std::int64_t from = std::max<std::int64_t>(0, start - 40);
            if (streetBeforePattern().foundIn(decoded(text, from, start))) continue;
        }
        return start;
    }
    return std::nullopt;
}

std::vector<std::size_t> passableRuns(const std::vector<Token>& tokens, std::u16string_view text) {
    const std::size_t n = tokens.size();
    std::vector<std::size_t> runs(n, n);
    for (std::size_t k = n; k-- > 0;) {
        if (!isPassable(k, tokens, text)) {
            runs[k] = k;
            continue;
        }
        const std::size_t next = k + 1;
        if (next == n || !isSpaceGap(text, tokens[k], tokens[next].range.start) || runs[next] == next)
            runs[k] = next;
        else
            runs[k] = runs[next];
    }
    return runs;
}

std::optional<std::size_t> nameRunEnd(std::size_t start, const std::vector<Token>& tokens, std::u16string_view text,
                                      int maximum, const std::vector<std::size_t>* runs) {
    if (start >= tokens.size() || maximum <= 0) return std::nullopt;
    if (runs && runs->size() != tokens.size()) runs = nullptr;
    std::optional<std::size_t> result;
    int count = 0;
    std::size_t k = start;
    while (k < tokens.size()) {
        if (k > start && !isSpaceGap(text, tokens[k - 1], tokens[k].range.start)) break;
        const Token& t = tokens[k];
        switch (t.shape) {
            case Token::Shape::capitalised: {
                const bool nameWord = isNameWord(t.lower);
                if (!nameWord && givenNameKind(t.lower) == GivenNameKind::notAGivenName) return result;
                ++count;
                if (nameWord) result = k;
                break;
            }
            case Token::Shape::lower:
                if (!isPassable(k, tokens, text)) return result;
                break;
            case Token::Shape::initial:
                if (result) return result;
                break;
            case Token::Shape::upper:
            case Token::Shape::other:
                return result;
        }
        if (count >= maximum) break;
        // Before the first name word, a run of initials and particles is passed in one step.
        if (!result && runs && (*runs)[k] > k) {
            k = (*runs)[k];
            continue;
        }
        ++k;
    }
    return result;
}

std::vector<Detection> cleanUp(std::vector<Detection> detections) {
    const bool anySpaced = std::any_of(detections.begin(), detections.end(), [](const Detection& d) {
        return d.category == EntityCategory::person && d.text.find(u' ') != std::u16string::npos;
    });
    if (!anySpaced) return detections;

    std::vector<Detection> out;
    out.reserve(detections.size());
    for (Detection& d : detections) {
        const bool candidate = d.category == EntityCategory::person && d.strength <= DetectionStrength::structural &&
                               d.text.find(u' ') != std::u16string::npos;
        if (!candidate) {
            out.push_back(std::move(d));
            continue;
        }
        const std::u16string_view text = d.text;
        if (!guided::mayMatch(mayHoldConnector(text))) {
            out.push_back(std::move(d));
            continue;
        }
        std::vector<heuristics::TextRange> pieces;
        bool ambiguous = false;
        std::size_t pieceStart = 0;
        Pattern::Matcher m = connectorPattern().matcher(text);
        while (m.find()) {
            const Span whole = m.range();
            pieces.push_back({static_cast<std::int64_t>(pieceStart), whole.location});
            pieceStart = static_cast<std::size_t>(whole.end());
            ambiguous = ambiguous || ambiguousConnectors().contains(m.text(1));
        }
        if (pieces.empty()) {
            out.push_back(std::move(d));
            continue;
        }
        pieces.push_back({static_cast<std::int64_t>(pieceStart), static_cast<std::int64_t>(text.size())});

        bool allPass = true;
        for (heuristics::TextRange& p : pieces) {
            while (p.start < p.end && isCleanUpTrimmed(text[static_cast<std::size_t>(p.start)])) ++p.start;
            while (p.end > p.start && isCleanUpTrimmed(text[static_cast<std::size_t>(p.end - 1)])) --p.end;
            const std::u16string_view piece = text.substr(static_cast<std::size_t>(p.start),
                                                          static_cast<std::size_t>(p.end - p.start));
            bool passes = !piece.empty() && heuristics::containsUppercase(piece) && piece.size() >= 2;
            if (passes && ambiguous) {
                // Two words at least: "Ana y Juan" stays one detection.
                std::size_t wordsFound = 0;
                for (std::size_t i = 0; i < piece.size() && wordsFound < 2; ++i)
                    if (piece[i] != u' ' && (i == 0 || piece[i - 1] == u' ')) ++wordsFound;
                passes = wordsFound >= 2;
            }
            if (!passes) {
                allPass = false;
                break;
            }
        }
        if (!allPass) {
            out.push_back(std::move(d));
            continue;
        }
        for (const heuristics::TextRange& p : pieces) {
            Detection part = d;
            part.span = Span{d.span.location + p.start, p.end - p.start};
            part.text = text.substr(static_cast<std::size_t>(p.start), static_cast<std::size_t>(p.end - p.start));
            out.push_back(std::move(part));
        }
    }
    return out;
}

bool mayBeExtended(const Detection& detection) {
    return detection.category == EntityCategory::person && isWeak(detection.strength);
}

std::vector<Detection> extendNames(std::vector<Detection> detections, std::u16string_view text) {
    const bool anyWeakPerson = std::any_of(detections.begin(), detections.end(), mayBeExtended);
    if (!anyWeakPerson) return detections;
    // Each name needs only its own tokens, two before and two after: those of a window that begins
    // where no token can be (a unit neither of a word nor a joiner) and spans three runs of word
    // units before the name's start, so the segment is not tokenised for a few names in it.
    const LatinUnits& latin = latinUnits();
    const auto outside = [&](std::size_t at) { return !isWordUnitFast(text[at], latin) && !isJoiner(text[at]); };
    // Several detectors often find a name at the same start; its window is read once. The names are
    // taken in order of their start, so those of one start follow each other and share one window:
    // a long text holds thousands of names, and a search along a list would be quadratic.
    std::vector<std::size_t> order;
    for (std::size_t k = 0; k < detections.size(); ++k) {
        const Detection& d = detections[k];
        if (d.category == EntityCategory::person && isWeak(d.strength) && liesWithin(d.span, text.size()))
            order.push_back(k);
    }
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return detections[a].span.location < detections[b].span.location;
    });
    // Three runs before and three tokens from the start: one block, reused from window to window.
    std::vector<Token> near;
    near.reserve(8);
    std::size_t windowStart = std::numeric_limits<std::size_t>::max();
    for (const std::size_t k : order) {
        Detection& d = detections[k];
        const auto start = static_cast<std::size_t>(d.span.location);
        if (start != windowStart) {
            windowStart = start;
            std::size_t from = start;
            for (int runs = 0; from > 0 && runs < 3;) {
                while (from > 0 && outside(from - 1)) --from;
                bool word = false;
                for (; from > 0 && !outside(from - 1); --from)
                    if (isWordUnitFast(text[from - 1], latin)) word = true;
                if (word) ++runs;
            }
            near.clear();
            appendTokens(text, from, start, 3, near);
        }
        d = extendName(std::move(d), text, near);
    }
    return detections;
}

Detection extendName(Detection detection, std::u16string_view text, const std::vector<Token>& all) {
    if (detection.category != EntityCategory::person || !isWeak(detection.strength) ||
        !liesWithin(detection.span, text.size()))
        return detection;
    const std::int64_t s = detection.span.location;
    const std::int64_t e = saturatedEnd(detection.span);
    const auto first = std::lower_bound(all.begin(), all.end(), s,
                                        [](const Token& t, std::int64_t at) { return t.range.start < at; });
    if (first == all.end() || first->range.start >= e) return detection;
    const auto i = static_cast<std::size_t>(first - all.begin());
    std::int64_t n = s;

    // A given name or initials right before the detection.
    for (std::size_t back = 1; back <= 2 && back <= i; ++back) {
        const Token& t = all[i - back];
        if (!isSpaceRun(text, afterDot(t), all[i - back + 1].range.start)) break;
        const bool taken = t.shape == Token::Shape::initial ||
                           (t.shape == Token::Shape::capitalised &&
                            givenNameKind(t.lower) == GivenNameKind::listedGivenName);
        if (!taken) break;
        n = t.range.start;
    }

    // Up to three stacked titles (Prof. Dr. Ing.).
    for (int stacked = 0; stacked < 3; ++stacked) {
        const auto title = titleAcrossBlanks(n, text);
        if (!title) break;
        n = *title;
    }

    // A surname after a lone given name.
    std::int64_t newEnd = e;
    std::size_t inside = 0;
    for (std::size_t k = i; k < all.size() && all[k].range.end <= e && inside < 2; ++k) ++inside;
    if (inside == 1 && givenNameKind(all[i].lower) == GivenNameKind::listedGivenName && i + 1 < all.size()) {
        const Token& next = all[i + 1];
        if (next.shape == Token::Shape::capitalised && isNameWord(next.lower) &&
            isSpaceRun(text, afterDot(all[i]), next.range.start) && !nextIsInstitutionWord(i + 1, all, text))
            newEnd = next.range.end;
    }

    if (n == s && newEnd == e) return detection;
    detection.span = Span{n, newEnd - n};
    detection.text = decoded(text, n, newEnd);
    return detection;
}

}  // namespace tarnwick::PersonNames
