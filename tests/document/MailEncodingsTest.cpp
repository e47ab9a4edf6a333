/*
 * Mail text is decoded in two stages, and both are checked here in both directions.
 * Quoted-printable or base64 turns transfer text into bytes, then a charset turns the bytes into
 * UTF-16 text. Encoded words in headers join the two stages, and cutting a header value into
 * pieces must keep byte ranges into the original header. Strict decoders report failure with an
 * empty optional, while the lenient ones return whatever text or bytes can be recovered.
 */
#include "core/document/MailEncodings.hpp"

#include <gtest/gtest.h>

#include <random>

#include "core/document/Unicode.hpp"

namespace tarnwick {
namespace {

// Joins what a reader would see and drops the ranges, so blanks that belong to no piece vanish
// from the result.
std::u16string joined(const std::vector<Piece>& pieces) {
    std::u16string text;
    for (const Piece& p : pieces) text += p.text;
    return text;
}

// A soft break is "=" followed by LF or CRLF, and it disappears. "=" before a lone CR, before
// non-hex characters or too close to the end is no escape and stays as written.
TEST(QuotedPrintable, DecodesEscapesAndSoftBreaksAndKeepsMalformedOnes) {
    const std::pair<std::string, std::string> cases[] = {
        {"Caf=C3=A9 au lait=\nbar", "Caf\xC3\xA9 au laitbar"},
        {"soft=\r\nbreak", "softbreak"},
        {"lower =c3=a9", "lower \xC3\xA9"},
        {"end =4", "end =4"},
        {"bad =ZZ here", "bad =ZZ here"},
        {"cr =\rX", "cr =\rX"},
        {"last =", "last ="},
        {"hard\r\nbreak", "hard\r\nbreak"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(QuotedPrintable::decode(in), out) << in;
}

// A blank is escaped just where it would end a line: "a b" is kept, while "a " before a break
// becomes "a=20". CRLF and LF in the input both count as one break and are written with the given
// ending, but a lone CR is data and becomes =0D.
TEST(QuotedPrintable, EncodesWithinSeventySixColumns) {
    // A hundred letters need a soft break: 75 of them plus "=" fill the 76 columns, and 25 go on
    // the next line.
    const std::string letters(100, 'x');
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"a b\n", "\r\n", "a b\r\n"},
        {"a \n", "\r\n", "a=20\r\n"},
        {"a\t", "\n", "a=09"},
        {"1=2", "\n", "1=3D2"},
        {"lone\rcr", "\n", "lone=0Dcr"},
        {"crlf\r\nkept", "\n", "crlf\nkept"},
        {"sp \r\nx", "\n", "sp=20\nx"},
        {"Caf\xC3\xA9", "\n", "Caf=C3=A9"},
        {letters, "\r\n", std::string(75, 'x') + "=\r\n" + std::string(25, 'x')},
    };
    for (const auto& [in, ending, out] : cases) EXPECT_EQ(QuotedPrintable::encode(in, ending), out) << in;

    // Any bytes: lines stay within 76 columns and decode back (line breaks normalised).
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        std::string bytes(random() % 400, '\0');
        // Odd rounds use arbitrary bytes, even ones draw from characters that need special care.
        // The literal has seven characters, so index 7 reaches its terminating NUL and NUL bytes
        // are tried as well.
        for (char& b : bytes) b = static_cast<char>(round % 2 ? random() : " \t\n=a\xE9."[random() % 8]);
        const std::string encoded = QuotedPrintable::encode(bytes, "\r\n");
        std::size_t lineStart = 0;
        // The loop has no condition because the last line has no CRLF after it. Its length must
        // still be checked before the break below.
        for (std::size_t at = encoded.find("\r\n"); ; at = encoded.find("\r\n", lineStart)) {
            const std::size_t end = at == std::string::npos ? encoded.size() : at;
            ASSERT_LE(end - lineStart, 76u);
            if (at == std::string::npos) break;
            lineStart = at + 2;
        }
        std::string expected;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            // The CR of a CRLF is skipped and its LF then adds both characters, so LF and CRLF end
            // up alike. A lone CR falls through and is expected back as it was.
            if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
            if (bytes[i] == '\n') expected += "\r\n";
            else expected += bytes[i];
        }
        ASSERT_EQ(QuotedPrintable::decode(encoded), expected);
    }
}

