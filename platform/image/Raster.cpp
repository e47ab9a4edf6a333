/*
 * Converts between separate colour bytes and premultiplied 32-bit pixels, and derives new pictures
 * from a raster. Codecs build pixels with pack and take them apart with unpack, which divides the
 * alpha out again. Turning a picture moves whole pixels and leaves their values alone, while the
 * grey conversion works on the premultiplied values directly. Both leave the source raster
 * unchanged.
 */
#include "platform/image/Raster.hpp"

#include <algorithm>
#include <utility>

namespace tarnwick {

// The pixels start at zero, which is transparent black. Each side is widened before multiplying,
// so the count is not formed in int.
Raster::Raster(int width, int height)
    : width(width), height(height), pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {}

// Adding 127 rounds to the nearest value: 200 at alpha 128 gives (25600 + 127) / 255 = 100.
std::uint32_t Raster::pack(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    if (a != 255) {
        r = static_cast<std::uint8_t>((r * a + 127) / 255);
        g = static_cast<std::uint8_t>((g * a + 127) / 255);
        b = static_cast<std::uint8_t>((b * a + 127) / 255);
    }
    return (std::uint32_t{a} << 24) | (std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | b;
}

// Approximate inverse of pack, since premultiplying loses precision: 100 at alpha 128 comes back
// as (25500 + 64) / 128 = 199, not 200. Alpha 0 skips the division and returns the stored colours;
// the cap at 255 covers colours larger than their alpha.
void Raster::unpack(std::uint32_t pixel, std::uint8_t& r, std::uint8_t& g, std::uint8_t& b, std::uint8_t& a) {
    a = static_cast<std::uint8_t>(pixel >> 24);
    r = static_cast<std::uint8_t>(pixel >> 16);
    g = static_cast<std::uint8_t>(pixel >> 8);
    b = static_cast<std::uint8_t>(pixel);
    if (a != 255 && a != 0) {
        r = static_cast<std::uint8_t>(std::min(255, (r * 255 + a / 2) / a));
        g = static_cast<std::uint8_t>(std::min(255, (g * 255 + a / 2) / a));
        b = static_cast<std::uint8_t>(std::min(255, (b * 255 + a / 2) / a));
    }
}

Raster Raster::oriented(int orientation) const {
    if (orientation < 2 || orientation > 8) return *this;
    // From 5 on, rows become columns, so the sides swap: a 4 × 3 picture comes out 3 × 4.
    const bool turned = orientation >= 5;
    Raster out(turned ? height : width, turned ? width : height);
    out.hasAlpha = hasAlpha;
    const int W = width;
    const int H = height;
    for (int sy = 0; sy < H; ++sy) {
        const std::uint32_t* source = row(sy);
        for (int sx = 0; sx < W; ++sx) {
            int dx = sx, dy = sy;
            switch (orientation) {
                case 2: dx = W - 1 - sx; break;                       // mirrored
                case 3: dx = W - 1 - sx; dy = H - 1 - sy; break;      // upside down
                case 4: dy = H - 1 - sy; break;                       // mirrored upside down
                case 5: dx = sy; dy = sx; break;                      // transposed
                // In a picture 4 wide and 3 high the top left pixel (0, 0) goes to (2, 0), the top
                // right corner.
                case 6: dx = H - 1 - sy; dy = sx; break;              // turned a quarter clockwise
                case 7: dx = H - 1 - sy; dy = W - 1 - sx; break;      // transversed
                case 8: dx = sy; dy = W - 1 - sx; break;              // turned a quarter anticlockwise
            }
            out.row(dy)[dx] = source[sx];
        }
    }
    return out;
}

std::vector<std::uint8_t> Raster::greyOnWhite() const {
    std::vector<std::uint8_t> grey(pixels.size());
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const std::uint32_t p = pixels[i];
        // Premultiplied: laying on white adds the missing coverage as white.
        const unsigned white = 255 - (p >> 24);
        const unsigned r = ((p >> 16) & 0xFF) + white;
        const unsigned g = ((p >> 8) & 0xFF) + white;
        const unsigned b = (p & 0xFF) + white;
        // The weights add up to 256, so shifting by 8 divides them out, and 128 rounds. Opaque red
        // gives (255 * 77 + 128) >> 8 = 77; a fully transparent pixel gives 255.
        grey[i] = static_cast<std::uint8_t>(std::min(255u, (r * 77 + g * 150 + b * 29 + 128) >> 8));
    }
    return grey;
}

}  // namespace tarnwick
