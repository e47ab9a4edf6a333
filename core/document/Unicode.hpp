#pragma once
// The one place where text meets ICU for conversion, properties, casing,
// normalisation and grapheme breaks. Everything else works on std::u16string.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::unicode {

// ---- UTF-8 <-> UTF-16 -------------------------------------------------------

// Malformed UTF-8 becomes U+FFFD (one per maximal ill-formed subsequence).
std::u16string fromUtf8(std::string_view utf8);
// The same into `out`, whose room is reused.
void fromUtf8(std::string_view utf8, std::u16string& out);
// Nothing when the bytes are not well-formed UTF-8.
std::optional<std::u16string> fromUtf8Strict(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string toUtf8(std::u16string_view text);
// Writes one scalar in UTF-8 at `out`, which has room for four bytes; a surrogate becomes U+FFFD.
// Returns the end of what it wrote.
std::uint8_t* writeUtf8(char32_t scalar, std::uint8_t* out);
// Replaces every unpaired surrogate by U+FFFD.
std::u16string repairSurrogates(std::u16string_view text);

// ---- Code points ------------------------------------------------------------

inline bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
inline bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
inline bool isSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// The scalar starting at `index` (an unpaired surrogate is returned as itself);
// `length` receives its size in code units (1 or 2).
char32_t scalarAt(std::u16string_view text, std::size_t index, std::size_t* length = nullptr);
// The scalar ending just before `index`.
char32_t scalarBefore(std::u16string_view text, std::size_t index, std::size_t* length = nullptr);
void appendScalar(std::u16string& out, char32_t c);

// ---- Properties -------------------------------------------------------------

bool isAlphabetic(char32_t c);        // Alphabetic property
bool isNumeric(char32_t c);           // any numeric type
bool isLetterOrNumber(char32_t c);    // isAlphabetic || isNumeric
bool isWhiteSpace(char32_t c);        // White_Space property
bool isPunctuation(char32_t c);       // general category P*
bool isSeparator(char32_t c);         // general category Z*
bool isUppercaseLetter(char32_t c);   // general category Lu
bool isLowercaseLetter(char32_t c);   // general category Ll
bool isMark(char32_t c);              // general category M*
bool isCombiningMark(char32_t c);     // general category Mn or Mc
bool isUppercase(char32_t c);         // Uppercase property (Lu and Other_Uppercase)
bool isLowercase(char32_t c);         // Lowercase property (Ll and Other_Lowercase)
bool isCased(char32_t c);             // Cased property
bool isDecimalDigit(char32_t c);      // general category Nd
bool isAlphabeticCategory(char32_t c);  // general category L*
bool isNumberCategory(char32_t c);      // general category N*
inline bool isAsciiDigit(char32_t c) { return c >= u'0' && c <= u'9'; }
inline bool isAsciiLetter(char32_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// Some scalar of `text` has the Alphabetic property.
bool containsLetter(std::u16string_view text);

// Whitespace-and-newlines trimming set: general category Z, U+0009...U+000D, U+0085.
bool isTrimSpace(char32_t c);

// ---- Trimming ---------------------------------------------------------------

// Trims the whitespace-and-newlines set from both ends.
std::u16string_view trimmedView(std::u16string_view text);
std::u16string trimmed(std::u16string_view text);
// Trims only the given ASCII/BMP characters (for the narrower sets some callers name).
std::u16string_view trimmedView(std::u16string_view text, std::u16string_view characters);

// ---- Casing (root locale, full default mappings) -------------------------------

std::u16string lowercased(std::u16string_view text);
std::u16string uppercased(std::u16string_view text);
// Simple case folding, for caseless keys.
std::u16string caseFolded(std::u16string_view text);

// ---- Canonical equivalence -----------------------------------------------------

// NFC form; the key under which canonically equivalent strings compare and hash alike.
std::u16string nfc(std::u16string_view text);
bool canonicallyEqual(std::u16string_view a, std::u16string_view b);
// Text below U+0300 is its own NFC form: no character there changes under NFC or composes with a
// neighbour, so it needs no normalising.
bool isOwnNfc(std::u16string_view text);
std::u16string nfd(std::u16string_view text);
std::u16string nfkc(std::u16string_view text);

// ---- Grapheme clusters -----------------------------------------------------------

// Number of extended grapheme clusters (user-perceived characters); text below U+0300 is counted
// without the break iterator.
std::size_t graphemeCount(std::u16string_view text);

// Calls `visit(start, end)` for every grapheme cluster in order; stop early by returning false.
template <typename Visit>
void forEachGrapheme(std::u16string_view text, Visit&& visit);

// Implementation detail of forEachGrapheme.
class GraphemeCursor {
public:
    explicit GraphemeCursor(std::u16string_view text);
    ~GraphemeCursor();
    GraphemeCursor(const GraphemeCursor&) = delete;
    GraphemeCursor& operator=(const GraphemeCursor&) = delete;
    // The next boundary after the current one, or npos at the end.
    std::size_t next();
    // The first boundary after `offset` (which then counts as the current one), or npos at the end.
    std::size_t following(std::size_t offset);

private:
    void* iterator_ = nullptr;
    std::u16string_view text_;
    std::size_t position_ = 0;
};

template <typename Visit>
void forEachGrapheme(std::u16string_view text, Visit&& visit) {
    GraphemeCursor cursor(text);
    std::size_t start = 0;
    for (std::size_t end = cursor.next(); end != std::u16string_view::npos; end = cursor.next()) {
        if (!visit(start, end)) return;
        start = end;
    }
}

// ---- Small conveniences ---------------------------------------------------------

// Decimal text of an integer as UTF-16.
std::u16string decimal(std::int64_t value);
// ASCII-only UTF-16 from a narrow literal or identifier (no validation beyond ASCII).
std::u16string ascii(std::string_view text);

}  // namespace tarnwick::unicode
