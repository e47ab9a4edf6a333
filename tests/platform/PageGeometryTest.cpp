// Where a span of a page's text lies on the page picture: pieces per line, padded boxes with
// their fallbacks, highlight regions and the masked line texts; and the rectangle rules they use.

#include "platform/geometry/PageGeometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tarnwick {
namespace {

// A line whose boxes are a fixed list, whatever the range.
GeometricLine line(std::u16string text, PixelRect bounds, std::vector<PixelRect> boxes) {
    return GeometricLine{std::move(text), bounds, [boxes](Span) { return boxes; }};
}

// A line of monospaced glyphs ten pixels wide, starting at `x`.
GeometricLine monospaced(std::u16string text, double x, double y) {
    const double width = 10.0 * static_cast<double>(text.size());
    return GeometricLine{std::move(text), PixelRect(x, y, width, 20),
                         [x, y](Span s) { return std::vector<PixelRect>{PixelRect(x + 10.0 * s.location, y, 10.0 * s.length, 20)}; }};
}

GeometricPage page(std::vector<GeometricLine> lines, double width = 1000, double height = 1000) {
    return GeometricPage{std::move(lines), PixelRect(0, 0, width, height)};
}

TEST(PixelRect, NullEmptyInsetRoundingAndIntersection) {
    EXPECT_TRUE(PixelRect::null().isNull());
    EXPECT_TRUE(PixelRect::null().isEmpty());
    EXPECT_FALSE(PixelRect(1, 1, 0, 5).isNull());
    EXPECT_TRUE(PixelRect(1, 1, 0, 5).isEmpty());
    EXPECT_TRUE(PixelRect(0, 0, std::numeric_limits<double>::quiet_NaN(), 5).isEmpty());
    EXPECT_EQ(PixelRect(10, 10, -4, -2), PixelRect(6, 8, 4, 2));

    EXPECT_EQ(PixelRect(10, 10, 4, 4).insetBy(-2), PixelRect(8, 8, 8, 8));
    EXPECT_TRUE(PixelRect(10, 10, 4, 4).insetBy(3).isNull());
    EXPECT_TRUE(PixelRect::null().insetBy(-5).isNull());

    EXPECT_EQ(PixelRect(1.2, 2.7, 3.1, 0.2).integral(), PixelRect(1, 2, 4, 1));
    EXPECT_EQ(PixelRect(-0.5, -1.5, 1, 1).integral(), PixelRect(-1, -2, 2, 2));

    EXPECT_EQ(PixelRect(0, 0, 10, 10).intersection(PixelRect(5, 5, 10, 10)), PixelRect(5, 5, 5, 5));
    EXPECT_TRUE(PixelRect(0, 0, 10, 10).intersection(PixelRect(20, 20, 1, 1)).isNull());
    EXPECT_TRUE(PixelRect(0, 0, 10, 10).intersection(PixelRect(10, 0, 5, 5)).isEmpty());
}

TEST(PageGeometry, PiecesFollowTheLinesAndSkipSeparators) {
    const auto p = page({line(u"ab", {}, {}), line(u"cd", {}, {})});
    EXPECT_EQ(p.text(), u"ab\ncd");
    EXPECT_EQ(p.lineStarts(), (std::vector<std::int64_t>{0, 3}));
    EXPECT_EQ(p.pieces(std::vector<Replacement>{{Span{1, 3}, u"X"}}), (std::vector<LinePiece>{{0, 1, 1}, {1, 0, 1}}));
    EXPECT_TRUE(p.pieces(std::vector<Replacement>{{Span{2, 1}, u"X"}}).empty());
    // Replacement order is kept: no sorting here.
    EXPECT_EQ(p.pieces(std::vector<Replacement>{{Span{3, 1}, u""}, {Span{0, 1}, u""}}), (std::vector<LinePiece>{{1, 0, 1}, {0, 0, 1}}));
}

TEST(PageGeometry, BoxesArePaddedAndFallBackToTheLineThenThePage) {
    struct Case {
        const char* name;
        GeometricLine line;
        std::vector<PixelRect> expected;
    };
    const PixelRect whole(0, 0, 1000, 1000);
    const std::vector<Case> cases = {
        {"own box", line(u"abc", PixelRect(0, 0, 300, 20), {PixelRect(10, 10, 5, 5)}), {PixelRect(8, 8, 9, 9)}},
        {"empty boxes: the line", line(u"abc", PixelRect(0, 0, 300, 20), {PixelRect(10, 10, 0, 5), PixelRect::null()}),
         {PixelRect(-2, -2, 304, 24)}},
        {"line empty too: the page", line(u"abc", PixelRect(5, 5, 0, 0), {}), {whole.insetBy(-2)}},
        // Wholly off the page: padded but never left to be clipped away to nothing.
        {"box off the page: the line", line(u"abc", PixelRect(0, 0, 300, 20), {PixelRect(2000, 2000, 50, 20)}),
         {PixelRect(-2, -2, 304, 24)}},
        {"line off the page too: the page", line(u"abc", PixelRect(-500, -500, 100, 20), {PixelRect(2000, 2000, 5, 5)}),
         {whole.insetBy(-2)}},
        {"box reaching past the edge", line(u"abc", PixelRect(0, 0, 300, 20), {PixelRect(990, 10, 50, 5)}),
         {PixelRect(988, 8, 14, 9)}},
    };
    for (const auto& c : cases) {
        const auto p = page({c.line});
        EXPECT_EQ(p.boxes(std::vector<Replacement>{{Span{0, 2}, u"[X]"}}, 2), c.expected) << c.name;
    }
    // A span over the separator alone is nowhere.
    EXPECT_TRUE(page({monospaced(u"ab", 0, 0), monospaced(u"cd", 0, 40)}).boxes(std::vector<Replacement>{{Span{2, 1}, u""}}, 2).empty());
}

TEST(PageGeometry, RegionsAreClampedAndHaveNoPageFallback) {
    const auto p = page({monospaced(u"abcd", 0, 980), line(u"xy", PixelRect(0, 0, 0, 0), {})}, 100, 1000);
    // Characters 2..4 of the first line: x 20..40, y 980..1000 (top of the page).
    const auto regions = p.regions(3, Span{2, 2});
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].page, 3);
    EXPECT_DOUBLE_EQ(regions[0].x, 0.2);
    EXPECT_DOUBLE_EQ(regions[0].y, 0.0);
    EXPECT_DOUBLE_EQ(regions[0].width, 0.2);
    EXPECT_NEAR(regions[0].height, 0.02, 1e-12);
    EXPECT_TRUE(p.regions(0, Span{5, 2}).empty());  // the line without any place
    EXPECT_TRUE(p.regions(0, Span{4, 1}).empty());  // the separator
}

TEST(PageGeometry, MaskedLineTextsPutThePlaceholderOnTheFirstLine) {
    const auto p = page({line(u"Call Johanna", {}, {}), line(u"Kowalczyk today", {}, {}), line(u"bye", {}, {})});
    // Passed out of order: the masked texts sort them.
    const auto masked = p.maskedLineTexts(std::vector<Replacement>{{Span{29, 3}, u"[B]"}, {Span{5, 17}, u"[PERSON_1]"}});
    EXPECT_EQ(masked, (std::vector<std::u16string>{u"Call [PERSON_1]", u" today", u"[B]"}));
}

}  // namespace
}  // namespace tarnwick
