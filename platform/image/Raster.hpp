#pragma once
// A decoded picture in memory: 32-bit pixels, premultiplied alpha in the top byte, rows from the
// top. This is cairo's ARGB32 layout, so a raster is painted on without conversion.

#include <cstdint>
#include <memory>
#include <vector>

namespace tarnwick {

struct Raster {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;  // width × height, row after row from the top
    // False when every pixel is opaque; encoders then write no alpha.
    bool hasAlpha = false;

    Raster() = default;
    Raster(int width, int height);

    std::uint32_t* row(int y) { return pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width); }
    const std::uint32_t* row(int y) const {
        return pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    }
    int stride() const { return width * 4; }

    static std::uint32_t pack(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a);
    // Straight (not premultiplied) components of one pixel.
    static void unpack(std::uint32_t pixel, std::uint8_t& r, std::uint8_t& g, std::uint8_t& b, std::uint8_t& a);

    // Turned upright from an EXIF orientation (1 to 8, mirrored ones included); other values
    // leave it as it is.
    Raster oriented(int orientation) const;
    // One grey byte per pixel, transparent parts laid on white.
    std::vector<std::uint8_t> greyOnWhite() const;
};

// Pictures above this many pixels are refused before any pixel memory is taken.
inline constexpr std::uint64_t maximumImagePixels = 100'000'000;

}  // namespace tarnwick
