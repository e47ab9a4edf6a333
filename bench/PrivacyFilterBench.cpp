/*
 * Measures the privacy filter with a tiny generated model, first as a whole detector and then in
 * parts: the session alone, the tokeniser alone and the decoder alone. The four benchmarks work on
 * the same long text and report tokens per second, so their rates can be set side by side. Each
 * one first calls ready(), which creates the model folder on first use and skips the benchmark if
 * the model or the runtime library is not there. Window, margin and thread settings come from
 * configuration(), so the session runs on the same windows as the detector.
 */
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

// The tiny model of scripts/make-test-model.py, written once per run and removed at exit.
const fs::path& tinyModel() {
    // Owns the model directory and deletes it when the static object is destroyed at exit. An
    // empty path means there is nothing to delete, and the error_code overload keeps a failed
    // removal from throwing out of the destructor.
    struct Folder {
        fs::path path;
        ~Folder() {
            std::error_code ignored;
            if (!path.empty()) fs::remove_all(path, ignored);
        }
    };
    // The lambda runs once. It returns a Folder built in the return statement, which becomes the
    // static object itself; a named local that got copied would delete the directory in its own
    // destructor.
    static const Folder folder = [] {
        // The process id keeps benchmark runs that overlap in separate folders.
        const fs::path path = fs::temp_directory_path() / ("tarnwick-bench-model-" + std::to_string(::getpid()));
        // The quotes keep paths with spaces together as one shell argument each.
        const std::string command = std::string("/usr/bin/python3 '") + TARNWICK_BENCH_MODEL_SCRIPT + "' '" +
                                    path.string() + "' >/dev/null 2>&1";
        // A failed script may leave half a model behind, so the folder is removed, and the empty
        // path returned here is what ready() tests for.
        if (std::system(command.c_str()) != 0) {
            std::error_code ignored;
            fs::remove_all(path, ignored);
            return Folder{};
        }
        return Folder{path};
    }();
    return folder.path;
}

// An environment variable that is unset or empty falls back to the path fixed at build time.
fs::path ortLibrary() {
    const char* chosen = std::getenv("TARNWICK_ORT_LIBRARY");
    return chosen && *chosen ? fs::path(chosen) : fs::path(TARNWICK_BENCH_ORT_LIBRARY);
}

// About 60 000 characters of letters, names and numbers.
const std::u16string& longText() {
    static const std::u16string text = [] {
        std::u16string out;
        // The size is tested before each append, so the text ends on a whole line at or just past
        // 60,000 units. The digit cycles with i: i = 7 gives 555 0712, and i = 13 gives 555 0312.
        for (int i = 0; out.size() < 60'000; ++i)
            out += u"Please call Varu Zada on 555 0" + std::u16string(1, static_cast<char16_t>(u'0' + i % 10)) +
                   u"12 about the order, or write to the office in the morning.\n";
        return out;
    }();
    return text;
}

// Takes over only window, margin and threads from the defaults; whatever else a Configuration
// holds is left to its constructor.
PrivacyFilterModel::Configuration configuration() {
    const auto standard = PrivacyFilterRuntime::defaultConfiguration(nullptr);
    return PrivacyFilterModel::Configuration(standard.window(), standard.margin(), standard.threads());
}

// The caller must return at once on false, because the benchmark has then been marked as skipped.
// Calling tinyModel() here also gets the script run before any timing.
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
    // Callbacks that do no work: one ignores its number, the other answers false each time.
    const DetectionContext quiet([](double) {}, [] { return false; });
    // One detection up front keeps first-use work out of the timing, and it comes before the model
    // is fetched and used below.
    benchmark::DoNotOptimize(detector.detect(u"warm up", quiet));
    const auto model = detector.runtime()->currentModel();
    // Counted before the first stats snapshot, so this extra encoding cannot slip into the
    // differences taken after the loop.
    const auto tokens = model->tokenizer().encode(longText()).size();
    const auto before = model->stats();
    for (auto _ : state) {
        auto found = detector.detect(longText(), quiet);
        benchmark::DoNotOptimize(found.data());
    }
    // The count is for one pass and the library multiplies it by the iterations: 15,000 tokens
    // over 10 iterations in 2 s give 75,000 per second.
    state.counters["tokens/s"] =
        benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsIterationInvariantRate);
    // Where the time goes, in milliseconds per detection; the rest is planning, merging and mapping.
    const auto after = model->stats();
    // Turns a total in seconds into milliseconds per iteration: 0.5 s over 10 iterations gives 50.
    const auto perRun = [&](double seconds) {
        return benchmark::Counter(seconds * 1000 / static_cast<double>(state.iterations()));
    };
    state.counters["run_ms"] = perRun(after.inferenceSeconds - before.inferenceSeconds);
    state.counters["tokenize_ms"] = perRun(after.tokenizeSeconds - before.tokenizeSeconds);
    state.counters["decode_ms"] = perRun(after.decodeSeconds - before.decodeSeconds);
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
            // Each window is a view into ids, so no ids are copied here.
            auto output = session.run(std::span<const std::int64_t>(ids).subspan(
                static_cast<std::size_t>(range.lower), static_cast<std::size_t>(range.count())));
            benchmark::DoNotOptimize(output.logits.data());
        }
    }
    // The rate counts the n tokens of the text and not the summed window lengths, which can be
    // larger where windows overlap. This keeps it comparable with the detector's rate.
    state.counters["tokens/s"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SessionRunOnSameWindows)->Unit(benchmark::kMillisecond)->UseRealTime();

