#pragma once
// One loaded privacy-filter model: tokenizer, label space, inference session and the
// windowing of long token sequences.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/DetectorContracts.hpp"
#include "model/BPETokenizer.hpp"
#include "model/InferenceSession.hpp"
#include "model/LabelSpace.hpp"

namespace tarnwick {

namespace Windowing {

enum class Strategy { fixedStride, balanced };

// "fixed" or "balanced".
std::string_view rawValue(Strategy strategy);
std::optional<Strategy> strategyFromRaw(std::string_view raw);
const std::array<Strategy, 2>& allStrategies();

// Half-open range of token indices.
struct Range {
    std::int64_t lower = 0;
    std::int64_t upper = 0;
    std::int64_t count() const { return upper - lower; }
    friend bool operator==(const Range&, const Range&) = default;
};

struct Plan {
    std::vector<Range> windows;
    std::int64_t tokenTotal() const;
    friend bool operator==(const Plan&, const Plan&) = default;
};

// Windows over n tokens. Windowing applies when 0 < window < n; it then needs
// 0 <= margin and 2 × margin < window (std::invalid_argument otherwise).
Plan plan(std::int64_t count, std::int64_t window, std::int64_t margin, Strategy strategy);
// Stride window − 2 × margin; the last window is shifted left to full length.
Plan fixedStride(std::int64_t count, std::int64_t window, std::int64_t margin);
// Equal windows spread evenly, neighbours overlapping by at least 4 × margin; nothing when
// that takes fewer than two windows or windows longer than `window`.
std::optional<Plan> balanced(std::int64_t count, std::int64_t window, std::int64_t margin);

}  // namespace Windowing

class PrivacyFilterModel {
public:
    class Configuration {
    public:
        // Throws std::invalid_argument when windowing applies (window > 0) and the margin is
        // negative or at least half the window, or when threads is not 1...INT32_MAX.
        Configuration(std::int64_t window, std::int64_t margin, std::int64_t threads, float recallPush = 0,
                      Windowing::Strategy windowing = Windowing::Strategy::balanced);

        // 1024 tokens with at most 8 GiB of physical memory, 2048 above.
        static std::int64_t defaultWindow(std::uint64_t physicalMemoryBytes);
        static std::int64_t defaultWindow();

        std::int64_t window() const { return window_; }
        std::int64_t margin() const { return margin_; }
        std::int64_t threads() const { return threads_; }
        float recallPush() const { return recallPush_; }
        Windowing::Strategy windowing() const { return windowing_; }
        friend bool operator==(const Configuration&, const Configuration&) = default;

    private:
        std::int64_t window_;
        std::int64_t margin_;
        std::int64_t threads_;
        float recallPush_;
        Windowing::Strategy windowing_;
    };

    struct Statistics {
        std::int64_t tokens = 0;
        std::int64_t windows = 0;
        std::int64_t windowTokens = 0;
        double inferenceSeconds = 0;
        double tokenizeSeconds = 0;
        double decodeSeconds = 0;
        friend bool operator==(const Statistics&, const Statistics&) = default;
    };

    // Loads tokenizer.json, config.json and the optional viterbi_calibration.json from `directory`
    // and opens its model_q4.onnx with `open`. Throws BPETokenizer::LoadError, std::system_error and
    // JSON errors for config.json, InferenceSession::RuntimeError, or the opener's errors.
    PrivacyFilterModel(const std::filesystem::path& directory, const std::filesystem::path& runtimeLibrary,
                       Configuration configuration, const SessionOpener& open);

    ~PrivacyFilterModel();
    PrivacyFilterModel(const PrivacyFilterModel&) = delete;
    PrivacyFilterModel& operator=(const PrivacyFilterModel&) = delete;

    // Spans of the text in text order. Throws CancellationError (checked before every window)
    // or the session's errors; a failure leaves the statistics unchanged.
    std::vector<ModelSpan> detect(std::u16string_view text, std::optional<Windowing::Strategy> strategy,
                                  const DetectionContext& context);
    std::vector<ModelSpan> detect(std::u16string_view text, std::optional<Windowing::Strategy> strategy,
                                  const std::function<void(double)>& progress, const std::function<bool()>& cancelled);

    // One pass over the ids, without windowing.
    std::vector<float> logits(std::span<const std::int32_t> ids);

    // The window planning and merging of detection: each token keeps the scores of the window
    // in which it lies deepest (the earlier window on ties). `run` gets a window's range and
    // returns its (range length × classes) scores; its errors pass through.
    static std::vector<float> mergeWindows(std::int64_t count, std::int64_t classes, std::int64_t window,
                                           std::int64_t margin, Windowing::Strategy strategy,
                                           const std::function<void(double)>& progress,
                                           const std::function<std::vector<float>(Windowing::Range)>& run);

    const BPETokenizer& tokenizer() const { return *tokenizer_; }
    const LabelSpace& labels() const { return *labels_; }
    const Configuration& configuration() const { return configuration_; }
    const std::string& runtimeVersion() const { return runtimeVersion_; }
    double loadSeconds() const { return loadSeconds_; }
    Statistics stats() const;

private:
    std::unique_ptr<BPETokenizer> tokenizer_;
    std::optional<LabelSpace> labels_;
    Configuration configuration_;
    std::string runtimeVersion_;
    double loadSeconds_ = 0;
    std::unique_ptr<InferenceSession> session_;
    mutable std::mutex lock_;  // guards stats_ only
    Statistics stats_;
    // The buffers of one detection, kept for the next; a detection that finds them busy uses its own.
    struct Scratch;
    std::unique_ptr<Scratch> scratch_;
    std::mutex scratchLock_;
};

}  // namespace tarnwick
