/*
 * Holds the validators for payment cards, IBANs and IP addresses to tables of inputs with known
 * answers. The published card numbers and IBANs are used twice: as listed they must pass, and with
 * the last character changed they must fail, which shows that the check digits are really
 * computed. Other tables probe the edges of prefixes, lengths, group counts and number ranges. The
 * tests share no state, and a trace or streamed message names the failing row while EXPECT lets
 * the remaining rows run.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/detection/Validators.hpp"
#include "core/document/Unicode.hpp"
#include "tests/detection/TestSupport.hpp"

using namespace tarnwick;
using Validators::CardBrand;

// Test numbers that card networks and payment processors publish for integration testing.
TEST(CardChecks, PublishedTestNumbersHaveTheirBrandAndPass) {
    struct Case {
        const char* number;
        CardBrand brand;
    };
    // Some numbers carry blanks or hyphens, so brand, Luhn and full check must each pass over
    // separators. Lengths run from 13 to 19 digits.
    const Case cases[] = {
        {"4111 1111 1111 1111", CardBrand::visa},       {"4012888888881881", CardBrand::visa},
        {"4222222222222", CardBrand::visa},             {"4242-4242-4242-4242", CardBrand::visa},
        {"5555555555554444", CardBrand::mastercard},    {"5105105105105100", CardBrand::mastercard},
        {"2223003122003222", CardBrand::mastercard},    {"378282246310005", CardBrand::amex},
        {"371449635398431", CardBrand::amex},           {"6011111111111117", CardBrand::discover},
        {"6011000990139424", CardBrand::discover},      {"3530111333300000", CardBrand::jcb},
        {"3566002020360505", CardBrand::jcb},           {"30569309025904", CardBrand::diners},
        {"38520000023237", CardBrand::diners},          {"36227206271667", CardBrand::diners},
        {"6200000000000005", CardBrand::unionPay},      {"6205500000000000004", CardBrand::unionPay},
        {"6759649826438453", CardBrand::maestro},       {"5018000000000009", CardBrand::maestro},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(Validators::cardBrand(u(c.number)), c.brand);
        EXPECT_TRUE(Validators::luhn(u(c.number)));
        EXPECT_TRUE(Validators::isValidCard(u(c.number)));
        // Any single changed digit breaks the check digit.
        std::u16string changed = u(c.number);
        // The last digit is not doubled by Luhn, so raising it by one adds 1 to the sum, and
        // turning 9 into 0 takes 9 away; neither keeps a multiple of ten. For 4111 1111 1111 1111
        // the sum goes from 30 to 31.
        changed.back() = changed.back() == u'9' ? u'0' : static_cast<char16_t>(changed.back() + 1);
        EXPECT_FALSE(Validators::isValidCard(changed));
        // The brand rests on leading digits and length, which the change leaves alone, so a number
        // with a typing error still has a brand although it is not valid.
        EXPECT_EQ(Validators::cardBrand(changed), c.brand);
    }
}

TEST(CardChecks, BrandRowsDecideInOrder) {
    // Fills the prefix with zeros up to n digits: "34" and 16 give 34 followed by fourteen zeros.
    // The prefix must not be longer than n, since the unsigned subtraction would wrap. These
    // numbers are made for cardBrand alone and need not pass Luhn.
    const auto digits = [](std::string prefix, std::size_t n) { return u(prefix + std::string(n - prefix.size(), '0')); };
    struct Case {
        std::u16string number;
        std::optional<CardBrand> brand;
    };
    // The rows sit on both sides of a limit: 2720 is still mastercard and 2721 has no brand; 305
    // is diners at 15 digits and 306 is not at 14. A prefix that fits with a length that does not
    // must yield nullopt.
    const Case cases[] = {
        {digits("4", 11), std::nullopt},                 // too short for any brand
        {digits("4", 20), std::nullopt},                 // too long
        {digits("4", 17), std::nullopt},                 // visa row decides: no later row
        {digits("4", 19), CardBrand::visa},
        {digits("34", 16), std::nullopt},                // amex only at 15
        {digits("2221", 16), CardBrand::mastercard},     {digits("2720", 16), CardBrand::mastercard},
        {digits("2721", 16), std::nullopt},              {digits("55", 17), std::nullopt},
        {digits("65", 16), CardBrand::discover},         // before the maestro range
        {digits("644", 19), CardBrand::discover},        {digits("622126", 16), CardBrand::discover},
        {digits("622925", 16), CardBrand::discover},     {digits("622925", 15), std::nullopt},
        {digits("622927", 16), CardBrand::unionPay},     {digits("62", 15), std::nullopt},
        {digits("3528", 16), CardBrand::jcb},            {digits("3589", 19), CardBrand::jcb},
        {digits("3528", 15), std::nullopt},              {digits("36", 15), CardBrand::diners},
        {digits("305", 15), CardBrand::diners},          {digits("36", 13), std::nullopt},
        {digits("306", 16), std::nullopt},               {digits("306", 14), std::nullopt},
        {digits("50", 12), CardBrand::maestro},          {digits("58", 19), CardBrand::maestro},
        {digits("69", 12), CardBrand::maestro},          {digits("7", 16), std::nullopt},
        {u"05" + digits("0", 14), std::nullopt},         // p2 = 5
        {u"\uFF14111111111111111", std::nullopt},        // a fullwidth digit is not a digit: 15 left
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(unicode::toUtf8(c.number));
        EXPECT_EQ(Validators::cardBrand(c.number), c.brand);
    }
}

TEST(CardChecks, BrandRawValuesRoundTrip) {
    // Each name is checked in both directions, so a brand added to one mapping and not to the
    // other shows up once it is listed here. Reading a name back is exact: "visa" in lower case
    // and the empty text give no brand.
    const std::pair<CardBrand, std::u16string_view> names[] = {
        {CardBrand::visa, u"Visa"},         {CardBrand::mastercard, u"Mastercard"},
        {CardBrand::amex, u"American Express"}, {CardBrand::discover, u"Discover"},
        {CardBrand::jcb, u"JCB"},           {CardBrand::diners, u"Diners Club"},
        {CardBrand::unionPay, u"UnionPay"}, {CardBrand::maestro, u"Maestro"},
    };
    for (const auto& [brand, name] : names) {
        EXPECT_EQ(Validators::rawValue(brand), name);
        EXPECT_EQ(Validators::cardBrandFromRawValue(name), brand);
    }
    EXPECT_EQ(Validators::cardBrandFromRawValue(u"visa"), std::nullopt);
    EXPECT_EQ(Validators::cardBrandFromRawValue(u""), std::nullopt);
}

TEST(CardChecks, LuhnNeedsTwoDigits) {
    // A lone 0 sums to 0, a multiple of ten, so only the length rule can refuse it; "00" has the
    // same sum and passes. The textbook number sums to 70, and to 67 with 0 as its last digit.
    EXPECT_FALSE(Validators::luhn(u"0"));
    EXPECT_TRUE(Validators::luhn(u"00"));
    EXPECT_TRUE(Validators::luhn(u"79927398713"));  // the textbook example
    EXPECT_FALSE(Validators::luhn(u"79927398710"));
}

// Examples published in the IBAN registry and by banks.
TEST(IBANChecks, PublishedExamplesAreValidAndBreakOnAnyChange) {
    const char* examples[] = {
        "GB82 WEST 1234 5698 7654 32",          "DE89 3704 0044 0532 0130 00",
        "FR14 2004 1010 0505 0001 3M02 606",    "NL91 ABNA 0417 1643 00",
        "BE68 5390 0754 7034",                  "CH93 0076 2011 6238 5295 7",
        "AT61 1904 3002 3457 3201",             "ES91 2100 0418 4502 0005 1332",
        "IT60 X054 2811 1010 0000 0123 456",    "NO93 8601 1117 947",
        "PL61 1090 1014 0000 0712 1981 2874",   "MT84 MALT 0110 0001 2345 MTLC AST0 01S",
        "LC55 HEMM 0001 0001 0012 0012 0002 3015", "RU0304452522540817810538091310419",
        "SC18 SSCB 1101 0000 0000 0000 1497 USD", "BR97 0036 0305 0000 1000 9795 493P 1",
        "KW81 CBKU 0000 0000 0000 1234 5601 01", "XK05 1212 0123 4567 8906",
        "gb82west12345698765432",               "GB82-WEST-1234-5698-7654-32",
    };
    for (const char* example : examples) {
        SCOPED_TRACE(example);
        const std::u16string iban = u(example);
        EXPECT_TRUE(Validators::isValidIBAN(iban));
        std::u16string changed = iban;
        // Puts 9 at the end, or 8 where a 9 stood, so the text always changes. Where a digit is
        // replaced, the number taken modulo 97 moves by the difference times 10^6, because country
        // and check digits are put behind it. For GB82 the 2 becomes 9: 7 times 27 leaves 92, and
        // the remainder goes from the required 1 to 93.
        changed.back() = changed.back() == u'9' ? u'8' : u'9';
        EXPECT_FALSE(Validators::isValidIBAN(changed));
        EXPECT_FALSE(Validators::isValidIBAN(iban + u"0"));  // one character too many for the country
    }
}

TEST(IBANChecks, RejectedBeforeOrDuringTheArithmetic) {
    const char16_t* invalid[] = {
        u"GB82 WEST 1234 5698 7654 3",   // one short of the country's length
        u"ZZ82 WEST 1234 5698 7654 32",  // no such country
        u"GBX2 WEST 1234 5698 7654 32",  // check digits must be digits
        u"GB\uFF182WEST12345698765432",  // a fullwidth digit
        u"",
        u"GB82",
    };
    // The empty text and the bare "GB82" must be refused without reading past their end.
    for (const char16_t* text : invalid) EXPECT_FALSE(Validators::isValidIBAN(text));
    // Upper-casing is the full mapping: the long s becomes a plain S.
    EXPECT_TRUE(Validators::isValidIBAN(u"GB82 WE\u017FT 1234 5698 7654 32"));
}

TEST(IBANChecks, CountryTable) {
    // The table is keyed by exactly two capitals, so "de" and "D" find nothing, although
    // isValidIBAN itself accepts an IBAN in lower case.
    EXPECT_EQ(Validators::ibanLength(u"DE"), 22);
    EXPECT_EQ(Validators::ibanLength(u"AD"), 24);
    EXPECT_EQ(Validators::ibanLength(u"NO"), 15);
    EXPECT_EQ(Validators::ibanLength(u"RU"), 33);
    EXPECT_EQ(Validators::ibanLength(u"YE"), 30);
    EXPECT_EQ(Validators::ibanLength(u"US"), std::nullopt);
    EXPECT_EQ(Validators::ibanLength(u"de"), std::nullopt);
    EXPECT_EQ(Validators::ibanLength(u"D"), std::nullopt);
    int known = 0;
    for (char16_t a = u'A'; a <= u'Z'; ++a)
        for (char16_t b = u'A'; b <= u'Z'; ++b) known += Validators::ibanLength(std::u16string{a, b}) ? 1 : 0;
    // Goes through all 676 pairs of capitals, so a country lost or added by mistake changes the
    // total. Whoever extends the table on purpose must raise this number too.
    EXPECT_EQ(known, 89);
}

TEST(IPChecks, IPv4) {
    // Four parts from 0 to 255 are needed, in ASCII digits and without leading zeros: "0" is fine
    // but "00" and "01" are not. Empty parts, a closing full stop and a fifth part fail.
    const std::pair<const char16_t*, bool> cases[] = {
        {u"192.168.0.1", true}, {u"0.0.0.0", true},       {u"255.255.255.255", true},
        {u"192.168.00.1", false}, {u"01.2.3.4", false},   {u"256.1.1.1", false},
        {u"1.2.3", false},      {u"1.2.3.4.", false},     {u"1.2.3.4.5", false},
        {u".1.2.3", false},     {u"1..2.3", false},       {u"1.2.3.1000", false},
        {u"1.2.3.\uFF14", false}, {u"1.2.3.-1", false},   {u"", false},
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(Validators::isValidIPv4(text), valid) << unicode::toUtf8(text);
}

// Address forms from RFC 4291 section 2.2 and RFC 5952.
TEST(IPChecks, IPv6) {
    // Eight groups are needed unless one "::" fills the gap, and it must stand for at least one
    // group: seven groups before it pass, eight do not. A dotted quad counts as two, so six groups
    // and a quad make eight. A zone such as "%en0" is accepted, and so are fullwidth digits,
    // unlike in IPv4.
    const std::pair<const char16_t*, bool> cases[] = {
        {u"2001:DB8:0:0:8:800:200C:417A", true},
        {u"FF01::101", true},
        {u"::1", true},
        {u"::", true},
        {u"0:0:0:0:0:0:13.1.68.3", true},
        {u"::13.1.68.3", true},
        {u"::FFFF:129.144.52.38", true},
        {u"::ffff:192.0.2.128", true},
        {u"fe80::1%en0", true},
        {u"2001:db8::1", true},
        {u"1:2:3:4:5:6:7::", true},
        {u"\uFF12\uFF10\uFF10\uFF11:db8::1", true},  // fullwidth hexadecimal digits
        {u"1:2:3:4:5:6:7", false},
        {u"1::2::3", false},
        {u":::", false},
        {u"1:2:3:4:5:6:7:8::", false},
        {u"1:2:3:4:5:6:7:8:9", false},
        {u"12345::1", false},
        {u"1:2:3:4:5:6:7:1.2.3.4", false},  // nine groups with the quad
        {u"::ffff:256.0.2.1", false},
        {u"::1.2.3.4:1", false},  // a quad only at the end
        {u"g::1", false},
        {u":1::2", false},
        {u"", false},
    };
    for (const auto& [text, valid] : cases)
        EXPECT_EQ(Validators::isValidIPv6(text), valid) << unicode::toUtf8(text);
}

TEST(CommonChecks, DigitsAndKey) {
    // digits keeps ASCII digits alone, so Arabic-Indic and fullwidth ones leave nothing.
    // alphanumericKey drops separators but keeps the case of letters, so keys that differ in case
    // stay different.
    EXPECT_EQ(Validators::digits(u"4111-1111 1111 1111").size(), 16u);
    EXPECT_TRUE(Validators::digits(u"\u0661\u0662\uFF13").empty());
    EXPECT_EQ(alphanumericKey(u"AB-12 cd"), u"AB12cd");
    EXPECT_EQ(alphanumericKey(u"--"), u"");
}