// Names are matched without regard to case or surrounding blanks, and a missing or unknown name
// counts as 7bit. For bodies, an empty optional means either damaged base64 or, as with 8bit, an
// encoding that has nothing to undo.
TEST(TransferEncoding, ParsesDecodesAndEncodesBodies) {
    EXPECT_EQ(parseTransferEncoding(std::nullopt), TransferEncoding::sevenBit);
    EXPECT_EQ(parseTransferEncoding(u" Quoted-Printable "), TransferEncoding::quotedPrintable);
    EXPECT_EQ(parseTransferEncoding(u"BASE64"), TransferEncoding::base64);
    EXPECT_EQ(parseTransferEncoding(u"8bit"), TransferEncoding::eightBit);
    EXPECT_EQ(parseTransferEncoding(u"binary"), TransferEncoding::binary);
    EXPECT_EQ(parseTransferEncoding(u"x-uuencode"), TransferEncoding::sevenBit);

    EXPECT_EQ(decodeTransferBody("SGVs\r\nbG8=\r\n", TransferEncoding::base64), "Hello");
    EXPECT_EQ(decodeTransferBody("SGVsbG8", TransferEncoding::base64), "Hello");
    // The strict decoder skips line breaks and accepts missing padding, but a foreign character or
    // padding in the middle makes it refuse the whole body.
    EXPECT_EQ(decodeTransferBody("SGVs!bG8=", TransferEncoding::base64), std::nullopt);
    EXPECT_EQ(decodeTransferBody("SG=Vs", TransferEncoding::base64), std::nullopt);
    EXPECT_EQ(decodeTransferBody("plain", TransferEncoding::eightBit), std::nullopt);

    const std::string bytes(100, 'a');
    const std::string text = encodeBase64(bytes);
    // 100 bytes give 34 groups of four, 136 characters, which wrap into lines of 76 and 60.
    const std::string wrapped = text.substr(0, 76) + "\r\n" + text.substr(76);
    // The last argument decides whether the final line gets an ending too. An empty body stays
    // empty even when it is set.
    EXPECT_EQ(encodeTransferBody(bytes, TransferEncoding::base64, "\r\n", true), wrapped + "\r\n");
    EXPECT_EQ(encodeTransferBody(bytes, TransferEncoding::base64, "\r\n", false), wrapped);
    EXPECT_EQ(encodeTransferBody("", TransferEncoding::base64, "\n", true), "");
    EXPECT_EQ(encodeTransferBody("a b", TransferEncoding::sevenBit, "\n", true), "a b");
    const std::string binary("\xFF\x00\x01z", 4);
    EXPECT_EQ(encodeBase64(binary), "/wABeg==");
    EXPECT_EQ(decodeBase64(encodeBase64(binary)), binary);

    // Damaged base64 as mail readers read it.
    const std::pair<std::string, std::string> damaged[] = {
        {"SGVsbG8gV", "Hello "}, {"SGVs!bG8=", "Hello"}, {"SGk=SGk=", "HiHi"}, {"SG=Vs", "HV"}, {"", ""}};
    // The lenient decoder skips foreign characters and starts afresh after padding, so "SG=Vs"
    // gives "H" and then "V". In "SGVsbG8gV" the final V carries six bits, too few for a byte, and
    // is dropped.
    for (const auto& [text, bytes] : damaged) EXPECT_EQ(decodeBase64Leniently(text), bytes) << text;
}

