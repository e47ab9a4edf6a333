/*
 * Joins decoding, text recognition, page geometry and painting into one maskable document. Opening
 * decodes the file and recognises its text in the constructor; rendering later turns replacements
 * into boxes, paints them on a copy and encodes that. The text forms segment 0, and its offsets
 * match the page geometry because both come from the same lines.
 */
#include "platform/image/ImageDocument.hpp"

#include <algorithm>
#include <utility>

#include "platform/image/Redaction.hpp"

namespace tarnwick {

ImageMaskableDocument::ImageMaskableDocument(DecodedImage decoded, const TextRecognition& recognition)
    : image_(std::make_shared<const Raster>(std::move(decoded.raster))), type_(decoded.type) {
    // Only the raster has been moved out of decoded, so its type and frame count can still be
    // read.
    page_.pixelBounds = PixelRect(0, 0, image_->width, image_->height);
    bool failed = false;
    // Other exceptions pass through and no document is made. After a Failure the lines stay empty,
    // and the failed flag keeps the no-text warning from being given as well.
    try {
        page_.lines = recognition.lines(image_);
    } catch (const TextRecognition::Failure& failure) {
        failed = true;
        uncheckedContent_ = UncheckedContent::image(failure.timedOut(), failure.description());
    }
    if (!page_.lines.empty()) segments_.push_back(Segment{0, page_.text(), u"Image text", {}});
    if (failed) warnings_.push_back(uncheckedContent_->summary);
    warnings_.push_back(ocrWarning);
    if (!failed && page_.lines.empty()) warnings_.push_back(noTextWarning);
    if (decoded.frames >= 2) warnings_.push_back(framesWarning);
}

// The floor of 2 holds up to a height of 1000; a height of 1500 gives 3.
double ImageMaskableDocument::margin(int imageHeight) { return std::max(0.002 * imageHeight, 2.0); }

Bytes ImageMaskableDocument::render(const ReplacementMap& replacements, const RenderOptions& options) const {
    const auto boxes = page_.boxes(replacements.listOf(0), margin(image_->height));
    const auto painted = redactedImage(*image_, boxes, options.imageRedactionStyle);
    if (!painted) throw DocumentError::renderFailed("could not draw the image");
    return encodeImage(*painted, type_);
}

std::vector<PageRegion> ImageMaskableDocument::pageRegions(std::int64_t segmentID, Span span) const {
    if (segmentID != 0) return {};
    return page_.regions(0, span);
}

ImageFormat::ImageFormat(TextRecognition recognition)
    : BasicFormat("image", "Images (PNG, JPEG, HEIC, TIFF)", {"png", "jpg", "jpeg", "heic", "heif", "tiff", "tif"}),
      recognition_(std::move(recognition)) {}

std::shared_ptr<MaskableDocument> ImageFormat::open(Bytes data, std::string_view) const {
    DecodedImage decoded = decodeImage(data);
    // The file's bytes are not needed once the picture is decoded.
    Bytes().swap(data);
    // Recognition runs inside this constructor, so the file's buffer is already released when it
    // starts.
    return std::make_shared<ImageMaskableDocument>(std::move(decoded), recognition_);
}

}  // namespace tarnwick
