/*
 * Checks whether a matched text can be a payment card number, an IBAN or an IP address, using
 * arithmetic and constant tables. The card and IBAN checks first reduce the text, to its digits or
 * to upper-cased alphanumerics, so spaces and punctuation inside a match do not matter. The IP
 * checks read the text as it stands, and the IPv6 check passes a dotted last group to the IPv4
 * one.
 */
#include "core/detection/Validators.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "core/document/Unicode.hpp"

namespace tarnwick {

std::u16string alphanumericKey(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t n = 0;
        // n receives the code units this scalar takes, so a surrogate pair is copied whole and the
        // index moves past both halves.
        const char32_t c = unicode::scalarAt(text, i, &n);
        if (unicode::isAlphabeticCategory(c) || unicode::isMark(c) || unicode::isNumberCategory(c))
            out.append(text.substr(i, n));
        i += n;
    }
    return out;
}

namespace Validators {

std::vector<int> digits(std::u16string_view text) {
    std::vector<int> out;
    out.reserve(text.size());
    for (char16_t c : text)
        if (c >= u'0' && c <= u'9') out.push_back(c - u'0');
    return out;
}

std::u16string normalized(std::u16string_view text) { return unicode::uppercased(alphanumericKey(text)); }

bool luhn(const std::vector<int>& digits) {
    if (digits.size() < 2) return false;
    int total = 0;
    bool doubled = false;
    // Starts at the right because the last digit is the check digit and stays undoubled, whatever
    // the length. For 59 the sum is 9 + (10 - 9) = 10, which passes.
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        int d = *it;
        if (doubled) {
            d *= 2;
            // Same as adding the two digits of the product: 7 doubled is 14, and 14 - 9 = 5 = 1 +
            // 4.
            if (d > 9) d -= 9;
        }
        total += d;
        doubled = !doubled;
    }
    // All zeros sum to 0 and pass here; isValidCard still refuses them, as no brand starts with 0.
    return total % 10 == 0;
}

// ---- Payment cards ----

std::u16string_view rawValue(CardBrand brand) {
    switch (brand) {
        case CardBrand::visa: return u"Visa";
        case CardBrand::mastercard: return u"Mastercard";
        case CardBrand::amex: return u"American Express";
        case CardBrand::discover: return u"Discover";
        case CardBrand::jcb: return u"JCB";
        case CardBrand::diners: return u"Diners Club";
        case CardBrand::unionPay: return u"UnionPay";
        case CardBrand::maestro: return u"Maestro";
    }
    return u"";
}

std::optional<CardBrand> cardBrandFromRawValue(std::u16string_view raw) {
    // A brand left out of this list would have a display name that cannot be read back.
    for (auto brand : {CardBrand::visa, CardBrand::mastercard, CardBrand::amex, CardBrand::discover, CardBrand::jcb,
                       CardBrand::diners, CardBrand::unionPay, CardBrand::maestro})
        if (rawValue(brand) == raw) return brand;
    return std::nullopt;
}

std::optional<CardBrand> cardBrand(const std::vector<int>& digits) {
    const std::size_t n = digits.size();
    // Besides limiting the length, this keeps the six-digit prefix read below inside the vector.
    if (n < 12 || n > 19) return std::nullopt;
    // The number formed by the first k digits.
    const auto prefix = [&](std::size_t k) {
        long value = 0;
        for (std::size_t i = 0; i < k; ++i) value = value * 10 + digits[i];
        return value;
    };
    const long p1 = prefix(1), p2 = prefix(2), p3 = prefix(3), p4 = prefix(4), p6 = prefix(6);
    // The first row whose prefix matches decides, even when its length rule then refuses.
    if (p2 == 34 || p2 == 37) return n == 15 ? std::optional(CardBrand::amex) : std::nullopt;
    if (p1 == 4) return n == 13 || n == 16 || n == 19 ? std::optional(CardBrand::visa) : std::nullopt;
    if ((p2 >= 51 && p2 <= 55) || (p4 >= 2221 && p4 <= 2720))
        return n == 16 ? std::optional(CardBrand::mastercard) : std::nullopt;
    // Has to come before the 62 and 56 to 69 rows, which overlap it. With 16 digits, 622126 is
    // Discover while 622926 falls through to UnionPay.
    if (p4 == 6011 || p2 == 65 || (p3 >= 644 && p3 <= 649) || (p6 >= 622126 && p6 <= 622925))
        return n >= 16 ? std::optional(CardBrand::discover) : std::nullopt;
    if (p4 >= 3528 && p4 <= 3589) return n >= 16 ? std::optional(CardBrand::jcb) : std::nullopt;
    if ((p3 >= 300 && p3 <= 305) || p2 == 36 || p2 == 38 || p2 == 39)
        return n >= 14 ? std::optional(CardBrand::diners) : std::nullopt;
    if (p2 == 50) return CardBrand::maestro;
    if (p2 == 62) return n >= 16 ? std::optional(CardBrand::unionPay) : std::nullopt;
    // Takes what the rows above left of this range, at any length from 12 to 19. A 15-digit number
    // starting with 65 never gets here, because the Discover row has already refused it.
    if (p2 >= 56 && p2 <= 69) return CardBrand::maestro;
    return std::nullopt;
}

