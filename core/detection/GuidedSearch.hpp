#pragma once
// Searching a pattern only where a match can start.
//
// Some rule patterns scan a long run of characters from every position inside it and then fail,
// which makes a plain left-to-right search quadratic in the run's length. When a failed try at one
// position proves that every position up to some later point fails as well, the search may jump
// there and still find exactly the matches a plain search finds. The callers state, per pattern,
// where a match may start and how far a failure reaches.

#include <algorithm>
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/document/Pattern.hpp"
#include "core/document/Unicode.hpp"

namespace tarnwick::guided {

inline constexpr std::size_t noStart = std::u16string_view::npos;

// While on (on this thread), every guided search and every cheap check that lets a caller skip a
// pattern runs the plain search instead: what the shortcuts must reproduce.
inline bool& plainSearchFlag() {
    thread_local bool on = false;
    return on;
}
inline bool plainSearch() { return plainSearchFlag(); }

class PlainSearchScope {
public:
    PlainSearchScope() : was_(plainSearchFlag()) { plainSearchFlag() = true; }
    ~PlainSearchScope() { plainSearchFlag() = was_; }
    PlainSearchScope(const PlainSearchScope&) = delete;
    PlainSearchScope& operator=(const PlainSearchScope&) = delete;

private:
    bool was_;
};

// A cheap check that proves a pattern cannot match; with the plain search on it never does.
inline bool mayMatch(bool possible) { return possible || plainSearch(); }

template <typename Visit>
void forEachPlainMatch(const Pattern& pattern, std::u16string_view text, Visit&& visit) {
    Pattern::Matcher matcher = pattern.matcher(text);
    while (matcher.find()) visit(matcher);
}

// Tries the pattern at `at`, seeing the text around it; the matcher is made on the first try.
inline bool lookingAtFrom(const Pattern& pattern, std::u16string_view text, std::size_t at,
                          std::optional<Pattern::Matcher>& made) {
    if (!made) made.emplace(pattern.matcher(text));
    made->setRegion(at, text.size());
    // Look-behind, word boundaries and anchors see the whole text, as in a plain search.
    made->useTransparentBounds(true);
    made->useAnchoringBounds(false);
    return made->lookingAt();
}

// Tries each start `nextStart` gives, left to right; `tryAt(at)` returns where the next start may
// be, and the walk always moves on by at least one unit.
template <typename NextStart, typename TryAt>
void walkStarts(std::size_t n, NextStart&& nextStart, TryAt&& tryAt) {
    std::size_t from = 0;
    while (from <= n) {
        const std::size_t at = nextStart(from);
        if (at == noStart || at > n) return;
        const std::size_t next = tryAt(at);
        from = next > at ? next : at + 1;
    }
}

// `nextStart(from)`: the first position at or after `from` where a match may start, or noStart.
// `afterFailure(at)`: a position after `at` before which no match can start, given that none
// starts at `at`. `visit(matcher)` sees each match, left to right, non-overlapping.
template <typename NextStart, typename AfterFailure, typename Visit>
void forEachMatch(const Pattern& pattern, std::u16string_view text, NextStart&& nextStart,
                  AfterFailure&& afterFailure, Visit&& visit) {
    if (plainSearch()) {
        forEachPlainMatch(pattern, text, visit);
        return;
    }
    // Made at the first start: most texts give none.
    std::optional<Pattern::Matcher> made;
    walkStarts(text.size(), nextStart, [&](std::size_t at) -> std::size_t {
        if (!lookingAtFrom(pattern, text, at, made)) return afterFailure(at);
        visit(*made);
        return static_cast<std::size_t>(made->range().end());
    });
}

// A match of a built-in pattern at one position worked out without the expression engine, which
// spends thousands of instructions on a match a short walk over ASCII units decides: no match,
// a match ending at `end`, or open when a unit beyond ASCII could change the answer.
struct HandMatch {
    enum Kind : std::uint8_t { none, match, open };
    Kind kind = open;
    std::size_t end = 0;
    static HandMatch noMatch() { return {none, 0}; }
    static HandMatch endingAt(std::size_t end) { return {match, end}; }
    static HandMatch undecided() { return {open, 0}; }
};

// The match at `at` as `byHand(text, at)` works it out, or as the pattern finds it there (seeing
// the text around it) where that is open.
template <typename ByHand>
HandMatch matchAt(const Pattern& pattern, std::u16string_view text, std::size_t at,
                  std::optional<Pattern::Matcher>& made, ByHand&& byHand) {
    const HandMatch hand = byHand(text, at);
    if (hand.kind != HandMatch::open) return hand;
    if (!lookingAtFrom(pattern, text, at, made)) return HandMatch::noMatch();
    return HandMatch::endingAt(static_cast<std::size_t>(made->range().end()));
}

// forEachMatch for a pattern whose matches `byHand` works out; `visit(span)` sees each match.
template <typename NextStart, typename ByHand, typename Visit>
void forEachMatchByHand(const Pattern& pattern, std::u16string_view text, NextStart&& nextStart, ByHand&& byHand,
                        Visit&& visit) {
    if (plainSearch()) {
        forEachPlainMatch(pattern, text, [&](const Pattern::Matcher& m) { visit(m.range()); });
        return;
    }
    std::optional<Pattern::Matcher> made;
    walkStarts(text.size(), nextStart, [&](std::size_t at) -> std::size_t {
        const HandMatch found = matchAt(pattern, text, at, made, byHand);
        if (found.kind != HandMatch::match) return at + 1;
        visit(Span{static_cast<std::int64_t>(at), static_cast<std::int64_t>(found.end - at)});
        return found.end;
    });
}

// The unit at `at` is the second of a surrogate pair.
inline bool insidePair(std::u16string_view text, std::size_t at) {
    return at > 0 && text[at] >= 0xDC00 && text[at] <= 0xDFFF && text[at - 1] >= 0xD800 && text[at - 1] <= 0xDBFF;
}

// Tries the pattern only at the positions where `canStart(text, at)` holds, which it must wherever
// a match can start. The middle of a surrogate pair is never tried, as in a plain search. The test
// is asked at every unit: given as a lambda it is inlined, given as a function's name it is a call
// through a pointer each time. It has no side effects, so it is asked before the pair check: it
// rules out most units.
template <typename CanStart>
auto startsWhere(std::u16string_view text, CanStart& canStart) {
    return [text, &canStart](std::size_t from) {
        for (; from < text.size(); ++from)
            if (canStart(text, from) && !insidePair(text, from)) return from;
        return noStart;
    };
}

template <typename CanStart, typename Visit>
void forEachMatchWhere(const Pattern& pattern, std::u16string_view text, CanStart&& canStart, Visit&& visit) {
    forEachMatch(pattern, text, startsWhere(text, canStart), [](std::size_t at) { return at + 1; }, visit);
}

// The same, with `canStart` asked only at `positions` (ascending), which hold every position
// where it can be true; several patterns over one text can share them.
template <typename CanStart>
auto startsAmong(std::u16string_view text, const std::vector<std::size_t>& positions, CanStart& canStart) {
    return [text, &positions, &canStart, index = std::size_t{0}](std::size_t from) mutable {
        while (index < positions.size() && positions[index] < from) ++index;
        for (; index < positions.size(); ++index) {
            const std::size_t at = positions[index];
            if (canStart(text, at) && !insidePair(text, at)) return at;
        }
        return noStart;
    };
}

template <typename CanStart, typename Visit>
void forEachMatchAmong(const Pattern& pattern, std::u16string_view text, const std::vector<std::size_t>& positions,
                       CanStart&& canStart, Visit&& visit) {
    forEachMatch(pattern, text, startsAmong(text, positions, canStart), [](std::size_t at) { return at + 1; }, visit);
}

// ---- Start tests -------------------------------------------------------------------------------
// Each answers from the code units alone and says yes whenever a non-ASCII unit leaves the answer
// open; the pattern itself decides there.

inline bool isAsciiWordUnit(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
}
inline bool isAsciiDigitUnit(char16_t c) { return c >= u'0' && c <= u'9'; }
inline bool isAsciiUpperUnit(char16_t c) { return c >= u'A' && c <= u'Z'; }

// "\b" may hold before `at`, where a word character has to follow: only an ASCII word character
// right before an ASCII unit rules it out.
inline bool mayBeWordStart(std::u16string_view text, std::size_t at) {
    return at == 0 || text[at] >= 0x80 || !isAsciiWordUnit(text[at - 1]);
}

// "\b" and then a word character may stand at `at`: an ASCII word character right before leaves
// no boundary before a word character, whatever unit follows.
inline bool mayStartWord(std::u16string_view text, std::size_t at) {
    return at == 0 || !isAsciiWordUnit(text[at - 1]);
}

// "\d" may match at `at`.
inline bool mayBeDigit(std::u16string_view text, std::size_t at) {
    return at < text.size() && (isAsciiDigitUnit(text[at]) || text[at] >= 0x80);
}

// "\d" matches at `at`, where a match begins: a unit beyond ASCII is a digit when the scalar it
// begins is one (most are letters, which a test of the unit alone would let through). Only for a
// match's first unit: inside a number a unit may be the second half of a digit.
inline bool startsWithDigit(std::u16string_view text, std::size_t at) {
    if (at >= text.size()) return false;
    const char16_t c = text[at];
    return c < 0x80 ? isAsciiDigitUnit(c) : unicode::isDecimalDigit(unicode::scalarAt(text, at));
}

// A match beginning with "(?<!\d)\d" may start at `at`.
inline bool mayStartDigitRun(std::u16string_view text, std::size_t at) {
    return startsWithDigit(text, at) && (at == 0 || !isAsciiDigitUnit(text[at - 1]));
}

// A match beginning with "\b\d" may start at `at`.
inline bool mayStartNumber(std::u16string_view text, std::size_t at) {
    return startsWithDigit(text, at) && mayStartWord(text, at);
}

// The positions of the ASCII letters and digits that no ASCII letter or digit precedes, and of
// the non-ASCII units: every position where a test asking for a word start (or for no letter or
// number before a capital) can say yes.
// They are appended to `out`, which a caller may keep from text to text.
inline void wordStartMarks(std::u16string_view text, std::vector<std::size_t>& out) {
    bool afterAlnum = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        const bool alnum = c < 0x80 && isAsciiWordUnit(c) && c != u'_';
        if (c >= 0x80 || (alnum && !afterAlnum)) out.push_back(i);
        afterAlnum = alnum;
    }
}


