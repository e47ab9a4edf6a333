/*
 * Checks the national number validators against a table of accepted and rejected numbers, then
 * probes a few rules the table cannot show well. The validators share one signature, a UTF-16 view
 * in and a yes or no out, which lets a plain function pointer select the validator in each row.
 * Samples are kept as UTF-8 and converted just before the call. Further tests respace accepted
 * numbers and call the date and CPF helpers directly, since those take integers or digit lists and
 * do not fit the table.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/detection/NationalIDChecks.hpp"
#include "core/document/Unicode.hpp"

using namespace tarnwick;

namespace {

using Check = bool (*)(std::u16string_view);

// Rows are filled by position, so the field order matters. A row for a wrong check digit usually
// differs from an accepted row in its last character alone, which ties a failure to the checksum
// and not to length or format.
struct Case {
    const char* name;
    Check check;
    const char* text;  // UTF-8
    bool valid;
};

// Valid numbers are published samples from the issuers' documentation and reference articles,
// not numbers computed by these checks.
const Case cases[] = {
    // US: no checksum, only the reserved areas, groups and serials.
    {"ssn woolworth card", Validators::isValidSSN, "078-05-1120", true},
    {"ssn administration sample", Validators::isValidSSN, "219 09 9999", true},
    {"ssn area 000", Validators::isValidSSN, "000-12-3456", false},
    {"ssn area 666", Validators::isValidSSN, "666-12-3456", false},
    {"ssn area 900", Validators::isValidSSN, "900-12-3456", false},
    {"ssn group 00", Validators::isValidSSN, "123-00-4567", false},
    {"ssn serial 0000", Validators::isValidSSN, "123-45-0000", false},
    {"ssn ten digits", Validators::isValidSSN, "123-45-67890", false},
    {"ssn fullwidth digits", Validators::isValidSSN, "１２３-45-6789", false},

    {"nino spaced", Validators::isValidUKNationalInsurance, "AB 12 34 56 C", true},
    {"nino lower case", Validators::isValidUKNationalInsurance, "ab123456c", true},
    {"nino QQ", Validators::isValidUKNationalInsurance, "QQ123456C", false},
    {"nino prefix GB", Validators::isValidUKNationalInsurance, "GB123456A", false},
    {"nino prefix NK", Validators::isValidUKNationalInsurance, "NK123456A", false},
    {"nino second O", Validators::isValidUKNationalInsurance, "AO123456A", false},
    {"nino suffix E", Validators::isValidUKNationalInsurance, "AB123456E", false},
    {"nino letter among digits", Validators::isValidUKNationalInsurance, "AB12345XC", false},

    {"nhs published sample", Validators::isValidNHS, "943 476 5919", true},
    {"nhs dashed", Validators::isValidNHS, "943-476-5919", true},
    {"nhs wrong check digit", Validators::isValidNHS, "9434765918", false},
    {"nhs all equal", Validators::isValidNHS, "0000000000", false},
    {"nhs nine digits", Validators::isValidNHS, "943476591", false},

    {"pesel reference sample", Validators::isValidPESEL, "44051401359", true},
    {"pesel 1902", Validators::isValidPESEL, "02070803628", true},
    {"pesel wrong check digit", Validators::isValidPESEL, "44051401358", false},
    {"pesel 29 Feb 2000", Validators::isValidPESEL, "00222900009", true},
    {"pesel 29 Feb 1996", Validators::isValidPESEL, "96022900006", true},
    {"pesel 29 Feb 1900", Validators::isValidPESEL, "00022900003", false},
    {"pesel 29 Feb 2100", Validators::isValidPESEL, "00422900005", false},
    {"pesel month 13", Validators::isValidPESEL, "00130100003", false},
    {"pesel month 00", Validators::isValidPESEL, "00000100007", false},

    {"dni sample", Validators::isValidSpanishID, "12345678Z", true},
    {"dni dashed lower", Validators::isValidSpanishID, "12345678-z", true},
    {"dni wrong letter", Validators::isValidSpanishID, "12345678A", false},
    {"nie X", Validators::isValidSpanishID, "X1234567L", true},
    {"nie Y is 1", Validators::isValidSpanishID, "Y1234567X", true},
    {"nie K", Validators::isValidSpanishID, "K1234567L", false},
    {"dni digit last", Validators::isValidSpanishID, "123456789", false},

    {"codice Mario Rossi", Validators::isValidCodiceFiscale, "RSSMRA85T10A562S", true},
    {"codice Matteo Moretti", Validators::isValidCodiceFiscale, "MRTMTT25D09F205Z", true},
    {"codice lower case", Validators::isValidCodiceFiscale, "rssmra85t10a562s", true},
    {"codice wrong check letter", Validators::isValidCodiceFiscale, "RSSMRA85T10A562T", false},
    {"codice fifteen characters", Validators::isValidCodiceFiscale, "RSSMRA85T10A562", false},
    // Letters in place of digits (and back) count as long as the check letter fits them.
    {"codice letter for digit", Validators::isValidCodiceFiscale, "RSSMRA85T10A56NH", true},
    {"codice letters for year", Validators::isValidCodiceFiscale, "RSSMRARUT10A562W", true},
    {"codice letter for digit, old check", Validators::isValidCodiceFiscale, "RSSMRA85T10A56NS", false},

    {"nir reference sample", Validators::isValidNIR, "2 55 08 14 168 025 38", true},
    {"nir wrong key", Validators::isValidNIR, "2 55 08 14 168 025 39", false},
    {"nir starts with 3", Validators::isValidNIR, "3 55 08 14 168 025 38", false},
    {"nir other letter", Validators::isValidNIR, "2 55 08 2C 168 025 38", false},
    {"nir 2A read as 19", Validators::isValidNIR, "1 80 01 2A 123 456 20", true},
    {"nir 19 itself", Validators::isValidNIR, "1 80 01 19 123 456 20", true},
    {"nir 2B read as 18", Validators::isValidNIR, "1 80 01 2B 123 456 47", true},
    {"nir 2B with the 2A key", Validators::isValidNIR, "1 80 01 2B 123 456 20", false},

    {"personnummer 10 digits", Validators::isValidPersonnummer, "811228-9874", true},
    {"personnummer 12 digits", Validators::isValidPersonnummer, "19811228-9874", true},
    {"personnummer wrong check", Validators::isValidPersonnummer, "811228-9875", false},
    {"personnummer month 13", Validators::isValidPersonnummer, "811328-9874", false},
    {"personnummer 11 digits", Validators::isValidPersonnummer, "9811228-9874", false},
    {"personnummer coordination day 88", Validators::isValidPersonnummer, "811288-9871", true},
    {"personnummer day 92 is 32", Validators::isValidPersonnummer, "811292-9875", false},

    {"finnish reference sample", Validators::isValidFinnishID, "131052-308T", true},
    {"finnish lower check", Validators::isValidFinnishID, "131052-308t", true},
    {"finnish wrong check", Validators::isValidFinnishID, "131052-308U", false},
    {"finnish space inside", Validators::isValidFinnishID, "131052 -308T", false},
    {"finnish bad century sign", Validators::isValidFinnishID, "131052G308T", false},
    {"finnish month 13", Validators::isValidFinnishID, "131352-308T", false},

    {"verhoeff reference sample", Validators::verhoeff, "2363", true},
    {"verhoeff adjacent swap", Validators::verhoeff, "2633", false},
    {"verhoeff no digits", Validators::verhoeff, "abc", true},

    {"bsn test sample", Validators::isValidBSN, "111222333", true},
    {"bsn dotted", Validators::isValidBSN, "1234.56.782", true},
    {"bsn fails 11-test", Validators::isValidBSN, "111222334", false},
    {"bsn starts 00 though 11-test holds", Validators::isValidBSN, "002000003", false},
    {"bsn sum zero", Validators::isValidBSN, "000000000", false},

    {"tfn sample", Validators::isValidTFN, "123 456 782", true},
    {"tfn wrong", Validators::isValidTFN, "123 456 783", false},
    {"tfn old eight digits", Validators::isValidTFN, "12345677", false},

    {"cpf reference sample", Validators::isValidCPF, "111.444.777-35", true},
    {"cpf second sample", Validators::isValidCPF, "529.982.247-25", true},
    {"cpf wrong second digit", Validators::isValidCPF, "111.444.777-36", false},
    {"cpf repeated digits", Validators::isValidCPF, "111.111.111-11", false},
    {"cpf ten digits", Validators::isValidCPF, "111.444.777-3", false},
};

// Some rows depend on arithmetic that is easy to miss. A PESEL month carries the century, so month
// 22 in 00222900009 is February 2000 and month 42 is February 2100, which has no 29th. A NIR with
// 2A is computed as 19 and leaves 77 modulo 97, giving key 97 - 77 = 20; 2B is computed as 18,
// leaves 50 and needs 47. BSN 002000003 sums to 7 * 2 - 3 = 11, so only its leading zeros reject
// it. The Verhoeff check accepts text without digits, so callers must test the length themselves.
TEST(NationalIDChecks, PublishedSamplesAndRejections) {
    for (const Case& c : cases)
        EXPECT_EQ(c.check(unicode::fromUtf8(c.text)), c.valid) << c.name << ": " << c.text;
}

// Spaces, dashes, dots and slashes never change an answer.
TEST(NationalIDChecks, SeparatorsAreIgnored) {
    // The Finnish check is absent because its separator is part of the code: the table above
    // expects a space inside such a number to be refused.
    const std::pair<Check, const char*> samples[] = {
        {Validators::isValidSSN, "078051120"},           {Validators::isValidUKNationalInsurance, "AB123456C"},
        {Validators::isValidNHS, "9434765919"},          {Validators::isValidPESEL, "44051401359"},
        {Validators::isValidSpanishID, "X1234567L"},     {Validators::isValidCodiceFiscale, "RSSMRA85T10A562S"},
        {Validators::isValidNIR, "255081416802538"},     {Validators::isValidPersonnummer, "8112289874"},
        {Validators::isValidBSN, "111222333"},           {Validators::isValidTFN, "123456782"},
        {Validators::isValidCPF, "11144477735"},         {Validators::verhoeff, "2363"},
    };
    for (const auto& [check, plain] : samples) {
        const std::u16string text = unicode::fromUtf8(plain);
        // The unseparated form must pass first; otherwise a failure below could not be blamed on
        // the separator.
        ASSERT_TRUE(check(text)) << plain;
        for (char16_t separator : std::u16string_view(u" -./")) {
            std::u16string spread;
            for (std::size_t i = 0; i < text.size(); ++i) {
                // Groups of three ignore each number's customary layout on purpose: 078051120
                // becomes 078-051-120, not 078-05-1120, and 2363 becomes 236-3. The test on i
                // keeps a separator from coming first, and none is added at the end.
                if (i > 0 && i % 3 == 0) spread.push_back(separator);
                spread.push_back(text[i]);
            }
            EXPECT_TRUE(check(spread)) << unicode::toUtf8(spread);
        }
    }
}

// The check digit is 11 minus the remainder, here 11 - 1 = 10, which does not fit in one digit.
// All ten endings are tried because a validator that shortened 10 to 0, or skipped this case,
// would accept one of them.
TEST(NationalIDChecks, NhsRemainderOneHasNoCheckDigit) {
    // Weighted sum of 000000006 is 12, remainder 1.
    for (char16_t last = u'0'; last <= u'9'; ++last)
        EXPECT_FALSE(Validators::isValidNHS(std::u16string(u"000000006") + last)) << static_cast<char>(last);
}

// The February rows cover each branch of the leap year rule: 2000 divides by 400, 1900 by 100 but
// not 400, 2024 by 4 only, and 2023 by none. The rest step just outside the valid months and days,
// where a month of 0 or 13 must be refused and not used to look up a month length.
TEST(NationalIDChecks, CalendarDates) {
    struct {
        int y, m, d;
        bool valid;
    } const dates[] = {{2000, 2, 29, true}, {1900, 2, 29, false}, {2024, 2, 29, true}, {2023, 2, 29, false},
                       {2023, 4, 31, false}, {2023, 12, 31, true}, {2023, 13, 1, false}, {2023, 0, 1, false},
                       {2023, 1, 0, false}};
    for (const auto& t : dates) EXPECT_EQ(Validators::isValidDate(t.y, t.m, t.d), t.valid) << t.y << "-" << t.m << "-" << t.d;
}

TEST(NationalIDChecks, CpfCheckDigit) {
    const std::vector<int> d = Validators::digits(u"11144477735");
    // The first argument is how many leading digits count, with weights falling from that count
    // plus one down to 2. Nine digits give 27 + 72 + 63 = 162, which leaves 8 modulo 11, and 11 -
    // 8 = 3.
    EXPECT_EQ(Validators::cpfCheckDigit(9, d), 3);
    // The second check digit also covers the first: 30 + 84 + 84 + 3 * 2 = 204, which leaves 6,
    // and 11 - 6 = 5.
    EXPECT_EQ(Validators::cpfCheckDigit(10, d), 5);
    // The weights must follow the clipped count too. For two digits the sum is 3 * 1 + 2 * 2 = 7,
    // giving 4, while weights starting from a count of 20 would give 21 + 40 = 61 and a digit of
    // 5.
    EXPECT_EQ(Validators::cpfCheckDigit(20, {1, 2}), Validators::cpfCheckDigit(2, {1, 2}));  // clipped, no overrun
}

}  // namespace
