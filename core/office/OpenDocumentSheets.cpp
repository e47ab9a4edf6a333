/*
 * Reads the content XML of an OpenDocument spreadsheet into sheets of cells with repeat counts,
 * and derives grids, layouts and masking edits from them. read() comes first and keeps the bytes,
 * since cells hold only ranges and offsets into them. The caller's orderIndex turns the offset of
 * a paragraph into a segment id, which links cells to the document's text. grid() and layouts()
 * expand repeated cells into single positions. renderEdits() starts from the masked cells, follows
 * the formulas that read them, directly or through other formulas, and rewrites the start tags of
 * all cells reached.
 */
#include "core/office/OpenDocumentSheets.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "core/document/Document.hpp"
#include "core/document/MarkupTokenizer.hpp"
#include "core/document/StructureHints.hpp"
#include "core/document/Unicode.hpp"
#include "core/office/MarkupAttributes.hpp"
#include "core/office/OpenDocumentFormula.hpp"

namespace tarnwick {

namespace {

using office::Repeated;
using Token = MarkupTokenizer::Token;

[[noreturn]] void tooManyPositions() {
    throw DocumentError::unreadable("the spreadsheet repeats its rows or columns beyond any real sheet");
}

// Repeat counts come straight from the file, so a sum can exceed 64 bits. It then throws instead
// of wrapping to a position that looks valid.
void add(std::int64_t& counter, std::int64_t amount) {
    if (__builtin_add_overflow(counter, amount, &counter)) tooManyPositions();
}

bool isCellElement(std::string_view name) { return name == "table-cell" || name == "covered-table-cell"; }

// Dates, times and booleans count as numbers here. A cell without a type does not.
bool isNumberValueType(const std::optional<std::u16string>& type) {
    if (!type) return false;
    static constexpr std::u16string_view numberTypes[] = {u"float", u"currency", u"percentage",
                                                          u"date",  u"time",     u"boolean"};
    return std::find(std::begin(numberTypes), std::end(numberTypes), *type) != std::end(numberTypes);
}

// Sheet names from formulas meet the sheets' own names lower-cased.
std::u16string sheetKey(std::u16string_view name) { return unicode::nfc(unicode::lowercased(name)); }

// The formula areas of one sheet, for the question "which of them contain this cell?". Each area
// is filed under the nodes of a two-dimensional segment tree (rows, then columns) that together
// cover it exactly; every area filed on the way from the root to a cell's leaf contains the cell.
// A node's areas are handed out once and then forgotten: an area that read a masked cell has
// done its work.
class AreaIndex {
public:
    // Areas are only collected here; stab() finds them once build() has run, because the size of
    // the tree depends on the largest area.
    void add(const FormulaReferences::Area& area, std::uint32_t group) {
        if (area.rows.upper < 0 || area.columns.upper < 0) return;  // reads no position a cell can have
        pending_.push_back(Pending{clamped(area.rows.lower), clamped(area.rows.upper), clamped(area.columns.lower),
                                   clamped(area.columns.upper), group});
    }

    // Sizes the tree to the farthest row and column, files the areas under their nodes, and packs
    // the groups of a node into one stretch of `groups_`.
    void build() {
        std::int64_t lastRow = 0;
        std::int64_t lastColumn = 0;
        for (const Pending& p : pending_) {
            lastRow = std::max(lastRow, p.rowTo);
            lastColumn = std::max(lastColumn, p.columnTo);
        }
        rowBits_ = bitsFor(lastRow);
        // Must be set before the first key is made, as key() shifts by it.
        columnBits_ = bitsFor(lastColumn);
        levels_.assign(static_cast<std::size_t>(rowBits_) + 1, 0);
        std::vector<std::pair<std::uint64_t, std::uint32_t>> entries;
        std::vector<std::uint64_t> rowNodes, columnNodes;
        for (const Pending& p : pending_) {
            cover(p.rowFrom, p.rowTo, rowBits_, rowNodes);
            cover(p.columnFrom, p.columnTo, columnBits_, columnNodes);
            for (const std::uint64_t r : rowNodes)
                for (const std::uint64_t c : columnNodes) {
                    // The rows and the columns are covered separately, and the area is filed under
                    // each pairing. Three row nodes and two column nodes make six entries.
                    entries.emplace_back(key(r, c), p.group);
                    // Column levels go up to 30, so one 64-bit mask holds them.
                    levels_[level(r)] |= std::uint64_t{1} << level(c);
                }
        }
        pending_ = {};
        // Sorting brings equal keys together, so that a node needs only a start and an end in
        // `groups_`.
        std::sort(entries.begin(), entries.end());
        groups_.reserve(entries.size());
        for (std::size_t i = 0; i < entries.size();) {
            std::size_t j = i;
            while (j < entries.size() && entries[j].first == entries[i].first) groups_.push_back(entries[j++].second);
            nodes_.emplace(entries[i].first, std::make_pair(i, j));
            i = j;
        }
    }

