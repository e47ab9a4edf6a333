#pragma once
// What the table canvas draws: named lists of rows over a number of data columns, from an outline
// or one per spreadsheet sheet. Rows hold only the cells that exist, so a stray cell far to the
// right costs one cell, not a full-width row on every line.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/document/SheetGrid.hpp"
#include "core/preview/DocumentOutline.hpp"

namespace tarnwick {

struct CanvasTable {
    struct Cell {
        std::optional<std::int64_t> segmentID;
        std::optional<std::u16string> text;
        bool isNumber = false;
        bool isBold = false;
        std::optional<std::u16string> note;

        static Cell segment(std::int64_t id) { return Cell{id, std::nullopt, false, false, std::nullopt}; }
        friend bool operator==(const Cell&, const Cell&) = default;
    };

    // The present cells of a row, by ascending column; every other column is empty.
    using Cells = std::vector<std::pair<std::int64_t, Cell>>;

    struct Row {
        enum class Kind : std::uint8_t { heading, header, cells, paragraph, field, gap };
        Kind kind = Kind::cells;
        std::u16string text;  // a heading's text or a field's label
        Cells cells;          // header and cells rows
        std::int64_t number = 0;     // cells rows: the row number shown beside them
        std::int64_t segmentID = 0;  // paragraph and field rows
        std::int64_t firstRow = 0;   // gap rows: the closed range of row numbers
        std::int64_t lastRow = 0;

        // The cell at a column, or null when it is empty.
        const Cell* cell(std::int64_t column) const;

        static Row heading(std::u16string text);
        static Row header(Cells cells);
        static Row dataRow(Cells cells, std::int64_t number);
        static Row paragraph(std::int64_t segmentID);
        static Row field(std::u16string label, std::int64_t segmentID);
        static Row gap(std::int64_t first, std::int64_t last);
        friend bool operator==(const Row&, const Row&) = default;
    };

    using TextLookup = SegmentTextLookup;

    static constexpr std::int64_t longestDrawnGap = 50;
    static constexpr std::int64_t trailingEmptyRows = 2;
    static constexpr double ordinaryCharacterWidth = 7.2;

    std::optional<std::u16string> name;
    std::vector<Row> rows;
    std::int64_t columnCount = 0;

    static CanvasTable outlineTable(const DocumentOutline& outline);
    static std::vector<CanvasTable> sheetTables(const SheetGrid& grid,
                                                const std::vector<DocumentOutline::SegmentInfo>& segments);
    // `cells` in the grid's order: by row, then column.
    static CanvasTable sheetTable(std::u16string_view name, const std::vector<SheetGrid::Cell>& cells);
    static std::vector<double> columnWidths(const CanvasTable& table, std::int64_t sampleRows, const TextLookup& lookup);
    static double estimatedWidth(std::u16string_view text, double ordinaryWidth = ordinaryCharacterWidth);
    // Segment id -> (row index, column), column 0 for full-width rows and cell index + 1 otherwise.
    static std::unordered_map<std::int64_t, std::pair<std::int64_t, std::int64_t>> segmentPositions(
        const std::vector<Row>& rows);

    friend bool operator==(const CanvasTable&, const CanvasTable&) = default;
};

}  // namespace tarnwick
