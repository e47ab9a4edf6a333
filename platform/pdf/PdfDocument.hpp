#pragma once
// PDF files, typed or scanned, read through poppler: each page's text layer (or, for a scanned
// page, its recognised text) plus the values of form fields and free-text notes becomes one
// segment with pixel geometry. The masked copy is a new PDF whose pages are pictures with the
// masked spans painted over, under an invisible layer of the already-masked text.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/Document.hpp"
#include "platform/geometry/PageGeometry.hpp"
#include "platform/image/Raster.hpp"
#include "platform/recognition/TextRecognition.hpp"

namespace tarnwick {

// The pixel geometry of one page: the crop box as shown (poppler has already turned it by the
// page's rotation), in points, and the pixels per point of its picture. Pixel space has a
// bottom-left origin.
struct PageRaster {
    static constexpr double defaultBudget = 4000;

    double width = 612;
    double height = 792;
    double scale = 2;

    // budget ÷ the longer side, kept within 0.5 to 2 pixels per point.
    static PageRaster make(double width, double height, double budget = defaultBudget);

    // The sides × scale, rounded half away from zero, at least 1.
    int pixelWidth() const;
    int pixelHeight() const;
    std::uint64_t pixelCount() const;
    PixelRect pixelBounds() const { return PixelRect(0, 0, pixelWidth(), pixelHeight()); }

    // Rectangles of the page as shown, in points from the crop box corner, in pixels: top-left
    // origin (how poppler places text), or bottom-left (how it places annotations).
    PixelRect fromShown(double x1, double y1, double x2, double y2) const;
    PixelRect fromUpright(double x1, double y1, double x2, double y2) const;
};

// The page's characters as poppler lays them out: the text in UTF-8 and one rectangle per code
// point (top-left origin, points, as shown upright).
struct ShownRect {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

// Lines of a page's text layer: cut at line ends, ligatures U+FB00 to U+FB06 spelled out with
// their rectangle split; no lines when fewer than 3 visible characters. Rectangles do not match
// the text when their count differs, and then every line's boxes are unknown.
std::vector<GeometricLine> textLayerLines(std::string_view utf8, const std::vector<ShownRect>& rects,
                                          const PageRaster& raster);

// Most of the visible characters are U+FFFD or private-use: the text layer does not say what the
// page shows.
bool isUnreadableText(const std::vector<GeometricLine>& lines);

class PdfMaskableDocument final : public MaskableDocument, public PagedDocument {
public:
    static constexpr const char* pictureWarning =
        "PDF pages are converted to images: the masked copy shows each page as a picture, with a hidden, "
        "already-masked text layer so it stays searchable.";
    static constexpr double jpegQuality = 0.85;

    // Reads every page; throws DocumentError, or the cancellation error during recognition.
    PdfMaskableDocument(Bytes data, const TextRecognition& recognition);
    ~PdfMaskableDocument() override;

    const std::vector<Segment>& segments() const override { return segments_; }
    std::vector<std::string> warnings() const override { return warnings_; }
    Bytes render(const ReplacementMap& replacements, const RenderOptions& options) const override;
    std::optional<UncheckedContent> uncheckedContent() const override { return uncheckedContent_; }
    std::optional<std::u16string> outputText(const Bytes& rendered) const override;
    std::vector<PageRegion> pageRegions(std::int64_t segmentID, Span span) const override;

    int pageCount() const { return static_cast<int>(rasters_.size()); }
    const PageRaster& raster(int page) const { return rasters_.at(page); }
    // Nothing for a page without lines.
    const GeometricPage* page(int index) const;
    // The page drawn at its raster size on white; nothing when it cannot be drawn or exceeds
    // 100 megapixels. Opens its own poppler document: safe from any thread.
    std::optional<Raster> drawPage(int index) const;

private:
    struct Source;
    std::shared_ptr<Source> source_;
    std::vector<PageRaster> rasters_;
    std::map<int, GeometricPage> pages_;
    std::vector<Segment> segments_;
    std::vector<std::string> warnings_;
    std::optional<UncheckedContent> uncheckedContent_;
};

class PdfFormat final : public BasicFormat {
public:
    explicit PdfFormat(TextRecognition recognition);
    // The extension is not used.
    std::shared_ptr<MaskableDocument> open(Bytes data, std::string_view extension) const override;
    const TextRecognition& textRecognition() const { return recognition_; }

private:
    TextRecognition recognition_;
};

}  // namespace tarnwick
