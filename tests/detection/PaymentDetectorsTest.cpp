#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/detection/PaymentDetectors.hpp"
#include "tests/detection/DetectionExpectations.hpp"

using namespace tarnwick;
using tarnwick::testing::checkSummaries;

TEST(PaymentCardDetector, Cases) {
    const PaymentCardDetector detector;
    EXPECT_EQ(detector.identifier(), u"rules.card");
    EXPECT_EQ(detector.categories(), CategorySet{EntityCategory::creditCard});
    checkSummaries(detector, EntityCategory::creditCard,
          {
              {"4111 1111 1111 1111", {"0+19 '4111 1111 1111 1111' 0.97 validated Visa"}},
              {"4111 1111 1111 1112", {}},
              {"card 4111-1111-1111-1111.", {"5+19 '4111-1111-1111-1111' 0.97 validated Visa"}},
              {"4111  1111 1111 1111", {}},
              {"41111111111111111111", {}},   // twenty digits
              {"-4111111111111111", {}},
              {"4111111111111111-1", {}},
              {"7000000000000005", {}},       // Luhn-valid, no brand
              {"Amex 378282246310005 and MC 5555 5555 5555 4444",
               {"5+15 '378282246310005' 0.97 validated American Express",
                "28+19 '5555 5555 5555 4444' 0.97 validated Mastercard"}},
              {"6759649826438453", {"0+16 '6759649826438453' 0.97 validated Maestro"}},
              {"no digits", {}},
          });
}

TEST(IBANDetector, Cases) {
    const IBANDetector detector;
    EXPECT_EQ(detector.identifier(), u"rules.iban");
    EXPECT_EQ(detector.categories(), CategorySet{EntityCategory::iban});
    checkSummaries(detector, EntityCategory::iban,
          {
              {"DE89 3704 0044 0532 0130 00", {"0+27 'DE89 3704 0044 0532 0130 00' 0.98 validated IBAN (DE)"}},
              {"IBAN DE89 3704 0044 0532 0130 00 EUR", {"5+27 'DE89 3704 0044 0532 0130 00' 0.98 validated IBAN (DE)"}},
              {"DE89370400440532013000X", {}},
              {"DE89370400440532013000é", {}},
              {"DE89370400440532013000.", {"0+22 'DE89370400440532013000' 0.98 validated IBAN (DE)"}},
              {"DE89 3704\n0044 0532 0130 00", {"0+27 'DE89 3704\n0044 0532 0130 00' 0.98 validated IBAN (DE)"}},
              {"DE89 3704\r\n0044 0532 0130 00", {"0+28 'DE89 3704\r\n0044 0532 0130 00' 0.98 validated IBAN (DE)"}},
              {"de89 3704 0044 0532 0130 00", {}},
              {"DE88 3704 0044 0532 0130 00", {}},
              {"US89 3704 0044 0532 0130 00", {}},
              {"NO93 8601 1117 947", {"0+18 'NO93 8601 1117 947' 0.98 validated IBAN (NO)"}},
              // One IBAN right after another: the search resumes after the first one's length.
              {"DE89 3704 0044 0532 0130 00 GB82 WEST 1234 5698 7654 32",
               {"0+27 'DE89 3704 0044 0532 0130 00' 0.98 validated IBAN (DE)",
                "28+27 'GB82 WEST 1234 5698 7654 32' 0.98 validated IBAN (GB)"}},
              // A rejected candidate does not hide an IBAN that starts inside it.
              {"Ref XX12 DE89 3704 0044 0532 0130 00",
               {"9+27 'DE89 3704 0044 0532 0130 00' 0.98 validated IBAN (DE)"}},
              {"MT84 MALT 0110 0001 2345 MTLC AST0 01S",
               {"0+38 'MT84 MALT 0110 0001 2345 MTLC AST0 01S' 0.98 validated IBAN (MT)"}},
          });
}

// IBAN candidates are tried only where a word starts with two capitals and two units that may be
// digits; the search must find what the pattern alone finds. Word characters of any script before
// the country code, check digits of other scripts and outside the BMP, codes inside longer words,
// and one IBAN glued to another.
TEST(IBANDetector, TriedOnlyWhereACandidateCanStart) {
    const IBANDetector detector;
    const char16_t* const texts[] = {
        u"DE89 3704 0044 0532 0130 00", u"xDE89 3704 0044 0532 0130 00", u"_DE89 3704 0044 0532 0130 00",
        u"\u00E9DE89 3704 0044 0532 0130 00", u"-DE89 3704 0044 0532 0130 00", u"12DE89 3704 0044 0532 0130 00",
        u"\u0661DE89 3704 0044 0532 0130 00", u"DE\u0668\u0669 3704 0044 0532 0130 00",
        u"DE\U0001D7D6\U0001D7D7 3704 0044 0532 0130 00", u"DEDE89 3704 0044 0532 0130 00",
        u"D E89 3704 0044 0532 0130 00", u"DE8 93704 0044 0532 0130 00",
        u"GB82WEST12345698765432DE89370400440532013000",
        u"XX12 DE89 3704 0044 0532 0130 00 and YY99 GB82 WEST 1234 5698 7654 32",
        u"DE89 3704 0044 0532 0130 00\u00A0GB82 WEST 1234 5698 7654 32", u"(DE89 3704 0044 0532 0130 00)",
    };
    EXPECT_GE(tarnwick::testing::expectSameAsPlainSearch(detector, texts), 6u);
}
