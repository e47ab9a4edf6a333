/*
 * Backs the watchdog templates with the clock, the error text, the shared control block and the
 * thread start. The waiting side reads silence() and calls stop(), while the call reports through
 * beat() or shouldStop(). Both sides meet only in Control, whose lock guards the last heartbeat
 * and the stop flag.
 */
#include "core/scanning/Watchdog.hpp"

#include <pthread.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

namespace tarnwick::Watchdog {

double uptime() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

namespace {

std::string describe(double seconds) {
    std::string number;
    if (std::isnan(seconds)) {
        number = "nan";
    } else if (std::isinf(seconds)) {
        number = seconds > 0 ? "inf" : "-inf";
    } else {
        // Halves away from zero; clamped so that huge values stay defined.
        constexpr double limit = 9.0e18;
        // 300.0 gives "300" and 2.5 gives "3". The clamp keeps the value inside what llround can
        // return as a long long.
        number = std::to_string(std::llround(std::clamp(seconds, -limit, limit)));
    }
    return "no response for " + number + " s";
}

void* threadMain(void* argument) {
    // Takes ownership first, so the body and its captures are freed when the thread ends.
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
    // Named from inside: a detached thread may be gone before its creator could name it.
    // Linux limits thread names to 15 bytes.
    pthread_setname_np(pthread_self(), "tarnwick.watchd");
    (*body)();
    return nullptr;
}

}  // namespace

TimedOut::TimedOut(double seconds) : seconds_(seconds), description_(describe(seconds)) {}

void Control::beat() {
    const double now = uptime();
    std::lock_guard guard(lock_);
    lastBeat_ = now;
}

bool Control::shouldStop() {
    const double now = uptime();
    std::lock_guard guard(lock_);
    // Asking counts as a heartbeat, so a call that polls this often enough needs no separate
    // beat().
    lastBeat_ = now;
    return stopped_;
}

double Control::silence() const {
    const double now = uptime();
    std::lock_guard guard(lock_);
    return now - lastBeat_;
}

void Control::stop() {
    std::lock_guard guard(lock_);
    stopped_ = true;
}

bool Control::stopped() const {
    std::lock_guard guard(lock_);
    return stopped_;
}

namespace detail {

void startThread(std::function<void()> body) {
    constexpr std::size_t stackSize = 8 * 1024 * 1024;
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    pthread_attr_t attributes;
    if (int error = pthread_attr_init(&attributes)) throw std::system_error(error, std::generic_category(), "thread");
    pthread_attr_setstacksize(&attributes, stackSize);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int error = pthread_create(&thread, &attributes, &threadMain, owned.get());
    pthread_attr_destroy(&attributes);
    if (error) throw std::system_error(error, std::generic_category(), "could not start a watchdog thread");
    // The new thread owns the body from here. On the throwing path above, `owned` still frees it.
    owned.release();
}

}  // namespace detail

}  // namespace tarnwick::Watchdog
