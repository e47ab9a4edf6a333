/*
 * Chooses a codec, by the leading bytes when decoding and by the requested type when encoding, and
 * holds the checks that codecs share. No file name or extension takes part in the choice. The size
 * check and the two throwing helpers give the codecs common error messages, while the EXIF reader
 * never reports an error and answers 1 instead.
 */
#include "platform/image/ImageCodecs.hpp"

#include <libexif/exif-data.h>

#include <cstring>
#include <memory>

namespace tarnwick {

std::string typeIdentifier(ImageType type) {
    switch (type) {
        case ImageType::png: return "public.png";
        case ImageType::jpeg: return "public.jpeg";
        case ImageType::tiff: return "public.tiff";
        case ImageType::heif: return "public.heic";
    }
    return "public.image";
}

std::optional<ImageType> sniffImageType(const Bytes& data) {
    auto startsWith = [&](std::initializer_list<std::uint8_t> prefix, std::size_t offset = 0) {
        // The length is tested first, so short or empty data simply fails to match and nothing
        // past its end is read.
        return data.size() >= offset + prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin() + offset);
    };
    if (startsWith({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return ImageType::png;
    if (startsWith({0xFF, 0xD8, 0xFF})) return ImageType::jpeg;
    // "II" marks little-endian and "MM" big-endian files; 42 is classic TIFF and 43 is BigTIFF.
    if (startsWith({'I', 'I', 42, 0}) || startsWith({'M', 'M', 0, 42}) || startsWith({'I', 'I', 43, 0}) ||
        startsWith({'M', 'M', 0, 43}))
        return ImageType::tiff;
    if (startsWith({'f', 't', 'y', 'p'}, 4)) {
        // The major brand and the compatible brands of the file-type box.
        std::size_t size = (std::size_t{data[0]} << 24) | (std::size_t{data[1]} << 16) | (std::size_t{data[2]} << 8) | data[3];
        // A box that claims more than the file holds is cut to the file, which keeps the brand
        // loop inside the data.
        size = std::min(size, data.size());
        static const char* const brands[] = {"heic", "heix", "hevc", "hevx", "heim", "heis", "hevm", "hevs", "mif1", "msf1"};
        for (std::size_t at = 8; at + 4 <= size; at += 4) {
            if (at == 12) continue;  // the minor version
            for (const char* brand : brands)
                if (std::memcmp(data.data() + at, brand, 4) == 0) return ImageType::heif;
        }
    }
    return std::nullopt;
}

DecodedImage decodeImage(const Bytes& data) {
    const auto type = sniffImageType(data);
    if (!type) throw DocumentError::unreadable("not a supported image");
    switch (*type) {
        case ImageType::png: return codec::decodePng(data);
        case ImageType::jpeg: return codec::decodeJpeg(data);
        case ImageType::tiff: return codec::decodeTiff(data);
        case ImageType::heif: return codec::decodeHeif(data);
    }
    throw DocumentError::unreadable("not a supported image");
}

Bytes encodeImage(const Raster& raster, ImageType type) {
    switch (type) {
        case ImageType::png: return codec::encodePng(raster);
        case ImageType::jpeg: return codec::encodeJpeg(raster);
        case ImageType::tiff: return codec::encodeTiff(raster);
        case ImageType::heif: return codec::encodeHeif(raster);
    }
    throw DocumentError::renderFailed("could not encode the image");
}

namespace codec {

void tooLarge() { throw DocumentError::unreadable("the image is too large"); }
void undecodable() { throw DocumentError::unreadable("the image could not be decoded"); }

void checkSize(std::uint64_t width, std::uint64_t height) {
    if (width < 1 || height < 1) undecodable();
    // Each side is compared alone first so that the product cannot wrap round: two sides at the
    // 100 megapixel limit multiply to 10^16, which fits in 64 bits.
    if (width > maximumImagePixels || height > maximumImagePixels || width * height > maximumImagePixels) tooLarge();
}

int exifOrientation(const std::uint8_t* data, std::size_t size) {
    // The upper limit keeps the cast to unsigned int below from losing bits; the lower one is the
    // length of the "Exif\0\0" header.
    if (!data || size < 6 || size > 0xFFFFFFFFu) return 1;
    std::unique_ptr<ExifData, void (*)(ExifData*)> exif(exif_data_new(), &exif_data_unref);
    if (!exif) return 1;
    // Maker notes are not needed and are the most fragile part to parse.
    exif_data_unset_option(exif.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    // Options have to be set before the data is loaded, as they steer the parsing.
    exif_data_set_option(exif.get(), EXIF_DATA_OPTION_DONT_CHANGE_MAKER_NOTE);
    exif_data_load_data(exif.get(), data, static_cast<unsigned int>(size));
    ExifEntry* entry = exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    // exif_get_short() reads two bytes without knowing the entry's length, so format and size are
    // settled first. The entry belongs to the EXIF data and is not freed here.
    if (!entry || entry->format != EXIF_FORMAT_SHORT || entry->components < 1 || !entry->data || entry->size < 2) return 1;
    const int orientation = exif_get_short(entry->data, exif_data_get_byte_order(exif.get()));
    // Values outside the range, such as 0 or 9, count as upright.
    return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

}  // namespace codec

}  // namespace tarnwick
