/*
 * Decides whether a text that looks like an identity or tax number meets that number's own rules
 * on length, ranges and check digits. Schemes made of digits alone work on the values from
 * digits(), while those with letters or signs are first normalised or uppercased and then split
 * into characters. Length is tested before anything is indexed, since the number() helpers do no
 * bounds checks. The split characters are views into a local string, which has to outlive them.
 */
#include "core/detection/NationalIDChecks.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "core/document/Unicode.hpp"

namespace tarnwick::Validators {

namespace {

using Characters = std::vector<std::u16string_view>;

// The user-perceived characters of `text`; ASCII text needs no break iterator.
Characters characters(std::u16string_view text) {
    // The views point into text, so a caller must keep that string alive and unchanged while using
    // them.
    Characters out;
    out.reserve(text.size());
    if (std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; })) {
        for (std::size_t i = 0; i < text.size(); ++i) out.push_back(text.substr(i, 1));
        return out;
    }
    unicode::forEachGrapheme(text, [&](std::size_t start, std::size_t end) {
        out.push_back(text.substr(start, end - start));
        return true;
    });
    return out;
}

// The single ASCII character of `c`, or 0 when it is anything else.
char16_t asciiOf(std::u16string_view c) { return c.size() == 1 && c[0] < 0x80 ? c[0] : 0; }

// Digits of other scripts give -1 too, because asciiOf() turns them into 0, which lies below '0'.
int digitValue(std::u16string_view c) {
    const char16_t a = asciiOf(c);
    return a >= u'0' && a <= u'9' ? a - u'0' : -1;
}

bool isLetter(std::u16string_view c) { return !c.empty() && unicode::isAlphabetic(unicode::scalarAt(c, 0)); }

bool oneOf(std::u16string_view c, std::u16string_view set) {
    const char16_t a = asciiOf(c);
    return a != 0 && set.find(a) != std::u16string_view::npos;
}

// True for an empty vector; the callers test the length first.
bool allSame(const std::vector<int>& d) {
    return std::all_of(d.begin(), d.end(), [&](int x) { return x == d.front(); });
}

// The number of digits d[from..from+count).
std::int64_t number(const std::vector<int>& d, std::size_t from, std::size_t count) {
    // The caller guarantees that from + count stays within d. Leading zeros vanish: 0, 4, 7 gives
    // 47.
    std::int64_t n = 0;
    for (std::size_t i = from; i < from + count; ++i) n = n * 10 + d[i];
    return n;
}

// Characters [from, from+count) read as a decimal number, or -1 when one is not an ASCII digit.
std::int64_t number(const Characters& c, std::size_t from, std::size_t count) {
    std::int64_t n = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        const int v = digitValue(c[i]);
        if (v < 0) return -1;
        n = n * 10 + v;
    }
    return n;
}

// Indexed by the number modulo 23: 12345678 leaves 14, which is Z.
constexpr std::u16string_view spanishLetters = u"TRWAGMYFPDXBNJZSQVHLCKE";
// 31 characters, one for each remainder modulo 31; G, I, O, Q and Z are absent.
constexpr std::u16string_view finnishCheckCharacters = u"0123456789ABCDEFHJKLMNPRSTUVWXY";
constexpr std::u16string_view finnishCenturySigns = u"+-ABCDEFUVWXY";

// Codice fiscale values of the characters at odd positions; digits count as A to J.
int codiceOddValue(char16_t c) {
    // The 0 that asciiOf() gives for other characters falls through to -1, which the caller
    // rejects.
    static constexpr std::array<int, 26> letters = {1,  0,  5,  7,  9,  13, 15, 17, 19, 21, 2,  4,  18,
                                                    20, 11, 3,  6,  8,  12, 14, 16, 10, 22, 25, 24, 23};
    if (c >= u'A' && c <= u'Z') return letters[c - u'A'];
    if (c >= u'0' && c <= u'9') return letters[c - u'0'];
    return -1;
}

// Multiplication table of the dihedral group D5. It is not commutative (row 1, column 5 holds 6;
// row 5, column 1 holds 9), so the order of the indices matters.
constexpr int verhoeffD[10][10] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 0, 6, 7, 8, 9, 5}, {2, 3, 4, 0, 1, 7, 8, 9, 5, 6},
    {3, 4, 0, 1, 2, 8, 9, 5, 6, 7}, {4, 0, 1, 2, 3, 9, 5, 6, 7, 8}, {5, 9, 8, 7, 6, 0, 4, 3, 2, 1},
    {6, 5, 9, 8, 7, 1, 0, 4, 3, 2}, {7, 6, 5, 9, 8, 2, 1, 0, 4, 3}, {8, 7, 6, 5, 9, 3, 2, 1, 0, 4},
    {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}};
// The row is the digit's position from the right modulo 8. Row 0 changes nothing, so the check
// digit enters as it is.
constexpr int verhoeffP[8][10] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 5, 7, 6, 2, 8, 3, 0, 9, 4}, {5, 8, 0, 3, 7, 9, 6, 1, 4, 2},
    {8, 9, 1, 6, 0, 4, 3, 5, 2, 7}, {9, 4, 5, 3, 1, 2, 6, 8, 7, 0}, {4, 2, 8, 6, 5, 7, 3, 9, 0, 1},
    {2, 7, 9, 3, 8, 0, 6, 4, 1, 5}, {7, 0, 4, 6, 9, 1, 3, 2, 5, 8}};

}  // namespace

