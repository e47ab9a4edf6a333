#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/detection/DateOfBirthDetector.hpp"
#include "detection/DetectionExpectations.hpp"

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
    struct Case {
        const char* text;
        std::vector<Found> found;
    };
    const Case cases[] = {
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
    };
    const DateOfBirthDetector detector;
    for (const Case& c : cases) {
        const std::u16string text = unicode::fromUtf8(c.text);
        tarnwick::testing::expectFound(detector.detect(text), text, c.found, EntityCategory::dateOfBirth,
                                       u"rules.dateOfBirth");
    }
}

}  // namespace
