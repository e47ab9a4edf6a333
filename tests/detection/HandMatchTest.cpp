// The e-mail, card, IBAN, IPv4 and VAT detectors work out their built-in pattern's match at a position from
// the ASCII units around it. Wherever they give an answer it must be the engine's: each is asked at
// every position of texts full of edge cases and compared with the pattern tried there.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/detection/CompanyIDDetector.hpp"
#include "core/detection/NetworkDetectors.hpp"
#include "core/detection/PaymentDetectors.hpp"
#include "core/detection/PhoneNumberDetector.hpp"
#include "core/detection/PostalAddressDetector.hpp"
#include "core/document/Unicode.hpp"

using namespace tarnwick;

namespace {

using ByHand = guided::HandMatch (*)(std::u16string_view, std::size_t);

// Compares the answers at every position; returns how many were given without the engine.
std::size_t expectSameAsEngine(const Pattern& pattern, ByHand byHand, const std::u16string& text) {
    std::size_t decided = 0;
    // One matcher serves the whole text, and its region is set anew for each position that gets
    // compared.
    Pattern::Matcher engine = pattern.matcher(text);
    for (std::size_t at = 0; at <= text.size(); ++at) {
        const guided::HandMatch hand = byHand(text, at);
        // An open answer leaves the position to the engine, so there is nothing to compare. A
        // function that answered open everywhere would pass this loop untouched, which is why the
        // callers put a floor under the returned count.
        if (hand.kind == guided::HandMatch::open) continue;
        ++decided;
        engine.setRegion(at, text.size());
        // Transparent bounds let lookbehind and boundary checks see the units before the region.
        // Without them "xDE123456789" asked at 1 would look like a text that starts with DE, and
        // the engine would judge a different context from the hand matcher, which gets the whole
        // text.
        engine.useTransparentBounds(true);
        // With anchoring bounds on, ^ would hold at the start of every region instead of only
        // where the text itself allows it.
        engine.useAnchoringBounds(false);
        // The match has to begin at the region's start but need not reach its end, which is the
        // question the hand matcher answers. A search would also report matches that begin later.
        const bool found = engine.lookingAt();
        const std::string where = "at " + std::to_string(at) + " of \"" + unicode::toUtf8(text) + "\"";
        EXPECT_EQ(hand.kind == guided::HandMatch::match, found) << where;
        // The end is compared only where the engine matched, since without a match it has no range
        // to compare with.
        if (found) {
            EXPECT_EQ(static_cast<std::int64_t>(hand.end), engine.range().end()) << where;
        }
    }
    return decided;
}

// Texts assembled at run time from std::string pieces need converting, as the u"" prefix works on
// literals only.
std::u16string u16(const std::string& s) { return unicode::fromUtf8(s); }

TEST(HandMatch, EmailAddressesAsTheEngineMatchesThem) {
    // The texts use this label as it is and with one more letter, 63 and 64 units, either side of
    // the longest label DNS allows. The final labels of 24 and 25 letters below form another such
    // pair.
    const std::string label63(63, 'a');
    std::string manyLabels = "x@";
    for (int i = 0; i < 70; ++i) manyLabels += "b.";
    manyLabels += "com";
    // Where a lone surrogate comes before a letter from a to f, the literal is split in two: a \x
    // escape takes in every hex digit that follows, so "\xDC00a" would be read as one escape too
    // large for a unit.
    std::vector<std::u16string> texts = {
        u"a@b.co", u"john.smith@example.com, x", u"x@a.b.c.d.e.fg", u"a@b.c", u"a@b.cd1", u"a@b.cd-x", u"a@b.cd.e1",
        u"a@-b.com", u"a@b-.com", u"a@b..com", u"a@.com", u"@b.com", u"a@b.com_", u"x_y%z+w-v@host.org",
        u"A@B.COM", u"a@1.2.3.4", u"ab@cd.ef.gh-ij.kl", u"ab@cd.ef.g", u"a@b.com@c.org", u"a.b@c", u"..@x.io.",
        u"mail me:anna@x.de;bob@y.fr", u"user@mail.example.org\r\n", u"-a@b.cd", u"a@b.cd.", u"a@b.cd-",
        u16("a@" + label63 + ".com"), u16("a@" + label63 + "a.com"), u16("a@b." + std::string(24, 'z')),
        u16("a@b." + std::string(25, 'z')), u16(manyLabels),
        // Units beyond ASCII: letters, marks, digits of other scripts and outside the BMP, lone surrogates.
        u"a@b.com\u00E9", u"\u00E9a@b.com", u"a\u00E9@b.com", u"a@b\u00E9.com", u"a@b.cd\u0301", u"a@b.c\uFF10",
        u"a@b.\U0001D400\U0001D401", u"a@b.co\xD800", u"\xDC00" u"a@b.co", u"x \u00A0a@b.co", u"\u0661@b.co",
    };
    std::size_t decided = 0;
    for (const auto& text : texts) decided += expectSameAsEngine(EmailDetector::defaultPattern(), EmailDetector::addressAt, text);
    // The ASCII addresses are answered without the engine.
    EXPECT_GT(decided, 400u);
    // The count above also includes positions answered with "no match", so it could be reached
    // without a single address being recognised. This asks for one plain match outright.
    EXPECT_EQ(EmailDetector::addressAt(u"a@b.co", 0).kind, guided::HandMatch::match);
}

TEST(HandMatch, CardNumbersAsTheEngineMatchesThem) {
    // Runs of 11 and 12 digits and of 19 and 20 stand next to each other so that a count that is
    // off by one shows up. The rest vary what separates the groups and what touches either end:
    // doubled blanks, hyphens, letters, and digits of other scripts that the engine may treat
    // differently from ASCII ones.
    const std::vector<std::u16string> texts = {
        u"4111 1111 1111 1111", u"4111-1111-1111-1111", u"4111111111111111", u"411111111111", u"41111111111",
        u"4111111111111111111", u"41111111111111111111", u"1234 5678 9012 3456 789", u"4111  1111 1111 1111",
        u"-4111111111111111", u"4111111111111111-5", u"4111111111111111-x", u"4111111111111111a", u"x4111111111111",
        u"4111 1111 1111 1111 2", u"4111 1111 1111 1111-", u"4111 1111 1111 -1111", u"card: 5500-0000-0000-0004.",
        u"12 34 56 78 90 12 34 56 78 90", u"1-2-3-4-5-6-7-8-9-0-1-2-3",
        u"\u0664111 1111 1111 1111", u"4111 1111 1111 111\u0661", u"4111 1111 \uFF11111 1111",
        u"4111 1111 1111 111\U0001D7CF", u"\U0001D7CF4111111111111", u"4111111111111111\xD800",
        u"4111111111111111\u00A0", u"\u00E94111111111111111", u"4111 1111 1111 1111\u0301",
    };
    std::size_t decided = 0;
    for (const auto& text : texts)
        decided += expectSameAsEngine(PaymentCardDetector::defaultPattern(), PaymentCardDetector::numberAt, text);
    EXPECT_GT(decided, 300u);
    // Four groups with blanks must be recognised by hand at the start, not merely left open or
    // refused.
    EXPECT_EQ(PaymentCardDetector::numberAt(u"4111 1111 1111 1111", 0).kind, guided::HandMatch::match);
}

TEST(HandMatch, IBANCandidatesAsTheEngineMatchesThem) {
    // "GB82" with 30 more units makes 34, the longest IBAN there is, and with 31 makes 35. At the
    // short end, "GB8212345678901" has 15 units and "GB821234567890" has 14. Line breaks between
    // groups are tried as \r\n, \n and \r, alone or next to a blank.
    const std::vector<std::u16string> texts = {
        u"GB82 WEST 1234 5698 7654 32", u"GB82WEST12345698765432", u"DE89 3704 0044 0532 0130 00", u"gb82 west 1234",
        u"xGB82WEST12345698765432", u"_GB82WEST12345698765432", u"-GB82WEST12345698765432", u"GB8 2WEST12345698",
        u"GB82 WEST 1234 5698 7654 32 1111 2222 3333 4444 5555", u"GB82\r\nWEST1234\n5698 7654 32", u"GB82 \nWEST1234569",
        u"GB82\rWEST12345698765", u"GB82 WEST 1234", u"GB8212345678901", u"GB821234567890", u"GB82  WEST12345698765",
        u16("GB82" + std::string(30, 'A')), u16("GB82" + std::string(31, '1')), u"PL61 1090 1014 0000 0712 1981 2874",
        u"\u00E9GB82WEST12345698765432", u"GB\u0668\u0662WEST12345698765432", u"GB8\U0001D7D0WEST12345698765432",
        u"GB82WEST1234\u00C4698765432", u"\xDC00GB82WEST12345698765432", u"\u00A0GB82WEST12345698765432",
        u"GB82WEST12345698765432\u0301",
    };
    std::size_t decided = 0;
    for (const auto& text : texts)
        decided += expectSameAsEngine(IBANDetector::defaultPattern(), IBANDetector::candidateAt, text);
    EXPECT_GT(decided, 500u);
    EXPECT_EQ(IBANDetector::candidateAt(u"GB82 WEST 1234 5698 7654 32", 0).kind, guided::HandMatch::match);
}

TEST(HandMatch, IPv4AddressesAsTheEngineMatchesThem) {
    // Leading zeros, a fifth group, groups of four digits and 256 are listed without an expected
    // result: the pattern decides whether they match, and the hand matcher only has to agree. The
    // last text replaces a dot with its full-width form.
    const std::vector<std::u16string> texts = {
        u"192.168.0.1", u"10.0.3.17, 8.8.8.8", u"1.2.3.4.5", u"1.2.3.4.x", u"1.2.3.4.", u"1234.1.1.1", u"1.2.3.1234",
        u"v1.10.3.244", u"1.2.3", u"a1.2.3.4", u".1.2.3.4", u"01.002.003.004", u"1..2.3.4", u"1.2.3.4-5", u"256.1.1.1",
        u"\u0661.\u0662.3.4", u"1.2.3.\u0664", u"1.2.3.4.\u0665", u"1.2.3.4\u0301", u"\u00E91.2.3.4", u"1.2.\U0001D7CF.4",
        u"1.2.3.4\xD800", u"1\uFF0E2.3.4",
    };
    std::size_t decided = 0;
    for (const auto& text : texts)
        decided += expectSameAsEngine(IPAddressDetector::defaultIPv4Pattern(), IPAddressDetector::ipv4At, text);
    EXPECT_GT(decided, 150u);
}

TEST(HandMatch, VATNumbersAsTheEngineMatchesThem) {
    // The pattern is read from an instance through vat(), while vatAt is passed as a plain
    // function pointer and works without one.
    const CompanyIDDetector detector;
    // Digit runs of 7 and 8 and of 14 and 15 probe the length limits from both sides, and one, two
    // or no separators follow the country letters.
    const std::vector<std::u16string> texts = {
        u"DE123456789", u"DE 123456789", u"DE\t123456789", u"DE  123456789", u"PL 526-000-12-46", u"GB 123 4567 89",
        u"FR40303265045", u"XX123456789", u"de123456789", u"xDE123456789", u"_DE123456789", u"1DE123456789",
        u"DE1234567", u"DE12345678", u"DE12345678901234", u"DE123456789012345", u"DE12345678x", u"DE12345678_",
        u"DE1234-5678-9", u"DE1234--5678", u"DE 1234.5678.", u"NL123456789B01", u"DE12345678901234A",
        u"\u00E9DE123456789", u"DE123456789\u00E9", u"DE12345678\u0661", u"DE\u0661\u0662345678",
        u"DE123456789\u0301", u"\xDC00" u"DE123456789", u"ATU12345678 and BE0123456789",
    };
    std::size_t decided = 0;
    for (const auto& text : texts) decided += expectSameAsEngine(detector.vat(), CompanyIDDetector::vatAt, text);
    EXPECT_GT(decided, 300u);
}

// The optional second letter, third character and blank are each taken before they are left out,
// so the end of the first way through that holds is the engine's; IBANs and IDs start like postcodes.
TEST(HandMatch, UKPostcodesAsTheEngineMatchesThem) {
    // "A12DE" makes the optional part give way: if 2 is taken as the third character, no digit is
    // left before DE, so it must be left out again. "AB12 3DE" and "AB123DE" ask the same with and
    // without the blank.
    const std::vector<std::u16string> texts = {
        u"SW1A 1AA", u"SW1A1AA", u"EC1A 1BB", u"M1 1AE", u"B33 8TH", u"CR2 6XH", u"DN55 1PT", u"W1A 0AX",
        u"GIR 0AA", u"GIR0AA", u"GIR 0AB", u"GIR 1AA", u"GIRL 1AA", u"G1R 0AA", u"AB1 2CD", u"AB1 2DE", u"AB12 3DE",
        u"AB123DE", u"AB1C 2DE", u"AB1C2DE", u"A1 2DE", u"A12DE", u"A1  2DE", u"A1 2D", u"A1 2DEF", u"A1 2DE_",
        u"A1 2DE-", u"xA1 2DE", u"_A1 2DE", u"1A1 2DE", u"QA1 2DE", u"AI1 2DE", u"AJ1 2DE", u"AZ1 2DE", u"A11 2CI", u"A1 2CD",
        u"GB33 BUKB 2020 1555 5555 55", u"DE89 3704 0044 0532 0130 00", u"FR14 2004 1010 0505 0001 3M02 606",
        u"PL61 1090 1014", u"AB 12 34 56 C", u"SW1A 1AA, London", u"(EC1A 1BB)", u"LS1 4AP.",
        // Units beyond ASCII: digits of other scripts, letters and marks next to the postcode.
        u"A١ 2DE", u"A1 ٢DE", u"AB1١ 2DE", u"A1 2DEé", u"éA1 2DE", u"A1 2DÉ",
        u"A1 2DÉ", u"A𝟏 2DE", u"A1 2DEØ00", u"Ü00" u"A1 2DE", u"GIR 0AÁ", u"A1 2DE",
    };
    std::size_t decided = 0;
    for (const auto& text : texts)
        decided += expectSameAsEngine(PostalAddressDetector::defaultUKPostcode(), PostalAddressDetector::ukPostcodeAt,
                                      text);
    EXPECT_GT(decided, 500u);
    // The end is exclusive: "SW1A 1AA" has 8 units, so a match of the whole text ends at 8.
    EXPECT_EQ(PostalAddressDetector::ukPostcodeAt(u"SW1A 1AA", 0).end, 8u);
}

// A candidate is written like a date exactly when the date pattern finds it; one with other units
// is left to the pattern.
TEST(HandMatch, DatesAsThePatternFindsThem) {
    // The anchors make the pattern cover the whole candidate, so "12345.1.1" and "1.2.12345" fail
    // on their five-digit groups instead of matching in part. Each separator is chosen on its own,
    // so the mixed "1-2/3" counts as a date.
    const Pattern date(uR"(^\d{1,4}[./\-]\d{1,2}[./\-]\d{1,4}$)");
    const std::u16string texts[] = {
        u"02.11.1962", u"2024-03-12", u"1/2/3", u"12345.1.1", u"1.123.1", u"1.2.12345", u"1.2.3.4", u"1..2",
        u"1.2.", u".1.2", u"1.2", u"1-2/3", u"", u"1234", u"12.34.5678", u"0.0.0",
        u"1.2.3 ", u"1.2.3\n", u"\u0661.2.3", u"1.2.\U0001D7CF", u"+1.2.3",
    };
    for (const auto& text : texts) {
        // There are three outcomes: true or false for a candidate made only of ASCII digits and
        // the three separators, and no value for one holding any other unit.
        const std::optional<bool> ascii = PhoneNumberDetector::isAsciiDate(text);
        // For the empty text all_of is true, so it counts as plain and must get a definite answer,
        // which the pattern makes false.
        const bool plain = std::all_of(text.begin(), text.end(), [](char16_t c) {
            return (c >= u'0' && c <= u'9') || c == u'.' || c == u'/' || c == u'-';
        });
        // Checked in both directions: a plain text left without an answer fails just as an answer
        // for "1.2.3\n" or "+1.2.3" does. That newline matters because $ can also hold before a
        // final line break.
        ASSERT_EQ(ascii.has_value(), plain) << unicode::toUtf8(text);
        if (ascii) {
            EXPECT_EQ(*ascii, date.foundIn(text)) << unicode::toUtf8(text);
        }
    }
}

}  // namespace
