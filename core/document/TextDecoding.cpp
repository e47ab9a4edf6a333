/*
 * Turns the bytes of a file into UTF-16 text and back, and escapes or unescapes that text for
 * markup, RTF and JSON. Decoding looks for a byte-order mark, then for the zero-byte pattern of
 * UTF-16, then tries strict UTF-8, Windows-1252 and lastly ISO-8859-1, which accepts any bytes.
 * The encoding and mark found travel with the text, so that encoding can write it back the same
 * way. The strict converters return no value instead of substituting characters, and the fallbacks
 * depend on that. No state is kept between calls except a constant entity table.
 */
#include "core/document/TextDecoding.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "core/document/Unicode.hpp"
#include "core/document/WorkerPool.hpp"

namespace tarnwick {

namespace {

// Bytes that Windows-1252 leaves undefined; ICU's converter maps them to C1 controls instead
// of rejecting them, so they are checked here.
constexpr std::string_view windows1252Undefined("\x81\x8D\x8F\x90\x9D", 5);

// Lets unique_ptr release ICU converters, which have to go through ucnv_close and not delete.
// Every early return in the functions below then closes its converter.
struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// A converter that stops at the first byte or character it cannot convert.
Converter strictConverter(const char* name) {
    UErrorCode status = U_ZERO_ERROR;
    Converter converter(ucnv_open(name, &status));
    if (U_FAILURE(status) || !converter) return nullptr;
    // ICU's default callbacks substitute a replacement character and carry on. The stop callbacks
    // turn the first bad unit into a failure status, which the callers report as no value.
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) return nullptr;
    // Fallback mappings are one-way approximations. With them off, a character without an exact
    // counterpart is refused and not quietly changed into a similar one.
    ucnv_setFallback(converter.get(), false);
    return converter;
}

const char* converterName(TextEncoding encoding) {
    return encoding == TextEncoding::windows1252 ? "windows-1252" : "ISO-8859-1";
}

// Single-byte code pages: one code unit per byte.
std::optional<std::u16string> decodeCodePage(std::string_view bytes, TextEncoding encoding) {
    // ISO-8859-1 maps byte n to U+00n, so no converter is needed and no input can fail.
    // DecodedText::decode relies on this for its last resort.
    if (encoding == TextEncoding::isoLatin1) {
        std::u16string out(bytes.size(), u'\0');
        // The step through uint8_t matters where char is signed: byte 0xE9 would otherwise be
        // sign-extended to U+FFE9 in place of U+00E9.
        std::transform(bytes.begin(), bytes.end(), out.begin(),
                       [](char c) { return static_cast<char16_t>(static_cast<std::uint8_t>(c)); });
        return out;
    }
    return decodeSingleByte(bytes, converterName(encoding), windows1252Undefined);
}

std::optional<std::string> encodeCodePage(std::u16string_view text, TextEncoding encoding) {
    if (encoding == TextEncoding::isoLatin1) {
        std::string out;
        out.reserve(text.size());
        for (const char16_t u : text) {
            // One character beyond the 256 that the page holds refuses the whole text; nothing
            // partial is returned.
            if (u > 0xFF) return std::nullopt;
            out.push_back(static_cast<char>(u));
        }
        return out;
    }
    return encodeSingleByte(text, converterName(encoding), windows1252Undefined);
}

// A high surrogate directly followed by a low one is stepped over as a pair. Any other surrogate,
// such as a low one first or a high one at the end, makes the text impossible to encode.
bool hasUnpairedSurrogate(std::u16string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        if (!unicode::isSurrogate(u)) continue;
        if (unicode::isHighSurrogate(u) && i + 1 < text.size() && unicode::isLowSurrogate(text[i + 1])) {
            ++i;
            continue;
        }
        return true;
    }
    return false;
}