bool isValidSSN(std::u16string_view text) {
    const auto d = digits(text);
    if (d.size() != 9) return false;
    // 123456789 splits into area 123, group 45 and serial 6789.
    const auto area = number(d, 0, 3), group = number(d, 3, 2), serial = number(d, 5, 4);
    return area != 0 && area != 666 && area < 900 && group != 0 && serial != 0;
}

bool isValidUKNationalInsurance(std::u16string_view text) {
    const std::u16string key = normalized(text);
    const Characters c = characters(key);
    if (c.size() != 9) return false;
    if (!isLetter(c[0]) || !isLetter(c[1])) return false;
    if (oneOf(c[0], u"DFIQUV") || oneOf(c[1], u"DFIOQUV")) return false;
    const std::u16string prefix = std::u16string(c[0]) + std::u16string(c[1]);
    for (std::u16string_view banned : {u"BG", u"GB", u"KN", u"NK", u"NT", u"TN", u"ZZ"})
        if (prefix == banned) return false;
    // Only the sign matters here: -1 means that one of the six characters is not a digit.
    if (number(c, 2, 6) < 0) return false;
    return oneOf(c[8], u"ABCD");
}

bool isValidNHS(std::u16string_view text) {
    const auto d = digits(text);
    // Equal digits are refused explicitly because the sum alone would let some through: ten ones
    // give 54, remainder 10 and check digit 1.
    if (d.size() != 10 || allSame(d)) return false;
    std::int64_t sum = 0;
    // Weights run from 10 down to 2. For 9434765919 the sum is 299, the remainder 2, and 11 - 2
    // gives the last digit, 9.
    for (std::size_t i = 0; i < 9; ++i) sum += d[i] * static_cast<std::int64_t>(10 - i);
    const auto r = sum % 11;
    // Remainder 1 would call for a check digit of 10, which does not fit in one place.
    if (r == 1) return false;
    return (r == 0 ? 0 : 11 - r) == d[9];
}

bool isValidDate(int year, int month, int day) {
    static constexpr std::array<int, 12> lengths = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1) return false;
    // By this rule 2000 is a leap year and 1900 is not.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= lengths[month - 1] + (month == 2 && leap ? 1 : 0);
}

bool isValidPESEL(std::u16string_view text) {
    const auto d = digits(text);
    if (d.size() != 11) return false;
    static constexpr std::array<int, 10> weights = {1, 3, 7, 9, 1, 3, 7, 9, 1, 3};
    int sum = 0;
    for (std::size_t i = 0; i < 10; ++i) sum += d[i] * weights[i];
    // The outer modulo turns 10 into 0 when the sum ends in 0. A sum of 101 gives 9.
    if ((10 - sum % 10) % 10 != d[10]) return false;
    int month = static_cast<int>(number(d, 2, 2));
    int century = 0;
    // The offset in the month field names the century: 27 means July in the 2000s. It has to be
    // removed before the date is checked, and values between the ranges, such as 13, fail.
    if (month >= 81 && month <= 92) century = 1800, month -= 80;
    else if (month >= 1 && month <= 12) century = 1900;
    else if (month >= 21 && month <= 32) century = 2000, month -= 20;
    else if (month >= 41 && month <= 52) century = 2100, month -= 40;
    else if (month >= 61 && month <= 72) century = 2200, month -= 60;
    else return false;
    return isValidDate(century + static_cast<int>(number(d, 0, 2)), month, static_cast<int>(number(d, 4, 2)));
}

bool isValidSpanishID(std::u16string_view text) {
    const std::u16string key = normalized(text);
    Characters c = characters(key);
    if (c.size() != 9 || !isLetter(c[8])) return false;
    static constexpr std::u16string_view replacements = u"012";
    // X, Y and Z become 0, 1 and 2, so X1234567 is reckoned as 01234567, leaving 19 and the letter
    // L. The new view points at a constant with static lifetime.
    if (const char16_t first = asciiOf(c[0]); first >= u'X' && first <= u'Z')
        c[0] = replacements.substr(first - u'X', 1);
    const std::int64_t n = number(c, 0, 8);
    if (n < 0) return false;
    return c[8] == spanishLetters.substr(static_cast<std::size_t>(n % 23), 1);
}

bool isValidCodiceFiscale(std::u16string_view text) {
    const std::u16string key = normalized(text);
    const Characters c = characters(key);
    if (c.size() != 16) return false;
    int sum = 0;
    for (std::size_t i = 0; i < 15; ++i) {
        const char16_t a = asciiOf(c[i]);
        int value = -1;
        // i counts from 0, so an even i is an odd position in the scheme's own count from 1.
        if (i % 2 == 0) {
            value = codiceOddValue(a);
        } else if (a >= u'0' && a <= u'9') {
            value = a - u'0';
        } else if (a >= u'A' && a <= u'Z') {
            value = a - u'A';
        }
        if (value < 0) return false;
        sum += value;
    }
    // A sum of 53 leaves 1, so the last character has to be B.
    return asciiOf(c[15]) == u'A' + sum % 26;
}

