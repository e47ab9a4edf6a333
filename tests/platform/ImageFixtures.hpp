/*
 * Callers give draw a paint callback, which works on a cairo context laid over the raster's own
 * pixels, and pass the finished Raster to png, jpeg, tiff or heic for encoded bytes. The four
 * encoders run each pixel through straight first, because cairo stores colour multiplied by alpha.
 * An orientation argument only labels the file and turns no pixels, so a picture meant to come out
 * upright must be drawn already turned, as drawStoredForOrientation6 does for 6. PNG and JPEG
 * share one EXIF builder, while TIFF and HEIC record the orientation in their own way.
 */
#pragma once
// Pictures for the image tests: drawn with cairo, written by libpng, libjpeg, libtiff and libheif
// here in the test (never by the code under test), with an orientation tag where asked.

#include <cairo.h>
#include <jpeglib.h>
#include <libexif/exif-data.h>
#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/document/Document.hpp"
#include "platform/image/Raster.hpp"

namespace tarnwick::fixtures {

// A picture of `width` × `height` drawn by `draw` on a cairo context (origin top left).
inline Raster draw(int width, int height, const std::function<void(cairo_t*)>& paint) {
    Raster raster(width, height);
    // The surface borrows the raster's memory instead of copying it, so the pixel vector must keep
    // its size and place until the surface is destroyed.
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(raster.pixels.data()), CAIRO_FORMAT_ARGB32, width, height, raster.stride());
    cairo_t* cr = cairo_create(surface);
    paint(cr);
    cairo_destroy(cr);
    // Pending drawing has to reach the memory before the alpha scan below reads it directly.
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    for (auto pixel : raster.pixels)
        if ((pixel >> 24) != 0xFF) raster.hasAlpha = true;
    return raster;
}

// Lines of black DejaVu Sans text on white (or on nothing), as a page would show them.
struct TextLine {
    std::string text;
    // Where the text starts, in the context's coordinates; baseline is the y the letters stand on,
    // so tall letters reach above it.
    double x = 0;
    double baseline = 0;
    double size = 48;
};
// With transparent set, the background is left as it was and only the letters are painted, so the
// gaps keep their alpha.
inline void text(cairo_t* cr, const std::vector<TextLine>& lines, bool transparent = false) {
    if (!transparent) {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
    }
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    for (const auto& line : lines) {
        cairo_set_font_size(cr, line.size);
        cairo_move_to(cr, line.x, line.baseline);
        cairo_show_text(cr, line.text.c_str());
    }
}

// The same drawing stored for a reader that turns it upright by EXIF orientation 6 (a quarter
// turn clockwise): stored a quarter turn anticlockwise, `height` wide and `width` high.
inline Raster drawStoredForOrientation6(int width, int height, const std::function<void(cairo_t*)>& paint) {
    return draw(height, width, [&](cairo_t* cr) {
        // Together the two calls send a point (x, y) to (y, width - x). For a 300 × 200 picture,
        // (10, 20) lands at (20, 290) on a surface 200 wide and 300 high, and the top left corner
        // goes to the bottom left. The translation must come first, or the rotated drawing would
        // fall above the surface.
        cairo_translate(cr, 0, width);
        cairo_rotate(cr, -M_PI / 2);
        paint(cr);
    });
}

