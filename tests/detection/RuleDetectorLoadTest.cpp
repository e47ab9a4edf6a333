#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/detection/DateOfBirthDetector.hpp"
#include "core/detection/NationalIDDetector.hpp"
#include "core/detection/PhoneNumberDetector.hpp"
#include "core/document/Unicode.hpp"
#include "tests/detection/LongLines.hpp"

using namespace tarnwick;

namespace {

using longlines::lineLength;
using longlines::repeated;

std::u16string withTail(std::u16string_view head, std::u16string_view fill, std::u16string_view tail) {
    std::u16string out(head);
    out += repeated(fill, lineLength - head.size() - tail.size());
    out += tail;
    return out;
}

// Long lines of the shapes that make backtracking patterns slow: digit runs with separators,
// repeated separators, capitals with one digit, keywords before long blanks.
std::vector<std::pair<std::string, std::u16string>> pathologicalLines() {
    std::u16string capitals = repeated(u"A");
    capitals[lineLength / 2] = u'7';
    return {
        {"digits", repeated(u"1234567890")},
        {"same digit", repeated(u"1")},
        {"spaced digits", repeated(u"1 ")},
        {"dashed digits", repeated(u"1-")},
        {"dotted digits", repeated(u"1.")},
        {"slashed digits", repeated(u"12/")},
        {"pairs", repeated(u"12 34 ")},
        {"parenthesised", repeated(u"(1) ")},
        {"open parentheses", repeated(u"1(")},
        {"blanks", repeated(u" ")},
        {"dashes", repeated(u"-")},
        {"colons", repeated(u":")},
        {"dots and blanks", repeated(u". ")},
        {"line breaks", repeated(u"12\n")},
        {"capitals with one digit", capitals},
        {"letters and dashes", repeated(u"A-B-C-")},
        {"letters and dots", repeated(u"a.b.c.")},
        {"phone numbers", repeated(u"Tel: 020 7946 0958, ")},
        {"social security numbers", repeated(u"SSN 123-45-6789 ")},
        {"nine digits", repeated(u"SIN 123 456 789 ")},
        {"birth dates", repeated(u"DOB 12.03.1985 ")},
        {"keywords", repeated(u"tel ssn dob born on ")},
        {"keyword then blanks", withTail(u"Tel:", u" ", u"020 7946 0958")},
        {"label then blanks", withTail(u"SSN:", u" ", u"123-45-6789")},
        {"birth keyword then blanks", withTail(u"DOB", u" ", u"x1")},
        {"birth keyword, day, blanks", withTail(u"born on 12", u" ", u"x")},
        {"birth keyword, separator, blanks", withTail(u"DOB:", u" ", u"x1")},
        {"birth keywords then blanks", withTail(u"date of", u" ", u"birth 1")},
        {"codice-like capitals", repeated(u"RSSMRA85T10A562S")},
    };
}

std::vector<std::unique_ptr<Detector>> detectors() {
    std::vector<std::unique_ptr<Detector>> out;
    out.push_back(std::make_unique<PhoneNumberDetector>());
    out.push_back(std::make_unique<NationalIDDetector>());
    out.push_back(std::make_unique<DateOfBirthDetector>());
    return out;
}

TEST(RuleDetectorLoad, LongPathologicalLinesStayLinear) {
    const auto all = detectors();
    for (const auto& detector : all) detector->detect(u"warm up 020 7946 0958");
    for (const auto& [name, line] : pathologicalLines()) {
        for (const auto& detector : all) {
            std::size_t found = 0;
            const double ms = longlines::fastestMilliseconds([&] { found = detector->detect(line).size(); });
            EXPECT_LT(ms, longlines::boundMilliseconds) << unicode::toUtf8(detector->identifier()) << " on " << name;
            if (std::getenv("TARNWICK_SHOW_TIMES"))
                std::printf("%-20s %-32s %8.2f ms %6zu found\n", unicode::toUtf8(detector->identifier()).c_str(),
                            name.c_str(), ms, found);
        }
    }
}

// Detectors are shared by parallel scans: the same values give the same answers from many threads.
TEST(RuleDetectorLoad, SharedAcrossThreads) {
    const auto all = detectors();
    const std::u16string text =
        u"Tel.: 020 7946 0958, SSN: 123-45-6789, DOB 12.03.1985, PESEL 44051401359, born on March 12, 1985";
    std::vector<std::vector<Detection>> expected;
    for (const auto& d : all) expected.push_back(d->detect(text));
    for (const auto& e : expected) ASSERT_FALSE(e.empty());

    std::vector<int> mismatches(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round)
                for (std::size_t i = 0; i < all.size(); ++i)
                    if (all[i]->detect(text) != expected[i]) ++mismatches[t];
        });
    for (auto& thread : threads) thread.join();
    for (int m : mismatches) EXPECT_EQ(m, 0);
}

}  // namespace
