/*
 * Checks how OpenDocument spreadsheet markup is read into a cell model, what layouts and grids
 * follow from it, and which byte edits mask cells and empty the formulas that read them. Tests
 * write table markup by hand, wrap it with content() and read it; Segmented adds the extracted
 * paragraphs as segments. Cells and segments are joined by byte offsets, so both must come from
 * the same unchanged XML string. Fixed cases pin the details, while random, long and damaged
 * inputs test the dependency search, the running time and the ranges.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <locale>
#include <random>

#include "core/document/Document.hpp"
#include "core/document/SegmentModel.hpp"
#include "core/document/Unicode.hpp"
#include "core/document/XmlTextExtractor.hpp"
#include "core/office/OpenDocumentFormula.hpp"
#include "core/office/OpenDocumentSheets.hpp"
#include "core/office/WorksheetCell.hpp"

using namespace tarnwick;

namespace {

// Segments are filed and looked up under this name. Adding, finding and editing must all use the
// same one, or the offsets lead to no segment.
constexpr std::string_view source = "content.xml";

// The tables go in as raw markup. Offsets in the model count from the start of the whole string
// built here, not from the first table.
std::string content(std::string_view tables) {
    return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>)"
                       R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0")"
                       R"( xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0")"
                       R"( xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0")"
                       R"( xmlns:calcext="urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0">)"
                       R"(<office:body><office:spreadsheet>)") +
           std::string(tables) + "</office:spreadsheet></office:body></office:document-content>";
}

Bytes toBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }
// The view borrows the bytes, so they have to outlive it.
std::string_view view(const Bytes& bytes) { return byteView(bytes); }

std::string utf8(const std::optional<std::u16string>& text) { return text ? unicode::toUtf8(*text) : "-"; }

// "Name: B2 3x2 float =of:=... p2 t3; ..." per sheet, sheets joined by " || ".
std::string describe(const OpenDocumentSheets& model) {
    std::string out;
    for (const auto& sheet : model.sheets) {
        // Only the first sheet finds the string empty, because a sheet adds at least its colon
        // even without a name or cells.
        if (!out.empty()) out += " || ";
        out += unicode::toUtf8(sheet.name) + ":";
        for (const auto& cell : sheet.cells) {
            out += ' ' + unicode::toUtf8(cell.address.description());
            // Rows come before columns: "3x1" is three rows of one column. A cell at a single
            // position prints no size.
            if (cell.positionCount() > 1)
                out += ' ' + std::to_string(cell.repeatedRows) + 'x' + std::to_string(cell.repeatedColumns);
            if (cell.valueType) out += ' ' + utf8(cell.valueType);
            if (cell.formula) out += " =" + utf8(cell.formula);
            // The p number counts the paragraphs and the t number the separate stretches of text
            // in them. A paragraph with a span in its middle followed by a plain one gives "p2
            // t4": three stretches and one.
            out += " p";
            out += std::to_string(cell.paragraphs.size()) + " t" + std::to_string(cell.textRanges.size()) + ";";
        }
    }
    return out;
}

// An empty name leaves the attribute out altogether, which makes the reader number the sheet. The
// name is inserted raw, so an ampersand must arrive escaped.
std::string table(std::string_view name, std::string_view rows) {
    std::string out = "<table:table";
    if (!name.empty()) out.append(" table:name=\"").append(name).append("\"");
    return out.append(">").append(rows).append("</table:table>");
}

const char* textCell = R"(<table:table-cell office:value-type="string"><text:p>x</text:p></table:table-cell>)";

// The expected text is in the form that describe() prints, so one string covers addresses,
// repeats, types, formulas and counts.
struct ReadCase {
    std::string name;
    std::string tables;
    std::string expected;
};

// The cases also settle what is stored at all. A formula, a value type or a paragraph of its own
// is enough; a bare cell or one holding just an annotation is skipped but still takes up its
// column. Text in a CDATA section gives a paragraph without a text range. A self-closed or
// unfinished table is no sheet and does not count in numbering, so the unnamed third full table is
// "Sheet 3".
std::vector<ReadCase> readCases() {
    // Held as a std::string because two plain literals cannot be joined with +.
    const std::string t = textCell;
    // A stored repeat is cut at 1000 in either direction, while the position moves on by the full
    // number: after 5000 repeated columns the next cell is GJI, the 5001st. A column repeat of 0
    // or "x" counts as one, so the cells after XFE move the next text to XFH. Row repeats are
    // taken literally: 0 keeps the next row at 5, and -2 then moves it back to 3.
    return {
        {"sheet names", R"(<table:table table:name="Self"/>)" + table("One", "") + table("T&amp;wo", "") + table("", "") +
                            "<table:table table:name=\"Unfinished\">",
         "One: || T&wo: || Sheet 3:"},
        {"repeated row", table("S", "<table:table-row>" + t + "</table:table-row><table:table-row table:number-rows-repeated=\"3\">" +
                                        t + "</table:table-row><table:table-row>" + t + "</table:table-row>"),
         "S: A1 string p1 t1; A2 3x1 string p1 t1; A5 string p1 t1;"},
        {"repeated cells",
         table("S", R"(<table:table-row><table:table-cell table:number-columns-repeated="5000"><text:p>x</text:p></table:table-cell>)" + t +
                        R"(</table:table-row><table:table-row><table:table-cell table:number-columns-repeated="16384"/>)" + t +
                        R"(<table:table-cell table:number-columns-repeated="0"/><table:table-cell table:number-columns-repeated="x"/>)" + t +
                        "</table:table-row>"),
         "S: A1 1x1000 p1 t1; GJI1 string p1 t1; XFE2 string p1 t1; XFH2 string p1 t1;"},
        {"row and column repeats together",
         table("S", R"(<table:table-row table:number-rows-repeated="2000"><table:table-cell table:number-columns-repeated="3" office:value-type="float"/></table:table-row>)"
                    "<table:table-row>" + t + "</table:table-row>"),
         "S: A1 1000x3 float p0 t0; A2001 string p1 t1;"},
        {"what a cell needs to be stored",
         table("S", R"(<table:table-row><table:table-cell><office:annotation><text:p>note</text:p></office:annotation></table:table-cell>)"
                    R"(<table:table-cell/><table:table-cell table:formula="of:=1"/><table:table-cell office:value-type="float" office:value="3"/>)"
                    R"(<table:covered-table-cell><text:p/></table:covered-table-cell>)"
                    R"(<table:table-cell><text:p>a<text:span>b</text:span>c</text:p> <text:p>d</text:p></table:table-cell>)"
                    R"(<table:table-cell><office:annotation><text:p>n</text:p></office:annotation><text:p>e</text:p></table:table-cell>)"
                    R"(<table:table-cell><text:p><![CDATA[f]]></text:p></table:table-cell></table:table-row>)"),
         "S: C1 =of:=1 p0 t0; D1 float p0 t0; E1 p1 t0; F1 p2 t4; G1 p1 t1; H1 p1 t0;"},
        {"rows below one move as written",
         table("S", R"(<table:table-row table:number-rows-repeated="4"/><table:table-row table:number-rows-repeated="0">)" + t +
                        "</table:table-row><table:table-row table:number-rows-repeated=\"-2\">" + t +
                        "</table:table-row><table:table-row>" + t + "</table:table-row>"),
         "S: A5 string p1 t1; A5 string p1 t1; A3 string p1 t1;"},
        {"the first of two attributes counts",
         table("S", R"(<table:table-row><table:table-cell office:value-type="float" calcext:value-type="string" table:formula="of:=[.B1]" table:formula="x"/></table:table-row>)"),
         "S: A1 float =of:=[.B1] p0 t0;"},
        {"unfinished rows and cells are dropped",
         table("S", "<table:table-row>" + t + "</table:table-row><table:table-row>" + t) +
             table("T", "<table:table-row>" + t + "</table:table-row><table:table-row><table:table-cell><text:p>y</text:p>"),
         "S: A1 string p1 t1;"},
        {"a table inside a cell is the cell's content",
         table("S", R"(<table:table-row><table:table-cell><table:table><table:table-row><table:table-cell><text:p>in</text:p>)"
                    R"(</table:table-cell></table:table-row></table:table></table:table-cell>)" + t + "</table:table-row>"),
         "S: A1 p1 t1; B1 string p1 t1;"},
        {"cells and rows outside a table", "<table:table-row>" + t + "</table:table-row>" + t, ""},
    };
}

// Shared by two tests, so the same cases run under the default locale and under a German one.
// Failures do not stop the loop, and the case name tells which one went wrong.
void expectReadCases() {
    for (const ReadCase& c : readCases())
        EXPECT_EQ(describe(OpenDocumentSheets::read(toBytes(content(c.tables)))), c.expected) << c.name;
}

// The document's paragraphs as segments, filed under the offsets of their start tags.
struct Segmented {
    // Keeps the bytes it was read from, which render() later edits.
    OpenDocumentSheets model;
    SegmentTable table;

    // Model and segments are built from the same string. That makes the paragraph offsets in the
    // cells match the offsets under which the segments are filed.
    explicit Segmented(const std::string& xml) : model(OpenDocumentSheets::read(toBytes(xml))) {
        XMLTextProfile profile;
        // These are element names without their prefix, so text:p and text:h both count.
        profile.paragraphs = {"p", "h"};
        profile.locationLabel = u"Paragraph";
        table.addAll(XMLTextExtractor::extract(xml, profile), source);
    }
    OpenDocumentSheets::OrderIndex orderIndex() const {
        // The returned function holds a pointer to this object and must not outlive it. The result
        // is optional: an offset with no segment gives no id.
        return [this](std::int64_t offset) { return table.idByOrder(source, offset); };
    }
    std::int64_t idOf(std::u16string_view text) const {
        // The first segment with exactly this text wins, so a text that occurs twice finds its
        // earlier place. A miss is recorded as a failure and returns -1, after which the test runs
        // on.
        for (const Segment& segment : table.segments())
            if (segment.text == text) return segment.id;
        ADD_FAILURE() << "no segment " << unicode::toUtf8(text);
        return -1;
    }
    // The masked copy of "content.xml": the masked segments' text replaced, then the cell edits.
    std::string render(const std::vector<std::u16string>& maskedTexts) const {
        ReplacementLists replacements;
        std::unordered_set<std::int64_t> masked;
        for (const auto& text : maskedTexts) {
            const std::int64_t id = idOf(text);
            // The span covers the whole segment, so a case masks complete paragraphs and never a
            // part of one.
            replacements[id].push_back(Replacement{Span{0, static_cast<std::int64_t>(text.size())}, u"[PHONE_1]"});
            masked.insert(id);
        }
        // Both groups of edits are measured in the original bytes: the segment table replaces the
        // masked text, and the model changes start tags and empties dependent formulas. They are
        // joined and applied in one go, because applying one group first would shift the offsets
        // of the other.
        std::vector<ByteEdit> edits = table.byteEdits(replacements, source);
        for (ByteEdit& edit : model.renderEdits(masked, orderIndex())) edits.push_back(std::move(edit));
        const Bytes out = ByteEdit::apply(edits, view(model.bytes));
        return std::string(out.begin(), out.end());
    }
};

std::string body(const std::string& xml) {
    // The opening tag is 20 characters long, so the result starts right behind it. Expected
    // results can then list the tables alone, without the document around them.
    const std::size_t from = xml.find("<office:spreadsheet>") + 20;
    return xml.substr(from, xml.find("</office:spreadsheet>") - from);
}

}  // namespace

TEST(OpenDocumentSheets, ReadsStoredCellsAndTheirRepeats) { expectReadCases(); }

// Integers are read without the C library, so a German process locale changes nothing.
TEST(OpenDocumentSheets, ReadingDoesNotDependOnTheProcessLocale) {
    // setlocale returns a pointer to storage that a later call may overwrite, so the name is
    // copied before the locale changes.
    const std::string savedC = std::setlocale(LC_ALL, nullptr);
    // A default-constructed locale is a copy of the current global one, so this must come before
    // the global locale is replaced.
    const std::locale savedCpp;
    // A missing locale fails the test instead of letting it pass without having tested anything.
    // At this point nothing has changed yet, so leaving early needs no restoring.
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "the de_DE.UTF-8 locale is missing (Debian package locales-all)";
    std::locale::global(std::locale("de_DE.UTF-8"));
    expectReadCases();
    // The C++ locale goes back first, because setting a named global locale also sets the C one.
    // The last call then puts back exactly the C locale saved above. The cases report failures
    // without leaving the function, so these lines are still reached.
    std::locale::global(savedCpp);
    std::setlocale(LC_ALL, savedC.c_str());
}

TEST(OpenDocumentSheets, RepeatsAreTheBlockBesidesTheAddress) {
    const auto model = OpenDocumentSheets::read(toBytes(content(table(
        "S", R"(<table:table-row table:number-rows-repeated="2"><table:table-cell/><table:table-cell table:number-columns-repeated="3"><text:p>x</text:p></table:table-cell></table:table-row>)"))));
    ASSERT_EQ(model.sheets.at(0).cells.size(), 1u);
    // The first cell is empty, so the block starts at B1 and covers B1:D2, six positions. The five
    // besides B1 itself are listed row by row, with rows counted from 1 and columns from 0.
    const std::vector<CellAddress> expected{{1, 2}, {1, 3}, {2, 1}, {2, 2}, {2, 3}};
    EXPECT_EQ(model.sheets[0].cells[0].repeats(), expected);
    EXPECT_FALSE(model.hasNoCells());
    // A table with just a bare cell counts as having no cells, because such a cell is not stored.
    // Empty input gives the same answer and does not throw.
    EXPECT_TRUE(OpenDocumentSheets::read(toBytes(content(table("S", "<table:table-row><table:table-cell/></table:table-row>")))).hasNoCells());
    EXPECT_TRUE(OpenDocumentSheets::read(Bytes{}).hasNoCells());
}

// A damaged or crafted file may not make the counters overflow or a few bytes expand to a grid
// that fills the memory; either is refused as unreadable.
TEST(OpenDocumentSheets, RefusesRepeatsBeyondAnyRealSheet) {
    // One such block holds 1000 times 1000, a million positions, and is accepted. Two of them are
    // refused, so the limit applies to the sum and not to a single cell.
    const std::string big = R"(<table:table-row table:number-rows-repeated="1000"><table:table-cell table:number-columns-repeated="1000"><text:p>x</text:p></table:table-cell></table:table-row>)";
    // The largest signed 64-bit number. A counter that has moved this far cannot take even one
    // more row or column.
    const std::string huge = "9223372036854775807";
    // The flag tells whether reading must be refused. A full sheet of 1048576 by 16384 bare cells
    // passes, since it stores nothing. The last case adds 4611686018427387904 and
    // 4611686018427387903 to exactly the largest 64-bit number and still passes; the cases with
    // one further row or column after that number go over it.
    const std::vector<std::pair<std::string, bool>> cases{
        {big, false},
        {big + big, true},
        {R"(<table:table-row table:number-rows-repeated=")" + huge + R"("/><table:table-row/>)", true},
        {R"(<table:table-row table:number-rows-repeated=")" + huge + R"("></table:table-row><table:table-row/>)", true},
        {R"(<table:table-row table:number-rows-repeated="-9223372036854775808"/>)", true},
        {R"(<table:table-row><table:table-cell table:number-columns-repeated=")" + huge +
             R"("/><table:table-cell/></table:table-row>)", true},
        {R"(<table:table-row table:number-rows-repeated="1048576"><table:table-cell table:number-columns-repeated="16384"/></table:table-row>)", false},
        {R"(<table:table-row table:number-rows-repeated="4611686018427387904"/><table:table-row table:number-rows-repeated="4611686018427387903"/>)", false},
    };
    for (const auto& [rows, refused] : cases) {
        const std::string xml = content(table("S", rows));
        if (!refused) {
            EXPECT_NO_THROW(OpenDocumentSheets::read(toBytes(xml))) << rows;
            continue;
        }
        // Written out instead of using a throw assertion because the kind of the error is checked
        // too. Reaching the line after the read means that nothing was thrown.
        try {
            OpenDocumentSheets::read(toBytes(xml));
            ADD_FAILURE() << "read: " << rows;
        } catch (const DocumentError& error) {
            EXPECT_EQ(error.kind(), DocumentError::Kind::unreadable) << rows;
        }
    }
}

TEST(OpenDocumentSheets, LayoutsFromTheCellsSegments) {
    // The People sheet has a header with a gap of two columns, then a row standing for two, with a
    // cell of two paragraphs, a number repeated across and a formula. Numbers has a value but no
    // text, and Head has nothing below its first row.
    const std::string xml = content(
        table("People",
              R"(<table:table-row><table:table-cell office:value-type="string"><text:p>Name</text:p></table:table-cell>)"
              R"(<table:table-cell table:number-columns-repeated="2"/><table:table-cell><text:p>Phone</text:p></table:table-cell></table:table-row>)"
              R"(<table:table-row table:number-rows-repeated="2"><table:table-cell><text:p>Ann</text:p><text:p>Lee</text:p></table:table-cell>)"
              R"(<table:table-cell office:value-type="float" office:value="2" table:number-columns-repeated="2"><text:p>2</text:p></table:table-cell>)"
              R"(<table:table-cell office:value-type="float" table:formula="of:=[.B2]*2"><text:p>4</text:p></table:table-cell></table:table-row>)") +
        table("Numbers", R"(<table:table-row><table:table-cell office:value-type="float" office:value="1"/></table:table-row>)") +
        table("Head", R"(<table:table-row><table:table-cell><text:p>Only</text:p></table:table-cell></table:table-row>)"));
    const Segmented doc(xml);
    const auto layouts = doc.model.layouts(doc.table.segments(), doc.orderIndex());
    const auto id = [&](std::u16string_view text) { return doc.idOf(text); };

    std::vector<std::string> grid;
    // The grid writes repeats out: the one stored row appears as rows 2 and 3, and the repeated 2
    // as columns B and C, all pointing at the same segments. A cell with two paragraphs is
    // represented by its first, "Ann". The formula is shown as written in the file, so row 3 also
    // says B2*2.
    for (const auto& sheet : doc.model.grid(doc.orderIndex()).sheets) {
        grid.push_back(unicode::toUtf8(sheet.name) + ":");
        // Using the id as an index relies on ids running from 0 in the order of the segments. The
        // exclamation mark would reveal a text, raw value or bold flag, none of which the grid is
        // expected to set.
        for (const auto& cell : sheet.cells)
            grid.back() += ' ' + unicode::toUtf8(cell.address.description()) + "=" +
                           unicode::toUtf8(doc.table.segments().at(static_cast<std::size_t>(*cell.segmentID)).text) +
                           (cell.isNumber ? "#" : "") + (cell.formula ? "{" + utf8(cell.formula) + "}" : "") +
                           (cell.text || cell.rawValue || cell.isBold ? "!" : "");
    }
    EXPECT_EQ(grid, (std::vector<std::string>{
                        "People: A1=Name D1=Phone A2=Ann B2=2# C2=2# D2=4#{B2*2} A3=Ann B3=2# C3=2# D3=4#{B2*2}",
                        "Numbers:", "Head: A1=Only"}));

    std::vector<std::string> lines;
    // Stops the test here if there is no context, because the loop below reads through the
    // optional.
    ASSERT_TRUE(layouts.context);
    for (const auto& line : layouts.context->lines) {
        std::string text;
        // A field carries a label only if its column has header text. The 2 in column B therefore
        // stands alone, while the 4 in column D becomes "Phone: 4".
        for (const auto& field : line)
            text += (text.empty() ? "" : " | ") + (field.label ? utf8(field.label) + ": " : std::string()) +
                    unicode::toUtf8(doc.table.segments().at(static_cast<std::size_t>(field.segmentID)).text);
        lines.push_back(text);
    }
    // The repeats say nothing new: the "2" repeated along the row is one field, the repeated row no line.
    EXPECT_EQ(lines, (std::vector<std::string>{"Name | Phone", "Name: Ann | 2 | Phone: 4", "Only"}));

    ASSERT_TRUE(layouts.table);
    // Only People adds columns, since Numbers has no text and Head no row below its header. B and
    // C lack a header name but still get a column, known by its letter.
    const std::vector<TableLayout::Column> columns{
        {u"#0!A", u"Name", u"Column A", u"People"},
        {u"#0!B", std::nullopt, u"Column B", u"People"},
        {u"#0!C", std::nullopt, u"Column C", u"People"},
        {u"#0!D", u"Phone", u"Column D", u"People"},
    };
    EXPECT_EQ(layouts.table->columns, columns);
    // Each entry is a segment, a column index and a row index, both from 0 and without the header.
    // Unlike the context lines, the table keeps repeats, so both rows list the same four segments.
    const std::vector<TableLayout::Cell> cells{{id(u"Ann"), 0, 0}, {id(u"2"), 1, 0}, {id(u"2"), 2, 0}, {id(u"4"), 3, 0},
                                               {id(u"Ann"), 0, 1}, {id(u"2"), 1, 1}, {id(u"2"), 2, 1}, {id(u"4"), 3, 1}};
    EXPECT_EQ(layouts.table->cells, cells);
}

TEST(OpenDocumentSheets, OnlyAHeaderRowGivesNoTableLayout) {
    const Segmented doc(content(table("S", R"(<table:table-row><table:table-cell><text:p>A</text:p></table:table-cell><table:table-cell><text:p>B</text:p></table:table-cell></table:table-row>)")));
    const auto layouts = doc.model.layouts(doc.table.segments(), doc.orderIndex());
    EXPECT_FALSE(layouts.table);
    ASSERT_TRUE(layouts.context);
    // A first row with nothing beneath it still gives a context line, and its fields have no
    // labels.
    EXPECT_EQ(layouts.context->lines, (std::vector<std::vector<ContextLayout::Field>>{{{doc.idOf(u"A"), std::nullopt}, {doc.idOf(u"B"), std::nullopt}}}));

    // This cell has a value type but no paragraph, so there is no segment to place in either
    // layout. The grid still keeps an entry for the sheet, without cells.
    const Segmented empty(content(table("S", R"(<table:table-row><table:table-cell office:value-type="float"/></table:table-row>)")));
    const auto none = empty.model.layouts(empty.table.segments(), empty.orderIndex());
    EXPECT_FALSE(none.context);
    EXPECT_FALSE(none.table);
    const SheetGrid noGrid = empty.model.grid(empty.orderIndex());
    ASSERT_EQ(noGrid.sheets.size(), 1u);
    EXPECT_TRUE(noGrid.sheets[0].cells.empty());
}

TEST(OpenDocumentSheets, MaskedCellsAndTheFormulasThatReadThem) {
    struct Case {
        std::string name;
        std::string tables;
        // The full texts of the paragraphs to mask, each looked up with idOf().
        std::vector<std::u16string> masked;
        std::string expected;  // the tables after rendering
    };
    const auto row = [](std::string cells) { return "<table:table-row>" + cells + "</table:table-row>"; };
    // The number stands twice, as shown text and in the value attribute, so masking the text alone
    // would leave it readable in the tag.
    const std::string phone =
        R"(<table:table-cell table:style-name="ce1" office:value-type="float" office:value="5550100" calcext:value-type="float"><text:p>555 0100</text:p></table:table-cell>)";
    // The value attribute is gone and both type attributes now say string, since the placeholder
    // is no number. The style stays, as it says nothing about the content.
    const std::string maskedPhone =
        R"(<table:table-cell table:style-name="ce1" office:value-type="string" calcext:value-type="string"><text:p>[PHONE_1]</text:p></table:table-cell>)";
    // The shown result is used for both the value attribute and the paragraph, as in a saved sheet
    // where both hold the last computed result.
    const auto formula = [](std::string f, std::string shown) {
        return R"(<table:table-cell table:formula=")" + f + R"(" office:value-type="float" office:value=")" + shown +
               R"(" calcext:value-type="float"><text:p>)" + shown + "</text:p></table:table-cell>";
    };
    // The formula itself stays while its stored result goes from the tag and the text. The
    // paragraph element remains, because edits remove text and not elements.
    const auto emptied = [](std::string f) {
        return R"(<table:table-cell table:formula=")" + f +
               R"(" office:value-type="string" calcext:value-type="string"><text:p></text:p></table:table-cell>)";
    };
    // In the chain case C1 reads the masked A1 and B1 reads C1, so both are emptied although B1
    // stands first; D1 reads only itself and stays. Repeats count in full: the masked block covers
    // A1:B3, so a formula on B3 is emptied and one on C3 is not. In the case on tags, attributes
    // that stay keep their quotes, the tabs between them become spaces, and value-type is
    // recognised under an unfamiliar prefix too. A cell without a type gains office:value-type
    // alone.
    const std::vector<Case> cases{
        {"a masked number cell becomes a string cell", table("S", row(phone)), {u"555 0100"}, table("S", row(maskedPhone))},
        {"formulas reading it, directly and through each other",
         table("S", row(phone + formula("of:=[.C1]*2", "2") + formula("of:=[.A1]", "1") + formula("of:=[.D1]", "3"))),
         {u"555 0100"},
         table("S", row(maskedPhone + emptied("of:=[.C1]*2") + emptied("of:=[.A1]") + formula("of:=[.D1]", "3")))},
        {"a named range or a volatile function reads anything",
         table("S", row(phone + formula("of:=Total*2", "2") + formula("of:=INDIRECT(&quot;Z9&quot;)", "3") + formula("of:=[.Z9]", "4"))),
         {u"555 0100"},
         table("S", row(maskedPhone + emptied("of:=Total*2") + emptied("of:=INDIRECT(&quot;Z9&quot;)") + formula("of:=[.Z9]", "4")))},
        {"nothing masked, nothing rewritten",
         table("S", row(phone + formula("of:=Total*2", "2") + formula("of:=[.A1]", "1"))),
         {},
         table("S", row(phone + formula("of:=Total*2", "2") + formula("of:=[.A1]", "1")))},
        {"other sheets, named in any letter case",
         table("Data", row(phone)) + table("Out", row(formula("of:=[$DATA.A1]", "1") + formula("of:=SUM([.A1:.A9])", "2") +
                                                      formula("of:=['data'.B1:.C3]", "3") + formula("of:=[$Nowhere.A1]", "4"))),
         {u"555 0100"},
         table("Data", row(maskedPhone)) + table("Out", row(emptied("of:=[$DATA.A1]") + emptied("of:=SUM([.A1:.A9])") +
                                                            formula("of:=['data'.B1:.C3]", "3") + formula("of:=[$Nowhere.A1]", "4")))},
        {"a repeated position of a masked cell is read",
         table("S", R"(<table:table-row table:number-rows-repeated="3"><table:table-cell table:number-columns-repeated="2"><text:p>Ann Lee</text:p></table:table-cell></table:table-row>)" +
                        row(formula("of:=[.B3]", "1") + formula("of:=[.C3]", "2"))),
         {u"Ann Lee"},
         table("S", R"(<table:table-row table:number-rows-repeated="3"><table:table-cell table:number-columns-repeated="2" office:value-type="string"><text:p>[PHONE_1]</text:p></table:table-cell></table:table-row>)" +
                        row(emptied("of:=[.B3]") + formula("of:=[.C3]", "2")))},
        {"a formula repeated over a row is read at each position",
         table("S", row(phone + R"(<table:table-cell table:number-columns-repeated="3" table:formula="of:=[.A1]" office:value-type="float" office:value="1"><text:p>1</text:p></table:table-cell>)" +
                        formula("of:=[.D1]", "2"))),
         {u"555 0100"},
         table("S", row(maskedPhone + R"(<table:table-cell table:number-columns-repeated="3" table:formula="of:=[.A1]" office:value-type="string"><text:p></text:p></table:table-cell>)" +
                        emptied("of:=[.D1]")))},
        {"tags keep their quotes, emptiness and other attributes; text inside spans and links is emptied",
         table("S", row(R"(<table:table-cell office:value-type='string' office:string-value='x'><text:p>Ann Lee</text:p></table:table-cell>)"
                        R"(<table:table-cell table:formula='of:=[.A1]' myns:value-type="float" office:value="1"/>)"
                        R"(<table:table-cell	table:formula="of:=[.A1]"	office:value-type="string"><text:p>a<text:span>b</text:span></text:p><text:p><text:a>c</text:a></text:p></table:table-cell>)")),
         {u"Ann Lee"},
         table("S", row(R"(<table:table-cell office:value-type="string"><text:p>[PHONE_1]</text:p></table:table-cell>)"
                        R"(<table:table-cell table:formula='of:=[.A1]' myns:value-type="string"/>)"
                        R"(<table:table-cell table:formula="of:=[.A1]" office:value-type="string"><text:p><text:span></text:span></text:p><text:p><text:a></text:a></text:p></table:table-cell>)"))},
        {"a second paragraph masks the cell too",
         table("S", row(R"(<table:table-cell office:value-type="string"><text:p>Ann</text:p><text:p>555 0100</text:p></table:table-cell>)" +
                        formula("of:=[.A1]", "1"))),
         {u"555 0100"},
         table("S", row(R"(<table:table-cell office:value-type="string"><text:p>Ann</text:p><text:p>[PHONE_1]</text:p></table:table-cell>)" +
                        emptied("of:=[.A1]")))},
    };
    for (const Case& c : cases) {
        const Segmented doc(content(c.tables));
        // The whole table markup is compared, so a change to a cell that should have been left
        // alone fails as well.
        EXPECT_EQ(body(doc.render(c.masked)), c.expected) << c.name;
    }
}

// The dependency search reaches the same cells as passes over every formula until a pass adds
// nothing, on random workbooks with repeats, ranges, other sheets and unreadable formulas.
TEST(OpenDocumentSheets, DependentCellsMatchRepeatedPasses) {
    using OpenDocumentFormula::CellKey;
    // A fixed seed gives the same workbooks on each run of a build, so a failing round can be
    // repeated.
    std::mt19937 random(20240611);
    // The remainder is taken by hand because the results of the standard distributions differ
    // between libraries. The argument must be above zero.
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    // The last two names differ only in letter case, so a reference to either one reads the cells
    // of both.
    const char* sheetNames[] = {"One", "two", "TWO"};
    // Together with the next counter this shows how much the random workbooks really exercise; the
    // second one is checked at the end.
    std::size_t dependentCells = 0;
    std::size_t laterPasses = 0;  // cells found only in a second or later pass
    for (int round = 0; round < 300; ++round) {
        std::string tables;
        for (const char* name : sheetNames) {
            std::string rows;
            for (int r = 0; r < 5; ++r) {
                rows += "<table:table-row" + (pick(4) == 0 ? std::string(" table:number-rows-repeated=\"2\"") : "") + ">";
                for (int c = 0; c < 5; ++c) {
                    const std::string repeat = pick(5) == 0 ? " table:number-columns-repeated=\"2\"" : "";
                    // A quarter of the cells are empty, a quarter hold v0, v1 or v2, and half are
                    // formulas. Only v0 is masked later, about a third of the value cells.
                    const int kind = pick(4);
                    if (kind == 0) {
                        rows += "<table:table-cell" + repeat + "/>";
                    } else if (kind == 1) {
                        rows += "<table:table-cell" + repeat + "><text:p>v";
                        rows += std::to_string(pick(3)) + "</text:p></table:table-cell>";
                    } else {
                        std::string f = "of:=";
                        const int refs = 1 + pick(2);
                        for (int k = 0; k < refs; ++k) {
                            // Out of twelve outcomes one is a bare name, which cannot be resolved,
                            // four are ranges and seven are single cells.
                            const int form = pick(12);
                            const std::string sheet = pick(3) == 0 ? sheetNames[pick(3)] : "";
                            // Columns A to G and rows 1 to 8 reach past the five by five cells
                            // written, so some references hit positions that exist only through
                            // repeats, or nothing at all. The second corner is drawn
                            // independently, so ranges also occur in reverse.
                            const std::string a = std::string(1, static_cast<char>('A' + pick(7))) + std::to_string(1 + pick(8));
                            const std::string b = std::string(1, static_cast<char>('A' + pick(7))) + std::to_string(1 + pick(8));
                            if (k) f += "+";
                            if (form == 0) f += "Name";
                            else if (form < 5) f += "[" + sheet + "." + a + ":." + b + "]";
                            else f += "[" + sheet + "." + a + "]";
                        }
                        rows += "<table:table-cell" + repeat + " table:formula=\"" + f + "\"><text:p>f</text:p></table:table-cell>";
                    }
                }
                rows += "</table:table-row>";
            }
            tables += table(name, rows);
        }
        const Segmented doc(content(tables));
        std::unordered_set<std::int64_t> masked;
        for (const Segment& segment : doc.table.segments())
            if (segment.text == u"v0") masked.insert(segment.id);

        // Repeated passes over the model, as plainly as possible.
        std::set<CellKey> maskedCells;
        // For each sheet name in lower case, the addresses whose content is masked or already
        // known to depend on it. Sheets that share a name except for case share one set.
        std::map<std::u16string, std::set<CellAddress>> positions;
        const auto addPositions = [&](CellKey key) {
            const auto& cell = doc.model.sheets[key.sheet].cells[key.cell];
            auto& set = positions[unicode::lowercased(doc.model.sheets[key.sheet].name)];
            cell.forEachPosition([&](CellAddress p) { set.insert(p); });
        };
        // A cell counts as masked as soon as one of its paragraphs belongs to a masked segment.
        for (std::size_t s = 0; s < doc.model.sheets.size(); ++s)
            for (std::size_t c = 0; c < doc.model.sheets[s].cells.size(); ++c)
                for (const std::int64_t offset : doc.model.sheets[s].cells[c].paragraphs)
                    if (const auto id = doc.table.idByOrder(source, offset); id && masked.contains(*id)) {
                        maskedCells.insert({s, c});
                        addPositions({s, c});
                    }
        std::set<CellKey> dependent;
        const auto analyses = OpenDocumentFormula::analyses(doc.model, maskedCells);
        // With nothing masked the loop does not start, or formulas that cannot be resolved would
        // be counted as dependent. It ends because the set only grows and a pass that adds nothing
        // stops it.
        for (bool changed = !maskedCells.empty(), first = true; changed; first = false) {
            changed = false;
            for (const auto& [key, analysis] : analyses) {
                if (dependent.contains(key)) continue;
                // An unresolved formula might read any cell, so it counts as dependent as soon as
                // something is masked.
                bool reads = analysis.hasUnresolved;
                for (const auto& area : analysis.areas) {
                    // An area without a sheet belongs to the sheet of the formula that contains
                    // it.
                    const auto& set = positions[unicode::lowercased(area.sheet ? *area.sheet : doc.model.sheets[key.sheet].name)];
                    for (const CellAddress& p : set) reads = reads || area.contains(p);
                }
                if (!reads) continue;
                dependent.insert(key);
                // The new positions count at once, so formulas further on in the same pass can
                // already read them. A later pass is needed only where a formula comes before the
                // one it reads.
                addPositions(key);
                changed = true;
                ++dependentCells;
                laterPasses += !first;
            }
        }
        // The expected edits follow the order of sheets and cells, and the comparison includes
        // that order. Within a dependent cell the start tag comes before its texts.
        std::vector<ByteEdit> expected;
        for (std::size_t s = 0; s < doc.model.sheets.size(); ++s)
            for (std::size_t c = 0; c < doc.model.sheets[s].cells.size(); ++c) {
                const auto& cell = doc.model.sheets[s].cells[c];
                if (maskedCells.contains({s, c})) {
                    // A masked cell loses its formula along with its value. Its text is not edited
                    // here, since the segment replacements take care of it.
                    expected.push_back({cell.startTag, doc.model.rewrittenStartTag(cell, OpenDocumentSheets::droppedValueAttributes(), true)});
                } else if (dependent.contains({s, c})) {
                    auto dropping = OpenDocumentSheets::droppedValueAttributes();
                    // The default set of dropped attributes includes the formula. A dependent cell
                    // keeps its formula, so the name is taken out of this copy.
                    dropping.erase("formula");
                    expected.push_back({cell.startTag, doc.model.rewrittenStartTag(cell, dropping, true)});
                    for (const ByteRange& text : cell.textRanges) expected.push_back({text, ""});
                }
            }
        ASSERT_EQ(doc.model.renderEdits(masked, doc.orderIndex()), expected) << "round " << round;
    }
    std::printf("%zu dependent cells, %zu of them found in later passes\n", dependentCells, laterPasses);
    // Guards the test itself: if the random workbooks held hardly any chains, agreement between
    // the two searches would prove little.
    EXPECT_GT(laterPasses, 100u);
}

// A long sheet with repeated rows and cells, and a chain of formulas each reading the one above:
// reading, layouts and the dependency search stay linear. 100 000 rows (43 MB of markup) open in
// about three seconds in an optimised build, with the segments of the text extraction; work
// growing with the square of the rows would take hours, far above the bounds, which leave room
// for a busy machine. Sanitised builds read fewer rows.
#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__)
constexpr int longSheetRows = 100000;
constexpr long long openBoundMilliseconds = 20000;
#else
// Also used for builds without NDEBUG: a fifth of the rows with half as much time again.
constexpr int longSheetRows = 20000;
constexpr long long openBoundMilliseconds = 30000;
#endif

TEST(OpenDocumentSheets, LongSheetsStayLinear) {
    constexpr int rows = longSheetRows;
    std::string tables = R"(<table:table table:name="Long"><table:table-row><table:table-cell><text:p>Name</text:p></table:table-cell>)"
                         R"(<table:table-cell><text:p>Amount</text:p></table:table-cell><table:table-cell><text:p>Total</text:p></table:table-cell></table:table-row>)";
    // Reserves room up front, so the string is not moved again and again while it grows to many
    // megabytes.
    tables.reserve(static_cast<std::size_t>(rows) * 420);
    std::size_t elements = 0;  // row elements below the header; every tenth stands for two rows
    // The variable r is the sheet row and moves inside the body by one or two, while the loop
    // header counts the row elements written. With 100000 rows that makes 99998 sheet rows from
    // 89999 elements.
    for (int r = 2; r < rows; ++elements) {
        const std::string n = std::to_string(r);
        const bool twice = r % 10 == 0;
        tables += twice ? R"(<table:table-row table:number-rows-repeated="2">)" : "<table:table-row>";
        // The first formula reads the name in A2 and the others read column D one row up. After
        // the doubled row 10 comes row 12, which reads D11, a position that exists only as a
        // repeat, so the chain breaks if repeats are overlooked.
        tables += R"(<table:table-cell office:value-type="string" calcext:value-type="string"><text:p>Person )" + n +
                  R"(</text:p></table:table-cell><table:table-cell office:value-type="float" office:value="3" table:number-columns-repeated="2"><text:p>3</text:p></table:table-cell>)"
                  R"(<table:table-cell table:formula="of:=)" + (r == 2 ? std::string("[.A2]") : std::string("[.D").append(std::to_string(r - 1)).append("]")) +
                  R"(+1" office:value-type="float" office:value="1"><text:p>1</text:p></table:table-cell>)"
                  R"(<table:table-cell table:number-columns-repeated="1020"/></table:table-row>)";
        r += twice ? 2 : 1;
    }
    // A large block of bare cells ends the sheet. It must not be stored, which the check on the
    // last cell's address confirms.
    tables += R"(<table:table-row table:number-rows-repeated="948576"><table:table-cell table:number-columns-repeated="1024"/></table:table-row></table:table>)";
    const std::string xml = content(tables);

    // The opening time covers reading the model, extracting the segments, the layouts and the grid
    // together.
    const auto start = std::chrono::steady_clock::now();
    const Segmented doc(xml);
    const auto layouts = doc.model.layouts(doc.table.segments(), doc.orderIndex());
    const auto grid = doc.model.grid(doc.orderIndex());
    const auto opened = std::chrono::steady_clock::now();
    // Masking the name in A2 reaches the first formula and through it the whole chain, which is
    // the longest search this sheet allows.
    const auto edits = doc.model.renderEdits({doc.idOf(u"Person 2")}, doc.orderIndex());
    const auto rendered = std::chrono::steady_clock::now();

    const auto& cells = doc.model.sheets.at(0).cells;
    // Three header cells, then a name, a repeated number and a formula for each row element. The
    // empty cells at the end of the rows are not stored.
    EXPECT_EQ(cells.size(), 3u + 3u * elements);
    EXPECT_EQ(cells.back().address, (CellAddress{rows - 1, 3}));
    // Here repeats are written out, so the count goes by sheet rows: four filled columns in each
    // of the rows below the header.
    EXPECT_EQ(grid.sheets.at(0).cells.size(), 3u + 4u * (rows - 2));
    ASSERT_TRUE(layouts.table);
    EXPECT_EQ(layouts.table->cells.size(), 4u * (rows - 2));
    // The masked name, then every formula of the chain: its start tag and its text.
    EXPECT_EQ(edits.size(), 1u + 2u * elements);

    const auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    EXPECT_LT(ms(opened - start), openBoundMilliseconds) << "open";
    EXPECT_LT(ms(rendered - opened), openBoundMilliseconds / 2) << "render edits";
    std::printf("%zu bytes: opened in %lld ms, render edits in %lld ms\n", xml.size(), static_cast<long long>(ms(opened - start)),
                static_cast<long long>(ms(rendered - opened)));
}

// Truncated and bit-flipped copies of a sheet go through reading, layouts and render edits (and
// the worksheet cell reader) without a fault; every range stays inside the bytes and in order.
TEST(OpenDocumentSheets, DamagedMarkupNeverBreaksTheReaders) {
    // Packs many constructs into little markup, so that a damaged byte often hits something of
    // interest: mixed quotes, repeats, a span, an annotation, a covered cell, an unresolved name,
    // CDATA, an entity and a sheet without a name.
    const std::string seed = content(
        table("S", R"(<table:table-row table:number-rows-repeated="2"><table:table-cell office:value-type='float' office:value="1" )"
                   R"(calcext:value-type="float" table:number-columns-repeated="3"><text:p>Ann <text:span>Lee</text:span></text:p>)"
                   R"(<office:annotation><text:p>n</text:p></office:annotation></table:table-cell><table:covered-table-cell/></table:table-row>)"
                   R"(<table:table-row><table:table-cell table:formula="of:=[.A1]+['S'.B2:.C3]+X"><text:p>f</text:p></table:table-cell></table:table-row>)") +
        table("", R"(<table:table-row><table:table-cell table:formula="of:=[$S.A2]"><text:p><![CDATA[c]]>&amp;</text:p></table:table-cell></table:table-row>)"));
    const std::string sheetXml =
        R"(<worksheet><sheetData><row r="2"><c r="A2" s="1" t="s"><v>0</v></c><c><f t="shared" ref="B2:B3" si="0">A2&amp;1</f><v>1</v></c>)"
        R"(<x:c t="inlineStr"><x:is><x:t>a</x:t></x:is></x:c></row></sheetData></worksheet>)";
    std::mt19937 random(7);
    std::vector<std::string> inputs;
    // Both seeds pass through both readers below, so each reader also meets markup that was
    // written for the other.
    for (const std::string& s : {seed, sheetXml}) {
        // The step gives at most 80 cuts per seed, spread over its length and starting with the
        // empty string.
        for (std::size_t cut = 0; cut < s.size(); cut += 1 + s.size() / 80) inputs.push_back(s.substr(0, cut));
        for (int i = 0; i < 150; ++i) {
            std::string flipped = s;
            // One to four bytes are changed per copy. The mask runs from 1 to 255 and is never
            // zero, so each step really alters the byte it picks.
            for (int k = 0; k < 1 + i % 4; ++k) flipped[random() % flipped.size()] ^= static_cast<char>(1 + random() % 255);
            inputs.push_back(std::move(flipped));
        }
    }
    // Ranges are half open, so an empty one and one that ends at the very end of the input both
    // pass.
    const auto inside = [](ByteRange r, std::size_t size) { return 0 <= r.start && r.start <= r.end && r.end <= static_cast<std::int64_t>(size); };
    for (const std::string& xml : inputs) {
        for (const WorksheetCell& cell : WorksheetCell::read(xml)) {
            ASSERT_TRUE(inside(cell.range, xml.size())) << xml;
            // A value element must not start before its cell, and in the next check a formula must
            // end within it. Both are optional and are tested only if present.
            ASSERT_TRUE(!cell.valueElement || (inside(*cell.valueElement, xml.size()) && cell.valueElement->start >= cell.range.start)) << xml;
            ASSERT_TRUE(!cell.formula || (inside(cell.formula->element, xml.size()) && cell.formula->element.end <= cell.range.end)) << xml;
        }
        // Nothing here catches exceptions, so a reader that throws on one of these inputs fails
        // the test.
        const Segmented doc(xml);
        const auto layouts = doc.model.layouts(doc.table.segments(), doc.orderIndex());
        // Masking all segments makes the render step touch as many cells and formulas as the
        // damaged input still offers.
        std::unordered_set<std::int64_t> all;
        for (const Segment& segment : doc.table.segments()) all.insert(segment.id);
        for (const ByteEdit& edit : doc.model.renderEdits(all, doc.orderIndex())) ASSERT_TRUE(inside(edit.range, xml.size())) << xml;
        // The ranges in the model are checked as well, since cells that caused no edit would
        // otherwise go unseen. Text must start no earlier than the end of its cell's start tag, or
        // an edit of one would cut into the other.
        for (const auto& sheet : doc.model.sheets)
            for (const auto& cell : sheet.cells) {
                ASSERT_TRUE(inside(cell.startTag, xml.size())) << xml;
                for (const ByteRange& text : cell.textRanges) ASSERT_TRUE(inside(text, xml.size()) && text.start >= cell.startTag.end) << xml;
            }
    }
}
