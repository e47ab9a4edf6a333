// Seconds to mask a 50-page typed PDF end to end (read, scan, draw, paint, encode, write and
// check), and the process's peak memory. Pages are drawn on as many workers as the process may
// use processors; for one core run it as
// taskset -c 0 tarnwick_bench --benchmark_filter=Pdf

#include <benchmark/benchmark.h>
#include <cairo-pdf.h>
#include <cairo.h>

#include <string>

#include "ExportBench.hpp"
#include "platform/PlatformSupport.hpp"

using namespace tarnwick;

namespace {

constexpr int pageCount = 50;

Bytes typedPdf() {
    Bytes out;
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(
        [](void* closure, const unsigned char* data, unsigned int length) {
            auto* bytes = static_cast<Bytes*>(closure);
            bytes->insert(bytes->end(), data, data + length);
            return CAIRO_STATUS_SUCCESS;
        },
        &out, 612, 792);
    cairo_t* cr = cairo_create(surface);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 10);
    for (int page = 0; page < pageCount; ++page) {
        for (int line = 0; line < 50; ++line) {
            const std::string text =
                line % 10 == 0
                    ? "Johanna Kowalczyk, +49 30 901820, DE89 3704 0044 0532 0130 00, page " + std::to_string(page + 1)
                    : "The committee met on Tuesday to discuss the budget, the schedule and line " + std::to_string(line);
            cairo_move_to(cr, 60, 60 + 13.5 * line);
            cairo_show_text(cr, text.c_str());
        }
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    return out;
}

void BM_PdfMaskFiftyTypedPages(benchmark::State& state) {
    static const Bytes pdf = typedPdf();
    bench::exportRepeatedly(state, pdf, "pdf");
    state.counters["seconds_per_page"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * pageCount, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_PdfMaskFiftyTypedPages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
