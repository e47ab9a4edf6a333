#pragma once
// A1-style spreadsheet formulas ("SUM(A1:B3)+Sheet2!C4", chart series references): their pieces,
// the cell areas they read, and the same formula with its relative references moved (the members
// of a shared formula). Pure functions; malformed input is never an error, only unreadable:
// anything the reader cannot place makes the analysis unresolved.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "core/document/SheetGrid.hpp"

namespace tarnwick::FormulaReferences {

// The largest column (XFD) and row of a worksheet.
inline constexpr std::int64_t lastColumn = 16383;
inline constexpr std::int64_t lastRow = 1048576;

struct ClosedRange {
    std::int64_t lower = 0;
    std::int64_t upper = 0;
    bool contains(std::int64_t value) const { return lower <= value && value <= upper; }
    friend bool operator==(const ClosedRange&, const ClosedRange&) = default;
};

// A rectangle a formula reads; both ranges ordered. No sheet: the sheet of the formula's own cell.
struct Area {
    std::optional<std::u16string> sheet;
    ClosedRange rows;     // from 1
    ClosedRange columns;  // from 0
    bool contains(const CellAddress& cell) const { return rows.contains(cell.row) && columns.contains(cell.column); }
    friend bool operator==(const Area&, const Area&) = default;
};

struct Analysis {
    std::vector<Area> areas;  // in formula order
    bool hasUnresolved = false;  // the formula may read cells the areas do not show
    friend bool operator==(const Analysis&, const Analysis&) = default;
};

// ---- Pieces of a formula ----

// Operators, numbers, string literals, parentheses, separators, TRUE and FALSE, spaces.
struct Text {
    std::u16string text;
    friend bool operator==(const Text&, const Text&) = default;
};
struct Cell {
    std::optional<std::u16string> sheet;  // unquoted
    CellAddress address;
    bool absoluteColumn = false;
    bool absoluteRow = false;
    std::u16string raw;  // as written, without the sheet prefix ("$B$7")
    friend bool operator==(const Cell&, const Cell&) = default;
};
// "A:C" (from and to are column indexes) or "2:5" (row numbers), as written, not ordered.
// Whole columns and whole rows hold the same fields; the parameter only keeps them apart.
template <bool ofRows>
struct Lines {
    std::optional<std::u16string> sheet;
    std::int64_t from = 0;
    std::int64_t to = 0;
    bool absoluteFrom = false;
    bool absoluteTo = false;
    std::u16string raw;
    friend bool operator==(const Lines&, const Lines&) = default;
};
using Columns = Lines<false>;
using Rows = Lines<true>;
// A name followed by "(", upper-cased ("SUM", "_XLFN.STDEV.S").
struct Function {
    std::u16string name;
    friend bool operator==(const Function&, const Function&) = default;
};
// A defined name, table name or any other word, as written.
struct Name {
    std::u16string name;
    friend bool operator==(const Name&, const Name&) = default;
};
// Verbatim text that points outside the workbook's plain cells: "[1]", "[Amount]",
// "'[Book.xlsx]Data'!", "'Jan:Mar'!", the "Sheet3!" of "Sheet1:Sheet3!B2".
struct External {
    std::u16string text;
    friend bool operator==(const External&, const External&) = default;
};
// The ":" between two references.
struct RangeOperator {
    friend bool operator==(const RangeOperator&, const RangeOperator&) = default;
};

using Piece = std::variant<Text, Cell, Columns, Rows, Function, Name, External, RangeOperator>;

// With or without a leading "="; an empty formula has no pieces.
std::vector<Piece> pieces(std::u16string_view formula);
Analysis analyze(std::u16string_view formula);
// Every relative reference moved; a reference pushed off the sheet becomes "#REF!".
std::u16string shift(std::u16string_view formula, std::int64_t rows, std::int64_t columns);
// "" for none, "Sheet1!", or quoted: "'Q1 Sales'!", "'O''Brien'!".
std::u16string sheetPrefix(std::optional<std::u16string_view> sheet);
// New names of renamed sheets, by the lower-cased old name.
using SheetRenames = std::unordered_map<std::u16string, std::u16string>;
// The formula with every sheet prefix that names a renamed sheet (in any letter case) written
// for the new name, three-dimensional ranges included; sheets of other workbooks ("[1]Data!")
// and text in string literals stay. Nothing when no prefix changes.
std::optional<std::u16string> renameSheets(std::u16string_view formula, const SheetRenames& renames);
// Functions whose inputs the formula text does not show (INDIRECT, OFFSET ...), upper case.
const std::unordered_set<std::u16string>& volatileFunctions();

}  // namespace tarnwick::FormulaReferences
