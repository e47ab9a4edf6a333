/*
 * Checks how formula text is read and rewritten, mostly through tables of input and expected
 * output. FR::analyze reduces a formula to the areas it refers to plus a flag for parts it could
 * not pin down, FR::pieces exposes the underlying split into tokens, and FR::shift,
 * FR::sheetPrefix and FR::renameSheets cover the rewriting side. The tests share only constants
 * and a small helper, so they can run in any order. Rows count from 1 and columns from 0
 * throughout: C4 is row 4, column 2.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "core/document/Unicode.hpp"
#include "core/office/FormulaReferences.hpp"
#include "core/office/OpenDocumentFormula.hpp"

using namespace tarnwick;
namespace FR = tarnwick::FormulaReferences;

namespace {

// Marks an open end: A:A runs from row 1 to this value, and 2:2 from column 0 to it. The shift
// cases also use it as an extreme distance.
constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
// Its magnitude is one more than that of largest, so it cannot be negated without overflow. That
// makes it a different case from a shift by -largest.
constexpr std::int64_t smallest = std::numeric_limits<std::int64_t>::min();

// Takes both rows before both columns, unlike A1 notation: A1:B3 is area({}, 1, 3, 0, 1). An empty
// sheet means that the reference names none.
FR::Area area(std::optional<std::u16string> sheet, std::int64_t row1, std::int64_t row2, std::int64_t column1, std::int64_t column2) {
    return FR::Area{std::move(sheet), {row1, row2}, {column1, column2}};
}

struct AnalysisCase {
    std::u16string formula;
    std::vector<FR::Area> areas;
    // Rows that leave this out also assert that the whole formula was resolved.
    bool unresolved = false;
};

}  // namespace

// Areas come out with their ends in ascending order, so B3:A1 equals A1:B3. A chain such as
// A1:B2:C3 gives one area for the first pair and another for C3. When the two ends name different
// sheets, the first one counts. The unresolved flag does not suppress areas: INDIRECT(A1) still
// reports A1, although the cell it finally reads is unknown.
TEST(FormulaReferences, Analysis) {
    // XFD1048576 is the last accepted cell, with column 24*676 + 6*26 + 4 - 1 = 16383. XFE1, A0
    // and ABCD1 fall outside the grid and count as unresolved, while numbers, TRUE and quoted text
    // leave the flag clear.
    const std::vector<AnalysisCase> cases{
        {u"=SUM(A1:B3)+Sheet2!C4", {area({}, 1, 3, 0, 1), area(u"Sheet2", 4, 4, 2, 2)}},
        {u"B3:A1", {area({}, 1, 3, 0, 1)}},
        {u"A:A", {area({}, 1, largest, 0, 0)}},
        {u"$C:a", {area({}, 1, largest, 0, 2)}},
        {u"2:2", {area({}, 2, 2, 0, largest)}},
        {u"Data!$5:3", {area(u"Data", 3, 5, 0, largest)}},
        {u"INDIRECT(A1)", {area({}, 1, 1, 0, 0)}, true},
        {u"indirect(A1)", {area({}, 1, 1, 0, 0)}, true},
        {u"OFFSET(A1,1,1)", {area({}, 1, 1, 0, 0)}, true},
        {u"SUM(A1)", {area({}, 1, 1, 0, 0)}},
        {u"SUM(MyRange)", {}, true},
        {u"[1]Data!A1", {area(u"Data", 1, 1, 0, 0)}, true},
        {u"Table1[Amount]", {}, true},
        {u"Sheet1:Sheet3!B2", {area({}, 2, 2, 1, 1)}, true},
        {u"'[Book.xlsx]Data'!A1", {area({}, 1, 1, 0, 0)}, true},
        {u"A1:", {area({}, 1, 1, 0, 0)}, true},
        {u":A1", {area({}, 1, 1, 0, 0)}, true},
        {u"A1:B2:C3", {area({}, 1, 2, 0, 1), area({}, 3, 3, 2, 2)}},
        {u"Sheet1!A1:Sheet2!B2", {area(u"Sheet1", 1, 2, 0, 1)}},
        {u"'O''Brien'!A1", {area(u"O'Brien", 1, 1, 0, 0)}},
        {u"'Q1 Sales'!B2:'Q1 Sales'!A1", {area(u"Q1 Sales", 1, 2, 0, 1)}},
        {u"\"A1\"&B2", {area({}, 2, 2, 1, 1)}},
        {u"\"say \"\"A1\"\"\"&B2", {area({}, 2, 2, 1, 1)}},
        {u"TRUE", {}},
        {u"false", {}},
        {u"1.5", {}},
        {u"1E5", {}},
        {u"12", {}},
        {u"ABCD1", {}, true},
        {u"A12345678", {}, true},
        {u"A1.5", {}, true},
        {u"A0", {}, true},
        {u"XFD1048576", {area({}, 1048576, 1048576, 16383, 16383)}},
        {u"XFE1", {}, true},
        {u"", {}},
    };
    for (const AnalysisCase& c : cases) {
        const FR::Analysis analysis = FR::analyze(c.formula);
        EXPECT_EQ(analysis.areas, c.areas) << unicode::toUtf8(c.formula);
        EXPECT_EQ(analysis.hasUnresolved, c.unresolved) << unicode::toUtf8(c.formula);
    }
}

// Pieces keep the spelling of the source, including case and dollar signs, so that text which is
// not a reference can be written back as it was. Unclosed quotes turn the rest of the formula into
// plain text, and a sheet prefix before a name or function stays text as well.
TEST(FormulaReferences, Pieces) {
    using P = std::vector<FR::Piece>;
    // The address is given row first, so B3 in the table is {3, 1}.
    const CellAddress a1{1, 0};
    // In a Cell the first flag is for a fixed column and the second for a fixed row: A$1 has
    // false, true and $a1 has true, false. Rows and Columns keep their ends as written, so 2:1
    // stays 2, 1 here, unlike in the analysis.
    const std::vector<std::pair<std::u16string, P>> cases{
        {u"=SUM(A1:B3)+Sheet2!C4",
         {FR::Text{u"="}, FR::Function{u"SUM"}, FR::Text{u"("}, FR::Cell{{}, a1, false, false, u"A1"}, FR::RangeOperator{},
          FR::Cell{{}, {3, 1}, false, false, u"B3"}, FR::Text{u")+"}, FR::Cell{u"Sheet2", {4, 2}, false, false, u"C4"}}},
        {u"$A$1+A$1+$a1",
         {FR::Cell{{}, a1, true, true, u"$A$1"}, FR::Text{u"+"}, FR::Cell{{}, a1, false, true, u"A$1"}, FR::Text{u"+"},
          FR::Cell{{}, a1, true, false, u"$a1"}}},
        {u"'[Book.xlsx]Data'!A1", {FR::External{u"'[Book.xlsx]Data'!"}, FR::Cell{{}, a1, false, false, u"A1"}}},
        {u"'Jan:Mar'!A1", {FR::External{u"'Jan:Mar'!"}, FR::Cell{{}, a1, false, false, u"A1"}}},
        {u"Sheet1:Sheet3!A1",
         {FR::Name{u"Sheet1"}, FR::RangeOperator{}, FR::External{u"Sheet3!"}, FR::Cell{{}, a1, false, false, u"A1"}}},
        {u"Table1[[#This Row],[Amount]]", {FR::Name{u"Table1"}, FR::External{u"[[#This Row],[Amount]]"}}},
        {u"[1]Data!A1", {FR::External{u"[1]"}, FR::Cell{u"Data", a1, false, false, u"A1"}}},
        {u"Sheet2!Total*A1",
         {FR::Text{u"Sheet2!"}, FR::Name{u"Total"}, FR::Text{u"*"}, FR::Cell{{}, a1, false, false, u"A1"}}},
        {u"'My Sheet'!SUM(1)", {FR::Text{u"'My Sheet'!"}, FR::Function{u"SUM"}, FR::Text{u"(1)"}}},
        {u"1E5+true&\"A1\"&'x''y'", {FR::Text{u"1E5+true&\"A1\"&'x''y'"}}},
        {u"$1:$3+a:C", {FR::Rows{{}, 1, 3, true, true, u"$1:$3"}, FR::Text{u"+"}, FR::Columns{{}, 0, 2, false, false, u"a:C"}}},
        {u"Data!2:1", {FR::Rows{u"Data", 2, 1, false, false, u"2:1"}}},
        {u"ABCD:A", {FR::Name{u"ABCD"}, FR::RangeOperator{}, FR::Name{u"A"}}},
        {u"A:A1", {FR::Name{u"A"}, FR::RangeOperator{}, FR::Cell{{}, a1, false, false, u"A1"}}},
        {u"99999999999999999999:1", {FR::Text{u"99999999999999999999"}, FR::RangeOperator{}, FR::Text{u"1"}}},
        {u"Data!", {FR::Text{u"Data!"}}},
        {u"'unclosed!A1", {FR::Text{u"'unclosed!A1"}}},
        {u"\"unclosed A1", {FR::Text{u"\"unclosed A1"}}},
        {u"", {}},
    };
    for (const auto& [formula, expected] : cases) EXPECT_EQ(FR::pieces(formula), expected) << unicode::toUtf8(formula);
}

// Relative parts move and parts behind a dollar sign stay. A cell pushed off the grid becomes
// #REF!, but its sheet prefix remains.
TEST(FormulaReferences, Shift) {
    struct Case {
        std::u16string formula;
        std::int64_t rows;
        std::int64_t columns;
        std::u16string expected;
    };
    // A real shift also normalises what it touches: sum(a1) becomes SUM(A2), and 'Data'! loses
    // quotes it does not need. A shift by 0, 0 returns the text untouched. Whole columns and rows
    // may run past the grid, as XFD:XFD to XFE:XFE shows, and fail only below the first one or on
    // overflow.
    const std::vector<Case> cases{
        {u"A1+$B$2+C$3", 1, 2, u"C2+$B$2+E$3"},
        {u"A1+$B$2+$C3", -0, 2, u"C1+$B$2+$C3"},
        {u"A1", 1, -1, u"#REF!"},
        {u"Sheet2!A1048576", 1, 0, u"Sheet2!#REF!"},
        {u"XFD1", 0, 1, u"#REF!"},
        {u"$XFD1", 0, 1, u"$XFD1"},
        {u"sum(a1)", 1, 0, u"SUM(A2)"},
        {u"sum(a1)", 0, 0, u"sum(a1)"},
        {u"'My Sheet'!A1:A2", 1, 0, u"'My Sheet'!A2:A3"},
        {u"'O''Brien'!a1", 1, 0, u"'O''Brien'!A2"},
        {u"'Data'!a1", 1, 0, u"Data!A2"},
        {u"'2024'!A1", 1, 0, u"'2024'!A2"},
        {u"Sheet2!Total*A1", 1, 0, u"Sheet2!Total*A2"},
        {u"Sheet1!Sheet2!A1", 1, 0, u"Sheet1!Sheet2!A2"},
        {u"\"A1\"&B2", 1, 0, u"\"A1\"&B3"},
        {u"[1]Data!A1+Table1[Amount]", 1, 0, u"[1]Data!A2+Table1[Amount]"},
        {u"A:B", 0, -1, u"#REF!"},
        {u"A:B", 5, 1, u"B:C"},
        {u"$A:b", 0, 1, u"$A:C"},
        {u"XFD:XFD", 0, 1, u"XFE:XFE"},
        {u"1:2", -1, 0, u"#REF!"},
        {u"1:$2", 1, 0, u"2:$2"},
        {u"1048576:1048576", 1, 5, u"1048577:1048577"},
        {u"", 1, 0, u""},
        // Crafted distances and ends never overflow.
        {u"A1", largest, 0, u"#REF!"},
        {u"A1", smallest, 0, u"#REF!"},
        {u"A1", 0, largest, u"#REF!"},
        {u"B:C", 0, largest, u"#REF!"},
        {u"1:1", largest, 0, u"#REF!"},
        {u"9223372036854775807:1", 1, 0, u"#REF!"},
        {u"9223372036854775807:1", -1, 0, u"#REF!"},
        {u"9223372036854775807:2", -1, 0, u"9223372036854775806:1"},
        {u"99999999999999999999:1", 1, 0, u"99999999999999999999:1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(unicode::toUtf8(FR::shift(c.formula, c.rows, c.columns)), unicode::toUtf8(c.expected))
            << unicode::toUtf8(c.formula) << " by " << c.rows << ", " << c.columns;
}

TEST(FormulaReferences, SheetPrefix) {
    // No sheet and an empty sheet name differ: the first gives no prefix, the second ''!. Names
    // with spaces, apostrophes or hyphens and names that look like numbers need quotes, and an
    // apostrophe inside is doubled.
    const std::vector<std::pair<std::optional<std::u16string>, std::u16string>> cases{
        {std::nullopt, u""},
        {u"Sheet1", u"Sheet1!"},
        {u"Donn\u00E9es_2.x", u"Donn\u00E9es_2.x!"},
        {u"2024", u"'2024'!"},
        {u"Q1 Sales", u"'Q1 Sales'!"},
        {u"O'Brien", u"'O''Brien'!"},
        {u"A-B", u"'A-B'!"},
        {u"", u"''!"},
    };
    for (const auto& [sheet, expected] : cases) {
        // The view points into the string held by cases, which outlives the call.
        const std::optional<std::u16string_view> view = sheet ? std::optional<std::u16string_view>(*sheet) : std::nullopt;
        EXPECT_EQ(FR::sheetPrefix(view), expected) << (sheet ? unicode::toUtf8(*sheet) : "none");
    }
}

// A renamed sheet is followed in every reference form, and nowhere else.
TEST(FormulaReferences, RenamedSheetsInA1Formulas) {
    // Keys are in lower case while the formulas spell the names in several ways, so the lookup
    // must ignore case. The new names are inserted with the case given here.
    const FR::SheetRenames renames{{u"jane smith", u"(PERSON_1)"}, {u"staff", u"Team"}, {u"o'brien", u"(PERSON_2)"}};
    const struct {
        std::u16string formula;
        // nullopt means that nothing was renamed, which lets a caller keep the original text.
        std::optional<std::u16string> renamed;
    } cases[] = {
        {u"='Jane Smith'!B1*2", u"='(PERSON_1)'!B1*2"},
        {u"SUM('JANE SMITH'!$A:$A)+Staff!A1", u"SUM('(PERSON_1)'!$A:$A)+Team!A1"},
        {u"staff!A1:staff!B2", u"Team!A1:Team!B2"},
        {u"'O''Brien'!C3", u"'(PERSON_2)'!C3"},
        {u"SUM(Staff:Other!A1)", u"SUM('Team:Other'!A1)"},
        {u"SUM('Jane Smith:Staff'!A1)", u"SUM('(PERSON_1):Team'!A1)"},
        {u"SUM(A1:Staff!B2)", u"SUM(A1:Team!B2)"},
        {u"\"Staff!A1\"&Staff", std::nullopt},  // a string literal and a name, no references
        {u"[1]Staff!A1+'[Book.xlsx]Staff'!A1", std::nullopt},  // sheets of another workbook
        {u"Other!A1+Staffing!A1", std::nullopt},
        {u"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(unicode::toUtf8(c.formula));
        EXPECT_EQ(FR::renameSheets(c.formula, renames), c.renamed);
    }
    // Without renames even a formula with a sheet reference reports no change.
    EXPECT_EQ(FR::renameSheets(u"Staff!A1", {}), std::nullopt);
}

TEST(FormulaReferences, VolatileFunctions) {
    EXPECT_EQ(FR::volatileFunctions(), (std::unordered_set<std::u16string>{u"INDIRECT", u"OFFSET", u"CELL", u"INFO",
                                                                           u"GETPIVOTDATA", u"_XLFN.LAMBDA"}));
}

// Long and pathological formulas are read in one pass; quadratic work on these takes seconds.
TEST(FormulaReferences, LongFormulasStayLinear) {
    std::u16string references, shifted, brackets, quotes, ranges;
    for (int i = 0; i < 20000; ++i) {
        // Rows cycle from 1 to 1000. The expected text is column B with each row one higher, which
        // is what a shift by 1, 1 makes of column A.
        references += u"Sheet2!A" + unicode::decimal(i % 1000 + 1) + u"+";
        shifted += u"Sheet2!B" + unicode::decimal(i % 1000 + 2) + u"+";
        ranges += u"1:";
    }
    brackets = std::u16string(100000, u'[');
    // The quote is never closed, so the whole text is kept and the shift below must return it
    // unchanged.
    quotes = u"'" + std::u16string(100000, u'x');
    const std::u16string odfBrackets = u"of:=" + std::u16string(100000, u'[') + u"]";
    // The inputs are built before the clock starts, so only the parsing and rewriting are timed.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(FR::analyze(references).areas.size(), 20000u);
    EXPECT_EQ(FR::shift(references, 1, 1), shifted);
    EXPECT_TRUE(FR::analyze(brackets).hasUnresolved);
    EXPECT_EQ(FR::shift(quotes, 1, 0), quotes);
    EXPECT_TRUE(FR::analyze(ranges).hasUnresolved);
    EXPECT_TRUE(OpenDocumentFormula::analyze(odfBrackets).hasUnresolved);
    EXPECT_EQ(OpenDocumentFormula::displayText(odfBrackets).size(), 99999u);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The bound is wide enough for a slow machine; it is meant to catch growth with the square of
    // the length, not small slowdowns.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), 10000);
}
