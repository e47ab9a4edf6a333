#pragma once
// The scan of one opened document: rule detectors over the segments, the document detectors (or
// the column scan of a large table), refinement, propagation of found terms and grouping.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/detection/DetectionEngine.hpp"
#include "core/document/DetectorContracts.hpp"
#include "core/document/HeapControl.hpp"
#include "core/document/Document.hpp"
#include "core/document/Options.hpp"
#include "core/document/TableLayout.hpp"
#include "core/scanning/ScanResult.hpp"
#include "core/document/WorkerPool.hpp"

namespace tarnwick {

using ProgressCallback = std::function<void(double)>;
using CancellationTest = std::function<bool()>;

// Hands progress to the caller's callable, from any thread, only while the scan that owns it has
// not ended: a given-up detector run may outlive its scan, and the callable may not.
class ProgressGate {
public:
    explicit ProgressGate(ProgressCallback callback) : callback_(std::move(callback)) {}
    bool hasCallback() const { return static_cast<bool>(callback_); }
    void report(double fraction);
    // No report reaches the callable after this returns.
    void close();

private:
    std::mutex lock_;
    ProgressCallback callback_;
    bool open_ = true;
};

// The working state of one scan that the document-detector runs and the phase timing share with
// the column scan. Touched only on the scan's own thread.
struct ScanRun {
    using Clock = std::chrono::steady_clock;

    std::vector<std::shared_ptr<const DocumentDetector>> detectors;  // the active ones, in engine order
    std::set<std::u16string> skipped;
    CancellationTest cancelled;
    std::shared_ptr<ProgressGate> progress;
    CategorySet enabled;
    std::vector<std::string> notices;
    ScanDiagnostics diagnostics;
    Clock::time_point phaseClock = Clock::now();

    // Adds the seconds since the phase clock to the phase's entry and moves the clock on.
    void recordPhase(std::u16string_view key);
    void addNotice(const std::string& notice);
    bool isCancelled() const { return cancelled && cancelled(); }
    void report(double fraction) const {
        if (progress) progress->report(fraction);
    }
};

// A joined text handed to the document detectors, shared with any run that outlives the scan.
struct DetectorChunk {
    std::shared_ptr<const DocumentText> text;
    // Document positions of the text's segments, when the text was built from a part of them;
    // empty when its segment list is the document's.
    std::vector<std::int64_t> positions;

    std::int64_t documentPosition(std::int64_t textPosition) const {
        return positions.empty() ? textPosition : positions[static_cast<std::size_t>(textPosition)];
    }
};

// Makes the joined texts of parts of one document. Each text holds copies of its own segments
// only, so many small chunks of a large table cost no more than the table itself. Parts may be
// made on several threads at once.
class DetectorChunkBuilder {
public:
    explicit DetectorChunkBuilder(const std::vector<Segment>& segments) : segments_(segments) {}
    // The text of every segment, laid out by `layout`.
    DetectorChunk whole(const ContextLayout* layout) const;
    // The same text that the whole segment list with `layout`, limited to `positions` (ascending),
    // would give.
    DetectorChunk part(const ContextLayout* layout, const std::vector<std::int64_t>& positions) const;

private:
    const std::vector<Segment>& segments_;
    // Segment id -> position of the first segment with that id; made on first use, by whichever
    // of the threads making parts comes first, unless the ids are consecutive.
    mutable std::unordered_map<std::int64_t, std::int64_t> firstPosition_;
    mutable bool consecutive_ = false;
    mutable std::once_flag indexed_;
};

struct Scanner {
    inline static constexpr double defaultStallTimeout = 300;
    inline static constexpr std::int64_t rulesChunk = 1024;
    inline static constexpr std::int64_t parallelBatch = 32;
    inline static constexpr double rulesShareWithDetectors = 0.15;
    inline static constexpr double rulesShareAlone = 0.9;
    inline static constexpr double modelPhaseEnd = 0.95;
    inline static constexpr double detectorPollInterval = 0.1;
    inline static constexpr std::int64_t contextRadius = 40;

    inline static constexpr std::string_view stallNotice =
        "Part of the detection stopped responding and was skipped for this file \u2013 fewer items may be found.";
    inline static constexpr std::string_view failureNotice =
        "Part of the detection was unavailable for this file \u2013 fewer items may be found.";

    DetectionEngine engine;
    TablePolicy tablePolicy;
    double documentDetectorStallTimeout = defaultStallTimeout;
    // The threads of the parallel rule batches; the process's shared pool when null.
    std::shared_ptr<WorkerPool> pool;

    // Throws std::invalid_argument for a table policy that is not valid.
    explicit Scanner(DetectionEngine engine, TablePolicy tablePolicy = {},
                     double documentDetectorStallTimeout = defaultStallTimeout,
                     std::shared_ptr<WorkerPool> pool = nullptr);

    // The progress callable may be called from any thread; the cancellation test only on this one
    // (an empty test never cancels). Throws only CancellationError, or DocumentError::tooLarge for
    // more findings or a larger segment id than a finding can number. The result has no unchecked content.
    ScanResult scan(const std::vector<Segment>& segments, const ContextLayout* contextLayout,
                    const TableLayout* tableLayout, std::vector<std::string> warnings, CategorySet enabled,
                    const std::vector<CustomTerm>& alwaysMask, const std::vector<std::u16string>& neverMask,
                    ProgressCallback progress = {}, CancellationTest cancelled = {}) const;
    // The same, leaving the result's segments empty.
    ScanResult scanWithoutSegments(const std::vector<Segment>& segments, const ContextLayout* contextLayout,
                                   const TableLayout* tableLayout, std::vector<std::string> warnings,
                                   CategorySet enabled, const std::vector<CustomTerm>& alwaysMask,
                                   const std::vector<std::u16string>& neverMask, ProgressCallback progress = {},
                                   CancellationTest cancelled = {}) const;
    // scan with what the document and the options give, plus the document's unchecked content.
    ScanResult scanDocument(const MaskableDocument& document, const MaskingOptions& options,
                            ProgressCallback progress = {}, CancellationTest cancelled = {}) const;

    // Runs each detector over each chunk under the watchdog. Failures and stalls become notices,
    // `unavailable` entries and skipped detectors; only cancellation is thrown. The result maps
    // segment positions to detections relative to the segment's text.
    std::map<std::int64_t, std::vector<Detection>> runDocumentDetectors(const std::vector<DetectorChunk>& chunks,
                                                                        double progressBase, double progressEnd,
                                                                        ScanRun& run) const;
};

}  // namespace tarnwick
