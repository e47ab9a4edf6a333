/*
 * Builds small XLSX packages in memory, masks chosen text and checks which stored formula results,
 * chart caches and calculation data survive. The usual path is to write parts with ZipPackage,
 * open the bytes as an OfficeDocument, pass render a map from segment number to replacements, then
 * open the output as a package and compare its parts as text. Where a test uses fixed segment
 * numbers, it first checks the segment order they depend on. Smaller tests call the edit functions
 * directly and apply the returned edits to the same source string.
 */
#include <gtest/gtest.h>

#include "core/document/Unicode.hpp"
#include "core/document/ZipPackage.hpp"
#include "core/office/OfficeDocument.hpp"
#include "core/office/OfficePackageRules.hpp"
#include "core/office/WorkbookRecalculation.hpp"

using namespace tarnwick;

namespace {

Bytes toBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }
std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The edits hold positions in bytes, so they must be applied to the same text they were computed
// from.
std::string applied(std::string_view bytes, const std::vector<ByteEdit>& edits) { return text(ByteEdit::apply(edits, bytes)); }

// There is no calcPr here, so masking has to insert one, and definedNames is the element it must
// come after.
const std::string workbookPart =
    R"(<workbook xmlns="m" xmlns:r="r"><sheets><sheet name="People" sheetId="1" r:id="rId1"/></sheets>)"
    R"(<definedNames><definedName name="who">People!$A$1</definedName></definedNames></workbook>)";
// The calculation chain sits between two relationships that have to survive, and its name occurs
// in both Type and Target, so a search for calcChain finds any remainder.
const std::string workbookRels =
    R"(<Relationships xmlns="p"><Relationship Id="rId1" Type="http://x/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
    R"(<Relationship Id="rId9" Type="http://x/relationships/calcChain" Target="calcChain.xml"/>)"
    R"(<Relationship Id="rId3" Type="http://x/relationships/sharedStrings" Target="sharedStrings.xml"/></Relationships>)";
const std::string types =
    R"(<Types xmlns="t"><Override PartName="/xl/workbook.xml" ContentType="a"/><Override PartName="/xl/calcChain.xml" ContentType="b"/></Types>)";
// The four cells cover a shared string, a formula that reads it, a formula that reads no cell and
// a plain number. Masking the shared string may change only the second.
const std::string sheet =
    R"(<worksheet xmlns="m"><sheetData><row r="1"><c r="A1" t="s"><v>0</v></c>)"
    R"(<c r="B1" t="str"><f>UPPER(A1)</f><v>JANE SMITH</v></c><c r="C1"><f>1+1</f><v>2</v></c><c r="D1"><v>7</v></c></row></sheetData></worksheet>)";

// The order of parts is the order of the package entries, which the masking test compares path by
// path.
Bytes workbook() {
    ZipPackage zip;
    const std::pair<std::string, std::string> parts[] = {
        {"[Content_Types].xml", types},
        {"xl/workbook.xml", workbookPart},
        {"xl/_rels/workbook.xml.rels", workbookRels},
        {"xl/worksheets/sheet1.xml", sheet},
        {"xl/sharedStrings.xml", R"(<sst xmlns="m"><si><t>Jane Smith</t></si></sst>)"},
        {"xl/comments1.xml", R"(<comments xmlns="m"><authors><author>Jo</author></authors><commentList><comment ref="A1" authorId="0"><text><t>Ask Bob</t></text></comment></commentList></comments>)"},
        {"xl/calcChain.xml", R"(<calcChain xmlns="m"><c r="B1" i="1"/></calcChain>)"},
    };
    for (const auto& [path, data] : parts) zip.entries.push_back({path, toBytes(data), false, true});
    return zip.write();
}

}  // namespace

