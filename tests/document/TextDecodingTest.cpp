/*
 * Checks how raw bytes become UTF-16 text and how text goes back into bytes, markup and JSON.
 * Decoding picks an encoding and keeps it together with the mark, so encoding through the same
 * object can write new text in the form the source had. The table tests push each row through the
 * same calls, and the trace names the row that failed. The well-formedness check is mostly held
 * against the strict decoder instead of fixed answers, so the two must change together.
 */
#include "core/document/TextDecoding.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/document/Unicode.hpp"

namespace tarnwick {
namespace {

// The length comes from the view, so NUL bytes inside UTF-16 data are copied too.
Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A mark is tried first, then strict UTF-8, windows-1252 and Latin-1; UTF-16 without a mark has
// its own test below. After a UTF-8 mark the encoding is settled and a bad byte becomes U+FFFD,
// while without one a single bad byte sends the whole text on to the next encoding.
TEST(DecodedText, ChoosesEncodingByMarkThenStrictFallbacks) {
    struct Case {
        std::string name;
        std::string bytes;
        std::u16string text;
        TextEncoding encoding;
        std::string bom;
    };
    // Literals are split after a hex escape because "\xBF" followed directly by "abc" would be
    // read as one long escape. Rows with NUL bytes state their length, since a plain literal would
    // end at the first NUL. In the big-endian row D8 3D DE 00 is a surrogate pair: 0x3D * 0x400 +
    // 0x200 + 0x10000 = 0x1F600. Byte 0x81 has no windows-1252 character, which moves its row on
    // to Latin-1.
    const Case cases[] = {
        {"utf8 mark", "\xEF\xBB\xBF" "abc", u"abc", TextEncoding::utf8, "\xEF\xBB\xBF"},
        {"utf8 mark, ill-formed rest replaced", "\xEF\xBB\xBF" "a\xFF", u"a\uFFFD", TextEncoding::utf8, "\xEF\xBB\xBF"},
        {"utf16le mark", std::string("\xFF\xFE" "A\0", 4), u"A", TextEncoding::utf16LittleEndian, "\xFF\xFE"},
        {"utf16be mark", std::string("\xFE\xFF\0A\xD8\x3D\xDE\x00", 8), u"A\U0001F600", TextEncoding::utf16BigEndian,
         "\xFE\xFF"},
        {"utf32le mark read as utf16le", std::string("\xFF\xFE\0\0A\0\0\0", 8), std::u16string(u"\0A\0", 3),
         TextEncoding::utf16LittleEndian, "\xFF\xFE"},
        // An odd byte count is not UTF-16: the mark stays part of the text.
        {"utf16le mark, odd length", "\xFF\xFE" "A", u"\u00FF\u00FEA", TextEncoding::windows1252, ""},
        {"plain utf8", "caf\xC3\xA9", u"caf\u00E9", TextEncoding::utf8, ""},
        {"windows-1252", "caf\xE9 \x80", u"caf\u00E9 \u20AC", TextEncoding::windows1252, ""},
        {"truncated utf8 falls to windows-1252", "ab\xC3", u"ab\u00C3", TextEncoding::windows1252, ""},
        {"undefined 1252 byte gives latin-1", "caf\xE9\x81", u"caf\u00E9\u0081", TextEncoding::isoLatin1, ""},
        {"empty", "", u"", TextEncoding::utf8, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DecodedText decoded = DecodedText::decode(c.bytes);
        EXPECT_EQ(decoded.string, c.text);
        EXPECT_EQ(decoded.encoding, c.encoding);
        EXPECT_EQ(decoded.bom, bytesOf(c.bom));
    }
}

// Without a mark, UTF-16 is told by a zero byte in nearly every unit, always on the same side;
// text with a stray zero byte, UTF-32 and binary numbers are not taken for it.
TEST(DecodedText, RecognisesUtf16WithoutAMarkByItsZeroBytes) {
    using namespace std::string_literals;
    struct Case {
        std::string name;
        std::string bytes;
        std::u16string text;
        TextEncoding encoding;
    };
    // Six of the seven big-endian units have a zero first byte; U+202C has none and must not spoil
    // the result. The NUL separators sit at offsets 3 and 7, the same side of an even-length text,
    // so only their small number speaks against UTF-16. In the last row the final unit is 0xD801
    // with no partner, which rules out UTF-16, and a closing D8 rules out UTF-8.
    const Case cases[] = {
        {"utf16le", "C\0a\0l\0l\0 \0J\0\xF6\0r\0g\0\n\0"s, u"Call J\u00F6rg\n", TextEncoding::utf16LittleEndian},
        {"utf16be", "\0J\0a\0n\0e\0 \x20\x2C\0!"s, u"Jane \u202C!", TextEncoding::utf16BigEndian},
        {"utf-8 with two NUL separators", "abc\0def\0ghij"s, u"abc\0def\0ghij"s, TextEncoding::utf8},
        {"utf32le without mark", "A\0\0\0B\0\0\0"s, u"A\0\0\0B\0\0\0"s, TextEncoding::utf8},
        {"binary numbers", "\x01\0\x02\0\x03\0\x04\0"s, u"\x01\0\x02\0\x03\0\x04\0"s, TextEncoding::utf8},
        {"odd length", "J\0a\0n\0e"s, u"J\0a\0n\0e"s, TextEncoding::utf8},
        {"unpaired surrogate", "A\0B\0C\0\x01\xD8"s, u"A\0B\0C\0\x01\u00D8"s, TextEncoding::windows1252},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DecodedText decoded = DecodedText::decode(c.bytes);
        EXPECT_EQ(decoded.string, c.text);
        EXPECT_EQ(decoded.encoding, c.encoding);
        EXPECT_TRUE(decoded.bom.empty());
        // Encoding must not add a mark that the source lacked.
        EXPECT_EQ(decoded.encode(decoded.string), bytesOf(c.bytes));
        // The direct route to UTF-8 has to choose the same encoding as decode, or the two would
        // show different text for one file.
        const DecodedUtf8 utf8 = decodeToUtf8(c.bytes);
        EXPECT_EQ(utf8.encoding, c.encoding);
        EXPECT_EQ(utf8.bytes, unicode::toUtf8(c.text));
    }
}

TEST(DecodedText, EncodesInStoredEncodingOrFallsBackToUtf8) {
    struct Case {
        std::string name;
        std::string source;
        std::u16string text;
        std::string expected;
    };
    // The source only selects the encoding and mark; the text is what gets written. When one
    // character has no form in that encoding, the whole text is written as UTF-8: U+0100 gives C4
    // 80. The UTF-16 mark is dropped in that case, because it would announce the wrong encoding.
    const Case cases[] = {
        {"utf8 mark kept", "\xEF\xBB\xBF" "abc", u"abc", "\xEF\xBB\xBF" "abc"},
        {"utf16le", std::string("\xFF\xFE" "A\0", 4), u"B", std::string("\xFF\xFE" "B\0", 4)},
        {"utf16be pair", std::string("\xFE\xFF\0A", 4), u"\U0001F600", std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6)},
        {"1252 round trip", "caf\xE9", u"caf\u00E9", "caf\xE9"},
        {"1252 euro", "caf\xE9", u"\u20AC", "\x80"},
        {"latin-1 keeps 0x81", "caf\xE9\x81", u"caf\u00E9\u0081", "caf\xE9\x81"},
        {"1252 lacks U+0100", "caf\xE9", u"\u0100", "\xC4\x80"},
        {"latin-1 lacks euro", "\x81", u"\u20AC", "\xE2\x82\xAC"},
        {"1252 undefined code point", "caf\xE9", u"\u0081", "\xC2\x81"},
        {"utf16 with lone surrogate falls back without mark", std::string("\xFF\xFE" "A\0", 4), u"a\xD800",
         "a\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodedText::decode(c.source).encode(c.text), bytesOf(c.expected));
    }
}

TEST(WellFormedUtf8, AgreesWithStrictDecoding) {
    // The ill-formed rows cover truncated sequences, overlong forms (C0 AF, E0 80 80), an encoded
    // surrogate (ED A0 80), a value past U+10FFFF (F4 90 80 80), a five-byte form and a stray
    // continuation byte.
    const std::string cases[] = {"", "abc", "caf\xC3\xA9", "\xF0\x9F\x98\x80", "\xC3", "\xC0\xAF", "\xE0\x80\x80",
                                 "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80", "a\x80", "\xE2\x82"};
    for (const std::string& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c));
        EXPECT_EQ(isWellFormedUtf8(c), decodeStrictly(c, TextEncoding::utf8).has_value());
    }
}

// A large text is checked in parts side by side: a byte too many, wherever it falls (at a part's
// edge, inside a character), is still found, and a well-formed text of any length passes.
TEST(WellFormedUtf8, LargeTextsCheckedInParts) {
    // One piece is 11 bytes with characters of one to four bytes, so the loop ends at 1,572,868
    // bytes, just over the 1,572,864 asked for.
    std::string text;
    while (text.size() < (std::size_t{3} << 19)) text += "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 ";
    // Cutting one byte removes the final space and leaves the text well-formed; cutting three
    // leaves the last emoji as F0 9F, which is ill-formed.
    for (const std::size_t size : {text.size(), text.size() - 1, text.size() - 3}) {
        const std::string whole = text.substr(0, size);
        EXPECT_EQ(isWellFormedUtf8(whole), decodeStrictly(whole, TextEncoding::utf8).has_value()) << size;
    }
    EXPECT_TRUE(isWellFormedUtf8(text));
    // A lone continuation byte or lead byte never makes a well-formed text.
    for (const char* extra : {"\x80", "\xC3"})
        for (std::size_t k = 1; k < 24; ++k)
            for (std::size_t shift : {0, 1}) {
                // For k = 1 this is offset 65536, which is 9 into an 11-byte piece and so inside
                // the emoji; shift 1 lands just after it.
                const std::size_t at = text.size() * k / 24 + shift;
                text.insert(at, extra);
                EXPECT_FALSE(isWellFormedUtf8(text)) << testing::PrintToString(extra) << " " << k << " " << shift;
                // Undoes the insertion for the next round. Each extra is one byte long; a longer
                // one would need its own length here.
                text.erase(at, 1);
            }
}

TEST(DecodeEntity, NumericNamedAndInvalidReferences) {
    struct Case {
        std::u16string body;
        bool html;
        std::optional<std::u16string> expected;
    };
    // The body is what stands between "&" and ";". 4294967296 is 2^32: in 32 bits it would wrap to
    // 0, which is accepted as U+0000, so overflow has to be caught. Names are case-sensitive, and
    // eacute is known only in HTML.
    const Case cases[] = {
        {u"#x41", false, u"A"},
        {u"#X41", false, u"A"},
        {u"#65", false, u"A"},
        {u"#x1F600", false, u"\U0001F600"},
        {u"#0", false, std::u16string(1, u'\0')},
        {u"#+65", false, u"A"},
        {u"#-0", false, std::u16string(1, u'\0')},
        {u"#-65", false, std::nullopt},
        {u"#xD800", false, std::nullopt},
        {u"#x110000", false, std::nullopt},
        {u"#4294967296", false, std::nullopt},
        {u"#", false, std::nullopt},
        {u"#x", false, std::nullopt},
        {u"#6a", false, std::nullopt},
        {u"amp", false, u"&"},
        {u"apos", true, u"'"},
        {u"quot", false, u"\""},
        {u"AMP", true, std::nullopt},
        {u"eacute", true, u"\u00E9"},
        {u"eacute", false, std::nullopt},
        {u"Eacute", true, u"\u00C9"},
        {u"thinsp", true, u"\u2009"},
        {u"bogus", true, std::nullopt},
    };
    for (const Case& c : cases) {
        // Narrowing each unit to char is enough here because the bodies are ASCII.
        SCOPED_TRACE(testing::PrintToString(std::string(c.body.begin(), c.body.end())));
        EXPECT_EQ(decodeEntity(c.body, c.html), c.expected);
    }
    // Pins the table's size, so adding or losing an entry shows up here.
    EXPECT_EQ(htmlEntities().size(), 92u);
}

TEST(DecodeMarkupText, ResolvesReferencesInsideTheRangeOnly) {
    struct Case {
        std::string bytes;
        bool html;
        std::u16string expected;
    };
    const std::string longBody = "&" + std::string(33, 'a') + ";";
    // Whatever cannot be resolved stays as written. In "&&amp;" the first ampersand is kept and
    // the second still starts a reference, giving "&&". The last row shows that ill-formed bytes
    // are replaced in the same call.
    const Case cases[] = {
        {"a &amp; b", false, u"a & b"},
        {"AT&T", false, u"AT&T"},
        {"x &amp", false, u"x &amp"},
        {"&nbsp;", true, u"\u00A0"},
        {"&nbsp;", false, u"&nbsp;"},
        {"&#x41;&#66;", false, u"AB"},
        {"&&amp;", false, u"&&"},
        {"& amp;", false, u"& amp;"},
        {"&bogus;x", true, u"&bogus;x"},
        {longBody, false, u"&" + std::u16string(33, u'a') + u";"},
        {"&", false, u"&"},
        {"caf\xC3\xA9 &lt;\xFF", false, u"caf\u00E9 <\uFFFD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(decodeMarkupText(c.bytes, {0, static_cast<std::int64_t>(c.bytes.size())}, c.html), c.expected);
    }
    // The reference's terminator lies beyond the range: kept as text.
    const std::string source = "[&amp;]";
    // The range is a start and an excluded end: {1, 5} covers "&amp" and {1, 6} takes in the
    // semicolon.
    EXPECT_EQ(decodeMarkupText(source, {1, 5}, false), u"&amp");
    EXPECT_EQ(decodeMarkupText(source, {1, 6}, false), u"&");
    // Bounds outside the source are cut back to it.
    EXPECT_EQ(decodeMarkupText(source, {-4, 99}, false), u"[&]");
}

TEST(Escapers, EscapeOnlyWhatTheirContextNeeds) {
    EXPECT_EQ(xmlEscapedText(u"a & b <c> \"d\" 'e'"), u"a &amp; b &lt;c&gt; \"d\" 'e'");
    // The ampersand and the accent form one visible character, yet the ampersand must still be
    // escaped.
    EXPECT_EQ(xmlEscapedText(u"&\u0301"), u"&amp;\u0301");

    // The second argument is the quote that encloses the value, and only that quote is escaped; no
    // value means unquoted.
    EXPECT_EQ(xmlEscapedAttribute(u"a \"b\" c & 'd'", std::uint8_t('"')), u"a &quot;b&quot; c &amp; 'd'");
    EXPECT_EQ(xmlEscapedAttribute(u"a \"b\" c & 'd'", std::uint8_t('\'')), u"a \"b\" c &amp; &apos;d&apos;");
    EXPECT_EQ(xmlEscapedAttribute(u"a \"b\" c", std::nullopt), u"a&#32;&quot;b&quot;&#32;c");
    // White space of any kind would end an unquoted value and start a new attribute.
    EXPECT_EQ(xmlEscapedAttribute(u"a\tb\n\f\r<", std::nullopt), u"a&#9;b&#10;&#12;&#13;&lt;");
    EXPECT_EQ(xmlEscapedAttribute(u"a\tb\n", std::uint8_t('"')), u"a\tb\n");
    EXPECT_EQ(xmlEscapedAttribute(u"", std::nullopt), u"");

    // Control characters without a short escape take four lower-case hex digits.
    EXPECT_EQ(jsonEscapedString(u"\u0001"), u"\\u0001");
    EXPECT_EQ(jsonEscapedString(u"\u001F"), u"\\u001f");
    EXPECT_EQ(jsonEscapedString(u"\u00E9/\u007F"), u"\u00E9/\u007F");
    EXPECT_EQ(jsonEscapedString(u"\t\b\f\n\r\"\\"), u"\\t\\b\\f\\n\\r\\\"\\\\");
    EXPECT_EQ(jsonEscapedString(u""), u"");
}

}  // namespace
}  // namespace tarnwick
