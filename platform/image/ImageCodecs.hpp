#pragma once
// Decoding image files upright into a Raster and encoding a Raster back into the same kind of
// file. Decoding refuses pictures above 100 megapixels before taking their pixel memory, and
// never crashes on a broken file: every problem is a DocumentError. Encoding writes pixels only,
// no metadata of any kind.

#include <cstdint>
#include <optional>
#include <string>

#include "core/document/Document.hpp"
#include "platform/image/Raster.hpp"

namespace tarnwick {

enum class ImageType { png, jpeg, tiff, heif };

// The uniform type of each kind, as the application names it ("public.png", ...).
std::string typeIdentifier(ImageType type);
// By the file's first bytes; nothing for anything else.
std::optional<ImageType> sniffImageType(const Bytes& data);

struct DecodedImage {
    ImageType type = ImageType::png;
    Raster raster;   // the first frame or page, upright
    int frames = 1;  // frames or pages the file holds
};

// Throws DocumentError unreadable: "not a supported image", "the image is too large" or "the
// image could not be decoded".
DecodedImage decodeImage(const Bytes& data);
// Throws DocumentError render failed.
Bytes encodeImage(const Raster& raster, ImageType type);

namespace codec {

// Shared by the decoders.
[[noreturn]] void tooLarge();
[[noreturn]] void undecodable();
void checkSize(std::uint64_t width, std::uint64_t height);
// The EXIF orientation (1 to 8) of an EXIF block that starts with "Exif\0\0"; 1 when it has none.
int exifOrientation(const std::uint8_t* data, std::size_t size);

DecodedImage decodePng(const Bytes& data);
DecodedImage decodeJpeg(const Bytes& data);
DecodedImage decodeTiff(const Bytes& data);
DecodedImage decodeHeif(const Bytes& data);
Bytes encodePng(const Raster& raster);
// Quality 0 to 100; image files are written at 92.
Bytes encodeJpeg(const Raster& raster, int quality = 92);
Bytes encodeTiff(const Raster& raster);
Bytes encodeHeif(const Raster& raster);

}  // namespace codec

}  // namespace tarnwick
