/*
 * Checks how worksheet XML is split into cells and how a style part becomes number formats and
 * bold flags. Two overloads of describe flatten a parsed result into one line, and tables pair
 * each XML input with the line it must give. Byte ranges are printed as the source text they cut
 * out, so a wrong offset shows up as a wrong string. The cell table runs twice, under the starting
 * locale and under a German one, so the locale test has to put back global state that other tests
 * in the process share.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <locale>

#include "core/document/Unicode.hpp"
#include "core/office/SpreadsheetStyles.hpp"
#include "core/office/WorksheetCell.hpp"

using namespace tarnwick;

namespace {

// A missing value prints as "-" and an empty one as nothing, which keeps <c/> ("v:-") apart from
// <c><v/></c> ("v:").
std::string text(const std::optional<std::u16string>& value) { return value ? unicode::toUtf8(*value) : "-"; }

// The range counts bytes, so source must be the very string that was parsed; a start past its end
// makes substr throw.
std::string bytesOf(std::string_view source, const std::optional<ByteRange>& range) {
    if (!range) return "-";
    return std::string(source.substr(static_cast<std::size_t>(range->start), static_cast<std::size_t>(range->length())));
}

// One line per cell: address, style, type, value, value element, formula, the start of <is>.
std::string describe(std::string_view source) {
    std::string out;
    for (const WorksheetCell& cell : WorksheetCell::read(source)) {
        if (!out.empty()) out += " | ";
        out += unicode::toUtf8(cell.address.description()) + " s" + std::to_string(cell.style) + " t:" + text(cell.type) +
               " v:" + text(cell.value) + " V:" + bytesOf(source, cell.valueElement);
        // The formula labels appear only for cells with an <f>, so an expected line without "f:"
        // also asserts that no formula was found.
        if (cell.formula) {
            const auto& f = *cell.formula;
            // An empty <f></f> prints "f:" and a self-closing <f/> prints "f:-". The shared-ref
            // mark is expected only for a shared formula with a readable si and no text of its
            // own: si="x" gets no mark, nor does the master with A1+1.
            out += " f:" + text(f.text) + " ft:" + text(f.type) +
                   " si:" + (f.sharedIndex ? std::to_string(*f.sharedIndex) : "-") + " ref:" + text(f.ref) +
                   " F:" + bytesOf(source, f.element) + (f.isSharedReference() ? " shared-ref" : "");
        }
        // Six characters are just enough for "<x:is>", so the offset has to point at the opening
        // bracket of the element.
        if (cell.inlineStart) out += " is:" + std::string(source.substr(static_cast<std::size_t>(*cell.inlineStart), 6));
    }
    return out;
}

struct CellCase {
    std::string xml;
    std::string expected;
};

// Counting on works from the last address used: after D5 a bare cell is E5, and a bare row after
// row 5 is row 6. The refused XFE1 follows ZZ9 and so becomes AAA1, the next column, back in row
// 1. A row number at the 64-bit limit stays there instead of overflowing, and of two s attributes
// the last one, 4, wins.
std::vector<CellCase> cellCases() {
    return {
        // Addresses: rows from r or counted on, columns from r or counted on.
        {R"(<row r="5"><c><v>1</v></c><c/><c r="D5"/><c/></row><row><c/></row>)",
         "A5 s0 t:- v:1 V:<v>1</v> | B5 s0 t:- v:- V:- | D5 s0 t:- v:- V:- | E5 s0 t:- v:- V:- | A6 s0 t:- v:- V:-"},
        {R"(<row><c/></row><row r="x"><c/></row><row r="-3"><c/></row>)",
         "A1 s0 t:- v:- V:- | A2 s0 t:- v:- V:- | A1 s0 t:- v:- V:-"},
        {R"(<c/><c r="zz9"/><c r="XFE1"/>)", "A1 s0 t:- v:- V:- | ZZ9 s0 t:- v:- V:- | AAA1 s0 t:- v:- V:-"},
        {R"(<row r="9223372036854775807"/><row><c/></row><row><c/></row>)",
         "A9223372036854775807 s0 t:- v:- V:- | A9223372036854775807 s0 t:- v:- V:-"},
        // Styles: decimal integers only, within 64 bits.
        {R"(<c s="+3"/><c s="-2"/><c s="3.0"/><c s=" 3"/><c s="99999999999999999999"/><c s="1" s="4"/>)",
         "A1 s3 t:- v:- V:- | B1 s-2 t:- v:- V:- | C1 s0 t:- v:- V:- | D1 s0 t:- v:- V:- | E1 s0 t:- v:- V:- | F1 s4 t:- v:- V:-"},
        // Values: references resolved, CDATA as it stands, an empty <v/>, a nested <v> ignored.
        {R"(<c t="s&amp;"><v>1 &amp; 2</v></c><c><v><![CDATA[a&amp;b]]></v></c><c><v/></c><c><x><v>9</v></x></c>)",
         "A1 s0 t:s& v:1 & 2 V:<v>1 &amp; 2</v> | B1 s0 t:- v:a&amp;b V:<v><![CDATA[a&amp;b]]></v> | C1 s0 t:- v: V:<v/> | D1 s0 t:- v:- V:-"},
        // Formulas: a shared member, a master, an empty one, a self-closing one below the cell.
        {R"(<c><f t="shared" si="0"/></c><c><f t="shared" ref="A1:A3" si="0">A1+1</f><v>2</v></c><c><f></f></c><c><x><f/></x></c>)",
         "A1 s0 t:- v:- V:- f:- ft:shared si:0 ref:- F:<f t=\"shared\" si=\"0\"/> shared-ref"
         " | B1 s0 t:- v:2 V:<v>2</v> f:A1+1 ft:shared si:0 ref:A1:A3 F:<f t=\"shared\" ref=\"A1:A3\" si=\"0\">A1+1</f>"
         " | C1 s0 t:- v:- V:- f: ft:- si:- ref:- F:<f></f> | D1 s0 t:- v:- V:- f:- ft:- si:- ref:- F:<f/>"},
        {R"(<c><f t="shared" si="x"></f></c><c><f>&lt;1</f></c>)",
         "A1 s0 t:- v:- V:- f: ft:shared si:- ref:- F:<f t=\"shared\" si=\"x\"></f>"
         " | B1 s0 t:- v:- V:- f:<1 ft:- si:- ref:- F:<f>&lt;1</f>"},
        // Prefixed elements; an inline string.
        {R"(<x:row r="2"><x:c r="B2" t="inlineStr"><x:is><x:t>hi</x:t></x:is></x:c><x:c><x:f>B2</x:f><x:v>7</x:v></x:c></x:row>)",
         "B2 s0 t:inlineStr v:- V:- is:<x:is> | C2 s0 t:- v:7 V:<x:v>7</x:v> f:B2 ft:- si:- ref:- F:<x:f>B2</x:f>"},
        // A cell still open at the end is dropped; a row or c tag inside a cell is nothing.
        {R"(<c><row r="7"/><c/><v>1</v></c><c><v>2</v>)", "A1 s0 t:- v:1 V:<v>1</v>"},
        {"", ""},
        {"<<<c r=\"A1\"", ""},
    };
}

void expectCellCases() {
    // The XML is added to the failure message because the cases have no names.
    for (const CellCase& c : cellCases()) EXPECT_EQ(describe(c.xml), c.expected) << c.xml;
}

std::string styleXml(std::string_view body) {
    return std::string(R"(<?xml version="1.0"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)") +
           std::string(body) + "</styleSheet>";
}

// For every style index: its format code, whether it is a date format and whether it is bold.
std::string describe(const SpreadsheetStyles& styles, std::int64_t count) {
    std::string out;
    // Starting at -1 puts an invalid index in front of each result, and a count larger than the
    // number of xf elements tests the index past the end as well.
    for (std::int64_t s = -1; s < count; ++s) {
        const NumberFormat& format = styles.format(s);
        // The separator depends on s rather than on out being empty, since a format code could
        // itself be empty.
        out += (s < 0 ? std::string() : " | ") + unicode::toUtf8(format.code) + (format.isDate ? " date" : "") +
               (styles.isBold(s) ? " bold" : "");
    }
    return out;
}

}  // namespace

TEST(WorksheetCell, ReadsCellsWithTheirByteRanges) { expectCellCases(); }

// Integers are read without the C library, so a German process locale changes nothing.
TEST(WorksheetCell, ReadingDoesNotDependOnTheProcessLocale) {
    // The returned pointer may refer to storage that the next setlocale call overwrites, so the
    // name is copied into a string first.
    const std::string savedC = std::setlocale(LC_ALL, nullptr);
    const std::locale savedCpp;
    // This assertion comes before any change has taken effect: a failed setlocale leaves the
    // locale as it was, so returning here needs no restoring.
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "the de_DE.UTF-8 locale is missing (Debian package locales-all)";
    std::locale::global(std::locale("de_DE.UTF-8"));
    // The helper uses EXPECT, not ASSERT, and a mismatch therefore still reaches the two restoring
    // lines below.
    expectCellCases();
    // Setting a named global C++ locale also sets the C locale, so the C++ side is restored first
    // and the saved C name has the last word.
    std::locale::global(savedCpp);
    std::setlocale(LC_ALL, savedC.c_str());
}

TEST(WorksheetCell, WholeCellRangesAndAttributesAsWritten) {
    // The input mixes single quotes, double quotes and a bare value, because the parser has to
    // remember which form each attribute had.
    const std::string xml = R"(<sheetData><row r="1"><c r='A1' x='a&amp;b' t='s'><v>0</v></c><c r=B1 s="2"/></row></sheetData>)";
    const auto cells = WorksheetCell::read(xml);
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_EQ(bytesOf(xml, cells[0].range), R"(<c r='A1' x='a&amp;b' t='s'><v>0</v></c>)");
    EXPECT_EQ(bytesOf(xml, cells[1].range), R"(<c r=B1 s="2"/>)");
    // Attributes keep their raw text, so a&amp;b stays escaped here, while the type field of a
    // cell has its references resolved.
    EXPECT_EQ(cells[0].attributes[1], (WorksheetCell::Attribute{"x", u"a&amp;b", '\''}));
    EXPECT_EQ(cells[1].attributes[0], (WorksheetCell::Attribute{"r", u"B1", std::nullopt}));

    // Each row gives the cell index, the attribute names to drop, the text to append and the
    // expected tag. The appended text brings its own leading space.
    const std::vector<std::tuple<std::size_t, WorksheetCell::Names, std::u16string, std::u16string>> tags{
        {0, {"t"}, u" t=\"inlineStr\"", u"<c r='A1' x='a&amp;b' t=\"inlineStr\">"},
        {0, {}, u"", u"<c r='A1' x='a&amp;b' t='s'>"},
        {1, {"r", "s"}, u"", u"<c>"},
        {1, {}, u"", u"<c r=\"B1\" s=\"2\">"},
    };
    // openingTag keeps the recorded quotes, gives the bare r=B1 double quotes and turns the
    // self-closing second cell into an open tag.
    for (const auto& [index, dropping, extra, expected] : tags)
        EXPECT_EQ(unicode::toUtf8(cells[index].openingTag(dropping, extra)), unicode::toUtf8(expected));
}

TEST(WorksheetCell, InlineStringWrapperKeepsThePrefix) {
    // The old type goes even when it is written x:t, and vm and cm go with it, while s and
    // xml:lang stay. The new t is added last, and the prefix x is repeated on the is and t
    // elements.
    const std::vector<std::tuple<std::string, std::u16string, std::u16string>> cases{
        {R"(<c r="B2" s="3" t="n"><v>7</v></c>)", u"<c r=\"B2\" s=\"3\" t=\"inlineStr\"><is><t xml:space=\"preserve\">",
         u"</t></is></c>"},
        {R"(<x:c r="B2" x:t="s" vm="1" cm="2" xml:lang="en"><x:v>7</x:v></x:c>)",
         u"<x:c r=\"B2\" xml:lang=\"en\" t=\"inlineStr\"><x:is><x:t xml:space=\"preserve\">", u"</x:t></x:is></x:c>"},
    };
    for (const auto& [xml, open, close] : cases) {
        const auto cells = WorksheetCell::read(xml);
        ASSERT_EQ(cells.size(), 1u) << xml;
        const auto [o, c] = cells[0].inlineStringTags();
        EXPECT_EQ(unicode::toUtf8(o), unicode::toUtf8(open));
        EXPECT_EQ(unicode::toUtf8(c), unicode::toUtf8(close));
    }
}

TEST(SpreadsheetStyles, FormatsAndBoldByStyleIndex) {
    struct Case {
        std::string name;
        // An empty optional means that the package has no style part at all, which differs from a
        // part without entries.
        std::optional<std::string> xml;
        std::int64_t count;
        std::string expected;  // style -1 first, then 0 ... count-1
    };
    // Id 23 has no built-in code and id 165 no definition, so both give General. For a code
    // defined twice, as 164 is, the later one wins. A missing or unreadable fontId counts as 0 and
    // picks the first font, but 6 and -1 lie outside the list and give no bold; the font inside
    // dxfs must not be counted as number 6. An empty <cellXfs/> must not leave the following xf
    // counted as style 0.
    const std::vector<Case> cases{
        {"no style part", std::nullopt, 1, "General | General"},
        {"built-in ids",
         styleXml(R"(<cellXfs count="3"><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="23"/></cellXfs>)"), 4,
         "General | General | yyyy-mm-dd date | General | General"},
        {"a custom code replaces a built-in one",
         styleXml(R"(<numFmts><numFmt numFmtId="14" formatCode="d/m/yy"/><numFmt numFmtId="164" formatCode="0.0"/>)"
                  R"(<numFmt numFmtId="164" formatCode="&quot;x&quot;0"/></numFmts>)"
                  R"(<cellXfs><xf numFmtId="14"/><xf numFmtId="164"/><xf numFmtId="14"/><xf numFmtId="165"/></cellXfs>)"),
         4, "General | d/m/yy date | \"x\"0 | d/m/yy date | General"},
        {"bold flags",
         styleXml(R"(<fonts><font><b/></font><font><b val="1"/></font><font><b val="0"/></font><font><b val="false"/></font>)"
                  R"(<font/><font><x:b val="on"/></font></fonts><dxfs><dxf><font><b/></font></dxf></dxfs>)"
                  R"(<cellXfs><xf fontId="0"/><xf fontId="1"/><xf fontId="2"/><xf fontId="3"/><xf fontId="4"/><xf fontId="5"/>)"
                  R"(<xf fontId="6"/><xf fontId="-1"/><xf/></cellXfs>)"),
         9,
         "General | General bold | General bold | General | General | General | General bold | General | General | General bold"},
        {"only cellXfs counts",
         styleXml(R"(<cellXfs/><xf numFmtId="14"/><cellStyleXfs><xf numFmtId="14"/></cellStyleXfs>)"
                  R"(<cellXfs><xf numFmtId="2"/></cellXfs><xf numFmtId="14"/>)"),
         2, "General | 0.00 | General"},
        {"unreadable ids count as 0",
         styleXml(R"(<fonts><font><b/></font></fonts><cellXfs><xf numFmtId="x" fontId="y"/><xf numFmtId="99999999999999999999"/></cellXfs>)"),
         2, "General | General bold | General bold"},
    };
    for (const Case& c : cases) {
        // The view points into c.xml, which stays alive in cases for as long as styles is used.
        const SpreadsheetStyles styles(c.xml ? std::optional<std::string_view>(*c.xml) : std::nullopt);
        EXPECT_EQ(describe(styles, c.count), c.expected) << c.name;
    }
    // Without a style part no formats are stored, so the General seen in the first case comes from
    // the fallback in format.
    EXPECT_TRUE(SpreadsheetStyles(std::nullopt).formats.empty());
}
