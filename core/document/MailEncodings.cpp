/*
 * Converts mail between raw bytes and UTF-16 text in two steps, the transfer encoding
 * (quoted-printable or base64) and the charset, each in both directions. Decoders that can refuse
 * return nothing when the input does not fit, which lets decodeBodyText and EncodedWord::decode
 * move on to the next reading. Header values go through EncodedWord::pieces, which cuts each line
 * into plain and encoded stretches and hands the latter to decode. Each piece keeps the byte range
 * it came from, and a table of byte offsets ties the text matched by the pattern back to those
 * bytes.
 */
#include "core/document/MailEncodings.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "core/document/Pattern.hpp"
#include "core/document/Unicode.hpp"

namespace tarnwick {

namespace {

constexpr std::string_view windows1252Undefined("\x81\x8D\x8F\x90\x9D", 5);
constexpr std::string_view windows1250Undefined("\x81\x83\x88\x90\x98", 5);
constexpr std::string_view windows1251Undefined("\x98", 1);

bool isBlankOrTab(char16_t c) { return c == u' ' || c == u'\t'; }

// Returns -1 for anything else, so callers must check before they combine two digits. Both letter
// cases are accepted.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

int base64Value(std::uint8_t c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Six bits at a time in, a byte out whenever eight have come.
struct Base64Bits {
    // At most six bits are waiting when add is called and twelve after its shift, so the bits that
    // run off the top of buffer have been written out before. T and W, 19 and 22, make 1238 with
    // 12 bits; shifted right by 4 that is 77, the byte M, and 4 bits wait.
    std::uint32_t buffer = 0;
    int bits = 0;
    void add(int value, std::string& out) {
        buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
};

std::optional<std::u16string> decodeAscii(std::string_view bytes) {
    std::u16string out(bytes.size(), u'\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<std::uint8_t>(bytes[i]);
        if (b >= 0x80) return std::nullopt;
        out[i] = b;
    }
    return out;
}

// Windows-1252 that reads its undefined bytes as the C1 controls of the same value.
std::u16string decodeWindows1252Leniently(std::string_view bytes) {
    // Built once, on the first call. Each byte starts out as the code point of the same value,
    // which is already right outside 0x80 to 0x9F; the 27 defined bytes of that range are then
    // overwritten with what the codec says. 0x80 becomes the euro sign, 0x81 stays U+0081.
    static const std::array<char16_t, 256> table = [] {
        std::array<char16_t, 256> t{};
        for (int b = 0; b < 256; ++b) t[b] = static_cast<char16_t>(b);
        std::string high;
        for (int b = 0x80; b < 0xA0; ++b)
            if (windows1252Undefined.find(static_cast<char>(b)) == std::string_view::npos)
                high.push_back(static_cast<char>(b));
        const std::optional<std::u16string> mapped = decodeSingleByte(high, "windows-1252");
        if (mapped && mapped->size() == high.size())
            for (std::size_t i = 0; i < high.size(); ++i) t[static_cast<std::uint8_t>(high[i])] = (*mapped)[i];
        return t;
    }();
    std::u16string out(bytes.size(), u'\0');
    std::transform(bytes.begin(), bytes.end(), out.begin(),
                   [](char c) { return table[static_cast<std::uint8_t>(c)]; });
    return out;
}

// UTF-8 with every maximal ill-formed subsequence read as U+FFFD; `offsets` receives the byte
// offset of every code unit of the text, and the byte count at the end.
void decodeUtf8WithOffsets(std::string_view bytes, std::u16string& text, std::vector<std::uint32_t>& offsets) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::size_t n = bytes.size();
    text.clear();
    offsets.clear();
    text.reserve(n);
    offsets.reserve(n + 1);
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t b = s[i];
        if (b < 0x80) {
            text.push_back(b);
            offsets.push_back(static_cast<std::uint32_t>(i));
            ++i;
            continue;
        }
        std::size_t count = 0;
        // Bounds for the second byte alone. After E0 and F0 the raised low end shuts out overlong
        // forms, after ED the lowered high end shuts out surrogates, and after F4 it shuts out
        // values above U+10FFFF.
        std::uint8_t low = 0x80, high = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            count = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            count = 2;
            if (b == 0xE0) low = 0xA0;
            else if (b == 0xED) high = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            count = 3;
            if (b == 0xF0) low = 0x90;
            else if (b == 0xF4) high = 0x8F;
        }
        // Counts the bytes that fit, lead byte included. The first that does not is left for the
        // next round: E2 82 41 gives one U+FFFD for two bytes and then A.
        std::size_t taken = 1;
        if (count > 0) {
            while (taken <= count && i + taken < n) {
                const std::uint8_t c = s[i + taken];
                const bool fits = taken == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
                if (!fits) break;
                ++taken;
            }
        }
        if (count > 0 && taken == count + 1) {
            char32_t c = b & (count == 1 ? 0x1F : count == 2 ? 0x0F : 0x07);
            for (std::size_t k = 1; k <= count; ++k) c = (c << 6) | (s[i + k] & 0x3F);
            const std::size_t before = text.size();
            unicode::appendScalar(text, c);
            // Both halves of a surrogate pair get the offset of the same sequence, so a range that
            // starts at either begins on the lead byte.
            for (std::size_t k = before; k < text.size(); ++k) offsets.push_back(static_cast<std::uint32_t>(i));
            i += taken;
        } else {
            text.push_back(0xFFFD);
            offsets.push_back(static_cast<std::uint32_t>(i));
            i += taken;
        }
    }
    // The extra entry lets offsets[text.size()] be used as the end of a range.
    offsets.push_back(static_cast<std::uint32_t>(n));
}

}  // namespace

