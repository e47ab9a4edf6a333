#include <gtest/gtest.h>

#include <memory>

#include "core/detection/AddressBlockDetector.hpp"
#include "core/detection/CompanyIDDetector.hpp"
#include "core/detection/OrganizationDetector.hpp"
#include "core/detection/PostalAddressDetector.hpp"
#include "core/detection/SecretDetector.hpp"
#include "tests/detection/LongLines.hpp"

namespace tarnwick {
namespace {

using longlines::repeated;

// Lines of 20 000 characters on which a plain left-to-right search of these patterns backtracks
// over the rest of a long run from every position inside it: seconds instead of milliseconds.
TEST(RuleDetectorsOnLongLines, StayFastOnPathologicalLines) {
    constexpr std::size_t length = longlines::lineLength;
    const std::vector<std::pair<const char*, std::u16string>> lines = {
        {"hyphenated capitals", repeated("A-B-", length)},
        {"dotted capitals", repeated("A.B.", length)},
        {"capital words and one digit", repeated("ABCDEFGH ", length - 1) + u"1"},
        {"capital letters and one digit", repeated("A ", length - 1) + u"1"},
        {"ambiguous forms", repeated("AS ", length - 1) + u"1"},
        {"quoted capitals", repeated("\"A ", length)},
        {"capitals and full stops", repeated("A. ", length)},
        {"token headers", repeated("eyJ-", length)},
        {"dotted scheme letters", repeated("a.", length)},
        {"begin lines without end", repeated("-----BEGIN RSA PRIVATE KEY-----\n", length)},
        {"token prefixes", repeated("glpat-xoxb-", length)},
        {"assignments", repeated("token=", length)},
        {"house numbers", repeated("1 A ", length)},
        {"street words", repeated("ul. via ", length)},
        {"country prefixes", repeated("AT 1", length)},
        {"labels", repeated("NIP VAT REGON ", length)},
        {"blanks", u"A" + repeated(" ", length - 2) + u"B"},
    };
    std::vector<std::unique_ptr<Detector>> detectors;
    detectors.push_back(std::make_unique<OrganizationDetector>());
    detectors.push_back(std::make_unique<PostalAddressDetector>());
    detectors.push_back(std::make_unique<AddressBlockDetector>());
    detectors.push_back(std::make_unique<CompanyIDDetector>());
    detectors.push_back(std::make_unique<SecretDetector>());
    for (const auto& [name, line] : lines) {
        ASSERT_GE(line.size(), length - 1);
        for (const auto& detector : detectors) {
            EXPECT_LT(longlines::fastestMilliseconds([&] { (void)detector->detect(line); }), longlines::boundMilliseconds) << name << " / " << unicode::toUtf8(detector->identifier());
        }
    }
}

}  // namespace
}  // namespace tarnwick
