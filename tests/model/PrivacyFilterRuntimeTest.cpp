/*
 * Checks when the shared model is loaded, lent out and released, and which state changes are
 * announced on the way. Most tests use a fake opener, which counts openings and can fail on
 * demand, together with a manual clock that the test moves forward; two others run a real
 * generated model. A call either borrows the model, loading it first if needed, or throws the
 * reason it is unavailable. Once the last borrower returns it, an idle timer decides when the
 * session is let go.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <map>
#include <thread>

#include "model/ONNXRuntimeSession.hpp"
#include "model/PrivacyFilterRuntime.hpp"
#include "tests/model/OrtFixtures.hpp"

using namespace tarnwick;
using State = PrivacyFilterRuntime::State;
using Configuration = PrivacyFilterModel::Configuration;

namespace {

// Sessions that score every token as background; counts how often one is opened and calls
// `onClose` when one is destroyed.
struct CountingOpener {
    // Atomic because prewarming and concurrent callers may open sessions from other threads.
    std::atomic<int> opens{0};
    // The number of coming openings that throw before one succeeds, which lets a test show that a
    // failed load is tried again.
    std::atomic<int> failuresLeft{0};
    // Runs inside the session's destructor, so whatever it captures must still be alive when the
    // model is released. A test clears it where that would not hold.
    std::function<void()> onClose;

    class Session final : public InferenceSession {
    public:
        explicit Session(CountingOpener& opener) : opener_(opener) {}
        ~Session() override {
            if (opener_.onClose) opener_.onClose();
        }
        Output run(std::span<const std::int64_t> ids) override {
            // The 33 classes have to match the labels in the fake folder. Only label 0 gets a
            // score above zero in each row, at index t * 33.
            Output out{std::vector<float>(ids.size() * 33, 0.0f), 33};
            for (std::size_t t = 0; t < ids.size(); ++t) out.logits[t * 33] = 5;
            return out;
        }
        std::string version() const override { return "counting"; }

    private:
        CountingOpener& opener_;
    };

    SessionOpener opener() {
        return [this](const auto&, const auto&, std::int32_t) -> std::unique_ptr<InferenceSession> {
            // Counted before the possible failure, so an opening that throws is included.
            ++opens;
            if (failuresLeft > 0) {
                --failuresLeft;
                throw InferenceSession::RuntimeError("could not load ONNX Runtime: nope");
            }
            return std::make_unique<Session>(*this);
        };
    }
};

// Collects states under its own lock, since the callback can arrive on another thread. The mutex
// makes it impossible to copy, so it is registered by reference or called from a lambda.
struct Events {
    std::mutex mutex;
    std::vector<State> seen;
    void operator()(const State& state) {
        std::lock_guard guard(mutex);
        seen.push_back(state);
    }
    std::vector<State> all() {
        // Hands out a copy taken under the lock, so a test can compare it while further states are
        // being added.
        std::lock_guard guard(mutex);
        return seen;
    }
};

// Returns the technical reason of a refusal and checks each time that the text for the user stays
// the same. Other exception types pass through and fail the test.
std::string unavailableReason(const std::function<void()>& work) {
    try {
        work();
    } catch (const DetectorUnavailable& error) {
        EXPECT_EQ(error.notice(), "Enhanced detection unavailable – fewer names may be found.");
        return error.reason();
    }
    return "(available)";
}

// Releasing a session joins the runtime's threads, which may take a while: it must not
// happen under the runtime's lock. Called as a session closes, this sees whether another
// thread can get through that lock.
void expectLockFree(PrivacyFilterRuntime& runtime) {
    // Shared with the thread, so the promise still exists if the wait below gives up before the
    // thread gets through.
    auto through = std::make_shared<std::promise<void>>();
    std::future<void> done = through->get_future();
    // It has to be a different thread, because the closing one may itself hold the lock. It is
    // detached because joining it would hang for good in exactly the case this function has to
    // report.
    std::thread([&runtime, through] {
        runtime.state();
        through->set_value();
    }).detach();
    EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the model was released under the runtime's lock";
}

// Holds only the tokenizer and configuration, which is enough as long as the session comes from
// the fake opener.
struct FakeModelFolder {
    fixtures::TempDir dir;
    FakeModelFolder() {
        fixtures::writeModelFolder(dir.path(), fixtures::tokenizerJson(), fixtures::configJson(fixtures::privacyLabels()));
    }
};

}  // namespace

// The delay is the idle time-out, or the longer of time-out and grace while the application is
// frontmost, less the time already passed and never below zero. With 60 and 300, after 100
// seconds, that leaves 200 in front and 0 in the background. With 600 and 300 the grace makes no
// difference. A negative elapsed time lengthens the wait: 60 + 5 = 65.
TEST(ModelResidencyPolicy, EffectiveTimeoutAndMemoryClass) {
    const ModelResidencyPolicy standard = ModelResidencyPolicy::defaultPolicy();
    EXPECT_EQ(standard, (ModelResidencyPolicy{60, 300}));
    struct Case {
        ModelResidencyPolicy policy;
        double since;
        bool frontmost;
        double remaining;
    };
    const Case cases[] = {
        {standard, 0, false, 60},      {standard, 0, true, 300},       {standard, 100, true, 200},
        {standard, 100, false, 0},     {{600, 300}, 0, true, 600},     {{600, 300}, 0, false, 600},
        {{300, 300}, 10, true, 290},   {{60, 0}, 10, true, 50},        {standard, -5, false, 65},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.policy.remainingDelay(c.since, c.frontmost), c.remaining)
            << c.policy.idleTimeout << "/" << c.policy.frontmostGrace << " " << c.since << " " << c.frontmost;
    // The limit itself still counts as small memory, the same boundary that picks the default
    // window size.
    EXPECT_FALSE(ModelResidencyPolicy::isLargeMemory(8'589'934'592ULL));
    EXPECT_TRUE(ModelResidencyPolicy::isLargeMemory(8'589'934'593ULL));
}

// Three threads ask for the model at the same moment: the first has to load it while the others
// wait and then share it, one at a time.
TEST(PrivacyFilterRuntime, ConcurrentCallersLoadTheRealModelOnce) {
    TARNWICK_REQUIRE_ORT();
    fixtures::TempDir folder;
    TARNWICK_MAKE_TEST_MODEL(folder.path(), "");
    std::atomic<int> opens{0};
    // Wraps the real opener just to count the calls.
    const SessionOpener counted = [&](const auto& library, const auto& model, std::int32_t threads) {
        ++opens;
        return ONNXRuntimeSession::opener()(library, model, threads);
    };
    // A time-out of zero turns idle unloading off, so no unload can add a second event to the
    // list.
    PrivacyFilterRuntime runtime(folder.path(), fixtures::ortLibrary(), Configuration(0, 0, 2),
                                 ModelResidencyPolicy{0, 0}, nullptr, counted);
    Events events;
    // The callback may use the runtime: it is never called under one of its locks.
    runtime.setOnStateChange([&](const State& state) {
        events(state);
        EXPECT_EQ(runtime.state(), state);
    });

    // Holds each thread until all three have arrived, so that they really compete for the first
    // load.
    std::latch start(3);
    std::atomic<int> inside{0}, most{0}, bodies{0};
    auto use = [&] {
        start.arrive_and_wait();
        runtime.withModel([&](PrivacyFilterModel& model) {
            // Counts the bodies running at once and keeps the highest value. The sleep below keeps
            // each body inside long enough for an overlap to be seen.
            most = std::max(most.load(), ++inside);
            EXPECT_FALSE(model.detect(u"Contact Varu Zada.", std::nullopt, [](double) {}, [] { return false; })
                             .empty());
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            --inside;
            ++bodies;
        });
    };
    std::thread first(use), second(use), third(use);
    first.join();
    second.join();
    third.join();
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(bodies, 3);
    EXPECT_EQ(most, 1);  // one inference at a time
    EXPECT_EQ(events.all(), std::vector<State>{State::loaded()});
    EXPECT_EQ(runtime.state(), State::loaded());
    // The runtime keeps the model after the last borrower has left.
    EXPECT_NE(runtime.currentModel(), nullptr);
}

// When a path is missing the answer cannot change, so the first failure is kept and repeated with
// the same reason. With both paths missing, the model files are reported first.
TEST(PrivacyFilterRuntime, MissingFilesAreRememberedForGood) {
    FakeModelFolder folder;
    struct Case {
        std::optional<std::filesystem::path> directory, library;
        const char* reason;
    };
    const Case cases[] = {
        {std::nullopt, "/opt/libonnxruntime.so.1",
         "model files not found (run scripts/fetch-model.sh for development builds)"},
        {std::nullopt, std::nullopt, "model files not found (run scripts/fetch-model.sh for development builds)"},
        {folder.dir.path(), std::nullopt, "ONNX Runtime library not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        CountingOpener opener;
        PrivacyFilterRuntime runtime(c.directory, c.library, Configuration(0, 0, 1), ModelResidencyPolicy{}, nullptr,
                                     opener.opener());
        Events events;
        // Called outside the load lock: the callback can use the runtime again.
        runtime.setOnStateChange([&](const State& state) {
            events(state);
            EXPECT_EQ(unavailableReason([&] { runtime.load(); }), c.reason);
        });
        // Construction does not report a missing path: the state changes only at the first use.
        EXPECT_EQ(runtime.state(), State::notLoaded());
        bool ran = false;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(unavailableReason([&] { runtime.withModel([&](PrivacyFilterModel&) { ran = true; }); }),
                      c.reason);
        EXPECT_EQ(unavailableReason([&] { runtime.load(); }), c.reason);
        // The completion callback of a prewarm must run even when loading fails, or this wait
        // would never end.
        std::latch warmed(1);
        runtime.prewarm([&] { warmed.count_down(); });
        warmed.wait();
        EXPECT_FALSE(ran);
        // The missing paths are noticed before any session is opened.
        EXPECT_EQ(opener.opens, 0);
        EXPECT_EQ(runtime.state(), State::unavailable(c.reason));
        // One announcement for all the attempts, including the load made from within the callback,
        // which would otherwise call itself without end.
        EXPECT_EQ(events.all(), std::vector<State>{State::unavailable(c.reason)});
    }
}

// A failed opening is announced as unavailable but leaves the state at not loaded, so the next use
// tries again. An error thrown by the caller's own work is passed on as it is and does not count
// against the model.
TEST(PrivacyFilterRuntime, OtherLoadFailuresAreRetriedAndBodyErrorsPassThrough) {
    FakeModelFolder folder;
    CountingOpener opener;
    opener.failuresLeft = 1;
    auto timers = std::make_unique<ManualTimerQueue>(1000);
    // Taken before ownership moves to the runtime. The queue itself stays at the same address, so
    // the reference is good for as long as the runtime lives.
    ManualTimerQueue& clock = *timers;
    PrivacyFilterRuntime runtime(folder.dir.path(), "/opt/libonnxruntime.so.1", Configuration(0, 0, 1),
                                 ModelResidencyPolicy{60, 0}, std::move(timers), opener.opener());
    // Set only now because it captures the runtime, which had to be built first.
    opener.onClose = [&] { expectLockFree(runtime); };
    Events events;
    runtime.setOnStateChange(std::ref(events));

    EXPECT_EQ(unavailableReason([&] { runtime.load(); }), "could not load ONNX Runtime: nope");
    EXPECT_EQ(runtime.state(), State::notLoaded());
    // The second opening succeeds, so this error can only come from the body, and it must arrive
    // with its own type.
    EXPECT_THROW(runtime.withModel([](PrivacyFilterModel&) -> int { throw std::logic_error("body"); }),
                 std::logic_error);
    EXPECT_EQ(opener.opens, 2);
    EXPECT_EQ(runtime.state(), State::loaded());
    // The body's return value is handed back to the caller.
    EXPECT_EQ(runtime.withModel([](PrivacyFilterModel& model) { return model.runtimeVersion(); }), "counting");
    EXPECT_EQ(events.all(),
              (std::vector<State>{State::unavailable("could not load ONNX Runtime: nope"), State::loaded()}));

    // The throwing body gave the model back: nothing holds it now.
    runtime.unloadIfIdle();
    EXPECT_EQ(runtime.state(), State::notLoaded());
    EXPECT_TRUE(clock.pendingCount() == 0);
    EXPECT_EQ(events.all().back(), State::notLoaded());
    // Unloading when nothing is loaded does nothing and announces nothing: the count stays at
    // unavailable, loaded, not loaded.
    runtime.unloadIfIdle();
    EXPECT_EQ(events.all().size(), 3u);
}

// Moves a manual clock through each policy and checks after every step both the state and whether
// the session has really been destroyed.
TEST(PrivacyFilterRuntime, UnloadsWhenIdleForLongEnough) {
    FakeModelFolder folder;
    // Steps: wait seconds (> 0), or change the frontmost flag (-1 to background, -2 to front);
    // then whether the model is still loaded.
    struct Case {
        const char* name;
        ModelResidencyPolicy policy;
        bool frontmost;
        std::vector<std::pair<double, bool>> steps;
    };
    const ModelResidencyPolicy standard = ModelResidencyPolicy::defaultPolicy();
    // A change of the flag keeps the time already spent idle. Going to the background after 30 of
    // 60 seconds leaves 30, so 29 more keep the model and another 1.5 release it. After 100
    // seconds nothing is left and the model goes at once. Coming to the front after 30 seconds
    // leaves 300 - 30 = 270, so it survives 250 more but not a further 21.
    const Case cases[] = {
        {"background", standard, false, {{59, true}, {1.5, false}}},
        {"frontmost", standard, true, {{200, true}, {99, true}, {1.5, false}}},
        {"leaves the front after 100 s", standard, true, {{100, true}, {-1, false}}},
        {"leaves the front after 30 s", standard, true, {{30, true}, {-1, true}, {29, true}, {1.5, false}}},
        {"comes to the front after 30 s", standard, false, {{30, true}, {-2, true}, {250, true}, {21, false}}},
        {"idle longer than the grace, frontmost", {600, 300}, true, {{599, true}, {1.5, false}}},
        {"idle longer than the grace, background", {600, 300}, false, {{599, true}, {1.5, false}}},
        {"no idle time-out", {0, 300}, true, {{1e6, true}, {-1, true}, {1e6, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountingOpener opener;
        auto timers = std::make_unique<ManualTimerQueue>(1000);
        ManualTimerQueue& clock = *timers;
        PrivacyFilterRuntime runtime(folder.dir.path(), "/opt/libonnxruntime.so.1", Configuration(0, 0, 1), c.policy,
                                     std::move(timers), opener.opener());
        int closed = 0;
        opener.onClose = [&] {
            ++closed;
            expectLockFree(runtime);
        };
        // Set before loading, so the first idle timer already uses the right delay.
        runtime.setAppIsFrontmost(c.frontmost);
        runtime.load();
        for (auto [step, loaded] : c.steps) {
            if (step < 0) runtime.setAppIsFrontmost(step == -2);
            // A flag change advances the clock by zero, which is still needed to fire a timer that
            // has just become due.
            clock.advance(std::max(step, 0.0));
            EXPECT_EQ(runtime.state(), loaded ? State::loaded() : State::notLoaded()) << "after step " << step;
            EXPECT_EQ(closed, loaded ? 0 : 1);  // unloading lets go of the model's session
        }
        // Asking for the state or changing the flag never loads the model again.
        EXPECT_EQ(opener.opens, 1);
        // A case that ends with the model loaded closes its session in the runtime's destructor,
        // and the callback would then use a runtime that is being destroyed.
        opener.onClose = nullptr;
    }
}

// While a caller has the model, no route may release it: a direct request to unload, the passing
// of time, or a change of the frontmost flag.
TEST(PrivacyFilterRuntime, NeverUnloadsUnderABorrower) {
    FakeModelFolder folder;
    CountingOpener opener;
    auto timers = std::make_unique<ManualTimerQueue>(1000);
    ManualTimerQueue& clock = *timers;
    PrivacyFilterRuntime runtime(folder.dir.path(), "/opt/libonnxruntime.so.1", Configuration(0, 0, 1),
                                 ModelResidencyPolicy::defaultPolicy(), std::move(timers), opener.opener());
    // Both requests report completion, though the second finds the model loaded or loading and
    // opens nothing.
    std::latch warmed(2);
    runtime.prewarm([&] { warmed.count_down(); });
    runtime.prewarm([&] { warmed.count_down(); });
    warmed.wait();
    EXPECT_EQ(opener.opens, 1);
    EXPECT_EQ(runtime.state(), State::loaded());
    ASSERT_EQ(clock.pendingCount(), 1u);
    runtime.withModel([&](PrivacyFilterModel&) {
        EXPECT_TRUE(clock.pendingCount() == 0);  // borrowing cancels the idle timer
        runtime.unloadIfIdle();
        clock.advance(1000);
        runtime.setAppIsFrontmost(true);
        EXPECT_EQ(runtime.state(), State::loaded());
        EXPECT_TRUE(clock.pendingCount() == 0);
    });
    // Returning the model starts a new idle timer.
    EXPECT_EQ(clock.pendingCount(), 1u);

    // An unchanged frontmost flag leaves the timer alone.
    const std::uint64_t scheduled = clock.scheduledCount();
    runtime.setAppIsFrontmost(true);
    EXPECT_EQ(clock.scheduledCount(), scheduled);
    runtime.setAppIsFrontmost(false);
    EXPECT_EQ(clock.scheduledCount(), scheduled + 1);
    // The delay is back to 60 seconds in the background, so 61 is just past it.
    clock.advance(61);
    EXPECT_EQ(runtime.state(), State::notLoaded());

    // The next use loads again.
    runtime.load();
    EXPECT_EQ(opener.opens, 2);
}

// Runs with real time and a real session to show that unloading destroys the model itself and does
// not merely change the state.
TEST(PrivacyFilterRuntime, IdleUnloadFreesTheRealModel) {
    TARNWICK_REQUIRE_ORT();
    fixtures::TempDir folder;
    TARNWICK_MAKE_TEST_MODEL(folder.path(), "");
    PrivacyFilterRuntime runtime(folder.path(), fixtures::ortLibrary(), Configuration(0, 0, 2), 0.05);
    // Opened by the callback on the change to not loaded, so the test waits for the event and not
    // for a guessed time.
    std::latch unloaded(1);
    runtime.setOnStateChange([&](const State& state) {
        if (state == State::notLoaded()) unloaded.count_down();
    });
    // A weak pointer watches the model without keeping it alive; a shared one here would prevent
    // the release being tested.
    std::weak_ptr<PrivacyFilterModel> model;
    runtime.withModel([&](PrivacyFilterModel&) { model = runtime.currentModel(); });
    ASSERT_FALSE(model.expired());
    unloaded.wait();
    // Holds only if the model is destroyed before the change is announced, so that order must be
    // kept.
    EXPECT_TRUE(model.expired());
    EXPECT_EQ(runtime.state(), State::notLoaded());
    EXPECT_EQ(runtime.currentModel(), nullptr);
}

// Builds the runtime from the application's folders and settings, then checks the chosen library,
// policy and configuration without loading a model.
TEST(PrivacyFilterRuntime, ApplicationRuntimeUsesThisMachinesDefaults) {
    TARNWICK_REQUIRE_ORT();
    // Answers 1 for the thread setting and 0 for any other key, so the remaining values must come
    // from the built-in defaults.
    struct OneThread final : UserDefaults {
        std::int64_t integer(std::string_view key) const override { return key == "TarnwickModelThreads" ? 1 : 0; }
    } defaults;
    // Run from the build tree: its resources folder leads to the library setup put in place.
    PrivacyFilterRuntime runtime(ApplicationFolders::current(), ModelResidencyPolicy::defaultPolicy(), &defaults);
    // Stops the test here if there is no library, since the next line dereferences the path.
    ASSERT_TRUE(runtime.runtimeLibrary().has_value());
    // Compares the files and not the spelling of the paths, so a symbolic link to the same library
    // also passes.
    EXPECT_TRUE(std::filesystem::equivalent(*runtime.runtimeLibrary(), fixtures::ortLibrary()));
    EXPECT_EQ(runtime.residency(), ModelResidencyPolicy::defaultPolicy());
    EXPECT_EQ(runtime.state(), State::notLoaded());  // nothing is loaded up front

    const Configuration standard = PrivacyFilterRuntime::defaultConfiguration(&defaults);
    // The runtime and the direct call read the same settings, so they must reach the same
    // configuration.
    EXPECT_EQ(runtime.configuration(), standard);
    EXPECT_EQ(standard.window(), Configuration::defaultWindow());
    EXPECT_EQ(standard.margin(), 256);
    EXPECT_EQ(standard.recallPush(), 0.0f);
    EXPECT_EQ(standard.windowing(), Windowing::Strategy::balanced);
    // The thread setting is checked only when this environment variable is not set, so a machine
    // that sets it does not fail here.
    if (!std::getenv("TARNWICK_THREADS")) {
        EXPECT_EQ(standard.threads(), 1);
    }
}