// ---- Transfer encodings -----------------------------------------------------------------

TransferEncoding parseTransferEncoding(std::optional<std::u16string_view> value) {
    // A missing or unknown name counts as seven-bit, for which decodeTransferBody returns nothing.
    // Blanks around the name and letter case do not matter.
    if (!value) return TransferEncoding::sevenBit;
    const std::u16string name = unicode::lowercased(trimmedInline(*value));
    if (name == u"quoted-printable") return TransferEncoding::quotedPrintable;
    if (name == u"base64") return TransferEncoding::base64;
    if (name == u"8bit") return TransferEncoding::eightBit;
    if (name == u"binary") return TransferEncoding::binary;
    return TransferEncoding::sevenBit;
}

// Nothing comes back in two cases: the transfer encoding leaves bytes as they are, or base64 text
// is malformed. Quoted-printable has no failing input.
std::optional<std::string> decodeTransferBody(std::string_view bytes, TransferEncoding transfer) {
    switch (transfer) {
        case TransferEncoding::quotedPrintable:
            return QuotedPrintable::decode(bytes);
        case TransferEncoding::base64: {
            // decodeBase64 refuses white space, so the line breaks of the body are taken out
            // first.
            std::string compact;
            compact.reserve(bytes.size());
            for (const char c : bytes)
                if (c != '\t' && c != '\n' && c != '\r' && c != ' ') compact.push_back(c);
            return decodeBase64(compact);
        }
        case TransferEncoding::sevenBit:
        case TransferEncoding::eightBit:
        case TransferEncoding::binary:
            break;
    }
    return std::nullopt;
}

// endedWithLineFeed matters for base64 alone; quoted-printable takes its line breaks from the
// bytes themselves, and the other encodings return them unchanged.
std::string encodeTransferBody(std::string_view bytes, TransferEncoding transfer, std::string_view lineEnding,
                               bool endedWithLineFeed) {
    if (transfer == TransferEncoding::quotedPrintable) return QuotedPrintable::encode(bytes, lineEnding);
    if (transfer != TransferEncoding::base64) return std::string(bytes);
    // Without this return an empty body would add no line, and cutting off a line ending below
    // would take the size under zero.
    if (bytes.empty()) return {};
    const std::string text = encodeBase64(bytes);
    std::string out;
    out.reserve(text.size() + (text.size() / 76 + 1) * lineEnding.size());
    // Lines of 76 characters, each with its ending: 60 bytes become 80 characters, a line of 76
    // and one of 4. append stops at the end of the text by itself.
    for (std::size_t at = 0; at < text.size(); at += 76) {
        out.append(text, at, 76);
        out += lineEnding;
    }
    if (!endedWithLineFeed) out.resize(out.size() - lineEnding.size());
    return out;
}