bool isValidCard(std::u16string_view text) {
    const std::vector<int> d = digits(text);
    return cardBrand(d).has_value() && luhn(d);
}

// ---- IBAN ----

namespace {

struct IBANCountry {
    char code[3];
    int length;
};

// Sorted by code for binary search.
constexpr std::array<IBANCountry, 89> ibanCountries{{
    {"AD", 24}, {"AE", 23}, {"AL", 28}, {"AT", 20}, {"AZ", 28}, {"BA", 20}, {"BE", 16}, {"BG", 22},
    {"BH", 22}, {"BI", 27}, {"BR", 29}, {"BY", 28}, {"CH", 21}, {"CR", 22}, {"CY", 28}, {"CZ", 24},
    {"DE", 22}, {"DJ", 27}, {"DK", 18}, {"DO", 28}, {"EE", 20}, {"EG", 29}, {"ES", 24}, {"FI", 18},
    {"FK", 18}, {"FO", 18}, {"FR", 27}, {"GB", 22}, {"GE", 22}, {"GI", 23}, {"GL", 18}, {"GR", 27},
    {"GT", 28}, {"HN", 28}, {"HR", 21}, {"HU", 28}, {"IE", 22}, {"IL", 23}, {"IQ", 23}, {"IS", 26},
    {"IT", 27}, {"JO", 30}, {"KW", 30}, {"KZ", 20}, {"LB", 28}, {"LC", 32}, {"LI", 21}, {"LT", 20},
    {"LU", 20}, {"LV", 21}, {"LY", 25}, {"MC", 27}, {"MD", 24}, {"ME", 22}, {"MK", 19}, {"MN", 20},
    {"MR", 27}, {"MT", 31}, {"MU", 30}, {"NI", 28}, {"NL", 18}, {"NO", 15}, {"OM", 23}, {"PK", 24},
    {"PL", 28}, {"PS", 29}, {"PT", 25}, {"QA", 29}, {"RO", 24}, {"RS", 22}, {"RU", 33}, {"SA", 24},
    {"SC", 31}, {"SD", 18}, {"SE", 24}, {"SI", 19}, {"SK", 24}, {"SM", 27}, {"SO", 23}, {"ST", 25},
    {"SV", 28}, {"TL", 23}, {"TN", 24}, {"TR", 26}, {"UA", 29}, {"VA", 22}, {"VG", 24}, {"XK", 20},
    {"YE", 30}
}};

}  // namespace

// Expects upper-case ASCII letters, as the table is compared unit by unit; isValidIBAN upper-cases
// before it asks.
std::optional<int> ibanLength(std::u16string_view countryCode) {
    if (countryCode.size() != 2) return std::nullopt;
    const auto less = [](const IBANCountry& entry, std::u16string_view code) {
        return std::pair<char16_t, char16_t>(entry.code[0], entry.code[1]) <
               std::pair<char16_t, char16_t>(code[0], code[1]);
    };
    auto it = std::lower_bound(ibanCountries.begin(), ibanCountries.end(), countryCode, less);
    // The search yields the first entry not below the code, which may be a different country: "AA"
    // lands on "AD". Only an equal code counts.
    if (it == ibanCountries.end() || it->code[0] != countryCode[0] || it->code[1] != countryCode[1])
        return std::nullopt;
    return it->length;
}

