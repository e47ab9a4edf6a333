#pragma once
// Reading the bytes of a text file in the encoding it was stored in (and writing them back the
// same way), character references in markup, and the escapers used when new text is written
// into markup or JSON.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarnwick {

// File bytes (the same alias as in Document.hpp).
using Bytes = std::vector<std::uint8_t>;

inline std::string_view byteView(const Bytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A half-open range of byte offsets into one byte source.
struct ByteRange {
    std::int64_t start = 0;
    std::int64_t end = 0;

    constexpr std::int64_t length() const { return end - start; }
    constexpr bool empty() const { return end <= start; }
    friend constexpr bool operator==(const ByteRange&, const ByteRange&) = default;
};

enum class TextEncoding : std::uint8_t { utf8, utf16LittleEndian, utf16BigEndian, windows1252, isoLatin1 };

// The text of a file and how it was stored.
struct DecodedText {
    std::u16string string;
    TextEncoding encoding = TextEncoding::utf8;
    // The byte-order mark the file started with: EF BB BF, FF FE, FE FF, or empty.
    Bytes bom;

    // Decides the encoding by byte-order mark, then UTF-16 without a mark (told by its zero bytes),
    // then strict UTF-8, Windows-1252 and ISO 8859-1. Never fails.
    static DecodedText decode(std::string_view bytes);
    static DecodedText decode(const Bytes& bytes) { return decode(byteView(bytes)); }

    // The text in the stored encoding behind the stored mark; when the encoding cannot hold
    // some character, the text's UTF-8 bytes without any mark.
    Bytes encode(std::u16string_view text) const { return encode(text, encoding, bom); }
    static Bytes encode(std::u16string_view text, TextEncoding encoding, const Bytes& bom);
};

// The same decision as DecodedText::decode, with the text as UTF-8 bytes: what the readers of
// text-backed documents work on. Well-formed UTF-8 files are taken as they are; any other file is
// decoded and encoded again, with U+FFFD for what it could not hold, so `bytes` are always
// well-formed UTF-8 and need not be tested again.
struct DecodedUtf8 {
    std::string bytes;
    TextEncoding encoding = TextEncoding::utf8;
    Bytes bom;
};
DecodedUtf8 decodeToUtf8(std::string_view bytes);
inline DecodedUtf8 decodeToUtf8(const Bytes& bytes) { return decodeToUtf8(byteView(bytes)); }
// The bytes behind the mark when DecodedText::decode reads them as well-formed UTF-8: their text
// can then be decoded piece by piece, cut anywhere a character begins.
std::optional<std::string_view> wellFormedUtf8Text(std::string_view bytes);

// Strict conversions in one encoding: nothing when the bytes are not valid in it, or the text
// holds a character the encoding cannot represent. No byte-order mark is read or written.
std::optional<std::u16string> decodeStrictly(std::string_view bytes, TextEncoding encoding);
std::optional<std::string> encodeStrictly(std::u16string_view text, TextEncoding encoding);

// Strict conversions through one of ICU's single-byte code pages, named as ICU knows it
// ("windows-1250", "ISO-8859-2", ...). `undefined` lists the bytes the code page leaves
// undefined: ICU maps them to C1 controls, here they are refused both ways.
std::optional<std::u16string> decodeSingleByte(std::string_view bytes, const char* icuName,
                                               std::string_view undefined = {});
std::optional<std::string> encodeSingleByte(std::u16string_view text, const char* icuName,
                                            std::string_view undefined = {});

// The bytes are well-formed UTF-8 (checked without decoding them).
bool isWellFormedUtf8(std::string_view bytes);

// The HTML named character references (case-sensitive names, without & and ;) beyond the
// five that every markup knows.
const std::unordered_map<std::u16string, char32_t>& htmlEntities();

// The text a character reference stands for; `body` is what stands between "&" and ";".
// Numeric references, the five XML names, and in `html` mode the named references above.
std::optional<std::u16string> decodeEntity(std::u16string_view body, bool html);

// The markup bytes of `range` (clamped to `bytes`) as text, with character references
// resolved; unknown or malformed references stay as written. Ill-formed UTF-8 becomes U+FFFD.
std::u16string decodeMarkupText(std::string_view bytes, ByteRange range, bool html);

// `text` with every character that `fits` refuses (asked one character at a time) written as a
// decimal character reference ("&#10003;"): how markup stored in a narrow charset takes new text
// holding a character beyond it. An unpaired surrogate counts as U+FFFD.
std::u16string referencingUnfit(std::u16string_view text, const std::function<bool(std::u16string_view)>& fits);

// "&", "<" and ">" as references; everything else, quotes included, as it is.
std::u16string xmlEscapedText(std::u16string_view text);
// For an attribute value written with `quote` ('"' or '\''), or unquoted when absent.
std::u16string xmlEscapedAttribute(std::u16string_view text, std::optional<std::uint8_t> quote);
// RTF text: "\\", "{" and "}" escaped, tab and line feed as \tab and \line, other controls
// dropped, non-ASCII code units as \uN followed by `unicodeSkip` question marks.
std::u16string rtfEscapedText(std::u16string_view text, std::uint8_t unicodeSkip);
// JSON string contents (without the surrounding quotes).
std::u16string jsonEscapedString(std::u16string_view text);

}  // namespace tarnwick
