/*
 * Runs DateOfBirthDetector over texts in which a birth keyword stands before a date and checks
 * which spans it reports. One test uses a fixed table of texts with the expected dates and
 * confidence; another composes random texts and compares the detector's spans with those of a
 * single backtracking expression. In both, the reported span is the date alone, without the
 * keyword.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/detection/DateOfBirthDetector.hpp"
#include "core/document/Pattern.hpp"
#include "tests/detection/DetectionExpectations.hpp"

using namespace tarnwick;
using tarnwick::testing::Found;

namespace {

TEST(DateOfBirthDetector, Identity) {
    const DateOfBirthDetector detector;
    EXPECT_EQ(detector.identifier(), u"rules.dateOfBirth");
    EXPECT_EQ(detector.categories(), (CategorySet{EntityCategory::dateOfBirth}));
    EXPECT_TRUE(detector.detect(u"").empty());
}

TEST(DateOfBirthDetector, DateAfterBirthKeyword) {
    // Only the shape of a date counts, so 31.02.1990 is reported although no such day exists. One
    // separator mark is allowed between keyword and date, which is why "DOB ::" gives nothing, and
    // a date without a year is passed over.
    tarnwick::testing::checkFound(DateOfBirthDetector(), EntityCategory::dateOfBirth, {
        {"Date of birth: 12.03.1985", {{"12.03.1985", 0.9}}},
        {"DOB 1985-03-12", {{"1985-03-12", 0.9}}},
        {"d.o.b. 12/3/85", {{"12/3/85", 0.9}}},
        {"born on March 12, 1985", {{"March 12, 1985", 0.9}}},
        {"BORN ON 12TH MARCH 1985", {{"12TH MARCH 1985", 0.9}}},
        {"data urodzenia – 12-03-1985", {{"12-03-1985", 0.9}}},
        {"Born 31.02.1990", {{"31.02.1990", 0.9}}},
        {"née le 3/4/1990", {{"3/4/1990", 0.9}}},
        {"geb. 01.02.1990", {{"01.02.1990", 0.9}}},
        {"Fecha de nacimiento: Sept. 5th, 1970", {{"Sept. 5th, 1970", 0.9}}},
        {"Birthdate 1 jan 2001, birthday: 2 feb. 2002",
         {{"1 jan 2001", 0.9}, {"2 feb. 2002", 0.9}}},
        {"DOB     :   12.03.1985", {{"12.03.1985", 0.9}}},
        {"DOB ١٢.٠٣.١٩٨٥", {{"١٢.٠٣.١٩٨٥", 0.9}}},  // \d takes every decimal digit
        {"Geburtsdatum: 3. März 1985", {}},
        {"Birthday: 12 March", {}},
        {"12.03.1985", {}},
        {"Date: 12.03.1985", {}},
        {"DOB :: 12.03.1985", {}},
        {"unborn 12.03.1985", {}},
    });
}

// The detector keeps blank runs linear with possessive quantifiers; on keyword-and-date texts it must
// find exactly what the plain backtracking form finds.
TEST(DateOfBirthDetector, SameDatesAsThePlainBacktrackingForm) {
    const Pattern plain(
        uR"(\b(?:d\.?\s?o\.?\s?b\.?|date\s+of\s+birth|birth\s?date|birthday|born(?:\s+on)?|geb(?:oren|\.)|geburtsdatum|data\s+urodzenia|ur\.|n[ée]e?\s+le|date\s+de\s+naissance|fecha\s+de\s+nacimiento|data\s+di\s+nascita|geboortedatum)\s*[:.\-–]?\s*(\d{1,2}[./\-]\d{1,2}[./\-](?:\d{4}|\d{2})|\d{4}[./\-]\d{1,2}[./\-]\d{1,2}|\d{1,2}(?:st|nd|rd|th)?\s+(?:jan(?:uary)?|feb(?:ruary)?|mar(?:ch)?|apr(?:il)?|may|june?|july?|aug(?:ust)?|sep(?:t(?:ember)?)?|oct(?:ober)?|nov(?:ember)?|dec(?:ember)?)\.?,?\s+\d{4}|(?:jan(?:uary)?|feb(?:ruary)?|mar(?:ch)?|apr(?:il)?|may|june?|july?|aug(?:ust)?|sep(?:t(?:ember)?)?|oct(?:ober)?|nov(?:ember)?|dec(?:ember)?)\.?\s+\d{1,2}(?:st|nd|rd|th)?,?\s+\d{4}))",
        Pattern::caseInsensitive);
    const std::u16string_view noise[] = {u"x", u"on", u"1", u" ", u"\n", u":", u"Date", u"dob"};
    const std::u16string_view keywords[] = {u"dob", u"D.O.B.", u"born", u"born on", u"Date of birth", u"ur.",
                                            u"née le", u"geb.", u"birthday"};
    // Up to three of these are strung together, so runs such as ": :" arise, which go past the
    // single optional mark and make the match fail. The empty one lets a keyword touch its date.
    const std::u16string_view separators[] = {u" ", u"   ", u"\t", u"\n", u":", u".", u"-", u"–", u""};
    const std::u16string_view dates[] = {u"12.03.1985",       u"1/2/85",     u"1985-3-12",          u"12th  March 1985",
                                         u"March  12, 1985", u"3 mar. 1985", u"Sept.\t5th,  1970", u"12 March"};
    const std::u16string_view inserts[] = {u" ", u"  ", u".", u",", u"-", u"st", u"1"};
    // The fixed seed gives a build the same texts on every run, so a mismatch can be repeated.
    std::mt19937 random(7);
    const auto pick = [&](const auto& list) { return list[random() % std::size(list)]; };
    const DateOfBirthDetector detector;
    int found = 0;
    for (int round = 0; round < 20000; ++round) {
        std::u16string text;
        for (int i = random() % 3; i > 0; --i) text += pick(noise);
        text += pick(keywords);
        for (int i = random() % 4; i > 0; --i) text += pick(separators);
        std::u16string date(pick(dates));
        // No date in the list is empty, so the modulus is at least one. Erasing and inserting are
        // drawn separately, so some rounds do both, and the result may or may not still be a date.
        if (random() % 3 == 0) date.erase(random() % date.size(), 1);
        // The added one lets the inserted piece land after the last unit as well.
        if (random() % 3 == 0) date.insert(random() % (date.size() + 1), pick(inserts));
        text += date;
        for (int i = random() % 3; i > 0; --i) text += pick(noise);

        std::vector<Span> expected;
        // Group 1 is the date without its keyword, which is the part a detection's span covers.
        for (const auto& m : plain.allMatches(text)) expected.push_back(m.group(1));
        std::vector<Span> got;
        for (const auto& d : detector.detect(text)) got.push_back(d.span);
        ASSERT_EQ(got, expected) << unicode::toUtf8(text);
        found += static_cast<int>(got.size());
    }
    EXPECT_GT(found, 2000);  // the generator does reach dates
}

}  // namespace
