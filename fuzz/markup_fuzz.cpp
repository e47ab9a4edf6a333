// Any bytes tokenize in both modes with every byte accounted for, extract and scrub as XML, and
// open and render as HTML; a well-formed UTF-8 page with nothing replaced renders unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "fuzz/markup_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (const auto broken = tarnwick::markup_checks::readersHold(bytes)) {
        std::fprintf(stderr, "%s\n", broken->c_str());
        __builtin_trap();
    }
    return 0;
}
