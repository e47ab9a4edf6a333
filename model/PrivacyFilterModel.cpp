/*
 * Finds labelled spans in a text: it tokenizes, runs the session over overlapping windows of token
 * ids, merges the window scores into one row per token and decodes those rows into spans.
 * Windowing plans the ranges, mergeInto picks the window that saw a token with most context, and
 * detect drives both and adds up timings. Two locks are kept apart: one guards the statistics for
 * short moments, the other is held through a detection that uses the shared buffers.
 */
#include "model/PrivacyFilterModel.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/document/Unicode.hpp"
#include "model/FileBytes.hpp"
#include "model/ModelLocator.hpp"

namespace tarnwick {

namespace {

using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the system time cannot distort a duration.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A document edge is no window edge: tokens there are as deep as can be.
constexpr std::int64_t unbounded = (std::int64_t{1} << 62) - 1;

// Copies each window's rows into `scores` (count × classes values, resized here and written in
// full) where that window is deeper than every earlier one. `runWindow(index, range)` returns the
// window's scores, (range length × classes) values.
template <typename RunWindow>
void mergeInto(std::vector<float>& scores, std::vector<std::int64_t>& depth, std::int64_t count,
               std::int64_t classes, const Windowing::Plan& plan, RunWindow&& runWindow,
               const std::function<void(double)>& progress) {
    const auto k = static_cast<std::size_t>(classes);
    const auto n = static_cast<std::size_t>(count);
    // Reused buffers keep what the last text left: every row is overwritten below.
    scores.resize(n * k);
    // Real depths start at 0, so -1 lets the first window that covers a token win, and marks
    // tokens that no window has reached.
    depth.assign(n, -1);
    const std::size_t windows = plan.windows.size();
    for (std::size_t j = 0; j < windows; ++j) {
        const Windowing::Range range = plan.windows[j];
        const std::vector<float> rows = runWindow(j, range);
        // Checked before copying, because the copy below finds a token's row by offset and would
        // read past the end of a short result.
        if (rows.size() != static_cast<std::size_t>(range.count()) * k)
            throw InferenceSession::RuntimeError("model returned " + std::to_string(rows.size()) + " values for " +
                                                 std::to_string(range.count()) + " tokens");
        for (std::int64_t t = range.lower; t < range.upper; ++t) {
            // Depth is the distance to the nearer window edge. With 10 tokens and windows [0, 6)
            // and [4, 10), token 4 has depth 1 in the first and 0 in the second, so the first
            // keeps it; token 5 has 0 and 1, so the second takes over.
            const std::int64_t fromLeft = range.lower == 0 ? unbounded : t - range.lower;
            const std::int64_t fromRight = range.upper == count ? unbounded : range.upper - 1 - t;
            const std::int64_t d = std::min(fromLeft, fromRight);
            const auto index = static_cast<std::size_t>(t);
            // The strict comparison leaves a tie with the earlier window.
            if (depth[index] < d) {
                depth[index] = d;
                std::copy_n(rows.begin() + static_cast<std::ptrdiff_t>((index - static_cast<std::size_t>(range.lower)) * k),
                            k, scores.begin() + static_cast<std::ptrdiff_t>(index * k));
            }
        }
        // Progress counts finished windows, not tokens: after two of four it reports 0.5, and the
        // last window reports 1.
        if (progress) progress(static_cast<double>(j + 1) / static_cast<double>(windows));
    }
    // Plans cover every token; should one ever leave a gap, its rows read 0 and not an older text's.
    for (std::size_t t = 0; t < n; ++t)
        if (depth[t] < 0) std::fill_n(scores.begin() + static_cast<std::ptrdiff_t>(t * k), k, 0.0f);
}

// Builds the label list by class index, reading the keys "0", "1" and so on as decimal strings.
// The position in the list must equal the column in the model's scores, so an index without an
// entry is filled with "O" instead of being skipped, which would shift the labels after it.
std::vector<std::u16string> readLabels(const std::filesystem::path& file) {
    using Json = nlohmann::json;
    const std::string bytes = readFileBytes(file);
    const Json root = Json::parse(bytes);
    const InferenceSession::RuntimeError noLabels("config.json has no id2label");
    if (!root.is_object()) throw noLabels;
    auto found = root.find("id2label");
    if (found == root.end() || !found->is_object() || found->empty()) throw noLabels;
    for (const auto& entry : found->items())
        if (!entry.value().is_string()) throw noLabels;
    std::vector<std::u16string> labels;
    labels.reserve(found->size());
    for (std::size_t i = 0; i < found->size(); ++i) {
        auto it = found->find(std::to_string(i));
        const std::string label = it == found->end() ? std::string("O") : it->get<std::string>();
        labels.push_back(unicode::fromUtf8(label));
        if (!LabelSpace::isUsableLabel(labels.back()))
            throw InferenceSession::RuntimeError("config.json has an unusable label \"" + label + "\"");
    }
    return labels;
}

// A system error while reading counts as an absent file, so an unreadable optional file does not
// stop the load. Other exceptions still pass through.
std::optional<std::string> readOptional(const std::filesystem::path& file) {
    try {
        return readFileBytes(file);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

}  // namespace

// ---- Windowing ------------------------------------------------------------------------------

namespace Windowing {

std::string_view rawValue(Strategy strategy) {
    return strategy == Strategy::fixedStride ? "fixed" : "balanced";
}

// Searches by way of rawValue, so the two directions cannot drift apart. The match is exact, and
// an unknown name gives nullopt, not a default.
std::optional<Strategy> strategyFromRaw(std::string_view raw) {
    for (Strategy s : allStrategies())
        if (raw == rawValue(s)) return s;
    return std::nullopt;
}

const std::array<Strategy, 2>& allStrategies() {
    static const std::array<Strategy, 2> all{Strategy::fixedStride, Strategy::balanced};
    return all;
}

// Tokens in an overlap count once per window: [0, 6) and [4, 10) total 12 for a text of 10 tokens.
// It measures the work for the session, not the text length.
std::int64_t Plan::tokenTotal() const {
    std::int64_t total = 0;
    for (const Range& r : windows) total += r.count();
    return total;
}

namespace {

// The comparison avoids doubling the margin, which could overflow for a huge value. With a window
// of 8, a margin of 3 passes and leaves a stride of 2, while 4 is rejected.
void requireUsableMargin(std::int64_t window, std::int64_t margin) {
    // A margin of half the window or more leaves no stride: planning would never end.
    if (margin < 0 || margin >= window - margin)
        throw std::invalid_argument("window margin must be at least 0 and less than half the window");
}

}  // namespace

// For 12 tokens, window 6 and margin 1 the stride is 4: [0, 6), [4, 10), then a last window that
// would run to 14 and is pulled back to [6, 12). A window of 0 or less turns windowing off and
// gives one range over the whole text.
Plan fixedStride(std::int64_t count, std::int64_t window, std::int64_t margin) {
    Plan plan;
    if (count <= 0) return plan;
    if (window <= 0) return Plan{{{0, count}}};
    requireUsableMargin(window, margin);
    const std::int64_t stride = window - 2 * margin;
    for (std::int64_t s = 0;; s += stride) {
        const std::int64_t upper = std::min(count, s + window);
        // The lower bound is clamped for direct calls with a text shorter than the window: 4
        // tokens and window 6 give [0, 4).
        plan.windows.push_back(Range{std::max<std::int64_t>(0, upper - window), upper});
        if (s + window >= count) break;
    }
    return plan;
}

std::optional<Plan> balanced(std::int64_t count, std::int64_t window, std::int64_t margin) {
    if (count <= 0 || window <= 0 || margin < 0 || 2 * margin >= window) return std::nullopt;
    using Wide = __int128;
    // The products below can exceed 64 bits for large counts, so the arithmetic is done in 128
    // bits and narrowed at the end.
    const Wide n = count, w = window, m = margin;
    const Wide core = w - 2 * m;
    // Both divisions round up. For 4000 tokens, window 2048 and margin 256, the core is 1536 and
    // 3488 / 1536 gives k = 3; the length is then (4000 + 2048) / 3 = 2016. The windows become [0,
    // 2016), [992, 3008) and [1984, 4000), overlapping by 1024.
    const Wide k = (n - 2 * m + core - 1) / core;
    // Fewer than two windows means the text fits in one. Returning here also protects the
    // divisions by k and k − 1 that follow.
    if (k < 2) return std::nullopt;
    const Wide length = (n + 4 * m * (k - 1) + k - 1) / k;
    // The wider overlap may need more room than the window has: 5000 tokens with window 2048 and
    // margin 256 would need three windows of 2350, so there is no balanced plan.
    if (length > w) return std::nullopt;
    Plan plan;
    plan.windows.reserve(static_cast<std::size_t>(k));
    // The first start comes out as 0 and the last as n − length, since the added half is cut off
    // by the integer division. The plan therefore reaches both ends of the text exactly.
    for (Wide i = 0; i < k; ++i) {
        // i × (n − L) / (k − 1), rounded half up.
        const Wide start = (2 * i * (n - length) + (k - 1)) / (2 * (k - 1));
        plan.windows.push_back(Range{static_cast<std::int64_t>(start), static_cast<std::int64_t>(start + length)});
    }
    return plan;
}

// Balanced is a preference, not a promise: where no even layout fits, the fixed stride takes over.
// The margin is checked only if the text is longer than the window.
Plan plan(std::int64_t count, std::int64_t window, std::int64_t margin, Strategy strategy) {
    if (window > 0 && window < count) {
        requireUsableMargin(window, margin);
        if (strategy == Strategy::balanced)
            if (auto even = balanced(count, window, margin)) return *even;
        return fixedStride(count, window, margin);
    }
    // No tokens give a plan without windows, not one empty range, so the session is not run on
    // nothing.
    if (count <= 0) return Plan{};
    return Plan{{{0, count}}};
}

}  // namespace Windowing

// ---- Configuration --------------------------------------------------------------------------

PrivacyFilterModel::Configuration::Configuration(std::int64_t window, std::int64_t margin, std::int64_t threads,
                                                 float recallPush, Windowing::Strategy windowing)
    : window_(window), margin_(margin), threads_(threads), recallPush_(recallPush), windowing_(windowing) {
    // The same rule as in planning, applied at construction so that an unusable margin shows up at
    // once and not at the first long text.
    if (window > 0 && (margin < 0 || margin >= window - margin))
        throw std::invalid_argument("window margin must be at least 0 and less than half the window");
    // The upper limit matters because the model's constructor narrows the thread count to 32 bits
    // for the opener.
    if (threads < 1 || threads > std::numeric_limits<std::int32_t>::max())
        throw std::invalid_argument("thread count must be between 1 and 2147483647");
}

std::int64_t PrivacyFilterModel::Configuration::defaultWindow(std::uint64_t physicalMemoryBytes) {
    return physicalMemoryBytes <= 8'589'934'592ULL ? 1024 : 2048;
}

// If sysconf cannot tell the page count or page size, the memory counts as 0 bytes, which selects
// the smaller window of 1024. Both factors are widened before they are multiplied.
std::int64_t PrivacyFilterModel::Configuration::defaultWindow() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    const std::uint64_t bytes = pages > 0 && pageSize > 0
                                    ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize)
                                    : 0;
    return defaultWindow(bytes);
}

// ---- Model ----------------------------------------------------------------------------------

struct PrivacyFilterModel::Scratch {
    std::vector<BPETokenizer::Token> tokens;
    std::vector<std::int64_t> ids;
    std::vector<float> scores;
    std::vector<std::int64_t> depth;
    SpanDecoder::Workspace decoder;