// The units beyond ASCII that some letter case or case folding turns into letters beginning with
// an ASCII one (sharp s, dotted and dotless i, long s, Kelvin sign, the Latin ligatures, ...).
// No other unit can begin a match of a keyword that begins with an ASCII letter.
inline bool mayFoldToAscii(char16_t c) {
    return c == 0x00DF || c == 0x0130 || c == 0x0131 || c == 0x017F || c == 0x01F0 || (c >= 0x1E96 && c <= 0x1E9A) ||
           c == 0x1E9E || c == 0x212A || (c >= 0xFB00 && c <= 0xFB06);
}

// Which pairs of ASCII units occur next to each other in a text: a literal with a pair that does
// not occur cannot occur either. The units that occur are noted first and asked first: most short
// texts lack a unit of every literal asked about, and then the pairs are never gathered. The same
// pass notes whether a unit beyond ASCII may fold to ASCII letters.
class AsciiPairs {
public:
    // A text longer than `gatherFrom` units holds the units of nearly every literal: its pairs are
    // gathered at once, in the same pass.
    explicit AsciiPairs(std::u16string_view text, std::size_t gatherFrom = 256) : text_(text) {
        // Kept in registers: the array member would be loaded and stored at every unit.
        std::uint64_t low = 0;
        std::uint64_t high = 0;
        bool folds = false;
        const auto note = [&](char16_t c) {
            const std::uint64_t bit = std::uint64_t{1} << (c & 63);
            if (c < 64)
                low |= bit;
            else if (c < 0x80)
                high |= bit;
            else
                folds = folds || mayFoldToAscii(c);
        };
        if (text.size() <= gatherFrom) {
            for (const char16_t c : text) note(c);
        } else {
            auto& seen = seen_.emplace();
            const std::size_t last = text.size() - 1;
            for (std::size_t i = 0; i < last; ++i) {
                const char16_t c = text[i];
                note(c);
                // Both below 128, so the index is in range: no checked set().
                if (c < 0x80 && text[i + 1] < 0x80) seen[c * 128 + text[i + 1]] = true;
            }
            note(text[last]);
        }
        units_ = {low, high};
        folds_ = folds;
    }

