#pragma once

// Times whole masked exports of one file through the assembled facade and reports the masked count
// and the process's peak memory.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "core/scanning/Tarnwick.hpp"
#include "platform/PlatformSupport.hpp"

namespace tarnwick::bench {

inline void exportRepeatedly(benchmark::State& state, const Bytes& file, const char* extension) {
    const Tarnwick facade = PlatformSupport::makeTarnwick(nullptr);
    const auto* format = facade.formats.formatForExtension(extension);
    std::size_t masked = 0;
    for (auto _ : state) {
        const auto document = format->open(file, extension);
        const auto exported = facade.exportCopy(*document, MaskingOptions::defaultOptions(), RenderOptions{});
        masked = exported.plan.maskedOccurrenceCount;
        benchmark::DoNotOptimize(exported.bytes.data());
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["masked"] = static_cast<double>(masked);
    state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace tarnwick::bench