TEST(Charsets, KnowsTheirNamesAndReadAndWriteTheirBytes) {
    const std::pair<std::u16string, std::optional<MailCharset>> names[] = {
        {u"\"UTF-8\"", MailCharset::utf8},         {u"Latin1", MailCharset::isoLatin1},
        {u"CP1252", MailCharset::windows1252},     {u" 'iso-8859-2' ", MailCharset::isoLatin2},
        {u"windows-1250", MailCharset::windows1250}, {u"cp1251", MailCharset::windows1251},
        {u"ISO-8859-15", MailCharset::isoLatin9},  {u"latin-9", MailCharset::isoLatin9},
        {u"ANSI_X3.4-1968", MailCharset::ascii},   {u"utf-16", MailCharset::utf16},
        {u"koi8-r", std::nullopt},                 {u"", std::nullopt},
    };
    // Quotes, blanks and case around a name are ignored. An unknown charset yields nothing rather
    // than a default, which leaves the fallback to the caller.
    for (const auto& [name, charset] : names) EXPECT_EQ(charsetEncoding(name), charset) << unicode::toUtf8(name);
    EXPECT_EQ(charsetEncoding(std::nullopt), std::nullopt);

    struct Case {
        MailCharset charset;
        std::string bytes;
        std::u16string text;
    };
    // The same letter has a different byte in each charset: U+0160 is A6 in isoLatin9, A9 in
    // isoLatin2 and 8A in windows1250. Mixing up two tables would therefore show.
    const Case cases[] = {
        {MailCharset::isoLatin9, "\xA6\xB4\xBC\xA4", u"\u0160\u017D\u0152\u20AC"},  // Š Ž Œ €
        {MailCharset::isoLatin2, "\xA9\xE8", u"\u0160\u010D"},
        {MailCharset::windows1250, "\x8A\xE8", u"\u0160\u010D"},
        {MailCharset::windows1251, "\xC8\xE2\xE0\xED", u"\u0418\u0432\u0430\u043D"},
        {MailCharset::windows1252, "\x80\x8A", u"\u20AC\u0160"},
        {MailCharset::isoLatin1, "\xFC", u"\u00FC"},
        {MailCharset::utf16LittleEndian, std::string("A\0", 2), u"A"},
    };
    for (const Case& c : cases) {
        const std::optional<CharsetText> read = decodeCharset(c.bytes, c.charset);
        ASSERT_TRUE(read) << c.bytes;
        EXPECT_EQ(read->text, c.text) << c.bytes;
        EXPECT_EQ(encodeCharset(c.text, c.charset), c.bytes);
    }
    EXPECT_EQ(decodeCharset("\x98", MailCharset::windows1251), std::nullopt);  // undefined there
    EXPECT_EQ(decodeCharset("\xE9", MailCharset::ascii), std::nullopt);
    // A character the charset lacks fails the whole encoding instead of being replaced by a
    // substitute.
    EXPECT_EQ(encodeCharset(u"\u0100", MailCharset::isoLatin9), std::nullopt);

    // The literal is split because A is a hex digit and would otherwise be taken into the \xFE
    // escape. The length of 4 keeps the closing NUL byte.
    const std::optional<CharsetText> marked = decodeCharset(std::string("\xFF\xFE" "A\0", 4), MailCharset::utf16);
    ASSERT_TRUE(marked);
    EXPECT_EQ(marked->text, u"A");
    // The general utf16 label is resolved to the byte order that the mark shows. The mark is
    // returned apart from the text, so a writer can put it back.
    EXPECT_EQ(marked->charset, MailCharset::utf16LittleEndian);
    EXPECT_EQ(marked->mark, "\xFF\xFE");

    // Fallbacks: a wrong label gives way to UTF-8, then to Windows-1252 that keeps every byte.
    const CharsetText fromUtf8 = decodeBodyText("J\xC3\xBCrgen", MailCharset::ascii);
    EXPECT_EQ(fromUtf8.text, u"J\u00FCrgen");
    // The charset reported is the one that worked, not the label, and text has to be encoded with
    // it to get the original bytes back.
    EXPECT_EQ(fromUtf8.charset, MailCharset::utf8);
    const CharsetText everyByte = decodeBodyText("\x81\x80\xE9", std::nullopt);
    // Byte 81 has no character in Windows-1252 and is carried as U+0081, which lets the encoder
    // below restore it.
    EXPECT_EQ(everyByte.text, u"\u0081\u20AC\u00E9");
    EXPECT_EQ(everyByte.charset, MailCharset::windows1252);
    EXPECT_EQ(encodeCharset(everyByte.text, everyByte.charset), "\x81\x80\xE9");
}

