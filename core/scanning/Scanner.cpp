#include "core/scanning/Scanner.hpp"

#include <algorithm>
#include <exception>
#include <future>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <utility>

#include "core/detection/FormVocabulary.hpp"
#include "core/detection/PersonNames.hpp"
#include "core/document/Unicode.hpp"
#include "core/scanning/ColumnScan.hpp"
#include "core/scanning/EntityGrouping.hpp"
#include "core/document/LargeVectors.hpp"
#include "core/scanning/HeldDetections.hpp"
#include "core/scanning/Propagation.hpp"
#include "core/scanning/Watchdog.hpp"

namespace tarnwick {

void ProgressGate::report(double fraction) {
    std::lock_guard guard(lock_);
    if (open_ && callback_) callback_(fraction);
}

void ProgressGate::close() {
    std::lock_guard guard(lock_);
    open_ = false;
}

void ScanRun::recordPhase(std::u16string_view key) {
    const auto now = Clock::now();
    diagnostics.phaseSeconds[std::u16string(key)] += std::chrono::duration<double>(now - phaseClock).count();
    phaseClock = now;
}

void ScanRun::addNotice(const std::string& notice) {
    if (std::find(notices.begin(), notices.end(), notice) == notices.end()) notices.push_back(notice);
}

DetectorChunk DetectorChunkBuilder::whole(const ContextLayout* layout) const {
    return DetectorChunk{std::make_shared<const DocumentText>(segments_, layout), {}};
}

DetectorChunk DetectorChunkBuilder::part(const ContextLayout* layout, const std::vector<std::int64_t>& positions) const {
    DetectorChunk chunk;
    chunk.positions = positions;
    std::vector<Segment> own;
    own.reserve(positions.size());
    for (std::int64_t p : positions) own.push_back(segments_[static_cast<std::size_t>(p)]);
    if (!layout) {
        chunk.text = std::make_shared<const DocumentText>(std::move(own));
        return chunk;
    }
    // A field names the first segment of its id in the whole document; when that one stays out,
    // so does the field, even if a later segment of the same id is in.
    std::call_once(indexed_, [&] {
        // Numbered 0, 1, 2, ... from their first id, as readers mostly number them: no map needed.
        consecutive_ = !segments_.empty() &&
                       std::all_of(segments_.begin(), segments_.end(), [&](const Segment& segment) {
                           return segment.id == segments_.front().id + (&segment - segments_.data());
                       });
        if (consecutive_) return;
        firstPosition_.reserve(segments_.size());
        for (std::size_t i = 0; i < segments_.size(); ++i)
            firstPosition_.emplace(segments_[i].id, static_cast<std::int64_t>(i));
    });
    const auto isIn = [&](std::int64_t id) {
        if (consecutive_) {
            const std::int64_t position = id - segments_.front().id;
            return std::binary_search(positions.begin(), positions.end(), position);
        }
        const auto found = firstPosition_.find(id);
        return found != firstPosition_.end() && std::binary_search(positions.begin(), positions.end(), found->second);
    };
    ContextLayout kept;
    kept.lines.reserve(layout->lines.size());
    for (const auto& line : layout->lines) {
        std::vector<ContextLayout::Field> fields;
        for (const auto& field : line)
            if (isIn(field.segmentID)) fields.push_back(field);
        if (!fields.empty()) kept.lines.push_back(std::move(fields));
    }
    chunk.text = std::make_shared<const DocumentText>(std::move(own), &kept);
    return chunk;
}

namespace {

// Detectors whose given-up runs are still going, process-wide: such a detector is not started
// again until its earlier run has ended.
class AbandonedRuns {
public:
    struct Ticket {
        const DocumentDetector* detector = nullptr;
        bool ended = false;
        bool abandoned = false;
    };

    static AbandonedRuns& shared() {
        // Never destroyed: a run may end after the process has begun to exit.
        static AbandonedRuns* runs = new AbandonedRuns;
        return *runs;
    }

