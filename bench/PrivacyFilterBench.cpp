#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "model/ONNXRuntimeSession.hpp"
#include "model/PrivacyFilterDetector.hpp"

using namespace tarnwick;
namespace fs = std::filesystem;

namespace {

// The tiny model of scripts/make-test-model.py, written once per run.
const fs::path& tinyModel() {
    static const fs::path folder = [] {
        const fs::path path = fs::temp_directory_path() / ("tarnwick-bench-model-" + std::to_string(::getpid()));
        const std::string command = std::string("/usr/bin/python3 '") + TARNWICK_BENCH_MODEL_SCRIPT + "' '" +
                                    path.string() + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) return fs::path();
        return path;
    }();
    return folder;
}

fs::path ortLibrary() {
    const char* chosen = std::getenv("TARNWICK_ORT_LIBRARY");
    return chosen && *chosen ? fs::path(chosen) : fs::path(TARNWICK_BENCH_ORT_LIBRARY);
}

// About 60 000 characters of letters, names and numbers.
const std::u16string& longText() {
    static const std::u16string text = [] {
        std::u16string out;
        for (int i = 0; out.size() < 60'000; ++i)
            out += u"Please call Varu Zada on 555 0" + std::u16string(1, static_cast<char16_t>(u'0' + i % 10)) +
                   u"12 about the order, or write to the office in the morning.\n";
        return out;
    }();
    return text;
}

PrivacyFilterModel::Configuration configuration() {
    const auto standard = PrivacyFilterRuntime::defaultConfiguration(nullptr);
    return PrivacyFilterModel::Configuration(standard.window(), standard.margin(), standard.threads());
}

bool ready(benchmark::State& state) {
    if (tinyModel().empty()) state.SkipWithError("make-test-model.py failed (python3-onnx missing?)");
    else if (!fs::exists(ortLibrary())) state.SkipWithError("ONNX Runtime library missing: run scripts/setup.sh");
    else return true;
    return false;
}

}  // namespace

// The whole detector: tokenising, window planning, one run per window, merging and decoding.
static void BM_DetectorTokensPerSecond(benchmark::State& state) {
    if (!ready(state)) return;
    const PrivacyFilterDetector detector(std::make_shared<PrivacyFilterRuntime>(
        tinyModel(), ortLibrary(), configuration(), ModelResidencyPolicy{0, 0}));
    const DetectionContext quiet([](double) {}, [] { return false; });
    benchmark::DoNotOptimize(detector.detect(u"warm up", quiet));
    const auto tokens = detector.runtime()->currentModel()->tokenizer().encode(longText()).size();
    for (auto _ : state) {
        auto found = detector.detect(longText(), quiet);
        benchmark::DoNotOptimize(found.data());
    }
    state.counters["tokens/s"] =
        benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DetectorTokensPerSecond)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same windows straight through the session, ids made beforehand: the floor for the above.
static void BM_SessionRunOnSameWindows(benchmark::State& state) {
    if (!ready(state)) return;
    const auto config = configuration();
    const auto tokenizer = BPETokenizer::fromFile(tinyModel() / "tokenizer.json");
    std::vector<std::int64_t> ids;
    for (const auto& token : tokenizer->encode(longText())) ids.push_back(token.id);
    const auto n = static_cast<std::int64_t>(ids.size());
    const Windowing::Plan plan = Windowing::plan(n, config.window(), config.margin(), config.windowing());
    ONNXRuntimeSession session(ortLibrary(), tinyModel() / "model_q4.onnx", static_cast<std::int32_t>(config.threads()));
    for (auto _ : state) {
        for (const Windowing::Range& range : plan.windows) {
            auto output = session.run(std::span<const std::int64_t>(ids).subspan(
                static_cast<std::size_t>(range.lower), static_cast<std::size_t>(range.count())));
            benchmark::DoNotOptimize(output.logits.data());
        }
    }
    state.counters["tokens/s"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SessionRunOnSameWindows)->Unit(benchmark::kMillisecond)->UseRealTime();
