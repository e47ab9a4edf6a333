// The RTF reader: which text becomes segments (and where), how escapes and code pages decode,
// what is skipped, and how broken or hostile files are refused.

#include "platform/richtext/RtfReader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/document/Document.hpp"
#include "core/document/Unicode.hpp"

namespace tarnwick {
namespace {

// Feeds RTF strings to the reader and checks the segments it builds or the reason it gives for
// refusing. The helper read sorts the segments by their order and flattens them into two parallel
// lists, where entry i of each describes the same segment. The helper refusal returns the error's
// payload instead. Tests that need links, source ranges or picture locations call RtfReader
// directly and must do the sorting themselves.
struct Read {
    std::vector<std::string> texts;
    std::vector<std::string> locations;
};

Read read(std::string_view rtf) {
    RtfContent content = RtfReader::read(rtf);
    SegmentTable::sortByOrder(content.segments);
    Read out;
    for (const PieceSegment& segment : content.segments) {
        out.texts.push_back(unicode::toUtf8(segment.text()));
        // A segment without a location gives an empty string, which keeps both lists the same
        // length.
        out.locations.push_back(unicode::toUtf8(segment.location.value_or(u"")));
    }
    return out;
}

// Input that is accepted yields "<read>", so a missing refusal shows up as a plain text mismatch.
// Exceptions of other types are not caught and fail the test.
std::string refusal(std::string_view rtf) {
    try {
        RtfReader::read(rtf);
    } catch (const DocumentError& error) {
        EXPECT_EQ(error.kind(), DocumentError::Kind::unreadable);
        return error.payload();
    }
    return "<read>";
}

TEST(RtfReader, ParagraphsAreNumberedWithBlankOnesCounted) {
    // Counts one (1), the empty paragraph (2), the one holding just a tab (3) and three (4). The
    // bold group does not split its paragraph.
    const Read r = read("{\\rtf1\\ansi one\\par \\par \\tab \\par three {\\b bold} end\\par}");
    EXPECT_EQ(r.texts, (std::vector<std::string>{"one", "three bold end"}));
    EXPECT_EQ(r.locations, (std::vector<std::string>{"Paragraph 1", "Paragraph 4"}));
}

// One byte can mean different letters: \'b3 is "ł" in the font with charset 238 and "³" in the
// default one. In that case the closing brace restores the outer font, and \plain returns to the
// \deff0 font inside the group. In the Big5 pair the second byte, \'69, would be the letter "i" on
// its own, so it must be joined to the byte before it and not decoded alone.
TEST(RtfReader, DecodesEscapesCodePagesAndUnicode) {
    struct Case {
        const char* name;
        std::string rtf;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"windows-1252 hex", "{\\rtf1\\ansi\\ansicpg1252 Zo\\'eb M\\'fcller\\par}", "Zoë Müller"},
        {"windows-1251 hex", "{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'e5\\'f2\\'f0\\par}", "Петр"},
        {"Shift-JIS pairs", "{\\rtf1\\ansi\\ansicpg932 \\'82\\'a0\\'82\\'a2\\par}", "あい"},
        {"GBK pair", "{\\rtf1\\ansi\\ansicpg936 \\'d5\\'c5\\par}", "张"},
        {"Big5 pair", "{\\rtf1\\ansi\\ansicpg950 \\'b1\\'69\\par}", "張"},
        {"font charsets choose the code page",
         "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0 Times;}{\\f1\\fcharset238 Arial CE;}}"
         "{\\f1 \\'b3\\'f3d\\'9f}\\'b3{\\f1 \\'b3\\plain \\'b3}\\par}",
         "łódź³ł³"},
        {"Korean pair", "{\\rtf1\\ansi\\ansicpg949 \\'b1\\'e8\\par}", "김"},
        {"unicode with fallback", "{\\rtf1\\ansi Zo\\u235?e\\par}", "Zoëe"},
        {"negative unicode and surrogate pair", "{\\rtf1\\ansi \\u-10179?\\u-8704? \\u-4?\\par}", "😀 \uFFFC"},
        {"two fallback characters, one a hex escape", "{\\rtf1\\ansi\\uc2 \\u233\\'65\\'65x\\par}", "éx"},
        {"no fallback", "{\\rtf1\\ansi\\uc0 \\u233 x\\par}", "éx"},
        {"fallback ends at a group", "{\\rtf1\\ansi\\uc3 {\\u233?}x\\par}", "éx"},
        {"uc is scoped to its group", "{\\rtf1\\ansi{\\uc0\\u233}\\u233?x\\par}", "ééx"},
        {"escaped specials", "{\\rtf1 a\\\\b\\{c\\}d\\~e\\_f\\-g\\par}", "a\\b{c}d\u00A0e\u2011fg"},
        {"character words", "{\\rtf1 a\\tab b\\line c\\emdash d\\lquote e\\rquote\\par}", "a\tb\nc\u2014d\u2018e\u2019"},
        {"line breaks in the source are not text", "{\\rtf1 Jo\r\nhanna\\par}", "Johanna"},
        {"unicode twin replaces its ANSI text", "{\\rtf1 {\\upr{A?B}{\\*\\ud{A\\u8364?B}}}\\par}", "A€B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Read r = read(c.rtf);
        ASSERT_EQ(r.texts.size(), 1u);
        EXPECT_EQ(r.texts[0], c.text);
    }
}

TEST(RtfReader, SkipsTablesPicturesFieldCodesAndUnknownDestinations) {
    // \bin5 is followed by its delimiter space and five raw bytes: an opening brace, two closing
    // braces, a backslash and a space. Parsed as RTF they would upset the nesting, so they must be
    // skipped by count before E is read.
    const std::string rtf =
        "{\\rtf1\\ansi{\\fonttbl{\\f0\\fswiss Helvetica;}}{\\colortbl;\\red255\\green0\\blue0;}"
        "{\\stylesheet{\\s0 Normal;}}{\\info{\\title Secret title}{\\author Jan Kowalski}}"
        "{\\*\\generator Writer;}{\\*\\unknowndest Hidden Name}"
        "A{\\pict\\pngblip 89504e47}B{\\*\\shppict{\\pict\\wmetafile8 0100}}{\\nonshppict{\\pict 0100}}"
        "{\\object\\objemb{\\*\\objdata 0105}{\\result text of object}}"
        "C{\\field{\\*\\fldinst {PAGE }}{\\fldrslt 7}}D\\bin5 {}}\\ E{\\listtext 1.\\tab}F\\par}";
    RtfContent content = RtfReader::read(rtf);
    SegmentTable::sortByOrder(content.segments);
    ASSERT_EQ(content.segments.size(), 1u);
    // The 7 is the field's result; its code PAGE is dropped, as are the object's result text and
    // the list number before F.
    EXPECT_EQ(unicode::toUtf8(content.segments[0].text()), "ABC7DEF");
    // Two entries for three \pict groups, because the \nonshppict twin is not listed.
    EXPECT_EQ(content.pictureLocations, (std::vector<std::string>{"Paragraph 1", "Paragraph 1"}));
    EXPECT_EQ(content.objectLocations, (std::vector<std::string>{"Paragraph 1"}));
}

TEST(RtfReader, HeadersFootersNotesAndCommentsAreSegmentsOfTheirOwn) {
    const Read r = read(
        "{\\rtf1\\ansi{\\header \\pard Head Name\\par}{\\footer \\pard Foot Name\\par}"
        "\\pard Body{\\super\\chftn}{\\footnote \\pard\\plain Note Name} goes on{\\v  hidden Name}.\\par"
        "{\\*\\atnid JK}{\\*\\atnauthor Jan}\\chatn{\\*\\annotation \\pard Comment Name}\\par}");
    // The footnote does not split its paragraph: the text before and after it is one segment and
    // the note follows. Hidden text (\v) is kept in place, since it is still in the file. The
    // comment's initials and author are no segments.
    EXPECT_EQ(r.texts, (std::vector<std::string>{"Head Name", "Foot Name", "Body goes on hidden Name.", "Note Name",
                                                 "Comment Name"}));
    EXPECT_EQ(r.locations,
              (std::vector<std::string>{"Header", "Footer", "Paragraph 1", "Footnote", "Comment"}));
}

TEST(RtfReader, HyperlinkTargetsAreSegmentsLinkedToTheirText) {
    const std::string rtf =
        "{\\rtf1 Mail {\\field{\\*\\fldinst {HYPERLINK \"mailto:jan@example.com\" \\\\o \"tip\"}}"
        "{\\fldrslt {\\ul Jan Kowalski}}} now\\par}";
    RtfContent content = RtfReader::read(rtf);
    SegmentTable::sortByOrder(content.segments);
    ASSERT_EQ(content.segments.size(), 2u);
    EXPECT_EQ(unicode::toUtf8(content.segments[0].text()), "Mail Jan Kowalski now");
    EXPECT_EQ(unicode::toUtf8(content.segments[1].text()), "mailto:jan@example.com");
    EXPECT_EQ(content.segments[1].location, u"Link");
    // The piece's range counts bytes of the source and covers the target alone, without its quotes
    // or the \o tip, so a copy can overwrite it in place.
    const ByteRange target = *content.segments[1].pieces[0].raw;
    EXPECT_EQ(rtf.substr(static_cast<std::size_t>(target.start), static_cast<std::size_t>(target.length())),
              "mailto:jan@example.com");
    ASSERT_EQ(content.links.size(), 1u);
    // Links name segments by their order value and not by index, so they still hold after the
    // sorting above.
    EXPECT_EQ(content.links[0].shownOrder, content.segments[0].order);
    // "Mail " takes 5 units and "Jan Kowalski" 12, which gives 5 to 17 with the end excluded.
    EXPECT_EQ(content.links[0].shownStart, 5);
    EXPECT_EQ(content.links[0].shownEnd, 17);
    EXPECT_EQ(content.links[0].targetOrder, content.segments[1].order);
}

TEST(RtfReader, RefusesWhatIsNotRtfOrWouldNotFit) {
    EXPECT_EQ(refusal("PK\x03\x04 not rtf"), "not a valid RTF document");
    EXPECT_EQ(refusal(""), "not a valid RTF document");

    std::string deep = "{\\rtf1 ";
    for (int i = 0; i < 10000; ++i) deep += "{\\b ";
    deep += "x";
    for (int i = 0; i < 10000; ++i) deep += "}";
    deep += "}";
    EXPECT_EQ(refusal(deep), "not a valid RTF document: its groups nest more than 1024 levels deep");

    EXPECT_EQ(refusal("{\\rtf1 a\\bin2000000000 xyz}"), "not a valid RTF document: a \\bin run is longer than the rest of the file");
    // The length is checked inside a skipped destination too, where the reader passes over the
    // bytes without keeping them.
    EXPECT_EQ(refusal("{\\rtf1 {\\*\\skipped \\bin99 xy}}"), "not a valid RTF document: a \\bin run is longer than the rest of the file");

    // Nesting up to the limit, unclosed groups and a cut-off escape are read, not refused.
    std::string limit = "{\\rtf1 ";
    // Starts at 1 because the opening {\rtf1 is a level already, so the groups add up to exactly
    // maximumNesting.
    for (std::size_t i = 1; i < RtfReader::maximumNesting; ++i) limit += "{";
    limit += "deep";
    EXPECT_EQ(read(limit).texts, (std::vector<std::string>{"deep"}));
    // Only one hex digit is left, so the escape is dropped, and the text before it is a segment
    // even without a closing \par.
    EXPECT_EQ(read("{\\rtf1 cut\\'4").texts, (std::vector<std::string>{"cut"}));
}

}  // namespace
}  // namespace tarnwick