    // Calls `hit` with the group of every area not yet handed out that contains the position.
    template <typename Hit>
    void stab(CellAddress position, Hit&& hit) {
        // A position outside the tree lies beyond every area. Without this test its leaf number
        // would belong to another level: with 3 bits, position 8 would give 16.
        if (nodes_.empty() || position.row < 0 || position.column < 0 || position.row >= (std::int64_t{1} << rowBits_) ||
            position.column >= (std::int64_t{1} << columnBits_))
            return;
        const std::uint64_t rowLeaf = (std::uint64_t{1} << rowBits_) + static_cast<std::uint64_t>(position.row);
        const std::uint64_t columnLeaf = (std::uint64_t{1} << columnBits_) + static_cast<std::uint64_t>(position.column);
        for (int rowLevel = 0; rowLevel <= rowBits_; ++rowLevel) {
            // The mask saves hash lookups at levels where no area has a node.
            const std::uint64_t columnLevels = levels_[static_cast<std::size_t>(rowLevel)];
            if (columnLevels == 0) continue;
            // Shifting a leaf right gives its ancestors. With 3 bits, position 5 is leaf 13, and
            // the path from the root is 1, 3, 6, 13.
            const std::uint64_t rowNode = rowLeaf >> (rowBits_ - rowLevel);
            for (int columnLevel = 0; columnLevel <= columnBits_; ++columnLevel) {
                if (!(columnLevels >> columnLevel & 1)) continue;
                const auto found = nodes_.find(key(rowNode, columnLeaf >> (columnBits_ - columnLevel)));
                if (found == nodes_.end()) continue;
                auto& [from, to] = found->second;
                for (std::size_t i = from; i < to; ++i) hit(groups_[i]);
                // Empties this node only. An area split over several nodes can still be reported
                // again through another one, so callers must accept a group more than once.
                from = to;
            }
        }
    }

private:
    struct Pending {
        std::int64_t rowFrom, rowTo, columnFrom, columnTo;
        std::uint32_t group;
    };

    // Formula references stop at seven-digit rows; the bound only keeps the keys in 64 bits.
    static constexpr std::int64_t largest = (std::int64_t{1} << 30) - 1;
    static std::int64_t clamped(std::int64_t value) { return std::clamp<std::int64_t>(value, 0, largest); }
    // The smallest number of bits whose power of two exceeds `last`: 5 needs 3 bits, and 0 needs
    // none, which makes the root the only leaf.
    static int bitsFor(std::int64_t last) {
        int bits = 0;
        while ((std::int64_t{1} << bits) <= last) ++bits;
        return bits;
    }
    // The root is node 1 and the children of n are 2n and 2n + 1, so the highest set bit of a node
    // is its level.
    static int level(std::uint64_t node) { return 63 - __builtin_clzll(node); }
    // Column nodes fit in columnBits_ + 1 bits, so the two halves don't overlap. With at most 30
    // bits a side, a key stays below 2^62.
    std::uint64_t key(std::uint64_t rowNode, std::uint64_t columnNode) const {
        return rowNode << (columnBits_ + 1) | columnNode;
    }
    // The nodes whose leaves together are exactly [from, to].
    static void cover(std::int64_t from, std::int64_t to, int bits, std::vector<std::uint64_t>& nodes) {
        nodes.clear();
        std::uint64_t l = (std::uint64_t{1} << bits) + static_cast<std::uint64_t>(from);
        // One past the last leaf. For [2, 5] with 3 bits, l = 10 and r = 14 move up to 5 and 7;
        // node 5 (positions 2 and 3) and node 6 (positions 4 and 5) are taken, and the loop ends
        // at 3 and 3.
        std::uint64_t r = (std::uint64_t{1} << bits) + static_cast<std::uint64_t>(to) + 1;
        while (l < r) {
            if (l & 1) nodes.push_back(l++);
            if (r & 1) nodes.push_back(--r);
            l >>= 1;
            r >>= 1;
        }
    }