TEST(WorkbookRecalculation, MarksTheWorkbookWhereItsSchemaExpectsTheMark) {
    // An existing calcPr gets the attribute added or its "0" replaced, and only the first of two
    // is touched. Without one, a new element goes after definedNames, or after sheets when there
    // are no names, and takes the prefix of the workbook element. The self-closing workbook has no
    // content to insert into and stays as it is.
    const std::pair<std::string, std::string> cases[] = {
        {R"(<workbook><sheets/><calcPr calcId="1"/></workbook>)", R"(<workbook><sheets/><calcPr calcId="1" fullCalcOnLoad="1"/></workbook>)"},
        {R"(<workbook><calcPr fullCalcOnLoad="0"></calcPr><calcPr/></workbook>)", R"(<workbook><calcPr fullCalcOnLoad="1"></calcPr><calcPr/></workbook>)"},
        {R"(<workbook><calcPr calcId="1"></calcPr></workbook>)", R"(<workbook><calcPr calcId="1" fullCalcOnLoad="1"></calcPr></workbook>)"},
        {R"(<x:workbook><x:sheets></x:sheets><x:definedNames><x:definedName/></x:definedNames><x:extLst/></x:workbook>)",
         R"(<x:workbook><x:sheets></x:sheets><x:definedNames><x:definedName/></x:definedNames><x:calcPr fullCalcOnLoad="1"/><x:extLst/></x:workbook>)"},
        {R"(<workbook><sheets><sheet/></sheets><oleSize/></workbook>)", R"(<workbook><sheets><sheet/></sheets><calcPr fullCalcOnLoad="1"/><oleSize/></workbook>)"},
        {R"(<workbook/>)", R"(<workbook/>)"},
    };
    for (const auto& [before, after] : cases)
        EXPECT_EQ(applied(before, WorkbookRecalculation::fullCalcEdits(before)), after) << before;
}

TEST(WorkbookRecalculation, MaskedCellTextDropsStoredResultsAndTheCalculationChain) {
    // The original bytes are kept because the second half of the test compares a differently
    // masked copy with them.
    auto bytes = workbook();
    OfficeDocument document(bytes, OfficePackageRules::officeOpenXML());
    std::vector<std::string> texts;
    // The position in this list is the number that render takes, so "Jane Smith" is 3 and "Ask
    // Bob" is 4. Cell A1 adds no text of its own because it only points at the shared string.
    for (const auto& segment : document.segments()) texts.push_back(unicode::toUtf8(segment.text));
    // The cells' own values, then the shared string, the comment and the sheet name.
    ASSERT_EQ(texts, (std::vector<std::string>{"JANE SMITH", "2", "7", "Jane Smith", "Ask Bob", "People"}));

    // The span covers the ten characters of "Jane Smith". The edit lands in the shared strings,
    // yet A1 shows that string and B1 computes from A1, so the stored result in B1 has to go too.
    ZipPackage masked(document.render({{3, {{Span{0, 10}, u"[PERSON_1]"}}}}, RenderOptions{}));
    std::vector<std::string> paths;
    for (const auto& entry : masked.entries) paths.push_back(entry.path);
    // Six of the seven parts remain, in their old order; the calculation chain is left out.
    EXPECT_EQ(paths, (std::vector<std::string>{"[Content_Types].xml", "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
                                               "xl/worksheets/sheet1.xml", "xl/sharedStrings.xml", "xl/comments1.xml"}));
    // B1 loses its <v> together with t="str", which described the stored result. C1 keeps its 2
    // because 1+1 reads no cell.
    EXPECT_EQ(text(*masked.dataAtPath("xl/worksheets/sheet1.xml")),
              R"(<worksheet xmlns="m"><sheetData><row r="1"><c r="A1" t="s"><v>0</v></c>)"
              R"(<c r="B1"><f>UPPER(A1)</f></c><c r="C1"><f>1+1</f><v>2</v></c><c r="D1"><v>7</v></c></row></sheetData></worksheet>)");
    EXPECT_NE(text(*masked.dataAtPath("xl/workbook.xml")).find(R"(</definedNames><calcPr fullCalcOnLoad="1"/></workbook>)"),
              std::string::npos);
    // A relationship or content type that still named the removed part would point at nothing, so
    // both lists have to be pruned along with it.
    EXPECT_EQ(text(*masked.dataAtPath("xl/_rels/workbook.xml.rels")).find("calcChain"), std::string::npos);
    EXPECT_EQ(text(*masked.dataAtPath("[Content_Types].xml")).find("calcChain"), std::string::npos);
    // The placeholder takes the place of the text inside the same entry, so index 0 in A1 still
    // leads to it.
    EXPECT_EQ(text(*masked.dataAtPath("xl/sharedStrings.xml")), R"(<sst xmlns="m"><si><t>[PERSON_1]</t></si></sst>)");

    // Reading the written package back searches its text as a whole. The upper-case spelling
    // existed only as the stored result of the formula, so finding it would mean that the result
    // had survived.
    auto readBack = unicode::toUtf8(*document.outputText(masked.write()));
    EXPECT_EQ(readBack.find("JANE"), std::string::npos) << readBack;
    EXPECT_NE(readBack.find("UPPER(A1)"), std::string::npos) << readBack;
    EXPECT_NE(readBack.find("People"), std::string::npos) << readBack;

    // Masking only a comment leaves every formula result and the chain alone.
    ZipPackage original(bytes);
    // Segment 4 is "Ask Bob", and the span of three from position 4 is "Bob". No formula reads a
    // comment, so nothing has to be recalculated.
    ZipPackage commented(document.render({{4, {{Span{4, 3}, u"[PERSON_2]"}}}}, RenderOptions{}));
    // The sizes must match before the loop, which uses one index for both lists.
    ASSERT_EQ(commented.entries.size(), original.entries.size());
    for (std::size_t i = 0; i < original.entries.size(); ++i) {
        // The comment part is the one entry allowed to differ; whole entries are compared for the
        // others, the calculation chain included.
        if (original.entries[i].path == "xl/comments1.xml") continue;
        EXPECT_EQ(commented.entries[i], original.entries[i]) << original.entries[i].path;
    }
}

