/*
 * Checks how replaceable text is taken out of XML and put back into the same bytes. Each
 * extraction test gives a small markup string and a profile to the extractor and compares the
 * text, location, order and pieces of the segments that come back. For the return trip the
 * segments go into a SegmentTable, replacements are filed under its segment ids, and the table
 * turns them into byte edits on the untouched input. Scrubbing skips the table and makes its byte
 * edits straight from the markup.
 */
#include "core/document/XmlTextExtractor.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tarnwick {
namespace {

// Names carry no prefix because matching is by local name: this one profile serves w:p, x:p and p
// alike.
XMLTextProfile wordLike() {
    XMLTextProfile p;
    p.paragraphs = {"p"};
    p.textElements = XMLTextProfile::Names{"t"};
    p.preserveSpace = {"t"};
    p.breaks = {{"br", u"\n"}, {"tab", u"\t"}};
    p.excluded = {"instrText"};
    p.locationLabel = u"Paragraph";
    return p;
}

// Each needle is replaced once, in the first segment that holds it. A needle found nowhere is
// skipped without failing, so a typo in a swap shows up only as unchanged output.
std::string rendered(std::string_view bytes, const XMLTextProfile& profile,
                     const std::vector<std::pair<std::u16string, std::u16string>>& swaps) {
    SegmentTable table;
    table.addAll(XMLTextExtractor::extract(bytes, profile), "part");
    ReplacementLists replacements;
    for (const auto& [needle, text] : swaps) {
        for (const Segment& s : table.segments()) {
            const auto at = s.text.find(needle);
            if (at == std::u16string::npos) continue;
            // The span is a start and a length in UTF-16 units of the segment's text, not bytes of
            // the markup: Lee in "Ann\n Lee" gives {5, 3}.
            replacements[s.id].push_back(
                Replacement{Span{static_cast<std::int64_t>(at), static_cast<std::int64_t>(needle.size())}, text});
            break;
        }
    }
    // All swaps go into one byteEdits call because the offsets refer to the unedited input;
    // applying them one after another would shift the later ones.
    const Bytes out = ByteEdit::apply(table.byteEdits(replacements, "part"), bytes);
    return std::string(out.begin(), out.end());
}

TEST(XMLTextExtractor, RunsBreaksAndPreserveSpace) {
    const std::string_view xml =
        "<w:p><w:r><w:t>Ann</w:t><w:br/><w:t xml:space=\"preserve\"> Lee</w:t></w:r></w:p>";
    const auto segments = XMLTextExtractor::extract(xml, wordLike());
    ASSERT_EQ(segments.size(), 1u);
    const PieceSegment& s = segments[0];
    EXPECT_EQ(s.text(), u"Ann\n Lee");
    EXPECT_EQ(s.location, u"Paragraph 1");
    EXPECT_EQ(s.ordinal, 1);
    EXPECT_EQ(s.order, 0);
    ASSERT_EQ(s.pieces.size(), 3u);
    // The insertion point is the closing bracket of the start tag. That tag begins at byte 10, so
    // the point is 14 and an attribute written there still falls inside the tag.
    EXPECT_EQ(s.pieces[0].preserveSpaceInsertionPoint, std::int64_t(xml.find("<w:t>") + 4));
    EXPECT_FALSE(s.pieces[1].raw);
    // This tag already has the attribute, and XML forbids repeating one, so it offers no insertion
    // point.
    EXPECT_EQ(s.pieces[2].preserveSpaceInsertionPoint, std::nullopt);

    // A placeholder over the break lands in the first run; the second keeps its own attribute.
    EXPECT_EQ(rendered(xml, wordLike(), {{u"Ann\n Lee", u"[PERSON_1]"}}),
              "<w:p><w:r><w:t>[PERSON_1]</w:t><w:br/><w:t xml:space=\"preserve\"></w:t></w:r></w:p>");
    // The new text begins with a space, which is why the first tag gains the attribute here but
    // not in the placeholder case above.
    EXPECT_EQ(rendered(xml, wordLike(), {{u"Ann", u" A&B"}}),
              "<w:p><w:r><w:t xml:space=\"preserve\"> A&amp;B</w:t><w:br/><w:t xml:space=\"preserve\"> Lee</w:t></w:r></w:p>");
}

TEST(XMLTextExtractor, WhatIsTakenAndHowParagraphsAreNumbered) {
    struct Case {
        const char* name;
        std::string_view xml;
        std::vector<std::u16string> expected;  // "location: text"
    };
    // Numbers are given when a paragraph ends, while segments are sorted by where it starts. In
    // the self-closing case the paragraphs end as 1 (empty), 2 (A), 3 (empty), 4 (empty, inside B)
    // and 5 (B), so only 2 and 5 have text to report.
    const Case cases[] = {
        {"text outside paragraphs and between runs", "x<w:p> <w:r><w:t>A</w:t> </w:r>\n<w:t>B</w:t></w:p>y",
         {u"Paragraph 1: AB"}},
        {"empty paragraph uses up a number", "<p><t>A</t></p><p></p><p><t>C</t></p>",
         {u"Paragraph 1: A", u"Paragraph 3: C"}},
        {"self-closing paragraph uses up a number", "<p/><p><t>A</t></p><x:p/><p><t>B</t><p/></p>",
         {u"Paragraph 2: A", u"Paragraph 5: B"}},
        {"nested paragraphs are separate, sorted by start", "<p><t>A</t><p><t>B</t></p><t>C</t></p>",
         {u"Paragraph 2: AC", u"Paragraph 1: B"}},
        {"excluded text and breaks are skipped", "<p><t>A</t><instrText><t>X</t><br/></instrText><br/><t>B</t></p>",
         {u"Paragraph 1: A\nB"}},
        {"unclosed paragraphs close innermost first", "<p><t>A</t><p><t>B</t>", {u"Paragraph 2: A", u"Paragraph 1: B"}},
        {"stray end tags change nothing", "</t></instrText></p><p><t>A</t></p>", {u"Paragraph 1: A"}},
        {"cdata and references", "<p><t>a&amp;b<![CDATA[&lt;]]></t></p>", {u"Paragraph 1: a&b&lt;"}},
        {"a paragraph of breaks only has no source text", "<p><br/><tab/></p><p><t>A</t></p>", {u"Paragraph 2: A"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::u16string> got;
        for (const PieceSegment& s : XMLTextExtractor::extract(c.xml, wordLike())) got.push_back(*s.location + u": " + s.text());
        EXPECT_EQ(got, c.expected);
    }

    // With no list of text elements, all character data inside the paragraph counts, even within
    // b. No tag is then known as a text element, so there is none to carry the preserve attribute.
    XMLTextProfile all = wordLike();
    all.textElements.reset();
    const auto segments = XMLTextExtractor::extract("<p>A <b>B</b></p>", all);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].text(), u"A B");
    EXPECT_EQ(segments[0].pieces[0].preserveSpaceInsertionPoint, std::nullopt);
}

TEST(XMLTextExtractor, AttributeSegments) {
    XMLTextProfile p = wordLike();
    // The star takes title from an element of any name, while tooltip counts only on hyperlink.
    // That is why the tooltip on the other element gives no segment.
    p.attributeSegments = {{"*", "title"}, {"hyperlink", "tooltip"}};
    const std::string_view xml =
        "<p><t>A</t><instrText><x:hyperlink r:tooltip='Ann &amp; Lee' title=\"T\" title=\"U\"/></instrText>"
        "<other tooltip=\"no\" title=\"\"/></p>";
    const auto segments = XMLTextExtractor::extract(xml, p);
    ASSERT_EQ(segments.size(), 5u);
    EXPECT_EQ(segments[0].text(), u"A");
    EXPECT_EQ(segments[1].text(), u"Ann & Lee");
    EXPECT_EQ(segments[1].location, u"Link or attribute");
    // For an attribute, order is the byte offset of the value itself, just after the opening
    // quote.
    EXPECT_EQ(segments[1].order, std::int64_t(xml.find("Ann")));
    EXPECT_EQ(segments[1].pieces[0].encoding, PieceEncoding::markupAttribute(std::uint8_t('\'')));
    EXPECT_EQ(segments[2].text(), u"T");
    EXPECT_EQ(segments[3].text(), u"U");
    EXPECT_EQ(segments[4].text(), u"");  // empty values are left for the table to drop

    // The filter sees local names, the first of two equal names, and raw values.
    XMLTextProfile filtered = p;
    std::vector<std::u16string> seen;
    filtered.attributeFilter = [&seen](const XMLTextProfile::AttributeValues& values) {
        const auto title = values.find("title");
        seen.push_back(title == values.end() ? u"-" : title->second);
        const auto tip = values.find("tooltip");
        return tip != values.end() && tip->second == u"Ann &amp; Lee";
    };
    const auto kept = XMLTextExtractor::extract(xml, filtered);
    // Two calls, one for each element with a listed attribute; p, t and instrText never reach the
    // filter. U is missing because only the first title is passed.
    EXPECT_EQ(seen, (std::vector<std::u16string>{u"T", u""}));
    // The verdict covers the whole element: hyperlink keeps its tooltip and both titles, the other
    // element loses its empty title, and paragraph text is not filtered.
    ASSERT_EQ(kept.size(), 4u);
    EXPECT_EQ(kept[3].text(), u"U");

    // A rewritten unquoted value cannot grow a second attribute.
    EXPECT_EQ(rendered("<a title=x/>", p, {{u"x/", u"a\tb=c"}}), "<a title=a&#9;b=c>");
}

TEST(XMLTextExtractor, OneTagGetsThePreserveAttributeOnce) {
    // Two runs of one text element, split by a comment, both rewritten with edge white space.
    const std::string_view xml = "<p><t>Ann <!-- c --> Lee</t></p>";
    // The joined text has two spaces between the names, one from each side of the comment, so both
    // pieces ask for the attribute at the same offset.
    EXPECT_EQ(rendered(xml, wordLike(), {{u"Ann", u"[A]"}, {u"Lee", u"[B]"}}),
              "<p><t xml:space=\"preserve\">[A] <!-- c --> [B]</t></p>");
    // The same tag reached from two segments (a paragraph nested inside a text element).
    const std::string_view nested = "<p><t>Ann <p> Lee</p></t></p>";
    // Here the two requests come from different segments, so duplicates must be removed across the
    // whole part and not just within a segment.
    EXPECT_EQ(rendered(nested, wordLike(), {{u"Ann", u"[A]"}, {u"Lee", u"[B]"}}),
              "<p><t xml:space=\"preserve\">[A] <p> [B]</p></t></p>");
}

TEST(XMLTextExtractor, ScrubEdits) {
    using Map = std::map<std::string, std::u16string, std::less<>>;
    using Names = std::set<std::string, std::less<>>;
    const auto scrub = [](std::string_view xml, const Map& elements, const Map& attributes,
                          const std::optional<Names>& on) {
        const Bytes out = ByteEdit::apply(XMLTextExtractor::scrubEdits(xml, elements, attributes, on), xml);
        return std::string(out.begin(), out.end());
    };
    const Map creator{{"creator", u""}};
    // The edit's range is a start and an end, unlike the start and length of a replacement's span:
    // the start tag takes 12 bytes and Ann fills 12 up to 15.
    EXPECT_EQ(XMLTextExtractor::scrubEdits("<dc:creator>Ann</dc:creator>", creator, {}, std::nullopt),
              (std::vector<ByteEdit>{{{12, 15}, ""}}));
    // An element without character data gives no edit, so scrubbing never adds text where there
    // was none.
    EXPECT_TRUE(XMLTextExtractor::scrubEdits("<dc:creator/><dc:creator></dc:creator>", creator, {}, std::nullopt).empty());
    EXPECT_TRUE(XMLTextExtractor::scrubEdits("<dc:creator>Ann</dc:creator>", {}, {}, std::nullopt).empty());
    // Only character data directly inside; the new text is written once per element.
    EXPECT_EQ(scrub("<c:author>Ann<!--x-->Lee<b>Bo</b>Cy</c:author><author><![CDATA[Di]]></author>",
                    {{"author", u"Author"}}, {}, std::nullopt),
              "<c:author>Author<b>Bo</b>Cy</c:author><author><![CDATA[Author]]></author>");

    // This map is passed first as element names, where it must leave attributes called author
    // alone, and then as attribute names.
    const Map author{{"author", u"X"}};
    EXPECT_EQ(scrub("<w:comment w:author=\"Ann\" a='' author=''/><w:ins w:author=\"Ann\"/>", author, {},
                    std::nullopt),
              "<w:comment w:author=\"Ann\" a='' author=''/><w:ins w:author=\"Ann\"/>");
    EXPECT_EQ(scrub("<w:comment w:author=\"Ann\" author=''/><w:ins w:author=\"Ann\"/>", {}, author, Names{"comment"}),
              "<w:comment w:author=\"X\" author=''/><w:ins w:author=\"Ann\"/>");
    // Without a set of element names, the attribute is rewritten on every element that has it.
    EXPECT_EQ(scrub("<w:comment w:author=\"Ann\"/><w:ins w:author=\"Ann\">t</w:ins>", {}, author, std::nullopt),
              "<w:comment w:author=\"X\"/><w:ins w:author=\"X\">t</w:ins>");
}

}  // namespace
}  // namespace tarnwick