    std::vector<Pending> pending_;
    int rowBits_ = 0;
    int columnBits_ = 0;
    std::vector<std::uint64_t> levels_;  // per row level, the column levels that have nodes
    std::vector<std::uint32_t> groups_;
    std::unordered_map<std::uint64_t, std::pair<std::size_t, std::size_t>> nodes_;  // into groups_
};

}  // namespace

// The further positions of a repeated cell, without its own address.
std::vector<CellAddress> OpenDocumentSheets::Cell::repeats() const {
    std::vector<CellAddress> out;
    out.reserve(static_cast<std::size_t>(positionCount() - 1));
    forEachPosition([&](CellAddress position) {
        if (position != address) out.push_back(position);
    });
    return out;
}

// Walks the tags once, with `table`, `rowCells` and `cell` holding what is open at each level.
// Cells move to the table at the end of their row, and the table moves to the model at its own end
// tag.
OpenDocumentSheets OpenDocumentSheets::read(Bytes contentXML) {
    OpenDocumentSheets model;
    model.bytes = std::move(contentXML);
    const std::string_view bytes = byteView(model.bytes);
    // The number of positions allowed grows with the size of the file, up to a fixed limit. A few
    // bytes of markup can claim millions of repeated cells, and later steps expand them one by
    // one.
    const std::int64_t limit =
        std::min<std::int64_t>(positionLimit, positionAllowance + static_cast<std::int64_t>(bytes.size()));
    // Counted over all sheets, not per sheet.
    std::int64_t positions = 0;

    std::optional<Sheet> table;
    std::int64_t row = 0;
    std::int64_t rowRepeat = 1;
    std::vector<Cell> rowCells;
    std::int64_t column = 0;
    std::optional<Cell> cell;
    std::int64_t columnRepeat = 1;
    std::int64_t depth = 0;
    std::int64_t annotationDepth = 0;

    const auto closeCell = [&] {
        // A cell with no type, formula or paragraph is not stored, but the column still moves on
        // by its full repeat count. An empty cell repeated 5 times at column 2 puts the next one
        // at column 7.
        if (cell->valueType || cell->formula || !cell->paragraphs.empty()) {
            cell->repeatedColumns = std::min(columnRepeat, repeatLimit);
            rowCells.push_back(std::move(*cell));
        }
        cell.reset();
        add(column, columnRepeat);
    };

    MarkupTokenizer tokenizer(bytes, false);
    Token token;
    while (tokenizer.next(token)) {
        switch (token.kind) {
        case Token::Kind::startTag: {
            const std::string_view name = MarkupTokenizer::localName(token.name);
            if (cell) {
                // Paragraphs and text inside an annotation belong to a note, not to the cell's
                // content, so they are left out while this count is above zero.
                if (name == "annotation" && !token.selfClosing) ++annotationDepth;
                if (name == "p" && annotationDepth == 0) cell->paragraphs.push_back(token.range.start);
                // Counts the elements open inside the cell. While a cell is open, tables and rows
                // inside it are not read as parts of the sheet.
                if (!token.selfClosing) ++depth;
            } else if (name == "table") {
                if (token.selfClosing) break;
                std::optional<std::u16string> tableName = office::attributeText(bytes, token, "name", Repeated::firstWins);
                if (!tableName) {
                    // Named by its place: the third sheet becomes "Sheet 3" if it has no name.
                    tableName = u"Sheet ";
                    *tableName += unicode::decimal(static_cast<std::int64_t>(model.sheets.size()) + 1);
                }
                table = Sheet{std::move(*tableName), {}};
                row = 0;
                rowRepeat = 1;
                rowCells.clear();
            } else if (name == "table-row" && table) {
                // Rows count from 1 and columns from 0, so the first row tag moves `row` from 0 to
                // 1. With a repeat of 3, the end of that row adds 2 more and the next row starts
                // at 4.
                add(row, 1);
                rowRepeat =
                    office::attributeInteger(bytes, token, "number-rows-repeated", Repeated::firstWins).value_or(1);
                rowCells.clear();
                column = 0;
                if (token.selfClosing) {
                    std::int64_t further = 0;
                    if (__builtin_sub_overflow(rowRepeat, 1, &further)) tooManyPositions();
                    add(row, further);
                    rowRepeat = 1;
                }
            } else if (isCellElement(name) && table) {
                cell = Cell{};
                cell->address = CellAddress{row, column};
                cell->startTag = token.range;
                cell->valueType = office::attributeText(bytes, token, "value-type", Repeated::firstWins);
                cell->formula = office::attributeText(bytes, token, "formula", Repeated::firstWins);
                // A repeat count of zero or less is taken as one, so that the cell still fills its
                // column.
                columnRepeat = std::max<std::int64_t>(
                    office::attributeInteger(bytes, token, "number-columns-repeated", Repeated::firstWins).value_or(1), 1);
                depth = 0;
                annotationDepth = 0;
                // A self-closing tag has no end tag to close the cell later.
                if (token.selfClosing) closeCell();
            }
            break;
        }
        case Token::Kind::text:
            // Only text inside an element of the cell is kept, not the white space directly under
            // the cell tag. renderEdits() empties these ranges in dependent cells.
            if (cell && annotationDepth == 0 && depth >= 1) cell->textRanges.push_back(token.range);
            break;
        case Token::Kind::endTag: {
            const std::string_view name = MarkupTokenizer::localName(token.name);
            if (cell) {
                // At depth 0 this is the cell's own end tag. Deeper down, a cell tag belongs to a
                // table nested in the cell.
                if (depth == 0 && isCellElement(name)) {
                    closeCell();
                } else {
                    // Stops at zero, so that a stray end tag can't keep the cell from being
                    // closed.
                    depth = std::max<std::int64_t>(depth - 1, 0);
                    if (name == "annotation") annotationDepth = std::max<std::int64_t>(annotationDepth - 1, 0);
                }
            } else if (name == "table-row" && table) {
                const std::int64_t rows = std::clamp<std::int64_t>(rowRepeat, 1, repeatLimit);
                for (Cell& stored : rowCells) {
                    stored.repeatedRows = rows;
                    // Checked before the cell is stored, so that the model stays within the limit
                    // at all times.
                    add(positions, stored.positionCount());
                    if (positions > limit) tooManyPositions();
                    table->cells.push_back(std::move(stored));
                }
                rowCells.clear();
                std::int64_t further = 0;
                if (__builtin_sub_overflow(rowRepeat, 1, &further)) tooManyPositions();
                add(row, further);
                rowRepeat = 1;  // a stray end tag moves nothing
            } else if (name == "table" && table) {
                model.sheets.push_back(std::move(*table));
                table.reset();
            }
            break;
        }
        default:
            break;
        }
    }
    return model;
}

// Also true for a model without sheets.
bool OpenDocumentSheets::hasNoCells() const {
    return std::all_of(sheets.begin(), sheets.end(), [](const Sheet& sheet) { return sheet.cells.empty(); });
}

namespace {

// A position of a cell with a segment.
struct Filed {
    CellAddress position;
    std::int64_t segment = 0;
    std::size_t cell = 0;  // into the sheet's cells
};

// The positions of the cells that have a segment, in order. The cells of one row element share
// their rows: taken row by row, their positions come in order, and only damaged markup needs the sort.
std::vector<Filed> filedPositions(const OpenDocumentSheets::Sheet& sheet, const OpenDocumentSheets::OrderIndex& orderIndex) {
    const auto& cells = sheet.cells;
    // -1 marks a cell whose paragraphs have no segment. Otherwise the first paragraph that has one
    // decides, even if the cell has several.
    std::vector<std::int64_t> segmentOf(cells.size(), -1);
    std::size_t positions = 0;
    for (std::size_t k = 0; k < cells.size(); ++k)
        for (const std::int64_t offset : cells[k].paragraphs)
            if (const auto segment = orderIndex(offset)) {
                segmentOf[k] = *segment;
                positions += static_cast<std::size_t>(cells[k].positionCount());
                break;
            }
    std::vector<Filed> filed;
    filed.reserve(positions);
    for (std::size_t from = 0; from < cells.size();) {
        std::size_t to = from;
        // Finds the cells that share a row and a row repeat. Two cells in row 1 repeated twice
        // then come out as row 1 left, row 1 right, row 2 left, row 2 right, which is already in
        // order.
        while (to < cells.size() && cells[to].address.row == cells[from].address.row &&
               cells[to].repeatedRows == cells[from].repeatedRows)
            ++to;
        for (std::int64_t r = 0; r < cells[from].repeatedRows; ++r)
            for (std::size_t k = from; k < to; ++k) {
                if (segmentOf[k] < 0) continue;
                for (std::int64_t c = 0; c < cells[k].repeatedColumns; ++c)
                    filed.push_back(Filed{CellAddress{cells[k].address.row + r, cells[k].address.column + c}, segmentOf[k], k});
            }
        from = to;
    }
    const auto byPosition = [](const Filed& a, const Filed& b) { return a.position < b.position; };
    // The stable sort keeps cells at the same position in the order in which they were read.
    if (!std::is_sorted(filed.begin(), filed.end(), byPosition)) std::stable_sort(filed.begin(), filed.end(), byPosition);
    return filed;
}

}  // namespace

SheetGrid OpenDocumentSheets::grid(const OrderIndex& orderIndex) const {
    SheetGrid out;
    for (const Sheet& sheet : sheets) {
        // Converted once per cell, as a repeated cell would otherwise have its formula parsed
        // again for each position.
        std::vector<std::optional<std::u16string>> formulas(sheet.cells.size());
        for (std::size_t k = 0; k < sheet.cells.size(); ++k)
            if (sheet.cells[k].formula) formulas[k] = OpenDocumentFormula::displayText(*sheet.cells[k].formula);
        const std::vector<Filed> filed = filedPositions(sheet, orderIndex);
        std::vector<SheetGrid::Cell> cells;
        cells.reserve(filed.size());
        for (const Filed& f : filed)
            cells.push_back(SheetGrid::Cell{f.position, f.segment, std::nullopt, isNumberValueType(sheet.cells[f.cell].valueType),
                                            false, formulas[f.cell], std::nullopt});
        // Sheets without cells are added too, so that the grid's sheets keep the same indexes as
        // the model's.
        out.sheets.emplace_back(sheet.name, std::move(cells));
    }
    return out;
}

OpenDocumentSheets::Layouts OpenDocumentSheets::layouts(const std::vector<Segment>& segments,
                                                        const OrderIndex& orderIndex) const {
    // Holds pointers into `segments`, which must stay in place during this call.
    std::unordered_map<std::int64_t, const SegmentText*> textOf;
    textOf.reserve(segments.size());
    for (const Segment& segment : segments) textOf.emplace(segment.id, &segment.text);
    // Used for a segment id not found in `segments`, so that the text of a filed cell can be
    // dereferenced without a null test.
    static const SegmentText noText;

    Layouts out;
    std::vector<std::vector<ContextLayout::Field>> lines;
    // The table, the lines and the set of hinted segments span all sheets; headers and row numbers
    // start afresh in each one.
    TableLayout table;
    std::unordered_set<std::int64_t> hinted;
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        const Sheet& sheet = sheets[i];
        const std::vector<Filed> filed = filedPositions(sheet, orderIndex);
        // Each cell's text, looked up once however often the cell is repeated.
        std::vector<const SegmentText*> textOfCell(sheet.cells.size(), nullptr);
        for (const Filed& f : filed)
            if (!textOfCell[f.cell]) {
                const auto known = textOf.find(f.segment);
                textOfCell[f.cell] = known != textOf.end() ? known->second : &noText;
            }
        struct SheetColumn {
            const SegmentText* header = nullptr;
            const StructureHintRule* hintRule = nullptr;
            std::int64_t layoutColumn = -1;
        };
        // Keyed by the sheet's column. `layoutColumn` is the matching index in the shared table,
        // or -1 until a data cell needs one.
        std::unordered_map<std::int64_t, SheetColumn> sheetColumns;
        // A cell repeated along a row under one header is one field of its line, and a row that
        // repeats the one before adds no line: the detectors read each value once.
        using Shape = std::vector<std::pair<std::size_t, const SegmentText*>>;  // cell and header per field
        Shape shape, lastShape;
        // -1 stands for the header row, which is the first row that has a filed cell. The data
        // rows after it count from 0.
        std::int64_t dataRow = -1;
        for (std::size_t from = 0; from < filed.size();) {
            std::size_t to = from;
            while (to < filed.size() && filed[to].position.row == filed[from].position.row) ++to;
            std::vector<ContextLayout::Field>& line = lines.emplace_back();
            shape.clear();
            for (std::size_t k = from; k < to; ++k) {
                const Filed& f = filed[k];
                const SegmentText* text = textOfCell[f.cell];
                SheetColumn& column = sheetColumns[f.position.column];
                if (dataRow < 0) {
                    column.header = text;
                    column.hintRule = structureHintRule(*text);
                }
                // A column that first appears below the header row has no header, so its fields
                // carry no label.
                const SegmentText* header = dataRow < 0 ? nullptr : column.header;
                // Both the cell and its header must match. A value repeated over three columns is
                // one field if they share a header cell, but three fields under three different
                // headers.
                if (shape.empty() || shape.back() != std::pair{f.cell, header}) {
                    shape.emplace_back(f.cell, header);
                    line.push_back(ContextLayout::Field{f.segment, header ? ContextLayout::Label(header->view()) : std::nullopt});
                }
                // Header cells appear in the context lines, but give no hints and no table cells.
                if (dataRow < 0) continue;
                // A repeated cell stands in many positions; its segment takes one hint.
                if (column.hintRule && hinted.insert(f.segment).second)
                    if (auto hint = structureHint(column.hintRule, *text)) out.hints.emplace_back(f.segment, std::move(*hint));
                if (column.layoutColumn < 0) {
                    column.layoutColumn = static_cast<std::int64_t>(table.columns.size());
                    const std::u16string letters = CellAddress::columnLetters(f.position.column);
                    // The sheet's index keeps equal letters in different sheets apart: keys of the
                    // second sheet start with "#1!".
                    std::u16string key = u"#";
                    key += unicode::decimal(static_cast<std::int64_t>(i));
                    key += u'!';
                    key += letters;
                    table.columns.push_back(TableLayout::Column{std::move(key), header ? std::optional(header->str()) : std::nullopt,
                                                                u"Column " + letters, sheet.name});
                }
                table.cells.push_back(TableLayout::cell(f.segment, column.layoutColumn, dataRow));
            }
            // Only the line is dropped. The table cells of a repeated row stay and its row number
            // is used up, so later rows keep their distance.
            if (dataRow >= 0 && shape == lastShape) lines.pop_back();
            // The header row leaves an empty shape, which no data row equals, so the first data
            // row keeps its line.
            lastShape = dataRow >= 0 ? shape : Shape{};
            ++dataRow;
            from = to;
        }
    }
    // Left unset when there are no lines, rather than set to an empty layout.
    if (!lines.empty()) out.context = ContextLayout{std::move(lines)};
    if (!table.cells.empty()) out.table = std::move(table);
    return out;
}

