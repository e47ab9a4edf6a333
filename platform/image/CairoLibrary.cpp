/*
 * Loads cairo's function table once and hands the same pointer to every caller.
 */
#include "platform/image/CairoLibrary.hpp"

namespace tarnwick::cairo {

static_assert(CAIRO_VERSION_MAJOR == 1, "cairo 1 is loaded by the file name of its library version 2");

const Functions* load() {
    // A failed load is kept as well, so it is not tried again.
    static const Functions* const loaded = loadLibrary<Functions>(
        "libcairo.so.2", [](Functions& table, auto find) { TARNWICK_CAIRO_FUNCTIONS(TARNWICK_LIBRARY_LOOK_UP) });
    return loaded;
}

}  // namespace tarnwick::cairo
