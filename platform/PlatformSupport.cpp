/*
 * Wires the platform's formats and detectors into the facade and measures the memory this process
 * may use. Both makeTarnwick overloads differ only in the text recognition and meet in assemble,
 * which builds the format registry, then the detectors, then the optional model-backed detector.
 * The memory figure starts from the machine's physical pages and is lowered to the tightest cgroup
 * limit, and hasLargeMemory judges that lowered figure.
 */
#include "platform/PlatformSupport.hpp"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <utility>

#include "core/office/OfficeFormats.hpp"
#include "model/ModelLocator.hpp"
#include "model/PrivacyFilterDetector.hpp"
#include "platform/image/ImageDocument.hpp"
#include "platform/names/NamedEntityDetector.hpp"
#include "platform/pdf/PdfDocument.hpp"
#include "platform/phones/PhoneDataDetector.hpp"
#include "platform/richtext/RichTextDocument.hpp"
#include "platform/recognition/TesseractRecognizer.hpp"

namespace tarnwick {

namespace {

// "max" is how cgroup v2 writes no limit; a missing file or unreadable number gives the same empty
// result.
std::optional<std::uint64_t> readLimit(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string value;
    if (!(in >> value) || value == "max") return std::nullopt;
    try {
        std::size_t used = 0;
        const unsigned long long limit = std::stoull(value, &used);
        // stoull stops at the first character that is not a digit, so "512M" would pass as 512;
        // only 3 of its 4 characters are used, and it is rejected.
        if (used != value.size()) return std::nullopt;
        return static_cast<std::uint64_t>(limit);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::shared_ptr<PrivacyFilterRuntime> PlatformSupport::makeModelRuntime(ModelResidencyPolicy residency) {
    return std::make_shared<PrivacyFilterRuntime>(ApplicationFolders::current(), residency);
}

// Memory that cannot be determined is reported as 0 and so counts as not large.
bool PlatformSupport::hasLargeMemory() { return ModelResidencyPolicy::isLargeMemory(physicalMemoryBytes()); }

std::uint64_t PlatformSupport::physicalMemoryBytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // sysconf returns -1 on failure, and 0 then stands for unknown. Each factor is widened before
    // multiplying, so the product does not overflow where long has 32 bits.
    std::uint64_t bytes = pages > 0 && pageSize > 0
                              ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize)
                              : 0;
    // An unknown size must not enter the minimum, or 0 would win over the real limit. A 16 GiB
    // machine with a 4 GiB limit gives 4 GiB.
    if (const auto limit = cgroupMemoryLimit()) bytes = bytes ? std::min(bytes, *limit) : *limit;
    return bytes;
}

std::optional<std::uint64_t> PlatformSupport::cgroupMemoryLimit(const std::filesystem::path& procSelfCgroup,
                                                                const std::filesystem::path& root) {
    // cgroup v2 has the one line "0::<path>".
    std::ifstream in(procSelfCgroup);
    std::string line;
    std::optional<std::filesystem::path> own;
    // Lines of v1 hierarchies start with another number and are skipped. The leading slash has to
    // go because appending an absolute path would replace `root`: "0::/a/b" becomes "a/b".
    while (std::getline(in, line))
        if (line.rfind("0::", 0) == 0) own = std::filesystem::path(line.substr(3)).relative_path();
    if (!own) return std::nullopt;
    std::optional<std::uint64_t> smallest;
    // An ancestor's limit binds its descendants too, so each level is read: "a/b", then "a", then
    // the empty path, which is `root` itself. The test for empty comes after the read so that
    // `root` is included before the loop ends.
    for (std::filesystem::path group = *own;; group = group.parent_path()) {
        if (const auto limit = readLimit(root / group / "memory.max"))
            smallest = smallest ? std::min(*smallest, *limit) : *limit;
        if (group.empty()) break;
    }
    return smallest;
}

Tarnwick PlatformSupport::makeTarnwick(std::shared_ptr<PrivacyFilterRuntime> runtime) {
    return assemble(std::move(runtime), formats());
}

Tarnwick PlatformSupport::makeTarnwick(std::shared_ptr<PrivacyFilterRuntime> runtime, TextRecognition recognition) {
    return assemble(std::move(runtime), formats(std::move(recognition)));
}

std::vector<std::shared_ptr<const Detector>> PlatformSupport::detectors() {
    return {std::make_shared<NamedEntityDetector>(), std::make_shared<PhoneDataDetector>()};
}

std::vector<std::shared_ptr<const DocumentFormat>> PlatformSupport::formats() {
    return formats(TextRecognition{TextRecognition::defaultTimeout, tesseractRecognizer()});
}

std::vector<std::shared_ptr<const DocumentFormat>> PlatformSupport::formats(TextRecognition recognition) {
    // Passed without a move because the image format below needs the same recognition; only that
    // last use may move it.
    auto pdf = std::make_shared<PdfFormat>(recognition);
    return {std::move(pdf), std::make_shared<ImageFormat>(std::move(recognition)), std::make_shared<RichTextFormat>()};
}

FormatRegistry PlatformSupport::formatRegistry(const std::vector<std::shared_ptr<const DocumentFormat>>& formats) {
    FormatRegistry registry = coreFormatRegistry();
    registry.registerContentsOf(formats);
    return registry;
}

Tarnwick PlatformSupport::assemble(std::shared_ptr<PrivacyFilterRuntime> runtime,
                                   const std::vector<std::shared_ptr<const DocumentFormat>>& formats) {
    FormatRegistry registry = formatRegistry(formats);
    // Made in one go, so that the platform detectors' first-use tables are built beside the rules.
    std::vector<DetectionEngine::DetectorMaker> makers = DetectionEngine::standardDetectorMakers();
    // These detectors already exist; each maker just hands out its shared pointer, which gives
    // them the same form as the standard makers they are appended to.
    for (auto& detector : PlatformSupport::detectors())
        makers.emplace_back([detector = std::shared_ptr<const Detector>(std::move(detector))] { return detector; });
    std::vector<std::shared_ptr<const Detector>> detectors = DetectionEngine::makeDetectors(makers);
    std::vector<std::shared_ptr<const DocumentDetector>> documentDetectors;
    // A null runtime is allowed and leaves the list empty, so the facade then works without the
    // model.
    if (runtime) documentDetectors.push_back(std::make_shared<PrivacyFilterDetector>(std::move(runtime)));
    return Tarnwick(std::move(registry), DetectionEngine(std::move(detectors), std::move(documentDetectors)),
                    TablePolicy::defaultPolicy());
}

}  // namespace tarnwick
