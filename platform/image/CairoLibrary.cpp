#include "platform/image/CairoLibrary.hpp"

#include <dlfcn.h>

#include <memory>

namespace tarnwick::cairo {

static_assert(CAIRO_VERSION_MAJOR == 1, "cairo 1 is loaded by the file name of its library version 2");

const Functions* load() {
    // Never freed: a thread given up on may still use it while the process ends.
    static const Functions* const loaded = []() -> const Functions* {
        void* library = dlopen("libcairo.so.2", RTLD_NOW | RTLD_LOCAL);
        if (!library) return nullptr;
        auto functions = std::make_unique<Functions>();
        bool complete = true;
#define TARNWICK_CAIRO_LOOK_UP(name)                                               \
    functions->name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name)); \
    complete = complete && functions->name != nullptr;
        TARNWICK_CAIRO_FUNCTIONS(TARNWICK_CAIRO_LOOK_UP)
#undef TARNWICK_CAIRO_LOOK_UP
        return complete ? functions.release() : nullptr;
    }();
    return loaded;
}

}  // namespace tarnwick::cairo
