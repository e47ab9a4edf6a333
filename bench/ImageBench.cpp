// Seconds to mask a 12-megapixel photo of a letter end to end (decode, recognise, scan, paint,
// encode and check), and the process's peak memory. Run it alone for a peak that is its own:
// tarnwick_bench --benchmark_filter=Image

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <string>
#include <vector>

#include "ExportBench.hpp"
#include "platform/PlatformSupport.hpp"
#include "platform/image/ImageDocument.hpp"

using namespace tarnwick;

namespace {

// 4000 x 3000 pixels make 12,000,000, the twelve megapixels of the benchmark's name.
constexpr int photoWidth = 4000;
constexpr int photoHeight = 3000;

// A letter on slightly uneven paper, as a phone camera sees it.
Bytes letterPhoto() {
    Raster photo(photoWidth, photoHeight);
    // Cairo draws straight into the raster's own pixels, so the raster must outlive the surface
    // and the stride passed here must be the raster's own.
    cairo_surface_t* surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(photo.pixels.data()),
                                                                   CAIRO_FORMAT_ARGB32, photoWidth, photoHeight,
                                                                   photo.stride());
    cairo_t* cr = cairo_create(surface);
    // The gradient runs from corner to corner, so the paper darkens gradually and no single
    // background colour holds for the whole picture.
    cairo_pattern_t* paper = cairo_pattern_create_linear(0, 0, photoWidth, photoHeight);
    cairo_pattern_add_color_stop_rgb(paper, 0, 0.93, 0.92, 0.88);
    cairo_pattern_add_color_stop_rgb(paper, 1, 0.80, 0.79, 0.76);
    cairo_set_source(cr, paper);
    cairo_paint(cr);
    // The context holds its own reference to its source, so this only gives up the local one.
    cairo_pattern_destroy(paper);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.12);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 56);
    const std::vector<std::string> lines = {
        "Johanna Kowalczyk",
        "Kastanienallee 12, 10435 Berlin",
        "johanna.kowalczyk@example.org   +49 30 901820",
        "",
        "Dear Mr Thomas Becker,",
        "",
        "thank you for your letter of 3 March. As agreed on the phone, I am sending",
        "the signed contract back to you today. Please transfer the deposit to my",
        "account DE89 3704 0044 0532 0130 00 before the end of the month, and send",
        "the receipt to my address above or by e-mail.",
        "",
        "My colleague Anna Nowak will hand over the keys on Friday. She can be",
        "reached on +48 22 123 45 67 if anything comes up before then.",
        "",
        "Kind regards,",
        "Johanna Kowalczyk",
    };
    // Sixteen lines at steps of 110 put the last baseline at 300 + 15 * 110 = 1950, well inside
    // the height of 3000. An empty string draws nothing but still moves the baseline, which gives
    // the paragraph gaps.
    double baseline = 300;
    for (const auto& line : lines) {
        cairo_move_to(cr, 300, baseline);
        cairo_show_text(cr, line.c_str());
        baseline += 110;
    }
    cairo_destroy(cr);
    // Pending drawing has to reach the pixels before encodeImage reads them.
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    return encodeImage(photo, ImageType::jpeg);
}

void BM_ImageMaskTwelveMegapixelPhoto(benchmark::State& state) {
    // Drawn and encoded once, on the first call, before the repeated export begins.
    static const Bytes photo = letterPhoto();
    bench::exportRepeatedly(state, photo, "jpg");
}

}  // namespace

BENCHMARK(BM_ImageMaskTwelveMegapixelPhoto)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