TEST(XLSXWorkbook, CellsBecomeLabelledSegmentsGridAndColumns) {
    // B1 joins its two runs to "Email" and leaves out the phonetic text in rPh. C2 is a date only
    // through its style, with blanks around the number; C3 carries an ISO date, and B3 has a
    // formula without a stored result.
    const std::string sheetData =
        R"(<worksheet xmlns="m"><sheetData>)"
        R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="inlineStr"><is><r><t>E</t></r><r><t>mail</t></r><rPh><t>x</t></rPh></is></c><c r="C1" t="s"><v>1</v></c></row>)"
        R"(<row r="2"><c r="A2" t="s"><v>2</v></c><c r="B2" t="inlineStr"><is><t>ann@example.com</t></is></c><c r="C2" s="1"><v> 45352 </v></c><c r="D2" t="b"><v>1</v></c></row>)"
        R"(<row r="3"><c r="A3" t="s"><v>3</v></c><c r="B3"><f>SUM(C2:C3)</f></c><c r="C3" t="d"><v>2024-03-01T00:00:00</v></c><c r="D3" t="str"><v></v></c></row>)"
        R"(</sheetData></worksheet>)";
    ZipPackage zip;
    // The workbook lists only sheet2.xml; sheet10.xml has no name there and is called "Sheet 10"
    // after its path. The capitals in date1904="TRUE" do not switch the date system: 45352 is
    // still expected as 2024-03-01, which is 45292 for 2024-01-01 plus 60 days. The second shared
    // string is empty on purpose.
    const std::pair<std::string, std::string> parts[] = {
        {"xl/workbook.xml", R"(<workbook xmlns:r="r"><workbookPr date1904="TRUE"/><sheets><sheet name="Q1" sheetId="1" r:id="rId2"/></sheets></workbook>)"},
        {"xl/_rels/workbook.xml.rels", R"(<Relationships><Relationship Id="rId2" Target="worksheets/sheet2.xml"/><Relationship Id="s" Type="x/styles" Target="styles.xml"/></Relationships>)"},
        {"xl/styles.xml", R"(<styleSheet><fonts><font/><font><b/></font></fonts><cellXfs><xf numFmtId="0" fontId="0"/><xf numFmtId="14" fontId="1"/></cellXfs></styleSheet>)"},
        {"xl/worksheets/sheet2.xml", sheetData},
        {"xl/worksheets/sheet10.xml", R"(<worksheet><sheetData><row r="4"><c r="C4"><v>3.5</v></c></row></sheetData></worksheet>)"},
        {"xl/sharedStrings.xml", R"(<sst><si><t>Name</t></si><si><t/></si><si><t>Ann Lee</t></si><si><t>Bo Chen</t></si></sst>)"},
    };
    for (const auto& [path, data] : parts) zip.entries.push_back({path, toBytes(data), false, true});
    auto bytes = zip.write();
    OfficeDocument document(bytes, OfficePackageRules::officeOpenXML());

    std::vector<std::string> seen;
    for (const auto& segment : document.segments())
        seen.push_back(unicode::toUtf8(*segment.location) + ": " + unicode::toUtf8(segment.text));
    // The empty shared string gives no segment but keeps its number, so "Cell text 3" follows
    // "Cell text 1". The boolean D2 and the formula B3 give none either.
    EXPECT_EQ(seen, (std::vector<std::string>{"Cell B1, Q1: Email", "Cell B2, Q1: ann@example.com", "Cell C2, Q1: 2024-03-01",
                                              "Cell C3, Q1: 2024-03-01", "Cell C4, Sheet 10: 3.5", "Cell text 1: Name",
                                              "Cell text 3: Ann Lee", "Cell text 4: Bo Chen", "Sheet name 1: Q1"}));

    const SheetGrid* grid = document.sheetGrid();
    ASSERT_NE(grid, nullptr);
    ASSERT_EQ(grid->sheets.size(), 2u);
    EXPECT_EQ(unicode::toUtf8(grid->sheets[0].name), "Q1");
    EXPECT_EQ(unicode::toUtf8(grid->sheets[1].name), "Sheet 10");
    std::vector<std::string> cells;
    // Each optional field adds its own mark, so an absent field is asserted by the missing mark.
    for (const auto& cell : grid->sheets[0].cells)
        cells.push_back(unicode::toUtf8(cell.address.description()) + (cell.segmentID ? " #" + std::to_string(*cell.segmentID) : "") +
                        (cell.text ? " '" + unicode::toUtf8(*cell.text) + "'" : "") + (cell.isNumber ? " n" : "") +
                        (cell.isBold ? " b" : "") + (cell.formula ? " =" + unicode::toUtf8(*cell.formula) : "") +
                        (cell.rawValue ? " raw " + unicode::toUtf8(*cell.rawValue) : ""));
    // A cell with a shared string refers to the segment of that string: A1 is #5, the entry for
    // "Name". Cells without a segment carry their own text, as D2 and B3 do. C1 and D3 are empty
    // and do not appear, and the raw value of C2 keeps its blanks.
    EXPECT_EQ(cells, (std::vector<std::string>{"A1 #5", "B1 #0", "A2 #6", "B2 #1", "C2 #2 n b raw  45352 ", "D2 'TRUE' n raw 1",
                                               "A3 #7", "B3 '=SUM(C2:C3)' =SUM(C2:C3)", "C3 #3 n raw 2024-03-01T00:00:00"}));

    const TableLayout* columns = document.tableLayout();
    ASSERT_NE(columns, nullptr);
    std::vector<std::string> keys;
    for (const auto& column : columns->columns)
        keys.push_back(unicode::toUtf8(column.key) + "|" + (column.header ? unicode::toUtf8(*column.header) : "-") + "|" +
                       unicode::toUtf8(column.fallbackName));
    // A key joins the part path and the column letters, so equal letters in two sheets stay
    // distinct. Column C has no header because C1 points at the empty shared string; column D and
    // the single cell of Sheet 10 give no entry.
    EXPECT_EQ(keys, (std::vector<std::string>{"xl/worksheets/sheet2.xml!A|Name|Column A", "xl/worksheets/sheet2.xml!B|Email|Column B",
                                              "xl/worksheets/sheet2.xml!C|-|Column C"}));
    ASSERT_NE(document.contextLayout(), nullptr);
    EXPECT_EQ(document.contextLayout()->lines.size(), 4u);  // three rows of Q1, one of Sheet 10

    // A masked number cell becomes a text cell holding its placeholder.
    ZipPackage masked(document.render({{2, {{Span{0, 10}, u"[DATE_1]"}}}}, RenderOptions{}));
    std::string sheet2 = text(*masked.dataAtPath("xl/worksheets/sheet2.xml"));
    // The span counts the ten characters of the date as shown, not of the raw number. The style
    // stays, while the type changes and the number disappears.
    EXPECT_NE(sheet2.find(R"(<c r="C2" s="1" t="inlineStr"><is><t xml:space="preserve">[DATE_1]</t></is></c>)"), std::string::npos) << sheet2;
    EXPECT_NE(sheet2.find(R"(<c r="B3"><f>SUM(C2:C3)</f></c>)"), std::string::npos) << sheet2;
}

