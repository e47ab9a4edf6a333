#pragma once
// Whether a document can be masked in the memory this computer has left: the need is estimated
// from the size of the document's unpacked contents before any of them is allocated, so that a
// document too large is refused with a clear message instead of failing half-way for lack of memory.

#include <cstdint>
#include <optional>

namespace tarnwick::MemoryBudget {

// Peak bytes a whole masking run (open, scan, render, read back) may need for a document whose
// contents unpack to `unpackedBytes` of text or markup that is read for personal data, and
// `otherBytes` that are only carried over (images, embedded files). The one place this estimate is made.
std::uint64_t need(std::uint64_t unpackedBytes, std::uint64_t otherBytes = 0);

// Bytes the system can still give this process: MemAvailable of /proc/meminfo, else the free
// physical pages; nothing when neither can be read.
std::optional<std::uint64_t> available();

// Throws DocumentError::tooLarge when the need exceeds what is available; does nothing when the
// available memory is unknown.
void require(std::uint64_t unpackedBytes, std::uint64_t otherBytes = 0);

// While one is alive, available() answers its amount instead of asking the system (tests).
class ScopedLimit {
public:
    explicit ScopedLimit(std::uint64_t availableBytes);
    ~ScopedLimit();
    ScopedLimit(const ScopedLimit&) = delete;
    ScopedLimit& operator=(const ScopedLimit&) = delete;

private:
    std::optional<std::uint64_t> previous_;
};

}  // namespace tarnwick::MemoryBudget
