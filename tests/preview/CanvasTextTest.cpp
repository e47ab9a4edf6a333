/*
 * Checks how an outline, or the full text of a page, becomes one UTF-16 string for the canvas, and
 * how ranges inside a segment map to ranges of that string. CanvasText::make lays out blocks in
 * order and gets their text through a lookup by segment id, while makeAligned keeps the page text
 * as it is and appends the segments it cannot show there. Positions and lengths are UTF-16 units
 * throughout, so a replacement that changed a length would shift each later highlight.
 */
#include <gtest/gtest.h>

#include <unordered_map>

#include "core/preview/CanvasText.hpp"
#include "preview/PreviewTestSupport.hpp"

namespace tarnwick {
namespace {

using namespace preview_testing;
using Role = CanvasText::Role;
using TextRun = CanvasText::Run;

// The texts are copied into a map that the returned closure shares, so its views do not depend on
// `segments` but last only while some copy of the closure does. If an id occurs twice, the first
// text is kept.
CanvasText::TextLookup lookupIn(const std::vector<Segment>& segments) {
    auto texts = std::make_shared<std::unordered_map<std::int64_t, std::u16string>>();
    for (const Segment& s : segments) texts->emplace(s.id, s.text);
    return [texts](std::int64_t id) -> std::optional<std::u16string_view> {
        const auto found = texts->find(id);
        if (found == texts->end()) return std::nullopt;
        return std::u16string_view(found->second);
    };
}

// A missing range becomes a marker text, so a failed comparison shows that no range was found.
std::u16string textAt(const CanvasText& text, std::optional<Span> range) {
    if (!range) return u"<none>";
    return text.string.substr(static_cast<std::size_t>(range->location), static_cast<std::size_t>(range->length));
}

// Each line break becomes U+2028. A CR LF pair becomes a zero-width space plus U+2028, so its two
// units remain two and later offsets hold.
TEST(CanvasText, SingleLineKeepsEveryUtf16Position) {
    EXPECT_EQ(CanvasText::singleLine(u"a\r\nb\rc\nd\u2029e\r"), u"a\u200B\u2028b\u2028c\u2028d\u2028e\u2028");
    EXPECT_EQ(CanvasText::singleLine(u"plain"), u"plain");
}

TEST(CanvasText, LaysOutHeadingsFieldsTablesAndDividers) {
    const std::vector<Segment> segments = {segment(1, u"p1"), segment(2, u"p2"), segment(3, u"a\tb"), segment(4, u""),
                                           segment(5, u"x"), segment(6, u"y")};
    DocumentOutline outline;
    DocumentOutline::Table table;
    table.header = {std::nullopt, 5};
    // Id 99 has no text. In a table it leaves an empty cell so that the columns stay in place,
    // while the field "Gone" below is dropped whole.
    table.rows = {{6, 99}};
    outline.blocks = {Block::heading(u"H"), Block::paragraph(1), Block::paragraph(2), Block::field(u"L", 3),
                      Block::field(u"Gone", 99), Block::divider(), Block::paragraph(4), Block::makeTable(table)};
    const CanvasText text = CanvasText::make(outline, lookupIn(segments));
    EXPECT_EQ(text.string, u"H\np1\np2\nL: a b\n\n\n\tx\ny\t\n");
    EXPECT_EQ(text.length, static_cast<std::int64_t>(text.string.size()));
    // Each run is location, length and role, and together they cover all 23 units without gaps.
    // The two neighbouring paragraphs share one run, 2 to 7, and the field is split into its label
    // and its value.
    EXPECT_EQ(text.runs, (std::vector<TextRun>{{0, 2, Role::heading},
                                           {2, 6, Role::paragraph},
                                           {8, 3, Role::fieldLabel},
                                           {11, 4, Role::fieldValue},
                                           {15, 1, Role::divider},
                                           {16, 1, Role::paragraph},
                                           {17, 6, Role::tableRow}}));
    // The empty paragraph still has a placement, of length 0.
    EXPECT_EQ(text.placements[text.firstPlacement.at(4)], (CanvasText::Placement{4, 16, 0}));
    // The value of segment 3 starts at 11, so position 12 is its offset 1. Position 9 lies in the
    // label, which belongs to no segment.
    EXPECT_EQ(text.position(12), (std::make_pair(std::int64_t{3}, std::int64_t{1})));
    EXPECT_EQ(text.position(9), std::nullopt);
    // An empty range at the start is valid and gives an empty span. The range {2, 2} would end at
    // 4 in a text of 3 units, and it is refused, not clipped.
    EXPECT_EQ(text.firstRange(3, {0, 0}), (Span{11, 0}));
    EXPECT_EQ(text.firstRange(3, {2, 2}), std::nullopt);
}

// A multi-line value stays on one line and its highlight still covers the same units.
TEST(CanvasText, MultiLineFieldValueKeepsItsHighlightAligned) {
    const std::vector<Segment> segments = {segment(1, u"12 Main St\r\nSpringfield\nUSA")};
    DocumentOutline outline;
    outline.blocks = {Block::field(u"Address", 1)};
    const CanvasText text = CanvasText::make(outline, lookupIn(segments));
    EXPECT_EQ(text.string.find(u'\n'), text.string.size() - 1);
    // The first line has 10 units and its CR LF two more, so Springfield starts at 12. After its
    // 11 units and one break, USA starts at 24.
    EXPECT_EQ(textAt(text, text.firstRange(1, {12, 11})), u"Springfield");
    EXPECT_EQ(textAt(text, text.firstRange(1, {24, 3})), u"USA");
}

TEST(CanvasText, RepeatedSegmentHasEveryPlacement) {
    const std::vector<Segment> segments = {segment(1, u"Ann")};
    DocumentOutline outline;
    outline.blocks = {Block::paragraph(1), Block::field(u"Name", 1)};
    const CanvasText text = CanvasText::make(outline, lookupIn(segments));
    EXPECT_EQ(text.firstRange(1, {0, 3}), (Span{0, 3}));
    // The string is "Ann", a line break and "Name: Ann", so the value starts at 4 + 6 = 10.
    // firstRange gives the earlier place and ranges gives both in order.
    EXPECT_EQ(text.ranges(1, {0, 3}), (std::vector<Span>{{0, 3}, {10, 3}}));
}

TEST(CanvasText, AlignedTextListsSegmentsThePageDoesNotShow) {
    const std::vector<Segment> paragraphs = {segment(1, u"First para."), segment(2, u"Second para."),
                                             segment(3, u"Zzzz qqqq wwww.")};
    const std::vector<Segment> others = {segment(9, u"note", u"Comment 1")};
    // The page has a no-break space where segment 2 has a plain one, and the two must still match.
    const std::u16string full = u"First para.\nSecond\u00A0para.\n";
    const CanvasText text = CanvasText::makeAligned(full, DocumentOutline::SegmentInfo::of(paragraphs),
                                                    DocumentOutline::SegmentInfo::of(others), {{2, {{7, 4}}}});
    EXPECT_EQ(text.bodyLength, static_cast<std::int64_t>(full.size()));
    EXPECT_EQ(text.string, full + u"Comments\nnote\nNot shown on the page\nZzzz qqqq wwww.\n");
    // The second paragraph starts at 12 on the page, so its offset 7 is 19.
    EXPECT_EQ(text.firstRange(2, {7, 4}), (Span{19, 4}));
    // Before the unplaced paragraph come "Comments" with 9 units, "note" with 5 and the second
    // heading with 22, line breaks included, which makes 36.
    EXPECT_EQ(text.ranges(3, {0, 4}), (std::vector<Span>{{static_cast<std::int64_t>(full.size()) + 36, 4}}));
    // Runs start only after the page text, which gets no roles of its own.
    EXPECT_EQ(text.runs.front().location, static_cast<std::int64_t>(full.size()));

    // Every paragraph shown (a blank one needs no place) and nothing else: exactly the full text.
    const std::vector<Segment> shown = {paragraphs[0], segment(4, u" \u200B "), paragraphs[1]};
    const CanvasText plain = CanvasText::makeAligned(full, DocumentOutline::SegmentInfo::of(shown), {}, {});
    EXPECT_EQ(plain.string, full);
    EXPECT_TRUE(plain.runs.empty());
    EXPECT_TRUE(plain.placements.empty());
}

// The fallback may place a changed paragraph on other words ("Tomas Smith" for "Tom Smith"); such a
// highlight must not be drawn there: the paragraph is listed as not shown and drawn from its own text.
TEST(CanvasText, AlignedHighlightMustShowTheSegmentsOwnText) {
    const std::vector<Segment> paragraphs = {segment(1, u"Tom Smith signed.")};
    const std::u16string full = u"Tomas Smithers signed.";
    // The highlight covers the 9 units of "Tom Smith", but the same units on the page would read
    // "Tomas Smi".
    const CanvasText text = CanvasText::makeAligned(full, DocumentOutline::SegmentInfo::of(paragraphs), {}, {{1, {{0, 9}}}});
    // Fragments show that the paragraph was matched to some words of the page, so what follows
    // tests the rejection of a wrong match and not a plain miss.
    ASSERT_FALSE(text.fragments.empty());
    EXPECT_EQ(text.string, full + u"Not shown on the page\nTom Smith signed.\n");
    EXPECT_EQ(textAt(text, text.firstRange(1, {0, 9})), u"Tom Smith");
    // The loop would pass on an empty list, so the line above is what proves that at least one
    // range exists.
    for (const Span& range : text.ranges(1, {0, 9})) EXPECT_EQ(textAt(text, range), u"Tom Smith");
}

}  // namespace
}  // namespace tarnwick