    bool holdsUnit(char16_t c) const { return c < 0x80 && occurs(c); }
    // Whether a unit beyond ASCII that may fold to ASCII letters occurs (see mayFoldToAscii).
    bool holdsFoldingUnit() const { return folds_; }

    // The units of a literal's all-ASCII pairs: the text must hold each for mayContain to say yes.
    using Units = std::array<std::uint64_t, 2>;
    static Units unitsOf(std::u16string_view literal) {
        Units out = {};
        for (std::size_t i = 0; i + 1 < literal.size(); ++i) {
            if (literal[i] >= 0x80 || literal[i + 1] >= 0x80) continue;
            for (char16_t c : {literal[i], literal[i + 1]}) out[c >> 6] |= std::uint64_t{1} << (c & 63);
        }
        return out;
    }
    bool holdsUnits(const Units& units) const {
        return (units[0] & ~units_[0]) == 0 && (units[1] & ~units_[1]) == 0;
    }

    bool mayContain(std::u16string_view literal) const {
        if (!seen_ && !unitsOccur(literal, false)) return false;
        const auto& seen = pairs();
        for (std::size_t i = 0; i + 1 < literal.size(); ++i) {
            if (literal[i] >= 0x80 || literal[i + 1] >= 0x80) continue;
            if (!seen.test(literal[i] * 128 + literal[i + 1])) return false;
        }
        return true;
    }