std::vector<ByteEdit> OpenDocumentSheets::renderEdits(const std::unordered_set<std::int64_t>& maskedSegments,
                                                      const OrderIndex& orderIndex) const {
    using OpenDocumentFormula::CellKey;
    // One masked paragraph is enough to mask the whole cell, whichever of its paragraphs it is.
    std::set<CellKey> masked;
    for (std::size_t s = 0; s < sheets.size(); ++s)
        for (std::size_t c = 0; c < sheets[s].cells.size(); ++c)
            for (const std::int64_t offset : sheets[s].cells[c].paragraphs) {
                const auto id = orderIndex(offset);
                if (id && maskedSegments.contains(*id)) {
                    masked.insert(CellKey{s, c});
                    break;
                }
            }
    if (masked.empty()) return {};

    // Sheets are found by their lower-cased names; sheets whose names differ only in case share
    // their positions.
    std::unordered_map<std::u16string, std::size_t> keyIndex;
    // Maps a sheet to the number of its name. "Data", "data" and "Other" get 0, 0 and 1, so the
    // first two share one area index.
    std::vector<std::size_t> indexOfSheet(sheets.size());
    for (std::size_t s = 0; s < sheets.size(); ++s)
        indexOfSheet[s] = keyIndex.try_emplace(sheetKey(sheets[s].name), keyIndex.size()).first->second;

    // Formula cells that read the same area on the same sheet form one group.
    const auto analyses = OpenDocumentFormula::analyses(*this, masked);
    // Chars rather than bools, because makeDependent needs a plain reference to a single flag.
    std::vector<std::vector<char>> dependent(sheets.size());
    for (std::size_t s = 0; s < sheets.size(); ++s) dependent[s].assign(sheets[s].cells.size(), 0);
    std::vector<CellKey> work;
    const auto makeDependent = [&](CellKey key) {
        char& flag = dependent[key.sheet][key.cell];
        // A cell enters `work` at most once. This ends the search even when formulas refer to each
        // other in a circle.
        if (flag) return;
        flag = 1;
        work.push_back(key);
    };

    using AreaKey = std::tuple<std::size_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t>;
    std::map<AreaKey, std::uint32_t> groupOfArea;
    std::vector<std::vector<CellKey>> groups;
    std::vector<AreaIndex> indexes(keyIndex.size());
    for (const auto& [key, analysis] : analyses) {
        // What the formula reads is not known, so it is treated as reading masked content.
        if (analysis.hasUnresolved) {
            makeDependent(key);
            continue;
        }
        for (const FormulaReferences::Area& area : analysis.areas) {
            // An area without a sheet name lies on the formula's own sheet.
            std::size_t target = indexOfSheet[key.sheet];
            if (area.sheet) {
                const auto found = keyIndex.find(sheetKey(*area.sheet));
                if (found == keyIndex.end()) continue;  // no cell of the workbook lies there
                target = found->second;
            }
            const AreaKey areaKey{target, area.rows.lower, area.rows.upper, area.columns.lower, area.columns.upper};
            // The next free group number is offered and used only if the area is new. If 100
            // formulas read the same range, the index holds it once and the group lists the 100
            // cells.
            auto [slot, added] = groupOfArea.try_emplace(areaKey, static_cast<std::uint32_t>(groups.size()));
            if (added) {
                groups.emplace_back();
                indexes[target].add(area, slot->second);
            }
            groups[slot->second].push_back(key);
        }
    }
    // All areas must be in by now, as the trees are sized from them.
    for (AreaIndex& index : indexes) index.build();

    std::vector<char> groupDone(groups.size(), 0);
    // Marks the formulas that read any position of this cell, including the positions it is
    // repeated at.
    const auto spread = [&](CellKey key) {
        const Cell& cell = sheets[key.sheet].cells[key.cell];
        AreaIndex& index = indexes[indexOfSheet[key.sheet]];
        cell.forEachPosition([&](CellAddress position) {
            index.stab(position, [&](std::uint32_t group) {
                // A group can be reported through several nodes of its area, but its readers need
                // to be marked only once.
                if (groupDone[group]) return;
                groupDone[group] = 1;
                for (const CellKey reader : groups[group]) makeDependent(reader);
            });
        });
    };
    // Masked cells start the search. If A1 is masked, B1 reads A1 and C1 reads B1, this loop marks
    // B1, and the next one takes B1 from `work` and marks C1.
    for (const CellKey key : masked) spread(key);
    while (!work.empty()) {
        const CellKey key = work.back();
        work.pop_back();
        spread(key);
    }

    // A dependent cell loses its stored result, which could reveal the masked value, but keeps the
    // formula that produces it. A masked cell loses both.
    static const Names keepingFormula = [] {
        Names names = droppedValueAttributes();
        names.erase("formula");
        return names;
    }();
    // Edits come in document order: sheet by sheet, cell by cell, and a start tag before the text
    // inside its cell.
    std::vector<ByteEdit> edits;
    for (std::size_t s = 0; s < sheets.size(); ++s)
        for (std::size_t c = 0; c < sheets[s].cells.size(); ++c) {
            const Cell& cell = sheets[s].cells[c];
            if (masked.contains(CellKey{s, c})) {
                edits.push_back(ByteEdit{cell.startTag, rewrittenStartTag(cell, droppedValueAttributes(), true)});
            } else if (dependent[s][c]) {
                edits.push_back(ByteEdit{cell.startTag, rewrittenStartTag(cell, keepingFormula, true)});
                // The shown result repeats the stored value, so it is emptied too. For a masked
                // cell only the start tag is edited here.
                for (const ByteRange& text : cell.textRanges) edits.push_back(ByteEdit{text, std::string()});
            }
        }
    return edits;
}