std::optional<std::u16string> decodeUtf16(std::string_view bytes, bool littleEndian) {
    // An odd byte count leaves half a code unit over, so the bytes cannot be UTF-16. An empty
    // input passes and gives empty text.
    if (bytes.size() % 2 != 0) return std::nullopt;
    std::u16string out(bytes.size() / 2, u'\0');
    const auto* b = reinterpret_cast<const std::uint8_t*>(bytes.data());
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Units are put together from single bytes, so the result depends neither on the machine's
        // byte order nor on alignment. Bytes 41 00 read as little-endian give lo 0x41 and hi 0x00,
        // the letter A.
        const std::uint8_t lo = littleEndian ? b[2 * i] : b[2 * i + 1];
        const std::uint8_t hi = littleEndian ? b[2 * i + 1] : b[2 * i];
        out[i] = static_cast<char16_t>((hi << 8) | lo);
    }
    if (hasUnpairedSurrogate(out)) return std::nullopt;
    return out;
}

// Mirrors decodeUtf16 and refuses what it would refuse, so whatever is written here can be read
// back. No byte-order mark is written; DecodedText::encode puts it in front.
std::optional<std::string> encodeUtf16(std::u16string_view text, bool littleEndian) {
    if (hasUnpairedSurrogate(text)) return std::nullopt;
    std::string out;
    out.reserve(text.size() * 2);
    for (const char16_t u : text) {
        const char lo = static_cast<char>(u & 0xFF);
        const char hi = static_cast<char>(u >> 8);
        out.push_back(littleEndian ? lo : hi);
        out.push_back(littleEndian ? hi : lo);
    }
    return out;
}

// UTF-16 without a byte-order mark, told by its zero bytes: text in Latin scripts has a zero high
// byte in almost every unit. Read only when the first few KB show that pattern clearly on one side
// and hardly ever on the other, hold no NUL and no control character other than layout, and the
// whole decodes; 8-bit text has no zero bytes at all.
std::optional<TextEncoding> unmarkedUtf16(std::string_view bytes) {
    // An even size keeps the sample even too, since 4096 is even, so b[i + 1] below stays in
    // range.
    if (bytes.size() < 4 || bytes.size() % 2 != 0) return std::nullopt;
    const std::size_t sample = std::min<std::size_t>(bytes.size(), 4096);
    const auto* b = reinterpret_cast<const std::uint8_t*>(bytes.data());
    std::size_t zeroEven = 0, zeroOdd = 0;
    for (std::size_t i = 0; i < sample; i += 2) {
        // A unit of two zero bytes is a NUL character in either byte order, which rules out text
        // at once.
        if (b[i] == 0 && b[i + 1] == 0) return std::nullopt;
        zeroEven += b[i] == 0;
        zeroOdd += b[i + 1] == 0;
    }
    const std::size_t units = sample / 2;
    // One side must be zero in more than half the units and the other in at most a sixteenth. For
    // 48 00 69 00 there are 2 units, zeroOdd is 2 and zeroEven 0: 4 > 2 and 0 <= 2, so it is
    // little-endian. Both conditions cannot hold for both orders together.
    const bool littleEndian = zeroOdd * 2 > units && zeroEven * 16 <= units;
    const bool bigEndian = zeroEven * 2 > units && zeroOdd * 16 <= units;
    if (!littleEndian && !bigEndian) return std::nullopt;
    for (std::size_t i = 0; i < sample; i += 2) {
        const std::uint8_t high = littleEndian ? b[i + 1] : b[i];
        const std::uint8_t low = littleEndian ? b[i] : b[i + 1];
        if (high == 0 && low < 0x20 && low != '\t' && low != '\n' && low != '\r' && low != '\f') return std::nullopt;
    }
    // Only the sample has been looked at here. The caller still has to decode the whole and be
    // ready for that to fail.
    return littleEndian ? TextEncoding::utf16LittleEndian : TextEncoding::utf16BigEndian;
}

bool startsWith(std::string_view bytes, std::string_view prefix) {
    return bytes.size() >= prefix.size() && bytes.substr(0, prefix.size()) == prefix;
}

Bytes toBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

}  // namespace

