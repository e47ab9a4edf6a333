#pragma once
// Shared pieces of the long-line regression tests: every detector and pass must stay linear on
// 20 000-unit lines shaped to make a backtracking matcher retry from every position.

#include <time.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "core/document/Unicode.hpp"

namespace tarnwick::longlines {

inline constexpr std::size_t lineLength = 20000;

// Linear work on such a line takes milliseconds of processor time even under the sanitizers;
// quadratic work takes tens of seconds there. The time is the calling thread's processor time, so
// a busy machine that keeps the test waiting does not fail it; the margin covers shared cores.
inline constexpr double boundMilliseconds = 3000;

inline std::u16string repeated(std::u16string_view unit, std::size_t length = lineLength) {
    std::u16string out;
    out.reserve(length + unit.size());
    while (out.size() < length) out += unit;
    out.resize(length);
    return out;
}

inline std::u16string repeated(std::string_view utf8Unit, std::size_t length = lineLength) {
    return repeated(std::u16string_view(unicode::fromUtf8(utf8Unit)), length);
}

inline std::u16string withMiddle(std::u16string line, std::string_view utf8Middle) {
    const std::u16string middle = unicode::fromUtf8(utf8Middle);
    line.replace(line.size() / 2, middle.size(), middle);
    return line;
}

inline double threadMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Processor milliseconds of the fastest of up to three runs on this thread; stops at the first run
// under the bound, so a passing check costs one run and only a slow one is retried.
template <typename Run>
double fastestMilliseconds(Run&& run, double bound = boundMilliseconds) {
    double best = 1e300;
    for (int attempt = 0; attempt < 3 && best >= bound; ++attempt) {
        const double start = threadMilliseconds();
        run();
        best = std::min(best, threadMilliseconds() - start);
    }
    return best;
}

}  // namespace tarnwick::longlines