TEST(XLSXWorkbook, OnlyResultsThatReadMaskedCellsAreDropped) {
    // B1 reads the masked A1 directly, C1 reads it through B1, and G1 through a whole column under
    // a differently cased sheet name. E1 reads only column F. A2 is the master of a shared formula
    // that A3 uses without text of its own.
    const std::string sheetData =
        R"(<worksheet xmlns="m"><sheetData><row r="1">)"
        R"(<c r="A1" t="s"><v>0</v></c>)"
        R"(<c r="B1" s="2" t="str" vm="1" cm="1"><f>A1</f><v>Jane</v></c>)"
        R"(<c r="C1" t="str"><f>B1&amp;"!"</f><v>Jane!</v></c>)"
        R"(<c r="E1"><f>SUM(F:F)</f><v>0</v></c>)"
        R"(<c r="G1"><f>COUNTA(sheet1!A:A)</f><v>2</v></c>)"
        R"(<c r="H1" t="str"><f>INDIRECT("Z9")</f><v>z</v></c>)"
        R"(</row><row r="2">)"
        R"(<c r="A2"><f t="shared" ref="A2:A3" si="0">B2&lt;2</f><v>4</v></c>)"
        R"(</row><row r="3">)"
        R"(<c r="A3"><f t="shared" si="0"/><v>6</v></c>)"
        R"(</row></sheetData></worksheet>)";
    // The first series reads A1:A2, where both cells get masked, and the second reads column F,
    // which stays untouched.
    const std::string chart =
        R"(<c:chartSpace xmlns:c="c"><c:ser><c:val><c:numRef><c:f>Sheet1!$A$1:$A$2</c:f><c:numCache><c:pt><c:v>4</c:v></c:pt></c:numCache></c:numRef></c:val></c:ser>)"
        R"(<c:ser><c:val><c:numRef><c:f>Sheet1!$F$1:$F$2</c:f><c:numCache><c:pt><c:v>0</c:v></c:pt></c:numCache></c:numRef></c:val></c:ser></c:chartSpace>)";
    ZipPackage zip;
    const std::pair<std::string, std::string> parts[] = {
        {"xl/workbook.xml", R"(<workbook xmlns:r="r"><sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets><calcPr calcId="1"/></workbook>)"},
        {"xl/_rels/workbook.xml.rels", R"(<Relationships><Relationship Id="rId1" Target="worksheets/sheet1.xml"/></Relationships>)"},
        {"xl/worksheets/sheet1.xml", sheetData},
        {"xl/sharedStrings.xml", R"(<sst><si><t>Jane</t></si></sst>)"},
        {"xl/charts/chart1.xml", chart},
        {"xl/charts/_rels/chart1.xml.rels", R"(<Relationships/>)"},
    };
    for (const auto& [path, data] : parts) zip.entries.push_back({path, toBytes(data), false, true});
    OfficeDocument document(zip.write(), OfficePackageRules::officeOpenXML());
    ReplacementLists replacements;
    // The segments are picked by their location label, so this test does not depend on their
    // numbers.
    for (const auto& segment : document.segments()) {
        if (*segment.location == u"Cell text 1") replacements[segment.id] = {{Span{0, 4}, u"[PERSON_1]"}};
        if (*segment.location == u"Cell A2, Sheet1") replacements[segment.id] = {{Span{0, 1}, u"[ID_1]"}};
    }
    // Should a label change, a replacement would be missing and the checks below would fail for a
    // confusing reason; this stops the test first.
    ASSERT_EQ(replacements.size(), 2u);
    ZipPackage masked(document.render(replacements, RenderOptions{}));
    std::string sheet = text(*masked.dataAtPath("xl/worksheets/sheet1.xml"));
    // B1 loses t and vm with its result but keeps s and cm. A3 takes over the master formula moved
    // down one row, so B2&lt;2 becomes B3&lt;2, and it keeps its 6 because B3 is not masked.
    const char* expected[] = {
        R"(<c r="A1" t="s"><v>0</v></c>)",
        R"(<c r="B1" s="2" cm="1"><f>A1</f></c>)",             // reads a masked cell
        R"(<c r="C1"><f>B1&amp;"!"</f></c>)",                   // through another formula
        R"(<c r="E1"><f>SUM(F:F)</f><v>0</v></c>)",            // reads nothing masked
        R"(<c r="G1"><f>COUNTA(sheet1!A:A)</f></c>)",          // a whole column, other letter case
        R"(<c r="H1"><f>INDIRECT("Z9")</f></c>)",              // inputs unknown
        R"(<c r="A2" t="inlineStr"><is><t xml:space="preserve">[ID_1]</t></is></c>)",
        R"(<c r="A3"><f>B3&lt;2</f><v>6</v></c>)",             // its master is gone
    };
    for (const char* cell : expected) EXPECT_NE(sheet.find(cell), std::string::npos) << cell << "\n" << sheet;
    std::string charted = text(*masked.dataAtPath("xl/charts/chart1.xml"));
    // The cached 4 is the old value of A2, which the chart would still show after the cell itself
    // was masked.
    EXPECT_EQ(charted.find("<c:v>4</c:v>"), std::string::npos) << charted;
    EXPECT_NE(charted.find("<c:f>Sheet1!$F$1:$F$2</c:f><c:numCache><c:pt><c:v>0</c:v>"), std::string::npos) << charted;
    // The existing calcPr keeps its calcId and gains the mark, so no second element is added.
    EXPECT_NE(text(*masked.dataAtPath("xl/workbook.xml")).find(R"(<calcPr calcId="1" fullCalcOnLoad="1"/>)"), std::string::npos);
}

