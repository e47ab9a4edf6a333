/*
 * Loads the runtime's shared library by hand and turns its raw function table into typed pointers.
 * Opening resolves the one exported symbol, reads the version text, derives an API version from
 * it, requests that table and copies the needed slots. A failure at any step throws, and a library
 * that was already loaded is closed first. On success the handle stays open, since the copied
 * pointers lead into the library's code.
 */
#include "model/OrtApi.hpp"

#include <dlfcn.h>

#include <charconv>
#include <cstring>
#include <string_view>

#include "model/InferenceSession.hpp"

namespace tarnwick::ort {

namespace {

// Mirrors the start of the runtime's own struct, so the order of these two pointers must not
// change.
struct ApiBase {
    const void* (*GetApi)(std::uint32_t version);
    const char* (*GetVersionString)();
};

using RuntimeError = InferenceSession::RuntimeError;

// Function is deduced from the Api field, which therefore supplies the signature. The bytes are
// copied because standard C++ does not guarantee a cast between object and function pointers; the
// assertion keeps the sizes equal.
template <typename Function>
void take(Function& entry, const void* const* table, std::size_t slot, const char* name) {
    const void* pointer = table[slot];
    if (!pointer) throw RuntimeError(std::string("ONNX Runtime has no ") + name);
    static_assert(sizeof(Function) == sizeof(pointer));
    std::memcpy(&entry, &pointer, sizeof entry);
}

}  // namespace

Api Api::bind(const void* const* table) {
    Api api{};
// One name selects the field and appears in the error text. Slots count from zero and only null is
// detected: a wrong number would bind another function under this field's signature.
#define TARNWICK_ORT_SLOT(name, slot) take(api.name, table, slot, #name)
    TARNWICK_ORT_SLOT(GetErrorMessage, 2);
    TARNWICK_ORT_SLOT(CreateEnv, 3);
    TARNWICK_ORT_SLOT(DisableTelemetryEvents, 6);
    TARNWICK_ORT_SLOT(CreateSession, 7);
    TARNWICK_ORT_SLOT(Run, 9);
    TARNWICK_ORT_SLOT(CreateSessionOptions, 10);
    TARNWICK_ORT_SLOT(SetSessionGraphOptimizationLevel, 23);
    TARNWICK_ORT_SLOT(SetIntraOpNumThreads, 24);
    TARNWICK_ORT_SLOT(SetInterOpNumThreads, 25);
    TARNWICK_ORT_SLOT(CreateTensorWithDataAsOrtValue, 49);
    TARNWICK_ORT_SLOT(GetTensorMutableData, 51);
    TARNWICK_ORT_SLOT(GetTensorElementType, 60);
    TARNWICK_ORT_SLOT(GetDimensionsCount, 61);
    TARNWICK_ORT_SLOT(GetDimensions, 62);
    TARNWICK_ORT_SLOT(GetTensorTypeAndShape, 65);
    TARNWICK_ORT_SLOT(CreateCpuMemoryInfo, 69);
    TARNWICK_ORT_SLOT(ReleaseEnv, 92);
    TARNWICK_ORT_SLOT(ReleaseStatus, 93);
    TARNWICK_ORT_SLOT(ReleaseMemoryInfo, 94);
    TARNWICK_ORT_SLOT(ReleaseSession, 95);
    TARNWICK_ORT_SLOT(ReleaseValue, 96);
    TARNWICK_ORT_SLOT(ReleaseTensorTypeAndShapeInfo, 99);
    TARNWICK_ORT_SLOT(ReleaseSessionOptions, 100);
    TARNWICK_ORT_SLOT(AddSessionConfigEntry, 130);
    TARNWICK_ORT_SLOT(SessionOptionsSetCustomCreateThreadFn, 196);
    TARNWICK_ORT_SLOT(SessionOptionsSetCustomJoinThreadFn, 198);
#undef TARNWICK_ORT_SLOT
    return api;
}

// "1.8.1" gives 10, "1.40.0" gives 32, and "2.0.0" also gives 32 because it lacks the "1." prefix.
std::uint32_t requestedApiVersion(const char* versionText) {
    if (!versionText) return newestApiVersion;
    const std::string_view text(versionText);
    if (!text.starts_with("1.")) return newestApiVersion;
    std::uint32_t minor = 0;
    const char* first = text.data() + 2;
    const char* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(first, last, minor);  // "1.22.0-rev" reads 22
    // A minor number too large for 32 bits is reported as an error too and gives the newest
    // version.
    if (error != std::errc() || end == first) return newestApiVersion;
    if (minor > newestApiVersion) return newestApiVersion;
    if (minor < oldestApiVersion) return oldestApiVersion;
    return minor;
}

Library Library::open(const std::filesystem::path& file) {
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // Read once and kept, because dlerror clears its message when called.
        const char* reason = ::dlerror();
        throw RuntimeError(std::string("could not load ONNX Runtime: ") + (reason ? reason : "unknown error"));
    }
    ::dlerror();
    void* symbol = ::dlsym(handle, "OrtGetApiBase");
    if (!symbol) {
        ::dlclose(handle);
        throw RuntimeError("OrtGetApiBase not found in " + file.filename().string());
    }
    const ApiBase* (*getApiBase)();
    static_assert(sizeof getApiBase == sizeof symbol);
    std::memcpy(&getApiBase, &symbol, sizeof getApiBase);

    const ApiBase* base = getApiBase();
    const char* versionText = base && base->GetVersionString ? base->GetVersionString() : nullptr;
    const std::uint32_t requested = requestedApiVersion(versionText);
    // A null table means the library refuses this version; no lower one is tried.
    const void* table = base && base->GetApi ? base->GetApi(requested) : nullptr;
    if (!table) {
        ::dlclose(handle);
        throw RuntimeError("ONNX Runtime does not support API version " + std::to_string(requested));
    }
    Library library;
    // Library has no destructor that closes the handle, so a missing slot must be caught here to
    // close it before the error travels on.
    try {
        library.api = Api::bind(static_cast<const void* const*>(table));
    } catch (...) {
        ::dlclose(handle);
        throw;
    }
    library.handle = handle;
    library.apiVersion = requested;
    // Copied into a string, so the version stays readable without going back to the library.
    library.version = versionText ? versionText : "?";
    return library;
}

}  // namespace tarnwick::ort