std::optional<std::u16string> decodeSingleByte(std::string_view bytes, const char* icuName,
                                               std::string_view undefined) {
    // This check comes before the conversion because ICU would accept these bytes and the decoding
    // would wrongly count as a success.
    for (const char c : bytes)
        if (undefined.find(c) != std::string_view::npos) return std::nullopt;
    if (bytes.empty()) return std::u16string();
    // ICU takes lengths as int32_t. The limit also leaves room for the extra unit added to the
    // buffer below.
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX - 1)) return std::nullopt;
    Converter converter = strictConverter(icuName);
    if (!converter) return std::nullopt;
    // A single-byte page gives at most one unit per byte; the extra unit holds the terminating NUL
    // that ICU writes, and the resize below cuts it off again.
    std::u16string out(bytes.size() + 1, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t length =
        ucnv_toUChars(converter.get(), out.data(), static_cast<std::int32_t>(out.size()), bytes.data(),
                      static_cast<std::int32_t>(bytes.size()), &status);
    if (U_FAILURE(status)) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
}

std::optional<std::string> encodeSingleByte(std::u16string_view text, const char* icuName,
                                            std::string_view undefined) {
    for (const char16_t u : text) {
        // The counterpart of the check in decodeSingleByte: U+0081 is refused because ICU would
        // write it as byte 0x81, which cannot be decoded again. Without the upper bound the cast
        // would cut U+0181 down to 0x81 and judge the wrong character.
        if (u >= 0x80 && u <= 0xFF && undefined.find(static_cast<char>(u)) != std::string_view::npos)
            return std::nullopt;
        if (unicode::isSurrogate(u)) return std::nullopt;
    }
    std::string out;
    if (text.empty()) return out;
    // Dividing by four keeps the buffer size computed below within int32_t for converters that
    // need up to four bytes per unit.
    if (text.size() > static_cast<std::size_t>(INT32_MAX / 4)) return std::nullopt;
    Converter converter = strictConverter(icuName);
    if (!converter) return std::nullopt;
    out.resize(text.size() * static_cast<std::size_t>(ucnv_getMaxCharSize(converter.get())) + 1);
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t length =
        ucnv_fromUChars(converter.get(), out.data(), static_cast<std::int32_t>(out.size()), text.data(),
                        static_cast<std::int32_t>(text.size()), &status);
    if (U_FAILURE(status)) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
}

namespace {

bool wellFormedRun(std::string_view bytes) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        // ASCII runs eight bytes at a time.
        while (i + 8 <= n) {
            // Copying with memcpy allows reading from any address. The mask tests the top bit of
            // each of the eight bytes, so the byte order of the word does not matter.
            std::uint64_t word;
            std::memcpy(&word, s + i, 8);
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= n) break;
        const std::uint8_t b = s[i];
        // Reached when fewer than eight bytes are left or the next eight hold a non-ASCII byte.
        // Single ASCII bytes are stepped over until the fast loop can run again.
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t count;
        std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
        // C0 and C1 are left out because they could only begin overlong forms of ASCII.
        // Continuation bytes and F5 upwards cannot begin a character either and end in the last
        // branch.
        if (b >= 0xC2 && b <= 0xDF) {
            count = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            count = 2;
            // After E0 a second byte below A0 would spell a character that fits in two bytes.
            // After ED a second byte above 9F would give U+D800 to U+DFFF.
            if (b == 0xE0) low = 0xA0;       // no overlongs
            else if (b == 0xED) high = 0x9F;  // no surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            count = 3;
            if (b == 0xF0) low = 0x90;
            else if (b == 0xF4) high = 0x8F;  // nothing above U+10FFFF
        } else {
            return false;
        }
        // Here count is the number of continuation bytes, so i + count is the index of the last
        // one. For E2 82 at the end of the input, i + 2 equals n and the cut-off character is
        // refused.
        if (i + count >= n) return false;
        if (s[i + 1] < low || s[i + 1] > high) return false;
        for (std::size_t k = 2; k <= count; ++k)
            if (s[i + k] < 0x80 || s[i + k] > 0xBF) return false;
        i += count + 1;
    }
    return true;
}

}  // namespace

