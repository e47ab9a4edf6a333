#include "platform/image/Redaction.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace tarnwick {

namespace {

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using Context = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

Surface surfaceOver(const Raster& raster) {
    // Cairo only reads a source surface; the cast does not let it write the caller's pixels.
    auto* data = reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(raster.pixels.data()));
    return Surface(cairo_image_surface_create_for_data(data, CAIRO_FORMAT_ARGB32, raster.width, raster.height, raster.stride()),
                   &cairo_surface_destroy);
}

void fillBlack(cairo_t* cr, double x, double top, double width, double height) {
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    cairo_rectangle(cr, x, top, width, height);
    cairo_fill(cr);
}

// The rectangle at (x, top) in top-down coordinates, width × height, made of flat blocks whose
// colours come from the untouched source, under a light grey veil.
void pixelate(cairo_surface_t* source, cairo_t* cr, double x, double top, double width, double height) {
    const double block = mosaicBlockSize(height);
    const int columns = std::max(1, static_cast<int>(std::ceil(width / block)));
    const int rows = std::max(1, static_cast<int>(std::ceil(height / block)));
    Surface small(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, columns, rows), &cairo_surface_destroy);
    if (cairo_surface_status(small.get()) != CAIRO_STATUS_SUCCESS) return fillBlack(cr, x, top, width, height);
    {
        Context shrink(cairo_create(small.get()), &cairo_destroy);
        cairo_scale(shrink.get(), columns / width, rows / height);
        cairo_set_source_surface(shrink.get(), source, -x, -top);
        cairo_pattern_set_filter(cairo_get_source(shrink.get()), CAIRO_FILTER_BEST);
        cairo_set_operator(shrink.get(), CAIRO_OPERATOR_SOURCE);
        cairo_paint(shrink.get());
        if (cairo_status(shrink.get()) != CAIRO_STATUS_SUCCESS) return fillBlack(cr, x, top, width, height);
    }
    cairo_surface_flush(small.get());
    cairo_save(cr);
    cairo_rectangle(cr, x, top, width, height);
    cairo_clip(cr);
    cairo_translate(cr, x, top);
    cairo_scale(cr, width / columns, height / rows);
    cairo_set_source_surface(cr, small.get(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_set_source_rgba(cr, 0.5, 0.5, 0.5, 0.35);
    cairo_rectangle(cr, x, top, width, height);
    cairo_fill(cr);
}

}  // namespace

double mosaicBlockSize(double height) { return std::max(0.4 * height, 10.0); }

std::optional<Raster> redactedImage(const Raster& image, const std::vector<PixelRect>& boxes,
                                    RenderOptions::ImageRedactionStyle style) {
    if (image.width < 1 || image.height < 1) return std::nullopt;
    Raster out = image;
    const Surface source = surfaceOver(image);
    const Surface target = surfaceOver(out);
    if (cairo_surface_status(source.get()) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_status(target.get()) != CAIRO_STATUS_SUCCESS)
        return std::nullopt;
    const Context cr(cairo_create(target.get()), &cairo_destroy);
    const PixelRect picture(0, 0, image.width, image.height);
    for (const auto& box : boxes) {
        const PixelRect r = box.integral().intersection(picture);
        if (r.isEmpty()) continue;
        // Boxes count from the bottom, cairo from the top.
        const double top = image.height - r.maxY();
        if (style == RenderOptions::ImageRedactionStyle::blur)
            pixelate(source.get(), cr.get(), r.x, top, r.width, r.height);
        else
            fillBlack(cr.get(), r.x, top, r.width, r.height);
    }
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    cairo_surface_flush(target.get());
    return out;
}

}  // namespace tarnwick
