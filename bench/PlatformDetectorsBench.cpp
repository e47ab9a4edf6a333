// CPU seconds of the two platform detectors (name tagger, phone numbers) over the lines of 1 MB of
// the scanning benchmark's prose, beside the fifteen rule detectors on the same lines; "share" is
// the platform detectors' time over the rule detectors'.

#include <benchmark/benchmark.h>


#include <memory>
#include <string>
#include <vector>

#include "bench/DetectorTiming.hpp"
#include "bench/ScanningCorpus.hpp"
#include "core/detection/DetectionEngine.hpp"
#include "core/document/Unicode.hpp"
#include "platform/PlatformSupport.hpp"

using namespace tarnwick;

namespace {

void BM_ProsePlatformDetectors(benchmark::State& state) {
    static const std::vector<std::u16string> text = bench::textLines(bench::Corpus(1).prose(1u << 20));
    const auto rules = DetectionEngine::standardDetectors();
    const auto platform = PlatformSupport::detectors();
    // First use builds the word and place lists once per process; that is no per-text work.
    for (const auto& detector : platform) detector->detect(u"Anna Kowalska, Gdańsk, +44 20 7946 0958");
    std::size_t bytes = 0;
    for (const auto& line : text) bytes += unicode::toUtf8(line).size() + 2;
    for (auto _ : state) {
        const double ruleSeconds = bench::timeDetectors(state, rules, text);
        const double platformSeconds = bench::timeDetectors(state, platform, text);
        state.counters["rules"] = ruleSeconds;
        state.counters["platform"] = platformSeconds;
        state.counters["share"] = platformSeconds / ruleSeconds;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

}  // namespace

BENCHMARK(BM_ProsePlatformDetectors)->Unit(benchmark::kMillisecond)->Iterations(1);
