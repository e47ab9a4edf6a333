/*
 * Checks that the detectors' quicker searches give the same results as a plain search of the same
 * patterns. Generators driven by a seeded std::mt19937 join fragments into UTF-8 text, convert it
 * to UTF-16 and hand it both to a detector function and to its pattern searched directly; a
 * difference ends the test at once. The tests of whole detectors use fixed texts instead and get
 * their reference by running detect inside a PlainSearchScope. Two empty results also agree, so
 * every test but the first ends by demanding a minimum number of matches.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/detection/AddressBlockDetector.hpp"
#include "core/detection/GuidedSearch.hpp"
#include "core/detection/PostalAddressDetector.hpp"
#include "core/document/Unicode.hpp"

namespace tarnwick {
namespace {

// The detector searches its patterns in ways that skip hopeless positions; these tests hold those
// searches against a plain search of the same patterns on many generated lines made of the pieces
// addresses and their look-alikes are built from.
const std::vector<std::string>& pieces() {
    // Built once, on the first call. The generators index this list by random number, so adding,
    // removing or moving an entry changes the lines that a given seed produces, and with them the
    // match counts the tests require.
    static const std::vector<std::string> all = {
        "ul.", "al.", "pl.", "os.", "ulica", "aleja", "Długa", "Krótka", "5", "7a", "12", "10/12", "3-5", "lok.", "m.",
        "apt", "app.", "#", "00-950", "31-072", "Warszawa", "Kraków", "Bielsko-Biała", "10115", "Berlin", "Frankfurt",
        "am", "Main", "upon", "Kingston", "Thames", "SW1A", "1AA", "NW1", "6XE", "GIR", "0AA", "NY", "10001",
        "CA", "94105-1234", "Dublin", "D02", "XY45", "D6W", "ON", "M5V", "3L9", "1012", "AB", "SA", "Amsterdam", "D-",
        "A-", "1", "1234", "12345", "Floor", "1st", "2nd", "Flat", "Flat3", "Apt.", "Apt", "Apartment", "Suite",
        "Unit", "Unit-4", "Plot", "Room", "Office", "Lokal", "House", "Rose", "Business", "Park", "Tower", "Court",
        "Ste", "Building", "P.O.", "Box", "Postfach", "Skr.", "poczt.", "Wohnung", "A-B-C", "Aa", "aA", "x", "É",
        "Łódź", "O’Brien", "d'Arc", ".", "-", "–", "/", "’", "'", "Polska", "United", "Kingdom", "Zürich", "ß", "_",
        "٣٤", "𝐀", "Acme", "GmbH", "NIP", "ein", "EIN", "Road", "Main St.", "Q5’X",
    };
    return all;
}

const std::vector<std::string>& gaps() {
    // Repeats set the odds: a single blank is three of the thirteen entries and no gap at all is
    // two. The empty gap glues pieces together, so "Flat" and "5" can also come out as "Flat5".
    static const std::vector<std::string> all = {" ", " ", " ", "", "", ", ", ",", "\t", "  ", "; ", " - ", "\u00A0", "\r"};
    return all;
}

// Joins 1 to 12 random pieces with a random gap between neighbours, then ends about one line in
// three with a comma, half of those with a blank after it. The standard fixes the numbers mt19937
// yields but not how uniform_int_distribution maps them, so one seed can give other lines under
// another standard library.
std::u16string generatedLine(std::mt19937& random) {
    std::uniform_int_distribution<std::size_t> count(1, 12);
    std::uniform_int_distribution<std::size_t> piece(0, pieces().size() - 1);
    std::uniform_int_distribution<std::size_t> gap(0, gaps().size() - 1);
    std::string line;
    for (std::size_t n = count(random), i = 0; i < n; ++i) {
        if (i > 0) line += gaps()[gap(random)];
        line += pieces()[piece(random)];
    }
    if (random() % 3 == 0) line += random() % 2 ? ", " : ",";
    return unicode::fromUtf8(line);
}

// Taking the array by reference lets N be deduced, also from a braced list written in the call.
// Such a list is gone after the full expression, but the returned pointer stays good because it
// points at a string literal. Listing an option twice doubles its chance.
template <std::size_t N>
const char* pick(std::mt19937& random, const char* const (&options)[N]) {
    return options[random() % N];
}

// A street line or street part, often slightly broken, after some random pieces.
std::u16string generatedStreet(std::mt19937& random) {
    static const char* const premises[] = {"1st Floor", "Floor 2", "Flat 3", "Flat3", "Apt.4B", "Unit-5", "Rose House",
                                           "Acme Business Park", "Lokal 2", "Suite", "Room 1", "Floor", "St.Rose House",
                                           "x.Ab Tower", "Mr.Flat.2"};
    static const char* const prefixes[] = {"ul. ", "al.", "os. ", "", "", "ulica ", "pl."};
    static const char* const words[] = {"Długa", "Main", "de", "Foo-Bar", "O’Brien", "a", "x", "St.", "Ąb", "1"};
    static const char* const numbers[] = {"5", "12a", "10/12", "3 - 5", "7 lok. 3", "9m.2", "123456", "4 apt 2", "8#1"};
    static const char* const units[] = {", Apt 5", " Apt5", "Apt5", ".Apt 5", " #3", "Suite-9", " Floor.2", ", Unit",
                                        "AptApt7", "Ste 1x"};
    std::string s;
    // Half of the streets follow a random line, so a search has to find where the street part
    // begins instead of matching from the first character.
    if (random() % 2) s += unicode::toUtf8(generatedLine(random)) + pick(random, {" ", ", ", ""});
    for (int i = static_cast<int>(random() % 3); i > 0; --i) s += std::string(pick(random, premises)) + ", ";
    // Two orders are made: prefix, words and number, as in "ul. Długa 5", or number, words and
    // perhaps a unit, as in "12a Main, Apt 5".
    if (random() % 2) {
        s += pick(random, prefixes);
        for (int i = 1 + static_cast<int>(random() % 3); i > 0; --i) s += std::string(pick(random, words)) + " ";
        s += pick(random, numbers);
    } else {
        s += std::string(pick(random, numbers)) + pick(random, {" ", ", ", " "});
        // The last word gets no blank after it, so the unit's own first characters decide whether
        // it stands apart: "Main" with "Apt5" becomes "MainApt5", but with " Apt5" it stays two
        // words.
        for (int i = 1 + static_cast<int>(random() % 3); i > 0; --i)
            s += std::string(pick(random, words)) + (i > 1 ? " " : "");
        if (random() % 2) s += pick(random, units);
    }
    s += pick(random, {"", ",", ", ", " ,", ",\r", "\u2028"});
    return unicode::fromUtf8(s);
}

// A postcode of one of the forms, perhaps after a town and a comma, among random pieces.
std::u16string generatedPostcode(std::mt19937& random) {
    // The lists hold whole postcodes beside cut or lengthened ones, such as "ON M5V" or "NY 1000",
    // and towns may be empty. Near misses matter as much as real codes, since a quick search must
    // also reject what the pattern rejects.
    static const char* const towns[] = {"Toronto", "Dublin", "Cork", "New York", "London", "Frankfurt am Main",
                                        "Kingston upon Thames", "Bielsko-Biała", "St. John’s", "A-B", "x", ""};
    static const char* const codes[] = {"ON M5V 3L9", "QC H2X1Y4", "D02 XY45", "D6W 1234", "NY 10001", "CA  94105-1234",
                                        "SW1A 1AA", "NW16XE", "GIR 0AA", "00-950", "10115", "1012 AB", "1234",
                                        "D-10115", "A-1010", "ON M5V", "D0 XY45", "NY 1000"};
    std::string s;
    // The joins "-" and "" put other text directly against the town or the code, which tests how a
    // pattern treats the characters beside its match.
    if (random() % 2) s += unicode::toUtf8(generatedLine(random)) + pick(random, {" ", ", ", "-", ""});
    s += pick(random, towns);
    s += pick(random, {" ", ", ", ",", "\t", "  ", ""});
    s += pick(random, codes);
    if (random() % 2) s += std::string(pick(random, {" ", ", ", "-", ""})) + pick(random, towns);
    return unicode::fromUtf8(s);
}

// Every anchor pattern searched plainly over the line's own text, in table order.
std::vector<AddressBlockDetector::Anchor> plainAnchors(std::u16string_view text, Span line) {
    // The search sees the line alone, so neighbouring lines cannot affect a match at its edges.
    // Positions are then moved back into the whole text: a match at 3 in a line that starts at 20
    // is reported at 23. The result is ordered by pattern first and by position within a pattern,
    // and collectAnchors must keep that order because the vectors are compared element by element.
    const std::u16string_view own = text.substr(line.location, line.length);
    std::vector<AddressBlockDetector::Anchor> out;
    for (const auto& p : AddressBlockDetector::anchorPatterns())
        for (const auto& m : p.pattern.allMatches(own))
            out.push_back({Span{m.range().location + line.location, m.range().length}, p.strength});
    return out;
}

TEST(AddressBlockSearch, AnchorsAsAPlainSearchFindsThem) {
    // The fixed seed repeats the same sequence on each run, so a failing line can be reproduced.
    std::mt19937 random(7);
    for (int round = 0; round < 1500; ++round) {
        // A few lines in one text, so that each line is searched beside its neighbours.
        std::u16string text;
        const int lineCount = 1 + static_cast<int>(random() % 3);
        for (int i = 0; i < lineCount; ++i) {
            if (i > 0) text += random() % 2 ? u"\n" : u"\r\n";
            text += random() % 2 ? generatedPostcode(random) : generatedLine(random);
        }
        const auto lines = AddressBlockDetector::lineRanges(text);
        std::vector<std::vector<AddressBlockDetector::Anchor>> expectedByLine;
        for (const Span line : lines) {
            const std::u16string_view own = std::u16string_view(text).substr(line.location, line.length);
            const auto expected = plainAnchors(text, line);
            // Each line is first searched on its own. The later call over all lines must give the
            // same lists, which would fail if something kept from one line leaked into the next.
            ASSERT_EQ(AddressBlockDetector::collectAnchors(text, line), expected) << unicode::toUtf8(own);
            expectedByLine.push_back(expected);
        }
        // One scanner over all the lines, keeping what it made for one line's searches for the next.
        ASSERT_EQ(AddressBlockDetector::collectAnchors(text, lines), expectedByLine) << unicode::toUtf8(text);
    }
}

// The same with digits of other scripts, capitals beyond ASCII and other blanks and dashes in
// place of some ASCII ones: lines with such units are judged by their ASCII units alone.
TEST(AddressBlockSearch, AnchorsOnLinesBeyondAsciiAsAPlainSearchFindsThem) {
    std::mt19937 random(13);
    const auto varied = [&](std::u16string line) {
        std::u16string out;
        for (char16_t c : line) {
            // One roll serves each character: a digit is replaced on three of its eight values, a
            // capital, blank or hyphen on one. Much of the line therefore stays ASCII and can
            // still form an anchor.
            const unsigned roll = random() % 8;
            if (c >= u'0' && c <= u'9' && roll == 0) {
                out += static_cast<char16_t>(0x0660 + (c - u'0'));  // Arabic-Indic
            } else if (c >= u'0' && c <= u'9' && roll == 1) {
                out += static_cast<char16_t>(0xFF10 + (c - u'0'));  // full width
            } else if (c >= u'0' && c <= u'9' && roll == 2) {
                out += u"\U0001D7CE";  // a digit of two units
                // Digits beyond the basic plane take two UTF-16 units, and only the second differs
                // between them. For '5' the low unit 0xDFCE becomes 0xDFD3, and even '9' gives
                // 0xDFD7, which is still a low surrogate, so the pair stays well formed.
                out.back() = static_cast<char16_t>(out.back() + (c - u'0'));
            } else if (c >= u'A' && c <= u'Z' && roll == 0) {
                // Picks one of four single-unit capitals by character code, so a given letter is
                // replaced by the same one each time: 'A' is 65, which leaves 1, and becomes
                // U+00D6.
                out += u"\u0141\u00D6\u0416\u00C9"[c % 4];
            } else if (c == u' ' && roll == 0) {
                out += random() % 2 ? u'\u00A0' : u'\u2009';
            } else if (c == u'-' && roll == 0) {
                out += u'\u2011';
            } else {
                out += c;
            }
        }
        return out;
    };
    // Counts the anchors of the plain search. Without the minimum at the end, replacements that
    // broke every postcode would let the test pass on empty lists.
    std::size_t found = 0;
    for (int round = 0; round < 1500; ++round) {
        const std::u16string text = varied(random() % 3 ? generatedPostcode(random) : generatedLine(random));
        for (const Span line : AddressBlockDetector::lineRanges(text)) {
            const std::u16string_view own = std::u16string_view(text).substr(line.location, line.length);
            const auto expected = plainAnchors(text, line);
            found += expected.size();
            ASSERT_EQ(AddressBlockDetector::collectAnchors(text, line), expected) << unicode::toUtf8(own);
        }
    }
    EXPECT_GT(found, 300u);
}

TEST(AddressBlockSearch, StreetPartBeforeAnAnchorAsAPlainSearchFindsIt) {
    std::mt19937 random(11);
    const Pattern& pattern = AddressBlockDetector::inlineStreetPattern();
    // found counts parts with a match; inside counts those where it starts after position 0, the
    // cases in which a wrongly skipped start would show.
    int found = 0, inside = 0;
    for (int round = 0; round < 4000; ++round) {
        std::u16string part = round % 2 ? generatedStreet(random) : generatedLine(random);
        if (random() % 4 != 0) part += random() % 2 ? u", " : u",";
        const auto plain = pattern.firstMatch(part);
        const auto fast = AddressBlockDetector::inlineStreetStart(part);
        // Presence is compared before position, so fast is known to hold a value when it is
        // dereferenced below. Only the start is compared, as inlineStreetStart returns no length.
        ASSERT_EQ(fast.has_value(), plain.has_value()) << unicode::toUtf8(part);
        if (plain) {
            ASSERT_EQ(*fast, static_cast<std::size_t>(plain->range().location)) << unicode::toUtf8(part);
            ++found;
            inside += plain->range().location > 0 ? 1 : 0;
        }
    }
    // The generator makes street parts often enough, and often after other text.
    EXPECT_GT(found, 300);
    EXPECT_GT(inside, 100);
}

TEST(AddressBlockSearch, StreetLinesAsThePatternDecides) {
    std::mt19937 random(13);
    const Pattern& pattern = AddressBlockDetector::streetLinePattern();
    int matched = 0;
    for (int round = 0; round < 6000; ++round) {
        std::u16string line = round % 2 ? generatedStreet(random) : generatedLine(random);
        // The number in front gives many lines a leading house number. Rounds divisible by three
        // are both odd and even, so lines of both generators receive it.
        if (round % 3 == 0) line = u"12 " + line;
        const bool plain = pattern.foundIn(line);
        ASSERT_EQ(AddressBlockDetector::isStreetLine(line), plain) << unicode::toUtf8(line);
        matched += plain ? 1 : 0;
    }
    EXPECT_GT(matched, 400);
}

// Short texts such as table cells: both address detectors pass over those that cannot hold a
// match (no digit, no letter or no capital) before searching them, and a digit, letter or
// capital beyond ASCII must count there.
TEST(AddressBlockSearch, ShortTextsAsAPlainSearchFindsThem) {
    const char* const texts[] = {
        "12-345 Żółć", "00-950 ŻÓŁĆ", "٠٠-٩٥٠ Żółć", "\U0001D7CE\U0001D7CF-345 Żółć", "١٢-٣٤٥ Łąka",
        "Łąka 7, 12-345 Żółć", "x 12-345 Ółą", "12345 Ćma", "A-1010 Wien", "SW1A 1AA", "ul. Żółć 5",
        "+48 601 234 567", "02.11.1962", "12-345", "Żółć", "12 Main Street", "Hauptstraße 12"};
    const AddressBlockDetector blocks;
    const PostalAddressDetector postal;
    std::size_t found = 0;
    for (const char* utf8 : texts) {
        const std::u16string text = unicode::fromUtf8(utf8);
        // Both pointers are cast to the base class because a braced list in a range-based for
        // needs elements of one type.
        for (const Detector* detector : {static_cast<const Detector*>(&blocks), static_cast<const Detector*>(&postal)}) {
            std::vector<Detection> plain;
            {
                // The scope object lives just for this inner block, so the reference is computed
                // while it exists and the detect call in the assertion runs after it has been
                // destroyed. Without the block both calls would run under it and the comparison
                // would prove nothing.
                guided::PlainSearchScope scope;
                plain = detector->detect(text);
            }
            ASSERT_EQ(detector->detect(text), plain) << unicode::toUtf8(detector->identifier()) << " on " << utf8;
            found += plain.size();
        }
    }
    EXPECT_GT(found, 15u);
}

// A company-registration label on a line near a block makes it a business address; the label is
// looked for only where one of its forms can begin, in any letter case.
TEST(AddressBlockSearch, CompanyLabelsNearABlockAsThePatternFindsThem) {
    // Beside ordinary labels, the list has the Kelvin sign for K and the long s for s, which match
    // those letters when case is ignored, and labels with letters or blanks in the wrong place,
    // such as "NIPs" and "H RB". No outcome is listed for a label: the plain search decides it.
    const char* const labels[] = {"NIP", "nip:", "REGON", "Registration No.", "reg. no", "KRS", "VAT", "vat reg",
                                  "USt-IdNr.", "ustid", "TVA", "BTW", "P.IVA", "p. iva", "P\tIVA", "PIVA", "p.iva",
                                  "CIF", "EIN", "ein", "Company number", "COMPANY REG", "CRN", "HRB", "hra",
                                  "\u212ARS", "U\u017Ft-IdNr", "x NIP", "NIPs", "aVAT", "PP IVA", "Pre IVA", "H RB"};
    const AddressBlockDetector blocks;
    std::size_t business = 0;
    for (const char* label : labels) {
        const std::u16string line = unicode::fromUtf8(std::string("Acme ") + label + " 5260001246");
        // The label line stands above the block, below it, and between a heading and the street,
        // so the search is tried in both directions and with a line further away.
        for (const std::u16string& text : {line + u"\n12-345 Żółć", u"12-345 Żółć\n" + line,
                                           u"Adres:\n" + line + u"\nul. Długa 5\n00-950 Warszawa"}) {
            std::vector<Detection> plain;
            {
                guided::PlainSearchScope scope;
                plain = blocks.detect(text);
            }
            const auto fast = blocks.detect(text);
            ASSERT_EQ(fast, plain) << unicode::toUtf8(text);
            // By this point fast equals plain, so counting either gives the same number. The
            // minimum of more than 40 over the 99 texts makes sure labels really turn blocks into
            // business addresses.
            for (const auto& d : fast) business += d.category == EntityCategory::businessAddress ? 1 : 0;
        }
    }
    EXPECT_GT(business, 40u);
}

}  // namespace
}  // namespace tarnwick
