#pragma once
// Spreadsheet cells for the table canvases, A1 cell addresses, and regions on page images.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

struct CellAddress {
    std::int64_t row = 1;     // from 1, as written
    std::int64_t column = 0;  // from 0: A is 0

    // Parses "B7", "$AA$12", "b7"; nothing for anything malformed or out of range.
    static std::optional<CellAddress> fromReference(std::u16string_view reference);
    // Bijective base 26: 0 -> "A", 26 -> "AA", 702 -> "AAA".
    static std::u16string columnLetters(std::int64_t column);
    // "B7".
    std::u16string description() const;

    friend constexpr auto operator<=>(const CellAddress&, const CellAddress&) = default;
};

struct SheetGrid {
    struct Cell {
        CellAddress address;
        std::optional<std::int64_t> segmentID;
        std::optional<std::u16string> text;
        bool isNumber = false;
        bool isBold = false;
        std::optional<std::u16string> formula;
        std::optional<std::u16string> rawValue;
        friend bool operator==(const Cell&, const Cell&) = default;
    };
    struct Sheet {
        Sheet(std::u16string name, std::vector<Cell> cells);
        std::u16string name;
        std::vector<Cell> cells;  // kept sorted by address
        friend bool operator==(const Sheet&, const Sheet&) = default;
    };

    std::vector<Sheet> sheets;

    // By row, then column; stable.
    static void sortCells(std::vector<Cell>& cells);
    std::set<std::int64_t> cellSegmentIDs() const;
    static std::int64_t columnCount(const std::vector<Cell>& cells);
    static std::int64_t rowCount(const std::vector<Cell>& cells);

    friend bool operator==(const SheetGrid&, const SheetGrid&) = default;
};

struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// A rectangle on a page in fractions of the page, origin at the top left.
struct PageRegion {
    std::int64_t page = 0;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    // From a rectangle in the page's own coordinates (bottom-left origin); cut to the page,
    // nothing when empty or wholly outside.
    static std::optional<PageRegion> fromPageRect(std::int64_t page, Rect rect, Size pageSize);
    // The region inside the displayed bounds of a page drawn with `rotation` degrees.
    Rect rect(Rect bounds, std::int64_t rotation) const;
    Rect scaled(Size size) const;
    Rect scaledFlipped(Size size) const;

    friend bool operator==(const PageRegion&, const PageRegion&) = default;
};

}  // namespace tarnwick

template <>
struct std::hash<tarnwick::CellAddress> {
    std::size_t operator()(const tarnwick::CellAddress& a) const noexcept {
        return std::hash<std::int64_t>{}(a.row) * 1000003u ^ std::hash<std::int64_t>{}(a.column);
    }
};
template <>
struct std::hash<tarnwick::PageRegion> {
    std::size_t operator()(const tarnwick::PageRegion& r) const noexcept;
};