    bool isBusy(const DocumentDetector* detector) {
        std::lock_guard guard(lock_);
        return alive_.count(detector) != 0;
    }
    void ended(Ticket& ticket) {
        std::lock_guard guard(lock_);
        ticket.ended = true;
        if (ticket.abandoned) release(ticket.detector);
    }
    void abandon(Ticket& ticket) {
        std::lock_guard guard(lock_);
        if (ticket.ended || ticket.abandoned) return;
        ticket.abandoned = true;
        ++alive_[ticket.detector];
    }

private:
    void release(const DocumentDetector* detector) {
        const auto it = alive_.find(detector);
        if (it != alive_.end() && --it->second == 0) alive_.erase(it);
    }

    std::mutex lock_;
    std::map<const DocumentDetector*, int> alive_;
};

// Segments a thread takes at a time in a chunk of the rules. Each chunk waits for its last batch,
// so a batch is kept small next to a thread's share of the chunk.
constexpr std::int64_t rulesBatch = 8;

constexpr std::string_view stillRunningReason = "stopped responding (an earlier run has not ended)";

const std::vector<Detection>& listAt(const std::vector<std::vector<Detection>>& lists, std::size_t i) {
    return lists[i];
}
HeldDetections::Items listAt(const HeldDetections& lists, std::size_t i) { return lists.items(i); }

// Adds the detections of lists [from, to) to the map from detection source to count.
template <typename Lists>
void countRange(std::map<std::u16string, std::int64_t>& counts, const Lists& lists, std::size_t from, std::size_t to) {
    // Neighbouring detections mostly share their source; the map is looked up only on a change.
    std::int64_t* slot = nullptr;
    const std::u16string* last = nullptr;
    for (std::size_t i = from; i < to; ++i)
        for (const auto& d : listAt(lists, i)) {
            if (!last || d.source != *last) {
                slot = &counts[d.source];
                last = &d.source.str();
            }
            ++*slot;
        }
}

// The same over all lists, in parts on the pool; sums do not depend on the order.
template <typename Lists>
void count(std::map<std::u16string, std::int64_t>& counts, const Lists& lists, WorkerPool& workers) {
    const std::size_t parts = WorkerPool::partCount(&workers, lists.size(), 1024, 2);
    std::vector<std::map<std::u16string, std::int64_t>> partCounts(parts);
    workers.forEach(parts, [&](std::size_t k) {
        countRange(partCounts[k], lists, lists.size() * k / parts, lists.size() * (k + 1) / parts);
    });
    for (const auto& part : partCounts)
        for (const auto& [source, n] : part) counts[source] += n;
}

// Whether some detection of `list` spans the whole of `span`.
class Containment {
public:
    explicit Containment(const std::vector<Detection>& list) {
        starts_.reserve(list.size());
        for (const auto& d : list) starts_.emplace_back(d.span.location, saturatedEnd(d.span));
        std::sort(starts_.begin(), starts_.end());
        std::int64_t reach = std::numeric_limits<std::int64_t>::min();
        for (auto& [start, end] : starts_) {
            reach = std::max(reach, end);
            end = reach;
        }
    }
    bool contains(const Span& span) const {
        const auto after = std::upper_bound(starts_.begin(), starts_.end(),
                                            std::pair{span.location, std::numeric_limits<std::int64_t>::max()});
        return after != starts_.begin() && std::prev(after)->second >= saturatedEnd(span);
    }

private:
    // Start, and the furthest end among detections starting there or earlier.
    std::vector<std::pair<std::int64_t, std::int64_t>> starts_;
};

}  // namespace

Scanner::Scanner(DetectionEngine engine, TablePolicy tablePolicy, double documentDetectorStallTimeout,
                 std::shared_ptr<WorkerPool> pool)
    : engine(std::move(engine)),
      tablePolicy(TablePolicy::validated(tablePolicy)),
      documentDetectorStallTimeout(documentDetectorStallTimeout),
      pool(std::move(pool)) {}

std::map<std::int64_t, std::vector<Detection>> Scanner::runDocumentDetectors(const std::vector<DetectorChunk>& chunks,
                                                                             double base, double end,
                                                                             ScanRun& run) const {
    std::map<std::int64_t, std::vector<Detection>> out;
    const auto& detectors = run.detectors;
    if (detectors.empty()) return out;

    std::int64_t total = 0;
    for (const auto& chunk : chunks) total += static_cast<std::int64_t>(chunk.text->text().size());
    if (total == 0) total = 1;
    double done = 0;
    auto& runs = AbandonedRuns::shared();

    for (const auto& chunk : chunks) {
        const double share = static_cast<double>(chunk.text->text().size()) / static_cast<double>(total);
        const double per = share / static_cast<double>(detectors.size());
        for (std::size_t m = 0; m < detectors.size(); ++m) {
            const auto& detector = detectors[m];
            const std::u16string id(detector->identifier());
            if (run.skipped.count(id)) continue;
            const double start = base + (done + static_cast<double>(m) * per) * (end - base);
            const double scale = (end - base) * per;
            const auto began = ScanRun::Clock::now();

            auto skip = [&](std::string_view notice, std::string reason) {
                run.addNotice(std::string(notice));
                run.diagnostics.unavailable[id] = std::move(reason);
                run.skipped.insert(id);
            };
            auto ticket = std::make_shared<AbandonedRuns::Ticket>();
            ticket->detector = detector.get();
            try {
                if (runs.isBusy(detector.get())) {
                    skip(stallNotice, std::string(stillRunningReason));
                } else {
                    // Everything the call touches is its own: it may outlive this scan.
                    auto detections = Watchdog::run<std::vector<Detection>>(
                        documentDetectorStallTimeout, detectorPollInterval, run.cancelled,
                        [detector, text = chunk.text, gate = run.progress, ticket, start,
                         scale](const std::shared_ptr<Watchdog::Control>& control) {
                            struct End {
                                std::shared_ptr<AbandonedRuns::Ticket> ticket;
                                ~End() { AbandonedRuns::shared().ended(*ticket); }
                            } endOfRun{ticket};
                            DetectionContext context(
                                [control, gate, start, scale](double fraction) {
                                    control->beat();
                                    // A given-up run reports nothing more.
                                    if (gate && !control->stopped()) gate->report(start + fraction * scale);
                                },
                                [control] { return control->shouldStop(); });
                            return detector->detect(text->text(), context);
                        });
                    std::erase_if(detections, [&](const Detection& d) { return !run.enabled.contains(d.category); });
                    for (auto& [position, parts] : chunk.text->segmentDetections(detections)) {
                        auto& list = out[chunk.documentPosition(position)];
                        list.insert(list.end(), std::make_move_iterator(parts.begin()),
                                    std::make_move_iterator(parts.end()));
                    }
                }
            } catch (const CancellationError&) {
                runs.abandon(*ticket);
                throw;
            } catch (const Watchdog::TimedOut& timedOut) {
                runs.abandon(*ticket);
                skip(stallNotice, "stopped responding (" + timedOut.description() + ")");
            } catch (const DetectorUnavailable& unavailable) {
                skip(unavailable.notice(), unavailable.reason());
            } catch (const std::exception& error) {
                skip(failureNotice, error.what());
            } catch (...) {
                skip(failureNotice, "unknown error");
            }
            run.diagnostics.documentDetectorSeconds[id] +=
                std::chrono::duration<double>(ScanRun::Clock::now() - began).count();
            if (run.isCancelled()) throw CancellationError();
        }
        done += share;
    }
    return out;
}

ScanResult Scanner::scan(const std::vector<Segment>& segments, const ContextLayout* contextLayout,
                         const TableLayout* tableLayout, std::vector<std::string> warnings, CategorySet enabled,
                         const std::vector<CustomTerm>& alwaysMask, const std::vector<std::u16string>& neverMask,
                         ProgressCallback progress, CancellationTest cancelled) const {
    ScanResult result = scanWithoutSegments(segments, contextLayout, tableLayout, std::move(warnings), enabled,
                                            alwaysMask, neverMask, std::move(progress), std::move(cancelled));
    result.segments = segments;
    return result;
}

ScanResult Scanner::scanWithoutSegments(const std::vector<Segment>& segments, const ContextLayout* contextLayout,
                                        const TableLayout* tableLayout, std::vector<std::string> warnings,
                                        CategorySet enabled, const std::vector<CustomTerm>& alwaysMask,
                                        const std::vector<std::u16string>& neverMask, ProgressCallback progress,
                                        CancellationTest cancelled) const {
    ScanRun run;
    run.cancelled = std::move(cancelled);
    if (progress) run.progress = std::make_shared<ProgressGate>(std::move(progress));
    // Closed however the scan ends, so that a run left behind cannot call back into the caller.
    struct CloseGate {
        std::shared_ptr<ProgressGate> gate;
        ~CloseGate() {
            if (gate) gate->close();
        }
    } closeGate{run.progress};
    run.enabled = enabled;
    for (const auto& detector : engine.documentDetectors())
        if (detector && detector->categories().intersects(enabled)) run.detectors.push_back(detector);
    const double rulesShare = run.detectors.empty() ? rulesShareAlone : rulesShareWithDetectors;
    const auto n = static_cast<std::int64_t>(segments.size());
    run.phaseClock = ScanRun::Clock::now();

    // A large table's cells go to the detectors by column; anything else as one joined text. Both
    // are laid out while the rules run, which need neither: the joined text copies every segment.
    const DetectorChunkBuilder builder(segments);
    struct Prepared {
        std::optional<ColumnScan> columnScan;
        std::optional<DetectorChunk> wholeText;
    };
    const bool anyDetector = n > 0 && !run.detectors.empty();
    std::future<Prepared> preparing;
    if (tableLayout || anyDetector)
        preparing = std::async(std::launch::async, [&] {
            Prepared out;
            if (tableLayout) out.columnScan = ColumnScan::make(*tableLayout, segments, tablePolicy);
            if (!out.columnScan && anyDetector) out.wholeText = builder.whole(contextLayout);
            return out;
        });

    // Rules. Their detections are held in a smaller form until they are refined; the column scan
    // reads and adds to them there.
    WorkerPool& workers = pool ? *pool : *WorkerPool::shared();
    HeldDetections held(segments);
    auto detectAt = [&](std::int64_t i) {
        const auto k = static_cast<std::size_t>(i);
        held.assign(k, engine.detectSegment(segments[k], enabled, alwaysMask));
    };
    for (std::int64_t s = 0; s < n; s += rulesChunk) {
        if (run.isCancelled()) throw CancellationError();
        run.report(static_cast<double>(s) / static_cast<double>(n) * rulesShare);
        const std::int64_t e = std::min(s + rulesChunk, n);
        const std::int64_t c = e - s;
        if (c > rulesBatch) {
            const auto batches = static_cast<std::size_t>((c + rulesBatch - 1) / rulesBatch);
            workers.forEach(batches, [&](std::size_t b) {
                const std::int64_t from = s + static_cast<std::int64_t>(b) * rulesBatch;
                const std::int64_t to = std::min(from + rulesBatch, e);
                for (std::int64_t i = from; i < to; ++i) detectAt(i);
            });
        } else {
            for (std::int64_t i = s; i < e; ++i) detectAt(i);
        }
    }
    run.recordPhase(u"rules");

    // Model.
    Prepared prepared = preparing.valid() ? preparing.get() : Prepared{};
    std::vector<ColumnDecision> decisions;
    std::map<std::int64_t, std::vector<Detection>> modelFound;
    if (prepared.columnScan) {
        decisions =
            prepared.columnScan->scan(*this, segments, contextLayout, neverMask, rulesShare, modelPhaseEnd, held, run);
    } else if (prepared.wholeText) {
        modelFound = runDocumentDetectors({std::move(*prepared.wholeText)}, rulesShare, modelPhaseEnd, run);
    }
    // The column scan's cell lists (a few per cell) go before the lists of the resolve come.
    prepared = Prepared{};
    run.recordPhase(u"model");

    // Resolve. Each segment's list is its own, so segments are refined side by side; a held list
    // is given up as soon as its segment is refined. Texts that are the part of their segment the
    // span covers stay borrowed from it until the findings are made.
    count(run.diagnostics.candidatesBySource, held, workers);
    for (const auto& [position, found] : modelFound)
        for (const auto& d : found) ++run.diagnostics.candidatesBySource[d.source];
    std::vector<std::vector<Detection>> lists;
    resizeLarge(lists, segments.size(), &workers);
    workers.forRanges(segments.size(), parallelBatch, [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            auto& list = lists[i];
            list = held.release(i);
            if (const auto found = modelFound.find(static_cast<std::int64_t>(i)); found != modelFound.end())
                list.insert(list.end(), std::make_move_iterator(found->second.begin()),
                            std::make_move_iterator(found->second.end()));
            if (!list.empty()) list = DetectionEngine::refine(std::move(list), segments[i].text, neverMask);
        }
    });
    held.clear();
    modelFound = {};
    run.recordPhase(u"resolve");

