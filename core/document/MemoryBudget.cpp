#include "core/document/MemoryBudget.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>

#include "core/document/Document.hpp"

namespace tarnwick::MemoryBudget {

namespace {

// Whole runs over generated text, tables and a Word document (tarnwick_masking_peak) peak at 20
// to 64 bytes per byte of text or markup, the most for tables with a personal item in every cell;
// the fixed part holds the detectors' word lists and patterns.
constexpr std::uint64_t bytesPerUnpackedByte = 72;
// Carried-over parts are held as read and as written into the copy.
constexpr std::uint64_t bytesPerOtherByte = 2;
constexpr std::uint64_t fixedBytes = 256ull << 20;

constexpr std::uint64_t noLimit = std::numeric_limits<std::uint64_t>::max();
std::atomic<std::uint64_t> injected{noLimit};

std::optional<std::uint64_t> fromMeminfo() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    std::uint64_t kib = 0;
    std::string unit;
    while (in >> key >> kib) {
        std::getline(in, unit);
        if (key == "MemAvailable:") return kib * 1024;
    }
    return std::nullopt;
}

std::string gigabytes(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / 1e9);
    return text;
}

}  // namespace

std::uint64_t need(std::uint64_t unpackedBytes, std::uint64_t otherBytes) {
    const std::uint64_t room = noLimit - fixedBytes;
    if (unpackedBytes > room / bytesPerUnpackedByte || otherBytes > room / bytesPerOtherByte) return noLimit;
    const std::uint64_t text = unpackedBytes * bytesPerUnpackedByte;
    const std::uint64_t other = otherBytes * bytesPerOtherByte;
    if (text > room - other) return noLimit;
    return text + other + fixedBytes;
}

std::optional<std::uint64_t> available() {
    if (const std::uint64_t limit = injected.load(); limit != noLimit) return limit;
    if (const auto bytes = fromMeminfo()) return bytes;
    const long pages = ::sysconf(_SC_AVPHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
    return std::nullopt;
}

void require(std::uint64_t unpackedBytes, std::uint64_t otherBytes) {
    const auto free = available();
    const std::uint64_t needed = need(unpackedBytes, otherBytes);
    if (free && needed > *free)
        throw DocumentError::tooLarge("it needs about " + gigabytes(needed) + " of memory and " + gigabytes(*free) +
                                      " are free");
}

ScopedLimit::ScopedLimit(std::uint64_t availableBytes) {
    const std::uint64_t before = injected.exchange(availableBytes);
    if (before != noLimit) previous_ = before;
}

ScopedLimit::~ScopedLimit() { injected.store(previous_.value_or(noLimit)); }

}  // namespace tarnwick::MemoryBudget
