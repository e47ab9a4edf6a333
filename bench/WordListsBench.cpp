#include <benchmark/benchmark.h>

#include "core/detection/WordLists.hpp"

using namespace tarnwick;

// Building all four sets is what the first lookup costs; it must stay well under 20 ms.
static void BM_BuildAllWordSets(benchmark::State& state) {
    for (auto _ : state) {
        auto a = wordSet(wordlist_text::commonWords());
        auto b = wordSet(wordlist_text::givenNames());
        auto c = wordSet(wordlist_text::givenNameWords());
        auto d = wordSet(wordlist_text::surnameWords());
        benchmark::DoNotOptimize(a.size() + b.size() + c.size() + d.size());
    }
}
BENCHMARK(BM_BuildAllWordSets)->Unit(benchmark::kMillisecond);
