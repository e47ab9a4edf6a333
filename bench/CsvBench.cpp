// Opening the dense customer table (20 000 rows) and rendering its copy with every cell replaced:
// the document side of a table export, without the scan. Argument 0: on the calling thread
// alone; 1: with the shared worker pool.

#include <benchmark/benchmark.h>

#include <string>

#include "bench/DenseCorpus.hpp"
#include "core/document/CsvDocument.hpp"
#include "core/document/TextBackedDocument.hpp"
#include "core/document/WorkerPool.hpp"

using namespace tarnwick;

namespace {

WorkerPool* poolFor(const benchmark::State& state) { return state.range(0) ? WorkerPool::shared().get() : nullptr; }

const std::string& table() {
    static const std::string text = bench::DenseCorpus(2).customers(20'000);
    return text;
}

void BM_CsvOpen(benchmark::State& state) {
    const Bytes bytes(table().begin(), table().end());
    for (auto _ : state) {
        auto document = CSVFormat::openWith(bytes, "csv", poolFor(state), 0);
        benchmark::DoNotOptimize(document.get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}

void BM_CsvRender(benchmark::State& state) {
    const Bytes bytes(table().begin(), table().end());
    const auto document = std::static_pointer_cast<TextBackedDocument>(CSVFormat().open(bytes, "csv"));
    ReplacementMap::Builder builder;
    const SharedText placeholder(u"[PERSON_1]");
    for (const Segment& segment : document->segments())
        builder.add(segment.id, Replacement{Span{0, static_cast<std::int64_t>(segment.text.size() / 2)}, placeholder});
    const ReplacementMap replacements = std::move(builder).finish();
    const std::string utf8 = document->bytes();
    for (auto _ : state) {
        Bytes out = document->table().applyEdits(replacements, "", utf8, poolFor(state));
        benchmark::DoNotOptimize(out.data());
    }
}

}  // namespace

BENCHMARK(BM_CsvOpen)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CsvRender)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
