#include "core/detection/CountryNames.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tarnwick
