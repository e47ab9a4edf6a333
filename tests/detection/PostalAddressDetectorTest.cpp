/*
 * Tests the address detector from three sides: a table of short texts with the exact detections
 * expected, a detector built from altered fields, and comparisons between two ways of finding the
 * same matches. The comparisons need no hand-written spans. One sets the default street patterns
 * against wholly case-insensitive spellings, the other sets the normal search against the same
 * detector run inside a plain-search scope. Both also demand a minimum number of matches, because
 * two empty results would agree as well.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/detection/GuidedSearch.hpp"
#include "core/detection/PostalAddressDetector.hpp"
#include "tests/detection/TestSupport.hpp"

namespace tarnwick {
namespace {

using tarnwick::testing::summaries;
using ::testing::ElementsAreArray;

TEST(PostalAddressDetector, FindsStreetLinesAndPostcodes) {
    const PostalAddressDetector detector;
    // Each expected string reads offset+length, the matched text, confidence, strength and label.
    // Offsets and lengths count UTF-16 units, not bytes: "Hauptstraße 5" is 13 units although its
    // UTF-8 form takes 14 bytes. Rows with an empty list are mostly near misses of an accepted
    // row, such as a lower-case street name or an unlisted state code.
    const struct {
        const char* input;
        std::vector<std::string> expected;
    } cases[] = {
        {"221B Baker Street", {"0+17 '221B Baker Street' 0.80 pattern Street address"}},
        {"10 Downing St.", {"0+14 '10 Downing St.' 0.80 pattern Street address"}},
        {"1600 Pennsylvania Avenue, Apt 5", {"0+31 '1600 Pennsylvania Avenue, Apt 5' 0.80 pattern Street address"}},
        {"10 downing street", {}},
        {"ul. Marszałkowska 10/12", {"0+23 'ul. Marszałkowska 10/12' 0.75 pattern Street address"}},
        {"Via Roma 12", {"0+11 'Via Roma 12' 0.75 pattern Street address"}},
        {"calle Mayor 5", {"0+13 'calle Mayor 5' 0.75 pattern Street address"}},
        {"Hauptstraße 5", {"0+13 'Hauptstraße 5' 0.75 pattern Street address"}},
        {"Kalverstraat 92", {"0+15 'Kalverstraat 92' 0.75 pattern Street address"}},
        {"Storgatan 3", {"0+11 'Storgatan 3' 0.75 pattern Street address"}},
        {"Haupt Straße 5", {}},
        {"12 bis, rue de la Paix", {"0+22 '12 bis, rue de la Paix' 0.75 pattern Street address"}},
        {"12 rue de la Paix Paris France", {"0+30 '12 rue de la Paix Paris France' 0.75 pattern Street address"}},
        {"SW1A 1AA", {"0+8 'SW1A 1AA' 0.85 pattern UK postcode"}},
        {"GIR 0AA", {"0+7 'GIR 0AA' 0.85 pattern UK postcode"}},
        {"sw1a 1aa", {}},
        {"NY 10001", {"0+8 'NY 10001' 0.80 pattern US state and ZIP code"}},
        {"CA 94105-1234", {"0+13 'CA 94105-1234' 0.80 pattern US state and ZIP code"}},
        {"XX 10001", {}},
        {"00-950 Warszawa", {"0+15 '00-950 Warszawa' 0.75 pattern Postcode and town"}},
        {"43-300 Bielsko-Biała", {"0+20 '43-300 Bielsko-Biała' 0.75 pattern Postcode and town"}},
        {"00-950 warszawa", {}},
        // Pattern by pattern, not by position: the street line comes first although it is later.
        {"SW1A 1AA, 10 Downing Street",
         {"10+17 '10 Downing Street' 0.80 pattern Street address", "0+8 'SW1A 1AA' 0.85 pattern UK postcode"}},
        // Overlapping pieces of different kinds are all reported.
        {"ul. Długa 5\n00-950 Warszawa",
         {"0+11 'ul. Długa 5' 0.75 pattern Street address", "12+15 '00-950 Warszawa' 0.75 pattern Postcode and town"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        const std::u16string input = u(c.input);
        // The matcher compares in order, so a row fixes the sequence of the detections as well as
        // their content, and an empty list requires that nothing is found.
        EXPECT_THAT(summaries(detector.detect(input), input), ElementsAreArray(c.expected)) << c.input;
    }
    EXPECT_EQ(detector.identifier(), u"rules.address");
    EXPECT_EQ(detector.categories(), CategorySet{EntityCategory::address});
}

TEST(PostalAddressDetector, UsesTheFieldsItIsMadeWith) {
    // Only two fields are replaced; the other patterns keep their defaults and must stay silent on
    // the input below.
    PostalAddressDetector::Fields fields;
    fields.identifier = u"custom.address";
    fields.polishPostcode = Pattern(u"\\d{5}");
    const PostalAddressDetector detector(fields);
    // The new pattern needs five digits in a row: "12345" has them, while "00-950", which the
    // default pattern accepts before a town, has only runs of two and three.
    const std::u16string input = u"12345 and 00-950 Warszawa";
    const auto found = detector.detect(input);
    // Stops the test here on a wrong count, since the lines below index the first element.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].text, u"12345");
    EXPECT_EQ(found[0].source, u"custom.address");
    // The label belongs to the field, not to the expression in it, so it survives the replacement.
    EXPECT_EQ(found[0].detail, u"Postcode and town");
}

// The street patterns match their words in any case but spell out the closure of their letter
// sets; they must match exactly what the wholly case-insensitive forms match.
TEST(PostalAddressDetector, StreetPatternsMatchTheirCaseInsensitiveForms) {
    // The spelt-out sets hold what the closed ones hold.
    const std::u16string all = everyCodePoint();
    // U+0345 is a combining mark, not a letter, but its case folding is the Greek letter iota, so
    // a case-insensitive \p{L} takes it in.
    EXPECT_EQ(matchedSpans(Pattern(uR"((?i)[\p{L}'.\-])"), all), matchedSpans(Pattern(uR"([\p{L}\u0345'.\-])"), all));
    // U+017F, the long s, folds to "s", and U+212A, the Kelvin sign, folds to "k".
    EXPECT_EQ(matchedSpans(Pattern(uR"((?i)[a-zA-Z])"), all), matchedSpans(Pattern(uR"([a-zA-Z\u017F\u212A])"), all));

    const Pattern continental(
        uR"re((?i)\b(?:ul\.|al\.|ulica|aleja|os\.|pl\.|rue|avenue|boulevard|bd|chemin|allée|impasse|via|viale|piazza|corso|calle|avenida|plaza|paseo|rua|travessa)[ \t]+[\p{L}'.\-]+(?:[ \t]+[\p{L}'.\-]+){0,4}?[ \t]+\d{1,5}[a-zA-Z]?(?:[ \t]*/[ \t]*\d{1,5}[a-zA-Z]?)?\b)re");
    const Pattern french(
        uR"re((?i)\b\d{1,4}(?:[ \t]?(?:bis|ter))?,?[ \t]+(?:rue|avenue|boulevard|bd|place|chemin|allée|impasse|quai|route)[ \t]+(?:d[eu']|des|la|le|l')?[ \t]?[\p{L}'\-]+(?:[ \t]+[\p{L}'\-]+){0,3})re");
    const std::u16string text =
        u"UL. Marsza\u0142kowska 12/4 A, ul. \u017Bo\u0142nierska 7\u017F, AL. Jerozolimskie 3\u212A, "
        u"Rue de la Paix 12b, ALL\u00C9E des Ch\u00EAnes 4, All\u00E9e Verte 9 / 2K, ulica \u0391\u0345 5, "
        u"12 BIS, RUE DE LA PAIX, 3ter Avenue d'Italie, 7 Boulevard L'Hospital, 45 QUAI Voltaire Nord, "
        u"5 route De Lyon, 8 place \u1FB3\u0345 Stra\u00DFe, Via Roma 1, calle Mayor 10, rua\tAugusta 3/1a";
    EXPECT_EQ(matchedSpans(PostalAddressDetector::defaultContinentalStreet(), text), matchedSpans(continental, text));
    EXPECT_EQ(matchedSpans(PostalAddressDetector::defaultFrenchStreet(), text), matchedSpans(french, text));
    EXPECT_GE(matchedSpans(french, text).size(), 5u);
    EXPECT_GE(matchedSpans(continental, text).size(), 6u);
}

