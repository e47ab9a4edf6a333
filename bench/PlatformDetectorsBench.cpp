// CPU seconds of the two platform detectors (name tagger, phone numbers) over the lines of 1 MB of
// the scanning benchmark's prose, beside the fifteen rule detectors on the same lines; "share" is
// the platform detectors' time over the rule detectors'.

#include <benchmark/benchmark.h>

#include <time.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/ScanningCorpus.hpp"
#include "core/detection/DetectionEngine.hpp"
#include "core/document/Unicode.hpp"
#include "platform/PlatformSupport.hpp"

using namespace tarnwick;

namespace {

// As the scanner hands them to the text detectors: one line at a time.
std::vector<std::u16string> lines(std::size_t bytes) {
    const std::u16string text = unicode::fromUtf8(bench::Corpus(1).prose(bytes));
    std::vector<std::u16string> out;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find(u'\n', start);
        if (end == std::u16string::npos) end = text.size();
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

double threadCPUSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Each detector's seconds as a counter named by it; returns their sum.
double timeDetectors(benchmark::State& state, const std::vector<std::shared_ptr<const Detector>>& detectors,
                     const std::vector<std::u16string>& text) {
    double total = 0;
    for (const auto& detector : detectors) {
        const double start = threadCPUSeconds();
        std::size_t found = 0;
        for (const auto& line : text) found += detector->detect(line).size();
        benchmark::DoNotOptimize(found);
        const double seconds = threadCPUSeconds() - start;
        state.counters[unicode::toUtf8(detector->identifier())] = seconds;
        total += seconds;
    }
    return total;
}

void BM_ProsePlatformDetectors(benchmark::State& state) {
    static const std::vector<std::u16string> text = lines(1u << 20);
    const auto rules = DetectionEngine::standardDetectors();
    const auto platform = PlatformSupport::detectors();
    // First use builds the word and place lists once per process; that is no per-text work.
    for (const auto& detector : platform) detector->detect(u"Anna Kowalska, Gdańsk, +44 20 7946 0958");
    std::size_t bytes = 0;
    for (const auto& line : text) bytes += unicode::toUtf8(line).size() + 2;
    for (auto _ : state) {
        const double ruleSeconds = timeDetectors(state, rules, text);
        const double platformSeconds = timeDetectors(state, platform, text);
        state.counters["rules"] = ruleSeconds;
        state.counters["platform"] = platformSeconds;
        state.counters["share"] = platformSeconds / ruleSeconds;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

}  // namespace

BENCHMARK(BM_ProsePlatformDetectors)->Unit(benchmark::kMillisecond)->Iterations(1);
