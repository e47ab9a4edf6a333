// A page's text layer as lines: poppler gives the page text and one rectangle per code point;
// we keep one rectangle per UTF-16 unit and group a range's rectangles by visual line.

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "core/document/Unicode.hpp"
#include "platform/pdf/PdfDocument.hpp"
#include "platform/pdf/PopplerSupport.hpp"

namespace tarnwick {

namespace {

std::u16string_view ligatureLetters(char32_t c) {
    switch (c) {
        case 0xFB00: return u"ff";
        case 0xFB01: return u"fi";
        case 0xFB02: return u"fl";
        case 0xFB03: return u"ffi";
        case 0xFB04: return u"ffl";
        case 0xFB05:
        case 0xFB06: return u"st";
        default: return {};
    }
}

bool isLineEnd(char16_t c) { return c == u'\n' || c == u'\f' || c == u'\r' || c == 0x2028 || c == 0x2029; }

// The two rectangles are neighbours on one visual line: they share most of their height and
// the gap between them is under a line height, across or (on a turned page) down.
bool sameLine(const PixelRect& a, const PixelRect& b) {
    const double overlapY = std::min(a.maxY(), b.maxY()) - std::max(a.minY(), b.minY());
    const double gapX = std::max(a.minX(), b.minX()) - std::min(a.maxX(), b.maxX());
    if (overlapY >= 0.5 * std::min(a.height, b.height) && gapX <= std::max(a.height, b.height)) return true;
    const double overlapX = std::min(a.maxX(), b.maxX()) - std::max(a.minX(), b.minX());
    const double gapY = std::max(a.minY(), b.minY()) - std::min(a.maxY(), b.maxY());
    return overlapX >= 0.5 * std::min(a.width, b.width) && gapY <= std::max(a.width, b.width);
}

PixelRect united(const PixelRect& a, const PixelRect& b) {
    const double x = std::min(a.minX(), b.minX()), y = std::min(a.minY(), b.minY());
    return PixelRect(x, y, std::max(a.maxX(), b.maxX()) - x, std::max(a.maxY(), b.maxY()) - y);
}

// One rectangle per visual line that the units [from, to) touch.
std::vector<PixelRect> lineRuns(const std::vector<PixelRect>& units, std::size_t from, std::size_t to) {
    std::vector<PixelRect> runs;
    const PixelRect* previous = nullptr;
    for (std::size_t i = from; i < std::min(to, units.size()); ++i) {
        const PixelRect& rect = units[i];
        if (rect.isEmpty()) continue;
        if (previous && !runs.empty() && sameLine(*previous, rect))
            runs.back() = united(runs.back(), rect);
        else
            runs.push_back(rect);
        previous = &rect;
    }
    return runs;
}

// `rect` cut into `parts` equal pieces along the way the text runs, in reading order.
std::vector<PixelRect> split(const PixelRect& rect, std::size_t parts, double dx, double dy) {
    std::vector<PixelRect> pieces;
    const bool across = std::abs(dx) >= std::abs(dy);
    for (std::size_t k = 0; k < parts; ++k) {
        const std::size_t slot = (across ? dx : dy) < 0 ? parts - 1 - k : k;
        if (across) {
            const double w = rect.width / static_cast<double>(parts);
            pieces.emplace_back(rect.x + w * static_cast<double>(slot), rect.y, w, rect.height);
        } else {
            const double h = rect.height / static_cast<double>(parts);
            pieces.emplace_back(rect.x, rect.y + h * static_cast<double>(slot), rect.width, h);
        }
    }
    return pieces;
}

bool isSpaceOrTab(char16_t c) { return c == u' ' || c == u'\t'; }

}  // namespace

std::vector<GeometricLine> textLayerLines(std::string_view utf8, const std::vector<ShownRect>& rects,
                                          const PageRaster& raster) {
    // GLib's reading of the bytes, as poppler's own text comes from it.
    const auto validated = poppler::api().g_utf8_get_char_validated;
    std::vector<char32_t> points;
    for (const char* p = utf8.data(); p < utf8.data() + utf8.size();) {
        const gunichar c = validated(p, static_cast<gssize>(utf8.data() + utf8.size() - p));
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            points.push_back(0xFFFD);
            ++p;
        } else {
            points.push_back(c);
            // A valid sequence is never overlong: its length follows from the code point.
            p += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        }
    }
    const bool placed = rects.size() == points.size();
    std::vector<PixelRect> pointRects(points.size(), PixelRect::null());
    if (placed)
        for (std::size_t i = 0; i < points.size(); ++i)
            pointRects[i] = raster.fromShown(rects[i].x1, rects[i].y1, rects[i].x2, rects[i].y2);