bool isValidNIR(std::u16string_view text) {
    const std::u16string key = normalized(text);
    Characters c = characters(key);
    if (c.size() != 15) return false;
    // Corsican departments are reckoned as numbers, 2A as 19 and 2B as 18. This comes before the
    // digit test, which would otherwise reject the letter.
    if (c[5] == u"2" && (c[6] == u"A" || c[6] == u"B")) {
        const bool a = c[6] == u"A";
        c[5] = u"1";
        c[6] = a ? u"9" : u"8";
    }
    for (const auto& ch : c)
        if (digitValue(ch) < 0) return false;
    if (c[0] != u"1" && c[0] != u"2") return false;
    std::int64_t value = 0;
    // Reducing at each step gives the same remainder as dividing the whole 13-digit number. The
    // key is 97 minus it, so it lies between 1 and 97.
    for (std::size_t i = 0; i < 13; ++i) value = (value * 10 + digitValue(c[i])) % 97;
    return number(c, 13, 2) == 97 - value;
}

bool isValidPersonnummer(std::u16string_view text) {
    auto d = digits(text);
    // The two century digits are dropped because the Luhn sum covers the ten-digit form.
    if (d.size() == 12) d.erase(d.begin(), d.begin() + 2);
    if (d.size() != 10) return false;
    const auto month = number(d, 2, 2);
    auto day = number(d, 4, 2);
    if (month < 1 || month > 12) return false;
    // Day 61 becomes 1 and 91 becomes 31; 60 is left alone and fails the range test.
    if (day > 60) day -= 60;
    if (day < 1 || day > 31) return false;
    return luhn(d);
}

bool isValidFinnishID(std::u16string_view text) {
    // Only the case is changed, since the century sign at index 6 may be + or - and has to keep
    // its place.
    const std::u16string upper = unicode::uppercased(text);
    const Characters c = characters(upper);
    if (c.size() != 11) return false;
    if (!oneOf(c[6], finnishCenturySigns)) return false;
    const std::int64_t date = number(c, 0, 6), individual = number(c, 7, 3);
    if (date < 0 || individual < 0) return false;
    const auto day = date / 10000, month = date / 100 % 100;
    if (day < 1 || day > 31 || month < 1 || month > 12) return false;
    // The date and individual number are joined into one number: 131052 and 308 give 131052308,
    // which leaves 25 modulo 31, the character T.
    const std::int64_t n = date * 1000 + individual;
    return c[10] == finnishCheckCharacters.substr(static_cast<std::size_t>(n % 31), 1);
}

bool verhoeff(std::u16string_view text) {
    const auto d = digits(text);
    int c = 0;
    std::size_t i = 0;
    // Runs from the last digit to the first. For 2363, c goes 3, 1, 4, 0, so the number passes.
    for (auto it = d.rbegin(); it != d.rend(); ++it, ++i) c = verhoeffD[c][verhoeffP[i % 8][*it]];
    return c == 0;
}

bool isValidBSN(std::u16string_view text) {
    const auto d = digits(text);
    if (d.size() != 9 || (d[0] == 0 && d[1] == 0)) return false;
    // The last digit has weight -1, the others 9 down to 2. 111222333 gives 69 - 3 = 66, a
    // multiple of 11.
    std::int64_t s = -d[8];
    for (std::size_t i = 0; i < 8; ++i) s += d[i] * static_cast<std::int64_t>(9 - i);
    // A sum of 0 would pass the modulo test, as with 010000008, and is therefore excluded.
    return s != 0 && s % 11 == 0;
}

bool isValidTFN(std::u16string_view text) {
    const auto d = digits(text);
    if (d.size() != 9) return false;
    static constexpr std::array<int, 9> weights = {1, 4, 3, 7, 5, 8, 6, 9, 10};
    int sum = 0;
    // 123456782 sums to 253, which is 23 times 11.
    for (std::size_t i = 0; i < 9; ++i) sum += d[i] * weights[i];
    return sum % 11 == 0;
}

int cpfCheckDigit(std::size_t k, const std::vector<int>& digits) {
    k = std::min(k, digits.size());
    std::int64_t s = 0;
    for (std::size_t i = 0; i < k; ++i) s += digits[i] * static_cast<std::int64_t>(k + 1 - i);
    // Multiplying by 10 gives the check digit without a subtraction from 11. For 111444777 the sum
    // is 162, and 1620 leaves 3.
    const auto r = static_cast<int>(s * 10 % 11);
    return r == 10 ? 0 : r;
}

bool isValidCPF(std::u16string_view text) {
    const auto d = digits(text);
    // Eleven equal digits satisfy both check digits, so they have to be ruled out separately.
    if (d.size() != 11 || allSame(d)) return false;
    // The second check digit also covers the first, hence k = 10.
    return cpfCheckDigit(9, d) == d[9] && cpfCheckDigit(10, d) == d[10];
}

}  // namespace tarnwick::Validators