    // Propagation.
    ScanResult result;
    {
        std::optional<Propagation::Compiled> compiled;
        {
            Propagation::TermBuilder terms(neverMask);
            // A detection below the confidence for terms adds none, and neither does any repeat of it.
            terms.addAll(lists, &workers);
            // The terms move into the search; the builder and its table are gone before it runs.
            compiled = Propagation::compile(terms.table().takeTerms(), &workers);
        }
        if (compiled) {
            workers.forRanges(segments.size(), parallelBatch, [&](std::size_t from, std::size_t to) {
                for (std::size_t k = from; k < to; ++k) {
                    const std::u16string_view text = segments[k].text;
                    std::vector<Detection> found = Propagation::find(text, *compiled);
                    if (found.empty()) continue;
                    auto& list = lists[k];
                    const Containment existing(list);
                    // What is found again inside a detection goes below whatever the vocabulary
                    // filter decides, unless a name extension could carry it out: most paragraphs
                    // are then not filtered at all. The filter judges each detection on its own.
                    std::erase_if(found, [&](const Detection& d) {
                        return !enabled.contains(d.category) ||
                               (existing.contains(d.span) && !PersonNames::mayBeExtended(d));
                    });
                    if (found.empty()) continue;
                    found = FormVocabulary::filter(std::move(found), text);
                    found = PersonNames::extendNames(std::move(found), text);
                    std::erase_if(found, [&](const Detection& d) {
                        return !enabled.contains(d.category) || existing.contains(d.span);
                    });
                    if (found.empty()) continue;
                    list.insert(list.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
                    list = DetectionEngine::resolveOverlaps(std::move(list));
                }
            });
        }
    }
    lists = CategoryUnifier::unify(std::move(lists), &workers);
    // The texts borrowed from the segments since the resolve become the detections' own before
    // they go into the findings, which may outlive the segments.
    workers.forRanges(lists.size(), parallelBatch, [&](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to; ++k)
            for (Detection& d : lists[k])
                if (d.text.isBorrowed()) d.text = d.text.owned();
    });
    run.recordPhase(u"propagation");
    run.report(1.0);

