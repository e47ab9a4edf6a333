/*
 * Converts between UTF-8 and UTF-16, classifies characters, and trims, changes case, normalises
 * and splits text into grapheme clusters, with ICU supplying the character data. Text is held as
 * UTF-16 units; scalarAt and scalarBefore join surrogate pairs for the functions that must see
 * whole characters. Many functions first try a shortcut for ASCII or for text below U+0300 and go
 * to ICU only for the rest, so a shortcut must give the same result as the ICU path behind it.
 * ICU's normaliser and break iterator data are loaded on first use and kept.
 */
#include "core/document/Unicode.hpp"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

namespace tarnwick::unicode {

namespace {

// Decodes UTF-8, calling `bad()` for every maximal ill-formed subsequence.
template <typename OnBad>
bool decodeUtf8(std::string_view in, std::u16string& out, OnBad bad) {
    out.clear();
    // ICU's macros index with 32-bit signed integers, so longer input cannot be walked.
    if (in.size() > static_cast<std::size_t>(INT32_MAX)) throw std::length_error("text too large");
    // UTF-8 never takes fewer bytes than UTF-16 code units (nor does a replaced ill-formed
    // sequence): the units are written in place and the text cut to them at the end.
    out.reserve(in.size());
    // Room for the worst case: one ASCII or ill-formed byte gives one unit, and a four-byte
    // sequence gives two. The loop below relies on this and writes without bounds checks.
    out.resize(in.size());
    char16_t* o = out.data();
    std::size_t k = 0;
    const auto* s = reinterpret_cast<const std::uint8_t*>(in.data());
    const auto length = static_cast<std::int32_t>(in.size());
    std::int32_t i = 0;
    while (i < length) {
        // Most text is mostly ASCII: eight bytes at a time while they all are.
        while (length - i >= 8) {
            std::uint64_t block;
            std::memcpy(&block, s + i, 8);
            // Tests the top bit of all eight bytes at once, so byte order does not matter. One
            // non-ASCII byte sends the block to the single-step code below, which returns here
            // after each character.
            if (block & 0x8080808080808080u) break;
            for (int b = 0; b < 8; ++b) o[k + b] = static_cast<char16_t>(s[i + b]);
            i += 8;
            k += 8;
        }
        // The block loop may have consumed the text exactly; reading s[i] then would go past the
        // end.
        if (i == length) break;
        if (s[i] < 0x80) {
            o[k++] = static_cast<char16_t>(s[i++]);
            continue;
        }
        UChar32 c;
        // Moves i past the sequence, whether valid or not, and sets c negative for an ill-formed
        // one, so the loop always makes progress.
        U8_NEXT(s, i, length, c);
        if (c < 0) {
            // Stopping here leaves `out` at its full provisional size with only part of it
            // written; the strict caller discards it.
            if (!bad()) return false;
            o[k++] = u'\uFFFD';
        } else if (c < 0x10000) {
            o[k++] = static_cast<char16_t>(c);
        } else {
            o[k++] = static_cast<char16_t>(U16_LEAD(c));
            o[k++] = static_cast<char16_t>(U16_TRAIL(c));
        }
    }
    out.resize(k);
    return true;
}

// Initialised once, on the first call; the instance belongs to ICU and must not be deleted.
// Missing data throws here, whereas nfd and nfkc hand back their input.
const icu::Normalizer2& nfcInstance() {
    static const icu::Normalizer2* instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
        if (U_FAILURE(status)) throw std::runtime_error("ICU NFC data missing");
        return n;
    }();
    return *instance;
}

std::u16string normalize(const icu::Normalizer2& n, std::u16string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    // Most text is already normalised: check the quick way first.
    const icu::UnicodeString alias(false, text.data(), static_cast<std::int32_t>(text.size()));
    if (n.isNormalized(alias, status) && U_SUCCESS(status)) return std::u16string(text);
    // ICU calls do nothing when handed a status that already holds a failure, so it is cleared
    // before the second attempt.
    status = U_ZERO_ERROR;
    icu::UnicodeString result = n.normalize(alias, status);
    if (U_FAILURE(status)) return std::u16string(text);
    return std::u16string(result.getBuffer(), static_cast<std::size_t>(result.length()));
}

}  // namespace

