/*
 * Keeps one model in memory on demand and drops it after a stretch without use. A caller acquires
 * the model, which raises a use count, and gives it back; when the count reaches zero an idle
 * timer is planned. The load lock lets one thread load while others wait, and lock_ covers the
 * model pointer, count, timer and failure for short moments. Where both are held, the load lock is
 * taken first. State callbacks and the release of an idle model happen outside lock_.
 */
#include "model/PrivacyFilterRuntime.hpp"

#include <algorithm>
#include <iterator>

#include "model/ONNXRuntimeSession.hpp"

namespace tarnwick {

// Yields the longer of the two times while frontmost. With a timeout of 60 and a grace of 300 that
// is 300 in front and 60 behind; a timeout of 600 stays 600 in both cases.
double ModelResidencyPolicy::effectiveTimeout(bool frontmost) const {
    return frontmost && idleTimeout <= frontmostGrace ? frontmostGrace : idleTimeout;
}

// With a timeout of 60, a last use 45 seconds ago leaves 15; one 90 seconds ago gives 0, not a
// negative delay.
double ModelResidencyPolicy::remainingDelay(double sinceLastUse, bool frontmost) const {
    return std::max(0.0, effectiveTimeout(frontmost) - sinceLastUse);
}

PrivacyFilterRuntime::PrivacyFilterRuntime(std::optional<std::filesystem::path> modelDirectory,
                                           std::optional<std::filesystem::path> runtimeLibrary,
                                           PrivacyFilterModel::Configuration configuration,
                                           ModelResidencyPolicy residency, std::unique_ptr<TimerQueue> timers,
                                           SessionOpener open)
    : modelDirectory_(std::move(modelDirectory)),
      runtimeLibrary_(std::move(runtimeLibrary)),
      configuration_(configuration),
      residency_(residency),
      open_(open ? std::move(open) : ONNXRuntimeSession::opener()),
      // Linux thread names hold 15 characters.
      timers_(timers ? std::move(timers) : TimerQueue::serial("tarnwick.idle")) {}

// A grace of 0 means that being frontmost does not prolong the timeout.
PrivacyFilterRuntime::PrivacyFilterRuntime(std::optional<std::filesystem::path> modelDirectory,
                                           std::optional<std::filesystem::path> runtimeLibrary,
                                           PrivacyFilterModel::Configuration configuration, double idleTimeout)
    : PrivacyFilterRuntime(std::move(modelDirectory), std::move(runtimeLibrary), configuration,
                           ModelResidencyPolicy{idleTimeout, 0}) {}

PrivacyFilterRuntime::PrivacyFilterRuntime(const ApplicationFolders& folders, ModelResidencyPolicy residency,
                                           const UserDefaults* defaults)
    : PrivacyFilterRuntime(ModelLocator::modelDirectory(folders, processEnvironment()),
                           ModelLocator::runtimeLibrary(folders, processEnvironment()), defaultConfiguration(defaults),
                           residency) {}

// Warm-up threads take lock_ themselves, so they are moved out under it and joined after it is
// released; joining inside would deadlock. The timers go last because a warm-up that ends still
// plans an idle check.
PrivacyFilterRuntime::~PrivacyFilterRuntime() {
    std::vector<WarmUp> warmUps;
    {
        std::lock_guard guard(lock_);
        warmUps.swap(warmUps_);
    }
    for (WarmUp& warmUp : warmUps) warmUp.thread.join();
    timers_.reset();  // waits for an idle check that is under way
}

PrivacyFilterModel::Configuration PrivacyFilterRuntime::defaultConfiguration(const UserDefaults* defaults) {
    return PrivacyFilterModel::Configuration(
        PrivacyFilterModel::Configuration::defaultWindow(), 256,
        ThreadPolicy::resolve(CPUTopology::current(), processEnvironment(), defaults), 0, Windowing::Strategy::balanced);
}

// Looking, counting and cancelling the timer share one lock hold, so no unload can slip in
// between. A null result leaves the count unchanged.
std::shared_ptr<PrivacyFilterModel> PrivacyFilterRuntime::borrowLoaded() {
    std::lock_guard guard(lock_);
    if (!model_) return nullptr;
    ++inUse_;
    cancelIdleTimer();
    return model_;
}

// Each successful return has raised the use count by one and must be matched by giveBack; a throw
// from the load path leaves it as it was.
std::shared_ptr<PrivacyFilterModel> PrivacyFilterRuntime::acquire() {
    if (auto model = borrowLoaded()) return model;

    std::shared_ptr<PrivacyFilterModel> model;
    std::optional<std::string> reason;
    {
        std::lock_guard loading(loadLock_);
        // Asked again because another thread may have finished loading while this one waited for
        // the load lock.
        if (auto loaded = borrowLoaded()) return loaded;
        {
            std::lock_guard guard(lock_);
            if (failure_) throw DetectorUnavailable(notice, *failure_);
        }
        if (!modelDirectory_ || !runtimeLibrary_) {
            reason = modelDirectory_ ? missingLibraryReason : missingModelReason;
            std::lock_guard guard(lock_);
            failure_ = reason;
        } else {
            // Takes seconds with the real model; only the load lock is held meanwhile.
            try {
                model = std::make_shared<PrivacyFilterModel>(*modelDirectory_, *runtimeLibrary_, configuration_, open_);
            } catch (const std::exception& error) {
                reason = error.what();
            } catch (...) {
                reason = "unknown error";
            }
            if (model) {
                // Publishing the model and counting its first use happen together, so an unload
                // cannot take it away before the caller gets it.
                std::lock_guard guard(lock_);
                model_ = model;
                ++inUse_;
            }
        }
    }
    // The state callback runs after the load lock is released, so that it may use the runtime.
    if (reason) {
        notify(State::unavailable(*reason));
        throw DetectorUnavailable(notice, *reason);
    }
    notify(State::loaded());
    return model;
}

// The time of last use is refreshed on every return, but an unload is planned only once the count
// is back at 0.
void PrivacyFilterRuntime::giveBack() {
    std::lock_guard guard(lock_);
    inUse_ = std::max<std::int64_t>(0, inUse_ - 1);
    lastUsed_ = timers_->now();
    scheduleIdleUnload();
}

// Expects the caller to hold lock_. A callback that is already waiting for the lock may still run;
// its ticket shows that it is outdated.
void PrivacyFilterRuntime::cancelIdleTimer() {
    if (!idleTimer_) return;
    timers_->cancel(idleTimer_->id);
    idleTimer_.reset();
}

// Expects lock_ to be held and replaces a pending timer. A timeout of 0 or less keeps the model
// loaded until it is unloaded explicitly.
void PrivacyFilterRuntime::scheduleIdleUnload() {
    cancelIdleTimer();
    if (residency_.idleTimeout <= 0 || !model_ || inUse_ != 0) return;
    const double delay = residency_.remainingDelay(timers_->now() - lastUsed_, appIsFrontmost_);
    // The callback needs a mark of its own, since the timer's id is known only after scheduling.
    const std::uint64_t ticket = ++lastTicket_;
    const std::uint64_t id = timers_->schedule(delay, [this, ticket] { idleTimerFired(ticket); });
    idleTimer_ = IdleTimer{id, ticket};
}

void PrivacyFilterRuntime::idleTimerFired(std::uint64_t ticket) {
    std::shared_ptr<PrivacyFilterModel> dropped;
    {
        std::lock_guard guard(lock_);
        // If callback 1 waits for the lock while the model is borrowed and given back, the pending
        // ticket is 2; callback 1 then leaves without touching the new timer.
        if (!idleTimer_ || idleTimer_->ticket != ticket) return;  // cancelled after it was due
        idleTimer_.reset();
        if (inUse_ != 0 || !model_) return;
        if (timers_->now() - lastUsed_ < residency_.effectiveTimeout(appIsFrontmost_)) {
            scheduleIdleUnload();  // used again, or the frontmost flag changed, since it was planned
            return;
        }
        dropped = std::move(model_);
    }
    // Releasing the session joins the runtime's threads: never under the lock.
    dropped.reset();
    notify(State::notLoaded());
}

// Gives the model back straight away, so one that is loaded but never used still falls under the
// idle timeout.
void PrivacyFilterRuntime::load() {
    const std::shared_ptr<PrivacyFilterModel> model = acquire();
    giveBack();
}

void PrivacyFilterRuntime::prewarm(std::function<void()> completion) {
    std::vector<WarmUp> finished;
    {
        std::lock_guard guard(lock_);
        // Earlier warm-ups that are over are joined here, so that repeated calls keep no threads.
        auto over = std::partition(warmUps_.begin(), warmUps_.end(), [](const WarmUp& w) { return !*w.done; });
        std::move(over, warmUps_.end(), std::back_inserter(finished));
        warmUps_.erase(over, warmUps_.end());
        auto done = std::make_shared<std::atomic<bool>>(false);
        // The done flag is set after the completion has run. A completion that calls prewarm again
        // therefore finds its own thread unfinished and does not try to join it.
        warmUps_.push_back(WarmUp{std::thread([this, done, completion = std::move(completion)] {
                                      try {
                                          load();
                                      } catch (...) {
                                          // A warm-up that fails leaves the failure to the first real use.
                                      }
                                      if (completion) completion();
                                      *done = true;
                                  }),
                                  done});
    }
    // Joined outside lock_; these threads have set their flag and have nothing left to do but end.
    for (WarmUp& warmUp : finished) warmUp.thread.join();
}

// Replans from the last use, not from now: with timeout 60 and grace 300, going to the background
// 100 seconds after it gives a delay of 0.
void PrivacyFilterRuntime::setAppIsFrontmost(bool frontmost) {
    std::lock_guard guard(lock_);
    if (frontmost == appIsFrontmost_) return;
    appIsFrontmost_ = frontmost;
    scheduleIdleUnload();
}

// Skips the timeout but not the use count: a model in use stays. Moving the pointer out leaves
// model_ null, so the next acquire loads afresh.
void PrivacyFilterRuntime::unloadIfIdle() {
    std::shared_ptr<PrivacyFilterModel> dropped;
    {
        std::lock_guard guard(lock_);
        if (inUse_ != 0 || !model_) return;
        dropped = std::move(model_);
        cancelIdleTimer();
    }
    dropped.reset();
    notify(State::notLoaded());
}

PrivacyFilterRuntime::State PrivacyFilterRuntime::state() const {
    std::lock_guard guard(lock_);
    if (failure_) return State::unavailable(*failure_);
    return model_ ? State::loaded() : State::notLoaded();
}

// The returned pointer is not counted as a use. The runtime may unload meanwhile, and the model
// then lives on until the holder lets go.
std::shared_ptr<PrivacyFilterModel> PrivacyFilterRuntime::currentModel() const {
    std::lock_guard guard(lock_);
    return model_;
}

void PrivacyFilterRuntime::setOnStateChange(std::function<void(const State&)> callback) {
    std::lock_guard guard(lock_);
    onStateChange_ = std::move(callback);
}

// Call without lock_ held. The callback is copied under the lock and run outside it, so it may
// query the runtime or replace itself; a replacement does not affect a call already under way.
void PrivacyFilterRuntime::notify(const State& state) {
    std::function<void(const State&)> callback;
    {
        std::lock_guard guard(lock_);
        callback = onStateChange_;
    }
    if (callback) callback(state);
}

}  // namespace tarnwick
