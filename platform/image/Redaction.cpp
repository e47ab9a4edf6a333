/*
 * Covers boxes of a picture by drawing with cairo straight into the memory of a copy. The original
 * is wrapped as a second surface that is only read, so a mosaic takes its colours from unpainted
 * pixels even where boxes overlap. Each box is cut to the picture, flipped to top-down coordinates
 * and then either filled black or pixelated. A mosaic that cannot be prepared falls back to the
 * black fill, and a drawing error at the end yields no picture at all.
 */
#include "platform/image/Redaction.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/image/CairoLibrary.hpp"

namespace tarnwick {

namespace {

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using Context = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

// The surface borrows the raster's pixels without copying them, so the raster must outlive it and
// its vector must not be reallocated meanwhile.
Surface surfaceOver(const cairo::Functions& api, const Raster& raster) {
    // Cairo only reads a source surface; the cast does not let it write the caller's pixels.
    auto* data = reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(raster.pixels.data()));
    return Surface(
        api.cairo_image_surface_create_for_data(data, CAIRO_FORMAT_ARGB32, raster.width, raster.height, raster.stride()),
        api.cairo_surface_destroy);
}

void fillBlack(const cairo::Functions& api, cairo_t* cr, double x, double top, double width, double height) {
    api.cairo_set_source_rgba(cr, 0, 0, 0, 1);
    api.cairo_rectangle(cr, x, top, width, height);
    api.cairo_fill(cr);
}

// The rectangle at (x, top) in top-down coordinates, width × height, made of flat blocks whose
// colours come from the untouched source, under a light grey veil.
void pixelate(const cairo::Functions& api, cairo_surface_t* source, cairo_t* cr, double x, double top, double width,
              double height) {
    // The counts are rounded up and the blocks then stretched to fit exactly. A box 200 wide and
    // 100 high has a block size of 40, so 5 columns and 3 rows, each block 40 × 33.3 pixels.
    const double block = mosaicBlockSize(height);
    const int columns = std::max(1, static_cast<int>(std::ceil(width / block)));
    const int rows = std::max(1, static_cast<int>(std::ceil(height / block)));
    Surface small(api.cairo_image_surface_create(CAIRO_FORMAT_ARGB32, columns, rows), api.cairo_surface_destroy);
    if (api.cairo_surface_status(small.get()) != CAIRO_STATUS_SUCCESS) return fillBlack(api, cr, x, top, width, height);
    {
        Context shrink(api.cairo_create(small.get()), api.cairo_destroy);
        api.cairo_scale(shrink.get(), columns / width, rows / height);
        // The offset is in picture pixels because the scale is already set; it puts the box's
        // corner at the origin, so that the box fills the small surface exactly.
        api.cairo_set_source_surface(shrink.get(), source, -x, -top);
        // Each small pixel stands for a whole block, so the filter should weigh the area it covers
        // instead of picking one sample.
        api.cairo_pattern_set_filter(api.cairo_get_source(shrink.get()), CAIRO_FILTER_BEST);
        api.cairo_set_operator(shrink.get(), CAIRO_OPERATOR_SOURCE);
        api.cairo_paint(shrink.get());
        if (api.cairo_status(shrink.get()) != CAIRO_STATUS_SUCCESS) return fillBlack(api, cr, x, top, width, height);
    }
    api.cairo_surface_flush(small.get());
    // Keeps the clip, scale and operator below from reaching the veil and the boxes painted later.
    api.cairo_save(cr);
    api.cairo_rectangle(cr, x, top, width, height);
    api.cairo_clip(cr);
    api.cairo_translate(cr, x, top);
    api.cairo_scale(cr, width / columns, height / rows);
    api.cairo_set_source_surface(cr, small.get(), 0, 0);
    // Gives flat blocks with hard edges; a smoothing filter would blend neighbours into each
    // other.
    api.cairo_pattern_set_filter(api.cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    // Replaces the pixels, alpha included. Painting over them instead would let the original show
    // through wherever a block is translucent.
    api.cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    api.cairo_paint(cr);
    api.cairo_restore(cr);
    // Drawn after the restore, so it blends over the blocks: an opaque channel of 200 becomes
    // about 200 * 0.65 + 127.5 * 0.35 = 175.
    api.cairo_set_source_rgba(cr, 0.5, 0.5, 0.5, 0.35);
    api.cairo_rectangle(cr, x, top, width, height);
    api.cairo_fill(cr);
}

}  // namespace

double mosaicBlockSize(double height) { return std::max(0.4 * height, 10.0); }

std::optional<Raster> redactedImage(const Raster& image, const std::vector<PixelRect>& boxes,
                                    RenderOptions::ImageRedactionStyle style) {
    if (image.width < 1 || image.height < 1) return std::nullopt;
    const cairo::Functions* loaded = cairo::load();
    if (!loaded) return std::nullopt;
    const cairo::Functions& api = *loaded;
    // Declared before the surfaces, so `target` is released before the pixels it draws into.
    Raster out = image;
    const Surface source = surfaceOver(api, image);
    const Surface target = surfaceOver(api, out);
    if (api.cairo_surface_status(source.get()) != CAIRO_STATUS_SUCCESS ||
        api.cairo_surface_status(target.get()) != CAIRO_STATUS_SUCCESS)
        return std::nullopt;
    const Context cr(api.cairo_create(target.get()), api.cairo_destroy);
    const PixelRect picture(0, 0, image.width, image.height);
    for (const auto& box : boxes) {
        const PixelRect r = box.integral().intersection(picture);
        if (r.isEmpty()) continue;
        // Boxes count from the bottom, cairo from the top.
        const double top = image.height - r.maxY();
        // With a height of 100, a box reaching from 10 to 30 above the bottom has its top at 100 -
        // 30 = 70.
        if (style == RenderOptions::ImageRedactionStyle::blur)
            pixelate(api, source.get(), cr.get(), r.x, top, r.width, r.height);
        else
            fillBlack(api, cr.get(), r.x, top, r.width, r.height);
    }
    // A cairo context keeps its first error and ignores later drawing, so one check after the loop
    // covers all boxes.
    if (api.cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    api.cairo_surface_flush(target.get());
    return out;
}

}  // namespace tarnwick