// The letter picks base64 or the q form in either case, an underscore in the q form stands for a
// blank, and a language suffix such as *de is ignored. Broken base64 gives no result, whereas an
// unknown or wrong charset falls back as it does for bodies.
TEST(EncodedWord, DecodesWordsThroughTheirCharsets) {
    struct Case {
        std::u16string charset;
        char16_t letter;
        std::u16string text;
        std::optional<std::u16string> decoded;
    };
    const Case cases[] = {
        {u"iso-8859-1", u'b', u"SvxyZ2Vu", u"J\u00FCrgen"},
        {u"utf-8*de", u'Q', u"J=C3=BCrgen_M", u"J\u00FCrgen M"},
        {u"UTF-8", u'B', u"SsO8cmdlbg", u"J\u00FCrgen"},  // padding added
        {u"latin-9", u'q', u"=A6imon", u"\u0160imon"},
        {u"koi8-r", u'q', u"abc", u"abc"},               // unknown charset: UTF-8
        {u"us-ascii", u'q', u"caf=E9", u"caf\u00E9"},    // not ASCII, not UTF-8: Windows-1252
        {u"utf-8", u'b', u"S!", std::nullopt},
        {u"utf-8", u'b', u"", u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EncodedWord::decode(c.charset, c.letter, c.text), c.decoded) << unicode::toUtf8(c.text);
}

// White space between two encoded words belongs to no piece, even when it holds a fold. Between
// plain runs a fold loses its CRLF but keeps the blank after it. A word that cannot be decoded is
// a verbatim piece of its own.
TEST(EncodedWord, CutsHeaderValuesIntoPlainRunsAndWords) {
    struct Expected {
        std::string raw;
        std::u16string text;
        PieceEncoding::Kind kind;
    };
    struct Case {
        std::string name;
        std::string value;
        std::vector<Expected> pieces;
    };
    using K = PieceEncoding::Kind;
    const Case cases[] = {
        {"two words, blank between belongs to none",
         " =?utf-8?q?J=C3=BCrgen?= =?utf-8?q?_M=C3=BCller?=",
         {{" ", u" ", K::verbatim},
          {"=?utf-8?q?J=C3=BCrgen?=", u"J\u00FCrgen", K::encodedWord},
          {"=?utf-8?q?_M=C3=BCller?=", u" M\u00FCller", K::encodedWord}}},
        {"fold between two words",
         " =?utf-8?q?a?=\r\n\t=?utf-8?q?b?= tail",
         {{" ", u" ", K::verbatim},
          {"=?utf-8?q?a?=", u"a", K::encodedWord},
          {"=?utf-8?q?b?=", u"b", K::encodedWord},
          {" tail", u" tail", K::verbatim}}},
        {"plain fold keeps the continuation blank",
         " Hello\r\n World",
         {{" Hello", u" Hello", K::verbatim}, {" World", u" World", K::verbatim}}},
        {"undecodable word stays as written",
         " x =?utf-8?b?S!?= y",
         {{" x ", u" x ", K::verbatim}, {"=?utf-8?b?S!?=", u"=?utf-8?b?S!?=", K::verbatim}, {" y", u" y", K::verbatim}}},
        {"byte offsets stay right after ill-formed bytes",
         " Caf\xE9 =?utf-8?q?D=C3=B6e?=",
         {{" Caf\xE9 ", u" Caf\uFFFD ", K::verbatim}, {"=?utf-8?q?D=C3=B6e?=", u"D\u00F6e", K::encodedWord}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // "Subject:" takes 8 bytes, so the value starts at offset 8, and the range below stops
        // before the closing CRLF.
        const std::string header = "Subject:" + c.value + "\r\n";
        const std::vector<Piece> pieces =
            EncodedWord::pieces(header, ByteRange{8, static_cast<std::int64_t>(header.size() - 2)});
        ASSERT_EQ(pieces.size(), c.pieces.size());
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            ASSERT_TRUE(pieces[i].raw);
            // Ranges count bytes of the whole header, not of the value or the decoded text. An
            // ill-formed E9 is one byte but reads as U+FFFD, three bytes in UTF-8, so offsets
            // taken from converted text would drift by two.
            EXPECT_EQ(header.substr(pieces[i].raw->start, pieces[i].raw->length()), c.pieces[i].raw);
            EXPECT_EQ(pieces[i].text, c.pieces[i].text);
            EXPECT_EQ(pieces[i].encoding.kind(), c.pieces[i].kind);
        }
    }
    // The blank between the names comes from the underscore in the second word, not from the space
    // that separates the words.
    const std::string header = "To: =?utf-8?q?J=C3=BCrgen?= =?utf-8?q?_M=C3=BCller?=";
    EXPECT_EQ(joined(EncodedWord::pieces(header, ByteRange{3, static_cast<std::int64_t>(header.size())})),
              u" J\u00FCrgen M\u00FCller");
}

}  // namespace
}  // namespace tarnwick
