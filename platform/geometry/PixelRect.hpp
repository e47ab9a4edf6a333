#pragma once
// A rectangle in a page's or picture's pixel raster, origin at the bottom-left corner and y
// growing upwards. A null rectangle is "no rectangle at all" (an empty intersection, an inset
// that swallowed it); an empty one has a place but no area. Both are skipped when painting.

#include <optional>

namespace tarnwick {

struct PixelRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    PixelRect() = default;
    // A negative width or height turns the rectangle round its origin.
    PixelRect(double x, double y, double width, double height);
    static PixelRect null();

    bool isNull() const { return null_; }
    // Null, without area, or not a number.
    bool isEmpty() const { return null_ || !(width > 0 && height > 0); }

    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }

    // Shrinks each side by `d` (grows it for a negative `d`); null when nothing is left.
    PixelRect insetBy(double d) const;
    // The smallest rectangle of whole pixels that contains this one.
    PixelRect integral() const;
    // The common part; null when the two do not meet.
    PixelRect intersection(const PixelRect& other) const;

    friend bool operator==(const PixelRect& a, const PixelRect& b) {
        if (a.null_ || b.null_) return a.null_ == b.null_;
        return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
    }

private:
    bool null_ = false;
};

}  // namespace tarnwick
