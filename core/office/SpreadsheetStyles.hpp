#pragma once
// The cell styles of a workbook's style part: for every cell style index, the number format that
// displays the cell's number and whether the cell's font is bold.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/office/NumberFormat.hpp"

namespace tarnwick {

struct SpreadsheetStyles {
    // One entry each per "xf" of the cellXfs list, in document order.
    std::vector<NumberFormat> formats;
    std::vector<bool> bold;

    SpreadsheetStyles() = default;
    // Nothing (no style part) gives empty lists. Never fails.
    explicit SpreadsheetStyles(std::optional<std::string_view> data);

    // The format of a style index, General outside the list.
    const NumberFormat& format(std::int64_t style) const;
    // False outside the list.
    bool isBold(std::int64_t style) const;

    friend bool operator==(const SpreadsheetStyles&, const SpreadsheetStyles&) = default;
};

}  // namespace tarnwick
