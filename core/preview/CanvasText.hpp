#pragma once
// The string that the text canvas draws: every segment's text at a known place, with role runs,
// laid out from an outline or aligned into a document's full text.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/document/Span.hpp"
#include "core/preview/DocumentOutline.hpp"
#include "core/preview/SegmentAlignment.hpp"

namespace tarnwick {

struct CanvasText {
    enum class Role : std::uint8_t { heading, paragraph, fieldLabel, fieldValue, divider, tableRow };

    struct Run {
        std::int64_t location = 0;
        std::int64_t length = 0;
        Role role = Role::paragraph;
        friend bool operator==(const Run&, const Run&) = default;
    };

    struct Placement {
        std::int64_t segmentID = 0;
        std::int64_t location = 0;
        std::int64_t length = 0;
        friend bool operator==(const Placement&, const Placement&) = default;
    };

    using TextLookup = SegmentTextLookup;

    std::u16string string;
    std::vector<Run> runs;
    std::vector<Placement> placements;
    std::map<std::int64_t, std::size_t> firstPlacement;
    // Every placement of a segment, in order, so that ranges() does not walk all placements.
    std::map<std::int64_t, std::vector<std::size_t>> segmentPlacements;
    std::int64_t length = 0;
    std::map<std::int64_t, std::vector<SegmentAlignment::Fragment>> fragments;
    std::map<std::int64_t, std::u16string> segmentUnits;
    std::int64_t bodyLength = 0;

    static CanvasText make(const DocumentOutline& outline, const TextLookup& lookup);
    // `required` holds, per paragraph segment, the spans that must be visible for it to count as shown.
    static CanvasText makeAligned(std::u16string_view fullText,
                                  const std::vector<DocumentOutline::SegmentInfo>& paragraphs,
                                  const std::vector<DocumentOutline::SegmentInfo>& others,
                                  const std::map<std::int64_t, std::vector<Span>>& required);

    std::optional<Span> firstRange(std::int64_t segmentID, Span span) const;
    std::vector<Span> ranges(std::int64_t segmentID, Span span) const;
    // The segment and the offset within its text at a location of `string`.
    std::optional<std::pair<std::int64_t, std::int64_t>> position(std::int64_t location) const;

    // Same UTF-16 length, one visual line: CR before LF -> U+200B, other CR, LF, U+2029 -> U+2028.
    static std::u16string singleLine(std::u16string_view text);

    static std::string_view name(Role role);

    friend bool operator==(const CanvasText&, const CanvasText&) = default;

private:
    void append(std::u16string_view text, Role role);
    void appendSegment(std::int64_t segmentID, std::u16string_view text, Role role);
    void layOut(const DocumentOutline& outline, const TextLookup& lookup);
    std::optional<Span> alignedRange(std::int64_t segmentID, Span span) const;
};

}  // namespace tarnwick
