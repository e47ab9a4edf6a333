#pragma once
// The few ONNX Runtime C entry points the model uses, bound by position in the function table
// that the library's exported "OrtGetApiBase" hands out. Nothing of the runtime is linked.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace tarnwick::ort {

struct Env;
struct Status;
struct SessionOptions;
struct Session;
struct MemoryInfo;
struct Value;
struct RunOptions;
struct TensorTypeAndShapeInfo;
struct CustomThreadHandle;

using ThreadWorkerFn = void (*)(void* parameter);
using CustomCreateThreadFn = const CustomThreadHandle* (*)(void* options, ThreadWorkerFn worker, void* parameter);
using CustomJoinThreadFn = void (*)(const CustomThreadHandle* thread);

// The table layout is fixed per API version; every slot used here exists from version 10 on.
inline constexpr std::uint32_t oldestApiVersion = 10;
inline constexpr std::uint32_t newestApiVersion = 32;

inline constexpr int loggingLevelWarning = 2;
inline constexpr int graphOptimizationAll = 99;
inline constexpr int arenaAllocator = 1;
inline constexpr int memTypeDefault = 0;
inline constexpr int elementTypeFloat = 1;
inline constexpr int elementTypeInt64 = 7;

// The table entries, by the runtime's published names.
struct Api {
    const char* (*GetErrorMessage)(const Status*);
    Status* (*CreateEnv)(int loggingLevel, const char* logId, Env** out);
    Status* (*DisableTelemetryEvents)(const Env*);
    Status* (*CreateSession)(const Env*, const char* modelPath, const SessionOptions*, Session** out);
    Status* (*Run)(Session*, const RunOptions*, const char* const* inputNames, const Value* const* inputs,
                   std::size_t inputCount, const char* const* outputNames, std::size_t outputCount, Value** outputs);
    Status* (*CreateSessionOptions)(SessionOptions** out);
    Status* (*SetSessionGraphOptimizationLevel)(SessionOptions*, int level);
    Status* (*SetIntraOpNumThreads)(SessionOptions*, int threads);
    Status* (*SetInterOpNumThreads)(SessionOptions*, int threads);
    Status* (*CreateTensorWithDataAsOrtValue)(const MemoryInfo*, void* data, std::size_t byteLength,
                                              const std::int64_t* shape, std::size_t shapeLength, int elementType,
                                              Value** out);
    Status* (*GetTensorMutableData)(Value*, void** out);
    Status* (*GetTensorElementType)(const TensorTypeAndShapeInfo*, int* out);
    Status* (*GetDimensionsCount)(const TensorTypeAndShapeInfo*, std::size_t* out);
    Status* (*GetDimensions)(const TensorTypeAndShapeInfo*, std::int64_t* values, std::size_t count);
    Status* (*GetTensorTypeAndShape)(const Value*, TensorTypeAndShapeInfo** out);
    Status* (*CreateCpuMemoryInfo)(int allocatorType, int memType, MemoryInfo** out);
    void (*ReleaseEnv)(Env*);
    void (*ReleaseStatus)(Status*);
    void (*ReleaseMemoryInfo)(MemoryInfo*);
    void (*ReleaseSession)(Session*);
    void (*ReleaseValue)(Value*);
    void (*ReleaseTensorTypeAndShapeInfo)(TensorTypeAndShapeInfo*);
    void (*ReleaseSessionOptions)(SessionOptions*);
    Status* (*SessionOptionsSetCustomCreateThreadFn)(SessionOptions*, CustomCreateThreadFn);
    Status* (*SessionOptionsSetCustomJoinThreadFn)(SessionOptions*, CustomJoinThreadFn);
    Status* (*AddSessionConfigEntry)(SessionOptions*, const char* key, const char* value);

    // Reads the entries from a table of at least 199 slots; throws InferenceSession::RuntimeError
    // when one of them is empty, so that a short or foreign table fails here and not in a call.
    static Api bind(const void* const* table);
};

// The API version to ask a runtime for, from its version text ("1.31.1" asks for 31): the minor
// number of a 1.x release, capped at the newest version this code knows and raised to the oldest
// it can use; the newest when the text is absent or not of that form.
std::uint32_t requestedApiVersion(const char* versionText);

// A runtime library opened and bound. Once bound it is never closed: sessions and the runtime's
// own threads may still refer to it until the process ends.
struct Library {
    void* handle = nullptr;
    Api api{};
    std::uint32_t apiVersion = 0;
    std::string version;  // "?" when the library reports none

    // Opens the file (RTLD_NOW | RTLD_LOCAL) and binds its table; throws InferenceSession::RuntimeError
    // with "could not load ONNX Runtime: …", "OrtGetApiBase not found in <file name>" or
    // "ONNX Runtime does not support API version <n>", closing the library again in the last two cases.
    static Library open(const std::filesystem::path& file);
};

}  // namespace tarnwick::ort
