// What follows the detectors: the category vote, the grouping into findings and entities, and the
// mask plan, over the detections of 1 MB of dense prose and of a dense 20,000-row table, on one
// thread and on all cores. The detections are those of one scan, made before timing starts.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/DenseCorpus.hpp"
#include "core/document/CsvDocument.hpp"
#include "core/document/TextBackedDocument.hpp"
#include "core/scanning/EntityGrouping.hpp"
#include "core/scanning/MaskPlan.hpp"
#include "core/scanning/Tarnwick.hpp"

using namespace tarnwick;

namespace {

// perSegment runs parallel to document->segments(): entry i holds the detections of segment i, and
// stays empty where the scan found nothing.
struct Scanned {
    std::shared_ptr<MaskableDocument> document;
    std::vector<std::vector<Detection>> perSegment;
};

// Opens the content, scans it once and sorts the findings back into one list per segment, the
// shape that CategoryUnifier::unify takes as its input.
Scanned scanned(const DocumentFormat& format, const std::string& content, std::string_view extension) {
    Scanned out;
    out.document = format.open(Bytes(content.begin(), content.end()), extension);
    const Scanner scanner(DetectionEngine(DetectionEngine::standardDetectors()), TablePolicy{}, 300, WorkerPool::shared());
    const ScanResult scan = scanner.scanDocument(*out.document, MaskingOptions::defaultOptions());
    const auto& segments = out.document->segments();
    // Findings name their segment by id while perSegment goes by position, so this map translates
    // one into the other.
    std::unordered_map<std::int64_t, std::size_t> position;
    for (std::size_t i = 0; i < segments.size(); ++i) position.emplace(segments[i].id, i);
    out.perSegment.resize(segments.size());
    // at() throws if a finding names an id that the document does not have, instead of quietly
    // adding an entry. Within a segment, detections keep the order of scan.findings.
    for (const auto& f : scan.findings) out.perSegment[position.at(f.segmentID)].push_back(f.detection);
    return out;
}

// Built on first use and then shared by both thread settings. The scan runs while the argument of
// postScan is evaluated, so it stays outside the timed loop.
const Scanned& prose() {
    static const Scanned s = scanned(PlainTextFormat(), bench::DenseCorpus().prose(1u << 20), "txt");
    return s;
}
const Scanned& table() {
    static const Scanned s = scanned(CSVFormat(), bench::DenseCorpus().customers(20'000), "csv");
    return s;
}

using Clock = std::chrono::steady_clock;
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Threads argument: 1, or 0 for every core.
void postScan(benchmark::State& state, const Scanned& input) {
    // A pool made with 0 workers stands for the single-thread case; the shared pool serves the
    // other one. All three steps below get the same pool.
    const auto pool = state.range(0) == 1 ? std::make_shared<WorkerPool>(0) : WorkerPool::shared();
    double unify = 0, group = 0, plan = 0;
    for (auto _ : state) {
        // unify takes its lists by move, so each iteration needs a fresh copy of the detections;
        // the pause keeps that copying out of the benchmark's time.
        state.PauseTiming();
        auto lists = input.perSegment;
        state.ResumeTiming();
        auto start = Clock::now();
        lists = CategoryUnifier::unify(std::move(lists), pool.get());
        unify += secondsSince(start);
        start = Clock::now();
        // Grouping takes over the unified lists, which are not used again after this call.
        auto grouped = EntityGrouping::group(input.document->segments(), std::move(lists), WordTests::standard(), pool.get());
        group += secondsSince(start);
        // The plan is built from findings and entities alone, so a result holding just these two
        // stands in for a full scan.
        ScanResult scan;
        scan.findings = std::move(grouped.findings);
        scan.entities = std::move(grouped.entities);
        start = Clock::now();
        const MaskPlan built = MaskPlan::build(scan, {}, {}, pool.get());
        plan += secondsSince(start);
        benchmark::DoNotOptimize(built.maskedOccurrenceCount);
        // Freeing the findings and entities is kept off the clock as well.
        state.PauseTiming();
        scan = {};
        state.ResumeTiming();
    }
    // kAvgIterations divides the sum by the number of iterations: 0.6 s over 3 iterations is
    // reported as 0.2.
    state.counters["unify"] = benchmark::Counter(unify, benchmark::Counter::kAvgIterations);
    state.counters["group"] = benchmark::Counter(group, benchmark::Counter::kAvgIterations);
    state.counters["plan"] = benchmark::Counter(plan, benchmark::Counter::kAvgIterations);
    state.SetLabel(state.range(0) == 1 ? "1 thread" : "all cores");
}

void BM_PostScanDenseProse(benchmark::State& state) { postScan(state, prose()); }
void BM_PostScanDenseTable(benchmark::State& state) { postScan(state, table()); }

}  // namespace

// Wall-clock time is used because work done on pool threads would not show in the main thread's
// CPU time.
BENCHMARK(BM_PostScanDenseProse)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PostScanDenseTable)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
