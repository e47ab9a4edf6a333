#pragma once
// Start-up wiring of the platform-bound parts into the core: the model runtime, the facade with
// the core and platform formats and every detector, and the machine's memory for the warm-up.
// Holds no state; every call builds new values.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "core/document/DetectorContracts.hpp"
#include "core/document/Document.hpp"
#include "core/scanning/Tarnwick.hpp"
#include "model/PrivacyFilterRuntime.hpp"
#include "platform/recognition/TextRecognition.hpp"

namespace tarnwick {

struct PlatformSupport {
    // Over the running program's folders; nothing is loaded.
    static std::shared_ptr<PrivacyFilterRuntime> makeModelRuntime(
        ModelResidencyPolicy residency = ModelResidencyPolicy::defaultPolicy());

    // More than 8 GiB of physical memory for this process.
    static bool hasLargeMemory();
    // The machine's memory, or the cgroup's limit when that is smaller.
    static std::uint64_t physicalMemoryBytes();
    // The smallest memory.max of the process's cgroup (v2) and its ancestors under `root`;
    // nothing when none sets a limit or there is no cgroup v2.
    static std::optional<std::uint64_t> cgroupMemoryLimit(const std::filesystem::path& procSelfCgroup = "/proc/self/cgroup",
                                                          const std::filesystem::path& root = "/sys/fs/cgroup");

    // The application's facade: assemble over the platform formats.
    static Tarnwick makeTarnwick(std::shared_ptr<PrivacyFilterRuntime> runtime);
    // The same with the caller's own text recognition.
    static Tarnwick makeTarnwick(std::shared_ptr<PrivacyFilterRuntime> runtime, TextRecognition recognition);
    // The named-entity detector, then the phone data detector.
    static std::vector<std::shared_ptr<const Detector>> detectors();
    // The platform's own formats, registered after the core ones: the image format, reading text
    // with Tesseract under a 120 s time-out unless told otherwise, then rich text (RTF and .doc).
    static std::vector<std::shared_ptr<const DocumentFormat>> formats();
    static std::vector<std::shared_ptr<const DocumentFormat>> formats(TextRecognition recognition);
    // The core formats with `formats` registered after them.
    static FormatRegistry formatRegistry(const std::vector<std::shared_ptr<const DocumentFormat>>& formats);
    // formatRegistry over `formats`; the fifteen rule detectors, then the
    // platform detectors; the privacy-filter detector as the only document detector when there is a
    // runtime; the default table policy.
    static Tarnwick assemble(std::shared_ptr<PrivacyFilterRuntime> runtime,
                             const std::vector<std::shared_ptr<const DocumentFormat>>& formats);
};

}  // namespace tarnwick
