/*
 * Checks that plain text is cut into paragraphs correctly and can be written back byte for byte
 * except where it was edited. Bytes are decoded to UTF-8 and cut at blank lines into segments,
 * whose pieces remember their byte ranges; rendering applies replacements to those ranges and
 * encodes the result again. Work spread over a pool is compared with the result of one thread, and
 * random edits with a separate byte edit of the same text. The last tests read a rendered copy
 * back, whole and in pieces.
 */
#include "core/document/TextBackedDocument.hpp"

#include <gtest/gtest.h>

#include <random>

#include "core/document/WorkerPool.hpp"
#include "tests/document/DocumentTestSupport.hpp"

namespace tarnwick {
namespace {

using namespace testing_support;

// The part of a segment these tests compare. The raw range counts bytes of the decoded UTF-8 text,
// with the end exclusive, not UTF-16 units of the paragraph.
struct Paragraph {
    std::u16string location;
    std::u16string text;
    ByteRange raw;
    friend bool operator==(const Paragraph&, const Paragraph&) = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Paragraph. Without it a failed comparison would not show the text and range in readable form.
void PrintTo(const Paragraph& p, std::ostream* os) {
    *os << unicode::toUtf8(p.location) << " " << testing::PrintToString(unicode::toUtf8(p.text)) << " " << p.raw.start
        << ".." << p.raw.end;
}

std::vector<Paragraph> paragraphsOf(const TextBackedDocument& document) {
    std::vector<Paragraph> out;
    for (const Segment& s : document.segments()) {
        const auto pieces = document.table().pieces(s.id);
        // Only the first piece is looked at, which is enough for paragraphs made of a single
        // piece. The range -1..-1 stands for a piece without one, so it cannot be mistaken for an
        // empty range at the start.
        out.push_back({s.location.value_or(u""), s.text, pieces->front().raw.value_or(ByteRange{-1, -1})});
    }
    return out;
}

TEST(PlainText, CutsParagraphsAtBlankLines) {
    struct Case {
        std::string name;
        std::string bytes;
        std::vector<Paragraph> expected;
    };
    const Case cases[] = {
        {"two paragraphs",
         "Jane Doe\nMain Street 1\n\nSecond paragraph",
         {{u"Line 1", u"Jane Doe\nMain Street 1\n", {0, 23}}, {u"Line 4", u"Second paragraph", {24, 40}}}},
        {"blanks and tabs separate, form feed does not",
         "a\n \t \nb\n\f\nc\n",
         {{u"Line 1", u"a\n", {0, 2}}, {u"Line 3", u"b\n\f\nc\n", {6, 12}}}},
        {"CRLF kept", "a\r\nb\r\n\r\nc", {{u"Line 1", u"a\r\nb\r\n", {0, 6}}, {u"Line 4", u"c", {8, 9}}}},
        {"lone CR is one line", "a\rb\r\rc", {{u"Line 1", u"a\rb\r\rc", {0, 6}}}},
        {"three blank lines", "a\n\n\n\nb", {{u"Line 1", u"a\n", {0, 2}}, {u"Line 5", u"b", {5, 6}}}},
        {"no-break space is content", "\xC2\xA0\n", {{u"Line 1", u"\u00A0\n", {0, 3}}}},
        {"empty", "", {}},
        {"only white space", " \t\r\n\n  \n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto document = PlainTextFormat::makeDocument(DecodedText::decode(c.bytes));
        EXPECT_EQ(paragraphsOf(*document), c.expected);
        // With nothing replaced the blank lines must come back too, although no paragraph holds
        // them.
        EXPECT_EQ(renderWith(*document, {}), c.bytes);
    }
}

TEST(PlainText, ParagraphsDoNotDependOnTheNumberOfThreads) {
    // Enough paragraphs for many parts, with every kind of separator and lines beyond ASCII.
    const std::string separators[] = {"\n\n", "\r\n\r\n", "\n \t\n\n", "\n\r\n"};
    std::string text;
    for (int i = 0; i < 3000; ++i) {
        text += "Paragraph " + std::to_string(i) + (i % 7 == 0 ? " Łódź\nÆrøskøbing" : "\nline two");
        text += separators[i % 4];
    }
    text += "last, unterminated";
    WorkerPool pool(7);
    const auto alone = PlainTextFormat::segments(text, 1, nullptr);
    ASSERT_EQ(alone.size(), 3001u);
    EXPECT_EQ(alone.back().location, u"Line 9751");
    EXPECT_EQ(PlainTextFormat::segments(text, 1, &pool), alone);
}

// A large text's paragraphs are decoded in parts on the pool, each part writing its own blocks:
// the document must still hold the paragraphs one thread finds, in file order, with their ids.
TEST(PlainText, LargeTextHoldsTheParagraphsOneThreadFinds) {
    const std::string separators[] = {"\n\n", "\r\n\r\n", "\n \t\n\n", "\n\r\n"};
    std::string text = "\n\n";
    // Grows the text to at least 1.5 MiB, so the loop stops by size and not by a number of
    // paragraphs.
    for (int i = 0; text.size() < (std::size_t{3} << 19); ++i) {
        // The literal is split before the d because it is a hex digit and would otherwise be read
        // as part of the escape.
        text += "Paragraph " + std::to_string(i) + (i % 7 == 0 ? " \xC5\x81\xC3\xB3" "d\xC5\xBA\n\xF0\x9F\x98\x80" : "\nline two");
        // Some paragraphs too long to share a block.
        if (i % 500 == 3) text += std::string(5000 + i % 3, 'x');
        text += separators[i % 4];
    }
    text += "last, unterminated";
    const auto expected = PlainTextFormat::segments(text, 1, nullptr);
    const auto document = PlainTextFormat::makeDocument(DecodedUtf8{text, TextEncoding::utf8, {}});
    const auto& segments = document->segments();
    ASSERT_EQ(segments.size(), expected.size());
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Piece& piece = expected[i].pieces.front();
        // Ids must equal the position, counted from 0, and looking up a paragraph's order must
        // lead back to the same id. Text, location and byte range are compared with the
        // single-thread result.
        const bool same = segments[i].id == static_cast<std::int64_t>(i) && segments[i].location == expected[i].location &&
                          segments[i].text.view() == piece.text &&
                          document->table().pieces(segments[i].id)->front().raw == piece.raw &&
                          document->table().idByOrder("", expected[i].order) == segments[i].id;
        // Stops at the first difference, since one misplaced paragraph would probably shift the
        // rest and flood the output.
        if (!same) {
            ADD_FAILURE() << "paragraph " << i << " differs: " << unicode::toUtf8(segments[i].text.view());
            break;
        }
    }
    EXPECT_EQ(document->bytes(), text);
}

TEST(PlainText, RendersByteExactInTheFilesOwnEncoding) {
    struct Case {
        std::string name;
        std::string file;
        std::u16string needle;
        std::u16string placeholder;
        std::string expected;
    };
    const std::u16string utf16Text = u"Call J\u00F6rg Doe \U0001F600\n\nnext";
    // The byte 0x81 is unassigned in Windows-1252, which is what tips that case to ISO-8859-1.
    // When a placeholder has a character the encoding lacks, the whole text changes to UTF-8, not
    // just the placeholder: the untouched \xE9 becomes \xC3\xA9 as well. A stray byte after a
    // UTF-8 mark is written back as U+FFFD.
    const Case cases[] = {
        {"utf-8", "Call Jane Doe today\r\n", u"Jane Doe", u"[PERSON_1]", "Call [PERSON_1] today\r\n"},
        {"utf-8 with mark", "\xEF\xBB\xBF" "Call Jane Doe", u"Jane Doe", u"[PERSON_1]",
         "\xEF\xBB\xBF" "Call [PERSON_1]"},
        {"utf-16le", utf16Bytes(utf16Text, true), u"J\u00F6rg Doe", u"[PERSON_1]",
         utf16Bytes(u"Call [PERSON_1] \U0001F600\n\nnext", true)},
        {"utf-16be", utf16Bytes(utf16Text, false), u"J\u00F6rg Doe", u"[PERSON_1]",
         utf16Bytes(u"Call [PERSON_1] \U0001F600\n\nnext", false)},
        // Without a mark, told by the zero bytes and written back without one.
        {"utf-16le without mark", utf16Bytes(utf16Text, true, false), u"J\u00F6rg Doe", u"[PERSON_1]",
         utf16Bytes(u"Call [PERSON_1] \U0001F600\n\nnext", true, false)},
        {"utf-16be without mark", utf16Bytes(utf16Text, false, false), u"J\u00F6rg Doe", u"[PERSON_1]",
         utf16Bytes(u"Call [PERSON_1] \U0001F600\n\nnext", false, false)},
        {"windows-1252", "Caf\xE9 M\xFCller \x80", u"M\u00FCller", u"[PERSON_1]", "Caf\xE9 [PERSON_1] \x80"},
        {"iso-8859-1 fallback", "Caf\xE9 M\xFCller \x81", u"M\u00FCller", u"[PERSON_1]", "Caf\xE9 [PERSON_1] \x81"},
        {"character the encoding lacks: utf-8 without mark", "Caf\xE9 M\xFCller", u"M\u00FCller", u"\u0100",
         "Caf\xC3\xA9 \xC4\x80"},
        {"invalid utf-8 after a mark is repaired", "\xEF\xBB\xBF" "Jane \xFF", u"Jane", u"[P]",
         "\xEF\xBB\xBF[P] \xEF\xBF\xBD"},
    };
    PlainTextFormat format;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto document = format.open(bytesOf(c.file), "txt");
        const ReplacementMap replacements = replacing(*document, c.needle, c.placeholder);
        // If the needle were not found, the render below would have nothing to replace, so the
        // case ends here.
        ASSERT_FALSE(replacements.empty());
        EXPECT_EQ(renderWith(*document, replacements), c.expected);
        // Rendering leaves the document as it was.
        EXPECT_EQ(renderWith(*document, replacements), c.expected);
        // The copy is held to the end of an export: no room to spare.
        const Bytes copy = document->render(replacements, RenderOptions{});
        EXPECT_EQ(copy.capacity(), copy.size());
        // The rendered bytes must also decode again with the placeholder in them, whatever
        // encoding they ended up in.
        EXPECT_EQ(document->outputText(bytesOf(c.expected)).value_or(u"").find(c.placeholder) != std::u16string::npos,
                  true);
    }
}

// A UTF-8 text is held once, as its paragraphs: its copies must still be the file's bytes with
// exactly the edited ranges rewritten, wherever the edits fall.
TEST(PlainText, TextHeldAsItsParagraphsRendersAsItsBytes) {
    // The words mix characters of one to four UTF-8 bytes, so an offset in UTF-16 units taken for
    // a byte offset would show up as a wrong copy.
    const std::string words[] = {"Jane", "\xC5\x81\xC3\xB3" "d\xC5\xBA", "\xF0\x9F\x98\x80", "a\tb", "\xE2\x80\xA8", "x"};
    const std::string breaks[] = {" ", "\n", "\r\n", "\n\n", "\r\n \t\r\n", "\n\t\n\n  \n"};
    // The fixed seed gives the same sequence of numbers on each run.
    std::mt19937 random(7);
    for (int round = 0; round < 40; ++round) {
        // Every fourth round has a mark and every third starts with blank lines; rounds such as 9
        // have both.
        const std::string mark = round % 4 == 1 ? "\xEF\xBB\xBF" : "";
        std::string utf8 = round % 3 == 0 ? "\n \n" : "";
        // The last text has paragraphs enough to be rendered in several parts.
        for (int w = 0, n = round == 39 ? 40000 : 1 + static_cast<int>(random() % 60); w < n; ++w)
            utf8 += words[random() % std::size(words)] + breaks[random() % std::size(breaks)];
        SCOPED_TRACE(round == 39 ? "long text" : testing::PrintToString(mark + utf8));
        const auto document = std::static_pointer_cast<TextBackedDocument>(PlainTextFormat().open(bytesOf(mark + utf8), "txt"));
        ASSERT_EQ(document->encoding(), TextEncoding::utf8);
        // The document's bytes leave out the mark, which is why it is added by hand to the
        // expected copies below.
        EXPECT_EQ(document->bytes(), utf8);

        // Some segments edited at random spans that keep surrogate pairs whole, some left alone.
        const ReplacementLists replacements = randomEdits(document->segments(), random, u"[P\u00C9RSON_1]");
        // Builds the expected copy by another route: the table's edits are applied straight to the
        // UTF-8 text. Their ranges count from after the mark, so the mark must be put in front
        // afterwards, not before.
        const Bytes edited = ByteEdit::apply(document->table().byteEdits(replacements, ""), utf8);
        EXPECT_EQ(renderWith(*document, replacements), mark + std::string(edited.begin(), edited.end()));
        EXPECT_EQ(renderWith(*document, {}), mark + utf8);
    }
}

TEST(PlainText, PieceRangesOfAUtf16FileReferToItsUtf8Form) {
    const auto document = PlainTextFormat().open(bytesOf(utf16Bytes(u"\u00E9\u00E9\n\nx", true)), "md");
    const auto& text = static_cast<const TextBackedDocument&>(*document);
    ASSERT_EQ(text.segments().size(), 2u);
    EXPECT_EQ(text.table().pieces(1)->front().raw, (ByteRange{6, 7}));
    EXPECT_EQ(text.encoding(), TextEncoding::utf16LittleEndian);
}

TEST(PlainText, FormatDescription) {
    const PlainTextFormat format;
    EXPECT_EQ(format.identifier(), "text");
    EXPECT_EQ(format.displayName(), "Plain text and Markdown");
    // The exact count makes a change to the list of extensions fail here until this number is
    // changed as well.
    EXPECT_EQ(format.fileExtensions().size(), 19u);
    EXPECT_TRUE(format.fileExtensions().contains("tex"));
}

TEST(PlainText, AnyBytesOpenAndReadBack) {
    std::mt19937 random(7);
    std::string noise(4096, '\0');
    for (char& c : noise) c = static_cast<char>(random() & 0xFF);
    // Besides noise, these are an empty file, a three-byte character missing its last byte, and a
    // UTF-16 mark followed by half a unit. The last needs an explicit length, because a zero byte
    // would end the string early.
    const std::string inputs[] = {"", noise, "abc\xE2\x82", std::string("\xFF\xFE\x00", 3)};
    for (const std::string& input : inputs) {
        const auto document = PlainTextFormat().open(bytesOf(input), "txt");
        // Even bytes that are no valid text in one encoding must come back unchanged when nothing
        // is replaced.
        EXPECT_EQ(renderWith(*document, {}), input);
        EXPECT_TRUE(document->outputText(bytesOf(input)).has_value());
    }
}

// The copy read back a piece at a time is the text read back whole, whatever the piece size: pieces
// end between characters (also inside a large piece, which is decoded in slices), and copies that
// are no well-formed UTF-8 are decoded as a whole.
TEST(PlainText, ReadBackInPiecesIsTheWholeText) {
    // One repeat is 11 bytes but 6 UTF-16 units, with the last character before the line break
    // taking two of them, so piece ends keep falling at different places within it.
    std::string mixedWidths;
    while (mixedWidths.size() < 300000) mixedWidths += "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\n";
    const std::string inputs[] = {"",
                                  mixedWidths,
                                  "Caf\xC3\xA9 \xE2\x82\xAC\xF0\x9F\x98\x80 na\xC3\xAFve\nline two\n",
                                  "\xEF\xBB\xBF\xC3\xA9\xC3\xA9\n\xF0\x9F\x98\x80",
                                  "Caf\xE9 in Windows-1252",
                                  "abc\xE2\x82",
                                  utf16Bytes(u"\u00E9t\u00E9\nx\U0001F600", true)};
    // Large pieces are decoded in slices side by side, several rounds of them for the longest.
    std::string manySlices;
    while (manySlices.size() < (std::size_t{1} << 16) * 40) manySlices += mixedWidths;
    // The document's own text plays no part in the comparison; it is there to read back the copies
    // passed in.
    const auto document = PlainTextFormat().open(bytesOf("x"), "txt");
    for (const std::string& input : inputs) {
        const Bytes copy = bytesOf(input);
        const std::optional<std::u16string> whole = document->outputText(copy);
        ASSERT_TRUE(whole.has_value());
        // A size of 1 is smaller than a surrogate pair, and the largest sizes exceed the inputs,
        // so both a tiny step and a single big piece are covered.
        for (std::size_t units : {1, 2, 3, 5, 4096, 100000, 1 << 20}) {
            // The reader keeps its place between calls and appends to the string it is given, so a
            // new one is needed for each size.
            const auto pieces = document->outputTextPieces(copy);
            ASSERT_TRUE(pieces.has_value());
            std::u16string joined;
            // Bounds the loop: a reader that went on returning true without reaching the end would
            // fail here instead of hanging the test.
            std::size_t calls = 0;
            while ((*pieces)(joined, units)) ASSERT_LE(++calls, input.size() + 1);
            EXPECT_EQ(joined, *whole) << testing::PrintToString(input) << " " << units;
        }
    }
    const Bytes copy = bytesOf(manySlices);
    // Starts just above 65536 units, then takes far larger pieces. The last size is the byte
    // count, which is more than the number of units, so one piece can hold the whole text.
    for (std::size_t units : {(std::size_t{1} << 16) + 1, std::size_t{1} << 22, manySlices.size()}) {
        const auto pieces = document->outputTextPieces(copy);
        ASSERT_TRUE(pieces.has_value());
        std::u16string joined;
        while ((*pieces)(joined, units)) {
        }
        // Compared as a plain truth value so that a failure does not print two texts of over a
        // million units.
        EXPECT_TRUE(joined == *document->outputText(copy)) << units;
    }
}

}  // namespace
}  // namespace tarnwick