bool isWellFormedUtf8(std::string_view bytes) {
    // A large text is checked in parts side by side. Each part begins at a byte that is no
    // continuation byte, so a well-formed text's parts are well-formed, and well-formed parts
    // joined are well-formed again.
    WorkerPool* pool = WorkerPool::shared().get();
    const std::size_t parts = WorkerPool::partCount(pool, bytes.size(), std::size_t{1} << 18, 1);
    if (parts == 1) return wellFormedRun(bytes);
    std::vector<std::size_t> starts(parts + 1, bytes.size());
    starts[0] = 0;
    for (std::size_t k = 1; k < parts; ++k) {
        // The nominal cut moves forward past continuation bytes: with 30 bytes in 3 parts and a
        // three-byte character at 9, part 1 starts at 12 and not 10. Taking the maximum with the
        // previous start keeps the starts ascending, so a part may be empty but its length is
        // never negative.
        std::size_t at = std::max(starts[k - 1], bytes.size() * k / parts);
        while (at < bytes.size() && (static_cast<unsigned char>(bytes[at]) & 0xC0) == 0x80) ++at;
        starts[k] = at;
    }
    // The parts only ever change this flag from true to false, so it does not matter which
    // finishes first or how many fail.
    std::atomic<bool> wellFormed{true};
    pool->forEach(parts, [&](std::size_t k) {
        if (!wellFormedRun(bytes.substr(starts[k], starts[k + 1] - starts[k])))
            wellFormed.store(false, std::memory_order_relaxed);
    });
    return wellFormed.load();
}

// Either the whole input is valid in the given encoding or there is no value. A byte-order mark is
// not looked for, so callers strip it first.
std::optional<std::u16string> decodeStrictly(std::string_view bytes, TextEncoding encoding) {
    switch (encoding) {
        case TextEncoding::utf8:
            return unicode::fromUtf8Strict(bytes);
        case TextEncoding::utf16LittleEndian:
            return decodeUtf16(bytes, true);
        case TextEncoding::utf16BigEndian:
            return decodeUtf16(bytes, false);
        case TextEncoding::windows1252:
        case TextEncoding::isoLatin1:
            return decodeCodePage(bytes, encoding);
    }
    return std::nullopt;
}

std::optional<std::string> encodeStrictly(std::u16string_view text, TextEncoding encoding) {
    switch (encoding) {
        case TextEncoding::utf8:
            // Checked beforehand because toUtf8 returns a plain string and cannot report that the
            // text was unfit.
            if (hasUnpairedSurrogate(text)) return std::nullopt;
            return unicode::toUtf8(text);
        case TextEncoding::utf16LittleEndian:
            return encodeUtf16(text, true);
        case TextEncoding::utf16BigEndian:
            return encodeUtf16(text, false);
        case TextEncoding::windows1252:
        case TextEncoding::isoLatin1:
            return encodeCodePage(text, encoding);
    }
    return std::nullopt;
}

// The order of the attempts decides the result, since most byte strings are valid in several
// encodings. UTF-8 comes before Windows-1252 because the latter accepts nearly any bytes and would
// turn each accented UTF-8 letter into two characters.
DecodedText DecodedText::decode(std::string_view bytes) {
    static constexpr std::string_view utf8Mark("\xEF\xBB\xBF", 3);
    static constexpr std::string_view littleEndianMark("\xFF\xFE", 2);
    static constexpr std::string_view bigEndianMark("\xFE\xFF", 2);

    // A UTF-8 mark settles the encoding even when the bytes after it are malformed; no other
    // encoding is tried then.
    if (startsWith(bytes, utf8Mark))
        return {unicode::fromUtf8(bytes.substr(3)), TextEncoding::utf8, toBytes(utf8Mark)};
    // When the rest is no valid UTF-16, the mark counts as ordinary bytes and the later attempts
    // see it too. FF FE 41 has an odd byte left over, so it ends as three Windows-1252 characters
    // with an empty mark.
    if (startsWith(bytes, littleEndianMark)) {
        if (auto text = decodeUtf16(bytes.substr(2), true))
            return {std::move(*text), TextEncoding::utf16LittleEndian, toBytes(littleEndianMark)};
    }
    if (startsWith(bytes, bigEndianMark)) {
        if (auto text = decodeUtf16(bytes.substr(2), false))
            return {std::move(*text), TextEncoding::utf16BigEndian, toBytes(bigEndianMark)};
    }
    if (const std::optional<TextEncoding> wide = unmarkedUtf16(bytes)) {
        if (auto text = decodeStrictly(bytes, *wide)) return {std::move(*text), *wide, {}};
    }
    for (const TextEncoding encoding : {TextEncoding::utf8, TextEncoding::windows1252}) {
        if (auto text = decodeStrictly(bytes, encoding)) return {std::move(*text), encoding, {}};
    }
    // The dereference needs no check because decodeCodePage gives a value for any ISO-8859-1
    // input.
    return {*decodeStrictly(bytes, TextEncoding::isoLatin1), TextEncoding::isoLatin1, {}};
}