    // The same for a literal matched in any letter case, given in lower case. Only for literals
    // that no unit beyond ASCII can fold into a piece of: none with an 's', 'k' or 'i', "ff" or "fl".
    bool mayContainInAnyCase(std::u16string_view literal) const {
        if (!seen_ && !unitsOccur(literal, true)) return false;
        const auto& seen = pairs();
        for (std::size_t i = 0; i + 1 < literal.size(); ++i) {
            const char16_t a = literal[i];
            const char16_t b = literal[i + 1];
            if (a >= 0x80 || b >= 0x80) continue;
            if (!seen.test(a * 128 + b) && !seen.test(upper(a) * 128 + b) && !seen.test(a * 128 + upper(b)) &&
                !seen.test(upper(a) * 128 + upper(b)))
                return false;
        }
        return true;
    }

private:
    static char16_t upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

    bool occurs(char16_t c) const { return (units_[c >> 6] >> (c & 63)) & 1; }

    // Both units of every all-ASCII pair of the literal occur (in either case when asked): what
    // the pair test needs anyway.
    bool unitsOccur(std::u16string_view literal, bool anyCase) const {
        for (std::size_t i = 0; i + 1 < literal.size(); ++i) {
            const char16_t a = literal[i];
            const char16_t b = literal[i + 1];
            if (a >= 0x80 || b >= 0x80) continue;
            if (!(occurs(a) || (anyCase && occurs(upper(a))))) return false;
            if (!(occurs(b) || (anyCase && occurs(upper(b))))) return false;
        }
        return true;
    }

    const std::bitset<128 * 128>& pairs() const {
        if (!seen_) {
            // In place: it is made once per text, and most texts are short cells.
            seen_.emplace();
            for (std::size_t i = 0; i + 1 < text_.size(); ++i)
                if (text_[i] < 0x80 && text_[i + 1] < 0x80) (*seen_)[text_[i] * 128 + text_[i + 1]] = true;
        }
        return *seen_;
    }

    std::u16string_view text_;
    std::array<std::uint64_t, 2> units_ = {};
    bool folds_ = false;
    mutable std::optional<std::bitset<128 * 128>> seen_;
};

