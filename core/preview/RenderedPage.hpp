#pragma once
// The Word page as the renderer reports it (a text map of regions) and the document's segments
// matched onto it: where each span of a segment is shown, how much of the body was found, and the
// segments the page does not show, laid out as extra text after the page's own.
// Page coordinates: UTF-16 offsets in the rendered text, then in the extra text right after it.

#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/Records.hpp"
#include "core/document/Span.hpp"
#include "core/preview/CanvasText.hpp"
#include "core/preview/SegmentAlignment.hpp"

namespace tarnwick {

struct RenderedText {
    enum class Kind : std::uint8_t { body, header, footer, notes };

    struct Region {
        Kind kind = Kind::body;
        std::int64_t start = 0;
        std::int64_t length = 0;
        std::optional<std::int64_t> page;
        std::int64_t end() const { return start + length; }
        friend bool operator==(const Region&, const Region&) = default;
    };

    // A map that decoded but does not hold together.
    class Invalid : public std::exception {
    public:
        enum class Reason : std::uint8_t { version, region };
        static Invalid badVersion(std::int64_t received);
        static Invalid badRegion(std::int64_t index);
        Reason reason() const { return reason_; }
        // The version received, or the index of the first bad region.
        std::int64_t value() const { return value_; }
        const char* what() const noexcept override { return description_.c_str(); }

    private:
        Invalid(Reason reason, std::int64_t value, std::string description)
            : reason_(reason), value_(value), description_(std::move(description)) {}
        Reason reason_;
        std::int64_t value_;
        std::string description_;
    };

    static constexpr std::int64_t supportedVersion = 1;

    std::int64_t version = supportedVersion;
    std::u16string text;
    std::vector<Region> regions;
    std::optional<std::int64_t> pages;
    std::optional<std::int64_t> blockedImages;

    static std::string_view rawValue(Kind kind);
    static std::optional<Kind> kindFromRawValue(std::string_view raw);

    // Decodes UTF-8 JSON and validates it. Throws the JSON reader's errors, a std::runtime_error
    // for a missing key, a wrong type or an unknown region kind, and Invalid.
    static RenderedText decode(std::string_view json);
    // Throws Invalid for a version other than 1 or the first region out of order or out of bounds.
    void validate() const;
    // Compact JSON; absent optional keys are left out.
    std::string json() const;

    // The reason the Word-page canvas shows text instead: "the text map was not valid: " + error.
    static std::string notValidReason(const std::exception& error);

    friend bool operator==(const RenderedText&, const RenderedText&) = default;
};

struct RenderedPage {
    // The text of one or more regions joined with line feeds, and where each region sits in it.
    struct Stream {
        struct Piece {
            std::int64_t streamStart = 0;
            std::int64_t start = 0;
            std::int64_t length = 0;
            friend bool operator==(const Piece&, const Piece&) = default;
        };
        std::u16string text;
        std::vector<Piece> pieces;

        static Stream make(const std::vector<RenderedText::Region>& regions, std::u16string_view units);
        // A stream range cut at region boundaries, in page coordinates; empty overlaps dropped.
        std::vector<Span> ranges(Span range) const;
    };

    // One place a segment was found: its fragments in one stream, sorted by segment offset.
    struct Instance {
        std::vector<SegmentAlignment::Fragment> fragments;
        std::size_t stream = 0;  // index into `streams`
    };

    static constexpr double minimumCoverage = 0.6;
    static constexpr std::int64_t gapLimit = 2;
    static constexpr std::u16string_view notShownHeading = u"Not shown on the page";

    RenderedText rendered;
    CanvasText extra;
    std::int64_t extraOffset = 0;
    double coverage = 1.0;
    std::vector<std::int64_t> notShownSegmentIDs;
    std::map<std::int64_t, std::vector<Instance>> instances;
    std::map<std::int64_t, std::u16string> segmentUnits;
    std::vector<Stream> streams;
    // The alignment budget ran out before every group was matched.
    bool alignmentStopped = false;

    // `rendered` must be validated. `required` holds, per segment, the spans that must be visible
    // whole for it to count as shown. Throws only CancellationError (from the budget's test).
    static RenderedPage make(RenderedText rendered, const std::vector<Segment>& segments,
                             const std::map<std::int64_t, std::vector<Span>>& required,
                             SegmentAlignment::Budget budget = SegmentAlignment::Budget());

    // The units of the rendered text.
    std::u16string_view units() const { return rendered.text; }
    bool isUsable() const { return !alignmentStopped && coverage >= minimumCoverage; }
    // Why the canvas shows text instead of this page, or nothing when the page is usable.
    std::optional<std::string> fallbackReason() const;

    // Page ranges that show the span of the segment, one per instance (and per region it crosses);
    // else its first range in the extra text; else none.
    std::vector<Span> ranges(std::int64_t segmentID, Span span) const;
    // The rendered text followed directly by the extra text, cut to the range.
    std::optional<std::u16string> text(std::int64_t location, std::int64_t length) const;

    static bool isShown(std::u16string_view text, const std::vector<Instance>& instances,
                        const std::vector<Stream>& streams, const std::vector<Span>& required);
};

}  // namespace tarnwick