// Accepts any input: an = that starts neither an escape nor a soft line break is kept and the
// bytes after it are read afresh, so =G1 stays =G1.
std::string QuotedPrintable::decode(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const std::size_t equals = bytes.find('=', i);
        if (equals == std::string_view::npos) {
            out.append(bytes, i);
            break;
        }
        out.append(bytes, i, equals - i);
        i = equals;
        const std::size_t after = n - i - 1;  // bytes after the "="
        if (after == 0) {
            out.push_back('=');
            ++i;
        } else if (bytes[i + 1] == '\n') {
            // Soft line breaks, = before LF or CRLF, leave nothing in the output.
            i += 2;
        } else if (after >= 2 && bytes[i + 1] == '\r' && bytes[i + 2] == '\n') {
            i += 3;
        } else if (after >= 2 && hexValue(bytes[i + 1]) >= 0 && hexValue(bytes[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexValue(bytes[i + 1]) * 16 + hexValue(bytes[i + 2])));
            i += 3;
        } else {
            out.push_back('=');
            ++i;
        }
    }
    return out;
}

std::string QuotedPrintable::encode(std::string_view bytes, std::string_view lineEnding) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8 + 16);
    std::size_t column = 0;
    const std::size_t n = bytes.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto b = static_cast<std::uint8_t>(bytes[i]);
        // LF and CRLF both come out as lineEnding, so mixed line breaks become uniform. A CR
        // without LF falls through and is written as =0D.
        if (b == '\n') {
            out += lineEnding;
            column = 0;
            continue;
        }
        if (b == '\r' && i + 1 < n && bytes[i + 1] == '\n') {
            out += lineEnding;
            ++i;
            column = 0;
            continue;
        }
        const bool printable = b >= 0x21 && b <= 0x7E && b != '=';
        bool literal;
        // A blank or tab stays literal only if more text follows on its line; before a line break
        // or at the end of the input it becomes =20 or =09, since trailing white space may be lost
        // in transport.
        if (i + 1 < n && bytes[i + 1] != '\n')
            literal = printable || ((b == ' ' || b == '\t') && bytes[i + 1] != '\r');
        else
            literal = printable;
        const std::size_t width = literal ? 1 : 3;
        // 75 leaves the last of 76 columns for the = of a soft break. The test runs before
        // writing, so an escape is not split: at column 74 its three characters would make 77, and
        // the line breaks first.
        if (column + width > 75) {
            out.push_back('=');
            out += lineEnding;
            column = 0;
        }
        if (literal) {
            out.push_back(static_cast<char>(b));
        } else {
            out.push_back('=');
            out.push_back(digits[b >> 4]);
            out.push_back(digits[b & 0x0F]);
        }
        column += width;
    }
    return out;
}

