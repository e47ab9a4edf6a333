/*
 * Turns a workbook's worksheets into text segments and layout data, and works out the byte edits
 * that keep cached results consistent once some of that text is replaced. The constructor takes
 * styles, the date system, sheet names and sheet order from the workbook parts; readSheet then
 * parses one worksheet, adds its displayed values to a SegmentTable and keeps in segmentOf the id
 * each accepted cell received. layouts and renderEdits look those ids up again, so they need the
 * same table and must run after the worksheets are read. Shared strings are found in that table by
 * ordinal, so their segments must be in it as well. In renderEdits the replaced cells form a mask
 * that spreads through the formulas reading them, and cached values in cells and charts that
 * depend on the mask are removed.
 */
#include "core/office/XLSXWorkbook.hpp"

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <locale.h>

#include "core/document/MarkupTokenizer.hpp"
#include "core/document/StructureHints.hpp"
#include "core/document/TextDecoding.hpp"
#include "core/document/Unicode.hpp"
#include "core/document/XmlTextExtractor.hpp"
#include "core/office/FormulaReferences.hpp"

namespace tarnwick {

namespace {

// The view borrows the bytes, so the container must outlive it and everything cut from it.
std::string_view view(const Bytes& bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }
// substr clamps the length, so a text shorter than the prefix compares unequal instead of reading
// past its end.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
// Both arguments share one type, so callers that pass a literal name S explicitly to get it
// converted.
template <typename S>
bool endsWith(const S& text, const S& suffix) {
    // The size test must come first, because the unsigned subtraction would wrap for a text
    // shorter than the suffix.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The tab and the Unicode space separators. Line breaks are not among them, so a value that begins
// with one keeps it and parseNumber then refuses it.
bool isSpaceSeparatorOrTab(char16_t c) {
    return c == u'\t' || c == u' ' || c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Returns a view into the argument, which must stay alive while the result is used. A text made up
// of spaces alone comes back empty.
std::u16string_view trimmed(std::u16string_view text) {
    while (!text.empty() && isSpaceSeparatorOrTab(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpaceSeparatorOrTab(text.back())) text.remove_suffix(1);
    return text;
}

// The whole text as a number, as the POSIX locale reads it.
std::optional<double> parseNumber(std::u16string_view text) {
    // Created once and kept for the life of the process. With it the decimal separator is a point
    // whatever locale the program runs in, so "1.5" is not cut off at the "1".
    static const locale_t posix = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (text.empty()) return std::nullopt;
    std::string ascii;
    ascii.reserve(text.size());
    for (char16_t c : text) {
        // strtod_l needs a narrow, null-terminated string. A null character inside would end it
        // early, and anything beyond ASCII would not survive the narrowing cast below.
        if (c > 0x7F || c == 0) return std::nullopt;
        ascii.push_back(static_cast<char>(c));
    }
    // strtod_l skips leading white space by itself, so without this test a value such as a line
    // break followed by 5 would count as a number.
    if (std::isspace(static_cast<unsigned char>(ascii.front()))) return std::nullopt;
    char* end = nullptr;
    double value = strtod_l(ascii.c_str(), &end, posix);
    // The parse must have used up the whole text: "12" passes, while "12 kg" stops after two
    // characters and is refused. This also covers the case where no digits were found, since end
    // then stays at the start.
    if (end != ascii.c_str() + ascii.size()) return std::nullopt;
    return value;
}

// A whole decimal integer with an optional sign: "+7" gives 7, while a lone "-", "1.0" and the
// empty text give none.
std::optional<std::int64_t> parseInteger(std::u16string_view text) {
    if (text.empty()) return std::nullopt;
    bool negative = false;
    if (text.front() == u'+' || text.front() == u'-') {
        negative = text.front() == u'-';
        text.remove_prefix(1);
    }
    // Eighteen digits reach at most 999999999999999999, which fits in 64 signed bits, so the
    // multiplication below cannot overflow. Leading zeros count towards the limit.
    if (text.empty() || text.size() > 18) return std::nullopt;
    std::int64_t value = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') return std::nullopt;
        value = value * 10 + (c - u'0');
    }
    return negative ? -value : value;
}

std::u16string ascii16(std::string_view text) { return unicode::fromUtf8(text); }

// Digit runs compare by value, letters without regard to case.
bool naturalLess(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            // Leading zeros are skipped on both sides, so "sheet02" and "sheet2" compare as equal
            // in this run.
            std::size_t si = i, sj = j;
            while (si < a.size() && a[si] == '0') ++si;
            while (sj < b.size() && b[sj] == '0') ++sj;
            std::size_t ei = si, ej = sj;
            while (ei < a.size() && digit(a[ei])) ++ei;
            while (ej < b.size() && digit(b[ej])) ++ej;
            // Without leading zeros the longer run is the larger number, and runs of equal length
            // order the same way as text. "2" against "10" is decided by length, 1 < 2, and no run
            // is converted to an integer that could overflow.
            if (ei - si != ej - sj) return ei - si < ej - sj;
            auto x = a.substr(si, ei - si), y = b.substr(sj, ej - sj);
            if (x != y) return x < y;
            i = ei;
            j = ej;
            continue;
        }
        // The cast to unsigned char is needed because tolower is undefined for negative values,
        // which bytes above 0x7F can be where char is signed.
        char x = static_cast<char>(std::tolower(static_cast<unsigned char>(a[i])));
        char y = static_cast<char>(std::tolower(static_cast<unsigned char>(b[j])));
        if (x != y) return x < y;
        ++i;
        ++j;
    }
    // One side has run out with everything before it equal, so the one with less left comes first.
    // When both are used up neither is less, as a strict ordering requires.
    return a.size() - i < b.size() - j;
}

}  // namespace

// Collects the attributes of the start tags with the given local name, one entry per element in
// document order. Element and attribute names are both matched without their prefix, so "x:sheet"
// is found under "sheet" and its "r:id" under "id".
std::vector<XLSXWorkbook::Attributes> XLSXWorkbook::elementAttributes(std::string_view bytes, std::string_view name) {
    std::vector<Attributes> out;
    MarkupTokenizer tokenizer(bytes, false);
    MarkupTokenizer::Token token;
    while (tokenizer.next(token)) {
        if (token.kind != MarkupTokenizer::Token::Kind::startTag || MarkupTokenizer::localName(token.name) != name) continue;
        Attributes attributes;
        for (const auto& attr : token.attributes)
            attributes.emplace(std::string(MarkupTokenizer::localName(attr.name)), decodeMarkupText(bytes, attr.valueRange, false));
        out.push_back(std::move(attributes));
    }
    return out;
}

// Turns a relationship target into a package path without a leading slash. Relative targets start
// from "xl": "worksheets/sheet1.xml" becomes "xl/worksheets/sheet1.xml", and "../xl/a.xml" pops
// "xl", adds it again and gives "xl/a.xml". A target with a leading slash just loses it.
std::string XLSXWorkbook::resolveTarget(std::string_view target) {
    if (startsWith(target, "/")) return std::string(target.substr(1));
    std::vector<std::string_view> parts = {"xl"};
    while (!target.empty()) {
        auto slash = target.find('/');
        auto part = target.substr(0, slash);
        if (part == "..") {
            // A ".." at the package root has nothing to pop and is ignored.
            if (!parts.empty()) parts.pop_back();
        } else if (part != "." && !part.empty()) {
            parts.push_back(part);
        }
        if (slash == std::string_view::npos) break;
        target.remove_prefix(slash + 1);
    }
    std::string out;
    for (auto part : parts) {
        if (!out.empty()) out += '/';
        out += part;
    }
    return out;
}

// The path of the first workbook relationship whose type ends in the given word, or none when the
// relationships part or a match is missing.
std::optional<std::string> XLSXWorkbook::relationshipTarget(const ZipPackage& package, std::string_view type) {
    const Bytes* rels = package.dataAtPath("xl/_rels/workbook.xml.rels");
    if (!rels) return std::nullopt;
    // Comparing just the last component accepts the type under different namespace URIs. The slash
    // keeps longer words that merely end in the same letters from matching.
    std::u16string suffix = u"/" + ascii16(type);
    for (const auto& attributes : elementAttributes(view(*rels), "Relationship")) {
        auto kind = attributes.find("Type");
        auto target = attributes.find("Target");
        if (kind == attributes.end() || target == attributes.end() || !endsWith<std::u16string>(kind->second, suffix)) continue;
        std::string path = unicode::toUtf8(target->second);
        return startsWith(path, "/") ? path.substr(1) : "xl/" + path;
    }
    return std::nullopt;
}

// Missing parts are tolerated: without a styles part the styles are built from none, and without
// the workbook part or its relationships the sheets stay unnamed and readSheet makes up names.
XLSXWorkbook::XLSXWorkbook(const ZipPackage& package) {
    auto stylePath = relationshipTarget(package, "styles").value_or("xl/styles.xml");
    const Bytes* styleData = package.dataAtPath(stylePath);
    styles = SpreadsheetStyles(styleData ? std::optional<std::string_view>(view(*styleData)) : std::nullopt);
    const Bytes* workbook = package.dataAtPath("xl/workbook.xml");
    const Bytes* rels = package.dataAtPath("xl/_rels/workbook.xml.rels");
    if (workbook) {
        for (const auto& attributes : elementAttributes(view(*workbook), "workbookPr")) {
            auto flag = attributes.find("date1904");
            if (flag != attributes.end()) date1904 = flag->second == u"1" || flag->second == u"true";
        }
    }
    // The date system has been read by now, because it needs the workbook part alone. Names and
    // order need both parts, since a sheet element refers to its worksheet through a relationship
    // id.
    if (!workbook || !rels) return;
    std::map<std::u16string, std::string> targets;
    for (const auto& attributes : elementAttributes(view(*rels), "Relationship")) {
        auto id = attributes.find("Id");
        auto target = attributes.find("Target");
        if (id != attributes.end() && target != attributes.end())
            targets[id->second] = resolveTarget(unicode::toUtf8(target->second));
    }
    for (const auto& attributes : elementAttributes(view(*workbook), "sheet")) {
        auto name = attributes.find("name");
        auto id = attributes.find("id");
        if (name == attributes.end() || id == attributes.end()) continue;
        auto target = targets.find(id->second);
        if (target == targets.end()) continue;
        // Keyed by package path, which is what readSheet looks up. A sheet whose relationship id
        // is unknown gets neither a name nor a place in the order.
        sheetNames[target->second] = name->second;
        sheetOrder.push_back(target->second);
    }
}

// What a cell shows, and whether that text is to be scanned. Scanned text becomes a replaceable
// segment in readSheet; booleans, errors and bare formulas are kept as fixed context. None means
// that the text comes from elsewhere or that there is nothing to show.
std::optional<XLSXWorkbook::Display> XLSXWorkbook::displayValue(const WorksheetCell& cell) const {
    const auto& type = cell.type;
    const auto& value = cell.value;
    // These texts are not in the cell's own value: a shared string is resolved through the table,
    // and inline text comes from the XML extractor in readSheet.
    if (type && (*type == u"s" || *type == u"inlineStr")) return std::nullopt;
    if (type && *type == u"b" && value) {
        auto lowered = unicode::lowercased(*value);
        return Display{(*value == u"1" || lowered == u"true") ? u"TRUE" : u"FALSE", false};
    }
    if (type && *type == u"e" && value) return Display{*value, false};
    if (type && *type == u"str" && value && !value->empty()) return Display{*value, true};
    if (type && *type == u"d" && value && !value->empty()) {
        std::u16string text = *value;
        // Midnight means a plain day, so the nine characters of the suffix are cut off and the day
        // alone is shown.
        if (endsWith<std::u16string>(text, u"T00:00:00")) text.resize(text.size() - 9);
        return Display{std::move(text), true};
    }
    // A missing type, "n" and any type not handled above are treated as numbers. The types
    // excluded here arrive when their value is missing or empty, and go on to the formula.
    bool number = !type || (*type != u"b" && *type != u"e" && *type != u"str" && *type != u"d");
    if (number && value) {
        auto text = trimmed(*value);
        if (!text.empty()) {
            auto parsed = parseNumber(text);
            // A value that does not parse is still visible text, so it is shown as written and
            // scanned rather than dropped.
            if (!parsed) return Display{std::u16string(text), true};
            // A style index outside the formats table falls back to the general format instead of
            // reading out of bounds.
            const NumberFormat& format = cell.style >= 0 && static_cast<std::size_t>(cell.style) < styles.formats.size()
                                             ? styles.formats[static_cast<std::size_t>(cell.style)]
                                             : NumberFormat::general();
            return Display{format.display(*parsed, text, date1904), true};
        }
    }
    // Reached when no value could be shown. A member of a shared formula has no text of its own,
    // so it yields none here.
    if (cell.formula && cell.formula->text && !cell.formula->text->empty()) return Display{u"=" + *cell.formula->text, false};
    return std::nullopt;
}

// Finds the cell holding the text of a shared formula group, or null. The returned pointer refers
// into sheet.cells and lives as long as that vector is left alone.
const WorksheetCell* XLSXWorkbook::sharedMaster(std::int64_t index, const Sheet& sheet) const {
    auto cached = masterCache_.find(sheet.path);
    if (cached == masterCache_.end()) {
        // Built on the first request for a path and reused afterwards, so the sheet's cells must
        // be complete by then. It stores positions rather than pointers, which stay valid when the
        // sheet itself is moved.
        std::unordered_map<std::int64_t, std::size_t> masters;
        for (std::size_t i = 0; i < sheet.cells.size(); ++i) {
            // A group member carries the same index but no text, so requiring text singles out the
            // master. If two cells claim one index, emplace keeps the first.
            const auto& formula = sheet.cells[i].formula;
            if (formula && formula->type == u"shared" && formula->text && !formula->text->empty() && formula->sharedIndex)
                masters.emplace(*formula->sharedIndex, i);
        }
        cached = masterCache_.emplace(sheet.path, std::move(masters)).first;
    }
    auto found = cached->second.find(index);
    return found == cached->second.end() ? nullptr : &sheet.cells[found->second];
}

// The formula as it applies to this cell. A shared member takes its master's text moved by the
// distance between the two: with the master in B2 and the member in B5, the shift is 3 rows and 0
// columns. None if the cell has no formula or its master cannot be found.
std::optional<std::u16string> XLSXWorkbook::formulaText(const WorksheetCell& cell, const Sheet& sheet) const {
    if (!cell.formula) return std::nullopt;
    if (cell.formula->text && !cell.formula->text->empty()) return cell.formula->text;
    if (cell.formula->type == u"shared" && cell.formula->sharedIndex) {
        if (const auto* master = sharedMaster(*cell.formula->sharedIndex, sheet))
            return FormulaReferences::shift(*master->formula->text, cell.address.row - master->address.row,
                                            cell.address.column - master->address.column);
    }
    return std::nullopt;
}

// Parses one worksheet and registers its texts in the table. A cell ends up in segmentOf, in
// staticText or in neither; layouts leaves out cells in neither unless they resolve to a shared
// string.
void XLSXWorkbook::readSheet(const std::string& path, std::string_view bytes, SegmentTable& table) {
    Sheet sheet;
    sheet.path = path;
    if (auto named = sheetNames.find(path); named != sheetNames.end()) {
        sheet.name = named->second;
    } else {
        // Without a workbook name one is made from the file name: "xl/worksheets/sheet3.xml" is
        // cut to "sheet3", losing "sheet" leaves "3", and the result is "Sheet 3".
        std::string_view file = path;
        if (auto slash = file.rfind('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
        if (auto dot = file.rfind('.'); dot != std::string_view::npos) file = file.substr(0, dot);
        std::string stem(file);
        for (auto at = stem.find("sheet"); at != std::string::npos; at = stem.find("sheet", at)) stem.erase(at, 5);
        sheet.name = u"Sheet " + unicode::fromUtf8(stem);
    }
    sheet.cells = WorksheetCell::read(bytes);

    XMLTextProfile profile;
    // One paragraph per inline string, built from its text runs. Run properties and phonetic
    // guides are left out because they are not part of the cell's displayed text.
    profile.paragraphs = {"is"};
    profile.textElements = XMLTextProfile::Names{"t"};
    profile.excluded = {"rPr", "rPh", "phoneticPr"};
    profile.locationLabel = u"Cell text";
    // Keyed by the segment's order, which has to equal the position of the "<" of its "is" element
    // for the lookup by inlineStart below to succeed.
    std::unordered_map<std::int64_t, PieceSegment> inlineByOrder;
    for (auto& segment : XMLTextExtractor::extract(bytes, profile)) inlineByOrder.emplace(segment.order, std::move(segment));

    std::vector<std::pair<std::size_t, PieceSegment>> candidates;
    for (std::size_t i = 0; i < sheet.cells.size(); ++i) {
        const auto& cell = sheet.cells[i];
        std::u16string label = u"Cell " + CellAddress::columnLetters(cell.address.column) +
                               unicode::fromUtf8(std::to_string(cell.address.row)) + u", " + sheet.name;
        if (cell.inlineStart) {
            auto found = inlineByOrder.find(*cell.inlineStart);
            if (found == inlineByOrder.end()) continue;
            // The extractor's pieces are kept, so an edit touches just the text inside the inline
            // string. The order moves to the start of the cell, putting it on the same scale as
            // the segments made from values.
            PieceSegment segment = std::move(found->second);
            segment.location = std::move(label);
            segment.order = cell.range.start;
            segment.ordinal.reset();
            candidates.emplace_back(i, std::move(segment));
            continue;
        }
        auto display = displayValue(cell);
        if (!display) continue;
        if (!display->scanned) {
            sheet.staticText.emplace(i, std::move(display->text));
            continue;
        }
        auto [open, close] = cell.inlineStringTags();
        PieceSegment segment;
        // The piece spans the whole cell element, since a number or cached result cannot hold
        // arbitrary text in place. Replacing it writes the new text between the two tags as an
        // inline string, and any formula in the cell goes with the old element.
        segment.pieces.push_back(Piece{cell.range, std::move(display->text), PieceEncoding::wrappedMarkupText(open, close), std::nullopt});
        segment.location = std::move(label);
        segment.order = cell.range.start;
        candidates.emplace_back(i, std::move(segment));
    }
    // The table receives the segments in document order, whichever branch above produced them.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return a.second.order < b.second.order; });
    // The table may refuse a segment. Such a cell gets no id and is therefore not treated as
    // replaceable later.
    for (auto& [index, segment] : candidates)
        if (auto id = table.add(std::move(segment), path)) sheet.segmentOf.emplace(index, *id);
    sheets.push_back(std::move(sheet));
}

// Sheets follow the workbook's order. A path not listed there gets the position past the end, so
// unlisted sheets come last and are ordered among themselves by naturalLess, with sheet2 before
// sheet10.
bool XLSXWorkbook::sheetPrecedes(const Sheet& a, const Sheet& b) const {
    auto position = [&](const std::string& path) {
        auto found = std::find(sheetOrder.begin(), sheetOrder.end(), path);
        return static_cast<std::size_t>(found - sheetOrder.begin());
    };
    auto pa = position(a.path), pb = position(b.path);
    if (pa != pb) return pa < pb;
    return naturalLess(a.path, b.path);
}

// Builds three views of the same cells: a grid per sheet, context lines that pair segments with
// their column header, and table entries for the data rows. Hints for individual segments are
// gathered on the way.
XLSXWorkbook::Layouts XLSXWorkbook::layouts(const SegmentTable& table) const {
    Layouts out;
    std::unordered_map<std::int64_t, const SegmentText*> textOf;
    // These pointers refer to texts owned by the table, which must not change while the layouts
    // are built.
    for (const auto& segment : table.segments()) textOf.emplace(segment.id, &segment.text);
    std::vector<const Sheet*> ordered;
    for (const auto& sheet : sheets) ordered.push_back(&sheet);
    std::stable_sort(ordered.begin(), ordered.end(), [&](const Sheet* a, const Sheet* b) { return sheetPrecedes(*a, *b); });

    ContextLayout context;
    std::vector<TableLayout::Entry> entries;
    // Shared by all sheets, because one shared string can appear in several of them.
    std::unordered_set<std::int64_t> hinted;
    struct RowEntry {
        std::int64_t column;
        std::optional<std::int64_t> segment;
        std::u16string text;
    };
    for (const Sheet* sheet : ordered) {
        std::vector<SheetGrid::Cell> cells;
        std::map<std::int64_t, std::vector<RowEntry>> rows;
        for (std::size_t i = 0; i < sheet->cells.size(); ++i) {
            const auto& cell = sheet->cells[i];
            std::optional<std::int64_t> segment;
            if (auto found = sheet->segmentOf.find(i); found != sheet->segmentOf.end()) {
                segment = found->second;
            } else if (cell.type == u"s" && cell.value) {
                // The stored index counts from 0 and ordinals from 1, so value 0 asks for ordinal
                // 1. A value that is not an integer leaves the cell without a segment.
                if (auto k = parseInteger(trimmed(*cell.value)))
                    segment = table.idByOrdinal("xl/sharedStrings.xml", *k + 1);
            }
            const std::u16string* staticText = nullptr;
            if (auto found = sheet->staticText.find(i); found != sheet->staticText.end()) staticText = &found->second;
            // Cells with nothing to show are left out of the grid and the rows, so an otherwise
            // blank row cannot become the header row.
            if (!segment && !staticText) continue;
            // No type, numbers, dates, booleans and errors count here; string types do not. It
            // controls both isNumber and whether the stored value is kept.
            bool numeric = !cell.type || *cell.type == u"n" || *cell.type == u"d" || *cell.type == u"b" || *cell.type == u"e";
            std::u16string shown;
            if (segment) {
                if (auto text = textOf.find(*segment); text != textOf.end()) shown = text->second->str();
            } else {
                shown = *staticText;
            }
            SheetGrid::Cell grid;
            grid.address = cell.address;
            grid.segmentID = segment;
            // The text is stored for fixed cells alone; for the others the segment id leads to it.
            if (!segment) grid.text = shown;
            grid.isNumber = numeric && cell.value.has_value();
            grid.isBold = cell.style >= 0 && static_cast<std::size_t>(cell.style) < styles.bold.size() &&
                          styles.bold[static_cast<std::size_t>(cell.style)];
            grid.formula = formulaText(cell, *sheet);
            // The stored value is kept when formatting changed it, for example 0.5 shown as 50%.
            // This must happen before shown is moved into the row entry below.
            if (numeric && cell.value && *cell.value != shown) grid.rawValue = cell.value;
            cells.push_back(std::move(grid));
            rows[cell.address.row].push_back(RowEntry{cell.address.column, segment, std::move(shown)});
        }
        SheetGrid::sortCells(cells);
        out.grid.sheets.emplace_back(sheet->name, std::move(cells));

        // The first row with content supplies the headers, by column. The row map is sorted, so
        // this is the lowest such row: with content in rows 3, 5 and 6, row 3 is the header.
        std::map<std::int64_t, std::u16string> headers;
        std::map<std::int64_t, const StructureHintRule*> hintRules;
        bool first = true;
        // Counts data rows with content and not sheet rows: below a header in row 3, rows 5 and 6
        // get 0 and 1. A row of fixed texts alone still advances it.
        std::int64_t dataRow = 0;
        for (auto& [row, list] : rows) {
            std::stable_sort(list.begin(), list.end(), [](const RowEntry& a, const RowEntry& b) { return a.column < b.column; });
            std::vector<ContextLayout::Field> line;
            if (first) {
                for (const auto& entry : list) {
                    // Fixed texts serve as headers too, although just the cells with a segment go
                    // into the context line.
                    headers[entry.column] = entry.text;
                    hintRules[entry.column] = structureHintRule(entry.text);
                    if (entry.segment) line.push_back({*entry.segment, std::nullopt});
                }
                first = false;
            } else {
                for (const auto& entry : list) {
                    if (!entry.segment) continue;
                    std::optional<std::u16string> header;
                    if (auto found = headers.find(entry.column); found != headers.end()) header = found->second;
                    line.push_back({*entry.segment, header});
                    // A shared string stands in many cells; it takes the hint of the first
                    // hinted column it stands in.
                    const auto rule = hintRules.find(entry.column);
                    // The insertion comes last in the condition, so a segment is marked used only
                    // in a column that has a rule. It stays marked even if that rule yields no
                    // hint for the text, and later columns are then not tried.
                    if (rule != hintRules.end() && rule->second && hinted.insert(*entry.segment).second)
                        if (auto hint = structureHint(rule->second, entry.text))
                            out.hints.emplace_back(*entry.segment, std::move(*hint));
                    auto letters = CellAddress::columnLetters(entry.column);
                    // The path in the key keeps column B of two sheets apart even if the sheets
                    // have the same name.
                    TableLayout::Column column{unicode::fromUtf8(sheet->path) + u"!" + letters, header, u"Column " + letters,
                                               sheet->name};
                    entries.push_back({*entry.segment, std::move(column), dataRow});
                }
                ++dataRow;
            }
            if (!line.empty()) context.lines.push_back(std::move(line));
        }
    }
    if (!context.lines.empty()) out.context = std::move(context);
    out.table = TableLayout::fromEntries(entries);
    return out;
}

}  // namespace tarnwick

namespace tarnwick {

namespace {

// Tells whether an area touches a masked cell, choosing the cheaper direction. A1:B10 covers 10 x
// 2 = 20 cells, which are looked up one by one; A1:A300 exceeds the limit, so the masked cells are
// tested against the area instead.
bool readsMasked(const FormulaReferences::Area& area, const std::unordered_set<CellAddress>& masked) {
    auto rowSpan = area.rows.upper - area.rows.lower + 1;
    auto columnSpan = area.columns.upper - area.columns.lower + 1;
    // Each span is bounded before the two are multiplied, so the product stays small. An empty or
    // reversed area fails the first tests and goes to the scan below.
    if (rowSpan > 0 && columnSpan > 0 && rowSpan <= 256 && columnSpan <= 256 && rowSpan * columnSpan <= 256) {
        for (auto r = area.rows.lower; r <= area.rows.upper; ++r)
            for (auto c = area.columns.lower; c <= area.columns.upper; ++c)
                if (masked.contains(CellAddress{r, c})) return true;
        return false;
    }
    return std::any_of(masked.begin(), masked.end(), [&](const CellAddress& cell) { return area.contains(cell); });
}

// The bytes of a range as well-formed UTF-8, by way of UTF-16. Both ends are clamped to the data
// and a reversed range gives an empty string, so substr cannot throw on a start past the end.
std::string utf8At(std::string_view bytes, ByteRange range) {
    auto start = static_cast<std::size_t>(std::clamp<std::int64_t>(range.start, 0, static_cast<std::int64_t>(bytes.size())));
    auto end = static_cast<std::size_t>(std::clamp<std::int64_t>(range.end, 0, static_cast<std::int64_t>(bytes.size())));
    return unicode::toUtf8(unicode::fromUtf8(bytes.substr(start, end > start ? end - start : 0)));
}

}  // namespace

// Removes the cached values of chart references that read masked cells. The caches of the current
// reference wait in pending until its end tag, because the decision needs the complete formula.
// The keys of masked must be lowercased sheet names.
std::vector<ByteEdit> XLSXWorkbook::chartCacheEdits(std::string_view chart, const MaskedCells& masked) {
    using Kind = MarkupTokenizer::Token::Kind;
    std::vector<ByteEdit> edits;
    std::optional<std::string> cacheName;
    std::int64_t cacheStart = 0;
    bool collecting = false;
    std::optional<std::u16string> formula;
    std::vector<ByteRange> pending;
    MarkupTokenizer tokenizer(chart, false);
    MarkupTokenizer::Token token;
    auto isRef = [](std::string_view n) { return n == "numRef" || n == "strRef" || n == "multiLvlStrRef"; };
    auto isCache = [](std::string_view n) { return n == "numCache" || n == "strCache" || n == "multiLvlStrCache"; };
    while (tokenizer.next(token)) {
        auto name = MarkupTokenizer::localName(token.name);
        if (token.kind == Kind::startTag) {
            if (isRef(name)) {
                // A new reference starts clean, so a formula or cache left over from an unclosed
                // one cannot be applied to it.
                formula.reset();
                pending.clear();
            } else if (name == "f" && !token.selfClosing) {
                formula = std::u16string();
                // Text may arrive in several tokens, so it is appended until the end tag of the
                // formula clears this flag.
                collecting = true;
            } else if (isCache(name) && !token.selfClosing && !cacheName) {
                // Remembers which cache is open, so that just the end tag of the same name closes
                // it and the range covers the element with everything inside. An empty-element
                // cache has no end tag and holds no values, so it is passed over.
                cacheName = std::string(name);
                cacheStart = token.range.start;
            }
        } else if (token.kind == Kind::text) {
            if (collecting && formula) *formula += decodeMarkupText(chart, token.range, false);
        } else if (token.kind == Kind::endTag) {
            if (cacheName && name == *cacheName) {
                pending.push_back({cacheStart, token.range.end});
                cacheName.reset();
            } else if (name == "f") {
                collecting = false;
            } else if (isRef(name)) {
                auto analysis = FormulaReferences::analyze(formula.value_or(std::u16string()));
                // Anything that could not be resolved counts as reading a masked cell: a lost
                // cache can be recomputed, while a kept one could still show the replaced value.
                bool stale = analysis.hasUnresolved;
                for (const auto& area : analysis.areas) {
                    if (stale) break;
                    // A chart has no sheet of its own to which an unqualified reference could
                    // belong, so this too counts as stale.
                    if (!area.sheet) {
                        stale = true;
                        break;
                    }
                    auto cells = masked.find(unicode::lowercased(*area.sheet));
                    if (cells != masked.end())
                        stale = std::any_of(cells->second.begin(), cells->second.end(),
                                            [&](const CellAddress& cell) { return area.contains(cell); });
                }
                if (stale)
                    for (const auto& range : pending) edits.push_back({range, std::string()});
                formula.reset();
                pending.clear();
            }
        }
    }
    return edits;
}

// Works out what must change besides the replaced texts themselves: formula cells whose cached
// result depends on them, members of shared formulas whose master is masked, and chart caches. It
// also sets recalculate when results have to be computed again.
XLSXWorkbook::RenderEdits XLSXWorkbook::renderEdits(const ReplacementMap& replacements, const SegmentTable& table,
                                                    const ZipPackage& package) const {
    RenderEdits out;
    std::unordered_set<std::int64_t> replaced;
    // An id with an empty replacement list changes nothing and masks nothing.
    for (const auto& [id, list] : replacements)
        if (!list.empty()) replaced.insert(id);
    if (replaced.empty()) return out;

    MaskedCells masked;
    // Two records with different scope: maskedHere holds the positions of the replaced cells and
    // stays fixed after this loop, while masked holds addresses by sheet name and grows as the
    // taint spreads.
    std::vector<std::unordered_set<std::size_t>> maskedHere(sheets.size());
    bool anyMasked = false;
    for (std::size_t s = 0; s < sheets.size(); ++s) {
        const auto& sheet = sheets[s];
        auto key = unicode::lowercased(sheet.name);
        for (std::size_t i = 0; i < sheet.cells.size(); ++i) {
            const auto& cell = sheet.cells[i];
            bool isMasked = false;
            if (auto found = sheet.segmentOf.find(i); found != sheet.segmentOf.end()) {
                // A replaced shared string masks every cell that shows it, using the same ordinal
                // lookup as layouts.
                isMasked = replaced.contains(found->second);
            } else if (cell.type == u"s" && cell.value) {
                if (auto k = parseInteger(trimmed(*cell.value)))
                    if (auto id = table.idByOrdinal("xl/sharedStrings.xml", *k + 1)) isMasked = replaced.contains(*id);
            }
            if (!isMasked) continue;
            masked[key].insert(cell.address);
            maskedHere[s].insert(i);
            anyMasked = true;
        }
    }
    if (!anyMasked) return out;

    struct FormulaCell {
        std::size_t sheet;
        std::size_t index;
        FormulaReferences::Analysis analysis;
    };
    std::vector<FormulaCell> formulas;
    for (std::size_t s = 0; s < sheets.size(); ++s)
        for (std::size_t i = 0; i < sheets[s].cells.size(); ++i) {
            // A cell that is itself replaced needs no check of what it reads, so it is left out
            // here.
            if (!sheets[s].cells[i].formula || maskedHere[s].contains(i)) continue;
            if (auto text = formulaText(sheets[s].cells[i], sheets[s]))
                formulas.push_back({s, i, FormulaReferences::analyze(*text)});
        }
    std::vector<bool> tainted(formulas.size(), false);
    std::unordered_set<std::u16string> taintedKeys;
    // Repeats until a pass adds nothing, because a formula may stand before the one it reads. If
    // A1 is replaced, B1 is "=A1" and a cell examined earlier is "=B1", the first pass taints B1
    // and the second the other cell. It ends because a formula is tainted at most once.
    for (bool changed = true; changed;) {
        changed = false;
        for (std::size_t f = 0; f < formulas.size(); ++f) {
            if (tainted[f]) continue;
            const auto& formula = formulas[f];
            auto own = unicode::lowercased(sheets[formula.sheet].name);
            // A formula with an unresolved reference is assumed to read masked data, since its
            // cached result cannot be shown to be independent.
            bool reads = formula.analysis.hasUnresolved;
            for (const auto& area : formula.analysis.areas) {
                if (reads) break;
                // A reference without a sheet name means the sheet the formula stands on.
                // Lowercasing makes the match independent of case, as the keys were stored that
                // way.
                auto key = area.sheet ? unicode::lowercased(*area.sheet) : own;
                auto cells = masked.find(key);
                if (cells != masked.end()) reads = readsMasked(area, cells->second);
            }
            if (!reads) continue;
            tainted[f] = true;
            changed = true;
            // The tainted cell joins the mask, so formulas and charts that read its result are
            // caught as well.
            masked[own].insert(sheets[formula.sheet].cells[formula.index].address);
            // Sheet and cell positions joined by a colon, such as "0:12". The edit loop below
            // builds the same key to find the cell again.
            taintedKeys.insert(unicode::fromUtf8(std::to_string(formula.sheet) + ":" + std::to_string(formula.index)));
        }
    }

    for (std::size_t s = 0; s < sheets.size(); ++s) {
        const auto& sheet = sheets[s];
        const Bytes* data = package.dataAtPath(sheet.path);
        if (!data) continue;
        std::string_view bytes = view(*data);
        std::unordered_set<std::int64_t> maskedMasters;
        for (auto i : maskedHere[s]) {
            const auto& formula = sheet.cells[i].formula;
            if (!formula) continue;
            out.recalculate = true;
            // Members of such a group take their formula from a cell that is masked, so they are
            // given their own text below and no longer depend on it.
            if (formula->type == u"shared" && formula->text && !formula->text->empty() && formula->sharedIndex)
                maskedMasters.insert(*formula->sharedIndex);
        }
        std::vector<ByteEdit> edits;
        for (std::size_t j = 0; j < sheet.cells.size(); ++j) {
            const auto& cell = sheet.cells[j];
            if (maskedHere[s].contains(j) || !cell.formula) continue;
            // The index is dereferenced without a test, which relies on isSharedReference being
            // true just for formulas that have one.
            bool member = cell.formula->isSharedReference() && maskedMasters.contains(*cell.formula->sharedIndex);
            bool isTainted = taintedKeys.contains(unicode::fromUtf8(std::to_string(s) + ":" + std::to_string(j)));
            if (!member && !isTainted) continue;
            std::string formulaPart;
            std::optional<std::u16string> text = member ? formulaText(cell, sheet) : std::nullopt;
            if (text) {
                // Written without attributes, so it is an ordinary formula rather than a member of
                // the group. Escaping keeps characters such as "<" in a comparison from being read
                // as markup.
                formulaPart = "<" + cell.prefix + "f>" + unicode::toUtf8(xmlEscapedText(*text)) + "</" + cell.prefix + "f>";
            } else {
                // Tainted cells outside such a group, and members whose master text is not found,
                // keep their formula element.
                formulaPart = utf8At(bytes, cell.formula->element);
            }
            // Both attributes describe the cached result, its type and its value metadata, so they
            // must go when the value goes. A type left behind without a value would describe
            // nothing.
            static const WorksheetCell::Names resultAttributes = {"t", "vm"};
            static const WorksheetCell::Names nothing;
            // openingTag does not return an empty-element tag, so the end tag appended below fits.
            std::string replacement = unicode::toUtf8(cell.openingTag(isTainted ? resultAttributes : nothing, u""));
            replacement += formulaPart;
            // A member that reads nothing masked has a result that is still right, so the value
            // stays and just the formula is rewritten.
            if (!isTainted && cell.valueElement) replacement += utf8At(bytes, *cell.valueElement);
            replacement += "</" + cell.elementName + ">";
            // The edit replaces the whole cell element, which is why the start tag, formula and
            // value are put together again above.
            edits.push_back({cell.range, std::move(replacement)});
            out.recalculate = true;
        }
        if (!edits.empty()) out.worksheets[sheet.path] = std::move(edits);
    }

    // This comes after the taint loop, so the mask also holds the formula cells whose results have
    // become stale. Relationship parts below the charts folder are skipped, as they hold no cached
    // values.
    for (const auto& entry : package.entries) {
        const auto& path = entry.path;
        if (entry.isDirectory || !startsWith(path, "xl/charts/") || !endsWith<std::string_view>(path, ".xml") ||
            path.find("/_rels/") != std::string::npos)
            continue;
        auto edits = chartCacheEdits(view(entry.data), masked);
        if (edits.empty()) continue;
        out.charts[path] = std::move(edits);
        out.recalculate = true;
    }
    return out;
}

}  // namespace tarnwick
