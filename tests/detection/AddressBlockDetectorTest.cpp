/*
 * Checks AddressBlockDetector from two sides: the blocks it finds in short texts, and the static
 * line helpers on their own. The block cases pass a text to `blocks`, which turns each detection
 * into one string, so category, text, confidence and detail are compared at once and in the order
 * `detect` returns them. The helper cases work on spans of UTF-16 code units, written as start and
 * length, and turn the result into UTF-8 where they compare text. No state passes from one case to
 * the next, because `blocks` builds a new detector for each call.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/detection/AddressBlockDetector.hpp"
#include "tests/detection/TestSupport.hpp"

namespace tarnwick {
namespace {


// "<category> '<text>' <confidence> <detail>", checking that the text is the span's and that the
// strength and source are the detector's.
std::vector<std::string> blocks(std::u16string_view source) {
    std::vector<std::string> out;
    for (const auto& d : AddressBlockDetector().detect(source)) {
        // Two decimals hide floating-point noise: a value a hair below 0.88 still prints as
        // "0.88".
        char confidence[16];
        std::snprintf(confidence, sizeof confidence, "%.2f", d.confidence);
        // A missing detail prints as "?", which stands in none of the expected strings, so it
        // fails the comparison instead of passing unseen.
        std::string s = std::string(rawValue(d.category)) + " '" + unicode::toUtf8(d.text) + "' " + confidence + " " +
                        unicode::toUtf8(d.detail.value_or(u"?"));
        // Mismatches are added to the string instead of being asserted here. The expected strings
        // have no such suffix, so the comparison fails under the name of its case and shows what
        // was wrong.
        if (d.text != clampedSubstring(source, d.span)) s += " [text differs from span]";
        if (d.strength != DetectionStrength::pattern || d.source != u"rules.addressBlock") s += " [strength or source]";
        out.push_back(s);
    }
    return out;
}

// An empty `expected` means that nothing may be detected in `input`. Line breaks in `input` count,
// since the detector works line by line.
struct Case {
    const char* name;
    const char* input;
    std::vector<std::string> expected;
};

// The confidence tells which evidence was found. With a street part it is 0.88 for both kinds of
// anchor. Without one, a strong anchor such as "00-950 Warszawa" gets 0.80, and a weak one such as
// "10115 Berlin" gets 0.70 if it has the line to itself; "Invoice 12345 Total" gives nothing.
TEST(AddressBlockDetector, Blocks) {
    // Nearness decides what joins a block. A street on the line above is taken in, but not one
    // beyond two other lines or an empty line. A company name or registration label turns the
    // category into a business address without becoming part of the text, and three lines above
    // the street it no longer counts. A street used by one block isn't used again: of two
    // postcodes below one street, the second stands alone with 0.80.
    const std::vector<Case> cases = {
        {"street line above the postcode, name line left out",
         "Jan Kowalski\nul. Długa 5\n00-950 Warszawa",
         {"address 'ul. Długa 5\n00-950 Warszawa' 0.88 Postal address"}},
        {"registration label below makes it a business; the block still ends at the town",
         "Jan Kowalski\nul. Długa 5\n00-950 Warszawa\nNIP: 123-456-78-90",
         {"businessAddress 'ul. Długa 5\n00-950 Warszawa' 0.88 Business address"}},
        {"street part on the anchor's line, after a name that is no company",
         "Acme, ul. Długa 5, 00-950 Warszawa",
         {"address 'ul. Długa 5, 00-950 Warszawa' 0.88 Postal address"}},
        {"company name before the street part", "Acme Sp. z o.o., ul. Długa 5, 00-950 Warszawa",
         {"businessAddress 'ul. Długa 5, 00-950 Warszawa' 0.88 Business address"}},
        {"company name on the line above the street", "Acme GmbH\nMusterstraße 1\n10115 Berlin",
         {"businessAddress 'Musterstraße 1\n10115 Berlin' 0.88 Business address"}},
        {"field label is not part of the block", "Adres: ul. Długa 5\n00-950 Warszawa",
         {"address 'ul. Długa 5\n00-950 Warszawa' 0.88 Postal address"}},
        {"weak anchor with a street line", "Musterstraße 1\n10115 Berlin",
         {"address 'Musterstraße 1\n10115 Berlin' 0.88 Postal address"}},
        {"weak anchor alone on its line", "10115 Berlin", {"address '10115 Berlin' 0.70 Postcode and town"}},
        {"strong anchor without a town", "SW1A 1AA", {"address 'SW1A 1AA' 0.80 Postcode and town"}},
        {"weak anchor among other words", "Invoice 12345 Total", {}},
        {"weak anchor and a country", "10115 Berlin, Deutschland",
         {"address '10115 Berlin, Deutschland' 0.70 Postcode and town"}},
        {"town with a joining word", "60311 Frankfurt am Main",
         {"address '60311 Frankfurt am Main' 0.70 Postcode and town"}},
        {"country after a comma", "00-950 Warszawa, Polska",
         {"address '00-950 Warszawa, Polska' 0.80 Postcode and town"}},
        {"country on the next line", "00-950 Warszawa\nPolska",
         {"address '00-950 Warszawa\nPolska' 0.80 Postcode and town"}},
        {"a next line that is no country", "00-950 Warszawa\nWarszawa Centrum",
         {"address '00-950 Warszawa' 0.80 Postcode and town"}},
        {"two blocks on one line, each with its street",
         "ul. Długa 5, 00-950 Warszawa; ul. Krótka 7, 31-072 Kraków",
         {"address 'ul. Długa 5, 00-950 Warszawa' 0.88 Postal address",
          "address 'ul. Krótka 7, 31-072 Kraków' 0.88 Postal address"}},
        {"a company before the first block of a line does not reach the second",
         "Acme Sp. z o.o., ul. Długa 5, 00-950 Warszawa; Jan Nowak, ul. Krótka 7, 31-072 Kraków",
         {"businessAddress 'ul. Długa 5, 00-950 Warszawa' 0.88 Business address",
          "address 'ul. Krótka 7, 31-072 Kraków' 0.88 Postal address"}},
        {"a street line taken by one block is not taken again",
         "ul. Długa 5\n00-950 Warszawa\n00-951 Warszawa",
         {"address 'ul. Długa 5\n00-950 Warszawa' 0.88 Postal address",
          "address '00-951 Warszawa' 0.80 Postcode and town"}},
        {"street line three lines up", "ul. Długa 5\nx\ny\n00-950 Warszawa",
         {"address '00-950 Warszawa' 0.80 Postcode and town"}},
        {"street line beyond an empty line", "ul. Długa 5\n\n00-950 Warszawa",
         {"address '00-950 Warszawa' 0.80 Postcode and town"}},
        {"two street lines", "Flat 3\n221B Baker Street\nLondon NW1 6XE\nUnited Kingdom",
         {"address 'Flat 3\n221B Baker Street\nLondon NW1 6XE\nUnited Kingdom' 0.88 Postal address"}},
        {"carriage returns stay inside, not at the end", "ul. Długa 5\r\n00-950 Warszawa\r\n",
         {"address 'ul. Długa 5\r\n00-950 Warszawa' 0.88 Postal address"}},
        {"German article ein is no registration label", "Das ist ein Brief\nMusterstraße 1\n10115 Berlin",
         {"address 'Musterstraße 1\n10115 Berlin' 0.88 Postal address"}},
        {"EIN in capitals is one", "EIN 12-3456789\nMusterstraße 1\n10115 Berlin",
         {"businessAddress 'Musterstraße 1\n10115 Berlin' 0.88 Business address"}},
        {"label three lines above the block is too far", "VAT 123\nx\ny\nul. Długa 5\n00-950 Warszawa",
         {"address 'ul. Długa 5\n00-950 Warszawa' 0.88 Postal address"}},
        {"US, Canadian, Irish and Dutch forms",
         "New York, NY 10001\nToronto ON M5V 3L9\nDublin, D02 XY45\n1012 AB Amsterdam",
         {"address 'New York, NY 10001' 0.80 Postcode and town", "address 'Toronto ON M5V 3L9' 0.80 Postcode and town",
          "address 'Dublin, D02 XY45' 0.80 Postcode and town", "address '1012 AB Amsterdam' 0.80 Postcode and town"}},
        {"premises before the street on the anchor's line",
         "Rose House, 2nd Floor, 12 Main Road, London SW1A 1AA",
         {"address 'Rose House, 2nd Floor, 12 Main Road, London SW1A 1AA' 0.88 Postal address"}},
        // A street part never takes in the name, verb or label before the street, nor the town the
        // next sentence.
        {"person and verb before a street prefix", "Dr. Jan Kowalski lives at ul. Długa 5, 00-950 Warszawa. Kowalski pays.",
         {"address 'ul. Długa 5, 00-950 Warszawa.' 0.88 Postal address"}},
        {"person and verb before a street word", "Anna Schmidt wohnt Musterstraße 5, 10115 Berlin.",
         {"address 'Musterstraße 5, 10115 Berlin.' 0.88 Postal address"}},
        {"label and verb before a street word", "Unsere Anschrift lautet Musterstraße 5, 10115 Berlin.",
         {"address 'Musterstraße 5, 10115 Berlin.' 0.88 Postal address"}},
        {"verb and preposition before a street name", "Jan Kowalski lives at Długa 5, 00-950 Warszawa",
         {"address 'Długa 5, 00-950 Warszawa' 0.88 Postal address"}},
        {"a given name before a street word", "Anna Musterstraße 5, 10115 Berlin",
         {"address 'Musterstraße 5, 10115 Berlin' 0.88 Postal address"}},
        {"capitalised words of the street stay", "Alte Musterstraße 5, 10115 Berlin",
         {"address 'Alte Musterstraße 5, 10115 Berlin' 0.88 Postal address"}},
        {"lower-case words inside a street name stay", "Via della Spiga 5, 20121 Milano",
         {"address 'Via della Spiga 5, 20121 Milano' 0.88 Postal address"}},
        {"an abbreviation inside a town stays", "Hauptstraße 5, 9000 St. Gallen",
         {"address 'Hauptstraße 5, 9000 St. Gallen' 0.88 Postal address"}},
        {"fewer than six code units", "SW1A1", {}},
        {"no digits", "ul. Długa\nWarszawa", {}},
    };
    // The table is in UTF-8 and `u` turns it into UTF-16 for the detector. EXPECT lets the
    // remaining cases run after a failure.
    for (const auto& c : cases) EXPECT_EQ(blocks(u(c.input)), c.expected) << c.name;
}

// The helpers are tested directly because a wrong offset in one of them would show in the block
// cases merely as a missing or misplaced block.
TEST(AddressBlockDetector, LineOperations) {
    using D = AddressBlockDetector;
    // "a" is at 0, the carriage return at 1 and the line feed at 2, so "bc" starts at 3. Neither
    // line-end character belongs to a range. The line feed at 5 is followed by an empty last line
    // at 6.
    EXPECT_EQ(D::lineRanges(u"a\r\nbc\n"), (std::vector<Span>{{0, 1}, {3, 2}, {6, 0}}));
    // Empty text still has one line, of length 0.
    EXPECT_EQ(D::lineRanges(u""), (std::vector<Span>{{0, 0}}));
    EXPECT_EQ(D::lineRanges(u"a\rb"), (std::vector<Span>{{0, 3}}));  // a lone carriage return ends no line

    // `content` is what stays after blanks at both ends and a leading field label are taken off.
    struct ContentCase {
        const char* line;
        const char* content;
    };
    // A label needs something after it: "Adres:" alone stays whole. "12: x" stays too, so digits
    // before a colon make no label. The no-break space and the tab are trimmed like plain spaces.
    for (const auto& c : std::vector<ContentCase>{{"  Adres: ul. Długa 5 ", "ul. Długa 5"},
                                                  {"Adres:", "Adres:"},
                                                  {"\u00A0\tx\t", "x"},
                                                  {"Ship to / Bill to: 5 Main St", "5 Main St"},
                                                  {"12: x", "12: x"},
                                                  {"", ""}}) {
        const std::u16string t = u(c.line);
        // The whole string is passed as one line, from 0 to its length in code units. That length
        // differs from the byte count in the table, as "ł" is two bytes in UTF-8 but one unit
        // here.
        const Span range = D::contentRange(t, Span{0, static_cast<std::int64_t>(t.size())});
        EXPECT_EQ(unicode::toUtf8(clampedSubstring(t, range)), c.content) << c.line;
    }

    // A null `country` means that none may be found.
    struct CountryCase {
        const char* rest;  // what follows the anchor on its line
        const char* country;
    };
    // A country has to follow a comma or a dash. " Polska" has just a space before it, and in "x,
    // Polska" other text comes before the comma. The range ends with the known name: the full
    // stop, "Ltd" and "of America" stay outside it, while "United Arab Emirates" is taken whole.
    for (const auto& c : std::vector<CountryCase>{{", Polska.", "Polska"},
                                                  {" – United Kingdom Ltd", "United Kingdom"},
                                                  {" - United Arab Emirates", "United Arab Emirates"},
                                                  {" - United States of America", "United States"},
                                                  {", Foo", nullptr},
                                                  {", ", nullptr},
                                                  {" Polska", nullptr},
                                                  {"x, Polska", nullptr}}) {
        // "12345 A" is seven code units long, so the anchor ends at 7 and `rest` starts there.
        const std::u16string t = u"12345 A" + u(c.rest);
        const auto found = D::countryAfterAnchor(t, 7, static_cast<std::int64_t>(t.size()));
        if (!c.country) {
            EXPECT_FALSE(found) << c.rest;
            continue;
        }
        // ASSERT, not EXPECT, because the next line dereferences the result.
        ASSERT_TRUE(found) << c.rest;
        EXPECT_EQ(unicode::toUtf8(clampedSubstring(t, *found)), c.country);
    }

    // The units are x at 0, space at 1, comma at 2, semicolon at 3, line feed at 4, em space at 5
    // and y at 6. The end is exclusive: 1 to 6 covers separators alone, and 1 to 7 takes in the y.
    const std::u16string blank = u"x ,;\n\u2003y";
    EXPECT_TRUE(D::isBlankBetween(blank, 1, 6));
    EXPECT_FALSE(D::isBlankBetween(blank, 1, 7));
    // A start beyond the end leaves nothing between the two, which counts as blank.
    EXPECT_TRUE(D::isBlankBetween(blank, 5, 2));

    // `only` is true when nothing of weight stands beside the anchor on its line.
    struct OnlyCase {
        const char* line;
        bool only;
    };
    // Punctuation, a second anchor, a country in brackets and a leading label are all allowed. The
    // colon makes the difference: "Invoice:" before the anchor passes as a label, while "to"
    // before it or "Invoice" after it is an ordinary word and fails.
    for (const auto& c : std::vector<OnlyCase>{{"10115 Berlin", true},
                                               {"10115 Berlin; 10115 Berlin.", true},
                                               {"Adres: 10115 Berlin (Germany)", true},
                                               {"10115 Berlin Invoice", false},
                                               {"Invoice: 10115 Berlin", true},
                                               {"to 10115 Berlin", false}}) {
        const std::u16string t = u(c.line);
        // Finds the first occurrence, so in the line with two anchors the second one has to be
        // recognised by the helper itself. The length 12 is five digits, a space and the six
        // letters of "Berlin".
        const auto at = t.find(u"10115 Berlin");
        EXPECT_EQ(D::lineHoldsOnlyAnchor(t, Span{static_cast<std::int64_t>(at), 12},
                                         Span{0, static_cast<std::int64_t>(t.size())}),
                  c.only)
            << c.line;
    }

    const std::u16string spaced = u(" \u2003 00-950 Warszawa");
    EXPECT_TRUE(D::startsLineContent(spaced, Span{3, 15}, Span{0, 18}));
    // The word "x" stands before the anchor at 2, so the anchor doesn't start the line's content.
    const std::u16string after = u("x 00-950 Warszawa");
    EXPECT_FALSE(D::startsLineContent(after, Span{2, 15}, Span{0, 17}));
    // "Adres: " takes up seven units and is passed over as a label, so an anchor at 7 still counts
    // as the start.
    const std::u16string labelled = u("Adres: 00-950 Warszawa");
    EXPECT_TRUE(D::startsLineContent(labelled, Span{7, 15}, Span{0, 22}));
}

}  // namespace
}  // namespace tarnwick
