/*
 * Checks how a list of segments becomes a preview outline of headings, paragraphs, fields,
 * dividers and tables. The first tests cover the label rules on their own: a location label is
 * reduced to a kind, then to a placement with role, key, heading and field label. The later ones
 * build whole outlines, where a change of key between neighbouring segments decides on headings
 * and dividers, and where an optional layout turns some segments into fields or tables before the
 * rest run on as text. Blocks refer to segments by id, so the expected values are mostly id
 * numbers.
 */
#include <gtest/gtest.h>

#include "core/preview/DocumentOutline.hpp"
#include "preview/PreviewTestSupport.hpp"

namespace tarnwick {
namespace {

using namespace preview_testing;

// A null layout makes the outline depend on the location labels alone. With a layout, its lines
// come first and segments it does not name follow.
DocumentOutline outlineOf(const std::vector<Segment>& segments, const ContextLayout* layout = nullptr) {
    return DocumentOutline::build(DocumentOutline::SegmentInfo::of(segments), layout);
}

TEST(DocumentOutline, LocationKindDropsOnlyAWholeTrailingNumber) {
    // The number must be a whole last word after a space and may carry a sign, so "Page  -4" gives
    // "Page" with both spaces gone. "12a", "3," and a number after a tab stay. A lone "12" stays
    // too, as no word precedes it, and the twenty-digit number, too big for 64 bits, is treated as
    // text.
    const std::vector<std::pair<std::u16string, std::u16string>> cases = {
        {u"Paragraph 12", u"Paragraph"}, {u"Cell text 7", u"Cell text"}, {u"Slide 3, text", u"Slide 3, text"},
        {u"12", u"12"},                  {u"  ", u""},                    {u"Page  -4", u"Page"},
        {u"Page +4", u"Page"},           {u"Page 12a", u"Page 12a"},      {u"Page 3,", u"Page 3,"},
        {u"Page 99999999999999999999", u"Page 99999999999999999999"},    {u"Page\t3", u"Page\t3"},
    };
    for (const auto& [label, kind] : cases) EXPECT_EQ(DocumentOutline::locationKind(label), kind);
}

TEST(DocumentOutline, PlacementOfLocationLabels) {
    using Role = DocumentOutline::Role;
    struct Case {
        std::optional<std::u16string> label;
        Role role;
        std::u16string key;
        std::optional<std::u16string> heading;
        std::optional<std::u16string> fieldLabel;
    };
    // Numbered pages and slides keep the number in the key, so each one gets its own heading,
    // while "Footnote 2" and "Header 1" drop it and share one group. The part after the comma
    // goes, so the text and the table of slide 2 both land under "Slide 2". "Header: From" with a
    // colon is a mail field, unlike "Header 1". A missing label and a blank one give the same
    // plain paragraph with an empty key.
    const std::vector<Case> cases = {
        {std::nullopt, Role::paragraph, u"", std::nullopt, std::nullopt},
        {u" \t ", Role::paragraph, u"", std::nullopt, std::nullopt},
        {u"Header: From", Role::field, u"headers", std::nullopt, u"From"},
        {u"Page 3", Role::paragraph, u"Page 3", u"Page 3", std::nullopt},
        {u"Footnote 2", Role::paragraph, u"Footnote", u"Footnotes", std::nullopt},
        {u"Header 1", Role::paragraph, u"Header", u"Page header", std::nullopt},
        {u"Slide 2, text", Role::paragraph, u"Slide 2", u"Slide 2", std::nullopt},
        {u"Slide 2, table", Role::paragraph, u"Slide 2", u"Slide 2", std::nullopt},
        {u"Speaker notes 2,", Role::paragraph, u"Speaker notes 2", u"Speaker notes 2", std::nullopt},
        {u"Comment 4", Role::trailing, u"Comments", u"Comments", std::nullopt},
        {u"Document properties", Role::trailing, u"hidden", u"Links, properties and hidden text", std::nullopt},
        {u"Body, Line 4", Role::paragraph, u"Body", std::nullopt, std::nullopt},
        {u"HTML body, Line 1", Role::paragraph, u"HTML body", u"HTML version", std::nullopt},
        {u"Sheet1, B7", Role::paragraph, u"Sheet1", u"Sheet1", std::nullopt},
    };
    for (const Case& c : cases) {
        // The view points into c.label, which outlives the call. Spelling out the optional type
        // gives both branches one type and passes a missing label as nullopt instead of as an
        // empty string.
        const auto p = DocumentOutline::placement(c.label ? std::optional<std::u16string_view>(*c.label) : std::nullopt);
        EXPECT_EQ(p, (DocumentOutline::Placement{c.role, c.key, c.heading, c.fieldLabel}));
    }
}

// A speaker-notes label that trims to fewer units than its prefix gives the bare prefix as heading.
TEST(DocumentOutline, ShortSpeakerNotesKeyIsClampedNotOverrun) {
    // The prefix "Speaker notes " has 14 units with its space. The first two keys are trimmed to
    // 13, so cutting the heading by the prefix length must stop at the end of the key; the third
    // key has exactly 14.
    const std::vector<std::pair<std::u16string, std::u16string>> cases = {
        {u"Speaker notes ,", u"Speaker notes"}, {u"Speaker notes , ,", u"Speaker notes"}, {u"Speaker notes ,,x", u"Speaker notes "}};
    for (const auto& [label, key] : cases) {
        const auto p = DocumentOutline::placement(std::u16string_view(label));
        EXPECT_EQ(p.heading, std::optional<std::u16string>(u"Speaker notes ")) << std::string(label.begin(), label.end());
        EXPECT_EQ(p.key, key);
    }
}

TEST(DocumentOutline, RunningGroupsHeadingsDividersAndTrailingGroups) {
    struct Case {
        std::vector<std::optional<std::u16string>> labels;
        std::vector<Block> blocks;
    };
    // The helper numbers segments from 1 in label order, so Block::paragraph(4) means the fourth
    // label. A heading appears when the key changes, hence one "Page 1" for two segments. A group
    // without a heading of its own, such as the mail body after the header fields, is set off by a
    // divider instead. In the comment case segments 1 and 4 stay together without a divider,
    // because trailing segments between them do not break the running text.
    const std::vector<Case> cases = {
        {{}, {}},
        {{u"Paragraph 1", u"Paragraph 2", u"Paragraph 3"}, {Block::paragraph(1), Block::paragraph(2), Block::paragraph(3)}},
        {{u"Page 1", u"Page 1", u"Page 2"},
         {Block::heading(u"Page 1"), Block::paragraph(1), Block::paragraph(2), Block::heading(u"Page 2"), Block::paragraph(3)}},
        // The e-mail outline: header fields, a divider, the body, then the HTML version.
        {{u"Header: From", u"Header: To", u"Body, Line 1", u"Body, Line 2", u"HTML body, Line 1"},
         {Block::field(u"From", 1), Block::field(u"To", 2), Block::divider(), Block::paragraph(3), Block::paragraph(4),
          Block::heading(u"HTML version"), Block::paragraph(5)}},
        {{u"Header 1", u"Paragraph 1"}, {Block::heading(u"Page header"), Block::paragraph(1), Block::divider(), Block::paragraph(2)}},
        // Comments are moved to the end, after the hidden-text group that first occurred earlier.
        {{u"Paragraph 1", u"Chart 1", u"Comment 1", u"Paragraph 2", u"Comment 2"},
         {Block::paragraph(1), Block::paragraph(4), Block::heading(u"Links, properties and hidden text"),
          Block::paragraph(2), Block::heading(u"Comments"), Block::paragraph(3), Block::paragraph(5)}},
        {{std::nullopt, u"", u"   "}, {Block::paragraph(1), Block::paragraph(2), Block::paragraph(3)}},
    };
    for (const Case& c : cases) EXPECT_EQ(outlineOf(labelled(c.labels)).blocks, c.blocks);
}

TEST(DocumentOutline, SingleFieldLayoutLinesBecomeFieldsWithJsonPathLabels) {
    // The path in the segment's location supplies the field label, with the leading "$." removed:
    // "$.customer.name" becomes "customer.name", whatever label the layout gives. Segment 3 has no
    // such path and becomes a paragraph.
    const std::vector<Segment> segments = {segment(1, u"Ann", u"$.customer.name"), segment(2, u"x", u"$.b"),
                                           segment(3, u"free text", u"Paragraph 1"), segment(4, u"after", u"Paragraph 2")};
    ContextLayout layout;
    // Id 99 belongs to no segment, so its line yields no block. Segment 4 is in no line and is
    // added after the layout's blocks.
    layout.lines = {{{1, u"ignored"}}, {{2, std::nullopt}}, {{3, u""}}, {{99, u"missing"}}};
    EXPECT_EQ(outlineOf(segments, &layout).blocks,
              (std::vector<Block>{Block::field(u"customer.name", 1), Block::field(u"b", 2), Block::paragraph(3),
                                  Block::paragraph(4)}));
}

// CSV values sit under their headers whatever the field order; unmatched and repeated labels take
// the next free cell; a data row before any header gets an empty header.
TEST(DocumentOutline, LayoutTablesMatchCellsToColumnsByName) {
    const std::vector<Segment> segments = {
        segment(1, u" email "), segment(2, u"NAME"), segment(3, u"ann@x.org"), segment(4, u"Ann"),
        segment(5, u"extra"),   segment(6, u"Bob"),  segment(7, u"Bobby"),     segment(8, u"lone")};
    ContextLayout layout;
    // A line whose cells have no labels is a header and starts a new table; a line with labels is
    // a data row. Names are compared without regard to case or outer spaces, so the label "EMAIL"
    // finds the header text " email ".
    layout.lines = {
        {{8, u"anything"}, {99, u"dropped"}},             // data row before any header
        {{1, std::nullopt}, {2, std::nullopt}},          // header: "email", "name"
        {{4, u"Name"}, {3, u"EMAIL"}},                   // reversed order
        {{6, u"name"}, {7, u"name"}, {5, u"other"}},     // repeated label, unknown label
    };
    const auto blocks = outlineOf(segments, &layout).blocks;
    ASSERT_EQ(blocks.size(), 2u);
    // The first line has no header above it, so its table gets one empty header cell. Cell 99 has
    // no segment and adds no column.
    EXPECT_EQ(blocks[0].table.header, (std::vector<std::optional<std::int64_t>>{std::nullopt}));
    EXPECT_EQ(blocks[0].table.rows, (std::vector<std::vector<std::optional<std::int64_t>>>{{8}}));
    // The last data line needs two cells beyond the named columns, so the header is widened from
    // two to four with empty cells.
    EXPECT_EQ(blocks[1].table.header, (std::vector<std::optional<std::int64_t>>{1, 2, std::nullopt, std::nullopt}));
    // In the last row 6 takes the "name" column; 7 repeats that label and 5 has an unknown one, so
    // they go to columns 2 and 3. The email cell stays empty instead of taking a stray value. The
    // earlier row is padded to the same width, so rows and header have equal length.
    EXPECT_EQ(blocks[1].table.rows, (std::vector<std::vector<std::optional<std::int64_t>>>{
                                        {3, 4, std::nullopt, std::nullopt}, {std::nullopt, 6, 7, 5}}));
}

TEST(DocumentOutline, LayoutIdsAreNotRepeatedAndFirstDuplicateWins) {
    // Two segments share id 2. As the layout names that id, neither one runs on as text, and so no
    // "Comments" or "Page 9" heading appears below.
    const std::vector<Segment> segments = {segment(1, u"h"), segment(2, u"v", u"Comment 1"), segment(2, u"w", u"Page 9"),
                                           segment(3, u"p", u"Paragraph 1")};
    ContextLayout layout;
    layout.lines = {{{1, std::nullopt}, {2, std::nullopt}}, {{1, std::nullopt}}};
    const auto outline = outlineOf(segments, &layout);
    // Two header lines in a row: a table with no rows, then a second table.
    ASSERT_EQ(outline.blocks.size(), 3u);
    EXPECT_TRUE(outline.blocks[0].table.rows.empty());
    EXPECT_EQ(outline.blocks[1].table.header, (std::vector<std::optional<std::int64_t>>{1}));
    EXPECT_EQ(outline.blocks[2], Block::paragraph(3));
    EXPECT_TRUE(outline.containsTable());
    // Ids are listed in block order, header cells included. Id 1 comes twice because two layout
    // lines name it; what is not repeated is a laid-out segment as a paragraph.
    EXPECT_EQ(outline.segmentIDs(), (std::vector<std::int64_t>{1, 2, 1, 3}));
}

}  // namespace
}  // namespace tarnwick
