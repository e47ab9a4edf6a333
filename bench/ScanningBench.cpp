// Scanning and the whole export (open, scan, plan, render, read back, leak check) of generated
// prose, a 100 000-row customer table and 2 000 e-mail messages, on one thread and on all cores:
// sparse documents, and dense ones with about one personal item every 40 bytes.
// bytes_per_second is the input consumed; peak_rss_mb is the process's peak so far.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/DenseCorpus.hpp"
#include "bench/DetectorTiming.hpp"
#include "bench/ScanningCorpus.hpp"
#include "core/document/CsvDocument.hpp"
#include "core/document/EmailDocument.hpp"
#include "core/document/TextBackedDocument.hpp"
#include "core/document/Unicode.hpp"
#include "core/scanning/Tarnwick.hpp"

using namespace tarnwick;

namespace {

// Each corpus below is generated on first use and kept for the process. Callers pass it in as an
// argument or read it before their loop, so generating it is not timed.
const std::string& prose() {
    static const std::string text = bench::Corpus(1).prose(5u << 20);
    return text;
}
const std::string& customers() {
    static const std::string text = bench::Corpus(2).customers(100'000);
    return text;
}
// One Corpus object makes all 2,000 messages, so whatever state it keeps carries on from one
// message to the next.
const std::vector<std::string>& mailbox() {
    static const std::vector<std::string> messages = [] {
        bench::Corpus corpus(3);
        std::vector<std::string> out;
        for (int i = 0; i < 2000; ++i) out.push_back(corpus.message());
        return out;
    }();
    return messages;
}

const std::string& denseProse() {
    static const std::string text = bench::DenseCorpus(1).prose(5u << 20);
    return text;
}
const std::string& denseCustomers() {
    static const std::string text = bench::DenseCorpus(2).customers(100'000);
    return text;
}

// Formats open a Bytes value, so each call copies the whole text.
Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Threads argument: 1, or 0 for every core.
Scanner scannerFor(const benchmark::State& state) {
    // A pool made with 0 workers gives the single-thread case. The scanner keeps the pool, and
    // exportCopy takes it from there for planning and checking, so one argument sets the threads
    // of those steps too.
    auto pool = state.range(0) == 1 ? std::make_shared<WorkerPool>(0) : WorkerPool::shared();
    return Scanner(DetectionEngine(DetectionEngine::standardDetectors()), TablePolicy{}, 300, pool);
}

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Seconds of each step, summed over the calls: the scan's phases, and opening, planning,
// rendering and the read-back check.
using Steps = std::map<std::string, double>;

// Takes one document through the whole export and adds the seconds of each step to steps, so
// repeated calls accumulate. The steps depend on each other in this order: the plan needs the
// scan, rendering needs the plan's replacements, and the check needs all of them and the finished
// copy. The copy's size is returned so that the caller has a result to keep alive.
std::size_t exportCopy(const Scanner& scanner, const DocumentFormat& format, const std::string& content,
                       std::string_view extension, Steps& steps) {
    auto start = Clock::now();
    const auto document = format.open(bytesOf(content), extension);
    steps["open"] += secondsSince(start);
    // The scan is not timed as a whole here; its own phase times are added instead, under their
    // names in the same map as "open", "plan", "render" and "verify".
    const auto scan = scanner.scanDocument(*document, MaskingOptions::defaultOptions());
    for (const auto& [phase, seconds] : scan.diagnostics.phaseSeconds) steps[std::string(phase.begin(), phase.end())] += seconds;
    start = Clock::now();
    const auto plan = MaskPlan::build(scan, {}, {}, scanner.pool.get());
    steps["plan"] += secondsSince(start);
    start = Clock::now();
    // Rendering gets no pool, unlike planning and the check.
    const Bytes copy = document->render(plan.replacements, RenderOptions{});
    steps["render"] += secondsSince(start);
    start = Clock::now();
    LeakCheck::verify(copy, *document, scan, plan, WordTests::standard(), scanner.pool.get());
    steps["verify"] += secondsSince(start);
    return copy.size();
}

// Linux gives ru_maxrss in kilobytes, so 512,000 becomes 500. The value is a high-water mark for
// the process and does not fall again, so a benchmark that runs later reports at least the peak of
// those before it.
double peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The sums are not divided by the iterations. With the single iteration registered below they are
// the seconds of one pass, which for the mailbox means all its messages together.
void report(benchmark::State& state, const Steps& steps) {
    for (const auto& [step, seconds] : steps) state.counters[step] = seconds;
    state.counters["peak_rss_mb"] = peakMegabytes();
}

void label(benchmark::State& state) { state.SetLabel(state.range(0) == 1 ? "1 thread" : "all cores"); }

// The document is opened once before the loop, so the time is that of scanning alone. The phase
// counters are overwritten in each iteration, not summed, and so show the last one.
void scanText(benchmark::State& state, const std::string& text) {
    const Scanner scanner = scannerFor(state);
    const auto document = PlainTextFormat().open(bytesOf(text), "txt");
    for (auto _ : state) {
        const auto result = scanner.scanDocument(*document, MaskingOptions::defaultOptions());
        // Seconds per phase, to see where the time goes.
        for (const auto& [phase, seconds] : result.diagnostics.phaseSeconds)
            state.counters[std::string(phase.begin(), phase.end())] = seconds;
        benchmark::DoNotOptimize(result.findings.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["peak_rss_mb"] = peakMegabytes();
    label(state);
}

void BM_ProseScan(benchmark::State& state) { scanText(state, prose()); }
void BM_DenseProseScan(benchmark::State& state) { scanText(state, denseProse()); }

// CPU seconds of each rule detector over the lines of `text`, as the scanner hands them over.
void ruleDetectors(benchmark::State& state, const std::string& text) {
    const std::vector<std::u16string> lines = bench::textLines(text);
    const auto detectors = DetectionEngine::standardDetectors();
    std::size_t bytes = 0;
    // The lines are UTF-16, so they are converted to count bytes: "ł" is one unit but two bytes.
    // Two more are added per line, so 78 bytes of text count as 80.
    for (const auto& line : lines) bytes += unicode::toUtf8(line).size() + 2;
    for (auto _ : state) bench::timeDetectors(state, detectors, lines);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// Over 1 MB of sparse prose, and of dense prose.
void BM_ProseRuleDetectors(benchmark::State& state) { ruleDetectors(state, bench::Corpus(1).prose(1u << 20)); }
// The generated text is a temporary that lives until the call returns, and it is made before the
// timed loop starts.
void BM_DenseProseRuleDetectors(benchmark::State& state) {
    ruleDetectors(state, bench::DenseCorpus(1).prose(1u << 20));
}

// Scanner and step sums are set up once outside the loop, while each iteration opens the content
// anew and runs the full export on it.
void exportFile(benchmark::State& state, const DocumentFormat& format, const std::string& content,
                std::string_view extension) {
    const Scanner scanner = scannerFor(state);
    Steps steps;
    for (auto _ : state) benchmark::DoNotOptimize(exportCopy(scanner, format, content, extension, steps));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * content.size()));
    report(state, steps);
    label(state);
}

// The format object is a temporary bound to a reference; it lasts for the whole call, and
// exportFile does not keep it.
void BM_ProseExport(benchmark::State& state) { exportFile(state, PlainTextFormat(), prose(), "txt"); }
void BM_CustomersExport(benchmark::State& state) { exportFile(state, CSVFormat(), customers(), "csv"); }
void BM_DenseProseExport(benchmark::State& state) { exportFile(state, PlainTextFormat(), denseProse(), "txt"); }
void BM_DenseCustomersExport(benchmark::State& state) { exportFile(state, CSVFormat(), denseCustomers(), "csv"); }

// One iteration exports every message in turn, so throughput is based on the summed size of the
// mailbox, and many small documents are opened, scanned and checked instead of one large one.
void BM_MailboxExport(benchmark::State& state) {
    const Scanner scanner = scannerFor(state);
    std::size_t bytes = 0;
    for (const auto& m : mailbox()) bytes += m.size();
    Steps steps;
    for (auto _ : state)
        for (const auto& m : mailbox()) benchmark::DoNotOptimize(exportCopy(scanner, EmailFormat(), m, "eml", steps));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    report(state, steps);
    label(state);
}

}  // namespace

// Arg(1) is the single-thread run and Arg(0) the one on all cores. Wall-clock time is used so that
// both can be compared, since CPU time of the main thread would leave out the pool's work.
BENCHMARK(BM_ProseScan)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
// No UseRealTime here: the detectors are timed by CPU seconds, and there is no thread argument to
// compare.
BENCHMARK(BM_ProseRuleDetectors)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ProseExport)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CustomersExport)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_DenseProseRuleDetectors)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DenseProseScan)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_DenseProseExport)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_DenseCustomersExport)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_MailboxExport)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