// The result is a view into the caller's bytes without the mark, so it is valid only as long as
// they are.
std::optional<std::string_view> wellFormedUtf8Text(std::string_view bytes) {
    static constexpr std::string_view utf8Mark("\xEF\xBB\xBF", 3);
    // The UTF-16 test has to come before the UTF-8 one: 41 00 42 00 is also well-formed UTF-8, as
    // letters with NULs between them.
    if (startsWith(bytes, utf8Mark)) bytes.remove_prefix(utf8Mark.size());
    else if (unmarkedUtf16(bytes)) return std::nullopt;  // a UTF-16 mark is never well-formed UTF-8
    if (!isWellFormedUtf8(bytes)) return std::nullopt;
    return bytes;
}

DecodedUtf8 decodeToUtf8(std::string_view bytes) {
    // Well-formed UTF-8 is copied without a detour through UTF-16. The view is a suffix of the
    // input, so the size difference is the length of the mark, 3 or 0, and the prefix of that
    // length is the mark itself.
    if (const std::optional<std::string_view> text = wellFormedUtf8Text(bytes))
        return {std::string(*text), TextEncoding::utf8, toBytes(bytes.substr(0, bytes.size() - text->size()))};
    DecodedText decoded = DecodedText::decode(bytes);
    std::string utf8 = unicode::toUtf8(decoded.string);
    return {std::move(utf8), decoded.encoding, std::move(decoded.bom)};
}

Bytes DecodedText::encode(std::u16string_view text, TextEncoding encoding, const Bytes& bom) {
    const std::optional<std::string> encoded = encodeStrictly(text, encoding);
    // If a single character does not fit, the whole text is written as UTF-8 and without the given
    // mark, which belonged to the other encoding. The return value does not tell the caller that
    // this happened.
    if (!encoded) return toBytes(unicode::toUtf8(text));
    Bytes out;
    out.reserve(bom.size() + encoded->size());
    out.insert(out.end(), bom.begin(), bom.end());
    out.insert(out.end(), encoded->begin(), encoded->end());
    return out;
}

std::u16string referencingUnfit(std::u16string_view text, const std::function<bool(std::u16string_view)>& fits) {
    std::u16string out;
    out.reserve(text.size() + 16);
    // A text holds few distinct characters beyond ASCII; each is asked about once.
    std::unordered_map<char32_t, bool> known;
    // scalarAt sets n to the units it read, so a surrogate pair moves the loop on by two.
    for (std::size_t i = 0, n = 0; i < text.size(); i += n) {
        char32_t c = unicode::scalarAt(text, i, &n);
        if (c < 0x80) {
            out.push_back(static_cast<char16_t>(c));
            continue;
        }
        // A lone surrogate is no character and cannot be referenced by number, so U+FFFD takes its
        // place before the encoding is asked about.
        if (unicode::isSurrogate(text[i]) && n == 1) c = 0xFFFD;
        std::u16string one;
        unicode::appendScalar(one, c);
        // The false is a placeholder that is overwritten on first sight of a character; later
        // occurrences reuse the stored answer and do not call fits.
        const auto [entry, added] = known.try_emplace(c, false);
        if (added) entry->second = fits(one);
        if (entry->second) {
            out += one;
        } else {
            // The reference is decimal: U+0141 in a text bound for ISO-8859-1 becomes &#321;.
            out += u"&#";
            out += unicode::decimal(static_cast<std::int64_t>(c));
            out.push_back(u';');
        }
    }
    return out;
}