    std::u16string text;
    auto units = std::make_shared<std::vector<PixelRect>>();
    text.reserve(points.size());
    units->reserve(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        const std::u16string_view letters = ligatureLetters(points[i]);
        if (letters.empty()) {
            const std::size_t before = text.size();
            unicode::appendScalar(text, points[i]);
            units->insert(units->end(), text.size() - before, pointRects[i]);
            continue;
        }
        // The way the text runs, from the neighbours on the same line.
        double dx = 1, dy = 0;
        const PixelRect& self = pointRects[i];
        if (i > 0 && !pointRects[i - 1].isEmpty() && !isLineEnd(static_cast<char16_t>(points[i - 1]))) {
            dx = self.midX() - pointRects[i - 1].midX();
            dy = self.midY() - pointRects[i - 1].midY();
        } else if (i + 1 < points.size() && !pointRects[i + 1].isEmpty()) {
            dx = pointRects[i + 1].midX() - self.midX();
            dy = pointRects[i + 1].midY() - self.midY();
        }
        // Down the picture is -y in pixels.
        const auto pieces = self.isEmpty() ? std::vector<PixelRect>(letters.size(), self) : split(self, letters.size(), dx, dy);
        text.append(letters);
        units->insert(units->end(), pieces.begin(), pieces.end());
    }

    // Fewer than three visible characters (white space between them not counted) is no text layer.
    int visible = 0;
    unicode::forEachGrapheme(text, [&](std::size_t from, std::size_t to) {
        if (!unicode::trimmedView(std::u16string_view(text).substr(from, to - from)).empty()) ++visible;
        return visible < 3;
    });
    if (visible < 3) return {};

    std::vector<GeometricLine> lines;
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = start;
        while (end < text.size() && !isLineEnd(text[end])) ++end;
        const std::u16string_view piece(text.data() + start, end - start);
        if (std::any_of(piece.begin(), piece.end(), [](char16_t c) { return !isSpaceOrTab(c); })) {
            GeometricLine line;
            line.text = std::u16string(piece);
            const auto runs = lineRuns(*units, start, end);
            for (const auto& run : runs) line.bounds = line.bounds.isEmpty() ? run : united(line.bounds, run);
            if (runs.empty()) line.bounds = PixelRect();
            line.boxes = [units, start, end](Span range) {
                const auto from = std::clamp<std::int64_t>(range.location, 0, static_cast<std::int64_t>(end - start));
                const auto to = std::clamp<std::int64_t>(range.location + range.length, from, static_cast<std::int64_t>(end - start));
                return lineRuns(*units, start + static_cast<std::size_t>(from), start + static_cast<std::size_t>(to));
            };
            lines.push_back(std::move(line));
        }
        start = end + 1;
    }
    return lines;
}

bool isUnreadableText(const std::vector<GeometricLine>& lines) {
    std::size_t visible = 0, unreadable = 0;
    for (const auto& line : lines)
        for (std::size_t i = 0; i < line.text.size();) {
            std::size_t length = 1;
            const char32_t c = unicode::scalarAt(line.text, i, &length);
            i += length;
            if (unicode::isWhiteSpace(c)) continue;
            ++visible;
            const bool privateUse = (c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000;
            if (c == 0xFFFD || privateUse) ++unreadable;
        }
    return visible > 0 && unreadable * 2 > visible;
}

}  // namespace tarnwick
