#include "core/detection/CountryNames.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/detection/DetectionEngine.hpp"
#include "core/document/Unicode.hpp"
#include "tests/detection/TestSupport.hpp"

namespace tarnwick {
namespace {

TEST(CountryNames, Contains) {
    struct Case {
        std::string text;
        bool expected;
    };
    const std::vector<Case> cases{
        {"Germany", true},
        {"Germany.", true},
        {"Germany..", false},
        {"(Poland)", true},
        {"\u201CPolska\u201D,", true},
        {"U.S.A.", true},
        {"U.K.", true},
        {"the Netherlands", true},
        {"The United Kingdom", false},  // the leading article is the caller's business
        {"  UNITED \n  states ", true},
        {"Bank of Poland", false},
        {"Österreich", true},
        {"O\u0308sterreich", true},  // decomposed spelling
        {"ΕΛΛΆΔΑ", true},
        {"EU", true},
        {"Poland-", false},
        {"", false},
        {" ,;: ", false},
        {"...", false},
        {"united states of america united states of america", false},
        // ASCII spellings: case, white space of every kind between and around words, trimmed marks.
        {"GERMANY", true},
        {"\tFrance\x0B", true},
        {"france\x1C", false},
        {"'Spain',", true},
        {"united \f kingdom.", true},
        {"Czech\r\nRepublic", true},
        {"u.s.", true},
        {"U.S.A..", true},
        {"Ireland_", false},
        {"\"Sri  Lanka\";", true},
        {"  . ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CountryNames::contains(u(c.text)), c.expected);
    }
    EXPECT_EQ(CountryNames::names().size(), 300u);
}

TEST(NormalizedTermKey, TrimsLowercasesAndJoinsWords) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"  ACME   Inc. ", "acme inc"},
        {"Acme Inc", "acme inc"},
        {"acme inc", "acme inc"},
        {"Acme, Inc.", "acme, inc"},
        {"Acme-Inc", "acme-inc"},
        {"\u00BFQu\u00E9?\tTal\u00A1", "qu\u00E9? tal"},
        {"Cafe\u0301", "caf\u00E9"},
        {"\u0130stanbul", "i\u0307stanbul"},
        {"...", ""},
        {" \n ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(normalizedTermKey(u(c.text)), u(c.expected));
    }
}

// Words are split a unit at a time where no unit needs the character walk; the keys must be what
// the walk gives, with every unit below U+0300 between the words, CR LF and combining marks too.
TEST(NormalizedTermKey, WordsSplitAsTheCharacterWalkSplitsThem) {
    const auto walked = [](std::u16string_view text) {
        std::u16string joined;
        for (const std::u16string& word : whitespaceSplit(unicode::lowercased(text))) {
            if (!joined.empty()) joined += u' ';
            joined += word;
        }
        return unicode::nfc(joined);
    };
    std::vector<std::u16string> gaps = {u"\r\n", u"\n\r", u" \u0301", u"\u0301 ", u"\u00A0\u0308", u"\u2028", u"\u3000"};
    for (char16_t c = 1; c < 0x300; ++c) gaps.emplace_back(1, c);
    for (const std::u16string& gap : gaps) {
        const std::u16string text = u"Ab" + gap + u"c\u00C9" + gap + gap + u"\u0141";
        EXPECT_EQ(normalizedTermKey(text), walked(text)) << unicode::toUtf8(text);
    }
}

}  // namespace
}  // namespace tarnwick