// Local names without a prefix, so that one entry covers both "office:value-type" and
// "calcext:value-type".
const OpenDocumentSheets::Names& OpenDocumentSheets::droppedValueAttributes() {
    static const Names names{"value", "date-value", "time-value", "boolean-value",
                             "string-value", "currency", "formula", "value-type"};
    return names;
}

namespace {

// The cell's start tag read again from the stored bytes; attribute ranges count from the tag.
Token startTagToken(std::string_view tag) {
    MarkupTokenizer tokenizer(tag, false);
    Token token;
    // Anything but a start tag yields an empty token, and callers then see no name and no
    // attributes.
    if (!tokenizer.next(token) || token.kind != Token::Kind::startTag) return Token{};
    return token;
}

}  // namespace

// The name as written, with its namespace prefix.
std::string OpenDocumentSheets::elementName(const Cell& cell) const {
    return startTagToken(office::rangeText(byteView(bytes), cell.startTag)).name;
}

// Values are the raw bytes between the quotes, with character references left undecoded.
std::vector<OpenDocumentSheets::Attribute> OpenDocumentSheets::attributes(const Cell& cell) const {
    const std::string_view tag = office::rangeText(byteView(bytes), cell.startTag);
    Token token = startTagToken(tag);
    std::vector<Attribute> out;
    out.reserve(token.attributes.size());
    for (auto& attribute : token.attributes)
        out.push_back(Attribute{std::move(attribute.name), office::rangeText(tag, attribute.valueRange), attribute.quote});
    return out;
}

