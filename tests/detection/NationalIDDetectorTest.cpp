#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/detection/GuidedSearch.hpp"
#include "core/detection/NationalIDDetector.hpp"
#include "core/document/Unicode.hpp"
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

// A rule is skipped on a text without the capitals its pattern asks for: two side by side, one
// anywhere, or sixteen capitals and digits in a row; and a text without an ASCII digit is tried
// only for a code of letters alone. Each text holds just enough to be searched.
TEST(NationalIDDetector, TextsWithJustTheCapitalsARuleAsksForAreSearched) {
    const NationalIDDetector detector;
    for (const char16_t* text : {u"AB123456C", u"12 AB 12 34 56 C", u"12345678Z", u"X1234567L", u"12345678-Z",
                                 u"RSSMRA85T10A562S", u"9 RSSMRA85T10A562S, 9",
                                 u"RSSMRAURTMLARSNL", u"Codice: RSSMRAURTMLARSNL."}) {
        const std::vector<std::u16string_view> one = {text};
        EXPECT_GT(tarnwick::testing::expectSameAsPlainSearch(detector, one), 0u) << unicode::toUtf8(text);
    }
}

// A label is tried only where one of its beginnings stands, in any letter case, or where a unit
// beyond ASCII may fold to one. Each text's number counts (or counts as sure) only with its label.
TEST(NationalIDDetector, LabelsInEveryFormAreFoundAsPlainSearchesFindThem) {
    const NationalIDDetector detector;
    for (const char16_t* text :
         {u"SOCIAL SECURITY 123-45-6789", u"Health number 943 476 5919", u"National Insurance AB123456C",
          u"social insurance 046 454 286", u"NAS 046 454 286", u"INSEE 2 55 08 14 168 025 38",
          u"samordningsnummer 811228-9874", u"UID 2341 2341 2346", u"burgerservicenummer 1112.22.333",
          u"SOFI 1112.22.333", u"TAX FILE NUMBER 123 456 782", u"NIF 12345678Z", u"pesel 44051401359",
          u"Securite sociale 2 55 08 14 168 025 38", u"s\u00E9curit\u00E9 sociale 2 55 08 14 168 025 38"}) {
        const std::vector<std::u16string_view> one = {text};
        EXPECT_GT(tarnwick::testing::expectSameAsPlainSearch(detector, one), 0u) << unicode::toUtf8(text);
    }
    // Units that fold to ASCII letters: the pattern decides there.
    const std::vector<std::u16string_view> folded = {
        u"\u017Fsn 123-45-6789", u"S\u017FN 123-45-6789", u"so\uFB01 1112.22.333", u"\u212Ars 123 456 782",
        u"\u0130NSEE 2 55 08 14 168 025 38", u"ni\u00DF 12345678Z"};
    tarnwick::testing::expectSameAsPlainSearch(detector, folded);
}

// The detector tries a pattern only where its start test lets it. Over lines of numbers and near
// misses (a digit more or less, another separator, a digit of another script glued on) it must find
// what the plain searches find, and find each kind the tests look ahead for.
TEST(NationalIDDetector, StartTestsKeepWhatPlainSearchesFind) {
    const char* const pieces[] = {
        "811228-9874", "19811228-9874", "811228+9874", "1811228-9874", "811228-987", "8112289-9874",
        "811228\u0669-9874", "811228-\u0669874", "19811228\u2212" "9874", "+46 8 1234567", "8112280-9874",
        "131052-308T", "131052A308T", "131052U3080", "131052-308", "1310520-308T", "131052G308T", "131052-308Z",
        "131052\u00AD308T", "13105\u0662-308T", "131052-308t",
        "AB 12 34 56 C", "AB123456C", "QQ 123456 C", "AB 1 23456C", "AB\u00A012 34 56 C", "NI AB 12 34 56 C",
        "RSSMRA85T10A562S", "RSSMRARUT10A562W", "RSSMRA85Z10A562S", "RSSMRA85T10A56AS", "RSSMR\u00C485T10A562S",
        "RSSMRA85T10A562", "XRSSMRA85T10A562S", "RSSMRA8\u0665T10A562S",
        "+49 30 8885370", "HR note", "IBAN DE89 3704 0044 0532 0130 00", "SSN 078-05-1120", "44051401359"};
    const char* const gaps[] = {" ", ", ", "\n", "-", "", "x", "\u0663", ": ", "A"};
    std::uint64_t state = 5;
    const auto next = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::size_t>(state >> 33);
    };
    const NationalIDDetector detector;
    std::map<std::u16string, std::size_t> byKind;
    for (int round = 0; round < 1500; ++round) {
        std::string line;
        for (std::size_t k = 0, count = 1 + next() % 5; k < count; ++k) {
            line += pieces[next() % std::size(pieces)];
            line += gaps[next() % std::size(gaps)];
        }
        const std::u16string text = unicode::fromUtf8(line);
        const auto fast = detector.detect(text);
        std::vector<Detection> plain;
        {
            guided::PlainSearchScope scope;
            plain = detector.detect(text);
        }
        ASSERT_EQ(fast, plain) << line;
        for (const Detection& d : fast)
            if (d.detail) ++byKind[std::u16string(d.detail->view())];
    }
    for (const char* kind : {"Swedish personnummer", "Finnish personal identity code", "UK National Insurance number",
                             "Italian codice fiscale"})
        EXPECT_GT(byKind[unicode::fromUtf8(kind)], 20u) << kind;
}

}  // namespace