std::u16string fromUtf8(std::string_view utf8) {
    std::u16string out;
    decodeUtf8(utf8, out, [] { return true; });
    return out;
}

// Reuses the capacity `out` already has, which spares an allocation when many pieces are decoded
// in turn. Its old contents are dropped.
void fromUtf8(std::string_view utf8, std::u16string& out) {
    decodeUtf8(utf8, out, [] { return true; });
}

std::optional<std::u16string> fromUtf8Strict(std::string_view utf8) {
    std::u16string out;
    if (!decodeUtf8(utf8, out, [] { return false; })) return std::nullopt;
    return out;
}

std::string toUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // A run of ASCII units goes over in one piece.
        std::size_t end = i;
        while (end < text.size() && text[end] < 0x80) ++end;
        if (end > i) {
            const std::size_t at = out.size();
            out.resize(at + (end - i));
            char* o = out.data() + at;
            for (; i < end; ++i) *o++ = static_cast<char>(text[i]);
            // Without this, text ending in ASCII would reach scalarAt with an index past the end.
            if (i == text.size()) break;
        }
        std::size_t n = 0;
        // An unpaired surrogate comes back from scalarAt as it is, and writeUtf8 turns it into
        // U+FFFD, so the output is well-formed for any input.
        const char32_t c = scalarAt(text, i, &n);
        i += n;
        std::uint8_t buffer[4];
        out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(writeUtf8(c, buffer) - buffer));
    }
    return out;
}

// Returns the position after the last byte written; `out` needs room for up to four. The ICU macro
// checks nothing, so surrogates are replaced first: U+20AC gives E2 82 AC, and a lone D800 gives
// EF BF BD, the bytes of U+FFFD.
std::uint8_t* writeUtf8(char32_t scalar, std::uint8_t* out) {
    if (scalar >= 0xD800 && scalar <= 0xDFFF) scalar = 0xFFFD;
    std::int32_t k = 0;
    U8_APPEND_UNSAFE(out, k, static_cast<UChar32>(scalar));
    return out + k;
}

// Replaces one unit with one unit, so the length and all offsets into the text stay valid.
std::u16string repairSurrogates(std::u16string_view text) {
    std::u16string out(text);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const char16_t u = out[i];
        if (isHighSurrogate(u) && i + 1 < out.size() && isLowSurrogate(out[i + 1])) {
            // Steps over the low half too, which would otherwise be seen as unpaired in the next
            // round.
            ++i;
        } else if (isSurrogate(u)) {
            out[i] = u'\uFFFD';
        }
    }
    return out;
}

// `index` must be below the size. D83D DE00 gives U+1F600 with length 2; read from its second
// unit, the same pair gives the bare DE00 with length 1, so callers advance by the returned
// length.
char32_t scalarAt(std::u16string_view text, std::size_t index, std::size_t* length) {
    const char16_t u = text[index];
    if (isHighSurrogate(u) && index + 1 < text.size() && isLowSurrogate(text[index + 1])) {
        if (length) *length = 2;
        return static_cast<char32_t>(U16_GET_SUPPLEMENTARY(u, text[index + 1]));
    }
    if (length) *length = 1;
    return u;
}

// The mirror of scalarAt for walking backwards: reads the character that ends at `index`, which
// must be at least 1.
char32_t scalarBefore(std::u16string_view text, std::size_t index, std::size_t* length) {
    const char16_t u = text[index - 1];
    if (isLowSurrogate(u) && index >= 2 && isHighSurrogate(text[index - 2])) {
        if (length) *length = 2;
        return static_cast<char32_t>(U16_GET_SUPPLEMENTARY(text[index - 2], u));
    }
    if (length) *length = 1;
    return u;
}

