#pragma once
// The one value through which the application reaches the document and detection core: it opens
// files, scans opened documents and makes verified masked copies.

#include <filesystem>
#include <memory>

#include "core/detection/DetectionEngine.hpp"
#include "core/document/Document.hpp"
#include "core/document/Options.hpp"
#include "core/document/TableLayout.hpp"
#include "core/scanning/LeakCheck.hpp"
#include "core/scanning/MaskPlan.hpp"
#include "core/scanning/ScanResult.hpp"
#include "core/scanning/Scanner.hpp"

namespace tarnwick {

// Immutable; copies may be used from any thread at the same time.
struct Tarnwick {
    // How long a document detector may stay silent in a scan before it is given up.
    inline static constexpr double documentDetectorStallTimeout = 300;

    FormatRegistry formats;
    DetectionEngine engine;
    TablePolicy tablePolicy;

    // Throws std::invalid_argument for a table policy that is not valid.
    Tarnwick(FormatRegistry formats, DetectionEngine engine, TablePolicy tablePolicy = {});

    // Throws DocumentError::unreadable for anything but a regular file ("it is a folder"),
    // DocumentError::unsupportedFormat for an extension no format claims and
    // DocumentError::tooLarge for a file too large to mask in the memory left; reading and format
    // errors pass unchanged.
    std::shared_ptr<MaskableDocument> open(const std::filesystem::path& file) const;
    // Throws only CancellationError.
    ScanResult scan(const MaskableDocument& document, const MaskingOptions& options, ProgressCallback progress = {},
                    CancellationTest cancelled = {}) const;

    struct Export {
        Bytes bytes;
        ScanResult scan;
        MaskPlan plan;
    };
    // Scans, masks every finding, renders and reads the copy back; throws LeakCheck::Failure rather
    // than return a copy in which a masked item is still readable, DocumentError::tooLarge when the
    // memory runs out. Render and read-back errors pass unchanged, and so does CancellationError.
    Export exportCopy(const MaskableDocument& document, const MaskingOptions& options,
                      const RenderOptions& renderOptions, CancellationTest cancelled = {}) const;

    // The scanner each scan runs on.
    Scanner scanner() const;
};

}  // namespace tarnwick
