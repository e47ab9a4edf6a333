#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/detection/CompanyIDDetector.hpp"
#include "tests/detection/DetectionExpectations.hpp"
#include "tests/detection/TestSupport.hpp"

namespace tarnwick {
namespace {

using tarnwick::testing::summaries;
using ::testing::ElementsAreArray;

TEST(CompanyIDDetector, FindsRegistrationAndTaxNumbers) {
    const CompanyIDDetector detector;
    const struct {
        const char* input;
        std::vector<std::string> expected;
    } cases[] = {
        // VAT numbers: check digits decide; a label raises confidence or admits a failed check.
        {"USt-IdNr.: DE136695976", {"11+11 'DE136695976' 0.98 validated VAT number"}},
        {"Supplier DE136695976", {"9+11 'DE136695976' 0.93 validated VAT number"}},
        {"DE136695978", {}},
        {"VAT: DE136695978", {"5+11 'DE136695978' 0.60 pattern VAT number (check digits don't match)"}},
        {"IVA ES B12345674", {"4+12 'ES B12345674' 0.85 pattern VAT number"}},
        {"ES B12345674", {}},
        {"VAT reg. no.: DE136695978", {"14+11 'DE136695978' 0.60 pattern VAT number (check digits don't match)"}},
        // A label farther away, or cut off from the number by a line break, is none.
        {"VAT number of this small firm: DE136695978", {}},
        {"VAT\nDE136695978", {}},
        {"VAT:\nDE136695976", {"5+11 'DE136695976' 0.93 validated VAT number"}},
        // Account numbers and longer grouped numbers are left alone.
        {"VAT: BE68 5390 0754 7034", {}},
        {"VAT: DE89 3704 0044 0532 0130 00", {}},
        {"VAT: AT 1234 5678 9012 3456", {}},
        {"VAT: DE ABCDEFG1", {}},
        {"BTW NL 0044.95.445.B01.", {"4+18 'NL 0044.95.445.B01' 0.98 validated VAT number"}},
        // Polish numbers: the VAT reading keeps the prefix and swallows the NIP reading.
        {"NIP: PL 8567346215", {"5+13 'PL 8567346215' 0.98 validated VAT number"}},
        {"NIP: 123-456-32-18", {"5+13 '123-456-32-18' 0.97 validated Polish NIP"}},
        {"NIP: 123-456-32-19", {"5+13 '123-456-32-19' 0.60 pattern Polish NIP (check digit doesn't match)"}},
        {"Tax ID: 123-456-32-19", {}},
        {"Tax ID: 123-456-32-18", {"8+13 '123-456-32-18' 0.97 validated Polish NIP"}},
        {"REGON: 123456785", {"7+9 '123456785' 0.97 validated Polish REGON"}},
        {"REGON: 123456784", {"7+9 '123456784' 0.60 pattern Polish REGON (check digit doesn't match)"}},
        {"KRS 0000123456", {"4+10 '0000123456' 0.90 pattern Polish KRS number"}},
        {"KRS 123456789", {}},
        // Numbers without check digits need their label.
        {"Company No. 01234567", {"12+8 '01234567' 0.88 pattern Company registration number"}},
        {"CRN: SC123456", {"5+8 'SC123456' 0.88 pattern Company registration number"}},
        {"Registered in England and Wales under company number 01234567",
         {"53+8 '01234567' 0.88 pattern Company registration number"}},
        {"01234567", {}},
        {"EIN: 12-3456789", {"5+10 '12-3456789' 0.90 pattern US EIN"}},
        {"Employer Identification Number 12-3456789", {"31+10 '12-3456789' 0.90 pattern US EIN"}},
        // "ein" is the German article, not the label.
        {"Bitte ein 12-3456789 angeben", {}},
        {"Ein: 12-3456789", {}},
        {"Amtsgericht München HRB 12345", {"20+9 'HRB 12345' 0.85 pattern Commercial register number"}},
        {"HRB 12345 B", {"0+11 'HRB 12345 B' 0.85 pattern Commercial register number"}},
        {"hrb 12345", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        const std::u16string input = u(c.input);
        EXPECT_THAT(summaries(detector.detect(input), input), ElementsAreArray(c.expected)) << c.input;
    }
    EXPECT_EQ(detector.identifier(), u"rules.companyID");
    EXPECT_EQ(detector.categories(), CategorySet{EntityCategory::nationalID});
}

// A text with fewer than three digits is passed over; a digit beyond ASCII, or half of a pair
// (as a digit beyond the first plane is), may be one of the three, and a VAT number needs five.
TEST(CompanyIDDetector, TextsPassedOverForTooFewDigitsHoldNone) {
    const CompanyIDDetector detector;
    const std::vector<std::u16string> texts = {
        u"HRB 123",
        u"HRB 1\u0662\u0663",
        u"HRA 12\U0001D7D0",
        u"HRB \u0661\u0662\u0663",
        u"HRB 12",
        u"DEABCDEFG12",
        u"DE12ABCDEF3",
        u"KRS \u0660\u0660\u0660\u0660\u0661\u0662\u0663\u0664\u0665\u0666",
        u"Amtsgericht K\u00F6ln HRB 999, Klaus Kr\u00FCger",
    };
    EXPECT_EQ(tarnwick::testing::expectSameAsPlainSearch(detector, texts), 6u);
}

// The labels keep their letter sets out of the case-insensitive parts; they must match what the
// wholly case-insensitive forms match.
TEST(CompanyIDDetector, LabelPatternsMatchTheirCaseInsensitiveForms) {
    const std::u16string all = everyCodePoint();
    EXPECT_EQ(matchedSpans(Pattern(uR"((?i)[\p{L} .:#\-])"), all), matchedSpans(Pattern(uR"([\p{L}\u0345 .:#\-])"), all));

    const Pattern vatKeyword(
        uR"re((?i)(?:\bvat|\btva|\bmwst|\bust\.?[ \-]?id(?:nr)?|\bbtw|\biva|\bmoms|\bnip|\bdic|\btax)\b[\p{L} .:#\-]{0,20}\z)re");
    const Pattern ukCompany(
        uR"re((?i)\b(?:company[ \t]+(?:registration[ \t]+)?(?:no|number|reg(?:istration)?)\.?|registered[ \t]+(?:in[ \t]+[\p{L} ]{3,30}?[ \t]+)?(?:under[ \t]+)?(?:company[ \t]+)?(?:no|number)\.?|reg(?:istration)?\.?[ \t]+no\.?|CRN)[\s.:#]*((?:SC|NI|OC|SO|NC|R0|IP|SP|FC|GE|LP|SL)\d{6}|\d{8})\b)re");
    const CompanyIDDetector detector;
    const std::vector<std::u16string> windows = {
        u"VAT number: ", u"Ust-IdNr.", u"USt.-ID nr ", u"T\u0345VA ", u"vat\u0345", u"MwSt.-Nr:", u"BTW-nummer #",
        u"NIP\n", u"tax", u"taxi ", u"Steuer VAT Nummer f\u00FCr die Firma", u"IVA \u1FB3",
    };
    for (const auto& w : windows)
        EXPECT_EQ(detector.vatKeyword().foundIn(w), vatKeyword.foundIn(w)) << unicode::toUtf8(w);
    const std::u16string text =
        u"Registered in England and Wales under company number 01234567. REGISTERED IN \u0395\u0345\u03BB\u03BB\u03AC\u03B4\u03B1 NO. "
        u"SC123456; Company Registration No: NI654321, reg. no 12345678, CRN 87654321, registered in Stra\u00DFe Nord "
        u"number 11223344, Company Reg 99887766 and company number 1234567.";
    EXPECT_EQ(matchedSpans(detector.ukCompany(), text), matchedSpans(ukCompany, text));
    EXPECT_GE(matchedSpans(ukCompany, text).size(), 5u);
}

}  // namespace
}  // namespace tarnwick