void appendScalar(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        out.push_back(static_cast<char16_t>(U16_LEAD(c)));
        out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
    }
}

// The Alphabetic property reaches beyond the letter categories: the Roman numeral U+2160 counts
// here but not in isAlphabeticCategory.
bool isAlphabetic(char32_t c) {
    if (c < 0x80) return isAsciiLetter(c);
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

// Asks for a numeric value, not for a category: the ideograph U+4E00 (one) counts here but is a
// letter to isNumberCategory.
bool isNumeric(char32_t c) {
    if (c < 0x80) return isAsciiDigit(c);
    return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isLetterOrNumber(char32_t c) { return isAlphabetic(c) || isNumeric(c); }

bool isWhiteSpace(char32_t c) {
    if (c < 0x80) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool isPunctuation(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_P_MASK) != 0; }
bool isSeparator(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_Z_MASK) != 0; }
bool isUppercaseLetter(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_UPPERCASE_LETTER; }
bool isLowercaseLetter(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_LOWERCASE_LETTER; }
bool isMark(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0; }
// Leaves out enclosing marks such as U+20DD, which isMark accepts.
bool isCombiningMark(char32_t c) {
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_MN_MASK | U_GC_MC_MASK)) != 0;
}
// The Uppercase property, wider than the category asked by isUppercaseLetter: the circled letter
// U+24B6 is uppercase here but a symbol there.
bool isUppercase(char32_t c) {
    if (c < 0x80) return c >= u'A' && c <= u'Z';
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE);
}
bool isLowercase(char32_t c) {
    if (c < 0x80) return c >= u'a' && c <= u'z';
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE);
}
// Also true for titlecase characters such as U+01C5, which are neither uppercase nor lowercase.
bool isCased(char32_t c) {
    if (c < 0x80) return isAsciiLetter(c);
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASED);
}
bool isAlphabeticCategory(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_L_MASK) != 0; }
bool isNumberCategory(char32_t c) {
    // Detectors ask this of nearly every unit they scan: a table for the first 0x800 (Latin, Greek,
    // Cyrillic, Hebrew, Arabic) spares the character database most look-ups.
    const auto fromDatabase = [](char32_t k) { return (U_GET_GC_MASK(static_cast<UChar32>(k)) & U_GC_N_MASK) != 0; };
    // Filled from the same database query on the first call, so table and fallback cannot
    // disagree.
    static const auto below = [&] {
        std::array<bool, 0x800> table{};
        for (char32_t k = 0; k < table.size(); ++k) table[k] = fromDatabase(k);
        return table;
    }();
    return c < below.size() ? below[c] : fromDatabase(c);
}
// Digits of any script that form decimal numbers, such as U+0663, but not superscripts like
// U+00B2.
bool isDecimalDigit(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER; }

bool containsLetter(std::u16string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = 0;
        if (isAlphabetic(scalarAt(text, i, &n))) return true;
        i += n;
    }
    return false;
}