// Names are stored without ampersand and semicolon, and their case matters, as eacute and Eacute
// differ. The five names that XML shares are handled in decodeEntity. The table is built on the
// first call, which C++ makes thread-safe, and is only read afterwards.
const std::unordered_map<std::u16string, char32_t>& htmlEntities() {
    static const std::unordered_map<std::u16string, char32_t> entities = {
        {u"nbsp", 0x00A0},   {u"copy", 0x00A9},   {u"reg", 0x00AE},    {u"trade", 0x2122},  {u"ndash", 0x2013},
        {u"mdash", 0x2014},  {u"hellip", 0x2026}, {u"lsquo", 0x2018},  {u"rsquo", 0x2019},  {u"ldquo", 0x201C},
        {u"rdquo", 0x201D},  {u"laquo", 0x00AB},  {u"raquo", 0x00BB},  {u"bull", 0x2022},   {u"middot", 0x00B7},
        {u"euro", 0x20AC},   {u"pound", 0x00A3},  {u"yen", 0x00A5},    {u"cent", 0x00A2},   {u"sect", 0x00A7},
        {u"para", 0x00B6},   {u"deg", 0x00B0},    {u"times", 0x00D7},  {u"divide", 0x00F7}, {u"plusmn", 0x00B1},
        {u"frac12", 0x00BD}, {u"frac14", 0x00BC}, {u"frac34", 0x00BE}, {u"aacute", 0x00E1}, {u"Aacute", 0x00C1},
        {u"agrave", 0x00E0}, {u"Agrave", 0x00C0}, {u"acirc", 0x00E2},  {u"Acirc", 0x00C2},  {u"auml", 0x00E4},
        {u"Auml", 0x00C4},   {u"atilde", 0x00E3}, {u"Atilde", 0x00C3}, {u"aring", 0x00E5},  {u"Aring", 0x00C5},
        {u"aelig", 0x00E6},  {u"AElig", 0x00C6},  {u"ccedil", 0x00E7}, {u"Ccedil", 0x00C7}, {u"eacute", 0x00E9},
        {u"Eacute", 0x00C9}, {u"egrave", 0x00E8}, {u"Egrave", 0x00C8}, {u"ecirc", 0x00EA},  {u"Ecirc", 0x00CA},
        {u"euml", 0x00EB},   {u"Euml", 0x00CB},   {u"iacute", 0x00ED}, {u"Iacute", 0x00CD}, {u"igrave", 0x00EC},
        {u"Igrave", 0x00CC}, {u"icirc", 0x00EE},  {u"Icirc", 0x00CE},  {u"iuml", 0x00EF},   {u"Iuml", 0x00CF},
        {u"ntilde", 0x00F1}, {u"Ntilde", 0x00D1}, {u"oacute", 0x00F3}, {u"Oacute", 0x00D3}, {u"ograve", 0x00F2},
        {u"Ograve", 0x00D2}, {u"ocirc", 0x00F4},  {u"Ocirc", 0x00D4},  {u"ouml", 0x00F6},   {u"Ouml", 0x00D6},
        {u"otilde", 0x00F5}, {u"Otilde", 0x00D5}, {u"oslash", 0x00F8}, {u"Oslash", 0x00D8}, {u"szlig", 0x00DF},
        {u"uacute", 0x00FA}, {u"Uacute", 0x00DA}, {u"ugrave", 0x00F9}, {u"Ugrave", 0x00D9}, {u"ucirc", 0x00FB},
        {u"Ucirc", 0x00DB},  {u"uuml", 0x00FC},   {u"Uuml", 0x00DC},   {u"yacute", 0x00FD}, {u"Yacute", 0x00DD},
        {u"yuml", 0x00FF},   {u"shy", 0x00AD},    {u"zwnj", 0x200C},   {u"zwj", 0x200D},    {u"ensp", 0x2002},
        {u"emsp", 0x2003},   {u"thinsp", 0x2009},
    };
    return entities;
}

