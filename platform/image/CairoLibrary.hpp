#pragma once
// cairo, the painter of pictures and PDF pages. It is loaded when first needed rather than with
// the program: it brings X11, xcb, fontconfig and freetype along, whose loading and relocation
// every start would pay for in page faults although only image and PDF files use them.

#include <cairo.h>

#include "platform/LoadedLibrary.hpp"

namespace tarnwick::cairo {

// The functions used, each as cairo names it.
#define TARNWICK_CAIRO_FUNCTIONS(X)                                                                             \
    X(cairo_clip) X(cairo_create) X(cairo_destroy) X(cairo_fill) X(cairo_get_source) X(cairo_image_surface_create) \
    X(cairo_image_surface_create_for_data) X(cairo_move_to) X(cairo_paint) X(cairo_pattern_set_filter)            \
    X(cairo_rectangle) X(cairo_restore) X(cairo_save) X(cairo_scale) X(cairo_select_font_face)                     \
    X(cairo_set_font_size) X(cairo_set_operator) X(cairo_set_source_rgb) X(cairo_set_source_rgba)                 \
    X(cairo_set_source_surface) X(cairo_show_text) X(cairo_status) X(cairo_surface_destroy) X(cairo_surface_flush) \
    X(cairo_surface_status) X(cairo_translate)

struct Functions {
    TARNWICK_CAIRO_FUNCTIONS(TARNWICK_LIBRARY_MEMBER)
};

// The library's functions, loaded on the first call from any thread (it then stays to the end);
// nothing when it cannot be loaded.
const Functions* load();

// Only once load() has answered with the functions.
inline const Functions& api() { return *load(); }

}  // namespace tarnwick::cairo
