#include <gtest/gtest.h>

#include "core/document/Unicode.hpp"
#include "core/office/SheetNames.hpp"

using namespace tarnwick;

// Placeholders and the rest of a masked name become a name Excel and LibreOffice both accept.
TEST(SheetNames, MaskedNamesBecomeAcceptedNames) {
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"[PERSON_1]", u"(PERSON_1)"},
        {u"[PERSON_1] 2023", u"(PERSON_1) 2023"},
        {u"Q1: a/b\\c*d?", u"Q1_ a_b_c_d_"},
        {u"'[PERSON_1]'", u"_(PERSON_1)_"},
        {u"[PERSON_1], [PERSON_2], [PERSON_3]", u"(PERSON_1), (PERSON_2), (PERSON"},
        {u"", u"Sheet"},
    };
    for (const auto& [masked, accepted] : cases) EXPECT_EQ(SheetNames::acceptedName(masked), accepted) << unicode::toUtf8(masked);
    // No half of a surrogate pair is left at the cut.
    const std::u16string emoji = u"[PERSON_1] and co.  \U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600";
    EXPECT_EQ(SheetNames::acceptedName(emoji).size(), 30u);
}

// New names never clash with each other or with the sheets kept, in any letter case.
TEST(SheetNames, RenamesAreUniqueInTheWorkbook) {
    const std::vector<std::u16string> all = {u"Jane", u"JANE", u"(person_1)", u"Staff", u"Anna Nowak-Kowalska i Jan Kowalski"};
    const auto renames = SheetNames::renames({{u"Jane", u"[PERSON_1]"},
                                              {u"JANE", u"[PERSON_1]"},
                                              {u"Staff", u"[PERSON_1]"},
                                              {u"Anna Nowak-Kowalska i Jan Kowalski", u"[PERSON_2] i [PERSON_3] and more text"}},
                                             all);
    EXPECT_EQ(renames, (FormulaReferences::SheetRenames{{u"jane", u"(PERSON_1) (2)"},
                                                        {u"staff", u"(PERSON_1) (3)"},
                                                        {u"anna nowak-kowalska i jan kowalski", u"(PERSON_2) i (PERSON_3) and mor"}}));
}
