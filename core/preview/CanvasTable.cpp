/*
 * Turns a document outline or a spreadsheet grid into lists of rows a canvas can draw, then
 * measures them and finds segments in them. An outline gives one list for the whole document; a
 * grid gives one list per sheet plus one for the segments that no cell holds. Rows stay sparse: a
 * cell carries its column beside it, and lookup by binary search works only while each row is in
 * ascending column order. Column widths and segment positions are worked out from finished rows,
 * so they must be computed again when the rows change.
 */
#include "core/preview/CanvasTable.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "core/document/Unicode.hpp"

namespace tarnwick {
namespace {

// The index in the list becomes the column, so {7, null, 9} gives cells at columns 0 and 2.
// Walking up the list leaves the result in the ascending order that Row::cell searches by.
CanvasTable::Cells bareCells(const std::vector<std::optional<std::int64_t>>& ids) {
    CanvasTable::Cells cells;
    for (std::size_t c = 0; c < ids.size(); ++c)
        if (ids[c]) cells.emplace_back(static_cast<std::int64_t>(c), CanvasTable::Cell::segment(*ids[c]));
    return cells;
}

// A formula wins over a stored value, so a cell with both gets only the formula as its note; a
// cell with neither has no note.
CanvasTable::Cell tableCell(const SheetGrid::Cell& cell) {
    CanvasTable::Cell out{cell.segmentID, cell.text, cell.isNumber, cell.isBold, std::nullopt};
    if (cell.formula)
        out.note = u"=" + *cell.formula;
    else if (cell.rawValue)
        out.note = u"Stored value: " + *cell.rawValue;
    return out;
}

// A CR LF pair counts as two breaks here; estimatedWidth skips the empty line between them.
bool isLineBreak(char16_t u) {
    return u == u'\n' || u == u'\v' || u == u'\f' || u == u'\r' || u == 0x85 || u == 0x2028 || u == 0x2029;
}

}  // namespace

// The pointer leads into this row's own vector, so it must not be kept once the cells change or
// the row goes away.
const CanvasTable::Cell* CanvasTable::Row::cell(std::int64_t column) const {
    const auto it = std::lower_bound(cells.begin(), cells.end(), column,
                                     [](const auto& entry, std::int64_t c) { return entry.first < c; });
    return it != cells.end() && it->first == column ? &it->second : nullptr;
}

CanvasTable::Row CanvasTable::Row::heading(std::u16string text) {
    Row r;
    r.kind = Kind::heading;
    r.text = std::move(text);
    return r;
}
CanvasTable::Row CanvasTable::Row::header(Cells cells) {
    Row r;
    r.kind = Kind::header;
    r.cells = std::move(cells);
    return r;
}
CanvasTable::Row CanvasTable::Row::dataRow(Cells cells, std::int64_t number) {
    Row r;
    r.kind = Kind::cells;
    r.cells = std::move(cells);
    r.number = number;
    return r;
}
CanvasTable::Row CanvasTable::Row::paragraph(std::int64_t segmentID) {
    Row r;
    r.kind = Kind::paragraph;
    r.segmentID = segmentID;
    return r;
}
CanvasTable::Row CanvasTable::Row::field(std::u16string label, std::int64_t segmentID) {
    Row r;
    r.kind = Kind::field;
    r.text = std::move(label);
    r.segmentID = segmentID;
    return r;
}
// One such row stands for last - first + 1 sheet rows, so a row's index in the list cannot be
// worked out from its sheet row number.
CanvasTable::Row CanvasTable::Row::gap(std::int64_t first, std::int64_t last) {
    Row r;
    r.kind = Kind::gap;
    r.firstRow = first;
    r.lastRow = last;
    return r;
}

// All tables of the outline land in one list, so the column count is that of the widest header or
// row among them. Dividers leave no row.
CanvasTable CanvasTable::outlineTable(const DocumentOutline& outline) {
    using Kind = DocumentOutline::Block::Kind;
    CanvasTable table;
    // Counted beforehand, since even the first table needs its heading when a second one follows;
    // a lone table gets none.
    const auto tableCount = std::count_if(outline.blocks.begin(), outline.blocks.end(),
                                          [](const auto& b) { return b.kind == Kind::table; });
    std::int64_t n = 0;
    for (const auto& block : outline.blocks) {
        switch (block.kind) {
            case Kind::heading: table.rows.push_back(Row::heading(block.text)); break;
            case Kind::paragraph: table.rows.push_back(Row::paragraph(block.segmentID)); break;
            case Kind::field: table.rows.push_back(Row::field(block.text, block.segmentID)); break;
            case Kind::divider: break;
            case Kind::table: {
                ++n;
                if (tableCount > 1) table.rows.push_back(Row::heading(u"Sheet " + unicode::decimal(n)));
                if (!block.table.header.empty()) table.rows.push_back(Row::header(bareCells(block.table.header)));
                // Numbers restart at 2 for each table, whether or not it has a header row.
                std::int64_t number = 2;
                for (const auto& row : block.table.rows) table.rows.push_back(Row::dataRow(bareCells(row), number++));
                table.columnCount = std::max<std::int64_t>(table.columnCount, static_cast<std::int64_t>(block.table.header.size()));
                for (const auto& row : block.table.rows)
                    table.columnCount = std::max<std::int64_t>(table.columnCount, static_cast<std::int64_t>(row.size()));
                break;
            }
        }
    }
    return table;
}

// Walks the cells once, one group per sheet row, with `expected` as the next row number not yet
// emitted. With no cells the loop is skipped and the result is just the empty rows 1 and 2, at
// least one column wide.
CanvasTable CanvasTable::sheetTable(std::u16string_view name, const std::vector<SheetGrid::Cell>& cells) {
    CanvasTable table;
    table.name = std::u16string(name);
    table.columnCount = std::max<std::int64_t>(SheetGrid::columnCount(cells), 1);
    std::int64_t expected = 1;
    std::size_t i = 0;
    while (i < cells.size()) {
        const std::int64_t r = cells[i].address.row;
        const std::int64_t missing = r - expected;
        // After row 1, a next cell in row 52 leaves 50 rows missing, and each is drawn as an empty
        // row. One in row 53 leaves 51, over the limit, and a single gap row covers 2 to 52.
        if (missing > longestDrawnGap)
            table.rows.push_back(Row::gap(expected, r - 1));
        else
            for (std::int64_t m = expected; m < r; ++m) table.rows.push_back(Row::dataRow({}, m));
        std::size_t groupEnd = i;
        while (groupEnd < cells.size() && cells[groupEnd].address.row == r) ++groupEnd;
        Cells row;
        row.reserve(groupEnd - i);
        for (; i < groupEnd; ++i) {
            const std::int64_t column = cells[i].address.column;
            // Cells come by column; a repeated column replaces the earlier cell.
            if (!row.empty() && row.back().first == column)
                row.back().second = tableCell(cells[i]);
            else
                row.emplace_back(column, tableCell(cells[i]));
        }
        table.rows.push_back(Row::dataRow(std::move(row), r));
        expected = r + 1;
    }
    for (std::int64_t k = 0; k < trailingEmptyRows; ++k) table.rows.push_back(Row::dataRow({}, expected + k));
    return table;
}

std::vector<CanvasTable> CanvasTable::sheetTables(const SheetGrid& grid,
                                                  const std::vector<DocumentOutline::SegmentInfo>& segments) {
    std::vector<CanvasTable> tables;
    for (const auto& sheet : grid.sheets) tables.push_back(sheetTable(sheet.name, sheet.cells));
    // Segments outside the grid's cells would otherwise appear in no table. They are laid out as
    // an outline in a last table, which is left out when there are none.
    const std::set<std::int64_t> held = grid.cellSegmentIDs();
    std::vector<DocumentOutline::SegmentInfo> rest;
    for (const auto& s : segments)
        if (!held.count(s.id)) rest.push_back(s);
    if (!rest.empty()) {
        CanvasTable other = outlineTable(DocumentOutline::build(rest));
        other.name = u"Other text";
        other.columnCount = std::max<std::int64_t>(other.columnCount, 1);
        tables.push_back(std::move(other));
    }
    return tables;
}

std::vector<double> CanvasTable::columnWidths(const CanvasTable& table, std::int64_t sampleRows,
                                              const TextLookup& lookup) {
    // Each column keeps the widest estimate found in the sample. Rows of other kinds use up the
    // sample too, though they are not measured.
    std::vector<double> widest(static_cast<std::size_t>(std::max<std::int64_t>(table.columnCount, 0)), 0.0);
    const std::size_t sampled = std::min<std::size_t>(table.rows.size(), static_cast<std::size_t>(std::max<std::int64_t>(sampleRows, 0)));
    for (std::size_t r = 0; r < sampled; ++r) {
        const Row& row = table.rows[r];
        if (row.kind != Row::Kind::header && row.kind != Row::Kind::cells) continue;
        for (const auto& [column, cell] : row.cells) {
            if (column < 0 || column >= table.columnCount) continue;
            std::u16string_view text;
            std::optional<std::u16string_view> looked;
            if (cell.segmentID) looked = lookup(*cell.segmentID);
            // The lookup's answer comes before the cell's own text, even when that answer is
            // empty.
            if (looked)
                text = *looked;
            else if (cell.text)
                text = *cell.text;
            double& w = widest[static_cast<std::size_t>(column)];
            w = std::max(w, estimatedWidth(text));
        }
    }
    // Eleven ordinary characters measure 79.2, plus 20 is 99.2, rounded up to 100. Three measure
    // 21.6 and end at the minimum of 72, as does a column with no text in the sample.
    for (double& w : widest) w = std::clamp(std::ceil(w + 20.0), 72.0, 320.0);
    return widest;
}

// Only one line is measured: the one with the most graphemes, the earlier on a tie. Text that is
// empty or holds nothing but breaks gives 0.
double CanvasTable::estimatedWidth(std::u16string_view text, double ordinaryWidth) {
    std::u16string_view longest;
    std::size_t longestCount = 0;
    std::size_t start = 0;
    // Runs one step past the end so that the last line, which has no break after it, is closed
    // like the others.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isLineBreak(text[i])) continue;
        if (i > start) {
            const std::u16string_view line = text.substr(start, i - start);
            const std::size_t count = unicode::graphemeCount(line);
            if (count > longestCount) {
                longest = line;
                longestCount = count;
            }
        }
        start = i + 1;
    }
    double width = 0;
    // The scalar at a grapheme's start decides its width, so a letter with combining marks counts
    // once. At the default width "12%" gives 25.2 and "abc" 21.6.
    unicode::forEachGrapheme(longest, [&](std::size_t s, std::size_t) {
        const char32_t c = unicode::scalarAt(longest, s);
        width += (unicode::isNumeric(c) || c == U'$' || c == U'%') ? 8.4 : ordinaryWidth;
        return true;
    });
    return width;
}

// `emplace` keeps the entry already there, so a segment that occurs in several cells or rows is
// found at its first place. Heading and gap rows give no entry but still count in the row index.
std::unordered_map<std::int64_t, std::pair<std::int64_t, std::int64_t>> CanvasTable::segmentPositions(
    const std::vector<Row>& rows) {
    std::unordered_map<std::int64_t, std::pair<std::int64_t, std::int64_t>> positions;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const Row& row = rows[r];
        const auto index = static_cast<std::int64_t>(r);
        switch (row.kind) {
            case Row::Kind::header:
            case Row::Kind::cells:
                for (const auto& [column, cell] : row.cells)
                    if (cell.segmentID) positions.emplace(*cell.segmentID, std::make_pair(index, column + 1));
                break;
            case Row::Kind::paragraph:
            case Row::Kind::field: positions.emplace(row.segmentID, std::make_pair(index, std::int64_t{0})); break;
            default: break;
        }
    }
    return positions;
}

}  // namespace tarnwick
