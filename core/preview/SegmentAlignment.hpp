#pragma once
// Tolerant alignment of segment texts, in document order, to a longer text that shows them (exact
// search, then a bounded longest-common-subsequence fallback), and projection of spans through it.

#include <algorithm>
#include <cstdint>
#include <functional>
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

    // Work that all alignments of one document may take together, with the caller's cancellation test.
    // Work counts target units read by the exact search plus cells of fallback tables; the bound per
    // fallback alone would let ten thousand changed paragraphs take hours.
    class Budget {
    public:
        // About a second on one core (Release).
        static constexpr std::int64_t defaultWork = 1'000'000'000;

        explicit Budget(std::int64_t work = defaultWork, std::function<bool()> cancelled = {})
            : remaining_(work), cancelled_(std::move(cancelled)) {}

        std::int64_t remaining() const { return remaining_; }
        // Set once some work was refused; every later alignment with this budget places nothing.
        bool exhausted() const { return exhausted_; }
        // Throws CancellationError once the caller's test says so.
        void checkCancellation() const;
        // Takes `work` when that much is left; otherwise takes nothing and the budget is exhausted.
        bool take(std::int64_t work);
        void spend(std::int64_t work) { remaining_ -= std::min(work, remaining_); }
        void exhaust() { exhausted_ = true; }

    private:
        std::int64_t remaining_;
        std::function<bool()> cancelled_;
        bool exhausted_ = false;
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

    // Without a budget the work is bounded per fallback only. With one, aligning stops where the
    // budget runs out (leaving the remaining segments unplaced); throws CancellationError.
    static std::vector<Fragment> align(const std::vector<std::pair<std::int64_t, std::u16string_view>>& segments,
                                       std::u16string_view target, Budget* budget = nullptr);
    static bool isIncomplete(std::u16string_view text, const std::vector<Fragment>& fragments);
    // Marks the units of a segment that its fragments cover (cut at the segment's length).
    static void markCovered(std::vector<bool>& units, const std::vector<Fragment>& fragments);
    // Where `span` of a segment lies in the aligned text; `fragments` sorted by segment offset.
    static std::optional<Span> project(Span span, const std::vector<Fragment>& fragments, std::int64_t gapLimit,
                                       std::optional<std::u16string_view> segmentUnits);
    // The range of `target` shows the same text as `span` of the segment, blank units aside. A fallback
    // placement can put a span onto unrelated words; such a projection must not be drawn.
    static bool holdsText(std::u16string_view target, Span range, std::u16string_view segmentText, Span span);
};

}  // namespace tarnwick