// With `markAsString`, `dropping` must contain "value-type"; otherwise the tag would carry that
// attribute twice, which XML forbids. Example: a cell with office:value-type="float",
// office:value="12" and table:style-name="ce1" keeps only the style and gains
// office:value-type="string".
std::string OpenDocumentSheets::rewrittenStartTag(const Cell& cell, const Names& dropping, bool markAsString) const {
    const std::string_view tag = office::rangeText(byteView(bytes), cell.startTag);
    const Token token = startTagToken(tag);
    std::string out = "<" + token.name;
    std::string_view valueTypePrefix = "office";
    bool foundPrefix = false;
    bool hasCalcext = false;
    for (const auto& attribute : token.attributes) {
        const std::string_view name = attribute.name;
        const std::string_view local = MarkupTokenizer::localName(name);
        // The new attribute takes the prefix this document uses for it, "office" being the
        // default. This has to happen before the dropping test, because "value-type" is itself
        // dropped.
        if (local == "value-type" && !foundPrefix && name.find(':') != std::string_view::npos &&
            !name.starts_with("calcext")) {
            valueTypePrefix = name.substr(0, name.find(':'));
            foundPrefix = true;
        }
        hasCalcext = hasCalcext || name.starts_with("calcext:");
        if (dropping.contains(local)) continue;
        // The original quote character is kept, since the raw value may contain the other one. A
        // value without quotes gets double ones.
        const char quote = attribute.quote ? static_cast<char>(*attribute.quote) : '"';
        out += ' ';
        out += name;
        out += '=';
        out += quote;
        out += office::rangeText(tag, attribute.valueRange);
        out += quote;
    }
    if (markAsString) {
        out += ' ';
        out += valueTypePrefix;
        out += ":value-type=\"string\"";
        // Written only if the tag had some calcext attribute, as the prefix may otherwise be
        // undeclared in the document.
        if (hasCalcext) out += " calcext:value-type=\"string\"";
    }
    // A self-closing tag must stay so, as no end tag follows it.
    out += tag.ends_with("/>") ? "/>" : ">";
    return out;
}

}  // namespace tarnwick
