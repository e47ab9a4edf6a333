/*
 * Runs a token classification model through the function table bound from the runtime library. The
 * constructor binds the table, then creates environment, options, session and memory info in that
 * order, undoing everything if a step fails. Each run wraps the ids and a mask of ones as tensors
 * over existing memory, checks the shape and element type of the result, and copies the logits out
 * before the runtime's values are released. The runtime creates and joins its workers through the
 * two thread hooks, which pass ownership of small heap objects between threads.
 */
#include "model/ONNXRuntimeSession.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>

namespace tarnwick {

namespace ort {
// What a thread handle points to: the thread made by WorkerThreads::create.
struct CustomThreadHandle {
    pthread_t thread;
};
}  // namespace ort

namespace WorkerThreads {

namespace {

struct Start {
    ort::ThreadWorkerFn worker;
    void* parameter;
};

// Takes over the heap-allocated Start and frees it once the worker function returns, on the new
// thread itself.
void* body(void* raw) {
    const std::unique_ptr<Start> start(static_cast<Start*>(raw));
    start->worker(start->parameter);
    return nullptr;
}

// Normal time-sharing priority, whatever the creating thread runs at: inference works for a
// user who is waiting on it.
int startThread(pthread_t& thread, Start* start) {
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0) return EAGAIN;
    sched_param parameters{};
    parameters.sched_priority = 0;
    ::pthread_attr_setinheritsched(&attributes, PTHREAD_EXPLICIT_SCHED);
    ::pthread_attr_setschedpolicy(&attributes, SCHED_OTHER);
    ::pthread_attr_setschedparam(&attributes, &parameters);
    // The policy and priority set above take effect only because of PTHREAD_EXPLICIT_SCHED; by
    // default a new thread inherits its creator's scheduling and ignores them.
    int result = ::pthread_create(&thread, &attributes, body, start);
    ::pthread_attr_destroy(&attributes);
    // EPERM means the process may not set this scheduling. A worker with inherited scheduling is
    // better than none, so the second try uses default attributes. No thread ran in the first try,
    // so start is still unused.
    if (result == EPERM) result = ::pthread_create(&thread, nullptr, body, start);
    return result;
}

}  // namespace

const ort::CustomThreadHandle* create(void*, ort::ThreadWorkerFn worker, void* parameter) {
    if (!worker) return nullptr;
    auto start = std::make_unique<Start>(Start{worker, parameter});
    auto handle = std::make_unique<ort::CustomThreadHandle>();
    // On failure no thread has seen start, so both unique_ptrs free their objects here.
    if (startThread(handle->thread, start.get()) != 0) return nullptr;
    start.release();  // the thread owns it now
    ::pthread_setname_np(handle->thread, "tarnwick.ort");
    return handle.release();
}

void join(const ort::CustomThreadHandle* thread) {
    if (!thread) return;
    // The handle is freed only after the join has returned, and it must not be used or joined
    // again.
    const std::unique_ptr<const ort::CustomThreadHandle> owned(thread);
    ::pthread_join(owned->thread, nullptr);
}

}  // namespace WorkerThreads

namespace {

using RuntimeError = InferenceSession::RuntimeError;

// Consumes the status: the text belongs to it, so it is copied into a string before the status is
// released.
std::string statusMessage(const ort::Api& api, ort::Status* status) {
    const char* text = api.GetErrorMessage(status);
    std::string message = text && *text ? text : "unknown ONNX Runtime error";
    api.ReleaseStatus(status);
    return message;
}

std::string shapeText(const std::vector<std::int64_t>& dimensions) {
    std::string text = "[";
    for (std::size_t i = 0; i < dimensions.size(); ++i) {
        if (i) text += ", ";
        text += std::to_string(dimensions[i]);
    }
    return text + "]";
}

// The values of one pass, released in this order whatever happens.
struct Pass {
    // A reference to the session's table, which must outlive the pass because the destructor calls
    // through it.
    const ort::Api& api;
    ort::TensorTypeAndShapeInfo* info = nullptr;
    ort::Value* ids = nullptr;
    ort::Value* mask = nullptr;
    ort::Value* output = nullptr;

    ~Pass() {
        if (info) api.ReleaseTensorTypeAndShapeInfo(info);
        if (ids) api.ReleaseValue(ids);
        if (mask) api.ReleaseValue(mask);
        if (output) api.ReleaseValue(output);
    }
    // A null status means success. Throwing unwinds the pass, so whatever was created so far is
    // released by the destructor.
    void check(ort::Status* status) const {
        if (status) throw RuntimeError(statusMessage(api, status));
    }
};

}  // namespace

