#pragma once
// PNG, JPEG, HEIC/HEIF and TIFF files: the picture is decoded upright, its text is read by text
// recognition into one segment, and the masked copy is the same picture with black boxes or a
// mosaic over every masked span, written in the source's own type without any metadata.

#include <memory>
#include <string>
#include <vector>

#include "core/document/Document.hpp"
#include "platform/geometry/PageGeometry.hpp"
#include "platform/image/ImageCodecs.hpp"
#include "platform/image/Raster.hpp"
#include "platform/recognition/TextRecognition.hpp"

namespace tarnwick {

class ImageMaskableDocument final : public MaskableDocument, public PagedDocument {
public:
    static constexpr const char* ocrWarning =
        "Text in images is found with OCR, which can miss words, handwriting and small print. Check the result.";
    static constexpr const char* noTextWarning = "No text was found in this image.";
    static constexpr const char* framesWarning = "Only the first frame/page of multi-page images is processed.";

    // Recognises the picture; recognition failures become unchecked content, cancellation is thrown.
    ImageMaskableDocument(DecodedImage decoded, const TextRecognition& recognition);

    const std::vector<Segment>& segments() const override { return segments_; }
    std::vector<std::string> warnings() const override { return warnings_; }
    // Only segment 0's replacements and the redaction style are used; the copy is always a new
    // encoding, so nothing of the source's metadata reaches it.
    Bytes render(const ReplacementMap& replacements, const RenderOptions& options) const override;
    std::optional<UncheckedContent> uncheckedContent() const override { return uncheckedContent_; }
    std::vector<PageRegion> pageRegions(std::int64_t segmentID, Span span) const override;

    const Raster& image() const { return *image_; }
    ImageType type() const { return type_; }
    std::string typeIdentifier() const { return tarnwick::typeIdentifier(type_); }
    const GeometricPage& page() const { return page_; }
    // max(0.002 × height, 2) pixels.
    static double margin(int imageHeight);

private:
    std::shared_ptr<const Raster> image_;
    ImageType type_;
    GeometricPage page_;
    std::vector<Segment> segments_;
    std::vector<std::string> warnings_;
    std::optional<UncheckedContent> uncheckedContent_;
};

class ImageFormat final : public BasicFormat {
public:
    explicit ImageFormat(TextRecognition recognition);
    // The extension is not used: the bytes say what the file is.
    std::shared_ptr<MaskableDocument> open(Bytes data, std::string_view extension) const override;
    const TextRecognition& textRecognition() const { return recognition_; }

private:
    TextRecognition recognition_;
};

}  // namespace tarnwick