// Turns one premultiplied ARGB pixel into plain R, G, B, A bytes. 0x80400000 has alpha 128 and red
// 64, so red becomes 64 * 255 / 128 = 127.
inline void straight(std::uint32_t pixel, std::uint8_t out[4]) {
    const unsigned a = pixel >> 24;
    const unsigned channel[3] = {(pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF};
    // Zero alpha would divide by zero, so such a pixel becomes black; the min keeps a channel
    // larger than its alpha within a byte.
    for (int i = 0; i < 3; ++i) out[i] = static_cast<std::uint8_t>(a ? std::min(255u, channel[i] * 255 / a) : 0);
    out[3] = static_cast<std::uint8_t>(a);
}

// An EXIF block ("Exif\0\0" first) holding only the orientation.
inline std::vector<std::uint8_t> exifWithOrientation(int orientation) {
    ExifData* exif = exif_data_new();
    exif_data_set_byte_order(exif, EXIF_BYTE_ORDER_INTEL);
    ExifEntry* entry = exif_entry_new();
    // The entry must belong to a directory before it is initialized, because libexif looks up the
    // byte order through its parent.
    exif_content_add_entry(exif->ifd[EXIF_IFD_0], entry);
    exif_entry_initialize(entry, EXIF_TAG_ORIENTATION);
    // The byte order here must match the one set on the whole block, or a reader would see the two
    // bytes of the value swapped.
    exif_set_short(entry->data, EXIF_BYTE_ORDER_INTEL, static_cast<ExifShort>(orientation));
    unsigned char* data = nullptr;
    unsigned int size = 0;
    exif_data_save_data(exif, &data, &size);
    std::vector<std::uint8_t> out(data, data + size);
    // libexif allocated the saved block for the caller, so it is released here once copied.
    std::free(data);
    // The directory holds its own reference to the entry; this drops only the one from
    // exif_entry_new.
    exif_entry_unref(entry);
    exif_data_unref(exif);
    return out;
}

struct PngOptions {
    int orientation = 0;  // 0: no eXIf chunk
    int frames = 0;       // above 0: an acTL chunk announcing that many frames
    bool text = false;    // a tEXt chunk
};

// libpng's write callback: the io pointer is the Bytes given to png_set_write_fn, and each piece
// of output is added at its end.
inline void appendBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

inline Bytes png(const Raster& raster, PngOptions options = {}) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, &appendBytes, nullptr);
    png_set_IHDR(png, info, raster.width, raster.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<std::uint8_t> exif;
    if (options.orientation > 0) {
        exif = exifWithOrientation(options.orientation);
        // The eXIf chunk starts directly at the TIFF header, so the six bytes of "Exif\0\0" are
        // skipped.
        png_set_eXIf_1(png, info, static_cast<png_uint_32>(exif.size() - 6), exif.data() + 6);
    }
    png_text comment{};
    // png_text takes pointers to non-const char, hence arrays instead of string literals.
    char key[] = "Author", value[] = "Johanna Kowalczyk";
    if (options.text) {
        comment.compression = PNG_TEXT_COMPRESSION_NONE;
        comment.key = key;
        comment.text = value;
        png_set_text(png, info, &comment, 1);
    }
    png_write_info(png, info);
    if (options.frames > 0) {
        // Big-endian frame count, then a play count of zero: 3 frames give 0 0 0 3 0 0 0 0. The
        // chunk must stand before the image data, so it is written after the header chunks and
        // before the first row. No further frames follow it.
        png_byte actl[8] = {0, 0, 0, static_cast<png_byte>(options.frames), 0, 0, 0, 0};
        png_write_chunk(png, reinterpret_cast<png_const_bytep>("acTL"), actl, sizeof actl);
    }
    std::vector<std::uint8_t> row(static_cast<std::size_t>(raster.width) * 4);
    for (int y = 0; y < raster.height; ++y) {
        for (int x = 0; x < raster.width; ++x) straight(raster.row(y)[x], &row[static_cast<std::size_t>(x) * 4]);
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Alpha is dropped without blending onto a background, so fully transparent pixels come out black.
// adobeInverted matters only together with cmyk.
inline Bytes jpeg(const Raster& raster, int orientation = 0, bool cmyk = false, bool adobeInverted = false) {
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    // The error handler has to be in place before jpeg_create_compress, which may already report
    // through it.
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = raster.width;
    info.image_height = raster.height;
    info.input_components = cmyk ? 4 : 3;
    info.in_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    // The defaults are derived from in_color_space, so that is set first; quality and the Adobe
    // marker are changed afterwards, or they would be overwritten.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    if (cmyk) info.write_Adobe_marker = adobeInverted ? TRUE : FALSE;
    jpeg_start_compress(&info, TRUE);
    if (orientation > 0) {
        const auto exif = exifWithOrientation(orientation);
        // Markers are accepted only between jpeg_start_compress and the first scanline. Unlike
        // PNG, the APP1 segment keeps the "Exif\0\0" prefix.
        jpeg_write_marker(&info, JPEG_APP0 + 1, exif.data(), static_cast<unsigned int>(exif.size()));
    }
    std::vector<std::uint8_t> row(static_cast<std::size_t>(raster.width) * info.input_components);
    while (info.next_scanline < info.image_height) {
        for (int x = 0; x < raster.width; ++x) {
            std::uint8_t rgba[4];
            straight(raster.row(static_cast<int>(info.next_scanline))[x], rgba);
            if (cmyk) {
                // Plain CMYK ink amounts; Adobe's files store them inverted.
                const std::uint8_t k = static_cast<std::uint8_t>(255 - std::max({rgba[0], rgba[1], rgba[2]}));
                for (int c = 0; c < 3; ++c) {
                    // Black takes the ink common to the three colours and the rest is scaled to
                    // what remains. RGB (200, 100, 50) gives k = 55 and inks 0, 127 and 191;
                    // inverted, these are stored as 255, 128, 64 and 200. Pure black has k = 255
                    // and would divide by zero, so its inks are set to 0.
                    const int ink = k == 255 ? 0 : (255 - rgba[c] - k) * 255 / (255 - k);
                    row[x * 4 + c] = static_cast<std::uint8_t>(adobeInverted ? 255 - ink : ink);
                }
                row[x * 4 + 3] = static_cast<std::uint8_t>(adobeInverted ? 255 - k : k);
            } else {
                std::memcpy(&row[static_cast<std::size_t>(x) * 3], rgba, 3);
            }
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // Buffer and size are final only after jpeg_finish_compress; the library leaves freeing the
    // buffer to the caller.
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// Each raster one page (directory); the orientation tag on every page.
inline Bytes tiff(const std::vector<Raster>& pages, int orientation = 1) {
    // The pages pass through a real file, named by process id so that test processes running at
    // once don't overwrite each other's.
    const std::string path = testing::TempDir() + "fixture-" + std::to_string(::getpid()) + ".tif";
    TIFF* file = TIFFOpen(path.c_str(), "w");
    for (const auto& raster : pages) {
        TIFFSetField(file, TIFFTAG_IMAGEWIDTH, raster.width);
        TIFFSetField(file, TIFFTAG_IMAGELENGTH, raster.height);
        TIFFSetField(file, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(file, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(file, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(file, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(file, TIFFTAG_ORIENTATION, orientation);
        TIFFSetField(file, TIFFTAG_COMPRESSION, COMPRESSION_DEFLATE);
        TIFFSetField(file, TIFFTAG_ROWSPERSTRIP, 16);
        std::vector<std::uint8_t> row(static_cast<std::size_t>(raster.width) * 3);
        for (int y = 0; y < raster.height; ++y) {
            for (int x = 0; x < raster.width; ++x) {
                std::uint8_t rgba[4];
                straight(raster.row(y)[x], rgba);
                std::memcpy(&row[static_cast<std::size_t>(x) * 3], rgba, 3);
            }
            TIFFWriteScanline(file, row.data(), y, 0);
        }
        // Ends the current page. The next one starts with no tags, which is why they are set again
        // for each raster.
        TIFFWriteDirectory(file);
    }
    // Closing completes the file on disk, so it has to happen before the bytes are read back.
    TIFFClose(file);
    std::ifstream in(path, std::ios::binary);
    Bytes out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    return out;
}

// libheif's write callback; userdata is the Bytes passed to heif_context_write.
inline heif_error appendHeif(heif_context*, const void* data, size_t size, void* userdata) {
    auto* out = static_cast<Bytes*>(userdata);
    out->insert(out->end(), static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// HEVC-coded; the orientation goes into the file's own rotation and mirroring boxes.
inline Bytes heic(const Raster& raster, int orientation = 1) {
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder);
    heif_encoder_set_logging_level(encoder, 0);
    heif_encoder_set_lossy_quality(encoder, 95);
    heif_image* image = nullptr;
    heif_image_create(raster.width, raster.height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
    heif_image_add_plane(image, heif_channel_interleaved, raster.width, raster.height, 8);
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < raster.height; ++y)
        for (int x = 0; x < raster.width; ++x) {
            std::uint8_t rgba[4];
            straight(raster.row(y)[x], rgba);
            // Rows are placed by the stride libheif reports, which may be larger than width * 3.
            std::memcpy(plane + y * stride + x * 3, rgba, 3);
        }
    heif_encoding_options* options = heif_encoding_options_alloc();
    // libheif numbers its orientations as EXIF does, 1 to 8, so the value can be cast directly; 1
    // is upright.
    options->image_orientation = static_cast<heif_orientation>(orientation);
    heif_context_encode_image(context, image, encoder, options, nullptr);
    heif_encoding_options_free(options);
    Bytes out;
    heif_writer writer{};
    writer.writer_api_version = 1;
    writer.write = &appendHeif;
    heif_context_write(context, &writer, &out);
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(context);
    return out;
}

// A number field of /proc/self/status, such as "Threads:" or "VmHWM:" (in kB); 0 when absent.
inline std::uint64_t processStatus(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    // The field must stand at the start of a line. The number parser skips the blanks before the
    // digits and stops at the unit, so "VmHWM:   5120 kB" gives 5120.
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::stoull(line.substr(std::strlen(field)));
    return 0;
}

}  // namespace tarnwick::fixtures
