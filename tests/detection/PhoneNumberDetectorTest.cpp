#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/detection/PhoneNumberDetector.hpp"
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

}  // namespace