    // Entities.
    count(run.diagnostics.findingsBySource, lists, workers);
    auto grouped = EntityGrouping::group(segments, std::move(lists), WordTests::standard(), &workers);
    lists = {};
    releaseFreeMemory();
    run.recordPhase(u"entities");

    // The segments themselves are the caller's to add.
    result.findings = std::move(grouped.findings);
    result.entities = std::move(grouped.entities);
    result.warnings = std::move(warnings);
    result.notices = std::move(run.notices);
    result.diagnostics = std::move(run.diagnostics);
    result.columnDecisions = std::move(decisions);
    result.neverMask = neverMask;
    return result;
}

ScanResult Scanner::scanDocument(const MaskableDocument& document, const MaskingOptions& options,
                                 ProgressCallback progress, CancellationTest cancelled) const {
    const auto& segments = document.segments();
    const ContextLayout* contextLayout = document.contextLayout();
    const TableLayout* tableLayout = document.tableLayout();
    auto warnings = document.warnings();
    ScanResult result = scanWithoutSegments(segments, contextLayout, tableLayout, std::move(warnings),
                                            options.enabledCategories, options.alwaysMask, options.neverMask,
                                            std::move(progress), std::move(cancelled));
    // The document's own list when it can share it: a large document's texts are not held twice.
    result.segments = SharedSegments(document.sharedSegments());
    result.uncheckedContent = document.uncheckedContent();
    return result;
}

}  // namespace tarnwick