// Keywords matched in any letter case, given in lower case by beginnings (each starting with an
// ASCII unit) that every alternative of the pattern's keyword begins with. ASCII units fold only
// to their lower case, so an all-ASCII stretch of text matches a beginning exactly when its units,
// lower-cased, equal it; a non-ASCII unit leaves the answer open where it may fold to ASCII or
// stands for a unit beyond ASCII of the beginning, and rules the beginning out elsewhere.
class AsciiKeywords {
public:
    AsciiKeywords(std::initializer_list<std::u16string_view> beginnings) : beginnings_(beginnings) {
        // Grouped by first unit, so a place is checked only against the beginnings it can start.
        std::stable_sort(beginnings_.begin(), beginnings_.end(),
                         [](std::u16string_view a, std::u16string_view b) { return a.front() < b.front(); });
        for (std::size_t i = 0; i < beginnings_.size(); ++i) {
            const char16_t first = beginnings_[i].front();
            ++end_[first];
            for (char16_t c : {first, upper(first)}) firsts_[c >> 6] |= std::uint64_t{1} << (c & 63);
        }
        for (std::size_t c = 1; c < 128; ++c) end_[c] += end_[c - 1];
    }

    // Whether a match may begin with the unit `c`: a test of one bit, asked first at every unit.
    bool mayBeginWith(char16_t c) const {
        if (c >= 0x80) return mayFoldToAscii(c);
        return (firsts_[c >> 6] >> (c & 63)) & 1;
    }

    bool mayBeginAt(std::u16string_view text, std::size_t at) const {
        const char16_t c = text[at];
        if (!mayBeginWith(c)) return false;
        if (c >= 0x80) return true;
        const char16_t first = lower(c);
        const std::size_t from = first == 0 ? 0 : end_[first - 1];
        for (std::size_t i = from; i < end_[first]; ++i) {
            const std::u16string_view b = beginnings_[i];
            std::size_t k = 1;
            for (; k < b.size() && at + k < text.size(); ++k) {
                const char16_t u = text[at + k];
                if (u >= 0x80) {
                    // Only a unit that may fold to ASCII can stand for an ASCII letter.
                    if (b[k] >= 0x80 || mayFoldToAscii(u)) return true;
                    break;
                }
                if (lower(u) != b[k]) break;
            }
            if (k == b.size()) return true;
        }
        return false;
    }

private:
    static char16_t lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }
    static char16_t upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }
    std::vector<std::u16string_view> beginnings_;
    std::array<std::uint64_t, 2> firsts_ = {};  // the first units, in both cases
    // beginnings_[end_[c - 1], end_[c]) are those starting with unit c.
    std::array<std::uint16_t, 128> end_ = {};
};

// Starts at the places where one of some literals occurs (and, when asked, where "\b" may hold
// before it): for a pattern every match of which begins with one of them.
class LiteralStarts {
public:
    LiteralStarts(std::u16string_view text, std::vector<std::u16string_view> literals, bool wordStart)
        : text_(text), literals_(std::move(literals)), wordStart_(wordStart) {
        for (std::u16string_view literal : literals_) next_.push_back(text_.find(literal));
    }

    std::size_t operator()(std::size_t from) {
        for (;;) {
            std::size_t best = noStart;
            for (std::size_t k = 0; k < literals_.size(); ++k) {
                if (next_[k] != noStart && next_[k] < from) next_[k] = text_.find(literals_[k], from);
                best = std::min(best, next_[k]);
            }
            if (best == noStart || !wordStart_ || mayBeWordStart(text_, best)) return best;
            from = best + 1;
        }
    }

private:
    std::u16string_view text_;
    std::vector<std::u16string_view> literals_;
    std::vector<std::size_t> next_;  // the first occurrence at or after the last `from`; noStart for none
    bool wordStart_;
};

// Starts taken from the matches of a short pattern that every match begins with.
class PrefixStarts {
public:
    PrefixStarts(const Pattern& prefix, std::u16string_view text) : matcher_(prefix.matcher(text)) {}
    std::size_t operator()(std::size_t from) {
        if (!matcher_.find(from)) return noStart;
        return static_cast<std::size_t>(matcher_.range().location);
    }

private:
    Pattern::Matcher matcher_;
};

}  // namespace tarnwick::guided