TEST(XLSXWorkbook, RelationshipTargetsResolveFromTheWorkbookFolder) {
    // Plain targets start from xl/, a leading slash starts from the package root, and a ".."
    // beyond the root is ignored, so ../../x.xml ends as x.xml.
    const std::pair<std::string, std::string> cases[] = {
        {"worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"}, {"../media/x.xml", "media/x.xml"},
        {"/xl/worksheets/a.xml", "xl/worksheets/a.xml"},       {"./calcChain.xml", "xl/calcChain.xml"},
        {"../../x.xml", "x.xml"},
    };
    for (const auto& [target, path] : cases) EXPECT_EQ(XLSXWorkbook::resolveTarget(target), path) << target;
    const std::string rels = R"(<Relationships><Relationship Id="a" Target="/xl/calcChain.xml"/><Relationship Id="b" Target="styles.xml"/></Relationships>)";
    // The absolute target is resolved before it is compared, so /xl/calcChain.xml matches the part
    // path without its slash. Only that element is cut out.
    EXPECT_EQ(applied(rels, OfficeDocument::pruneRelationships("xl/_rels/workbook.xml.rels", rels, "xl/calcChain.xml")),
              R"(<Relationships><Relationship Id="b" Target="styles.xml"/></Relationships>)");
    // The same XML under the package's root relationship path yields no edits.
    EXPECT_TRUE(OfficeDocument::pruneRelationships("_rels/.rels", rels, "xl/calcChain.xml").empty());
}
