#pragma once
// The worksheets of an Office Open XML workbook: which cell texts are scanned (and the bytes
// they came from), what each cell shows, and the grid and layouts made from the cells.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/document/DetectorContracts.hpp"
#include "core/document/SegmentModel.hpp"
#include "core/document/SheetGrid.hpp"
#include "core/document/TableLayout.hpp"
#include "core/document/ZipPackage.hpp"
#include "core/office/SpreadsheetStyles.hpp"
#include "core/office/WorksheetCell.hpp"

namespace tarnwick {

class XLSXWorkbook {
public:
    struct Sheet {
        std::u16string name;
        std::string path;
        std::vector<WorksheetCell> cells;
        std::unordered_map<std::size_t, std::int64_t> segmentOf;  // cell index -> segment id
        std::unordered_map<std::size_t, std::u16string> staticText;  // shown but not scanned
    };
    struct Display {
        std::u16string text;
        bool scanned = false;
    };
    struct Layouts {
        SheetGrid grid;
        std::optional<ContextLayout> context;
        std::optional<TableLayout> table;
        // Field hints for cells under a header that names the kind of data (segment id, hint).
        std::vector<std::pair<std::int64_t, Detection>> hints;
    };
    using Attributes = std::map<std::string, std::u16string, std::less<>>;

    std::vector<Sheet> sheets;
    SpreadsheetStyles styles;
    bool date1904 = false;
    std::map<std::string, std::u16string, std::less<>> sheetNames;  // part path -> name
    std::vector<std::string> sheetOrder;

    // Never fails.
    explicit XLSXWorkbook(const ZipPackage& package);
    // Adds the cell segments of one worksheet part under its path.
    void readSheet(const std::string& path, std::string_view bytes, SegmentTable& table);
    Layouts layouts(const SegmentTable& table) const;

    struct RenderEdits {
        std::map<std::string, std::vector<ByteEdit>, std::less<>> worksheets;
        bool recalculate = false;
        std::map<std::string, std::vector<ByteEdit>, std::less<>> charts;
    };
    // The cells a render must rewrite besides the segment edits: formulas that read masked
    // cells lose their stored results, shared formulas whose master is masked are written out,
    // chart caches over masked cells go. `package` holds the parts as read.
    RenderEdits renderEdits(const ReplacementMap& replacements, const SegmentTable& table, const ZipPackage& package) const;
    // Masked cells by lower-cased sheet name.
    using MaskedCells = std::unordered_map<std::u16string, std::unordered_set<CellAddress>>;
    static std::vector<ByteEdit> chartCacheEdits(std::string_view chart, const MaskedCells& masked);

    static std::optional<std::string> relationshipTarget(const ZipPackage& package, std::string_view type);
    static std::string resolveTarget(std::string_view target);
    static std::vector<Attributes> elementAttributes(std::string_view bytes, std::string_view name);
    std::optional<Display> displayValue(const WorksheetCell& cell) const;
    std::optional<std::u16string> formulaText(const WorksheetCell& cell, const Sheet& sheet) const;
    const WorksheetCell* sharedMaster(std::int64_t index, const Sheet& sheet) const;
    bool sheetPrecedes(const Sheet& a, const Sheet& b) const;

private:
    // Per sheet path: shared index -> master cell index; built once per sheet.
    mutable std::map<std::string, std::unordered_map<std::int64_t, std::size_t>, std::less<>> masterCache_;
};

}  // namespace tarnwick
