#pragma once
// Shared libraries opened when first needed rather than with the program, and their functions as
// tables of pointers typed as the libraries' own headers declare them.

#include <dlfcn.h>

#include <memory>
#include <type_traits>

namespace tarnwick {

// Opens `fileName` and has `fill(table, find)` look each function up with find(slot, "name"); a
// handle's look-up also searches the libraries it brought. Nothing when the library or any of its
// functions is missing. Library and table are never freed: a thread given up on may still call in
// while the process ends.
template <typename Table, typename Fill>
const Table* loadLibrary(const char* fileName, Fill&& fill) {
    void* library = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
    if (!library) return nullptr;
    auto table = std::make_unique<Table>();
    bool complete = true;
    const auto find = [&](auto& slot, const char* name) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(library, name));
        complete = complete && slot != nullptr;
    };
    fill(*table, find);
    return complete ? table.release() : nullptr;
}

}  // namespace tarnwick

// A table member for the function `name`, and its look-up inside a fill(table, find).
#define TARNWICK_LIBRARY_MEMBER(name) decltype(&::name) name = nullptr;
#define TARNWICK_LIBRARY_LOOK_UP(name) find(table.name, #name);
