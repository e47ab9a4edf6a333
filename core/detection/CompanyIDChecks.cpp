/*
 * Tests whether the check digits of a tax or registration number agree with its other digits.
 * vatChecksum cuts a normalized number into country and body and passes the body to that country's
 * rule, while the NIP and REGON tests take their digits straight from the text. The country rules
 * test length and character kinds before computing, because the helpers that turn characters into
 * numbers test nothing themselves. Apart from the constant tables no state is shared, so calls may
 * come in any order.
 */
#include "core/detection/CompanyIDChecks.hpp"

#include <algorithm>
#include <string>

#include "core/detection/Validators.hpp"
#include "core/document/Unicode.hpp"

namespace tarnwick::Validators {

namespace {

// Nine weights for ten digits: weightedSum stops at the shorter list, so the check digit stays out
// of the sum. Adding a weight would pull it in. kDKWeights differs on purpose, since its last
// weight, 1, takes in the check digit.
const std::vector<int> kNIPWeights = {6, 5, 7, 2, 3, 4, 5, 6, 7};
const std::vector<int> kREGON9Weights = {8, 9, 2, 3, 4, 5, 6, 7};
const std::vector<int> kREGON14Weights = {2, 4, 8, 5, 0, 9, 7, 3, 6, 1, 2, 4, 8};
const std::vector<int> kNLWeights = {9, 8, 7, 6, 5, 4, 3, 2};
const std::vector<int> kGBWeights = {8, 7, 6, 5, 4, 3, 2};
const std::vector<int> kDKWeights = {2, 7, 6, 5, 4, 3, 2, 1};
const std::vector<int> kFIWeights = {7, 9, 10, 5, 8, 4, 2};
const std::vector<int> kIEWeights = {8, 7, 6, 5, 4, 3, 2};
constexpr std::u16string_view kIrishLetters = u"WABCDEFGHIJKLMNOPQRSTUV";

// Needed because all zeros would pass the weighted checks: the sum is 0 and so is the last digit.
bool allSame(const std::vector<int>& digits) {
    return std::all_of(digits.begin(), digits.end(), [&](int d) { return d == digits.front(); });
}

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// True for an empty view, so callers must test the length as well.
bool allDigits(std::u16string_view s) { return std::all_of(s.begin(), s.end(), isDigit); }

// Expects ASCII digits only; the callers pass nine at most, far from overflow.
std::int64_t number(std::u16string_view digits) {
    std::int64_t value = 0;
    for (char16_t c : digits) value = value * 10 + (c - u'0');
    return value;
}

std::vector<int> digitValues(std::u16string_view s) {
    std::vector<int> out;
    out.reserve(s.size());
    for (char16_t c : s) out.push_back(c - u'0');
    return out;
}

bool checkDE(std::u16string_view body) {
    if (body.size() != 9 || !allDigits(body)) return false;
    std::int64_t p = 10;
    for (std::size_t i = 0; i < 8; ++i) {
        std::int64_t s = (p + (body[i] - u'0')) % 10;
        // Keeps p between 1 and 10; with s at 0, p would become 0 and the check 11. For 12345678,
        // p ends at 3 and the check digit is 8.
        if (s == 0) s = 10;
        p = (2 * s) % 11;
    }
    const std::int64_t check = p == 1 ? 0 : 11 - p;
    return check == body[8] - u'0';
}

bool checkFR(std::u16string_view body) {
    if (body.size() != 11 || !allDigits(body.substr(2))) return false;
    const std::u16string_view key = body.substr(0, 2);
    if (!allDigits(key)) return true;  // the newer keys with a letter carry no check
    const std::int64_t n = number(body.substr(2));
    // With n % 97 at 43 the key must be 141 % 97 = 44.
    return number(key) == (12 + 3 * (n % 97)) % 97;
}

bool checkNL(std::u16string_view normalized, std::u16string_view body) {
    if (body.size() != 12 || body[9] != u'B') return false;
    if (!allDigits(body.substr(0, 9)) || !allDigits(body.substr(10))) return false;
    const std::vector<int> d = digitValues(body.substr(0, 9));
    // A remainder of 10 equals no digit, so such a number can pass only by the mod 97 test below,
    // which runs over the whole number, country letters included.
    if (weightedSum(d, kNLWeights) % 11 == d[8]) return true;
    std::int64_t remainder = 0;
    for (char16_t c : normalized) {
        int value;
        if (isDigit(c))
            value = c - u'0';
        else if (c >= u'A' && c <= u'Z')
            value = c - 55;
        else
            return false;
        // Letters count as 10 to 35, two decimal places, hence the shift by 100. Reducing at each
        // step keeps the value small.
        remainder = (remainder * (value < 10 ? 10 : 100) + value) % 97;
    }
    return remainder == 1;
}

bool checkBE(std::u16string_view body) {
    if (body.size() != 10 || !allDigits(body) || body[0] > u'1') return false;
    // The check runs from 1 to 97, never 00. 01234567 leaves 48, so it must end in 49.
    return 97 - number(body.substr(0, 8)) % 97 == number(body.substr(8));
}

bool checkGB(std::u16string_view body) {
    if ((body.size() != 9 && body.size() != 12) || !allDigits(body)) return false;
    // Of twelve digits the last three play no part. 1234567 sums to 112, so 82 passes directly
    // (194 = 2 × 97) and 27 passes with the 55 added.
    const std::int64_t total = weightedSum(digitValues(body.substr(0, 7)), kGBWeights) + number(body.substr(7, 2));
    return total % 97 == 0 || (total + 55) % 97 == 0;
}

bool checkAT(std::u16string_view body) {
    if (body.size() != 9 || body[0] != u'U' || !allDigits(body.substr(1))) return false;
    const std::vector<int> d = digitValues(body.substr(1));
    const auto q = [](int x) { return x > 9 ? x - 9 : x; };
    const int s = d[0] + q(2 * d[1]) + d[2] + q(2 * d[3]) + d[4] + q(2 * d[5]) + d[6];
    // The outer % 10 turns a 10 into 0. For 1234567, s is 31 and the check digit 5.
    return (10 - (s + 4) % 10) % 10 == d[7];
}

bool checkDK(std::u16string_view body) {
    if (body.size() != 8 || !allDigits(body)) return false;
    return weightedSum(digitValues(body), kDKWeights) % 11 == 0;
}

bool checkFI(std::u16string_view body) {
    if (body.size() != 8 || !allDigits(body)) return false;
    const std::vector<int> d = digitValues(body);
    const std::int64_t r = weightedSum(d, kFIWeights) % 11;
    // A remainder of 1 would call for a check digit of 10, which does not exist.
    if (r == 1) return false;
    return (r == 0 ? 0 : 11 - r) == d[7];
}

bool checkSE(std::u16string_view body) {
    if (body.size() != 12 || !allDigits(body) || body.substr(10) != u"01") return false;
    return luhn(digitValues(body.substr(0, 10)));
}

bool checkIE(std::u16string_view body) {
    if ((body.size() != 8 && body.size() != 9) || !allDigits(body.substr(0, 7))) return false;
    // With seven leading digits already confirmed, this keeps digits out of the remaining places.
    if (std::count_if(body.begin(), body.end(), isDigit) != 7) return false;
    std::int64_t sum = weightedSum(digitValues(body.substr(0, 7)), kIEWeights);
    if (body.size() == 9) {
        const std::size_t index = kIrishLetters.find(body[8]);
        if (index == std::u16string_view::npos) return false;
        sum += 9 * static_cast<std::int64_t>(index);
    }
    // W stands at index 0, so A counts 1. 1234567 sums to 112, remainder 20, letter T; a ninth
    // character A adds 9, which makes it F.
    return kIrishLetters[static_cast<std::size_t>(sum % 23)] == body[7];
}

}  // namespace

std::int64_t weightedSum(const std::vector<int>& digits, const std::vector<int>& weights) {
    std::int64_t sum = 0;
    const std::size_t n = std::min(digits.size(), weights.size());
    for (std::size_t i = 0; i < n; ++i) sum += static_cast<std::int64_t>(digits[i]) * weights[i];
    return sum;
}

bool isValidNIP(std::u16string_view text) {
    const std::vector<int> d = digits(text);
    if (d.size() != 10 || allSame(d)) return false;
    const std::int64_t r = weightedSum(d, kNIPWeights) % 11;
    // 123456789 sums to 230, remainder 10, so no tenth digit completes it.
    return r != 10 && r == d[9];
}

bool isValidREGON(std::u16string_view text) {
    const std::vector<int> d = digits(text);
    if (d.size() != 9 && d.size() != 14) return false;
    if (allSame(d)) return false;
    // Here a remainder of 10 becomes 0 instead of failing. 12345678 sums to 192, remainder 5, so
    // 123456785 is valid.
    const std::int64_t check = weightedSum(d, d.size() == 9 ? kREGON9Weights : kREGON14Weights) % 11 % 10;
    return check == d.back();
}

VATChecksum vatChecksum(std::u16string_view text) {
    const std::u16string key = normalized(text);
    // The views below point into key, which must outlive them.
    const std::u16string_view all(key);
    // The country is the first two characters (clusters). Every body rule wants ASCII digits and
    // capitals, so beyond the country code units may stand for characters.
    std::size_t characters = 0, countryEnd = 0;
    unicode::forEachGrapheme(all, [&](std::size_t, std::size_t end) {
        if (++characters == 2) countryEnd = end;
        // Stops at the third character, which is enough to show that the body isn't empty.
        return characters < 3;
    });
    if (characters < 3) return VATChecksum::invalid;
    const std::u16string_view country = all.substr(0, countryEnd);
    const std::u16string_view body = all.substr(countryEnd);
    const auto verdict = [](bool ok) { return ok ? VATChecksum::valid : VATChecksum::invalid; };
    if (country == u"PL") return verdict(allDigits(body) && isValidNIP(body));
    if (country == u"DE") return verdict(checkDE(body));
    if (country == u"FR") return verdict(checkFR(body));
    if (country == u"IT") return verdict(body.size() == 11 && allDigits(body) && luhn(digitValues(body)));
    if (country == u"NL") return verdict(checkNL(all, body));
    if (country == u"BE") return verdict(checkBE(body));
    if (country == u"GB" || country == u"XI") return verdict(checkGB(body));
    if (country == u"AT") return verdict(checkAT(body));
    if (country == u"DK") return verdict(checkDK(body));
    if (country == u"FI") return verdict(checkFI(body));
    if (country == u"SE") return verdict(checkSE(body));
    if (country == u"IE") return verdict(checkIE(body));
    return VATChecksum::none;
}

}  // namespace tarnwick::Validators