ONNXRuntimeSession::ONNXRuntimeSession(const std::filesystem::path& library, const std::filesystem::path& model,
                                       std::int32_t threads) {
    const ort::Library bound = ort::Library::open(library);
    // The table is copied into the member first, because the failure path below releases through
    // api_.
    api_ = bound.api;
    apiVersion_ = bound.apiVersion;
    version_ = bound.version;

    ort::SessionOptions* options = nullptr;
    // The destructor does not run when a constructor throws, so this lambda cleans up by hand. It
    // copies the message, frees the options if they exist, and lets release() drop the members
    // created so far, the others still being null.
    auto check = [&](ort::Status* status) {
        if (!status) return;
        const std::string message = statusMessage(api_, status);
        if (options) api_.ReleaseSessionOptions(options);
        release();
        throw RuntimeError(message);
    };
    check(api_.CreateEnv(ort::loggingLevelWarning, "tarnwick", &env_));
    check(api_.DisableTelemetryEvents(env_));
    check(api_.CreateSessionOptions(&options));
    check(api_.SetIntraOpNumThreads(options, threads));
    check(api_.SetInterOpNumThreads(options, 1));
    check(api_.SetSessionGraphOptimizationLevel(options, ort::graphOptimizationAll));
    // Both hooks must be in the options before CreateSession, which sets up the worker threads
    // from them.
    check(api_.SessionOptionsSetCustomCreateThreadFn(options, &WorkerThreads::create));
    check(api_.SessionOptionsSetCustomJoinThreadFn(options, &WorkerThreads::join));
    // Idle workers would otherwise spin for a while after every pass, taking cores from the
    // tokenising and decoding around the passes and from everything else the machine runs.
    check(api_.AddSessionConfigEntry(options, "session.intra_op.allow_spinning", "0"));
    check(api_.CreateSession(env_, model.c_str(), options, &session_));
    check(api_.CreateCpuMemoryInfo(ort::arenaAllocator, ort::memTypeDefault, &memoryInfo_));
    // The session keeps what it needs from the options, so they can go once it exists.
    api_.ReleaseSessionOptions(options);
}

ONNXRuntimeSession::~ONNXRuntimeSession() {
    release();
}

// The session goes before the environment it was created in. Nulling the pointers makes a second
// call, such as the destructor's after an explicit release, do nothing, and makes a later run
// throw.
void ONNXRuntimeSession::release() {
    if (memoryInfo_) api_.ReleaseMemoryInfo(memoryInfo_);
    if (session_) api_.ReleaseSession(session_);
    if (env_) api_.ReleaseEnv(env_);
    memoryInfo_ = nullptr;
    session_ = nullptr;
    env_ = nullptr;
}

InferenceSession::Output ONNXRuntimeSession::run(std::span<const std::int64_t> ids) {
    if (!session_) throw RuntimeError("the inference session has been released");
    const std::size_t n = ids.size();
    // Must happen before the mask tensor is made, since growing may move the buffer. A longer mask
    // serves shorter inputs: with 512 ones stored and n = 100, the tensor covers just the first
    // 800 bytes.
    if (mask_.size() < n) mask_.assign(n, 1);
    const std::int64_t shape[2] = {1, static_cast<std::int64_t>(n)};
    const std::size_t bytes = n * sizeof(std::int64_t);

    Pass pass{api_};
    // The runtime takes writable pointers but only reads inputs.
    pass.check(api_.CreateTensorWithDataAsOrtValue(memoryInfo_, const_cast<std::int64_t*>(ids.data()), bytes, shape,
                                                   2, ort::elementTypeInt64, &pass.ids));
    pass.check(api_.CreateTensorWithDataAsOrtValue(memoryInfo_, mask_.data(), bytes, shape, 2, ort::elementTypeInt64,
                                                   &pass.mask));
    static const char* const inputNames[] = {"input_ids", "attention_mask"};
    static const char* const outputNames[] = {"logits"};
    const ort::Value* const inputs[] = {pass.ids, pass.mask};
    // pass.output is null on entry, which asks the runtime to allocate the result itself; Pass
    // then owns it. Names and values are matched by position, so both input arrays must keep the
    // same order.
    pass.check(api_.Run(session_, nullptr, inputNames, inputs, 2, outputNames, 1, &pass.output));

    pass.check(api_.GetTensorTypeAndShape(pass.output, &pass.info));
    std::size_t count = 0;
    pass.check(api_.GetDimensionsCount(pass.info, &count));
    std::vector<std::int64_t> dimensions(count, 0);
    pass.check(api_.GetDimensions(pass.info, dimensions.data(), count));
    const auto tokens = static_cast<std::int64_t>(n);
    // The expected shape is [1, n, classes]. Testing count first keeps the indexing in range. The
    // last condition ensures that n * classes * sizeof(float) fits in size_t, and max(n, 1) avoids
    // dividing by zero for empty input.
    const bool shaped = count == 3 && dimensions[0] == 1 && dimensions[1] == tokens && dimensions[2] > 0 &&
                        static_cast<std::uint64_t>(dimensions[2]) <=
                            std::numeric_limits<std::size_t>::max() / sizeof(float) / std::max<std::size_t>(n, 1);
    if (!shaped) throw RuntimeError("unexpected output shape " + shapeText(dimensions));
    // Any other element type (a float16 model, say) has fewer bytes than the copy below reads.
    int elementType = 0;
    pass.check(api_.GetTensorElementType(pass.info, &elementType));
    if (elementType != ort::elementTypeFloat)
        throw RuntimeError("unexpected output element type " + std::to_string(elementType));
    void* data = nullptr;
    pass.check(api_.GetTensorMutableData(pass.output, &data));
    if (!data) throw RuntimeError("empty output");

    Output output;
    output.classes = dimensions[2];
    const auto* values = static_cast<const float*>(data);
    // For 3 tokens and 5 classes this copies 15 floats, one row per token. The data belongs to
    // pass.output, so it has to be copied before pass is destroyed.
    output.logits.assign(values, values + n * static_cast<std::size_t>(output.classes));
    return output;
}

SessionOpener ONNXRuntimeSession::opener() {
    // Captures nothing, so the opener can be kept and called at any time; errors from the
    // constructor reach its caller.
    return [](const std::filesystem::path& library, const std::filesystem::path& model, std::int32_t threads) {
        return std::make_unique<ONNXRuntimeSession>(library, model, threads);
    };
}

}  // namespace tarnwick
