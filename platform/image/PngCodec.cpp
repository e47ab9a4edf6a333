// PNG through libpng. libpng reports errors by longjmp, so the frames that call it hold no C++
// objects of their own: everything lives in a context owned by the caller.

#include <png.h>

#include <csetjmp>
#include <cstring>

#include "platform/image/ImageCodecs.hpp"

namespace tarnwick::codec {

namespace {

// Owned by decodePng and reached from the read callback through libpng's io pointer. `data` is
// borrowed, and `offset` is the next byte to hand out.
struct ReadContext {
    const Bytes* data = nullptr;
    std::size_t offset = 0;
    png_structp png = nullptr;
    png_infop info = nullptr;
    DecodedImage image;
    std::vector<png_bytep> rows;
    bool tooLarge = false;
    bool failed = false;
    std::vector<std::uint8_t> exif;
};

void quietWarning(png_structp, png_const_charp) {}
// libpng requires that an error handler does not return; this one goes to the setjmp in readInto
// or writeFrom.
void jumpOnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

void readFromMemory(png_structp png, png_bytep out, png_size_t length) {
    auto* context = static_cast<ReadContext*>(png_get_io_ptr(png));
    // `offset` never passes the size, so the subtraction cannot wrap. With 100 bytes, 90 of them
    // read, a request for 20 exceeds the 10 left and png_error jumps away before the copy.
    if (length > context->data->size() - context->offset) png_error(png, "truncated");
    std::memcpy(out, context->data->data() + context->offset, length);
    context->offset += length;
}

std::uint32_t bigEndian32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// An animated PNG announces its frames in an acTL chunk before the first IDAT.
int frameCount(const Bytes& data) {
    // Skips the 8-byte signature. Each chunk is a 4-byte length, a 4-byte type, the data and a
    // 4-byte checksum.
    std::size_t at = 8;
    while (at + 8 <= data.size()) {
        const std::uint32_t length = bigEndian32(data.data() + at);
        const char* type = reinterpret_cast<const char*>(data.data() + at + 4);
        if (std::memcmp(type, "IDAT", 4) == 0) break;
        // The frame count is the first four data bytes, hence at + 12 must lie within the file. It
        // is held between 1 and 2^30, so the cast to int cannot turn negative.
        if (std::memcmp(type, "acTL", 4) == 0 && length >= 4 && at + 12 <= data.size())
            return static_cast<int>(std::max<std::uint32_t>(1, std::min<std::uint32_t>(bigEndian32(data.data() + at + 8), 1u << 30)));
        if (length > data.size()) break;
        // 12 is length, type and checksum together: an IHDR of 13 bytes at 8 leads to the next
        // chunk at 33.
        at += 12 + std::size_t{length};
    }
    return 1;
}

// Only C data in this frame: a longjmp lands here.
void readInto(ReadContext& c) {
    if (setjmp(png_jmpbuf(c.png))) {
        c.failed = true;
        return;
    }
    png_set_read_fn(c.png, &c, &readFromMemory);
    png_read_info(c.png, c.info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colour = 0, interlace = 0;
    png_get_IHDR(c.png, c.info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
    // One factor is widened first, so the product is formed in 64 bits; two 32-bit sides could
    // wrap and slip under the limit.
    if (std::uint64_t{width} * height > maximumImagePixels) {
        c.tooLarge = true;
        return;
    }
    png_bytep exif = nullptr;
    png_uint_32 exifLength = 0;
    if (png_get_eXIf_1(c.png, c.info, &exifLength, &exif) && exif && exifLength > 0) {
        // libexif expects the block as it stands in a JPEG, behind its "Exif\0\0" header.
        c.exif.assign({'E', 'x', 'i', 'f', 0, 0});
        c.exif.insert(c.exif.end(), exif, exif + exifLength);
    }
    // These calls bring every colour type to four 8-bit channels: palettes, low depths and tRNS
    // are expanded, 16 bits cut to 8, grey spread to RGB and a missing alpha filled with 255. A
    // row then takes exactly width * 4 bytes, which is what a raster row holds.
    png_set_expand(c.png);
    png_set_strip_16(c.png);
    png_set_gray_to_rgb(c.png);
    png_set_add_alpha(c.png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(c.png);
    // Has to come after the transformations above, as it settles the row layout they produce.
    png_read_update_info(c.png, c.info);
    // RGBA bytes go straight into the raster's memory and are turned into its layout in place.
    c.image.raster = Raster(static_cast<int>(width), static_cast<int>(height));
    // `colour` is the type stored in the file, so the alpha filled in above does not count.
    c.image.raster.hasAlpha = (colour & PNG_COLOR_MASK_ALPHA) || png_get_valid(c.png, c.info, PNG_INFO_tRNS);
    c.rows.resize(height);
    // The row pointers lead into the raster's own memory, so it must not be resized or replaced
    // until png_read_image is done.
    for (png_uint_32 y = 0; y < height; ++y) c.rows[y] = reinterpret_cast<png_bytep>(c.image.raster.row(static_cast<int>(y)));
    png_read_image(c.png, c.rows.data());
    png_read_end(c.png, nullptr);
}

struct WriteContext {
    png_structp png = nullptr;
    png_infop info = nullptr;
    Bytes out;
    std::vector<std::uint8_t> row;
    bool failed = false;
};

void writeToMemory(png_structp png, png_bytep data, png_size_t length) {
    auto* context = static_cast<WriteContext*>(png_get_io_ptr(png));
    context->out.insert(context->out.end(), data, data + length);
}
void flushNothing(png_structp) {}

void writeFrom(WriteContext& c, const Raster& raster) {
    if (setjmp(png_jmpbuf(c.png))) {
        c.failed = true;
        return;
    }
    png_set_write_fn(c.png, &c, &writeToMemory, &flushNothing);
    // Used for the header, the row size and the inner loop alike; the three must agree or libpng
    // would read rows of the wrong length.
    const int channels = raster.hasAlpha ? 4 : 3;
    png_set_IHDR(c.png, c.info, static_cast<png_uint_32>(raster.width), static_cast<png_uint_32>(raster.height), 8,
                 raster.hasAlpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(c.png, c.info);
    c.row.resize(static_cast<std::size_t>(raster.width) * channels);
    for (int y = 0; y < raster.height; ++y) {
        const std::uint32_t* source = raster.row(y);
        std::uint8_t* out = c.row.data();
        for (int x = 0; x < raster.width; ++x) {
            std::uint8_t r, g, b, a;
            // PNG stores straight alpha, so the premultiplication is undone before the bytes are
            // written.
            Raster::unpack(source[x], r, g, b, a);
            *out++ = r;
            *out++ = g;
            *out++ = b;
            if (channels == 4) *out++ = a;
        }
        png_write_row(c.png, c.row.data());
    }
    png_write_end(c.png, nullptr);
}

}  // namespace

DecodedImage decodePng(const Bytes& data) {
    ReadContext c;
    c.data = &data;
    // The pointer to `c` given here is for error callbacks, which ignore it; readFromMemory gets
    // its own through png_set_read_fn.
    c.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &c, &jumpOnError, &quietWarning);
    if (!c.png) undecodable();
    c.info = png_create_info_struct(c.png);
    // Destroying clears the pointers, so whether there was an info struct is kept apart.
    const bool made = c.info != nullptr;
    if (made) readInto(c);
    png_destroy_read_struct(&c.png, made ? &c.info : nullptr, nullptr);
    if (c.tooLarge) tooLarge();
    if (c.failed || !made) undecodable();
    // memcpy takes the bytes in memory order, whatever the machine's byte order, and pack
    // premultiplies them: 200, 0, 0, 128 becomes 0x80640000. This waits until libpng is done, as
    // it works on whole rows of RGBA.
    for (auto& pixel : c.image.raster.pixels) {
        std::uint8_t bytes[4];
        std::memcpy(bytes, &pixel, 4);
        pixel = Raster::pack(bytes[0], bytes[1], bytes[2], bytes[3]);
    }
    c.image.type = ImageType::png;
    // Counted from the raw file by a separate walk; only the picture libpng read above is decoded.
    c.image.frames = frameCount(data);
    const int orientation = exifOrientation(c.exif.data(), c.exif.size());
    if (orientation != 1) c.image.raster = c.image.raster.oriented(orientation);
    return std::move(c.image);
}

Bytes encodePng(const Raster& raster) {
    WriteContext c;
    c.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &c, &jumpOnError, &quietWarning);
    if (!c.png) throw DocumentError::renderFailed("could not encode the image");
    c.info = png_create_info_struct(c.png);
    const bool made = c.info != nullptr;
    if (made) writeFrom(c, raster);
    // Runs before the throw below, so the libpng structs are released on failure too.
    png_destroy_write_struct(&c.png, made ? &c.info : nullptr);
    if (c.failed || !made) throw DocumentError::renderFailed("could not encode the image");
    return std::move(c.out);
}

}  // namespace tarnwick::codec