// The detector's own work on its own: tokenising the long text, buffers reused.
static void BM_TokenizeLongText(benchmark::State& state) {
    if (!ready(state)) return;
    const auto tokenizer = BPETokenizer::fromFile(tinyModel() / "tokenizer.json");
    // Declared outside the loop so that its memory is reused; after the loop it holds the tokens
    // of the last pass, whose number feeds the rate.
    std::vector<BPETokenizer::Token> tokens;
    for (auto _ : state) {
        tokenizer->encode(longText(), tokens);
        benchmark::DoNotOptimize(tokens.data());
    }
    state.counters["tokens/s"] =
        benchmark::Counter(static_cast<double>(tokens.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_TokenizeLongText)->Unit(benchmark::kMillisecond);

// ... and decoding the model's scores for it over the 33 labels.
static void BM_DecodeLongText(benchmark::State& state) {
    if (!ready(state)) return;
    const auto tokenizer = BPETokenizer::fromFile(tinyModel() / "tokenizer.json");
    const auto tokens = tokenizer->encode(longText());
    std::vector<std::int64_t> ids;
    for (const auto& token : tokens) ids.push_back(token.id);
    const auto config = configuration();
    ONNXRuntimeSession session(ortLibrary(), tinyModel() / "model_q4.onnx", static_cast<std::int32_t>(config.threads()));
    // The model runs once per window here, before timing, and the merged scores are the fixed
    // input of the decoding loop.
    const auto scores = PrivacyFilterModel::mergeWindows(
        static_cast<std::int64_t>(ids.size()), 33, config.window(), config.margin(), config.windowing(), {},
        [&](Windowing::Range range) {
            return session
                .run(std::span<const std::int64_t>(ids).subspan(static_cast<std::size_t>(range.lower),
                                                                static_cast<std::size_t>(range.count())))
                .logits;
        });
    // One "O" plus 8 entities with 4 tags each gives 33 names, which must match the 33 passed to
    // mergeWindows. A name's position is 1 + 4 * entity + tag, so E-private_date is at 1 + 4 * 2 +
    // 2 = 11.
    std::vector<std::u16string> names{u"O"};
    for (const char16_t* entity : {u"account_number", u"private_address", u"private_date", u"private_email",
                                   u"private_person", u"private_phone", u"private_url", u"secret"})
        for (const char16_t* tag : {u"B-", u"I-", u"E-", u"S-"}) names.push_back(tag + std::u16string(entity));
    const LabelSpace labels(names, {});
    SpanDecoder::Workspace workspace;
    std::vector<float> logits;
    for (auto _ : state) {
        // The decoder gets a writable span, so each pass starts from a new copy of the scores. The
        // copy is timed, but the vector's memory is reused.
        logits.assign(scores.begin(), scores.end());
        auto spans = SpanDecoder::spans(longText(), std::span<float>(logits), tokens, labels, workspace);
        benchmark::DoNotOptimize(spans.data());
    }
    state.counters["tokens/s"] =
        benchmark::Counter(static_cast<double>(tokens.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DecodeLongText)->Unit(benchmark::kMillisecond);