bool isTrimSpace(char32_t c) {
    // U+0085 is named because its category is control, so isSeparator would miss it; the same
    // holds for tab to carriage return.
    if (c == 0x20 || (c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
    if (c < 0x80) return false;
    return isSeparator(c);
}

// The result points into the caller's text and lives only as long as that does. Text made up of
// nothing but spaces ends the first loop with start == end, and the second loop is skipped.
std::u16string_view trimmedView(std::u16string_view text) {
    std::size_t start = 0;
    std::size_t end = text.size();
    while (start < end) {
        std::size_t n = 0;
        if (!isTrimSpace(scalarAt(text, start, &n))) break;
        start += n;
    }
    while (end > start) {
        std::size_t n = 0;
        if (!isTrimSpace(scalarBefore(text, end, &n))) break;
        end -= n;
    }
    return text.substr(start, end - start);
}

std::u16string trimmed(std::u16string_view text) { return std::u16string(trimmedView(text)); }

// Compares single units, so a character above U+FFFF in `characters` counts as two separate
// halves.
std::u16string_view trimmedView(std::u16string_view text, std::u16string_view characters) {
    std::size_t start = 0;
    std::size_t end = text.size();
    while (start < end && characters.find(text[start]) != std::u16string_view::npos) ++start;
    while (end > start && characters.find(text[end - 1]) != std::u16string_view::npos) --end;
    return text.substr(start, end - start);
}

namespace {
bool isAscii(std::u16string_view text) {
    for (char16_t c : text)
        if (c >= 0x80) return false;
    return true;
}
}  // namespace

// U+0300 is the first combining mark, and nothing below it changes or composes under NFC. The test
// is one-sided: text with higher units may be in NFC as well, but that takes ICU to find out.
bool isOwnNfc(std::u16string_view text) {
    for (char16_t c : text)
        if (c >= 0x300) return false;
    return true;
}

std::u16string lowercased(std::u16string_view text) {
    if (isAscii(text)) {
        std::u16string out(text);
        for (char16_t& c : out)
            if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
        return out;
    }
    // Latin text (up to U+024F) lowers one unit at a time: there the root locale's full mapping
    // differs from the simple one only for U+0130.
    if (std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x250 && c != 0x130; })) {
        std::u16string out(text);
        // The result still fits one unit, even where it leaves the range: U+023A lowers to U+2C65.
        for (char16_t& c : out) c = static_cast<char16_t>(u_tolower(c));
        return out;
    }
    // The whole string goes to ICU because the mapping can depend on neighbours: a capital sigma
    // lowers to U+03C2 at the end of a word and to U+03C3 elsewhere. The length may change too.
    icu::UnicodeString s(text.data(), static_cast<std::int32_t>(text.size()));
    s.toLower(icu::Locale::getRoot());
    return std::u16string(s.getBuffer(), static_cast<std::size_t>(s.length()));
}

// Has no per-unit shortcut for Latin like the one in lowercased, since U+00DF becomes "SS":
// "Straße" grows from six units to seven.
std::u16string uppercased(std::u16string_view text) {
    if (isAscii(text)) {
        std::u16string out(text);
        for (char16_t& c : out)
            if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
        return out;
    }
    icu::UnicodeString s(text.data(), static_cast<std::int32_t>(text.size()));
    s.toUpper(icu::Locale::getRoot());
    return std::u16string(s.getBuffer(), static_cast<std::size_t>(s.length()));
}

// Meant for comparing, not for display: U+00DF folds to "ss", and both small sigmas fold to
// U+03C3. For ASCII, folding and lowercasing are the same.
std::u16string caseFolded(std::u16string_view text) {
    if (isAscii(text)) return lowercased(text);
    icu::UnicodeString s(text.data(), static_cast<std::int32_t>(text.size()));
    s.foldCase(U_FOLD_CASE_DEFAULT);
    return std::u16string(s.getBuffer(), static_cast<std::size_t>(s.length()));
}

std::u16string nfc(std::u16string_view text) {
    if (isOwnNfc(text)) return std::u16string(text);
    return normalize(nfcInstance(), text);
}

bool canonicallyEqual(std::u16string_view a, std::u16string_view b) {
    if (a == b) return true;
    // Both texts are then their own NFC, so differing units already prove them unequal. U+00E9
    // against "e" plus U+0301 gets past this test and compares equal below.
    if (isOwnNfc(a) && isOwnNfc(b)) return false;
    return nfc(a) == nfc(b);
}

// The isOwnNfc shortcut would be wrong here: U+00E9 lies below U+0300 yet decomposes into two
// units.
std::u16string nfd(std::u16string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status)) return std::u16string(text);
    return normalize(*n, text);
}

