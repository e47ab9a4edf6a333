/*
 * Turns A1 references into addresses and back, keeps a sheet's cells in address order, and
 * converts page rectangles to fractions and back. The Sheet constructor sorts its cells through
 * sortCells, and rowCount relies on that order while columnCount does not. fromPageRect flips the
 * vertical axis to a top-left origin; rect and scaledFlipped flip it back, and scaled leaves it.
 */
#include "core/document/SheetGrid.hpp"

#include <algorithm>
#include <cmath>

#include "core/document/Records.hpp"

namespace tarnwick {

// Reads letters as base 26 digits from 1 to 26, then the row. "$AA$12" gives 1, then 1 * 26 + 1 =
// 27, stored as column 26, with row 12.
std::optional<CellAddress> CellAddress::fromReference(std::u16string_view ref) {
    std::size_t i = 0;
    if (i < ref.size() && ref[i] == u'$') ++i;
    std::int64_t column = 0;
    int letters = 0;
    while (i < ref.size()) {
        const char16_t c = ref[i];
        int digit = 0;
        if (c >= u'A' && c <= u'Z')
            digit = c - u'A' + 1;
        else if (c >= u'a' && c <= u'z')
            digit = c - u'a' + 1;
        else
            break;
        // Stopping at three letters here, and at seven digits below, keeps both sums far from
        // overflow however long the input is.
        if (++letters > 3) return std::nullopt;
        column = column * 26 + digit;
        ++i;
    }
    if (i < ref.size() && ref[i] == u'$') ++i;
    std::int64_t row = 0;
    int digits = 0;
    while (i < ref.size() && ref[i] >= u'0' && ref[i] <= u'9') {
        if (++digits > 7) return std::nullopt;
        row = row * 10 + (ref[i] - u'0');
        ++i;
    }
    // Leftover characters, as in "B7x", fail the first test. The column still counts from 1 here,
    // so 16384, which is "XFD", is the last one accepted.
    if (i != ref.size() || letters < 1 || digits < 1 || row < 1 || column > 16384) return std::nullopt;
    return CellAddress{row, column - 1};
}

std::u16string CellAddress::columnLetters(std::int64_t n) {
    if (n < 0) return std::u16string();
    std::u16string out;
    while (true) {
        out.insert(out.begin(), static_cast<char16_t>(u'A' + n % 26));
        if (n <= 25) break;
        // The 1 comes off because no letter stands for zero: 702 writes A and leaves 26, which
        // writes A and leaves 0, which writes the last A.
        n = n / 26 - 1;
    }
    return out;
}

std::u16string CellAddress::description() const {
    std::u16string out = columnLetters(column);
    for (char c : std::to_string(row)) out.push_back(static_cast<char16_t>(c));
    return out;
}

SheetGrid::Sheet::Sheet(std::u16string name, std::vector<Cell> cells) : name(std::move(name)), cells(std::move(cells)) {
    sortCells(this->cells);
}

void SheetGrid::sortCells(std::vector<Cell>& cells) {
    const auto byAddress = [](const Cell& a, const Cell& b) { return a.address < b.address; };
    // Readers mostly hand the cells over in order already; a sort would still move each one.
    if (!std::is_sorted(cells.begin(), cells.end(), byAddress)) std::stable_sort(cells.begin(), cells.end(), byAddress);
}

std::set<std::int64_t> SheetGrid::cellSegmentIDs() const {
    std::set<std::int64_t> ids;
    for (const Sheet& sheet : sheets)
        for (const Cell& cell : sheet.cells)
            if (cell.segmentID) ids.insert(*cell.segmentID);
    return ids;
}

// Order is by row first, so the widest row can be anywhere and each cell is looked at. No cells
// give -1 + 1 = 0.
std::int64_t SheetGrid::columnCount(const std::vector<Cell>& cells) {
    std::int64_t highest = -1;
    for (const Cell& c : cells) highest = std::max(highest, c.address.column);
    return highest + 1;
}

// Needs sorted cells: the last one then has the highest row number, which also counts empty rows
// before it.
std::int64_t SheetGrid::rowCount(const std::vector<Cell>& cells) { return cells.empty() ? 0 : cells.back().address.row; }

std::optional<PageRegion> PageRegion::fromPageRect(std::int64_t page, Rect rect, Size pageSize) {
    // Written as a negated "all positive" so that NaN sizes are refused too.
    if (!(pageSize.width > 0 && pageSize.height > 0 && rect.width > 0 && rect.height > 0)) return std::nullopt;
    const double left = std::clamp(rect.x / pageSize.width, 0.0, 1.0);
    const double right = std::clamp((rect.x + rect.width) / pageSize.width, 0.0, 1.0);
    // The upper edge is y + height from below: on a page 800 high, y 600 and height 100 give top
    // 0.125 and bottom 0.25.
    const double top = std::clamp(1 - (rect.y + rect.height) / pageSize.height, 0.0, 1.0);
    const double bottom = std::min(1 - rect.y / pageSize.height, 1.0);
    if (bottom < 0) return std::nullopt;
    if (!(right > left && bottom > top)) return std::nullopt;
    return PageRegion{page, left, top, right - left, bottom - top};
}

Rect PageRegion::rect(Rect bounds, std::int64_t rotation) const {
    std::int64_t r = rotation % 360;
    if (r < 0) r += 360;
    const double W = bounds.width;
    const double H = bounds.height;
    // The bounds are those of the turned page, so at a quarter turn the page's own width is their
    // height.
    const bool quarter = r == 90 || r == 270;
    const double pw = quarter ? H : W;
    const double ph = quarter ? W : H;
    const double x0 = x * pw;
    const double x1 = x0 + width * pw;
    const double y0 = (1 - y - height) * ph;
    const double y1 = y0 + height * ph;
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    // Turning changes which corner is lowest, so the box is taken anew from all four. In bounds
    // 200 by 100 at 90 degrees, (10, 30) lands on (170, 10).
    for (const auto& [X, Y] : {std::pair{x0, y0}, std::pair{x1, y0}, std::pair{x0, y1}, std::pair{x1, y1}}) {
        double mx = X, my = Y;
        if (r == 90) {
            mx = W - Y;
            my = X;
        } else if (r == 180) {
            mx = W - X;
            my = H - Y;
        } else if (r == 270) {
            mx = Y;
            my = H - X;
        }
        minX = std::min(minX, mx);
        maxX = std::max(maxX, mx);
        minY = std::min(minY, my);
        maxY = std::max(maxY, my);
    }
    return Rect{minX + bounds.x, minY + bounds.y, maxX - minX, maxY - minY};
}

Rect PageRegion::scaled(Size size) const {
    return Rect{x * size.width, y * size.height, width * size.width, height * size.height};
}

Rect PageRegion::scaledFlipped(Size size) const {
    return Rect{x * size.width, (1 - y - height) * size.height, width * size.width, height * size.height};
}

}  // namespace tarnwick

std::size_t std::hash<tarnwick::PageRegion>::operator()(const tarnwick::PageRegion& r) const noexcept {
    std::size_t h = std::hash<std::int64_t>{}(r.page);
    tarnwick::hashCombine(h, tarnwick::hashDouble(r.x));
    tarnwick::hashCombine(h, tarnwick::hashDouble(r.y));
    tarnwick::hashCombine(h, tarnwick::hashDouble(r.width));
    tarnwick::hashCombine(h, tarnwick::hashDouble(r.height));
    return h;
}