std::optional<std::string> decodeBase64(std::string_view text) {
    std::size_t dataEnd = text.size();
    while (dataEnd > 0 && text[dataEnd - 1] == '=') --dataEnd;
    // Works out the padding a full text would have, so missing = signs are accepted: QQ has 2 data
    // characters, padded is 4 and padding 2, just as for QQ==. QUJD= gives 8 - 4 = 4 and is
    // refused.
    const std::size_t padded = (text.size() + 3) / 4 * 4;
    const std::size_t padding = padded - dataEnd;
    if (padding > 2 || dataEnd % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(dataEnd / 4 * 3 + 2);
    Base64Bits bits;
    for (std::size_t i = 0; i < dataEnd; ++i) {
        const int value = base64Value(static_cast<std::uint8_t>(text[i]));
        if (value < 0) return std::nullopt;
        bits.add(value, out);
    }
    return out;
}

std::string decodeBase64Leniently(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    Base64Bits bits;
    for (const char c : text) {
        if (c == '=') {
            // Padding ends a block, so leftover bits are dropped and what follows starts afresh:
            // QQ==Qg== gives AB. Other bytes outside the alphabet are skipped, and nothing is
            // refused.
            bits.bits = 0;
            continue;
        }
        const int value = base64Value(static_cast<std::uint8_t>(c));
        if (value >= 0) bits.add(value, out);
    }
    return out;
}

std::string encodeBase64(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n = (s[i] << 16) | (s[i + 1] << 8) | s[i + 2];
        out.push_back(alphabet[(n >> 18) & 63]);
        out.push_back(alphabet[(n >> 12) & 63]);
        out.push_back(alphabet[(n >> 6) & 63]);
        out.push_back(alphabet[n & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // One byte left makes two characters and ==, two make three and one =. The byte A, 0x41,
        // gives 16 and 16, hence QQ==.
        std::uint32_t n = s[i] << 16;
        if (rest == 2) n |= s[i + 1] << 8;
        out.push_back(alphabet[(n >> 18) & 63]);
        out.push_back(alphabet[(n >> 12) & 63]);
        out.push_back(rest == 2 ? alphabet[(n >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

// ---- Charsets ---------------------------------------------------------------------------

std::optional<MailCharset> charsetEncoding(std::optional<std::u16string_view> name) {
    if (!name) return std::nullopt;
    std::u16string_view trimmed = *name;
    static constexpr std::u16string_view around = u"\"' ";
    while (!trimmed.empty() && around.find(trimmed.front()) != std::u16string_view::npos) trimmed.remove_prefix(1);
    while (!trimmed.empty() && around.find(trimmed.back()) != std::u16string_view::npos) trimmed.remove_suffix(1);
    // The names in the table are far shorter, so a long one can be turned away before it is copied
    // into lower case.
    if (trimmed.size() > 32) return std::nullopt;
    const std::u16string key = unicode::lowercased(trimmed);
    struct Entry {
        std::u16string_view name;
        MailCharset charset;
    };
    static constexpr Entry table[] = {
        {u"utf-8", MailCharset::utf8},
        {u"utf8", MailCharset::utf8},
        {u"us-ascii", MailCharset::ascii},
        {u"ascii", MailCharset::ascii},
        {u"ansi_x3.4-1968", MailCharset::ascii},
        {u"iso-8859-1", MailCharset::isoLatin1},
        {u"latin1", MailCharset::isoLatin1},
        {u"iso8859-1", MailCharset::isoLatin1},
        {u"l1", MailCharset::isoLatin1},
        {u"iso-8859-2", MailCharset::isoLatin2},
        {u"latin2", MailCharset::isoLatin2},
        {u"iso8859-2", MailCharset::isoLatin2},
        {u"windows-1252", MailCharset::windows1252},
        {u"cp1252", MailCharset::windows1252},
        {u"windows-1250", MailCharset::windows1250},
        {u"cp1250", MailCharset::windows1250},
        {u"windows-1251", MailCharset::windows1251},
        {u"cp1251", MailCharset::windows1251},
        {u"utf-16", MailCharset::utf16},
        {u"utf-16le", MailCharset::utf16LittleEndian},
        {u"utf-16be", MailCharset::utf16BigEndian},
        // Latin-9 differs from Windows-1252 exactly where Š, Ž, Œ and € live.
        {u"iso-8859-15", MailCharset::isoLatin9},
        {u"latin-9", MailCharset::isoLatin9},
    };
    for (const Entry& entry : table)
        if (entry.name == key) return entry.charset;
    return std::nullopt;
}

std::optional<CharsetText> decodeCharset(std::string_view bytes, MailCharset charset) {
    std::optional<std::u16string> text;
    std::string mark;
    switch (charset) {
        case MailCharset::utf8:
            text = decodeStrictly(bytes, TextEncoding::utf8);
            break;
        case MailCharset::ascii:
            text = decodeAscii(bytes);
            break;
        case MailCharset::isoLatin1:
            text = decodeStrictly(bytes, TextEncoding::isoLatin1);
            break;
        case MailCharset::isoLatin2:
            text = decodeSingleByte(bytes, "ISO-8859-2");
            break;
        case MailCharset::isoLatin9:
            text = decodeSingleByte(bytes, "ISO-8859-15");
            break;
        case MailCharset::windows1250:
            text = decodeSingleByte(bytes, "windows-1250", windows1250Undefined);
            break;
        case MailCharset::windows1251:
            text = decodeSingleByte(bytes, "windows-1251", windows1251Undefined);
            break;
        case MailCharset::windows1252:
            text = decodeStrictly(bytes, TextEncoding::windows1252);
            break;
        case MailCharset::utf16: {
            MailCharset order = MailCharset::utf16BigEndian;
            // The byte order mark picks the order and is cut off; without one the order is
            // big-endian. FF FE 41 00 gives the mark FF FE and the text A. The nested call carries
            // a concrete order, so it goes one level deep, and its result names that order rather
            // than utf16.
            if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
                order = MailCharset::utf16LittleEndian;
                mark = bytes.substr(0, 2);
            } else if (bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF') {
                mark = bytes.substr(0, 2);
            }
            std::optional<CharsetText> read = decodeCharset(bytes.substr(mark.size()), order);
            if (read) read->mark = std::move(mark);
            return read;
        }
        case MailCharset::utf16LittleEndian:
            text = decodeStrictly(bytes, TextEncoding::utf16LittleEndian);
            break;
        case MailCharset::utf16BigEndian:
            text = decodeStrictly(bytes, TextEncoding::utf16BigEndian);
            break;
    }
    if (!text) return std::nullopt;
    return CharsetText{std::move(*text), charset, std::move(mark)};
}

// The mark that decodeCharset returned is no parameter here, so a caller that wants it back in the
// bytes has to put it in front of the result.
std::optional<std::string> encodeCharset(std::u16string_view text, MailCharset charset) {
    switch (charset) {
        case MailCharset::utf8:
            return encodeStrictly(text, TextEncoding::utf8);
        case MailCharset::ascii: {
            std::string out(text.size(), '\0');
            for (std::size_t i = 0; i < text.size(); ++i) {
                if (text[i] >= 0x80) return std::nullopt;
                out[i] = static_cast<char>(text[i]);
            }
            return out;
        }
        case MailCharset::isoLatin1:
            return encodeStrictly(text, TextEncoding::isoLatin1);
        case MailCharset::isoLatin2:
            return encodeSingleByte(text, "ISO-8859-2");
        case MailCharset::isoLatin9:
            return encodeSingleByte(text, "ISO-8859-15");
        case MailCharset::windows1250:
            return encodeSingleByte(text, "windows-1250", windows1250Undefined);
        case MailCharset::windows1251:
            return encodeSingleByte(text, "windows-1251", windows1251Undefined);
        case MailCharset::windows1252:
            // Lenient, like the fallback read: the undefined bytes come back from their C1 controls.
            return encodeSingleByte(text, "windows-1252");
        case MailCharset::utf16:
        case MailCharset::utf16BigEndian:
            return encodeStrictly(text, TextEncoding::utf16BigEndian);
        case MailCharset::utf16LittleEndian:
            return encodeStrictly(text, TextEncoding::utf16LittleEndian);
    }
    return std::nullopt;
}

CharsetText decodeBodyText(std::string_view bytes, std::optional<MailCharset> declared) {
    // The order matters: the lenient Windows-1252 reading takes any bytes, so it comes last. The
    // charset returned is the one that worked: bytes C3 A9 declared as ASCII come back as é in
    // UTF-8.
    if (declared)
        if (std::optional<CharsetText> read = decodeCharset(bytes, *declared)) return std::move(*read);
    if (std::optional<std::u16string> utf8 = decodeStrictly(bytes, TextEncoding::utf8))
        return {std::move(*utf8), MailCharset::utf8, {}};
    return {decodeWindows1252Leniently(bytes), MailCharset::windows1252, {}};
}

// ---- Encoded words (reading side) -------------------------------------------------------

std::optional<std::u16string> EncodedWord::decode(std::u16string_view charset, char16_t letter,
                                                  std::u16string_view text) {
    std::string encoded;
    encoded.reserve(text.size());
    for (const char16_t c : text) {
        if (c >= 0x80) return std::nullopt;
        encoded.push_back(static_cast<char>(c));
    }
    std::optional<std::string> bytes;
    if (letter == u'B' || letter == u'b') {
        bytes = decodeBase64(encoded);
    } else if (letter == u'Q' || letter == u'q') {
        // In this form an underscore stands for a blank. The exchange comes before decoding, so
        // that a true underscore, written =5F, survives.
        std::replace(encoded.begin(), encoded.end(), '_', ' ');
        bytes = QuotedPrintable::decode(encoded);
    }
    // Base64 that does not parse and a letter other than B or Q end here; past this point some
    // text comes back.
    if (!bytes) return std::nullopt;
    const std::size_t star = charset.find(u'*');
    // The name may carry a language after a star: utf-8*en is looked up as utf-8.
    if (star != std::u16string_view::npos) charset = charset.substr(0, star);
    if (const std::optional<MailCharset> known = charsetEncoding(charset))
        if (std::optional<CharsetText> read = decodeCharset(*bytes, *known)) return std::move(read->text);
    // Reached when the charset is unknown or does not fit the bytes; the guesses go from strict to
    // lenient.
    if (std::optional<std::u16string> utf8 = decodeStrictly(*bytes, TextEncoding::utf8)) return utf8;
    if (std::optional<std::u16string> latin = decodeStrictly(*bytes, TextEncoding::windows1252)) return latin;
    return unicode::fromUtf8(*bytes);
}

std::vector<Piece> EncodedWord::pieces(std::string_view headerBytes, ByteRange valueRange) {
    // Groups: charset, encoding letter, encoded text. The text may be empty but holds no ? or
    // white space, so a word cannot run past its line.
    static const Pattern word(u"=\\?([^?\\s]+)\\?([BbQq])\\?([^?\\s]*)\\?=");
    std::vector<Piece> out;
    const auto size = static_cast<std::int64_t>(headerBytes.size());
    const std::int64_t start = std::clamp<std::int64_t>(valueRange.start, 0, size);
    const std::int64_t end = std::clamp<std::int64_t>(valueRange.end, start, size);
    std::u16string text;
    std::vector<std::uint32_t> offsets;
    bool previousWasWord = false;
    std::int64_t lineStart = start;
    while (lineStart < end) {
        const std::size_t feed = headerBytes.substr(0, static_cast<std::size_t>(end)).find('\n', lineStart);
        const std::int64_t lineEnd = feed == std::string_view::npos ? end : static_cast<std::int64_t>(feed);
        std::int64_t contentEnd = lineEnd;
        if (feed != std::string_view::npos && contentEnd > lineStart && headerBytes[contentEnd - 1] == '\r')
            --contentEnd;
        const std::int64_t base = lineStart;
        lineStart = lineEnd + 1;
        if (contentEnd <= base) continue;

        decodeUtf8WithOffsets(headerBytes.substr(base, contentEnd - base), text, offsets);
        // Turns positions in the line's text into byte positions in the whole header. Pieces cover
        // the contents of lines; the line breaks between them belong to no piece.
        const auto rangeOf = [&](std::size_t from, std::size_t to) {
            return ByteRange{base + offsets[from], base + offsets[to]};
        };
        const auto plain = [&](std::size_t from, std::size_t to) {
            out.push_back(Piece{rangeOf(from, to), text.substr(from, to - from), PieceEncoding::verbatim(), {}});
        };
        std::size_t cursor = 0;
        if (headerBytes.substr(base, contentEnd - base).find("=?") == std::string_view::npos) {
            plain(0, text.size());
            previousWasWord = false;
            continue;
        }
        Pattern::Matcher matcher = word.matcher(text);
        while (matcher.find()) {
            const Span match = matcher.range();
            const auto matchStart = static_cast<std::size_t>(match.location);
            const auto matchEnd = static_cast<std::size_t>(match.location + match.length);
            if (matchStart > cursor) {
                const std::u16string_view gap(text.data() + cursor, matchStart - cursor);
                // Blanks between two encoded words are not part of the text, so they get no piece:
                // =?utf-8?Q?a?= =?utf-8?Q?b?= reads ab. previousWasWord outlives the line, so the
                // indent of a folded line is treated alike. The blanks stay in the header bytes.
                if (!(previousWasWord && std::all_of(gap.begin(), gap.end(), isBlankOrTab))) plain(cursor, matchStart);
            }
            const std::u16string_view letter = matcher.text(2);
            std::optional<std::u16string> decoded = decode(matcher.text(1), letter.front(), matcher.text(3));
            // A word that cannot be decoded is kept as written, so its bytes still belong to a
            // piece.
            if (decoded)
                out.push_back(Piece{rangeOf(matchStart, matchEnd), std::move(*decoded), PieceEncoding::encodedWord(), {}});
            else
                plain(matchStart, matchEnd);
            previousWasWord = true;
            cursor = matchEnd;
        }
        if (cursor < text.size()) {
            plain(cursor, text.size());
            previousWasWord = false;
        }
    }
    return out;
}

// White space other than line breaks: tab and the space separators.
bool isInlineSpace(char16_t c) {
    return c == u'\t' || (c != 0x2028 && c != 0x2029 && unicode::isSeparator(c));
}

// Returns a view into the caller's text, which must outlive it; text of blanks alone gives an
// empty view.
std::u16string_view trimmedInline(std::u16string_view text) {
    while (!text.empty() && isInlineSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isInlineSpace(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace tarnwick
