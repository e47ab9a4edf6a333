#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/detection/GuidedSearch.hpp"
#include "core/detection/PhoneNumberDetector.hpp"
#include "core/document/Unicode.hpp"
#include "tests/detection/DetectionExpectations.hpp"

using namespace tarnwick;
using tarnwick::testing::Found;

namespace {

using Case = tarnwick::testing::FoundCase;

void run(const std::vector<Case>& cases) {
    tarnwick::testing::checkFound(PhoneNumberDetector(), EntityCategory::phone, cases);
}

TEST(PhoneNumberDetector, Identity) {
    const PhoneNumberDetector detector;
    EXPECT_EQ(detector.identifier(), u"rules.phone");
    EXPECT_EQ(detector.categories(), (CategorySet{EntityCategory::phone}));
    EXPECT_TRUE(detector.detect(u"").empty());
}

TEST(PhoneNumberDetector, Grading) {
    run({
        {"Call +48 601 234 567", {{"+48 601 234 567", 0.92}}},
        {"+48 601 234", {{"+48 601 234", 0.7}}},
        {"Tel: +48 601 234", {{"+48 601 234", 0.9}}},
        {"0048 601 234 567", {{"0048 601 234 567", 0.92}}},
        {"Tel.: 020 7946 0958", {{"020 7946 0958", 0.9}}},
        {"020 7946 0958", {{"020 7946 0958", 0.72}}},
        {"Mobile (UK): 020 7946 0958", {{"020 7946 0958", 0.9}}},
        {"TÉL. #020 7946 0958", {{"020 7946 0958", 0.9}}},
        {"555-123-4567", {{"555-123-4567", 0.72}}},
        {"01.23.45.67.89", {{"01.23.45.67.89", 0.55}}},
        {"01 23 45 67 89", {{"01 23 45 67 89", 0.72}}},
        {"0612345678", {{"0612345678", 0.7}}},
        {"07912345678", {{"07912345678", 0.7}}},
        {"015112345678", {{"015112345678", 0.7}}},
        {"0831234567", {{"0831234567", 0.7}}},
        {"(020) 7946 0958", {{"(020) 7946 0958", 0.72}}},
        {"(020 7946 0958", {{"020 7946 0958", 0.72}}},
        // A keyword followed by other words, or the second of two numbers, gets no lift.
        {"Tel 020 7946 0958 or 555-123-4567", {{"020 7946 0958", 0.9}, {"555-123-4567", 0.72}}},
        {"Tel: see below 020 7946 0958", {{"020 7946 0958", 0.72}}},
        // Real numbers next to the shapes that are rejected.
        {"0049 30 1234567", {{"0049 30 1234567", 0.92}}},
        {"00 0123 4567 89", {{"00 0123 4567 89", 0.72}}},  // no country code: graded by its groups
        {"001 555 123 4567", {{"001 555 123 4567", 0.92}}},
        {"00420 601 234 567", {{"00420 601 234 567", 0.92}}},
        {"+49 30 1234567", {{"+49 30 1234567", 0.92}}},
        {"(555) 123-4567", {{"(555) 123-4567", 0.72}}},
        {"Order no. 2020-56773, tel. 020 7946 0958", {{"020 7946 0958", 0.9}}},
        {"Invoice phone: 020 7946 0958", {{"020 7946 0958", 0.9}}},
        {"555.123.4567", {{"555.123.4567", 0.55}}},
        {"2021-05-30: +48 601 234 567", {{"+48 601 234 567", 0.92}}},
    });
}

TEST(PhoneNumberDetector, Rejections) {
    run({
        {"12 34 56 78", {}},               // 8 digits in the groups
        {"07012345678", {}},               // bare 11 digits starting 070
        {"0841234567", {}},                // bare 10 digits starting 084
        {"1234567890", {}},                // bare 10 digits without a known start
        {"123456789", {}},                 // bare 9 digits
        {"15.03.1985", {}},                // date
        {"2023-01-15", {}},                // date
        {"09.00 - 17.30", {}},             // time range
        {"111 111 111", {}},               // fewer than 3 different digits
        {"1212 1212", {}},
        {"+49 1234 5678 9012 3456", {}},   // 16 digits
        {"Tel: 020 7946\n0958", {}},       // across lines
        {"Tel: 020 7946\r\n0958", {}},
        {"1 2 3 4 5 6 7 8 9", {}},         // nine one-digit groups
        {"ref0612345678", {}},             // glued to a word
        // A long number after "00" needs a country code there; a number under another rule's
        // label is no phone number.
        {"0000123456", {}},
        {"KRS 0000123456", {}},
        {"NIP: 526 104 08 28", {}},
        {"Order no. 2020-56773", {}},
        {"Invoice #: 020 7946 0958", {}},
        {"Build 11.0.10.23766", {}},
        {"Windows 10 build 15300.3033", {}},
        // A date, with or without the hour after it, and a version number are none either.
        {"2021-05-30 16:51:44,338 TRACE", {}},
        {"30.05.2021 16:51", {}},
        {"Q3 2024 (01/07/2024 - 30/09/2024)", {}},
        {"1.2.10.4711", {}},
        {"١٢٣ ٤٥٦ ٧٨٩٠", {}},               // digits of another script do not count
    });
}

// The keyword must start within the 40 code units before the number, and a word that merely ends
// like a keyword does not count even when the window cuts it there.
TEST(PhoneNumberDetector, KeywordWindow) {
    const std::string number = "020 7946 0958";
    run({
        {"Tel" + std::string(37, ' ') + number, {{"020 7946 0958", 0.9}}},
        {"Tel" + std::string(38, ' ') + number, {{"020 7946 0958", 0.72}}},
        {"Hotel" + std::string(37, ' ') + number, {{"020 7946 0958", 0.72}}},
        {"Hotel: " + number, {{"020 7946 0958", 0.72}}},
        {"Fax (office, weekdays only):\t" + number, {{"020 7946 0958", 0.9}}},
    });
}

TEST(PhoneNumberDetector, GroupingAndBareRules) {
    EXPECT_EQ(PhoneNumberDetector::digitGroups(u"(020) 7946-0958"), (std::vector<int>{3, 4, 4}));
    EXPECT_EQ(PhoneNumberDetector::digitGroups(u"+48 601"), (std::vector<int>{2, 3}));
    EXPECT_TRUE(PhoneNumberDetector::isPlausibleGrouping({2, 2, 2, 2, 2, 2}, u"01 23 45 67 89 01"));
    EXPECT_FALSE(PhoneNumberDetector::isPlausibleGrouping({2, 2, 2, 2, 2, 2}, u"11 23 45 67 89 01"));
    EXPECT_FALSE(PhoneNumberDetector::isPlausibleGrouping({3, 7}, u"123 4567890"));
    EXPECT_FALSE(PhoneNumberDetector::isPlausibleGrouping({10}, u"0123456789"));
    EXPECT_TRUE(PhoneNumberDetector::isPlausibleBareNumber(u"0891234567"));
    EXPECT_FALSE(PhoneNumberDetector::isPlausibleBareNumber(u"0881234567"));
    EXPECT_TRUE(PhoneNumberDetector::isPlausibleBareNumber(u"01712345678"));
    EXPECT_FALSE(PhoneNumberDetector::isPlausibleBareNumber(u"01812345678"));
    EXPECT_FALSE(PhoneNumberDetector::isPlausibleBareNumber(u"0612345678901"));
}

std::vector<Span> plainCandidates(std::u16string_view text) {
    guided::PlainSearchScope plain;
    return PhoneNumberDetector::candidates(text);
}

// The candidates are found without the expression engine and must be exactly its matches:
// prefixes and brackets, the shortest and longest runs, what stands before and after a number
// (letters and digits of any script, marks, pairs and lone surrogates), and blanks of every kind.
TEST(PhoneNumberDetector, CandidatesAreThePatternsMatches) {
    const std::u16string_view cases[] = {
        u"+44 20 7946 0958", u"0044 20 7946 0958", u"00(44) 20 7946 0958", u"+(44) 20 7946 0958",
        u"(030) 123 456 78", u"(030 1234567", u"((030) 1234567", u"++49 301234567", u"+-1234567", u"00001234567",
        u"0 0 1234567", u"001234", u"+123456", u"1234567", u"123456", u"1 2 3 4 5 6 7", u"1234567.", u"1234567-",
        u"1234567.8", u"1234567-8", u"1234567/8", u"1234567/x", u"1234567a", u"a1234567", u"x 1234567", u".1234567",
        u"-1234567", u"/1234567", u"_1234567_", u"1234567\u00E9", u"\u00E91234567", u"1234567\u0301",
        u"123456789012345678901", u"1234567890123456789012", u"12345678901234567890123456", u"1-2-3-4-5-6-7-8-9-0-1-2",
        u"1--------------------2", u"1---------------------2", u"1 2 3 4 5 6 7 8 9 0 1 2 3 4",
        u"\u0661\u0662\u0663\u0664\u0665\u0666\u0667", u"\uFF10\uFF11\uFF12 \uFF13\uFF14\uFF15\uFF16",
        u"\U0001D7CE\U0001D7CF\U0001D7D0\U0001D7D1\U0001D7D2\U0001D7D3\U0001D7D4", u"\U0001D4001234567",
        u"1234567\U0001D400", u"\U0001D7CE1234567", u"\u216B1234567", u"1234567\u00B2", u"\u00B21234567",
        u"123\u00A0456\u20037\u30008", u"123\u0085456 78", u"123\u2028456 78", u"123\u180E456 78",
        u"123\x1C" u"4567", u"\xD800" u"1234567", u"1234567\xDC00", u"\xDC00" u"1234567\xD800",
        u"Tel. +49 30 5851877 / 030 1234567, DE89 3704 0044 0532 0130 00 und 18.10.1990 (12) 345 6789",
        u"10.47.100.142, 4111 1111 1111 1111, +33 1 42 31 38 21.", u"v1.2.3456789", u"12:30 1234567",
        // Long stretches without a start, of ASCII and of letters beyond it, before and between numbers.
        u"Sehr geehrte Damen und Herren, Herr M\u00FCller ist erreichbar unter 030 1234567 (B\u00FCro) oder "
        u"+49 30 5851877. \u0661\u0662\u0663\u0664\u0665\u0666\u0667 \u00E9\u00E9\u00E9\u00E9\u00E9\u00E9"
        u"\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E91234567 \u0436\u0436\u0436\u0436\u0436\u0436"
        u"\u0436\u0436\u0436\u0436\u0436\u0436\u0436\u0436\u0436(030) 1234567",
    };
    std::size_t found = 0;
    for (std::u16string_view text : cases) {
        const std::vector<Span> fast = PhoneNumberDetector::candidates(text);
        EXPECT_EQ(fast, plainCandidates(text)) << unicode::toUtf8(text);
        found += fast.size();
    }
    EXPECT_GT(found, 30u);

    // Every character of the Basic Multilingual Plane, and some beyond it, at each end of a number
    // and inside one.
    std::vector<char32_t> characters;
    for (char32_t c = 0; c <= 0xFFFF; ++c) characters.push_back(c);
    for (char32_t c = 0x10000; c <= 0x10FFFF; c += 0x3FF) characters.push_back(c);
    for (char32_t c = 0x1D7CE; c <= 0x1D7FF; ++c) characters.push_back(c);
    for (char32_t c : characters) {
        std::u16string one;
        if (c <= 0xFFFF)
            one.push_back(static_cast<char16_t>(c));
        else
            unicode::appendScalar(one, c);
        for (const std::u16string& text : {one + u"1234567", u"12 34" + one + u"567 8", u"1234567" + one + u"8",
                                           u"+" + one + u"1234567"}) {
            ASSERT_EQ(PhoneNumberDetector::candidates(text), plainCandidates(text)) << std::hex << unsigned(c);
        }
    }
}

}  // namespace
