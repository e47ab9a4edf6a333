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

std::string applied(std::string_view bytes, const std::vector<ByteEdit>& edits) { return text(ByteEdit::apply(edits, bytes)); }

const std::string workbookPart =
    R"(<workbook xmlns="m" xmlns:r="r"><sheets><sheet name="People" sheetId="1" r:id="rId1"/></sheets>)"
    R"(<definedNames><definedName name="who">People!$A$1</definedName></definedNames></workbook>)";
const std::string workbookRels =
    R"(<Relationships xmlns="p"><Relationship Id="rId1" Type="http://x/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
    R"(<Relationship Id="rId9" Type="http://x/relationships/calcChain" Target="calcChain.xml"/>)"
    R"(<Relationship Id="rId3" Type="http://x/relationships/sharedStrings" Target="sharedStrings.xml"/></Relationships>)";
const std::string types =
    R"(<Types xmlns="t"><Override PartName="/xl/workbook.xml" ContentType="a"/><Override PartName="/xl/calcChain.xml" ContentType="b"/></Types>)";
const std::string sheet =
    R"(<worksheet xmlns="m"><sheetData><row r="1"><c r="A1" t="s"><v>0</v></c>)"
    R"(<c r="B1" t="str"><f>UPPER(A1)</f><v>JANE SMITH</v></c><c r="C1"><f>1+1</f><v>2</v></c><c r="D1"><v>7</v></c></row></sheetData></worksheet>)";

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
    auto bytes = workbook();
    OfficeDocument document(bytes, OfficePackageRules::officeOpenXML());
    ASSERT_EQ(document.segments().size(), 2u);  // the shared string and the comment
    ASSERT_EQ(unicode::toUtf8(document.segments()[0].text), "Jane Smith");

    ZipPackage masked(document.render({{0, {{Span{0, 10}, u"[PERSON_1]"}}}}, RenderOptions{}));
    std::vector<std::string> paths;
    for (const auto& entry : masked.entries) paths.push_back(entry.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"[Content_Types].xml", "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
                                               "xl/worksheets/sheet1.xml", "xl/sharedStrings.xml", "xl/comments1.xml"}));
    EXPECT_EQ(text(*masked.dataAtPath("xl/worksheets/sheet1.xml")),
              R"(<worksheet xmlns="m"><sheetData><row r="1"><c r="A1" t="s"><v>0</v></c>)"
              R"(<c r="B1" t="str"><f>UPPER(A1)</f></c><c r="C1"><f>1+1</f></c><c r="D1"><v>7</v></c></row></sheetData></worksheet>)");
    EXPECT_NE(text(*masked.dataAtPath("xl/workbook.xml")).find(R"(</definedNames><calcPr fullCalcOnLoad="1"/></workbook>)"),
              std::string::npos);
    EXPECT_EQ(text(*masked.dataAtPath("xl/_rels/workbook.xml.rels")).find("calcChain"), std::string::npos);
    EXPECT_EQ(text(*masked.dataAtPath("[Content_Types].xml")).find("calcChain"), std::string::npos);
    EXPECT_EQ(text(*masked.dataAtPath("xl/sharedStrings.xml")), R"(<sst xmlns="m"><si><t>[PERSON_1]</t></si></sst>)");

    auto readBack = unicode::toUtf8(*document.outputText(masked.write()));
    EXPECT_EQ(readBack.find("JANE"), std::string::npos) << readBack;
    EXPECT_NE(readBack.find("UPPER(A1)"), std::string::npos) << readBack;
    EXPECT_NE(readBack.find("People"), std::string::npos) << readBack;

    // Masking only a comment leaves every formula result and the chain alone.
    ZipPackage original(bytes);
    ZipPackage commented(document.render({{1, {{Span{4, 3}, u"[PERSON_2]"}}}}, RenderOptions{}));
    ASSERT_EQ(commented.entries.size(), original.entries.size());
    for (std::size_t i = 0; i < original.entries.size(); ++i) {
        if (original.entries[i].path == "xl/comments1.xml") continue;
        EXPECT_EQ(commented.entries[i], original.entries[i]) << original.entries[i].path;
    }
}
