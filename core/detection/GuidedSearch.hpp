#pragma once
// Searching a pattern only where a match can start.
//
// Some rule patterns scan a long run of characters from every position inside it and then fail,
// which makes a plain left-to-right search quadratic in the run's length. When a failed try at one
// position proves that every position up to some later point fails as well, the search may jump
// there and still find exactly the matches a plain search finds. The callers state, per pattern,
// where a match may start and how far a failure reaches.

#include <cstddef>
#include <string_view>

#include "core/document/Pattern.hpp"

namespace tarnwick::guided {

inline constexpr std::size_t noStart = std::u16string_view::npos;

// `nextStart(from)`: the first position at or after `from` where a match may start, or noStart.
// `afterFailure(at)`: a position after `at` before which no match can start, given that none
// starts at `at`. `visit(matcher)` sees each match, left to right, non-overlapping.
template <typename NextStart, typename AfterFailure, typename Visit>
void forEachMatch(const Pattern& pattern, std::u16string_view text, NextStart&& nextStart,
                  AfterFailure&& afterFailure, Visit&& visit) {
    const std::size_t n = text.size();
    Pattern::Matcher matcher = pattern.matcher(text);
    std::size_t from = 0;
    while (from <= n) {
        const std::size_t at = nextStart(from);
        if (at == noStart || at > n) return;
        matcher.setRegion(at, n);
        // Look-behind, word boundaries and anchors see the whole text, as in a plain search.
        matcher.useTransparentBounds(true);
        matcher.useAnchoringBounds(false);
        if (matcher.lookingAt()) {
            visit(matcher);
            const std::size_t end = static_cast<std::size_t>(matcher.range().end());
            from = end > at ? end : at + 1;
        } else {
            const std::size_t next = afterFailure(at);
            from = next > at ? next : at + 1;
        }
    }
}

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