// No shortcut below U+0300 here either, as compatibility mappings start lower: U+00B2 becomes "2".
std::u16string nfkc(std::u16string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFKCInstance(status);
    if (U_FAILURE(status)) return std::u16string(text);
    return normalize(*n, text);
}

namespace {

// A character iterator template, cloned per use (cloning is cheaper than creating).
const icu::BreakIterator& characterBreakTemplate() {
    // Never deleted, and never given a text itself; cursors work on their own clones.
    static const icu::BreakIterator* instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        icu::BreakIterator* it = icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status);
        if (U_FAILURE(status) || it == nullptr) throw std::runtime_error("ICU break iterator data missing");
        return it;
    }();
    return *instance;
}

}  // namespace

// Leaves iterator_ unset for ASCII text, and the other methods take that as the sign to count by
// hand. Otherwise ICU reads the caller's units in place, so the text must outlive the cursor.
GraphemeCursor::GraphemeCursor(std::u16string_view text) : text_(text) {
    if (!isAscii(text)) {
        icu::BreakIterator* it = characterBreakTemplate().clone();
        UErrorCode status = U_ZERO_ERROR;
        UText* ut = utext_openUChars(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status);
        it->setText(ut, status);
        utext_close(ut);  // the iterator keeps its own shallow clone
        it->first();
        iterator_ = it;
    }
}

GraphemeCursor::~GraphemeCursor() { delete static_cast<icu::BreakIterator*>(iterator_); }

// Returns the offset where the next cluster ends, or npos once the text is used up: "a\r\nb" gives
// 1, 3, 4, then npos.
std::size_t GraphemeCursor::next() {
    if (iterator_ == nullptr) {
        // ASCII: every unit is a cluster except CR LF.
        if (position_ >= text_.size()) return std::u16string_view::npos;
        if (text_[position_] == u'\r' && position_ + 1 < text_.size() && text_[position_ + 1] == u'\n')
            position_ += 2;
        else
            position_ += 1;
        return position_;
    }
    const std::int32_t n = static_cast<icu::BreakIterator*>(iterator_)->next();
    if (n == icu::BreakIterator::DONE) return std::u16string_view::npos;
    return static_cast<std::size_t>(n);
}

// Finds the first boundary after `offset` and leaves the cursor there, so a later next() goes on
// from that point.
std::size_t GraphemeCursor::following(std::size_t offset) {
    if (iterator_ == nullptr) {
        if (offset >= text_.size()) return std::u16string_view::npos;
        position_ = offset;
        return next();
    }
    if (offset >= text_.size()) return std::u16string_view::npos;
    const std::int32_t n = static_cast<icu::BreakIterator*>(iterator_)->following(static_cast<std::int32_t>(offset));
    if (n == icu::BreakIterator::DONE) return std::u16string_view::npos;
    return static_cast<std::size_t>(n);
}

std::size_t graphemeCount(std::u16string_view text) {
    // Below U+0300 every unit is a grapheme of its own, but for a CR LF pair.
    if (isOwnNfc(text)) {
        // Here isOwnNfc serves for its range, not for normalisation. "a\r\nb" has four units and
        // one pair, which makes three.
        std::size_t count = text.size();
        for (std::size_t i = 0; i + 1 < text.size(); ++i)
            if (text[i] == u'\r' && text[i + 1] == u'\n') --count;
        return count;
    }
    std::size_t count = 0;
    forEachGrapheme(text, [&](std::size_t, std::size_t) {
        ++count;
        return true;
    });
    return count;
}

std::u16string decimal(std::int64_t value) { return ascii(std::to_string(value)); }

// Widens byte by byte without decoding, so `text` must hold only bytes below 0x80; UTF-8 goes
// through fromUtf8.
std::u16string ascii(std::string_view text) { return std::u16string(text.begin(), text.end()); }

}  // namespace tarnwick::unicode
