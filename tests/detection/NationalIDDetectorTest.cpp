#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/detection/NationalIDDetector.hpp"
#include "tests/detection/DetectionExpectations.hpp"

using namespace tarnwick;
using tarnwick::testing::Found;

namespace {

constexpr auto V = DetectionStrength::validated;
constexpr auto P = DetectionStrength::pattern;

const char* const ssn = "US Social Security number";

using Case = tarnwick::testing::FoundCase;

void run(const std::vector<Case>& cases) {
    tarnwick::testing::checkFound(NationalIDDetector(), EntityCategory::nationalID, cases);
}

TEST(NationalIDDetector, Identity) {
    const NationalIDDetector detector;
    EXPECT_EQ(detector.identifier(), u"rules.nationalID");
    EXPECT_EQ(detector.categories(), (CategorySet{EntityCategory::nationalID}));
    ASSERT_EQ(detector.rules().size(), 15u);
    EXPECT_EQ(detector.rules()[7].detail, u"Italian codice fiscale");
    EXPECT_FALSE(detector.rules()[7].keyword.has_value());
    EXPECT_FALSE(detector.rules()[10].keyword.has_value());
    EXPECT_TRUE(detector.detect(u"").empty());
}

TEST(NationalIDDetector, EachKindWithAndWithoutLabel) {
    run({
        {"SSN: 123-45-6789", {{"123-45-6789", 0.97, V, ssn}}},
        {"123-45-6789", {{"123-45-6789", 0.85, P, ssn}}},
        {"Social Security No.: 123 45 6789", {{"123 45 6789", 0.97, V, ssn}}},
        {"SS# 078-05-1120", {{"078-05-1120", 0.97, V, ssn}}},
        {"lessn 078-05-1120", {{"078-05-1120", 0.85, P, ssn}}},
        {"SSN 078051120", {{"078051120", 0.9, V, ssn}}},
        {"078051120", {}},
        {"AB 12 34 56 C", {{"AB 12 34 56 C", 0.9, V, "UK National Insurance number"}}},
        {"NI number: AB123456C", {{"AB123456C", 0.97, V, "UK National Insurance number"}}},
        {"943 476 5919", {{"943 476 5919", 0.6, P, "UK NHS number"}}},
        {"NHS number: 943-476-5919", {{"943-476-5919", 0.95, V, "UK NHS number"}}},
        {"046 454 286", {}},
        {"SIN: 046 454 286", {{"046 454 286", 0.95, V, "Canadian Social Insurance number"}}},
        {"44051401359", {{"44051401359", 0.85, P, "Polish PESEL"}}},
        {"PESEL: 44051401359", {{"44051401359", 0.98, V, "Polish PESEL"}}},
        {"12345678Z", {{"12345678Z", 0.92, V, "Spanish DNI/NIE"}}},
        {"NIE X1234567-L", {{"X1234567-L", 0.98, V, "Spanish DNI/NIE"}}},
        {"Codice fiscale: RSSMRA85T10A562S", {{"RSSMRA85T10A562S", 0.97, V, "Italian codice fiscale"}}},
        {"RSSMRARUT10A562W", {{"RSSMRARUT10A562W", 0.97, V, "Italian codice fiscale"}}},
        {"2 55 08 14 168 025 38", {{"2 55 08 14 168 025 38", 0.9, V, "French social security number (NIR)"}}},
        {"N° de sécurité sociale : 2 55 08 14 168 025 38",
         {{"2 55 08 14 168 025 38", 0.98, V, "French social security number (NIR)"}}},
        {"811228-9874", {{"811228-9874", 0.8, P, "Swedish personnummer"}}},
        {"Personnummer: 19811228-9874", {{"19811228-9874", 0.97, V, "Swedish personnummer"}}},
        {"Henkilötunnus 131052-308T", {{"131052-308T", 0.95, V, "Finnish personal identity code"}}},
        {"2341 2341 2346", {{"2341 2341 2346", 0.7, P, "Indian Aadhaar number"}}},
        {"Aadhaar: 2341-2341-2346", {{"2341-2341-2346", 0.97, V, "Indian Aadhaar number"}}},
        {"111222333", {}},
        {"BSN: 1112.22.333", {{"1112.22.333", 0.95, V, "Dutch BSN"}}},
        {"123 456 782", {}},
        {"Tax file number 123 456 782", {{"123 456 782", 0.95, V, "Australian Tax File Number"}}},
        {"111.444.777-35", {{"111.444.777-35", 0.95, V, "Brazilian CPF"}}},
        {"CPF: 111.444.777-35", {{"111.444.777-35", 0.98, V, "Brazilian CPF"}}},
    });
}

TEST(NationalIDDetector, FailedChecksGiveNothingWhateverTheLabel) {
    run({
        {"SSN: 666-12-3456", {}},
        {"SSN 900123456", {}},
        {"NHS number: 943 476 5918", {}},
        {"SIN: 846 454 288", {}},  // Luhn holds but a first digit 8 is no SIN
        {"Aadhaar: 2341 2341 2345", {}},
        {"Aadhaar: 1341 2341 2346", {}},
        {"PESEL: 44051401358", {}},
        {"CPF: 111.111.111-11", {}},
        {"RSSMRA85T10A562T", {}},
        {"BSN: 111222334", {}},
    });
}

// The label must start within the 60 code units before the number and be followed by at most three
// words; a label after the number does not count.
TEST(NationalIDDetector, LabelPlacement) {
    const std::string number = "123-45-6789";
    const auto word = [](std::size_t n) { return std::string(n, 'w'); };
    run({
        {"SSN: " + word(54) + " " + number, {{"123-45-6789", 0.97, V, ssn}}},
        {"SSN: " + word(55) + " " + number, {{"123-45-6789", 0.85, P, ssn}}},
        {"SSN of the patient: " + number, {{"123-45-6789", 0.97, V, ssn}}},
        {"SSN of the patient record " + number, {{"123-45-6789", 0.85, P, ssn}}},
        {number + " SSN", {{"123-45-6789", 0.85, P, ssn}}},
        // A label starting right at the window's start counts; the tail of a longer word cut there does not.
        {"SIN" + std::string(20, ' ') + word(34) + "   " + "046 454 286",
         {{"046 454 286", 0.95, V, "Canadian Social Insurance number"}}},
        {"raisin" + std::string(20, ' ') + word(34) + "   " + "046 454 286", {}},
        {"raisin 046 454 286", {}},
    });
}

// Nine digits in three groups after a label both rules accept are reported by each.
TEST(NationalIDDetector, OneNumberSeveralRules) {
    run({
        {"TFN / SIN: 100 000 454",
         {{"100 000 454", 0.95, V, "Canadian Social Insurance number"},
          {"100 000 454", 0.95, V, "Australian Tax File Number"}}},
    });
}

}  // namespace
