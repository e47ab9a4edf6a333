/*
 * Times the address block detector on texts of about longlines::lineLength characters and fails
 * when one takes as long as the shared bound or longer. The helpers repeated and numbered build
 * the inputs, each a shape on which a search could go over the same characters again and again.
 * One detector serves them all, after a short untimed call. What detect returns is thrown away, so
 * these cases guard speed and say nothing about which blocks are found.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/detection/AddressBlockDetector.hpp"
#include "tests/detection/LongLines.hpp"
#include "tests/detection/TestSupport.hpp"

namespace tarnwick {
namespace {

using longlines::repeated;

constexpr std::size_t length = longlines::lineLength;

// Counts up from 10000 so that the five-digit numbers differ from piece to piece, where repeated
// would give equal ones. With the suffix " Aaa " a piece has ten characters; the last piece is
// kept whole, so the text can run a little past length.
std::u16string numbered(const char* suffix) {
    std::u16string out;
    for (int k = 10'000; out.size() < length; ++k) out += u(std::to_string(k) + suffix);
    return out;
}

// Texts of about 20 000 characters on which the address patterns, searched plainly, backtrack over
// long runs from every position, or on which each of many blocks would look back over the whole
// line: seconds each.
TEST(AddressBlockOnLongLines, StaysLinear) {
    // The digit goes in the middle so that a search meets a long run of capitals both before and
    // after it.
    std::u16string capitals = repeated("A", length);
    capitals[length / 2] = u'7';
    const std::vector<std::pair<const char*, std::u16string>> texts = {
        {"hyphenated capitals", repeated("A-B-C-", length)},
        {"hyphenated capitals, one digit", repeated("A-B-C-", length - 1) + u"1"},
        {"capitals, one digit", capitals},
        {"capital words, one digit", repeated("ABCDEFGH ", length - 1) + u"1"},
        {"one long word before a postcode", repeated("A-B-", length - 20) + u" 00-950 Warszawa"},
        {"one long word, then no street part", repeated("A-B-", length - 30) + u"X 5 6, 00-950 Warszawa"},
        {"capitals before five digits", repeated("A", length - 10) + u" 12345"},
        {"weak anchors with other words", numbered(" Aaa ")},
        {"repeated weak anchors", repeated("Aa 12345 ", length)},
        {"UK postcodes", repeated("SW1A 1AA ", length)},
        {"towns before postcodes", repeated("Aa 12-345 ", length)},
        {"Dutch-like postcodes", repeated("1234 AB ", length)},
        {"blocks after a company name", u"Acme Sp. z o.o., " + repeated("ul. Długa 5, 00-950 Warszawa ", length)},
        {"blocks with countries", repeated("00-950 Warszawa - Aaaa ", length)},
        {"unit words glued together", repeated("Unit", length - 20) + u"5, 00-950 Warszawa"},
        {"street prefixes glued together", repeated("ul.A-", length - 20) + u" 5, 00-950 Warszawa"},
        {"premises parts", repeated("Aa House, ", length - 20) + u"00-950 Warszawa"},
        {"capitals, then a comma", repeated("A", length - 20) + u" 5, 00-950 Warszawa"},
        {"unit-like letters, then a comma", repeated("Ap", length - 20) + u"5, 00-950 Warszawa"},
        {"full stops and capitals, then a comma", repeated("A.", length - 20) + u" 5, 00-950 Warszawa"},
        {"long street line above", repeated("Aaaa ", length) + u"5\n00-950 Warszawa"},
        {"unit words in a street line above", u"12 " + repeated("Apt", length) + u"Q5’X\n00-950 Warszawa"},
        {"lines of anchors", repeated("00-950 Warszawa\n", length)},
        {"labelled lines", repeated("Adres: 00-950 Warszawa\n", length)},
        {"companies above blocks", repeated("Acme GmbH\nMusterstraße 1\n10115 Berlin\n", length)},
    };
    // The short call comes before the timing so that work done only on first use is not charged to
    // the first text.
    const AddressBlockDetector detector;
    (void)detector.detect(u"ul. Długa 5\n00-950 Warszawa");
    for (const auto& [name, input] : texts) {
        // EXPECT rather than ASSERT lets the remaining shapes run after a slow one, and the name
        // tells which it was.
        EXPECT_LT(longlines::fastestMilliseconds([&] { (void)detector.detect(input); }), longlines::boundMilliseconds)
            << name;
    }
}

}  // namespace
}  // namespace tarnwick
