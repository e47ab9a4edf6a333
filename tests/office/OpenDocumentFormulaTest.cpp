/*
 * Checks how OpenDocument formulas are displayed, which cells they are found to read, and how
 * sheet names inside them are rewritten. The tests are tables of input and expected result run
 * through one loop, with the input printed on failure. Display and analysis share their cases,
 * because the same reference must come out right both as text and as an area. A further test
 * covers the analysis of a whole model, keyed by sheet and cell index.
 */
#include <gtest/gtest.h>

#include "core/document/Unicode.hpp"
#include "core/office/OpenDocumentFormula.hpp"

using namespace tarnwick;
namespace FR = tarnwick::FormulaReferences;
namespace ODF = tarnwick::OpenDocumentFormula;

namespace {

// Rows count from 1 and columns from 0, so B3 is row 3, column 1. An absent sheet stands for the
// sheet that holds the formula.
FR::Area area(std::optional<std::u16string> sheet, std::int64_t row1, std::int64_t row2, std::int64_t column1, std::int64_t column2) {
    return FR::Area{std::move(sheet), {row1, row2}, {column1, column2}};
}

}  // namespace

TEST(OpenDocumentFormula, AnalysisAndDisplay) {
    struct Case {
        std::u16string formula;
        std::u16string display;
        std::vector<FR::Area> areas;
        // Set when the formula may read something that no area describes, such as a name or a
        // whole column. Areas can still be listed beside it, as for INDIRECT.
        bool unresolved = false;
    };
    // The display keeps a range as written while its area is put in order: B3:A1 gives rows 1 to 3
    // and columns 0 to 1. A reference inside a string literal yields no area, and a range that
    // names a sheet only at its second corner counts for the formula's own sheet.
    const std::vector<Case> cases{
        {u"of:=SUM([.A1:.B3])", u"SUM(A1:B3)", {area({}, 1, 3, 0, 1)}},
        {u"of:=[$Sheet2.$C$4]*2", u"Sheet2!C4*2", {area(u"Sheet2", 4, 4, 2, 2)}},
        {u"of:=['O''Brien'.A1]", u"'O''Brien'!A1", {area(u"O'Brien", 1, 1, 0, 0)}},
        {u"of:=['My Sheet'.A1]", u"'My Sheet'!A1", {area(u"My Sheet", 1, 1, 0, 0)}},
        {u"of:=[$'Sheet $1'.A1]", u"'Sheet 1'!A1", {area(u"Sheet 1", 1, 1, 0, 0)}},
        {u"of:=[.B3:.A1]", u"B3:A1", {area({}, 1, 3, 0, 1)}},
        {u"of:=[Sheet1.A1:Sheet1.B2]", u"Sheet1!A1:Sheet1!B2", {area(u"Sheet1", 1, 2, 0, 1)}},
        {u"of:=[.A1:Sheet2.C2]", u"A1:Sheet2!C2", {area({}, 1, 2, 0, 2)}},
        {u"of:=SUM([.A:.A])", u"SUM(A:A)", {}, true},
        {u"of:=SUM([.1:.1])", u"SUM(1:1)", {}, true},
        {u"of:=INDIRECT([.B1])", u"INDIRECT(B1)", {area({}, 1, 1, 1, 1)}, true},
        {u"of:=SUM([.A1])+TRUE()", u"SUM(A1)+TRUE()", {area({}, 1, 1, 0, 0)}},
        {u"of:=IF([.A1];TRUE;false)", u"IF(A1;TRUE;false)", {area({}, 1, 1, 0, 0)}},
        {u"of:=Total*2", u"Total*2", {}, true},
        {u"of:=1E5", u"1E5", {}, true},
        {u"=[.A1]+1", u"A1+1", {area({}, 1, 1, 0, 0)}},
        {u"=SUM([.A1:.A2])", u"SUM(A1:A2)", {area({}, 1, 2, 0, 0)}},
        {u"oooc:=[.A1]", u"A1", {area({}, 1, 1, 0, 0)}},
        {u"of:=\"[.A1]\"&[.B2]", u"\"A1\"&B2", {area({}, 2, 2, 1, 1)}},
        {u"of:=['file:///x.ods'#$Sheet1.A1]", u"'file:///x.ods'#Sheet1!A1", {}, true},
        {u"of:=[]", u"", {}, true},
        {u"of:=[.A1", u"[.A1", {area({}, 1, 1, 0, 0)}},
        {u"of:=[.A1]]", u"A1]", {area({}, 1, 1, 0, 0)}},
        {u"", u"", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(unicode::toUtf8(ODF::displayText(c.formula)), unicode::toUtf8(c.display)) << unicode::toUtf8(c.formula);
        const FR::Analysis analysis = ODF::analyze(c.formula);
        EXPECT_EQ(analysis.areas, c.areas) << unicode::toUtf8(c.formula);
        EXPECT_EQ(analysis.hasUnresolved, c.unresolved) << unicode::toUtf8(c.formula);
    }
}

TEST(OpenDocumentFormula, AnalysesOfEveryFormulaCellButTheExcluded) {
    // These local types carry nothing but the members that the analysis reads, so it works on any
    // model of this shape.
    struct Cell {
        std::optional<std::u16string> formula;
    };
    struct Sheet {
        std::vector<Cell> cells;
    };
    struct Model {
        std::vector<Sheet> sheets;
    };
    const Model model{{Sheet{{Cell{u"of:=[.A1]"}, Cell{}, Cell{u"of:=Total"}}}, Sheet{}, Sheet{{Cell{u"of:=[.B2]"}}}}};
    // The excluded key is the third cell of the first sheet. Keys keep the original indexes, so
    // the formula after the empty sheet is found under sheet 2, not 1.
    const auto analyses = ODF::analyses(model, {{0, 2}});
    const std::map<ODF::CellKey, FR::Analysis> expected{{{0, 0}, FR::Analysis{{area({}, 1, 1, 0, 0)}, false}},
                                                        {{2, 0}, FR::Analysis{{area({}, 2, 2, 1, 1)}, false}}};
    EXPECT_EQ(analyses, expected);
}

// A renamed sheet is written quoted under its new name in formulas and address lists alike.
TEST(OpenDocumentFormula, RenamedSheets) {
    // The old names are in lower case, yet they match "Jane Smith" and "JANE SMITH" in the cases
    // below.
    const FR::SheetRenames renames{{u"jane smith", u"(PERSON_1)"}, {u"staff", u"O'Team"}};
    const struct {
        std::u16string text;
        bool formula;
        // Absent when nothing in the text was renamed, which differs from returning the text
        // unchanged.
        std::optional<std::u16string> renamed;
    } cases[] = {
        {u"of:=['Jane Smith'.B1]*2", true, u"of:=['(PERSON_1)'.B1]*2"},
        {u"of:=SUM([$'JANE SMITH'.$A$1:.$A$5])+[$Staff.C4]", true, u"of:=SUM([$'(PERSON_1)'.$A$1:.$A$5])+[$'O''Team'.C4]"},
        {u"of:=[Staff.A1:Staff.B2]", true, u"of:=['O''Team'.A1:'O''Team'.B2]"},
        {u"of:=\"[Staff.A1]\"&[.A1]", true, std::nullopt},
        {u"of:=['file:///x.ods'#$Staff.A1]", true, std::nullopt},
        {u"of:=[$Other.A1]+[$Staffing.A1]", true, std::nullopt},
        {u"$'Jane Smith'.$B$1:.$B$3 Staff.A1", false, u"$'(PERSON_1)'.$B$1:.$B$3 'O''Team'.A1"},
        {u"'Jane Smith'.A1:'Jane Smith'.A4", false, u"'(PERSON_1)'.A1:'(PERSON_1)'.A4"},
        {u".A1:.B2", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(unicode::toUtf8(c.text));
        // Formulas carry references in brackets and address lists do not, so each has its own
        // function.
        EXPECT_EQ(c.formula ? ODF::renameSheetsInFormula(c.text, renames) : ODF::renameSheetsInAddresses(c.text, renames), c.renamed);
    }
}