bool isValidIBAN(std::u16string_view text) {
    const std::u16string iban = normalized(text);
    // Anything outside ASCII after upper-casing fails below in any case; with only ASCII left,
    // code units count characters.
    for (char16_t c : iban)
        if (c >= 0x80) return false;
    const std::size_t n = iban.size();
    // Also ensures that the country code and the two check digits read below exist.
    if (n < 15 || n > 34) return false;
    const auto expected = ibanLength(std::u16string_view(iban).substr(0, 2));
    if (!expected || static_cast<std::size_t>(*expected) != n) return false;
    if (!unicode::isAsciiDigit(iban[2]) || !unicode::isAsciiDigit(iban[3])) return false;
    std::int64_t remainder = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t c = iban[(i + 4) % n];  // the first four characters moved to the end
        int value;
        if (unicode::isAsciiDigit(c))
            value = c - u'0';
        else if (c >= u'A' && c <= u'Z')
            value = c - u'A' + 10;
        else
            return false;
        // A letter stands for two decimal digits (A is 10, Z is 35), so it shifts the remainder by
        // 100 and a digit by 10. Reducing at each step avoids overflow: after remainder 5, an A
        // gives 510 % 97 = 25.
        remainder = (remainder * (value < 10 ? 10 : 100) + value) % 97;
    }
    return remainder == 1;
}

// ---- IP addresses ----

bool isValidIPv4(std::u16string_view text) {
    int pieces = 0;
    std::size_t start = 0;
    while (true) {
        // The last piece is the one with no dot after it, so a trailing dot leaves an empty piece,
        // which fails.
        const std::size_t dot = text.find(u'.', start);
        const std::u16string_view piece =
            text.substr(start, dot == std::u16string_view::npos ? text.npos : dot - start);
        if (++pieces > 4) return false;
        // At most three digits keeps the value at 999 or less, so the sum below cannot overflow.
        if (piece.empty() || piece.size() > 3) return false;
        int value = 0;
        for (char16_t c : piece) {
            if (!unicode::isAsciiDigit(c)) return false;
            value = value * 10 + (c - u'0');
        }
        if (value > 255) return false;
        if (piece.size() > 1 && piece[0] == u'0') return false;
        if (dot == std::u16string_view::npos) break;
        start = dot + 1;
    }
    return pieces == 4;
}

namespace {

bool isHexDigit(char16_t c) {
    // The second row accepts the full-width forms of the same digits and letters.
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F') ||
           (c >= 0xFF10 && c <= 0xFF19) || (c >= 0xFF21 && c <= 0xFF26) || (c >= 0xFF41 && c <= 0xFF46);
}

// Appends the ':'-separated groups of a non-empty part; false on an empty group.
bool splitGroups(std::u16string_view part, std::vector<std::u16string_view>& groups) {
    // One side of "::" may be empty, as in "::1" or "1::", and adds no groups.
    if (part.empty()) return true;
    std::size_t start = 0;
    while (true) {
        const std::size_t colon = part.find(u':', start);
        const std::u16string_view group =
            part.substr(start, colon == std::u16string_view::npos ? part.npos : colon - start);
        // Catches a single colon at either end of a part, including the one left over from ":::".
        if (group.empty()) return false;
        groups.push_back(group);
        if (colon == std::u16string_view::npos) return true;
        start = colon + 1;
    }
}

}  // namespace

bool isValidIPv6(std::u16string_view text) {
    // Only what precedes the first percent sign is checked: "fe80::1%eth0" is read as "fe80::1".
    const std::size_t zone = text.find(u'%');
    if (zone != std::u16string_view::npos) text = text.substr(0, zone);

    std::u16string_view parts[2];
    int partCount = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t gap = text.find(u"::", start);
        // A third part means a second "::", which would leave unclear how many zero groups each
        // one stands for.
        if (partCount == 2) return false;
        parts[partCount++] = text.substr(start, gap == std::u16string_view::npos ? text.npos : gap - start);
        if (gap == std::u16string_view::npos) break;
        start = gap + 2;
    }
    const bool compressed = partCount == 2;

    std::vector<std::u16string_view> groups;
    for (int i = 0; i < partCount; ++i)
        if (!splitGroups(parts[i], groups)) return false;
    std::size_t count = groups.size();
    if (!groups.empty() && groups.back().find(u'.') != std::u16string_view::npos) {
        if (!isValidIPv4(groups.back())) return false;
        groups.pop_back();
        ++count;  // a dotted quad stands for two groups
    }
    for (std::u16string_view group : groups) {
        if (group.empty() || group.size() > 4) return false;
        for (char16_t c : group)
            if (!isHexDigit(c)) return false;
    }
    // "::" has to replace at least one group, so at most seven may be written out beside it;
    // without it all eight are needed.
    return compressed ? count < 8 : count == 8;
}

}  // namespace Validators
}  // namespace tarnwick
