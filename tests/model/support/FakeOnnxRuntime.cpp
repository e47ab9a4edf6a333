// A stand-in for the ONNX Runtime library: it hands out a function table whose environment
// creation always fails, and lets a test choose its version text and supported API versions.

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

struct Status {
    const char* message;
};

struct Base {
    const void* (*getApi)(std::uint32_t version);
    const char* (*getVersionString)();
};

std::string version = "1.31.1";
bool hasVersion = true;
bool hasBase = true;
std::uint32_t newestSupported = 31;
std::uint32_t lastRequested = 0;
int releasedStatuses = 0;
Status refused{"fake environment refused"};
const void* table[260];

[[noreturn]] void unexpected() {
    std::abort();
}

const char* getErrorMessage(const Status* status) {
    return status->message;
}
Status* createEnv(int, const char*, void**) {
    return &refused;
}
void releaseStatus(Status*) {
    ++releasedStatuses;
}

const void* getApi(std::uint32_t requested) {
    lastRequested = requested;
    return requested <= newestSupported ? static_cast<const void*>(table) : nullptr;
}

const char* getVersionString() {
    return hasVersion ? version.c_str() : nullptr;
}

const Base base{getApi, getVersionString};

}  // namespace

extern "C" {

// Sets the version text (null: none), whether there is an API base, the newest API version
// served and one table slot to leave empty (negative: none).
void tarnwick_fake_ort_configure(const char* versionText, int withBase, unsigned newest, int emptySlot) {
    hasVersion = versionText != nullptr;
    version = versionText ? versionText : "";
    hasBase = withBase != 0;
    newestSupported = newest;
    for (auto& entry : table) entry = reinterpret_cast<const void*>(&unexpected);
    table[2] = reinterpret_cast<const void*>(&getErrorMessage);
    table[3] = reinterpret_cast<const void*>(&createEnv);
    table[93] = reinterpret_cast<const void*>(&releaseStatus);
    if (emptySlot >= 0 && emptySlot < 260) table[emptySlot] = nullptr;
    lastRequested = 0;
    releasedStatuses = 0;
}

unsigned tarnwick_fake_ort_last_requested() {
    return lastRequested;
}

int tarnwick_fake_ort_released_statuses() {
    return releasedStatuses;
}

const Base* OrtGetApiBase() {
    return hasBase ? &base : nullptr;
}
}
