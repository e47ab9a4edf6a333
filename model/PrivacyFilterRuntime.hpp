#pragma once
// The one shared host of the privacy-filter model: loads it on first use (once, however many
// threads ask), lets one inference run at a time and unloads it when it has been idle.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/document/DetectorContracts.hpp"
#include "model/InferenceSession.hpp"
#include "model/ModelLocator.hpp"
#include "model/PrivacyFilterModel.hpp"
#include "model/ThreadPolicy.hpp"
#include "core/document/TimerQueue.hpp"

namespace tarnwick {

// When a loaded model is unloaded again.
struct ModelResidencyPolicy {
    // Seconds the model may stay idle; 0 or less never unloads it.
    double idleTimeout = 60;
    // Seconds allowed instead while the application is frontmost, when that is longer.
    double frontmostGrace = 300;

    static ModelResidencyPolicy defaultPolicy() { return {}; }
    static constexpr std::uint64_t largeMemoryBytes = 8'589'934'592ULL;
    static bool isLargeMemory(std::uint64_t physicalMemoryBytes) { return physicalMemoryBytes > largeMemoryBytes; }

    // The grace while frontmost when it is the longer, else the idle time-out.
    double effectiveTimeout(bool frontmost) const;
    // What is left of the effective time-out after `sinceLastUse` seconds; never below 0.
    double remainingDelay(double sinceLastUse, bool frontmost) const;

    friend bool operator==(const ModelResidencyPolicy&, const ModelResidencyPolicy&) = default;
};

class PrivacyFilterRuntime {
public:
    static constexpr const char* notice = "Enhanced detection unavailable – fewer names may be found.";
    static constexpr const char* missingModelReason =
        "model files not found (run scripts/fetch-model.sh for development builds)";
    static constexpr const char* missingLibraryReason = "ONNX Runtime library not found";

    struct State {
        enum class Kind { unavailable, notLoaded, loaded };
        Kind kind = Kind::notLoaded;
        std::string reason;  // only for unavailable

        static State unavailable(std::string reason) { return {Kind::unavailable, std::move(reason)}; }
        static State notLoaded() { return {Kind::notLoaded, {}}; }
        static State loaded() { return {Kind::loaded, {}}; }
        friend bool operator==(const State&, const State&) = default;
    };

    // Nothing is loaded here. `timers` (the idle timer's queue; its own thread when none) and
    // `open` (ONNX Runtime when none) let tests steer time and the runtime.
    PrivacyFilterRuntime(std::optional<std::filesystem::path> modelDirectory,
                         std::optional<std::filesystem::path> runtimeLibrary,
                         PrivacyFilterModel::Configuration configuration, ModelResidencyPolicy residency,
                         std::unique_ptr<TimerQueue> timers = nullptr, SessionOpener open = nullptr);
    // With an idle time-out and no frontmost grace.
    PrivacyFilterRuntime(std::optional<std::filesystem::path> modelDirectory,
                         std::optional<std::filesystem::path> runtimeLibrary,
                         PrivacyFilterModel::Configuration configuration, double idleTimeout);
    // The application's model folder and runtime library (found in `folders` and the process
    // environment) with the default configuration of this machine.
    PrivacyFilterRuntime(const ApplicationFolders& folders, ModelResidencyPolicy residency,
                         const UserDefaults* defaults = nullptr);
    // Waits for a running warm-up and idle check; the model goes with the runtime.
    ~PrivacyFilterRuntime();

    PrivacyFilterRuntime(const PrivacyFilterRuntime&) = delete;
    PrivacyFilterRuntime& operator=(const PrivacyFilterRuntime&) = delete;

    // Window by memory, margin 256, threads by the thread policy, no recall push, balanced windows.
    static PrivacyFilterModel::Configuration defaultConfiguration(const UserDefaults* defaults);

    // Runs `body` with the model, one body at a time in the whole runtime; the model is given
    // back whether the body returns or throws, and its result or error passes on. Throws
    // DetectorUnavailable (with `notice`) without running the body when there is no model.
    template <typename Body>
    std::invoke_result_t<Body&, PrivacyFilterModel&> withModel(Body&& body) {
        const std::shared_ptr<PrivacyFilterModel> model = acquire();
        const GiveBack givingBack{*this};
        const std::lock_guard inference(inferenceLock_);
        return body(*model);
    }

    // Borrows and gives back at once: leaves the model loaded and the idle timer armed.
    void load();
    // Loads the model on a background thread, ignoring failures; then calls `completion`.
    void prewarm(std::function<void()> completion = nullptr);
    // Re-plans the idle timer when the flag changes.
    void setAppIsFrontmost(bool frontmost);
    // Unloads the model now unless a borrower holds it.
    void unloadIfIdle();

    State state() const;
    // The loaded model, if any, without borrowing it.
    std::shared_ptr<PrivacyFilterModel> currentModel() const;
    // Told about loads, load failures and unloads; never called under a lock of the runtime.
    void setOnStateChange(std::function<void(const State&)> callback);

    const std::optional<std::filesystem::path>& modelDirectory() const { return modelDirectory_; }
    const std::optional<std::filesystem::path>& runtimeLibrary() const { return runtimeLibrary_; }
    const PrivacyFilterModel::Configuration& configuration() const { return configuration_; }
    const ModelResidencyPolicy& residency() const { return residency_; }

private:
    struct GiveBack {
        PrivacyFilterRuntime& runtime;
        ~GiveBack() { runtime.giveBack(); }
    };
    struct IdleTimer {
        std::uint64_t id = 0;      // the queue's
        std::uint64_t ticket = 0;  // ours: tells a replaced timer's late handler apart
    };

    std::shared_ptr<PrivacyFilterModel> acquire();
    std::shared_ptr<PrivacyFilterModel> borrowLoaded();
    void giveBack();
    void scheduleIdleUnload();  // with lock_ held
    void cancelIdleTimer();     // with lock_ held
    void idleTimerFired(std::uint64_t ticket);
    void notify(const State& state);

    const std::optional<std::filesystem::path> modelDirectory_;
    const std::optional<std::filesystem::path> runtimeLibrary_;
    const PrivacyFilterModel::Configuration configuration_;
    const ModelResidencyPolicy residency_;
    const SessionOpener open_;

    // Order: loadLock_ before lock_; inferenceLock_ never together with either.
    mutable std::mutex lock_;
    std::mutex loadLock_;
    std::mutex inferenceLock_;

    // Guarded by lock_.
    std::shared_ptr<PrivacyFilterModel> model_;
    std::optional<std::string> failure_;
    std::int64_t inUse_ = 0;
    double lastUsed_ = 0;
    bool appIsFrontmost_ = false;
    std::optional<IdleTimer> idleTimer_;
    std::uint64_t lastTicket_ = 0;
    std::function<void(const State&)> onStateChange_;
    struct WarmUp {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<WarmUp> warmUps_;

    std::unique_ptr<TimerQueue> timers_;
};

}  // namespace tarnwick
