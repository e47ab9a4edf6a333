/*
 * Maps spans of the page's joined text onto the page picture and into masked line texts. Spans are
 * first cut at the line borders, using the running start of each line; each piece is then looked
 * up through its line's rectangle function, with the line's bounds as the fallback. Painting and
 * highlighting share that lookup but part ways when it finds nothing: painting takes the whole
 * page, highlighting reports no region. The offsets hold only while spans refer to exactly the
 * string that text() builds.
 */
#include "platform/geometry/PageGeometry.hpp"

#include <algorithm>

namespace tarnwick {

namespace {

std::int64_t length(const std::u16string& text) { return static_cast<std::int64_t>(text.size()); }

}  // namespace

std::u16string GeometricPage::text() const {
    std::u16string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += u'\n';
        out += lines[i].text;
    }
    return out;
}

std::vector<std::int64_t> GeometricPage::lineStarts() const {
    std::vector<std::int64_t> starts;
    starts.reserve(lines.size());
    std::int64_t start = 0;
    for (const auto& line : lines) {
        starts.push_back(start);
        // The extra 1 is the newline that text() puts between lines, so the two must change
        // together. Lines "ab" and "cde" start at 0 and 3.
        start += length(line.text) + 1;
    }
    return starts;
}

std::vector<LinePiece> GeometricPage::pieces(std::span<const Replacement> replacements) const {
    const auto starts = lineStarts();
    std::vector<LinePiece> out;
    for (const auto& replacement : replacements) {
        const std::int64_t s = replacement.span.location;
        const std::int64_t e = saturatedEnd(replacement.span);
        for (std::size_t j = 0; j < lines.size(); ++j) {
            const std::int64_t c = starts[j];
            const std::int64_t a = std::max(s, c);
            const std::int64_t b = std::min(e, c + length(lines[j].text));
            // The test drops lines the span misses, empty lines and zero-length spans. For "ab"
            // and "cde", a span at 1 of length 3 gives {0, 1, 1} and {1, 0, 1}; the newline at
            // offset 2 belongs to neither.
            if (a < b) out.push_back({j, a - c, b - a});
        }
    }
    return out;
}

std::vector<PixelRect> GeometricPage::placed(const LinePiece& piece) const {
    const GeometricLine& line = lines[piece.line];
    std::vector<PixelRect> out;
    if (line.boxes) {
        // Cut before choosing: a rectangle wholly off the page would otherwise count as found and
        // then be clipped away by the painter, leaving the text readable.
        for (const auto& rect : line.boxes(Span{piece.location, piece.length})) {
            const PixelRect onPage = rect.intersection(pixelBounds);
            if (!onPage.isEmpty()) out.push_back(onPage);
        }
    }
    // The line's bounds stand in only when no rectangle with an area is left; one that survives is
    // enough to keep the finer result.
    if (out.empty()) {
        const PixelRect onPage = line.bounds.intersection(pixelBounds);
        if (!onPage.isEmpty()) out.push_back(onPage);
    }
    return out;
}

std::vector<PixelRect> GeometricPage::boxes(std::span<const Replacement> replacements, double margin) const {
    std::vector<PixelRect> out;
    for (const auto& piece : pieces(replacements)) {
        auto rects = placed(piece);
        if (rects.empty()) rects.push_back(pixelBounds);
        // A negative inset grows the rectangle. This comes after the cut to the page, so a box at
        // x 0 with margin 2 starts at -2.
        for (const auto& rect : rects) out.push_back(rect.insetBy(-margin));
    }
    return out;
}

std::vector<PageRegion> GeometricPage::regions(std::int64_t page, Span span) const {
    std::vector<PageRegion> out;
    const Size size{pixelBounds.width, pixelBounds.height};
    // pieces() reads only the span, so the replacement text can stay empty.
    const Replacement whole{span, u""};
    for (const auto& piece : pieces({&whole, 1}))
        for (const auto& rect : placed(piece))
            if (auto region = PageRegion::fromPageRect(page, Rect{rect.x, rect.y, rect.width, rect.height}, size))
                out.push_back(*region);
    return out;
}

std::vector<std::u16string> GeometricPage::maskedLineTexts(std::span<const Replacement> replacements) const {
    const auto starts = lineStarts();
    std::vector<std::vector<Replacement>> perLine(lines.size());
    std::vector<Replacement> sorted(replacements.begin(), replacements.end());
    // Sorting by position gives each line its pieces in ascending order whatever order the caller
    // used; equal spans keep the caller's order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Replacement& a, const Replacement& b) {
        if (a.span.location != b.span.location) return a.span.location < b.span.location;
        return a.span.length < b.span.length;
    });
    for (const auto& replacement : sorted) {
        const std::int64_t s = replacement.span.location;
        const std::int64_t e = saturatedEnd(replacement.span);
        bool first = true;
        for (std::size_t j = 0; j < lines.size(); ++j) {
            const std::int64_t c = starts[j];
            const std::int64_t a = std::max(s, c);
            const std::int64_t b = std::min(e, c + length(lines[j].text));
            if (a >= b) continue;
            // Only the first line touched carries the text. Replacing the span at 1 of length 3 in
            // "ab" and "cde" with "X" gives "aX" and "de".
            perLine[j].push_back(Replacement{Span{a - c, b - a}, first ? replacement.text : u""});
            first = false;
        }
    }
    std::vector<std::u16string> out;
    out.reserve(lines.size());
    for (std::size_t j = 0; j < lines.size(); ++j) out.push_back(Replacement::apply(perLine[j], lines[j].text));
    return out;
}

}  // namespace tarnwick
