#pragma once
// A two-page letter for the PDF views: "Anna Berg" on an upright first page and again on a second
// page turned by 90°, with the regions the PDF document itself gives that name on each page.

// First: the platform fixtures name gtest's namespace before this one is declared.
#include <gtest/gtest.h>

#include "tests/platform/PdfFixtures.hpp"

#include <filesystem>
#include <vector>

#include "platform/pdf/PdfDocument.hpp"
#include "tests/app/AppModelTestSupport.hpp"

namespace tarnwick::testing {

struct PdfLetter {
    std::filesystem::path file;
    // By page: where "Anna Berg" is, as the scan would place it.
    std::vector<std::vector<PageRegion>> anna;
};

inline PdfLetter writePdfLetter(const std::filesystem::path& file) {
    // Wide word spacing puts the middle of the name well inside the gap between its words.
    const auto page = [](int rotate, int x, int y, const char* other) {
        fixtures::HandPage hand;
        hand.rotate = rotate;
        hand.content = "BT /F1 24 Tf 5 Tw " + std::to_string(x) + " " + std::to_string(y) +
                       " Td (Anna Berg) Tj ET\nBT /F1 12 Tf 0 Tw " + std::to_string(x) + " " +
                       std::to_string(y - 60) + " Td (" + other + ") Tj ET\n";
        return hand;
    };
    const Bytes bytes = fixtures::handWrittenPdf({page(0, 72, 700, "Dear colleague, the first page"), page(90, 100, 500, "The second page is turned")});
    writeText(file, std::string(bytes.begin(), bytes.end()));

    const TextRecognition none{5, [](std::shared_ptr<const Raster>, const TextRecognition::Run&) {
                                   return std::vector<GeometricLine>{};
                               }};
    const auto document = PdfFormat(none).open(bytes, "pdf");
    const auto& paged = dynamic_cast<const PagedDocument&>(*document);
    PdfLetter letter{file, {}};
    for (const Segment& segment : document->segments()) {
        const auto at = segment.text.find(u"Anna Berg");
        letter.anna.push_back(at == std::u16string::npos
                                  ? std::vector<PageRegion>{}
                                  : paged.pageRegions(segment.id, Span{static_cast<std::int64_t>(at), 9}));
    }
    return letter;
}

}  // namespace tarnwick::testing
