// RTF documents: masked copies rewrite only the replaced runs (keeping their formatting), the
// links and metadata that would still name a person, and read back as their plain text.

#include "platform/richtext/RichTextDocument.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/document/Unicode.hpp"
#include "core/scanning/Tarnwick.hpp"
#include "platform/PlatformSupport.hpp"
#include "platform/RtfLetter.hpp"

namespace tarnwick {
namespace {

// Parses RTF given as strings, renders masked copies and mostly compares the whole copy as text,
// so a change to markup that should have stayed untouched also fails. A test finds a segment,
// turns a name in it into a Replacement with replace, passes the map of segment ids to rendered
// and may read the copy back with outputText. Spans count UTF-16 units of the segment's text, not
// bytes of the RTF source, and the document has to map one to the other. The last two tests go
// through the facade instead, one for opening and refusing files, the other for detection, masking
// and export together.
Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }
std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The segment whose text is `text`.
std::int64_t idOf(const MaskableDocument& document, std::u16string_view text) {
    // Matches the whole text of a segment, not a part of it, and the first match wins when two
    // segments read the same.
    for (const Segment& segment : document.segments())
        if (segment.text == text) return segment.id;
    ADD_FAILURE() << "no segment " << unicode::toUtf8(text);
    return -1;
}

// Builds the span as start and length from the first occurrence only. "Johanna" in "Write to
// Johanna or here." gives start 9 and length 7. An item that does not occur is reported as a
// failure of the calling test.
Replacement replace(std::u16string_view segment, std::u16string_view item, std::u16string placeholder) {
    const auto at = segment.find(item);
    EXPECT_NE(at, std::u16string_view::npos) << unicode::toUtf8(item);
    return Replacement{Span{static_cast<std::int64_t>(at), static_cast<std::int64_t>(item.size())}, std::move(placeholder)};
}

// Metadata removal is on unless a test turns it off, so expected copies of documents with an info
// group or comment authors must allow for it.
std::string rendered(const RtfDocument& document, const ReplacementMap& replacements, bool removeMetadata = true) {
    RenderOptions options;
    options.removeMetadata = removeMetadata;
    return textOf(document.render(replacements, options));
}

TEST(RtfDocument, PlaceholdersTakeTheFormattingOfTheTextTheyReplace) {
    struct Case {
        const char* name;
        std::string body;           // inside {\rtf1\ansi ...\par}
        std::u16string paragraph;   // its text
        std::vector<std::pair<std::u16string, std::u16string>> replacements;
        std::string expected;       // the body of the copy
    };
    const std::vector<Case> cases = {
        {"bold red run", "I met {\\b\\cf2 Johanna Kowalczyk} today", u"I met Johanna Kowalczyk today",
         {{u"Johanna Kowalczyk", u"[PERSON_1]"}}, "I met {\\b\\cf2 [PERSON_1]} today"},
        {"name over two runs keeps the first run's look", "{\\b Johanna} {\\i Kowalczyk} wrote",
         u"Johanna Kowalczyk wrote", {{u"Johanna Kowalczyk", u"[PERSON_1]"}}, "{\\b [PERSON_1]}{\\i } wrote"},
        {"two in one paragraph", "Anna and Piotr met", u"Anna and Piotr met",
         {{u"Anna", u"[PERSON_1]"}, {u"Piotr", u"[PERSON_2]"}}, "[PERSON_1] and [PERSON_2] met"},
        {"escaped and non-ASCII text is written as RTF", "Zo\\'eb said", u"Zoë said",
         {{u"Zoë", u"{Zoë\\}"}}, "\\{Zo\\u235?\\\\\\} said"},
        {"escapes after the replaced span are rewritten", "Zo\\'eb M\\'fcller", u"Zoë Müller",
         {{u"Zoë", u"[P]"}}, "[P] M\\u252?ller"},
        {"a word without delimiter gets one", "{\\b1Johanna}", u"Johanna", {{u"Johanna", u"5x"}}, "{\\b1 5x}"},
        {"fallback follows the unicode skip in force", "\\uc0 Zo\\u235 e", u"Zoëe", {{u"e", u"é"}},
         "\\uc0 Zo\\u235 \\u233 "},
        {"overlapping replacements never cut a placeholder", "Johanna Kowalczyk", u"Johanna Kowalczyk",
         {{u"Johanna Kowalczyk", u"[PERSON_1]"}, {u"Kowalczyk", u"[PERSON_2]"}}, "[PERSON_1]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RtfDocument document(bytesOf("{\\rtf1\\ansi " + c.body + "\\par}"));
        // The wrapper adds exactly one \par, so each body is one segment; the assertion also
        // guards the index 0 used below.
        ASSERT_EQ(document.segments().size(), 1u);
        const std::u16string& text = document.segments()[0].text;
        EXPECT_EQ(text, c.paragraph);
        std::vector<Replacement> list;
        // Offsets refer to the original text for each item, so several replacements in one list
        // need no adjusting for the length of the earlier placeholders.
        for (const auto& [item, placeholder] : c.replacements) list.push_back(replace(text, item, placeholder));
        const std::string copy = rendered(document, {{document.segments()[0].id, list}});
        EXPECT_EQ(copy, "{\\rtf1\\ansi " + c.expected + "\\par}");
    }
}

TEST(RtfDocument, EditsInSeveralParagraphsAndNotesAllApply) {
    const RtfDocument document(bytesOf(
        "{\\rtf1\\ansi{\\header Anna Nowak\\par}First Anna\\par\\par Second: Anna and Piotr"
        "{\\footnote Piotr here}\\par}"));
    ASSERT_EQ(document.segments().size(), 4u);
    EXPECT_EQ(document.segments()[1].location, u"Paragraph 1");
    // The blank paragraph between the two texts counts, which makes the second text number 3. The
    // header before them takes no number.
    EXPECT_EQ(document.segments()[2].location, u"Paragraph 3");
    EXPECT_EQ(document.segments()[3].location, u"Footnote");
    ReplacementLists replacements;
    for (const Segment& segment : document.segments()) {
        std::vector<Replacement> list;
        for (const std::u16string item : {u"Anna Nowak", u"Anna", u"Piotr"}) {
            const auto at = segment.text.find(item);
            // The header contains "Anna Nowak", in which "Anna" would be found too. Skipping the
            // shorter item there keeps the replacements of one segment from overlapping. The
            // placeholder is the first letter in brackets, so both names become [A].
            if (at != std::u16string::npos && (item != u"Anna" || segment.text.find(u"Anna Nowak") == std::u16string::npos))
                list.push_back(replace(segment.text, item, u"[" + item.substr(0, 1) + u"]"));
        }
        replacements[segment.id] = list;
    }
    const std::string copy = rendered(document, replacements);
    // The footnote lies inside the source of the second paragraph but is a segment of its own.
    // Edits from both lists must therefore land in one stretch of the file without shifting each
    // other.
    EXPECT_EQ(copy, "{\\rtf1\\ansi{\\header [A]\\par}First [A]\\par\\par Second: [A] and [P]{\\footnote [P] here}\\par}");
    // Read back, segments are joined by line breaks, the blank paragraph leaves no empty line, and
    // the footnote follows the paragraph that holds it.
    EXPECT_EQ(document.outputText(bytesOf(copy)), u"[A]\nFirst [A]\nSecond: [A] and [P]\n[P] here");
}

TEST(RtfDocument, MetadataIsRemovedOnlyWhenAsked) {
    const std::string info =
        "{\\info{\\title Letter}{\\author Piotr Nowak}{\\*\\company Nowak Consulting}{\\operator PN}"
        "{\\creatim\\yr2024\\mo3\\dy1}{\\category Letters}{\\hlinkbase C:\\\\Users\\\\pnowak}}";
    const std::string rtf =
        "{\\rtf1\\ansi" + info + "{\\*\\revtbl {Unknown;}{Piotr Nowak;}}{\\*\\userprops {\\propname Client}\\proptype30"
        "{\\staticval Anna Kowalska}}\\paperw11906\\paperh16838 Text"
        "{\\*\\atnid PN}{\\*\\atnauthor Piotr Nowak}\\chatn{\\*\\annotation Check}\\par}";
    const RtfDocument document(bytesOf(rtf));
    const std::string removed = rendered(document, {});
    // Removal works in three ways. Most info entries and the user properties go altogether, while
    // the category stays. The author in the revision table becomes "Unknown", because revision
    // marks refer to authors by their position and a dropped entry would shift the others. The
    // comment's initials and author keep their groups but lose their text.
    EXPECT_EQ(removed,
              "{\\rtf1\\ansi{\\info{\\category Letters}}{\\*\\revtbl {Unknown;}{Unknown;}}\\paperw11906\\paperh16838 Text"
              "{\\*\\atnid }{\\*\\atnauthor }\\chatn{\\*\\annotation Check}\\par}");
    // With nothing to replace and metadata kept, the copy equals the input byte for byte.
    EXPECT_EQ(rendered(document, {}, false), rtf);
    // Metadata is no text of the copy: keeping it is the user's choice, not a leak.
    EXPECT_EQ(document.outputText(bytesOf(rtf)), u"Text\nCheck");
}

TEST(RtfDocument, MaskedLinkTextTakesItsTargetAlong) {
    const std::string rtf =
        "{\\rtf1 Write to {\\field{\\*\\fldinst {HYPERLINK \"mailto:jk@example.com\"}}{\\fldrslt {\\ul Johanna}}}"
        " or {\\field{\\*\\fldinst {HYPERLINK \"https://example.com/\"}}{\\fldrslt here}}.\\par}";
    const RtfDocument document(bytesOf(rtf));
    // One paragraph and two link targets: targets are segments too, and can be masked like other
    // text.
    ASSERT_EQ(document.segments().size(), 3u);
    const std::int64_t paragraph = idOf(document, u"Write to Johanna or here.");
    const std::string copy =
        rendered(document, {{paragraph, {replace(u"Write to Johanna or here.", u"Johanna", u"[PERSON_1]")}}});
    // Masking the shown name replaces the whole first target, since the address could still
    // identify the person. The second link's text is not masked, so its target stays as it was.
    EXPECT_EQ(copy,
              "{\\rtf1 Write to {\\field{\\*\\fldinst {HYPERLINK \"[PERSON_1]\"}}{\\fldrslt {\\ul [PERSON_1]}}}"
              " or {\\field{\\*\\fldinst {HYPERLINK \"https://example.com/\"}}{\\fldrslt here}}.\\par}");
    // A target masked on its own keeps its own placeholder.
    const std::int64_t target = idOf(document, u"mailto:jk@example.com");
    const std::string own = rendered(
        document, {{paragraph, {replace(u"Write to Johanna or here.", u"Johanna", u"[PERSON_1]")}},
                   {target, {replace(u"mailto:jk@example.com", u"jk@example.com", u"[EMAIL_1]")}}});
    // Only the address inside the target is replaced here, so "mailto:" survives, unlike in the
    // copy above.
    EXPECT_NE(own.find("HYPERLINK \"mailto:[EMAIL_1]\""), std::string::npos) << own;
}

TEST(RtfDocument, PicturesAndObjectsAreListedAsUnchecked) {
    EXPECT_FALSE(RtfDocument(bytesOf("{\\rtf1 plain\\par}")).uncheckedContent());
    // Holds three \pict groups but two pictures: \nonshppict repeats the one in \shppict for older
    // readers and is not counted again. The object sits in the second paragraph and adds the third
    // location.
    const RtfDocument document(bytesOf("{\\rtf1 {\\header {\\pict 00}\\par}Text{\\*\\shppict{\\pict 00}}"
                                       "{\\nonshppict{\\pict 00}}\\par Next{\\object{\\*\\objdata 00}}\\par}"));
    const auto unchecked = document.uncheckedContent();
    ASSERT_TRUE(unchecked);
    EXPECT_EQ(unchecked->title, "2 pictures and 1 embedded object weren\u2019t checked");
    EXPECT_EQ(unchecked->locations, (std::vector<std::string>{"Header", "Paragraph 1", "Paragraph 2"}));
}

TEST(RtfDocument, OpensThroughTheFacadeAndRefusesJunk) {
    const Tarnwick tarnwick = PlatformSupport::makeTarnwick(nullptr);
    const DocumentFormat* format = tarnwick.formats.formatForExtension("rtf");
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->displayName(), "Rich Text (RTF) and Word 97\u20132003 (.doc)");
    try {
        // Caught by hand and not with EXPECT_THROW, because the message matters as well as the
        // type.
        format->open(bytesOf("just some text"), "rtf");
        ADD_FAILURE() << "junk opened";
    } catch (const DocumentError& error) {
        EXPECT_EQ(error.errorDescription(), "The file couldn't be read: not a valid RTF document");
    }
    try {
        // The extension given to open decides how the bytes are read: text with a valid RTF start
        // is still refused as "doc".
        format->open(bytesOf("{\\rtf1 not really a doc}"), "doc");
        ADD_FAILURE() << "RTF opened as .doc";
    } catch (const DocumentError& error) {
        EXPECT_EQ(error.payload(), "not a Word 97\u20132003 document");
    }
}

TEST(RtfDocument, LetterIsMaskedInEveryPartAndReadBack) {
    const Tarnwick tarnwick = PlatformSupport::makeTarnwick(nullptr);
    const auto document = tarnwick.formats.formatForExtension("rtf")->open(bytesOf(test::rtfLetter), "rtf");
    // No model runtime is given, so the rule and platform detectors alone have to find the name in
    // each part of the letter.
    const auto made = tarnwick.exportCopy(*document, MaskingOptions{}, RenderOptions{});
    const std::string copy = textOf(made.bytes);
    // "Piotr" and "Nowak" occur only in the letter's metadata, so their absence checks the default
    // metadata removal, while the other strings check the masking. The search is case-sensitive,
    // hence the separate entry for the lower-case address.
    for (const char* gone : {"Johanna", "Kowalczyk", "johanna.kowalczyk@example.com", "Piotr", "Nowak"})
        EXPECT_EQ(copy.find(gone), std::string::npos) << gone << "\n" << copy;
    EXPECT_NE(copy.find("{\\b\\cf2 [PERSON_1]}"), std::string::npos) << copy;
    EXPECT_NE(copy.find("\\paperw11906\\paperh16838"), std::string::npos);
    const auto text = document->outputText(made.bytes);
    ASSERT_TRUE(text);
    // The header and the comment must carry the same number as the bold run in the body: one
    // person keeps one placeholder across segments.
    EXPECT_NE(text->find(u"[PERSON_1], private"), std::u16string::npos) << unicode::toUtf8(*text);
    EXPECT_NE(text->find(u"Ask [PERSON_1]."), std::u16string::npos) << unicode::toUtf8(*text);
}

}  // namespace
}  // namespace tarnwick
