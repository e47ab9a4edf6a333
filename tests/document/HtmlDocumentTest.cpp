/*
 * Literal HTML strings go through HTMLFormat, and the segments read from them and the bytes
 * written back are compared with exact expectations. Reading checks call the static scan, while
 * rendering checks open a document, build replacements from that same document and render it with
 * them. Rendering with no replacements must give the input back, so a failure after a replacement
 * can be pinned on the rewriting of the touched pieces. The encoding checks repeat this on
 * Windows-1252, ISO 8859-1 and UTF-16 input.
 */
#include "core/document/HtmlDocument.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DocumentTestSupport.hpp"
#include "core/document/Unicode.hpp"

namespace tarnwick {
namespace {

using namespace testing_support;

// "location: text" of each segment, in order.
std::vector<std::u16string> described(std::string_view html) {
    std::vector<std::u16string> out;
    // A segment without a location shows as "?", so it fails the comparison visibly instead of
    // throwing.
    for (const PieceSegment& s : HTMLFormat::scan(html)) out.push_back(s.location.value_or(u"?") + u": " + s.text());
    return out;
}

// The expected lists are ordered by where a segment begins in the file. In "<p>Ann <a
// title="T">B</a></p>" the block opens at "Ann", so it comes before the title, whereas a link that
// starts its block lists its attributes first. Blocks are numbered when they hold visible text: an
// empty paragraph before "AB" leaves "AB" as Block 1.
TEST(HTMLFormat, SegmentsFollowWhatAReaderSees) {
    struct Case {
        const char* html;
        std::vector<std::u16string> expected;
    };
    // Whether an attribute is read depends on its element: content counts on meta but not on div,
    // and the name of the meta tag is skipped. Blank or no-break-space blocks and empty scripts
    // give no segment.
    const Case cases[] = {
        {"<p>Call <b>Varu</b> Smith.</p>", {u"Block 1: Call Varu Smith."}},
        {"<td>Varu</td><td>Smith</td>", {u"Block 1: Varu", u"Block 2: Smith"}},
        {"Line one<br>Line two", {u"Block 1: Line one\nLine two"}},
        {"<a href='page.html' title='Varu'>write</a>", {u"a href: page.html", u"a title: Varu", u"Block 1: write"}},
        {"<meta name='author' content='Varu Smith'><div content='x' src='y' name='z'></div>",
         {u"meta content: Varu Smith"}},
        {"<IMG ALT=\"Varu\" title=''><input value=\"a&amp;b\" disabled placeholder=\"p\">",
         {u"img alt: Varu", u"input value: a&b", u"input placeholder: p"}},
        {"<span aria-label='A' data-email='e@x' data-name='N'></span>", {u"span aria-label: A", u"span data-email: e@x", u"span data-name: N"}},
        {"<!-- reviewed by Varu -->", {u"Comment:  reviewed by Varu "}},
        {"<!---->x<!-- -->", {u"Block 1: x", u"Comment:  "}},
        {"<p>a</p><!-- Varu Smith", {u"Block 1: a", u"Comment:  Varu Smith"}},
        {"<!DOCTYPE html><?php x ?>t", {u"Block 1: t"}},
        {"<script>var n='Varu';</script><style>p{}</style><script></script>",
         {u"Script or style: var n='Varu';", u"Script or style: p{}"}},
        {"<p>Caf&eacute; &nbsp;&amp;c</p>", {u"Block 1: Caf\u00E9 \u00A0&c"}},
        {"<html> <body>\n <div> &nbsp;</div><br></body></html>", {}},
        {"<p> </p><p>A<o:p></o:p>B<div>C</div>D</p>", {u"Block 1: AB", u"Block 2: C", u"Block 3: D"}},
        {"<p>Ann <a title=\"T\">B</a></p>", {u"Block 1: Ann B", u"a title: T"}},
        {"<p><a title=1>A</a><br alt=2>B</p><img alt=3>x<!--c-->",
         {u"a title: 1", u"Block 1: A\nB", u"br alt: 2", u"img alt: 3", u"Block 2: x", u"Comment: c"}},
        {"<p>x<![CDATA[y&amp;]]></p>", {u"Block 1: xy&amp;"}},
        {"<br title=x>", {u"br title: x"}},
        {"a < b", {u"Block 1: a < b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.html);
        EXPECT_EQ(described(c.html), c.expected);
    }

    // The result is held by value because the scanned vector is a temporary that ends with this
    // statement.
    const auto pieces = HTMLFormat::scan("<p>Call <b>Varu</b> Smith.</p>").at(0).pieces;
    ASSERT_EQ(pieces.size(), 3u);
    // Ranges are byte offsets with an exclusive end: "<p>Call <b>" takes 11 bytes, so "Varu" lies
    // in 11 to 15.
    EXPECT_EQ(pieces[1].raw, (ByteRange{11, 15}));
    EXPECT_EQ(pieces[1].encoding, PieceEncoding::markupText());
}

// A match may span several pieces. The placeholder goes into the piece where the match starts and
// the rest of the match is cut from the later ones, with the tags between left in place: "Varu
// Smith" puts [PERSON_1] inside the b element and leaves "." after it. Escaping follows the
// context, so "<" is escaped in text but written plainly in a script or comment.
TEST(HTMLFormat, RendersOnlyTheReplacedBytes) {
    struct Case {
        const char* html;
        std::u16string needle;
        std::u16string placeholder;
        const char* expected;
    };
    const Case cases[] = {
        {"<p>Call <b>Varu</b> Smith.</p>", u"Varu Smith", u"[PERSON_1]", "<p>Call <b>[PERSON_1]</b>.</p>"},
        {"Line one<br>Line two", u"one\nLine", u"[X]", "Line [X]<br> two"},
        {"<p>&eacute;&amp; Varu</p>", u"Varu", u"<b>", "<p>\xC3\xA9&amp; &lt;b&gt;</p>"},
        {"<a title='Varu &amp; O&apos;Neil'>x</a>", u"Varu", u"[P]", "<a title='[P] &amp; O&apos;Neil'>x</a>"},
        {"<a title=\"Varu\">x</a>", u"Varu", u"\"q\"", "<a title=\"&quot;q&quot;\">x</a>"},
        // An unquoted value keeps being one value, whatever white space it decodes to.
        {"<a title=Varu&#9;onclick=x>y</a>", u"Varu", u"[P] q", "<a title=[P]&#32;q&#9;onclick=x>y</a>"},
        {"<a title=Varu&#10;x>y</a>", u"Varu", u"[P]", "<a title=[P]&#10;x>y</a>"},
        {"<script>var n='Varu';</script>", u"Varu", u"<&>", "<script>var n='<&>';</script>"},
        {"<!-- by Varu -->", u"Varu", u"&", "<!-- by & -->"},
    };
    const HTMLFormat format;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.html);
        const auto document = format.open(bytesOf(c.html), "html");
        EXPECT_EQ(renderWith(*document, {}), c.html);
        // The touched piece is written anew as a whole, which is why &eacute; beside the match
        // comes back as the character itself while &amp; stays a reference.
        EXPECT_EQ(renderWith(*document, replacing(*document, c.needle, c.placeholder)), c.expected);
    }
}

TEST(HTMLFormat, KeepsTheFileEncodingAndUntouchedBytes) {
    // Windows-1252 with CRLF line ends, entities, a comment and a script around one replacement.
    const std::string html =
        "<!DOCTYPE html>\r\n<html><head><meta charset=\"windows-1252\"><title>Caf\xE9</title></head>\r\n"
        "<body><p CLASS=x>Contact: <b>Varu</b>&nbsp;Smith &#169; 2024</p><!-- n -->\r\n"
        "<script>if (a<b) { x = '</p>'; }</script></body></html>\r\n";
    const HTMLFormat format;
    const auto document = format.open(bytesOf(html), "htm");
    EXPECT_EQ(renderWith(*document, {}), html);
    std::string expected = html;
    // The expectation is the source with these four bytes swapped, so line ends, the unquoted
    // class, the entities and the script are all compared byte for byte.
    expected.replace(expected.find("Varu"), 4, "[PERSON_1]");
    EXPECT_EQ(renderWith(*document, replacing(*document, u"Varu", u"[PERSON_1]")), expected);
    // Decoding the masked bytes through the document must turn byte E9 back into U+00E9, which
    // shows that the encoding found on opening is still applied to output.
    EXPECT_NE(document->outputText(bytesOf(expected)).value().find(u"<title>Caf\u00E9</title>"), std::u16string::npos);

    // A rewritten piece holding a character its file's encoding cannot hold (a reference that was
    // resolved for reading) writes it as a reference again; every other byte keeps the encoding.
    const std::pair<std::string, std::string> narrow[] = {
        {"<p>Gr\xFC\xDF Varu &#10003; caf\xE9 \x80</p>", "<p>Gr\xFC\xDF [PERSON_1] &#10003; caf\xE9 \x80</p>"},
        {"<a title='Varu &#x2713;'>caf\xE9</a>", "<a title='[PERSON_1] &#10003;'>caf\xE9</a>"},
        // 81 is not Windows-1252: the file reads as ISO 8859-1, which has no euro sign.
        {"<p>\x81 Varu&euro;\xE9</p>", "<p>\x81 [PERSON_1]&#8364;\xE9</p>"},
    };
    // References return in decimal form whatever their spelling was: &#x2713; becomes &#10003; and
    // &euro; becomes &#8364;.
    for (const auto& [source, masked] : narrow) {
        SCOPED_TRACE(source);
        const auto page = format.open(bytesOf(source), "html");
        EXPECT_EQ(renderWith(*page, replacing(*page, u"Varu", u"[PERSON_1]")), masked);
    }

    // UTF-16 with a byte-order mark comes back in UTF-16.
    const std::string utf16 = utf16Bytes(u"<p>J\u00FCrgen</p>", true);
    const auto wide = format.open(bytesOf(utf16), "html");
    ASSERT_EQ(wide->segments().size(), 1u);
    EXPECT_EQ(wide->segments()[0].text, u"J\u00FCrgen");
    // Comparing whole files also covers the byte-order mark and the two-byte units of the
    // untouched tags.
    EXPECT_EQ(renderWith(*wide, replacing(*wide, u"J\u00FCrgen", u"[P]")), utf16Bytes(u"<p>[P]</p>", true));
}

TEST(HTMLFormat, Description) {
    const HTMLFormat format;
    EXPECT_EQ(format.identifier(), "html");
    EXPECT_EQ(format.displayName(), "HTML");
    EXPECT_EQ(format.fileExtensions(), (std::set<std::string>{"html", "htm", "xhtml"}));
    // The registry holds this one format, so a lookup by extension can find nothing else.
    const FormatRegistry registry({std::make_shared<HTMLFormat>()});
    ASSERT_NE(registry.formatForExtension("xhtml"), nullptr);
    EXPECT_EQ(registry.formatForExtension("xhtml")->identifier(), "html");
}

}  // namespace
}  // namespace tarnwick
