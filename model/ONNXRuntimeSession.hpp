#pragma once
// An inference session of ONNX Runtime, loaded at run time from a library file.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "model/InferenceSession.hpp"
#include "model/OrtApi.hpp"

namespace tarnwick {

// The thread hooks handed to the runtime, so that its worker threads are made and joined here.
namespace WorkerThreads {

// Starts `worker(parameter)` on a new thread; no handle when `worker` is null or no thread could be made.
const ort::CustomThreadHandle* create(void* options, ort::ThreadWorkerFn worker, void* parameter);
// Waits for a thread made by `create`; nothing for an absent handle.
void join(const ort::CustomThreadHandle* thread);

}  // namespace WorkerThreads

class ONNXRuntimeSession final : public InferenceSession {
public:
    // Loads the runtime library, binds its API and opens the model file with `threads` intra-op
    // threads (one inter-op thread, all graph optimisations); throws RuntimeError.
    ONNXRuntimeSession(const std::filesystem::path& library, const std::filesystem::path& model, std::int32_t threads);
    ~ONNXRuntimeSession() override;

    ONNXRuntimeSession(const ONNXRuntimeSession&) = delete;
    ONNXRuntimeSession& operator=(const ONNXRuntimeSession&) = delete;

    // The ids are handed to the runtime in place; only the float logits are copied out.
    Output run(std::span<const std::int64_t> ids) override;
    std::string version() const override { return version_; }
    // The API version the table was bound at.
    std::uint32_t apiVersion() const { return apiVersion_; }

    // Releases memory info, session and environment, each once; the library stays loaded.
    void release();

    // Opens sessions of this kind.
    static SessionOpener opener();

private:
    ort::Api api_{};
    std::uint32_t apiVersion_ = 0;
    std::string version_;
    ort::Env* env_ = nullptr;
    ort::Session* session_ = nullptr;
    ort::MemoryInfo* memoryInfo_ = nullptr;
    // All ones, grown to the longest window seen; only ever read by the runtime.
    std::vector<std::int64_t> mask_;
};

}  // namespace tarnwick
