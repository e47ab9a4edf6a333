/*
 * Checks the ONNX Runtime binding from the outside in: loading the library, calling the raw
 * function table, running a model through the session, and the thread hooks beneath it. Load
 * failures are provoked with a fake library that has to be configured before each session opens
 * it, since both sides share its state. The other session tests need the real runtime and a model
 * generated into a temporary folder. Errors are compared as text, and thread cleanup is checked by
 * counting live threads by name, so the counts depend on no other session being alive in the
 * process.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <pthread.h>
#include <sched.h>

#include <fstream>
#include <thread>

#include "model/ONNXRuntimeSession.hpp"
#include "model/OrtApi.hpp"
#include "tests/model/OrtFixtures.hpp"

using namespace tarnwick;
namespace fs = std::filesystem;

namespace {

// Only the session's own error type becomes text; another exception passes through and fails the
// test. The fixed text for "nothing thrown" matches none of the expected messages, so a missing
// error shows up as a mismatch.
std::string failure(const std::function<void()>& work) {
    try {
        work();
    } catch (const InferenceSession::RuntimeError& error) {
        return error.description();
    }
    return "(no error)";
}

// Threads the runtime made through the worker-thread hooks and that are still running.
int workerThreads() {
    int count = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        // A thread can end between the listing and this open. The read then fails, the name stays
        // empty and the thread is not counted.
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        // The name is compared whole, which works because its 12 characters fit the 15 that Linux
        // keeps for a thread name.
        if (name == "tarnwick.ort") ++count;
    }
    return count;
}

// The stand-in runtime, opened by the test to steer it; the session opens the same instance.
struct FakeLibrary {
    // This handle is not closed between cases, so the library stays mapped, with its settings and
    // counters, after a failed session has dropped its own handle.
    void* handle = ::dlopen(TARNWICK_TEST_FAKE_ORT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    // The version may be null, and an empty slot of -1 leaves the table complete. The settings
    // apply to the next session that opens the library.
    void configure(const char* version, bool base, unsigned newest, int emptySlot = -1) const {
        // A symbol lookup carries no type, so this signature has to match the fake's exported
        // function exactly; that is why the flag travels as an int.
        auto set = reinterpret_cast<void (*)(const char*, int, unsigned, int)>(
            ::dlsym(handle, "tarnwick_fake_ort_configure"));
        set(version, base ? 1 : 0, newest, emptySlot);
    }
    unsigned lastRequested() const {
        return reinterpret_cast<unsigned (*)()>(::dlsym(handle, "tarnwick_fake_ort_last_requested"))();
    }
    // The cases expect 1 or 0 and not a running total, so the count has to start over with each
    // configure call.
    int releasedStatuses() const {
        return reinterpret_cast<int (*)()>(::dlsym(handle, "tarnwick_fake_ort_released_statuses"))();
    }
};

}  // namespace

TEST(ONNXRuntimeSession, LoadFailuresSayWhatWentWrong) {
    // The text after this prefix comes from the system's loader and can differ between systems, so
    // only the front is compared.
    EXPECT_TRUE(failure([] { ONNXRuntimeSession("/nonexistent/libonnxruntime.so.1", "m.onnx", 1); })
                    .starts_with("could not load ONNX Runtime: /nonexistent/libonnxruntime.so.1: "));
    EXPECT_EQ(failure([] { ONNXRuntimeSession(TARNWICK_TEST_NOT_ORT_LIBRARY, "m.onnx", 1); }),
              "OrtGetApiBase not found in libtarnwick_not_ort.so");

    // The API version asked for follows the library's own version text; the fake's table
    // fails the first call after binding, with a status of its own.
    const std::string refused = "fake environment refused";
    // The first four fields set up the fake; the last two are the API version it should have been
    // asked for and the error that should come out.
    struct Case {
        const char* version;
        bool base;
        unsigned newest;
        int emptySlot;
        unsigned requested;
        std::string message;
    };
    // The minor number becomes the API version, held between 10 and 32: "1.31.1" asks for 31,
    // "1.40.2" for 32 and "1.9.0" for 10, which a library ending at 9 refuses. A null text or
    // another major version falls back to 32. Without a base nothing can be asked, so the last
    // request stays 0 while the message names 32.
    const Case cases[] = {
        {"1.31.1", true, 31, -1, 31, refused},
        {"1.22.0-rev", true, 22, -1, 22, refused},
        {"1.40.2", true, 40, -1, 32, refused},  // newer than this code knows: its newest table
        {nullptr, true, 40, -1, 32, refused},
        {"2.1.0", true, 40, -1, 32, refused},
        {"1.31.1", true, 30, -1, 31, "ONNX Runtime does not support API version 31"},
        {"1.9.0", true, 9, -1, 10, "ONNX Runtime does not support API version 10"},
        {"1.31.1", false, 31, -1, 0, "ONNX Runtime does not support API version 32"},
        // A table without one of the entries used fails at binding, not at the call.
        {"1.31.1", true, 31, 198, 31, "ONNX Runtime has no SessionOptionsSetCustomJoinThreadFn"},
        {"1.31.1", true, 31, 2, 31, "ONNX Runtime has no GetErrorMessage"},
    };
    FakeLibrary fake;
    // The calls below go through symbols looked up with this handle, so a failed load must end the
    // test here.
    ASSERT_NE(fake.handle, nullptr) << ::dlerror();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version ? c.version : "(no version)");
        fake.configure(c.version, c.base, c.newest, c.emptySlot);
        // The model file need not exist, because each case fails before a model is opened.
        EXPECT_EQ(failure([] { ONNXRuntimeSession(TARNWICK_TEST_FAKE_ORT_LIBRARY, "m.onnx", 1); }), c.message);
        EXPECT_EQ(fake.lastRequested(), c.requested);
        // The refused environment hands over one status, which the session must release after
        // reading its message. The other cases fail before a call that returns a status, so there
        // is nothing to release.
        EXPECT_EQ(fake.releasedStatuses(), c.message == refused ? 1 : 0);
    }
}

// Entries are bound by their position in the table, so a wrong position would silently call
// another function. Each call is therefore judged by an effect that its name promises, not just by
// success.
TEST(ONNXRuntimeSession, TableEntriesBehaveAsTheirNames) {
    TARNWICK_REQUIRE_ORT();
    const ort::Library library = ort::Library::open(fixtures::ortLibrary());
    EXPECT_EQ(library.apiVersion, ort::requestedApiVersion(library.version.c_str()));
    EXPECT_GE(library.apiVersion, ort::oldestApiVersion);
    // A reference into the library object, which must therefore outlive the calls made below.
    const ort::Api& api = library.api;
    // A null status means success. Otherwise the caller owns the status, and its message has to be
    // read before the release because the text belongs to it.
    auto ok = [&](ort::Status* status) {
        if (!status) return true;
        ADD_FAILURE() << api.GetErrorMessage(status);
        api.ReleaseStatus(status);
        return false;
    };
    // The counterpart for calls that should fail: the text is copied into a string first, so it
    // survives the release of the status.
    auto message = [&](ort::Status* status) {
        if (!status) return std::string("(success)");
        std::string text = api.GetErrorMessage(status);
        api.ReleaseStatus(status);
        return text;
    };

    ort::Env* env = nullptr;
    ASSERT_TRUE(ok(api.CreateEnv(ort::loggingLevelWarning, "tarnwick-test", &env)));
    ASSERT_NE(env, nullptr);
    EXPECT_TRUE(ok(api.DisableTelemetryEvents(env)));

    ort::SessionOptions* options = nullptr;
    ASSERT_TRUE(ok(api.CreateSessionOptions(&options)));
    EXPECT_TRUE(ok(api.SetIntraOpNumThreads(options, 3)));
    EXPECT_TRUE(ok(api.SetInterOpNumThreads(options, 1)));
    EXPECT_TRUE(ok(api.SetSessionGraphOptimizationLevel(options, ort::graphOptimizationAll)));
    // A setter that merely stores a number would accept 7; the refusal shows that this entry
    // checks for a known optimization level.
    EXPECT_NE(message(api.SetSessionGraphOptimizationLevel(options, 7)), "(success)");
    // Both hooks have to be in the options before the session is created, because that is when the
    // thread pool starts.
    EXPECT_TRUE(ok(api.SessionOptionsSetCustomCreateThreadFn(options, &WorkerThreads::create)));
    EXPECT_TRUE(ok(api.SessionOptionsSetCustomJoinThreadFn(options, &WorkerThreads::join)));
    // With spinning off, idle workers sleep instead of keeping a core busy while they wait for
    // work.
    EXPECT_TRUE(ok(api.AddSessionConfigEntry(options, "session.intra_op.allow_spinning", "0")));

    // A file that is not there: the status names it.
    ort::Session* session = nullptr;
    EXPECT_NE(message(api.CreateSession(env, "/nonexistent/model.onnx", options, &session))
                  .find("/nonexistent/model.onnx"),
              std::string::npos);
    EXPECT_EQ(session, nullptr);

    fixtures::TempDir folder;
    TARNWICK_MAKE_TEST_MODEL(folder.path(), "");
    // A configuration entry takes effect: told to expect the runtime's own model format, the
    // session refuses the ONNX file.
    ort::SessionOptions* otherFormat = nullptr;
    ASSERT_TRUE(ok(api.CreateSessionOptions(&otherFormat)));
    EXPECT_TRUE(ok(api.AddSessionConfigEntry(otherFormat, "session.load_model_format", "ORT")));
    // The temporary path lives until the end of the full expression, so its character pointer
    // stays valid for the call.
    EXPECT_NE(message(api.CreateSession(env, (folder.path() / "model_q4.onnx").c_str(), otherFormat, &session)),
              "(success)");
    EXPECT_EQ(session, nullptr);
    api.ReleaseSessionOptions(otherFormat);

    // Three intra-op threads: the pool adds two workers, made and joined by the hooks.
    ASSERT_TRUE(ok(api.CreateSession(env, (folder.path() / "model_q4.onnx").c_str(), options, &session)));
    EXPECT_EQ(workerThreads(), 2);
    // The options can go as soon as the session exists; the run below works without them.
    api.ReleaseSessionOptions(options);

    ort::MemoryInfo* memory = nullptr;
    ASSERT_TRUE(ok(api.CreateCpuMemoryInfo(ort::arenaAllocator, ort::memTypeDefault, &memory)));
    // The test model takes character codes as token ids. The tensors point into these arrays, so
    // the arrays must stay alive and in place until the tensors are released.
    std::int64_t ids[3] = {'1', 'x', '2'};
    std::int64_t mask[3] = {1, 1, 0};
    const std::int64_t shape[2] = {1, 3};
    ort::Value* inputs[2] = {};
    // The size is given in bytes, 24 for three 64-bit ids, while the 2 after the shape is the
    // number of dimensions.
    ASSERT_TRUE(ok(api.CreateTensorWithDataAsOrtValue(memory, ids, sizeof ids, shape, 2, ort::elementTypeInt64,
                                                      &inputs[0])));
    ASSERT_TRUE(ok(api.CreateTensorWithDataAsOrtValue(memory, mask, sizeof mask, shape, 2, ort::elementTypeInt64,
                                                      &inputs[1])));
    void* data = nullptr;
    ASSERT_TRUE(ok(api.GetTensorMutableData(inputs[0], &data)));
    EXPECT_EQ(data, static_cast<void*>(ids));  // wrapped in place, not copied

    ort::TensorTypeAndShapeInfo* info = nullptr;
    ASSERT_TRUE(ok(api.GetTensorTypeAndShape(inputs[1], &info)));
    int type = 0;
    ASSERT_TRUE(ok(api.GetTensorElementType(info, &type)));
    EXPECT_EQ(type, ort::elementTypeInt64);
    std::size_t count = 0;
    ASSERT_TRUE(ok(api.GetDimensionsCount(info, &count)));
    EXPECT_EQ(count, 2u);
    std::int64_t dimensions[2] = {};
    ASSERT_TRUE(ok(api.GetDimensions(info, dimensions, 2)));
    EXPECT_EQ(dimensions[0], 1);
    EXPECT_EQ(dimensions[1], 3);
    api.ReleaseTensorTypeAndShapeInfo(info);

    // Names and values are paired by position, so this order must match that of the inputs array.
    const char* inputNames[] = {"input_ids", "attention_mask"};
    const char* outputNames[] = {"logits"};
    // Left null so that the runtime allocates the result, which then has to be released here.
    ort::Value* output = nullptr;
    ASSERT_TRUE(ok(api.Run(session, nullptr, inputNames, inputs, 2, outputNames, 1, &output)));
    ASSERT_TRUE(ok(api.GetTensorTypeAndShape(output, &info)));
    ASSERT_TRUE(ok(api.GetTensorElementType(info, &type)));
    EXPECT_EQ(type, ort::elementTypeFloat);
    std::int64_t outputShape[3] = {};
    ASSERT_TRUE(ok(api.GetDimensions(info, outputShape, 3)));
    EXPECT_EQ((std::vector<std::int64_t>(outputShape, outputShape + 3)), (std::vector<std::int64_t>{1, 3, 33}));
    ASSERT_TRUE(ok(api.GetTensorMutableData(output, &data)));
    // Points into the output value and is valid only until that is released. The values lie row by
    // row, 33 per token: class 0 of the second token is at 1 * 33 + 0 = 33, class 21 of the third
    // at 2 * 33 + 21 = 87.
    const auto* logits = static_cast<const float*>(data);
    EXPECT_EQ(logits[0 * 33 + 21], 5.0f);  // a digit leans to B-private_phone
    EXPECT_EQ(logits[1 * 33 + 0], 5.0f);   // a letter to O
    EXPECT_EQ(logits[2 * 33 + 21], 0.0f);  // masked out
    api.ReleaseTensorTypeAndShapeInfo(info);
    api.ReleaseValue(output);
    api.ReleaseValue(inputs[0]);
    api.ReleaseValue(inputs[1]);
    api.ReleaseMemoryInfo(memory);
    api.ReleaseSession(session);
    // Counted before the environment goes, so the zero shows that releasing the session alone
    // joins its workers.
    EXPECT_EQ(workerThreads(), 0);
    api.ReleaseEnv(env);
}

TEST(ONNXRuntimeSession, RunsTheModelAndReleasesOnce) {
    TARNWICK_REQUIRE_ORT();
    fixtures::TempDir folder;
    TARNWICK_MAKE_TEST_MODEL(folder.path(), "");
    ONNXRuntimeSession session(fixtures::ortLibrary(), folder.path() / "model_q4.onnx", 3);
    EXPECT_NE(session.version(), "?");
    EXPECT_EQ(session.apiVersion(), ort::requestedApiVersion(session.version().c_str()));
    // The calling thread does a share of the work, so a request for three threads adds two.
    EXPECT_EQ(workerThreads(), 2);

    for (const std::vector<std::int64_t>& ids : {std::vector<std::int64_t>{'7'}, {'a', '5', ' ', '6', 'b'}}) {
        SCOPED_TRACE(ids.size());
        const InferenceSession::Output output = session.run(ids);
        ASSERT_EQ(output.classes, 33);
        // One row of 33 per token, flattened: the five ids of the second pass give 165 values. The
        // check must stop the test on a mismatch, as the loop below indexes by it.
        ASSERT_EQ(output.logits.size(), ids.size() * 33);
        for (std::size_t t = 0; t < ids.size(); ++t) {
            const bool digit = ids[t] >= '0' && ids[t] <= '9';
            EXPECT_EQ(output.logits[t * 33 + 0], digit ? 0.0f : 5.0f);
            EXPECT_EQ(output.logits[t * 33 + 22], digit ? 5.0f : 0.0f);
        }
    }
    // A longer pass after a shorter one: the attention mask grows with it.
    EXPECT_EQ(session.run(std::vector<std::int64_t>(300, '9')).logits[299 * 33 + 23], 5.0f);

    session.release();
    EXPECT_EQ(workerThreads(), 0);
    // A second release must do nothing, since the runtime's objects are already gone.
    session.release();
    EXPECT_THROW(session.run(std::vector<std::int64_t>{'1'}), InferenceSession::RuntimeError);
}

TEST(ONNXRuntimeSession, RefusesModelsItCannotRead) {
    TARNWICK_REQUIRE_ORT();
    struct Case {
        const char* options;
        std::string message;
    };
    // Two ids go in, so the only acceptable shape is one batch, two tokens and at least one class.
    // For float16, 66 values take 132 bytes, where reading them as floats would take 264.
    const Case cases[] = {
        {"--classes 0", "unexpected output shape [1, 2, 0]"},
        {"--output-shape flat", "unexpected output shape [2, 33]"},
        {"--output-shape batch2", "unexpected output shape [2, 2, 33]"},
        // Half-precision logits hold half the bytes a float copy would read.
        {"--output-type float16", "unexpected output element type 10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        fixtures::TempDir folder;
        TARNWICK_MAKE_TEST_MODEL(folder.path(), c.options);
        // Creating the session succeeds for these models; the output is judged when a run returns
        // it.
        ONNXRuntimeSession session(fixtures::ortLibrary(), folder.path() / "model_q4.onnx", 1);
        const std::vector<std::int64_t> ids{'1', 'x'};
        EXPECT_EQ(failure([&] { session.run(ids); }), c.message);
        EXPECT_EQ(failure([&] { session.run(ids); }), c.message);  // still usable
    }

    // The runtime's own message; the environment and threads made so far are gone again.
    fixtures::TempDir empty;
    fixtures::writeFile(empty.path() / "model_q4.onnx", "not a model");
    const std::string message =
        failure([&] { ONNXRuntimeSession(fixtures::ortLibrary(), empty.path() / "model_q4.onnx", 3); });
    EXPECT_NE(message.find("model_q4.onnx"), std::string::npos) << message;
    // A constructor that throws does not get its own destructor run, so it has to undo its
    // finished steps by other means.
    EXPECT_EQ(workerThreads(), 0);
}

TEST(WorkerThreads, RunAtNormalPriorityWhateverTheCaller) {
    // Without a function to run, no thread is made and the null handle reports it; joining null
    // must be harmless.
    EXPECT_EQ(WorkerThreads::create(nullptr, nullptr, nullptr), nullptr);
    WorkerThreads::join(nullptr);

    // Made from a background-class (batch) thread, a worker still runs in the normal class.
    struct Seen {
        // Not a valid policy, so a worker that never ran cannot pass the check at the end.
        int policy = -1;
        std::string name;
    } seen;
    // A separate thread takes the batch policy, which leaves the test's own thread unchanged. New
    // threads inherit their creator's policy by default, so the worker is in the normal class only
    // if creation sets that explicitly.
    std::thread maker([&] {
        sched_param none{};
        // Batch scheduling accepts only priority 0. A failed assertion leaves just this lambda,
        // and the policy check after the join then fails too.
        ASSERT_EQ(::pthread_setschedparam(::pthread_self(), SCHED_BATCH, &none), 0);
        const ort::CustomThreadHandle* thread = WorkerThreads::create(
            nullptr,
            [](void* parameter) {
                auto* out = static_cast<Seen*>(parameter);
                out->policy = ::sched_getscheduler(0);
            },
            &seen);
        ASSERT_NE(thread, nullptr);
        // The join also guarantees that the worker's write to the shared struct is finished before
        // it is read.
        WorkerThreads::join(thread);
    });
    maker.join();
    EXPECT_EQ(seen.policy, SCHED_OTHER);
}
