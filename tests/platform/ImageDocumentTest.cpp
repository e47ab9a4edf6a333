// The image document: pictures of every kind decoded upright, read by Tesseract, masked with
// black boxes or a mosaic and written back in their own kind without metadata; broken and huge
// files refused plainly; and the painter's rules.

#include "platform/image/ImageDocument.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "ImageFixtures.hpp"
#include "core/document/Unicode.hpp"
#include "core/scanning/Tarnwick.hpp"
#include "platform/PlatformSupport.hpp"
#include "platform/image/Redaction.hpp"
#include "platform/recognition/TesseractRecognizer.hpp"

namespace tarnwick {
namespace {

using fixtures::TextLine;

// The words at both ends carry no personal data and must stay readable after masking, which shows
// that only the name was covered.
constexpr const char* phrase = "Call Johanna Kowalczyk today";
// The picture is much wider than high, so a missed quarter turn shows in the size alone.
constexpr int phraseWidth = 1300;
constexpr int phraseHeight = 220;

void paintPhrase(cairo_t* cr, bool transparent) { fixtures::text(cr, {TextLine{phrase, 40, 140, 64}}, transparent); }

// Answers at once with no lines, which lets tests of decoding and warnings run without the
// Tesseract engine.
TextRecognition::Recognizer noText() {
    return [](std::shared_ptr<const Raster>, const TextRecognition::Run&) { return std::vector<GeometricLine>{}; };
}

std::string joined(const std::vector<GeometricLine>& lines) {
    std::string out;
    for (const auto& line : lines) out += unicode::toUtf8(line.text) + "\n";
    return out;
}

// Each byte is widened to 32 bits before its shift, so the top byte cannot overflow a signed int.
// The caller makes sure that four bytes follow at.
std::uint32_t bigEndian32(const Bytes& data, std::size_t at) {
    return (std::uint32_t{data[at]} << 24) | (std::uint32_t{data[at + 1]} << 16) | (std::uint32_t{data[at + 2]} << 8) |
           data[at + 3];
}

// What the copy says besides its pixels, by the kind's own structure; empty when nothing.
std::vector<std::string> metadataOf(const Bytes& data, ImageType type) {
    std::vector<std::string> found;
    switch (type) {
        case ImageType::png:
            // A PNG starts with an 8-byte signature, and each chunk holds a 4-byte length, a
            // 4-byte type, its data and a 4-byte checksum, hence the step of 12 plus the length.
            // The 13-byte header chunk at 8 therefore leads to the next chunk at 33. The condition
            // keeps the length and type inside the data.
            for (std::size_t at = 8; at + 8 <= data.size(); at += 12 + bigEndian32(data, at)) {
                const std::string chunk(reinterpret_cast<const char*>(&data[at + 4]), 4);
                if (chunk == "eXIf" || chunk == "tEXt" || chunk == "zTXt" || chunk == "iTXt" || chunk == "tIME")
                    found.push_back(chunk);
            }
            break;
        case ImageType::jpeg:
            // After the two start bytes, each JPEG segment has a two-byte marker and a two-byte
            // length that counts itself, so the step is 2 plus the length. The walk ends at 0xDA,
            // the start of scan, because compressed data follows it without this structure.
            for (std::size_t at = 2; at + 4 <= data.size() && data[at] == 0xFF && data[at + 1] != 0xDA;
                 at += 2 + (std::size_t{data[at + 2]} << 8 | data[at + 3])) {
                const int marker = data[at + 1];
                // Application segments 1 to 15 and comments count as metadata. 0xE0 is left out
                // since it holds the plain JFIF header.
                if ((marker >= 0xE1 && marker <= 0xEF) || marker == 0xFE) found.push_back("marker " + std::to_string(marker));
            }
            break;
        case ImageType::tiff: {
            // The process number in the name keeps test processes that run side by side from
            // overwriting each other's file.
            const std::string path = testing::TempDir() + "copy-" + std::to_string(::getpid()) + ".tif";
            // The stream is a temporary, so it is flushed and closed at the end of this statement,
            // before TIFFOpen reads the file.
            std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
            TIFF* file = TIFFOpen(path.c_str(), "r");
            std::uint64_t offset = 0;
            char* text = nullptr;
            std::uint16_t orientation = 0;
            if (TIFFGetField(file, TIFFTAG_EXIFIFD, &offset)) found.push_back("EXIF");
            // The text pointer belongs to libtiff and must not be freed. The chain stops at the
            // first tag present, so at most one "text" is reported.
            if (TIFFGetField(file, TIFFTAG_SOFTWARE, &text) || TIFFGetField(file, TIFFTAG_ARTIST, &text) ||
                TIFFGetField(file, TIFFTAG_IMAGEDESCRIPTION, &text))
                found.push_back("text");
            // A missing orientation tag passes just as an explicit top-left does, because both
            // mean that the pixels are stored upright.
            if (TIFFGetField(file, TIFFTAG_ORIENTATION, &orientation) && orientation != ORIENTATION_TOPLEFT)
                found.push_back("orientation");
            TIFFClose(file);
            std::remove(path.c_str());
            break;
        }
        case ImageType::heif: {
            heif_context* context = heif_context_alloc();
            // The context reads straight from data instead of copying it, so the bytes have to
            // outlive the context; the reference parameter ensures that here.
            heif_context_read_from_memory_without_copy(context, data.data(), data.size(), nullptr);
            heif_image_handle* handle = nullptr;
            heif_context_get_primary_image_handle(context, &handle);
            if (heif_image_handle_get_number_of_metadata_blocks(handle, nullptr) > 0) found.push_back("metadata");
            // The handle was obtained from the context, so it is released before the context is
            // freed.
            heif_image_handle_release(handle);
            heif_context_free(context);
            break;
        }
    }
    return found;
}

// One image kind with its writer. The transparent flag is passed on to the drawing of the phrase
// and is set only for PNG.
struct KindCase {
    const char* name;
    std::string extension;
    ImageType type;
    bool transparent;
    std::function<Bytes(const Raster&)> write;  // of the stored picture, with orientation 6
};

// Each writer tags its file with orientation 6, which matches the turned pixels that the test
// draws for it.
std::vector<KindCase> kinds() {
    return {
        {"PNG with a transparent background", "png", ImageType::png, true,
         [](const Raster& r) { return fixtures::png(r, {.orientation = 6, .text = true}); }},
        {"JPEG", "jpg", ImageType::jpeg, false, [](const Raster& r) { return fixtures::jpeg(r, 6); }},
        {"TIFF", "tiff", ImageType::tiff, false, [](const Raster& r) { return fixtures::tiff({r}, 6); }},
        {"HEIC", "heic", ImageType::heif, false, [](const Raster& r) { return fixtures::heic(r, 6); }},
    };
}

TEST(ImageDocument, TurnedPhotoOfANoteIsReadUprightAndMaskedInItsOwnKind) {
    const Tarnwick facade = PlatformSupport::makeTarnwick(nullptr);
    // A second reader, independent of the document, reads the exported copy as a person would see
    // it.
    const TextRecognition reader{60, tesseractRecognizer()};
    for (const auto& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        // The phrase is laid out at its upright size but stored turned, so it reads correctly only
        // once the orientation tag has been applied.
        const Raster stored = fixtures::drawStoredForOrientation6(phraseWidth, phraseHeight,
                                                                  [&](cairo_t* cr) { paintPhrase(cr, kind.transparent); });
        const Bytes file = kind.write(stored);
        const auto* format = facade.formats.formatForExtension(kind.extension);
        ASSERT_NE(format, nullptr);
        EXPECT_EQ(format->identifier(), "image");
        const auto document = format->open(file, kind.extension);
        // A cast to a reference throws when the document has another type, so the test fails here
        // instead of using a null pointer.
        const auto& image = dynamic_cast<const ImageMaskableDocument&>(*document);
        // Upright width and height are expected; an ignored orientation tag would swap the two.
        EXPECT_EQ(image.image().width, phraseWidth);
        EXPECT_EQ(image.image().height, phraseHeight);
        ASSERT_EQ(document->segments().size(), 1u);
        const std::string text = unicode::toUtf8(document->segments()[0].text);
        // Only the name is searched for, because recognition may read the rest of the line a
        // little differently.
        EXPECT_NE(text.find("Johanna Kowalczyk"), std::string::npos) << text;
        EXPECT_EQ(document->segments()[0].location, u"Image text");
        EXPECT_FALSE(document->uncheckedContent());

        const auto exported = facade.exportCopy(*document, MaskingOptions::defaultOptions(), RenderOptions{});
        // The kind is told from the exported bytes, so a copy written in another format would be
        // noticed.
        EXPECT_EQ(sniffImageType(exported.bytes), kind.type);
        EXPECT_EQ(metadataOf(exported.bytes, kind.type), std::vector<std::string>{});
        const DecodedImage copy = decodeImage(exported.bytes);
        // The copy carries no orientation any more, so its pixels themselves must be upright and
        // of full size.
        EXPECT_EQ(copy.raster.width, phraseWidth);
        EXPECT_EQ(copy.raster.height, phraseHeight);
        const std::string read = joined(reader.lines(std::make_shared<Raster>(copy.raster)));
        // Without these two checks a wholly black picture would pass, since the name could not be
        // read in it either.
        EXPECT_NE(read.find("Call"), std::string::npos) << read;
        EXPECT_NE(read.find("today"), std::string::npos) << read;
        EXPECT_EQ(read.find("Kowalczyk"), std::string::npos) << read;
    }
}

// Four corners of distinct colours on a picture twice as wide as high.
constexpr int cornerWidth = 64, cornerHeight = 32;
// The values index cornerColours and follow the order of the sampling points in the orientation
// test, so the three have to change together.
enum Corner { topLeft, topRight, bottomLeft, bottomRight };
const double cornerColours[4][3] = {{1, 0, 0}, {0, 0.8, 0}, {0, 0, 1}, {1, 1, 0}};

// The stored picture whose stored corners show the upright corners named (top left, top right,
// bottom left, bottom right of the stored pixels).
Raster storedCorners(int orientation, std::array<Corner, 4> shown) {
    // Orientations 5 to 8 swap the axes: the upright 64 by 32 picture is then stored as 32 by 64.
    const bool turned = orientation >= 5;
    const int w = turned ? cornerHeight : cornerWidth, h = turned ? cornerWidth : cornerHeight;
    return fixtures::draw(w, h, [&](cairo_t* cr) {
        // The quarters run top left, top right, bottom left, bottom right, the same order as the
        // entries of shown.
        const double quarters[4][2] = {{0, 0}, {w / 2.0, 0}, {0, h / 2.0}, {w / 2.0, h / 2.0}};
        for (int q = 0; q < 4; ++q) {
            const auto& c = cornerColours[shown[q]];
            cairo_set_source_rgb(cr, c[0], c[1], c[2]);
            cairo_rectangle(cr, quarters[q][0], quarters[q][1], w / 2.0, h / 2.0);
            cairo_fill(cr);
        }
    });
}

// The layout table has an empty entry 0 so that the orientation value can be its index. In row 6
// the stored top left shows the upright top right corner, which is where a clockwise quarter turn
// takes it.
TEST(ImageDocument, EveryOrientationIsTurnedUprightInEveryKindThatCarriesIt) {
    // Where each stored corner belongs upright, by the EXIF definition of the eight values.
    const std::array<Corner, 4> layouts[9] = {
        {},
        {topLeft, topRight, bottomLeft, bottomRight},  // 1
        {topRight, topLeft, bottomRight, bottomLeft},  // 2 mirrored
        {bottomRight, bottomLeft, topRight, topLeft},  // 3 upside down
        {bottomLeft, bottomRight, topLeft, topRight},  // 4 mirrored upside down
        {topLeft, bottomLeft, topRight, bottomRight},  // 5 transposed
        {topRight, bottomRight, topLeft, bottomLeft},  // 6 a quarter turn clockwise
        {bottomRight, topRight, bottomLeft, topLeft},  // 7 transversed
        {bottomLeft, topLeft, bottomRight, topRight},  // 8 a quarter turn anticlockwise
    };
    // HEIC is not in this list; its turning is covered by orientation 6 in the masking test.
    const std::vector<std::pair<std::string, std::function<Bytes(const Raster&, int)>>> writers = {
        {"png", [](const Raster& r, int o) { return fixtures::png(r, {.orientation = o}); }},
        {"jpeg", [](const Raster& r, int o) { return fixtures::jpeg(r, o); }},
        {"tiff", [](const Raster& r, int o) { return fixtures::tiff({r}, o); }},
    };
    for (const auto& [kind, write] : writers)
        for (int orientation = 1; orientation <= 8; ++orientation) {
            SCOPED_TRACE(kind + " orientation " + std::to_string(orientation));
            const DecodedImage image = decodeImage(write(storedCorners(orientation, layouts[orientation]), orientation));
            // The same size is expected for all eight values, although half of them are stored
            // turned.
            ASSERT_EQ(image.raster.width, cornerWidth);
            ASSERT_EQ(image.raster.height, cornerHeight);
            // The samples lie 8 pixels in from the edges, at x 8 and 55 and y 8 and 23. That is
            // well away from the borders between quarters at 32 and 16, where JPEG blends
            // neighbouring colours.
            const int at[4][2] = {{8, 8}, {cornerWidth - 9, 8}, {8, cornerHeight - 9}, {cornerWidth - 9, cornerHeight - 9}};
            for (int corner = 0; corner < 4; ++corner) {
                std::uint8_t r, g, b, a;
                Raster::unpack(image.raster.row(at[corner][1])[at[corner][0]], r, g, b, a);
                const auto& expected = cornerColours[corner];
                // A tolerance of 40 allows for lossy compression and still tells the corners
                // apart, since two of the four colours differ by at least 204 in some channel.
                EXPECT_NEAR(r, expected[0] * 255, 40) << "corner " << corner;
                EXPECT_NEAR(g, expected[1] * 255, 40) << "corner " << corner;
                EXPECT_NEAR(b, expected[2] * 255, 40) << "corner " << corner;
            }
        }
}

// CMYK values in JPEG files come in two polarities, and a decoder that mixes them up shows the
// picture with inverted inks. Drawing the same picture both ways and expecting the same colours
// covers both.
TEST(ImageDocument, CmykJpegsPlainAndAdobeInvertedKeepTheirColours) {
    const Raster picture = fixtures::draw(32, 16, [](cairo_t* cr) {
        cairo_set_source_rgb(cr, 1, 0, 0);
        cairo_rectangle(cr, 0, 0, 16, 16);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_rectangle(cr, 16, 0, 16, 16);
        cairo_fill(cr);
    });
    for (const bool adobe : {false, true}) {
        SCOPED_TRACE(adobe ? "Adobe" : "plain");
        const DecodedImage image = decodeImage(fixtures::jpeg(picture, 0, true, adobe));
        std::uint8_t r, g, b, a;
        // Column 4 of row 8 lies inside the red left half, away from its border at 16.
        Raster::unpack(image.raster.row(8)[4], r, g, b, a);
        EXPECT_NEAR(r, 255, 30);
        EXPECT_NEAR(g, 0, 30);
        EXPECT_NEAR(b, 0, 30);
        // Column 28 lies in the white half. Green alone is enough here, because it is 0 in the red
        // half and 255 in white.
        Raster::unpack(image.raster.row(8)[28], r, g, b, a);
        EXPECT_NEAR(g, 255, 30);
    }
}

TEST(ImageDocument, WarningsForFramesForFailedRecognitionAndForNoText) {
    const Raster page = fixtures::draw(40, 30, [](cairo_t* cr) { fixtures::text(cr, {}); });
    const ImageFormat quiet(TextRecognition{5, noText()});
    // The text given here comes back as the reason in the unchecked content, which the expected
    // value below repeats.
    const ImageFormat failing(TextRecognition{5, TextRecognition::alwaysFailing("no engine")});
    const std::string ocr = ImageMaskableDocument::ocrWarning;
    const std::string frames = ImageMaskableDocument::framesWarning;
    const std::string none = ImageMaskableDocument::noTextWarning;
    const UncheckedContent unchecked = UncheckedContent::image(false, "no engine");
    // The format is held by reference, so quiet and failing have to outlive the case list.
    struct Case {
        const char* name;
        const ImageFormat& format;
        Bytes file;
        std::vector<std::string> warnings;
    };
    // The order of warnings is part of the check. When recognition fails, its summary comes first
    // and the warning about finding no text is missing, since nothing can be said about the text.
    const std::vector<Case> cases = {
        {"one PNG frame", quiet, fixtures::png(page), {ocr, none}},
        {"animated PNG", quiet, fixtures::png(page, {.frames = 2}), {ocr, none, frames}},
        {"two-page TIFF", quiet, fixtures::tiff({page, fixtures::draw(10, 10, [](cairo_t*) {})}), {ocr, none, frames}},
        {"recognition failed", failing, fixtures::tiff({page, page}), {unchecked.summary, ocr, frames}},
    };
    for (const auto& c : cases) {
        // The empty extension means that the image kind has to be found from the bytes.
        const auto document = c.format.open(c.file, "");
        EXPECT_EQ(document->warnings(), c.warnings) << c.name;
        EXPECT_TRUE(document->segments().empty()) << c.name;
        const auto& image = dynamic_cast<const ImageMaskableDocument&>(*document);
        // The second TIFF page of the two-page case is 10 pixels wide, so 40 shows that the first
        // page was taken.
        EXPECT_EQ(image.image().width, 40) << c.name;  // the first page
    }
    const auto failed = failing.open(fixtures::png(page), "png");
    EXPECT_EQ(failed->uncheckedContent(), unchecked);
}

std::uint64_t threadCount() { return fixtures::processStatus("Threads:"); }

// A stalled recogniser must not hold up opening a file, and its thread must end once it has been
// told to stop. The test checks the elapsed time first and the number of threads afterwards.
TEST(ImageDocument, StalledRecognitionLeavesTheImageUncheckedWithinTheTimeOut) {
    // It polls the stop request every 5 ms, and the limit of 60 seconds lets the thread end even
    // if no request ever comes.
    const TextRecognition::Recognizer stalling = [](std::shared_ptr<const Raster>, const TextRecognition::Run& run) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!run.stopRequested() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return std::vector<GeometricLine>{};
    };
    const Raster page = fixtures::draw(200, 100, [](cairo_t* cr) { paintPhrase(cr, false); });
    // Counted before the document is opened, so that threads which already exist are not taken for
    // leftovers.
    const std::uint64_t before = threadCount();
    const auto start = std::chrono::steady_clock::now();
    const auto document = ImageFormat(TextRecognition{0.5, stalling}).open(fixtures::png(page), "png");
    // The time-out is 0.5 seconds; the remaining time up to 2 leaves room for decoding and a slow
    // machine.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0);
    // The reason gives whole seconds, so 0.5 appears as 0.
    const UncheckedContent expected = UncheckedContent::image(true, "no answer within 0 s");
    EXPECT_EQ(document->uncheckedContent(), expected);
    EXPECT_TRUE(document->segments().empty());
    EXPECT_EQ(document->warnings(), (std::vector<std::string>{expected.summary, ImageMaskableDocument::ocrWarning}));
    // The recognition thread may still be on its way out after open returns, so this waits up to
    // 250 times 20 ms, or 5 seconds, for the count to fall back.
    for (int i = 0; i < 250 && threadCount() > before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_LE(threadCount(), before);
}

TEST(ImageDocument, WithoutRecognitionDataTheImageIsUncheckedAndTheFacadeSaysSo) {
    const char* old = std::getenv("TESSDATA_PREFIX");
    // The pointer from getenv may become invalid once the variable changes, so the value is copied
    // first. After that, old only tells whether the variable was set at all.
    const std::string saved = old ? old : "";
    ::setenv("TESSDATA_PREFIX", "/nonexistent/tessdata", 1);
    // The facade is made after the variable points to the missing folder, so no valid path can
    // have been picked up earlier.
    const Tarnwick facade = PlatformSupport::makeTarnwick(nullptr);
    const Raster page = fixtures::draw(phraseWidth, phraseHeight, [](cairo_t* cr) { paintPhrase(cr, false); });
    const auto document = facade.formats.formatForExtension("png")->open(fixtures::png(page), "png");
    const auto exported = facade.exportCopy(*document, MaskingOptions::defaultOptions(), RenderOptions{});
    // The variable is restored ahead of the assertions, because a failed ASSERT returns from the
    // test at once and would leave the wrong path to later tests.
    if (old) ::setenv("TESSDATA_PREFIX", saved.c_str(), 1); else ::unsetenv("TESSDATA_PREFIX");
    // The front end saves nothing with unchecked content unless told to accept it.
    ASSERT_TRUE(exported.scan.uncheckedContent);
    EXPECT_EQ(exported.scan.uncheckedContent->title, "This image wasn\u2019t checked");
    // The reason has to name the folder that was searched, so that a user can tell what is
    // missing.
    EXPECT_NE(exported.scan.uncheckedContent->reason.find("/nonexistent/tessdata"), std::string::npos);
    EXPECT_EQ(exported.scan.warnings.front(), exported.scan.uncheckedContent->summary);
}

// Computes the CRC-32 that PNG uses, bit by bit with the reflected polynomial. It starts with all
// bits set and inverts the result at the end, as the format requires.
std::uint32_t crc32Of(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // Subtracting the lowest bit from 0 gives a mask: a 1 becomes 0xFFFFFFFF and applies the
        // polynomial, a 0 leaves just the shift.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Writes the highest byte first, using shifts of 24, 16, 8 and 0: 20000 is 0x4E20 and becomes 00
// 00 4E 20. The four bytes must already exist.
void putBigEndian32(Bytes& data, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) data[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// A small PNG whose header claims 20000 × 20000 pixels.
Bytes hugePng() {
    Bytes file = fixtures::png(fixtures::draw(4, 4, [](cairo_t*) {}));
    // Width and height are at 16 and 20, after the 8-byte signature and the length and type of the
    // header chunk.
    putBigEndian32(file, 16, 20000);
    putBigEndian32(file, 20, 20000);
    // The checksum covers the 4 type bytes and 13 data bytes from offset 12, so it is computed
    // after both sizes are changed. With the old one the file would count as damaged rather than
    // too large.
    putBigEndian32(file, 29, crc32Of(&file[12], 17));
    return file;
}

// A small JPEG whose frame header claims 30000 × 30000 pixels.
Bytes hugeJpeg() {
    Bytes file = fixtures::jpeg(fixtures::draw(16, 16, [](cairo_t*) {}));
    // Looks for the baseline frame header, marker 0xFFC0. Two length bytes and one precision byte
    // follow the marker, so the height is at 5 and 6 and the width at 7 and 8. The loop bound
    // keeps the last of these inside the file.
    for (std::size_t at = 2; at + 9 < file.size(); ++at)
        if (file[at] == 0xFF && file[at + 1] == 0xC0) {
            // 30000 is 0x7530, stored as 0x75 and then 0x30.
            file[at + 5] = 30000 >> 8, file[at + 6] = 30000 & 0xFF;
            file[at + 7] = 30000 >> 8, file[at + 8] = 30000 & 0xFF;
            break;
        }
    return file;
}

// A TIFF of a header only: 30000 × 30000 grey pixels said to be stored past its end.
Bytes hugeTiff() {
    // The header says little-endian byte order, the TIFF number 42 and a first directory at offset
    // 8, right behind it.
    Bytes file = {'I', 'I', 42, 0, 8, 0, 0, 0};
    // Each entry is a tag, a field type and a value, in the ascending tag order that TIFF
    // requires. The strip is said to hold 900000000 bytes, 30000 times 30000, from offset 200, but
    // the file ends after 8 + 2 + 9 × 12 + 4 = 122 bytes.
    const std::vector<std::array<std::uint32_t, 3>> entries = {
        {256, 4, 30000}, {257, 4, 30000}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1},
        {273, 4, 200},   {277, 3, 1},     {278, 4, 30000}, {279, 4, 900000000},
    };
    file.push_back(static_cast<std::uint8_t>(entries.size()));
    file.push_back(0);
    for (const auto& [tag, kind, value] : entries) {
        // An entry takes 12 bytes: tag, type, a count of 1 and the value. In little-endian order a
        // 16-bit value fills the first two value bytes, so one layout serves both field types.
        const std::uint8_t entry[12] = {static_cast<std::uint8_t>(tag), static_cast<std::uint8_t>(tag >> 8),
                                        static_cast<std::uint8_t>(kind), 0, 1, 0, 0, 0,
                                        static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                        static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
        file.insert(file.end(), entry, entry + 12);
    }
    // A next-directory offset of 0 ends the list of pages.
    file.insert(file.end(), {0, 0, 0, 0});
    return file;
}

// Keeps the first 60 percent, so 1000 bytes become 600. The file start survives, so the kind is
// still recognised and the failure occurs in decoding.
Bytes cut(Bytes file) {
    file.resize(file.size() * 6 / 10);
    return file;
}

TEST(ImageDocument, BrokenAndHugeFilesAreRefusedPlainlyWithoutTakingTheirMemory) {
    const Raster picture = fixtures::draw(300, 200, [](cairo_t* cr) { fixtures::text(cr, {TextLine{"Broken", 10, 100, 40}}); });
    const std::string undecodable = "The file couldn't be read: the image could not be decoded";
    const std::string tooLarge = "The file couldn't be read: the image is too large";
    const std::string unsupported = "The file couldn't be read: not a supported image";
    struct Case {
        const char* name;
        Bytes file;
        std::string message;
    };
    // The files are built before memory is measured, so their own size does not count towards the
    // growth.
    const std::vector<Case> cases = {
        {"truncated PNG", cut(fixtures::png(picture)), undecodable},
        {"truncated JPEG", cut(fixtures::jpeg(picture)), undecodable},
        {"truncated TIFF", cut(fixtures::tiff({picture})), undecodable},
        {"truncated HEIC", cut(fixtures::heic(picture)), undecodable},
        {"huge PNG", hugePng(), tooLarge},
        {"huge JPEG", hugeJpeg(), tooLarge},
        {"huge TIFF", hugeTiff(), tooLarge},
        {"not an image", Bytes{'h', 'e', 'l', 'l', 'o'}, unsupported},
        {"empty", Bytes{}, unsupported},
    };
    const ImageFormat format(TextRecognition{5, noText()});
    // Writing 5 resets the peak resident size that VmHWM reports.
    std::ofstream("/proc/self/clear_refs") << "5";
    // Taken after the peak has been reset, as the level from which the later peak is measured.
    const std::uint64_t before = fixtures::processStatus("VmRSS:");
    for (const auto& c : cases) {
        try {
            format.open(c.file, "");
            // Reached only when open throws nothing, so a file that is accepted by mistake fails
            // the test.
            ADD_FAILURE() << c.name << " opened";
        } catch (const DocumentError& error) {
            // The kind and the whole message are both checked, since the message is what tells a
            // damaged file from a huge or unsupported one.
            EXPECT_EQ(error.kind(), DocumentError::Kind::unreadable) << c.name;
            EXPECT_EQ(std::string(error.what()), c.message) << c.name;
        }
    }
    const std::uint64_t peak = fixtures::processStatus("VmHWM:");
    // The minimum keeps the unsigned difference from wrapping round when the peak is below the
    // starting value. The limit is 300 MB in kB; at 4 bytes a pixel, the 20000 × 20000 PNG alone
    // would take 1.6 GB.
    EXPECT_LT(peak - std::min(peak, before), 300u * 1024) << "kB above the start";
}

// A document over a plain picture whose one recognised line has ten-pixel glyphs.
std::shared_ptr<ImageMaskableDocument> monospacedDocument(const Raster& picture, std::u16string text, double x, double y) {
    // The lambda captures by value because the recogniser is kept and may run after this
    // function's arguments have gone.
    const TextRecognition recognition{5, [=](std::shared_ptr<const Raster>, const TextRecognition::Run&) {
                                          const double width = 10.0 * static_cast<double>(text.size());
                                          return std::vector<GeometricLine>{GeometricLine{
                                              text, PixelRect(x, y, width, 20), [x, y](Span s) {
                                                  return std::vector<PixelRect>{PixelRect(x + 10.0 * s.location, y, 10.0 * s.length, 20)};
                                              }}};
                                      }};
    return std::make_shared<ImageMaskableDocument>(DecodedImage{ImageType::png, picture, 1}, recognition);
}

// Stripes of 4 pixels change their colours in two rhythms, so a sideways shift or a change in the
// pixels shows up in an exact comparison. Green is 0.5 throughout, so no stripe can be mistaken
// for a black box.
Raster stripes(int width, int height) {
    return fixtures::draw(width, height, [&](cairo_t* cr) {
        for (int x = 0; x < width; x += 4) {
            cairo_set_source_rgb(cr, (x % 8) ? 1.0 : 0.2, 0.5, (x % 12) ? 0.9 : 0.1);
            cairo_rectangle(cr, x, 0, 4, height);
            cairo_fill(cr);
        }
    });
}

TEST(ImageDocument, BlackBoxesCoverTheSpanWithTheirMarginAndNothingElse) {
    const Raster picture = stripes(400, 300);
    // "hello secret": "secret" is x 60..120; the line is 100..120 from the bottom, rows 180..200 from the top.
    const auto document = monospacedDocument(picture, u"hello secret", 0, 100);
    ASSERT_EQ(document->segments().size(), 1u);
    // Segment 7 does not exist in this document, and its replacement must neither fail nor paint
    // anything.
    ReplacementMap replacements{{0, {Replacement{Span{6, 6}, u"[X]"}}}, {7, {Replacement{Span{0, 5}, u"[Y]"}}}};
    // PNG is lossless, which is why the pixels can be compared exactly after the copy is decoded.
    const DecodedImage copy = decodeImage(document->render(replacements, RenderOptions{}));
    ASSERT_EQ(copy.raster.pixels.size(), picture.pixels.size());
    const double margin = ImageMaskableDocument::margin(300);
    ASSERT_EQ(margin, 2);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x) {
            // The span's box, x 60 to 120 and rows 180 to 200, grows by the margin of 2 on each
            // side to 58 to 122 and 178 to 202, with the upper bounds excluded.
            const bool inBox = x >= 58 && x < 122 && y >= 178 && y < 202;
            if (inBox)
                ASSERT_EQ(copy.raster.row(y)[x], 0xFF000000u) << x << "," << y;
            else
                ASSERT_EQ(copy.raster.row(y)[x], picture.row(y)[x]) << x << "," << y;
        }
    EXPECT_EQ(ImageMaskableDocument::margin(1000), 2);
    // The margin stays at 2 for the smaller sizes and grows to 6 at 3000.
    EXPECT_EQ(ImageMaskableDocument::margin(3000), 6);
    EXPECT_TRUE(document->pageRegions(7, Span{0, 5}).empty());
    const auto regions = document->pageRegions(0, Span{6, 6});
    ASSERT_EQ(regions.size(), 1u);
    // Page regions are fractions of the picture measured from its top left corner, and they leave
    // out the margin: 60 of 400, not 58.
    EXPECT_DOUBLE_EQ(regions[0].x, 60.0 / 400);
    EXPECT_DOUBLE_EQ(regions[0].y, 180.0 / 300);
}

TEST(ImageDocument, MosaicIsMadeOfFlatBlocksFromTheSourceUnderAVeil) {
    // The block size grows with the height of the line but less than in step, from 10 at 12 pixels
    // to 40 at 100.
    EXPECT_EQ(mosaicBlockSize(12), 10);
    EXPECT_EQ(mosaicBlockSize(100), 40);
    const Raster picture = stripes(400, 300);
    // Boxes at x 40..200, rows 40..140 from the top: blocks of 40 pixels.
    const auto painted = redactedImage(picture, {PixelRect(40, 160, 160, 100)}, RenderOptions::ImageRedactionStyle::blur);
    ASSERT_TRUE(painted);
    // Four columns of 40 pixels, three rows of a third of 100 each; each cell one flat colour.
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 4; ++column) {
            // Staying 2 pixels inside each block avoids the borders, where rounding decides which
            // block a pixel belongs to.
            const int left = 40 + column * 40 + 2, right = 40 + (column + 1) * 40 - 2;
            // A third of 100 is not a whole number, so the top is rounded up and the bottom down.
            // Row 1 runs from 33.3 to 66.7, which gives 76 to 104 with the inset.
            const int top = 40 + static_cast<int>(std::ceil(row * 100.0 / 3)) + 2;
            const int bottom = 40 + static_cast<int>(std::floor((row + 1) * 100.0 / 3)) - 2;
            const std::uint32_t block = painted->row(top)[left];
            // A black cell would mean that a box had been painted in place of the mosaic.
            EXPECT_NE(block, 0xFF000000u);
            for (int y = top; y < bottom; y += 3)
                for (int x = left; x < right; x += 3) EXPECT_EQ(painted->row(y)[x], block) << x << "," << y;
        }
    // One point lies above and left of the box and the other below its end at row 140; both must
    // keep their source pixels.
    EXPECT_EQ(painted->row(20)[20], picture.row(20)[20]);
    EXPECT_EQ(painted->row(150)[100], picture.row(150)[100]);
    // A box wholly outside the picture paints nothing.
    EXPECT_EQ(redactedImage(picture, {PixelRect(500, 500, 10, 10)}, RenderOptions::ImageRedactionStyle::blackBox)->pixels,
              picture.pixels);
}

}  // namespace
}  // namespace tarnwick
