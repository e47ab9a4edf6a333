/*
 * Compares the checks for VAT numbers, the Polish NIP and REGON, and the weighted sum helper with
 * fixed expected results. VAT rows have three possible outcomes, turned into words by name so that
 * a failure can be read, while NIP and REGON rows are plainly true or false. Rows with blanks,
 * hyphens, commas or full stops show that separators are passed over. The tests keep no state
 * between them, and each failure message carries the number concerned.
 */
#include <gtest/gtest.h>

#include "core/detection/CompanyIDChecks.hpp"
#include "tests/detection/TestSupport.hpp"

namespace tarnwick {
namespace {

using Validators::VATChecksum;

// Turns the outcome into text for EXPECT_STREQ, which then prints both words. The switch has no
// default, so a compiler can warn when an enumerator is added and not handled; the return after it
// serves values outside the enumeration.
const char* name(VATChecksum v) {
    switch (v) {
        case VATChecksum::valid: return "valid";
        case VATChecksum::invalid: return "invalid";
        case VATChecksum::none: return "none";
    }
    return "?";
}

// Numbers published as valid or invalid by the tax administrations' validation examples and by
// independent validation libraries, not derived from this code.
TEST(CompanyIDChecks, VATChecksumAgreesWithPublishedNumbers) {
    // none and invalid are different answers. none comes back for a prefix without a check here,
    // such as ES or XX, so it says nothing against the number. invalid means the check failed or
    // the text is too short to apply it, as with "DE", "D" and "DE12345".
    const struct {
        const char* number;
        VATChecksum expected;
    } cases[] = {
        {"PL8567346215", VATChecksum::valid},
        {"PL8567346216", VATChecksum::invalid},
        {"DE136695976", VATChecksum::valid},
        {"DE 136,695 976", VATChecksum::valid},
        {"DE136695978", VATChecksum::invalid},
        {"FR 40 303 265 045", VATChecksum::valid},
        {"FR23334175221", VATChecksum::valid},
        {"FR84323140392", VATChecksum::valid},
        {"FR04494887854", VATChecksum::valid},
        {"FR84323140391", VATChecksum::invalid},
        {"FRK7399859412", VATChecksum::valid},  // a key with a letter carries no check
        {"IT00743110157", VATChecksum::valid},
        {"IT00743110158", VATChecksum::invalid},
        {"NL004495445B01", VATChecksum::valid},  // passes the mod 11 test only
        {"NL002455799B11", VATChecksum::valid},  // passes the mod 97 test only
        {"NL123456789B90", VATChecksum::invalid},
        {"NL004495445A01", VATChecksum::invalid},
        {"BE0403019261", VATChecksum::valid},
        {"BE 0428.759.497", VATChecksum::valid},
        {"BE0431150351", VATChecksum::invalid},
        {"BE403019261", VATChecksum::invalid},   // nine digits, without the leading zero
        {"BE2403019261", VATChecksum::invalid},  // must begin with 0 or 1
        {"GB 980 7806 84", VATChecksum::valid},
        {"GB980780684123", VATChecksum::valid},  // the branch digits take no part
        {"GB980780684999", VATChecksum::valid},
        {"GB340804329", VATChecksum::valid},     // passes only with 55 added
        {"GB346270013", VATChecksum::valid},
        {"GB802311781", VATChecksum::invalid},
        {"XI980780684", VATChecksum::valid},
        {"ATU13585627", VATChecksum::valid},
        {"AT U13585627", VATChecksum::valid},
        {"ATU13585626", VATChecksum::invalid},
        {"AT13585627", VATChecksum::invalid},
        {"DK 13585628", VATChecksum::valid},
        {"DK19319970", VATChecksum::valid},
        {"DK24256790", VATChecksum::valid},
        {"DK13585627", VATChecksum::invalid},
        {"FI 20774740", VATChecksum::valid},
        {"FI20774741", VATChecksum::invalid},
        {"SE 123456789701", VATChecksum::valid},
        {"SE123456789101", VATChecksum::invalid},
        {"SE123456789702", VATChecksum::invalid},  // Luhn holds, but the body must end in 01
        {"IE 6433435F", VATChecksum::valid},
        {"IE 6433435OA", VATChecksum::valid},
        {"IE6433435E", VATChecksum::invalid},
        {"IE8D79739I", VATChecksum::invalid},  // the older form with a letter inside is not read
        {"de136695976", VATChecksum::valid},
        {"ES B12345674", VATChecksum::none},
        {"XX123456789", VATChecksum::none},
        {"DE", VATChecksum::invalid},
        {"D", VATChecksum::invalid},
        {"DE12345", VATChecksum::invalid},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(name(Validators::vatChecksum(u(c.number))), name(c.expected)) << c.number;
}

TEST(CompanyIDChecks, NIPAndREGONAgreeWithPublishedNumbers) {
    // The nip flag picks the check to run, and valid is the answer expected from it. In 123456785
    // the REGON weights 8, 9, 2, 3, 4, 5, 6, 7 give 192, which leaves 5 modulo 11, the last digit.
    // Ten zeros and ten fives also satisfy the NIP sum, the fives with 225 leaving 5, so those
    // rows need a separate rule against one repeated digit.
    const struct {
        const char* number;
        bool nip;
        bool valid;
    } cases[] = {
        {"8567346215", true, true},
        {"PL 8567346215", true, true},
        {"1645865777", true, true},
        {"845-167-08-82", true, true},
        {"123-456-32-18", true, true},
        {"8567346216", true, false},
        {"1645865778", true, false},
        {"0000000000", true, false},
        {"5555555555", true, false},
        {"123456789", true, false},
        {"192598184", false, true},
        {"123456785", false, true},
        {"123-456-785", false, true},
        {"817613530", false, true},
        {"12345678512347", false, true},
        {"192598183", false, false},
        {"12345678512348", false, false},
        {"111111111", false, false},
        {"00000000000000", false, false},
        {"12345678", false, false},
    };
    for (const auto& c : cases) {
        const std::u16string number = u(c.number);
        EXPECT_EQ(c.nip ? Validators::isValidNIP(number) : Validators::isValidREGON(number), c.valid) << c.number;
    }
    // A weighted sum that leaves 10 fits no check digit.
    for (char last = '0'; last <= '9'; ++last)
        EXPECT_FALSE(Validators::isValidNIP(u(std::string("123456708") + last))) << last;
}

TEST(CompanyIDChecks, WeightedSumCoversTheShorterList) {
    // Elements are multiplied pair by pair until the shorter list ends: 1 times 4 plus 2 times 5
    // is 14, and the 3 has no partner. The order of the lists does not matter for this, and an
    // empty list gives 0.
    EXPECT_EQ(Validators::weightedSum({1, 2, 3}, {4, 5}), 14);
    EXPECT_EQ(Validators::weightedSum({1}, {4, 5, 6}), 4);
    EXPECT_EQ(Validators::weightedSum({}, {4}), 0);
}

}  // namespace
}  // namespace tarnwick