    // Adds up capacities and not sizes, because a vector keeps its memory when it shrinks. A short
    // text after a very long one would otherwise look cheap.
    std::size_t bytes() const {
        return tokens.capacity() * sizeof(BPETokenizer::Token) + ids.capacity() * sizeof(std::int64_t) +
               scores.capacity() * sizeof(float) + depth.capacity() * sizeof(std::int64_t) +
               decoder.back.capacity() * sizeof(std::int32_t) + decoder.path.capacity() * sizeof(std::int32_t);
    }
};

namespace {
// Buffers above this size (a text of a few hundred thousand tokens) are not kept between detections.
constexpr std::size_t keptScratchBytes = std::size_t{64} << 20;
}  // namespace

// Defined here, below Scratch, because unique_ptr needs the complete type to delete it and the
// header only declares it.
PrivacyFilterModel::~PrivacyFilterModel() = default;

// The small files are read before the session is opened, so a malformed config.json fails without
// that cost. If any step throws there is no object, which is why later methods dereference the
// labels and the session unchecked.
PrivacyFilterModel::PrivacyFilterModel(const std::filesystem::path& directory,
                                       const std::filesystem::path& runtimeLibrary, Configuration configuration,
                                       const SessionOpener& open)
    : configuration_(configuration), scratch_(std::make_unique<Scratch>()) {
    const auto started = Clock::now();
    tokenizer_ = BPETokenizer::fromFile(directory / "tokenizer.json");
    std::vector<std::u16string> labels = readLabels(directory / "config.json");
    const auto biases = LabelSpace::biasMap(readOptional(directory / "viterbi_calibration.json"),
                                            configuration_.recallPush());
    session_ = open(runtimeLibrary, directory / ModelLocator::modelFile,
                    static_cast<std::int32_t>(configuration_.threads()));
    // The opener comes from the caller and may return null; later calls use the session without
    // asking.
    if (!session_) throw InferenceSession::RuntimeError(std::string("no inference session for ") + ModelLocator::modelFile);
    labels_.emplace(std::move(labels), biases);
    runtimeVersion_ = session_->version();
    loadSeconds_ = secondsSince(started);
}

// Returns a copy taken under the lock, so the figures belong to the same set of finished
// detections.
PrivacyFilterModel::Statistics PrivacyFilterModel::stats() const {
    std::lock_guard guard(lock_);
    return stats_;
}

// Widens the ids to the 64 bits the session takes. Neither the statistics nor the class count
// check of detect applies here.
std::vector<float> PrivacyFilterModel::logits(std::span<const std::int32_t> ids) {
    const std::vector<std::int64_t> wide(ids.begin(), ids.end());
    return session_->run(wide).logits;
}

// Shares the planner and mergeInto with detect, but works on fresh buffers. A count or class
// number of 0 or less gives an empty result without calling `run`.
std::vector<float> PrivacyFilterModel::mergeWindows(std::int64_t count, std::int64_t classes, std::int64_t window,
                                                    std::int64_t margin, Windowing::Strategy strategy,
                                                    const std::function<void(double)>& progress,
                                                    const std::function<std::vector<float>(Windowing::Range)>& run) {
    if (count <= 0 || classes <= 0) return {};
    const Windowing::Plan plan = Windowing::plan(count, window, margin, strategy);
    std::vector<float> scores;
    std::vector<std::int64_t> depth;
    mergeInto(
        scores, depth, count, classes, plan, [&](std::size_t, Windowing::Range range) { return run(range); },
        progress);
    return scores;
}

std::vector<ModelSpan> PrivacyFilterModel::detect(std::u16string_view text, std::optional<Windowing::Strategy> strategy,
                                                  const DetectionContext& context) {
    // Does not wait: a detection that finds the shared buffers taken goes on with its local ones.
    // The guard lives to the end of the method, because the references below point into the shared
    // buffers.
    std::unique_lock scratchGuard(scratchLock_, std::try_to_lock);
    Scratch own;
    Scratch& scratch = scratchGuard.owns_lock() ? *scratch_ : own;

    const auto tokenizing = Clock::now();
    std::vector<BPETokenizer::Token>& tokens = scratch.tokens;
    tokenizer_->encode(text, tokens);
    const double tokenizeSeconds = secondsSince(tokenizing);
    const auto n = static_cast<std::int64_t>(tokens.size());
    // Without tokens there is nothing to decode; this path reports no progress and leaves the
    // statistics alone.
    if (n == 0) return {};

    std::vector<std::int64_t>& ids = scratch.ids;
    ids.resize(tokens.size());
    // The ids are laid out contiguously so that a window can be passed to the session as a
    // subspan, without a copy.
    for (std::size_t t = 0; t < tokens.size(); ++t) ids[t] = tokens[t].id;
    const auto k = static_cast<std::int64_t>(labels_->size());
    const Windowing::Plan plan = Windowing::plan(n, configuration_.window(), configuration_.margin(),
                                                 strategy.value_or(configuration_.windowing()));

    double inferenceSeconds = 0;
    std::int64_t windowTokens = 0;
    auto runWindow = [&](std::size_t, Windowing::Range range) {
        // A window that is already running is finished; cancellation takes effect before the next
        // one starts.
        context.checkCancellation();
        const auto running = Clock::now();
        InferenceSession::Output output = session_->run(
            std::span<const std::int64_t>(ids).subspan(static_cast<std::size_t>(range.lower),
                                                       static_cast<std::size_t>(range.count())));
        const double seconds = secondsSince(running);
        // Rows are read with a stride of k. A different class count would attach scores to the
        // wrong tokens and labels.
        if (output.classes != k)
            throw InferenceSession::RuntimeError("model returned " + std::to_string(output.classes) +
                                                 " classes, expected " + std::to_string(k));
        inferenceSeconds += seconds;
        windowTokens += range.count();
        // The explicit move is needed: returning a member of a local object would copy the scores.
        return std::move(output.logits);
    };
    mergeInto(scratch.scores, scratch.depth, n, k, plan, runWindow, [&](double fraction) { context.report(fraction); });

    const auto decoding = Clock::now();
    std::vector<ModelSpan> spans = SpanDecoder::spans(text, std::span<float>(scratch.scores), tokens, *labels_,
                                                      scratch.decoder);
    const double decodeSeconds = secondsSince(decoding);
    // Must come after decoding, the last use of the buffers, and while the scratch lock is still
    // held. Assigning a new Scratch frees the memory but keeps the object for the next detection.
    if (scratch.bytes() > keptScratchBytes) scratch = Scratch();

    // Totals are published in one go at the end, so a window that throws leaves no partial figures
    // behind.
    std::lock_guard guard(lock_);
    stats_.tokens += n;
    stats_.windows += static_cast<std::int64_t>(plan.windows.size());
    stats_.windowTokens += windowTokens;
    stats_.inferenceSeconds += inferenceSeconds;
    stats_.tokenizeSeconds += tokenizeSeconds;
    stats_.decodeSeconds += decodeSeconds;
    return spans;
}

std::vector<ModelSpan> PrivacyFilterModel::detect(std::u16string_view text, std::optional<Windowing::Strategy> strategy,
                                                  const std::function<void(double)>& progress,
                                                  const std::function<bool()>& cancelled) {
    const DetectionContext context(progress, cancelled);
    return detect(text, strategy, context);
}

}  // namespace tarnwick