namespace {

// An unsigned 32-bit number as the platform's integer parsing reads it: an optional sign
// ("-" only before zero), then at least one digit of the radix.
std::optional<std::uint32_t> parseUnsigned32(std::u16string_view digits, unsigned radix) {
    bool negative = false;
    if (!digits.empty() && (digits.front() == u'+' || digits.front() == u'-')) {
        negative = digits.front() == u'-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char16_t c : digits) {
        unsigned d;
        if (c >= u'0' && c <= u'9') d = c - u'0';
        else if (c >= u'a' && c <= u'z') d = c - u'a' + 10;
        else if (c >= u'A' && c <= u'Z') d = c - u'A' + 10;
        else return std::nullopt;
        if (d >= radix) return std::nullopt;
        value = value * radix + d;
        // Checking after each digit keeps value below 2^32 before the next multiplication, so the
        // 64-bit number cannot wrap however many digits follow.
        if (value > UINT32_MAX) return std::nullopt;
    }
    if (negative && value != 0) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

}  // namespace

// Takes what stands between the ampersand and the semicolon. Numeric references and the five XML
// names work for all markup, the larger table only when html is set. No value means that the
// caller should keep the source as it is.
std::optional<std::u16string> decodeEntity(std::u16string_view body, bool html) {
    if (!body.empty() && body.front() == u'#') {
        std::u16string_view rest = body.substr(1);
        unsigned radix = 10;
        if (!rest.empty() && (rest.front() == u'x' || rest.front() == u'X')) {
            radix = 16;
            rest.remove_prefix(1);
        }
        const auto value = parseUnsigned32(rest, radix);
        // Surrogates and numbers above U+10FFFF are not characters. For #x41 the radix is 16 and
        // the value 65, giving A; a bare # has no digits and gives no value.
        if (!value || (*value >= 0xD800 && *value <= 0xDFFF) || *value > 0x10FFFF) return std::nullopt;
        std::u16string out;
        unicode::appendScalar(out, static_cast<char32_t>(*value));
        return out;
    }
    if (body == u"amp") return u"&";
    if (body == u"lt") return u"<";
    if (body == u"gt") return u">";
    if (body == u"quot") return u"\"";
    if (body == u"apos") return u"'";
    if (!html) return std::nullopt;
    const auto& entities = htmlEntities();
    const auto found = entities.find(std::u16string(body));
    if (found == entities.end()) return std::nullopt;
    std::u16string out;
    unicode::appendScalar(out, found->second);
    return out;
}

std::u16string decodeMarkupText(std::string_view bytes, ByteRange range, bool html) {
    const auto size = static_cast<std::int64_t>(bytes.size());
    // A range beyond the bytes is cut to them. The end is clamped to no less than the start, so a
    // reversed range gives empty text and not a huge length.
    const std::int64_t start = std::clamp<std::int64_t>(range.start, 0, size);
    const std::int64_t end = std::clamp<std::int64_t>(range.end, start, size);
    const std::string_view source = bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
    if (source.find('&') == std::string_view::npos) return unicode::fromUtf8(source);

    // Bounds the search for a semicolon, so text full of lone ampersands is not scanned to its end
    // each time. The semicolon may be at most 33 bytes after the ampersand, which allows a body of
    // 32 bytes.
    constexpr std::size_t lookAhead = 33;
    std::string out;
    out.reserve(source.size());
    std::size_t i = 0;
    while (i < source.size()) {
        const char c = source[i];
        if (c != '&' || i + 1 == source.size()) {
            out.push_back(c);
            ++i;
            continue;
        }
        const std::size_t limit = std::min(source.size(), i + 1 + lookAhead);
        // A space or another ampersand shows that this one began no reference, so the search stops
        // early.
        std::size_t j = i + 1;
        while (j < limit && source[j] != ';' && source[j] != '&' && source[j] != ' ') ++j;
        if (j < limit && source[j] == ';') {
            const auto body = unicode::fromUtf8(source.substr(i + 1, j - i - 1));
            if (const auto decoded = decodeEntity(body, html)) {
                out += unicode::toUtf8(*decoded);
                // Continuing after the semicolon means decoded text is not decoded again: &amp;lt;
                // becomes &lt; and stays so.
                i = j + 1;
                continue;
            }
        }
        // An unknown or unfinished reference keeps its ampersand, and the bytes after it are read
        // as ordinary text, so &foo; comes out unchanged.
        out.push_back('&');
        ++i;
    }
    return unicode::fromUtf8(out);
}

std::u16string xmlEscapedText(std::u16string_view text) {
    // Quotes need no escaping between tags, so they are left alone here, unlike in
    // xmlEscapedAttribute.
    if (text.find_first_of(u"&<>") == std::u16string_view::npos) return std::u16string(text);
    std::u16string out;
    out.reserve(text.size() + 16);
    for (const char16_t c : text) {
        switch (c) {
            case u'&': out += u"&amp;"; break;
            case u'<': out += u"&lt;"; break;
            case u'>': out += u"&gt;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

// The quote is the character that surrounds the value in the source, or none for an unquoted
// value. Only the quote that would end the value needs escaping: inside apostrophes a double quote
// stays raw and an apostrophe becomes &apos;, otherwise it is the other way round.
std::u16string xmlEscapedAttribute(std::u16string_view text, std::optional<std::uint8_t> quote) {
    const bool apostrophe = quote && *quote == '\'';
    const bool unquoted = !quote;
    std::u16string out;
    out.reserve(text.size() + 16);
    for (const char16_t c : text) {
        switch (c) {
            case u'&': out += u"&amp;"; break;
            case u'<': out += u"&lt;"; break;
            case u'>': out += u"&gt;"; break;
            case u'"':
                if (apostrophe) out.push_back(c);
                else out += u"&quot;";
                break;
            case u'\'':
                if (apostrophe) out += u"&apos;";
                else out.push_back(c);
                break;
            // An unquoted value ends at any white space: written raw, it would start a new attribute.
            case u' ':
            case u'\t':
            case u'\n':
            case u'\f':
            case u'\r':
                // A space in an unquoted value becomes &#32;, while inside quotes white space is
                // kept as it is.
                if (unquoted) {
                    out += u"&#";
                    out += unicode::decimal(c);
                    out += u';';
                } else {
                    out.push_back(c);
                }
                break;
            default: out.push_back(c);
        }
    }
    return out;
}

std::u16string rtfEscapedText(std::u16string_view text, std::uint8_t unicodeSkip) {
    std::u16string out;
    out.reserve(text.size() + 8);
    for (const char16_t c : text) {
        if (c == u'\\' || c == u'{' || c == u'}') {
            out.push_back(u'\\');
            out.push_back(c);
        } else if (c == u'\t') {
            // The space ends the control word and is swallowed by the reader; without it, a
            // following letter would become part of the word.
            out += u"\\tab ";
        } else if (c == u'\n') {
            out += u"\\line ";
        } else if (c < 0x20) {
            // Other control characters are dropped, so a carriage return and line feed together
            // give one line break.
            continue;
        } else if (c < 0x80) {
            out.push_back(c);
        } else {
            // \uN takes a signed 16-bit number; a surrogate pair is two of them.
            out += u"\\u";
            out += unicode::decimal(static_cast<std::int16_t>(c));
            // With no fallback character to end the number, a digit in the text after it would be
            // read as part of it; the space prevents that.
            if (unicodeSkip == 0) out.push_back(u' ');
            out.append(unicodeSkip, u'?');
        }
    }
    return out;
}

// Escapes the content only; the surrounding quotes are left to the caller. Characters from U+0020
// upwards, non-ASCII ones included, stay raw except for the quote and the backslash.
std::u16string jsonEscapedString(std::u16string_view text) {
    static constexpr char16_t hex[] = u"0123456789abcdef";
    std::u16string out;
    out.reserve(text.size() + 8);
    for (const char16_t c : text) {
        switch (c) {
            case u'"': out += u"\\\""; break;
            case u'\\': out += u"\\\\"; break;
            case u'\b': out += u"\\b"; break;
            case u'\f': out += u"\\f"; break;
            case u'\n': out += u"\\n"; break;
            case u'\r': out += u"\\r"; break;
            case u'\t': out += u"\\t"; break;
            default:
                if (c < 0x20) {
                    out += u"\\u00";
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 0xF]);
                } else {
                    out.push_back(c);
                }
        }
    }
    return out;
}

}  // namespace tarnwick