// The start tests are asked only at the word starts found once per text (and kept for the next
// text on the thread): in turn, short texts, one with more starts than are kept, and short ones
// again must each give what the plain searches give.
TEST(PostalAddressDetector, SearchesAtWordStartsFindWhatPlainSearchesFind) {
    const PostalAddressDetector detector;
    std::u16string many;
    for (int i = 0; i < 70000; ++i) many += u"\u00E9 ";
    // The order matters: the long text stands between short ones, so that anything kept from one
    // text and wrongly reused for the next shows up as a difference.
    const std::vector<std::u16string> inputs = {
        u"12 Oak Road, SW1A 1AA London and 4 Elm Street",
        u"Z\u00FCrich Bahnhofstra\u00DFe 5 und ul. D\u0142uga 12/4, 00-950 Warszawa",
        u"a1 12 Main St x_12 Main Street _12 Main Street 12_ Main Street",
        u"\u0663 Main Street, \U0001D7D92 High Road, GIR 0AA, NY 10001 and CA 94105-1234",
        // Digits beyond ASCII only, after letters beyond ASCII.
        u"\u00C9mile, \u0663 Main Street",
        u"\u0141\u00F3d\u017A, \U0001D7D9 High Road",
        u"12 bis rue de la Paix, 3 Avenue Foch, Via Roma 10",
        many + u"12 Oak Road, SW1A 1AA",
        u"7 Mill Lane",
        u"E1 6AN",
    };
    std::size_t found = 0;
    for (const std::u16string& input : inputs) {
        const auto fast = detector.detect(input);
        std::vector<Detection> plain;
        {
            // Lives only to the closing brace, so the next input is searched the normal way again.
            guided::PlainSearchScope scope;
            plain = detector.detect(input);
        }
        // The message shows just the first 80 units, as one input is over 140,000 units long.
        ASSERT_EQ(fast, plain) << unicode::toUtf8(input.substr(0, 80));
        found += fast.size();
    }
    EXPECT_GE(found, 20u);
}

}  // namespace
}  // namespace tarnwick
