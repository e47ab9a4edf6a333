#pragma once
// Text lines on a page picture (recognised, or a PDF's text layer) and where a span of the page's
// segment lies on it: boxes to paint over, highlight regions, and each line's masked text.
// The page's segment holds exactly the page text, the line texts joined by "\n".

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/document/Document.hpp"
#include "core/document/Records.hpp"
#include "core/document/SheetGrid.hpp"
#include "core/document/Span.hpp"
#include "platform/geometry/PixelRect.hpp"

namespace tarnwick {

struct GeometricLine {
    // The rectangles of a range of the line's text (UTF-16, relative to the line), in the page's
    // pixel space; may give none, or empty or null rectangles.
    using Boxes = std::function<std::vector<PixelRect>(Span)>;

    std::u16string text;
    PixelRect bounds;
    Boxes boxes;
};

// Part of a span that falls on one line, relative to that line.
struct LinePiece {
    std::size_t line = 0;
    std::int64_t location = 0;
    std::int64_t length = 0;
    friend bool operator==(const LinePiece&, const LinePiece&) = default;
};

struct GeometricPage {
    std::vector<GeometricLine> lines;  // in reading order
    PixelRect pixelBounds;             // (0, 0, width, height)

    std::u16string text() const;
    std::vector<std::int64_t> lineStarts() const;
    // In the order of the replacements, then of the lines; separators fall in no line.
    std::vector<LinePiece> pieces(std::span<const Replacement> replacements) const;
    // What to paint over, grown by `margin` on every side. A piece whose place is unknown (or lies
    // off the page) falls back to its line, and failing that to the whole page.
    std::vector<PixelRect> boxes(std::span<const Replacement> replacements, double margin) const;
    // Highlight regions of a span, unpadded and cut to the page; nothing where no place is known.
    std::vector<PageRegion> regions(std::int64_t page, Span span) const;
    // Each line with its pieces of the replacements applied: a span over several lines puts its
    // text on its first line and removes the rest.
    std::vector<std::u16string> maskedLineTexts(std::span<const Replacement> replacements) const;

private:
    // The piece's own rectangles cut to the page, else its line's (cut to the page); may be empty.
    std::vector<PixelRect> placed(const LinePiece& piece) const;
};

}  // namespace tarnwick
