/*
 * Does the arithmetic of pixel rectangles: normalising, insetting, rounding outwards and cutting.
 * A null operand gives a null result, so calls can be chained without checks in between.
 */
#include "platform/geometry/PixelRect.hpp"

#include <algorithm>
#include <cmath>

namespace tarnwick {

PixelRect::PixelRect(double x, double y, double width, double height) : x(x), y(y), width(width), height(height) {
    if (this->width < 0) {
        // The origin moves before the sign is flipped: x 10 with width -4 becomes x 6 with width
        // 4.
        this->x += this->width;
        this->width = -this->width;
    }
    if (this->height < 0) {
        this->y += this->height;
        this->height = -this->height;
    }
}

PixelRect PixelRect::null() {
    PixelRect r;
    r.null_ = true;
    return r;
}

PixelRect PixelRect::insetBy(double d) const {
    if (null_) return *this;
    const double w = width - 2 * d;
    const double h = height - 2 * d;
    // Exactly zero stays an empty rectangle with a place. The negated test also turns NaN into
    // null.
    if (!(w >= 0 && h >= 0)) return null();
    return PixelRect(x + d, y + d, w, h);
}

PixelRect PixelRect::integral() const {
    if (null_) return *this;
    const double left = std::floor(minX());
    const double bottom = std::floor(minY());
    // The size is measured from the rounded corner: x 1.5 with width 2 becomes x 1 with width 3.
    return PixelRect(left, bottom, std::ceil(maxX()) - left, std::ceil(maxY()) - bottom);
}

PixelRect PixelRect::intersection(const PixelRect& other) const {
    if (null_ || other.null_) return null();
    const double left = std::max(minX(), other.minX());
    const double right = std::min(maxX(), other.maxX());
    const double bottom = std::max(minY(), other.minY());
    const double top = std::min(maxY(), other.maxY());
    if (!(right >= left && top >= bottom)) return null();
    return PixelRect(left, bottom, right - left, top - bottom);
}

}  // namespace tarnwick
