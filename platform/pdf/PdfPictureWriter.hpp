#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// A rectangle in PDF points, origin at the bottom-left of the written page.
struct PdfRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// One line of already-masked text laid invisibly over the page picture, stretched to the
// rectangle's width so selections and searches land where the words are in the picture.
struct PdfInvisibleLine {
    std::u16string text;
    PdfRect bounds;
    // How the line runs on the page: 0 rightwards, 1 downwards, 2 leftwards, 3 upwards.
    int quarterTurns = 0;
};

struct PdfPicturePage {
    double widthPoints = 612;
    double heightPoints = 792;
    // Encoded JPEG stored as is (DCTDecode); the caller keeps it alive during addPage.
    std::string_view jpeg;
    int pixelWidth = 0;
    int pixelHeight = 0;
    int components = 3;  // 1 grey, 3 RGB
    std::vector<PdfInvisibleLine> lines;
};

// Writes a PDF whose pages are one picture each, with an invisible text layer. Every page's
// objects go to the sink as soon as the page is added, so memory holds one page at a time.
// The file carries no document information and no XMP metadata.
class PdfPictureWriter {
public:
    using Sink = std::function<void(std::string_view)>;

    explicit PdfPictureWriter(Sink sink);
    ~PdfPictureWriter();
    PdfPictureWriter(const PdfPictureWriter&) = delete;
    PdfPictureWriter& operator=(const PdfPictureWriter&) = delete;

    // A page side that is not a positive number becomes 612 or 792 and one above 14400 is cut to
    // 14400; a line whose rectangle is not finite is skipped. Throws std::invalid_argument when
    // `jpeg` is not a JPEG of the given pixel size and components, std::logic_error after finish.
    void addPage(const PdfPicturePage& page);
    // Writes the page tree, the font, the cross-reference table and the trailer (and a blank page
    // when none was added, as readers refuse a document without pages).
    void finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tarnwick
