#pragma once
// Thread CPU time of text detectors over a text's lines, as the scanner hands lines to them.

#include <benchmark/benchmark.h>

#include <time.h>

#include <memory>
#include <string>
#include <vector>

#include "core/document/DetectorContracts.hpp"
#include "core/document/Unicode.hpp"

namespace tarnwick::bench {

inline std::vector<std::u16string> textLines(const std::string& utf8) {
    const std::u16string text = unicode::fromUtf8(utf8);
    std::vector<std::u16string> out;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find(u'\n', start);
        if (end == std::u16string::npos) end = text.size();
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

inline double threadCPUSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Each detector's seconds as a counter named by it; returns their sum.
inline double timeDetectors(benchmark::State& state, const std::vector<std::shared_ptr<const Detector>>& detectors,
                            const std::vector<std::u16string>& lines) {
    double total = 0;
    for (const auto& detector : detectors) {
        const double start = threadCPUSeconds();
        std::size_t found = 0;
        for (const auto& line : lines) found += detector->detect(line).size();
        benchmark::DoNotOptimize(found);
        const double seconds = threadCPUSeconds() - start;
        state.counters[unicode::toUtf8(detector->identifier())] = seconds;
        total += seconds;
    }
    return total;
}

}  // namespace tarnwick::bench
