// Outlines of documents opened through their formats, as the canvas builder makes them.

#include <gtest/gtest.h>

#include "core/document/CsvDocument.hpp"
#include "core/document/EmailDocument.hpp"
#include "core/preview/CanvasText.hpp"
#include "core/preview/DocumentOutline.hpp"

namespace tarnwick {
namespace {

using Kind = DocumentOutline::Block::Kind;

std::shared_ptr<MaskableDocument> open(const DocumentFormat& format, std::string_view content, std::string_view extension) {
    return format.open(Bytes(content.begin(), content.end()), extension);
}

// An unknown id gives a marker text, so a wrong id shows up in the failed comparison instead of
// passing as empty.
std::u16string textOf(const MaskableDocument& document, std::int64_t id) {
    for (const Segment& s : document.segments())
        if (s.id == id) return s.text;
    return u"<missing>";
}

TEST(DocumentOutlineFormats, EmailShowsHeaderFieldsDividerBodyThenHtmlVersion) {
    // The message offers the same words as plain text and as HTML. The empty lines matter, since
    // they end the headers of the message and of each part.
    const std::string message =
        "From: Ann Lee <ann@example.org>\r\nTo: Bob <bob@example.org>\r\nSubject: Hi\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/alternative; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
        "Hello Bob\r\n--b\r\nContent-Type: text/html\r\n\r\n<p>Hello Bob</p>\r\n--b--\r\n";
    const auto document = open(EmailFormat(), message, "eml");
    const auto outline = DocumentOutline::build(DocumentOutline::SegmentInfo::of(document->segments()), document->contextLayout());
    std::vector<std::pair<Kind, std::u16string>> seen;
    // A paragraph block refers to its text by segment id, so the text is looked up. The other
    // kinds are compared by the text they carry, which for a field is its label and not its value.
    for (const auto& b : outline.blocks)
        seen.emplace_back(b.kind, b.kind == Kind::paragraph ? textOf(*document, b.segmentID) : b.text);
    ASSERT_GE(seen.size(), 5u);
    EXPECT_EQ(seen[0], std::make_pair(Kind::field, std::u16string(u"From")));
    EXPECT_EQ(seen[1], std::make_pair(Kind::field, std::u16string(u"To")));
    const auto divider = std::find_if(seen.begin(), seen.end(), [](const auto& b) { return b.first == Kind::divider; });
    const auto html = std::find(seen.begin(), seen.end(), std::make_pair(Kind::heading, std::u16string(u"HTML version")));
    // Both marks must be found before they are used as the bounds of the ranges below.
    ASSERT_NE(divider, seen.end());
    ASSERT_NE(html, seen.end());
    EXPECT_LT(divider, html);
    EXPECT_TRUE(std::all_of(seen.begin(), divider, [](const auto& b) { return b.first == Kind::field; }));
    // The search stops at the HTML heading, so the same words in the HTML part cannot satisfy it.
    EXPECT_TRUE(std::any_of(divider, html, [](const auto& b) { return b == std::make_pair(Kind::paragraph, std::u16string(u"Hello Bob")); }));
    EXPECT_TRUE(std::any_of(html, seen.end(), [](const auto& b) { return b.first == Kind::paragraph; }));
}

// The first line becomes the header and is not repeated as data, so three lines give two rows and
// Bob is at index 1.
TEST(DocumentOutlineFormats, CsvValuesSitUnderTheirHeaders) {
    const auto document = open(CSVFormat(), "Name,Email\nAnn,ann@example.org\nBob,bob@example.org\n", "csv");
    const auto outline = DocumentOutline::build(DocumentOutline::SegmentInfo::of(document->segments()), document->contextLayout());
    // The whole file must form one table block, and the check also guards the index below.
    ASSERT_EQ(outline.blocks.size(), 1u);
    const auto& table = outline.blocks[0].table;
    // Turns ids into texts. A slot without a segment becomes an empty string, so the columns still
    // line up.
    const auto texts = [&](const std::vector<std::optional<std::int64_t>>& cells) {
        std::vector<std::u16string> out;
        for (const auto& c : cells) out.push_back(c ? textOf(*document, *c) : u"");
        return out;
    };
    EXPECT_EQ(texts(table.header), (std::vector<std::u16string>{u"Name", u"Email"}));
    ASSERT_EQ(table.rows.size(), 2u);
    EXPECT_EQ(texts(table.rows[1]), (std::vector<std::u16string>{u"Bob", u"bob@example.org"}));
}

}  // namespace
}  // namespace tarnwick
