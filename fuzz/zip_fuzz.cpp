// Any bytes either open as a package or fail with DocumentError; what opens writes back and
// reads again as the same entries (directories are always written stored).
#include <cstddef>
#include <cstdint>

#include "core/document/ZipPackage.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tarnwick::ZipPackage;
    try {
        const ZipPackage package(std::span<const std::uint8_t>(data, size));
        const ZipPackage again(package.write());
        if (again.entries.size() != package.entries.size()) __builtin_trap();
        for (std::size_t i = 0; i < package.entries.size(); ++i) {
            const ZipPackage::Entry& a = package.entries[i];
            const ZipPackage::Entry& b = again.entries[i];
            if (a.path != b.path || a.data != b.data || a.isDirectory != b.isDirectory) __builtin_trap();
            if (!a.isDirectory && a.compressed != b.compressed) __builtin_trap();
        }
    } catch (const tarnwick::DocumentError&) {
    }
    return 0;
}
