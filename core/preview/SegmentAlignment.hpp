#pragma once
// Tolerant alignment of segment texts, in document order, to a longer text that shows them (exact
// search, then a bounded longest-common-subsequence fallback), and projection of spans through it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/document/Span.hpp"

namespace tarnwick {

struct SegmentAlignment {
    struct Fragment {
        std::int64_t segmentID = 0;
        std::int64_t segmentOffset = 0;
        std::int64_t location = 0;
        std::int64_t length = 0;
        friend bool operator==(const Fragment&, const Fragment&) = default;
    };

    struct Run {
        std::int64_t a = 0;
        std::int64_t b = 0;
        std::int64_t length = 0;
        friend bool operator==(const Run&, const Run&) = default;
    };

    // Units that normalise to a space and may be skipped inside a projected span.
    static bool isSpaceUnit(char16_t unit);
    // Space units plus the invisible ones (soft hyphen, zero-width characters, BOM).
    static bool isBlankUnit(char16_t unit);

    // Unit for unit: space units become U+0020, U+2011 becomes "-".
    static std::u16string normalize(std::u16string_view text);
    // First index at or after `from` where `needle` occurs in `text`.
    static std::optional<std::int64_t> find(std::u16string_view needle, std::u16string_view text, std::int64_t from);
    // Runs of at least 3 equal units (not all spaces in `a`) along one longest common subsequence.
    static std::vector<Run> lcsRuns(std::u16string_view a, std::u16string_view b);

    static std::vector<Fragment> align(const std::vector<std::pair<std::int64_t, std::u16string_view>>& segments,
                                       std::u16string_view target);
    static bool isIncomplete(std::u16string_view text, const std::vector<Fragment>& fragments);
    // Where `span` of a segment lies in the aligned text; `fragments` sorted by segment offset.
    static std::optional<Span> project(Span span, const std::vector<Fragment>& fragments, std::int64_t gapLimit,
                                       std::optional<std::u16string_view> segmentUnits);
    // The range of `target` shows the same text as `span` of the segment, blank units aside. A fallback
    // placement can put a span onto unrelated words; such a projection must not be drawn.
    static bool holdsText(std::u16string_view target, Span range, std::u16string_view segmentText, Span span);
};

}  // namespace tarnwick
