// Masked PDF copies made through the facade, checked with poppler-utils, qpdf and tesseract:
// the words are gone from the pictures and from the text, the rest still reads, every page is
// one JPEG, nothing of the source's information is left, and turned pages keep their size.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "PdfFixtures.hpp"
#include "core/document/Unicode.hpp"
#include "core/scanning/Tarnwick.hpp"
#include "platform/PlatformSupport.hpp"
#include "platform/pdf/PdfDocument.hpp"
#include "platform/recognition/TesseractRecognizer.hpp"

namespace tarnwick {
namespace {

// Runs a shell command and returns its output with the error stream mixed in. status receives what
// pclose gives, 0 for a normal end with exit code 0, or -1 when the pipe could not be opened, so a
// failed start can't pass for success.
std::string run(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    char buffer[4096];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    const int code = pipe ? ::pclose(pipe) : -1;
    if (status) *status = code;
    return out;
}

// The process id keeps test programs running side by side from overwriting each other's files. The
// result goes unquoted into shell commands, so name must need no quoting.
std::string tempPath(const std::string& name) { return testing::TempDir() + std::to_string(::getpid()) + "-" + name; }

void write(const std::string& path, const Bytes& data) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before an outside tool opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// What tesseract reads on the copy's pages drawn by pdftoppm at 150 dpi.
std::string readPictures(const std::string& copy, int pages) {
    // The copy's own path is the prefix for the pictures, giving names that end in .pdf-1.png.
    // pdftoppm pads page numbers to the width of the highest one, so the names built below fit
    // copies of up to nine pages.
    run("pdftoppm -r 150 -png " + copy + " " + copy);
    std::string seen;
    for (int page = 1; page <= pages; ++page) {
        const std::string picture = copy + "-" + std::to_string(page) + ".png";
        seen += run("tesseract " + picture + " - 2>/dev/null");
        std::remove(picture.c_str());
    }
    return seen;
}

// Mixes what has to go (a name, a phone number, an account number) with harmless sentences that
// have to survive. Two pages let the order be checked, and the title and author must not reach the
// copy.
Bytes letter() {
    return fixtures::cairoPdf({fixtures::typedPage({{"Dear Johanna Kowalczyk,", 72, 100, 16},
                                                    {"please call me on +44 20 7946 0958 about the transfer.", 72, 140, 16},
                                                    {"The weather was lovely.", 72, 180, 16}}),
                               fixtures::typedPage({{"Pay to DE89 3704 0044 0532 0130 00 by Friday.", 72, 100, 16},
                                                    {"Kind regards and good wishes", 72, 140, 16}})},
                              612, 792, "Confidential transfer", "Harriet Quimby");
}

// Exports one letter and looks at the copy as text, as pictures read by OCR, as a list of images,
// as file information and as PDF syntax, since a leak in one need not show in the others.
TEST(PdfMaskedCopy, TypedLetterComesOutAsPicturesWithAMaskedTextLayerAndNothingElse) {
    const Tarnwick facade = PlatformSupport::makeTarnwick(nullptr);
    const auto* format = facade.formats.formatForExtension("pdf");
    ASSERT_NE(format, nullptr);
    const auto document = format->open(letter(), "pdf");
    const auto exported = facade.exportCopy(*document, MaskingOptions::defaultOptions(), RenderOptions{});
    const std::string source = tempPath("letter.pdf"), copy = tempPath("letter.tarned.pdf");
    write(source, letter());
    write(copy, exported.bytes);

    const std::string text = run("pdftotext " + copy + " -");
    EXPECT_TRUE(has(text, "[PERSON_1]")) << text;
    EXPECT_TRUE(has(text, "[PHONE_1]")) << text;
    EXPECT_TRUE(has(text, "weather was lovely")) << text;
    // Pages drawn side by side still come out in order.
    EXPECT_LT(text.find("lovely"), text.find("Pay to")) << text;
    // Single words and digit groups are searched for, not whole phrases, so a leftover is found
    // even if the tool breaks the line or spaces it differently.
    for (const char* original : {"Johanna", "Kowalczyk", "7946", "DE89", "0532"}) EXPECT_FALSE(has(text, original)) << original;
    // The read-back the leak check used is the same text layer.
    const std::string back = unicode::toUtf8(*document->outputText(exported.bytes));
    EXPECT_TRUE(has(back, "Dear [PERSON_1],")) << back;
    EXPECT_FALSE(has(back, "Kowalczyk"));

    const std::string seen = readPictures(copy, 2);
    EXPECT_TRUE(has(seen, "weather")) << seen;
    EXPECT_TRUE(has(seen, "regards")) << seen;
    EXPECT_TRUE(has(seen, "transfer")) << seen;
    for (const char* original : {"Johanna", "Kowalczyk", "7946", "DE89", "0532"}) EXPECT_FALSE(has(seen, original)) << original << "\n" << seen;

    const std::string images = run("pdfimages -list " + copy);
    int jpegs = 0;
    for (std::size_t at = images.find(" jpeg "); at != std::string::npos; at = images.find(" jpeg ", at + 1)) ++jpegs;
    EXPECT_EQ(jpegs, 2) << images;
    // The columns are page, image number and type. With two JPEGs in total, one row for each page
    // means one picture per page.
    EXPECT_TRUE(has(images, "   1     0 image")) << images;
    EXPECT_TRUE(has(images, "   2     1 image")) << images;

    // Shows that pdfinfo does report the source's author, without which its absence from the copy
    // would prove nothing.
    EXPECT_TRUE(has(run("pdfinfo " + source), "Harriet Quimby"));
    const std::string info = run("pdfinfo " + copy);
    EXPECT_FALSE(has(info, "Harriet") || has(info, "Confidential") || has(info, "cairo")) << info;
    EXPECT_TRUE(has(info, "Pages:           2")) << info;
    EXPECT_TRUE(has(info, "612 x 792 pts")) << info;
    int status = -1;
    const std::string check = run("qpdf --check " + copy, &status);
    EXPECT_EQ(status, 0) << check;
    EXPECT_TRUE(has(check, "No syntax or stream encoding errors found")) << check;
    for (const auto& path : {source, copy}) std::remove(path.c_str());
}

// The replacements are set by hand here, so their places are known, and the copy is compared with
// the source pixel by pixel for both quarter turns.
TEST(PdfMaskedCopy, TurnedAndCroppedPageKeepsItsSizeAndHasTheRightWordsBoxed) {
    for (int rotate : {90, 270}) {
        SCOPED_TRACE(rotate);
        fixtures::HandPage page;
        page.width = 600;
        page.height = 800;
        // The visible part is 500 by 600 points, and the quarter turn makes it 600 by 500, the
        // size expected of the copy below. Ignoring the crop would give 800 by 600.
        page.crop = std::array<double, 4>{50, 100, 550, 700};
        page.rotate = rotate;
        page.content = "BT /F1 24 Tf 100 600 Td (Patient record) Tj ET\nBT /F1 18 Tf 100 560 Td (Seen by Dr Oyelaran) Tj ET\n";
        page.fields.push_back({"name", "Anna\rKowalska", {100, 200, 300, 240}});
        const auto document = PdfFormat(TextRecognition{5, TextRecognition::alwaysFailing("none")})
                                  .open(fixtures::handWrittenPdf({page}), "pdf");
        const auto& pdf = dynamic_cast<const PdfMaskableDocument&>(*document);
        // Each character of this ASCII text is one byte in UTF-8, so positions found here also fit
        // the segment's own text, on which the spans are laid. The field's line break is expected
        // to read as a space there, which makes the second span 4 + 1 + 8 = 13 long.
        const std::string text = unicode::toUtf8(document->segments()[0].text);
        const auto doctor = static_cast<std::int64_t>(text.find("Oyelaran"));
        const auto field = static_cast<std::int64_t>(text.find("Anna Kowalska"));
        ReplacementMap replacements{{0, {Replacement{Span{doctor, 8}, u"[PERSON_1]"}, Replacement{Span{field, 13}, u"[PERSON_2]"}}}};
        const Bytes copy = document->render(replacements, RenderOptions{});
        const std::string path = tempPath("turned.pdf");
        write(path, copy);
        EXPECT_TRUE(has(run("pdfinfo " + path), "Page size:       600 x 500 pts")) << run("pdfinfo " + path);
        const std::string back = unicode::toUtf8(*document->outputText(copy));
        EXPECT_TRUE(has(back, "Seen by Dr [PERSON_1]")) << back;
        EXPECT_TRUE(has(back, "[PERSON_2]")) << back;
        EXPECT_FALSE(has(back, "Oyelaran") || has(back, "Kowalska")) << back;

        // The copy's picture: black exactly where the boxes were worked out, the rest as before.
        const auto opened = PdfFormat(TextRecognition{5, TextRecognition::alwaysFailing("none")}).open(copy, "pdf");
        const auto& masked = dynamic_cast<const PdfMaskableDocument&>(*opened);
        EXPECT_EQ(masked.raster(0).pixelWidth(), pdf.raster(0).pixelWidth());
        EXPECT_EQ(masked.raster(0).pixelHeight(), pdf.raster(0).pixelHeight());
        const auto before = pdf.drawPage(0);
        const auto after = masked.drawPage(0);
        ASSERT_TRUE(before && after);
        // Asked of the source page, because it still holds the words. Two replacements must give
        // two boxes, although the field's value is drawn on two lines.
        const auto boxes = pdf.page(0)->boxes(replacements.at(0), 0);
        ASSERT_EQ(boxes.size(), 2u);
        int changedOutside = 0, lightInside = 0, inside = 0;
        for (int y = 0; y < after->height; ++y)
            for (int x = 0; x < after->width; ++x) {
                // Pixel centres, with y turned over: raster rows run from the top, boxes count
                // from the bottom. In a drawing 100 pixels high, row 0 has py 99.5.
                const double px = x + 0.5, py = after->height - y - 0.5;
                bool boxed = false;
                for (const auto& box : boxes) boxed = boxed || (px >= box.minX() + 2 && px < box.maxX() - 2 && py >= box.minY() + 2 && py < box.maxY() - 2);
                std::uint8_t r, g, b, a, r0, g0, b0, a0;
                Raster::unpack(after->row(y)[x], r, g, b, a);
                Raster::unpack(before->row(y)[x], r0, g0, b0, a0);
                if (boxed) {
                    ++inside;
                    if (r + g + b > 3 * 60) ++lightInside;
                } else if (std::abs(int(r) - int(r0)) > 100) {
                    // JPEG blurs the edges of the boxes a little: only far from them counts.
                    bool near = false;
                    // A tiny rectangle at the pixel is tested against each box grown by 12 pixels;
                    // touching one excuses the change.
                    for (const auto& box : boxes) near = near || !PixelRect(px, py, 0.1, 0.1).intersection(box.insetBy(-12)).isNull();
                    if (!near) ++changedOutside;
                }
            }
        // Guards the next check: with empty boxes no pixel would be inside, and zero light pixels
        // would mean nothing.
        EXPECT_GT(inside, 2000);
        EXPECT_EQ(lightInside, 0);
        EXPECT_LT(changedOutside, 20);
        std::remove(path.c_str());
    }
}

// The name stands only in the form field and the harmless sentence only in the page content, so
// the test shows that both reach the copy's text.
TEST(PdfMaskedCopy, FormFieldWithANameIsMasked) {
    fixtures::HandPage page;
    page.content = "BT /F1 14 Tf 72 700 Td (Application form, please print clearly) Tj ET\n";
    page.fields.push_back({"applicant", "Johanna Kowalczyk", {72, 600, 372, 630}});
    const Tarnwick facade = PlatformSupport::makeTarnwick(nullptr);
    const auto document = facade.formats.formatForExtension("pdf")->open(fixtures::handWrittenPdf({page}), "pdf");
    const auto exported = facade.exportCopy(*document, MaskingOptions::defaultOptions(), RenderOptions{});
    const std::string copy = tempPath("form.tarned.pdf");
    write(copy, exported.bytes);
    const std::string text = run("pdftotext " + copy + " -");
    EXPECT_TRUE(has(text, "Application form")) << text;
    EXPECT_TRUE(has(text, "[PERSON_1]")) << text;
    EXPECT_FALSE(has(text, "Kowalczyk")) << text;
    // The copy has no form left to fill: the field is part of the picture, boxed.
    EXPECT_TRUE(has(run("pdfinfo " + copy), "Form:            none"));
    const std::string seen = readPictures(copy, 1);
    EXPECT_TRUE(has(seen, "Application")) << seen;
    EXPECT_FALSE(has(seen, "Kowalczyk") || has(seen, "Johanna")) << seen;
    std::remove(copy.c_str());
}

// The page is a picture alone, so the words to mask can come only from OCR. Text of 20 points at
// 200 dpi is about 56 pixels high.
TEST(PdfMaskedCopy, ScannedPdfIsMaskedThroughRecognitionWithItsWarning) {
    const Tarnwick facade = PlatformSupport::makeTarnwick(nullptr);
    const Bytes scan = fixtures::cairoPdf({fixtures::scannedPage(
        {{"Invoice for Johanna Kowalczyk", 72, 120, 20}, {"Delivered on a sunny afternoon", 72, 170, 20}})});
    const auto document = facade.formats.formatForExtension("pdf")->open(scan, "pdf");
    const auto exported = facade.exportCopy(*document, MaskingOptions::defaultOptions(), RenderOptions{});
    EXPECT_EQ(exported.scan.warnings.back(), "1 page(s) had no text layer and were read with OCR. Check the result carefully.");
    const std::string copy = tempPath("scan.tarned.pdf");
    write(copy, exported.bytes);
    const std::string text = run("pdftotext " + copy + " -");
    EXPECT_TRUE(has(text, "[PERSON_1]")) << text;
    EXPECT_FALSE(has(text, "Kowalczyk")) << text;
    const std::string seen = readPictures(copy, 1);
    EXPECT_TRUE(has(seen, "sunny afternoon")) << seen;
    EXPECT_FALSE(has(seen, "Kowalczyk") || has(seen, "Johanna")) << seen;
    std::remove(copy.c_str());
}

// Recognition is played by a function that ignores the picture, which is why the scans can be as
// coarse as 50 dpi.
TEST(PdfMaskedCopy, ScanCompletesWhenRecognitionTimesOutOnPageTwoOfFive) {
    std::vector<std::function<void(cairo_t*)>> pages;
    for (int i = 0; i < 5; ++i) pages.push_back(fixtures::scannedPage({{"Scanned page " + std::to_string(i + 1), 72, 100, 14}}, 612, 792, 50));
    // Shared, so that copies of the recognizer count together, and atomic, so that the count holds
    // if they run on another thread.
    auto calls = std::make_shared<std::atomic<int>>(0);
    const TextRecognition::Recognizer stallsOnTwo = [calls](std::shared_ptr<const Raster>, const TextRecognition::Run& run) {
        // The second call hangs until it is told to stop. Waiting on stopRequested instead of
        // forever lets it end after the time limit.
        if (++*calls == 2)
            while (!run.stopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const PixelRect where(100, 1200, 300, 40);
        return std::vector<GeometricLine>{GeometricLine{u"Call Johanna Kowalczyk", where, [where](Span) { return std::vector<PixelRect>{where}; }}};
    };
    const Tarnwick facade = PlatformSupport::assemble(nullptr, PlatformSupport::formats(TextRecognition{0.3, stallsOnTwo}));
    const auto document = facade.formats.formatForExtension("pdf")->open(fixtures::cairoPdf(pages), "pdf");
    const auto exported = facade.exportCopy(*document, MaskingOptions::defaultOptions(), RenderOptions{});
    ASSERT_TRUE(exported.scan.uncheckedContent);
    EXPECT_EQ(exported.scan.uncheckedContent->locations, (std::vector<std::string>{"Page 2", "Page 3", "Page 4", "Page 5"}));
    EXPECT_EQ(exported.scan.warnings.front(), exported.scan.uncheckedContent->summary);
    // Two calls in all: after the timeout on page 2, pages 3 to 5 are not tried but listed as
    // unchecked.
    EXPECT_EQ(calls->load(), 2);
    // These words come from the recognizer and not from the drawn page, so they show that the
    // result of page 1 was kept.
    EXPECT_TRUE(has(unicode::toUtf8(*document->outputText(exported.bytes)), "Call [PERSON_1]"));
}

TEST(PdfMaskedCopy, PagesTooLargeToDrawFailTheCopyByNumber) {
    fixtures::HandPage small, huge;
    // Both pages hold the same text, so only the size sets them apart, and the error has to name
    // the second, counted from 1.
    small.content = huge.content = "BT /F1 24 Tf 100 600 Td (Some text here) Tj ET\n";
    huge.width = huge.height = 30000;
    const auto document = PdfFormat(TextRecognition{5, TextRecognition::alwaysFailing("none")})
                              .open(fixtures::handWrittenPdf({small, huge}), "pdf");
    try {
        document->render({}, RenderOptions{});
        // Reached only if render returns normally; without it a missing error would let the test
        // pass.
        ADD_FAILURE() << "rendered";
    } catch (const DocumentError& error) {
        EXPECT_EQ(error, DocumentError::renderFailed("could not draw page 2"));
    }
    try {
        document->outputText(Bytes{'x'});
        ADD_FAILURE() << "read";
    } catch (const DocumentError& error) {
        EXPECT_EQ(error, DocumentError::renderFailed("the masked copy can't be read back"));
    }
}

}  // namespace
}  // namespace tarnwick
