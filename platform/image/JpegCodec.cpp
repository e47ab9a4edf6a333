// JPEG through libjpeg-turbo: greyscale, YCbCr, CMYK and Adobe's inverted CMYK, turned upright
// by the EXIF orientation. libjpeg reports errors by longjmp; the frames it jumps out of hold
// no C++ objects of their own.

#include <cstdio>  // jpeglib.h needs FILE
#include <jerror.h>
#include <jpeglib.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "platform/image/ImageCodecs.hpp"

namespace tarnwick::codec {

namespace {

struct ErrorManager {
    // Has to stay the first member: libjpeg hands the callbacks a pointer to this base, and
    // jumpOnError casts it back to the whole ErrorManager to reach `jump`.
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

// Lands in whichever setjmp last filled `jump`; the value 1 makes that setjmp return non-zero,
// which is how its frame tells a failure from the first pass.
void jumpOnError(j_common_ptr info) { std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1); }
void printNothing(j_common_ptr) {}
// A file that ends early decodes as grey below the cut; that is a broken file, not a picture.
void failOnEarlyEnd(j_common_ptr info, int level) {
    // Warnings carry a negative level, trace messages zero or more. Other warnings are dropped
    // here and decoding goes on.
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) jumpOnError(info);
}

// Lives in decodeJpeg's frame, outside what a jump to readInto unwinds, so its vectors keep their
// contents and are destroyed in the ordinary way.
struct ReadContext {
    jpeg_decompress_struct info;
    ErrorManager error;
    DecodedImage image;
    std::vector<std::uint8_t> exif;
    std::vector<std::uint8_t> cmykRow;
    bool tooLarge = false;
    bool failed = false;
};

// Fills `jump` anew, so from here on an error comes back to this frame and leaves as a flag.
// decodeJpeg can then destroy the libjpeg state before it reports the failure.
void readInto(ReadContext& c, const Bytes& data) {
    if (setjmp(c.error.jump)) {
        c.failed = true;
        return;
    }
    jpeg_mem_src(&c.info, data.data(), static_cast<unsigned long>(data.size()));
    // Must precede jpeg_read_header, which otherwise skips the APP1 data. 0xFFFF is the longest a
    // marker can be, so nothing is cut.
    jpeg_save_markers(&c.info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&c.info, TRUE);
    // Checked between the header and jpeg_start_decompress, before the large buffers are taken:
    // 10000 × 10000 pixels still pass, 10001 × 10000 do not.
    if (std::uint64_t{c.info.image_width} * c.info.image_height > maximumImagePixels) {
        c.tooLarge = true;
        return;
    }
    for (jpeg_saved_marker_ptr marker = c.info.marker_list; marker; marker = marker->next)
        if (marker->marker == JPEG_APP0 + 1 && marker->data_length >= 6 && std::memcmp(marker->data, "Exif\0\0", 6) == 0) {
            // Copied because the marker list belongs to libjpeg and goes with
            // jpeg_destroy_decompress, while the orientation is read after that.
            c.exif.assign(marker->data, marker->data + marker->data_length);
            break;
        }
    const bool cmyk = c.info.jpeg_color_space == JCS_CMYK || c.info.jpeg_color_space == JCS_YCCK;
    // libjpeg converts YCCK to CMYK but neither of them to RGB, so the loop below does that last
    // step itself.
    c.info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    jpeg_start_decompress(&c.info);
    c.image.raster = Raster(static_cast<int>(c.info.output_width), static_cast<int>(c.info.output_height));
    if (cmyk) c.cmykRow.resize(std::size_t{c.info.output_width} * 4);
    // Photoshop writes CMYK inverted and says so in its Adobe marker.
    const bool inverted = c.info.saw_Adobe_marker;
    while (c.info.output_scanline < c.info.output_height) {
        // Taken before jpeg_read_scanlines, which advances output_scanline and so drives this
        // loop.
        const int y = static_cast<int>(c.info.output_scanline);
        std::uint32_t* row = c.image.raster.row(y);
        if (!cmyk) {
            // BGRA bytes with opaque alpha are the raster's own pixels on a little-endian machine.
            JSAMPROW rows[1] = {reinterpret_cast<JSAMPROW>(row)};
            jpeg_read_scanlines(&c.info, rows, 1);
            continue;
        }
        JSAMPROW rows[1] = {c.cmykRow.data()};
        jpeg_read_scanlines(&c.info, rows, 1);
        for (JDIMENSION x = 0; x < c.info.output_width; ++x) {
            unsigned ink[4];
            // Without the Adobe marker 255 means full ink, so the value is turned round: cyan 55
            // and black 127 become 200 and 128, and red is 200 * 128 / 255 = 100.
            for (int k = 0; k < 4; ++k) ink[k] = inverted ? c.cmykRow[x * 4 + k] : 255u - c.cmykRow[x * 4 + k];
            // `ink` now holds how much of each colour is left (255: none of it printed).
            row[x] = Raster::pack(static_cast<std::uint8_t>(ink[0] * ink[3] / 255), static_cast<std::uint8_t>(ink[1] * ink[3] / 255),
                                  static_cast<std::uint8_t>(ink[2] * ink[3] / 255), 255);
        }
    }
    jpeg_finish_decompress(&c.info);
}

struct WriteContext {
    jpeg_compress_struct info;
    ErrorManager error;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    std::vector<std::uint8_t> row;
    bool failed = false;
};

void writeFrom(WriteContext& c, const Raster& raster, int quality) {
    if (setjmp(c.error.jump)) {
        c.failed = true;
        return;
    }
    // With a null buffer libjpeg allocates the output itself and enlarges it as needed; `buffer`
    // and `size` describe the whole file only after jpeg_finish_compress.
    jpeg_mem_dest(&c.info, &c.buffer, &c.size);
    c.info.image_width = static_cast<JDIMENSION>(raster.width);
    c.info.image_height = static_cast<JDIMENSION>(raster.height);
    c.info.input_components = 3;
    c.info.in_color_space = JCS_RGB;
    // Reads in_color_space, so that is set first; it also loads default quantisation tables, so
    // the quality has to follow it.
    jpeg_set_defaults(&c.info);
    jpeg_set_quality(&c.info, quality, TRUE);
    jpeg_start_compress(&c.info, TRUE);
    c.row.resize(static_cast<std::size_t>(raster.width) * 3);
    while (c.info.next_scanline < c.info.image_height) {
        const std::uint32_t* source = raster.row(static_cast<int>(c.info.next_scanline));
        for (int x = 0; x < raster.width; ++x) {
            // Premultiplied: what is transparent comes out black, as JPEG has no alpha.
            c.row[x * 3] = static_cast<std::uint8_t>(source[x] >> 16);
            c.row[x * 3 + 1] = static_cast<std::uint8_t>(source[x] >> 8);
            c.row[x * 3 + 2] = static_cast<std::uint8_t>(source[x]);
        }
        JSAMPROW rows[1] = {c.row.data()};
        jpeg_write_scanlines(&c.info, rows, 1);
    }
    jpeg_finish_compress(&c.info);
}

}  // namespace

DecodedImage decodeJpeg(const Bytes& data) {
    ReadContext c;
    c.info.err = jpeg_std_error(&c.error.base);
    c.error.base.error_exit = &jumpOnError;
    c.error.base.output_message = &printNothing;
    c.error.base.emit_message = &failOnEarlyEnd;
    // Covers jpeg_create_decompress alone, as readInto sets its own target. The callbacks are in
    // place before it because creating can already raise an error.
    if (setjmp(c.error.jump)) undecodable();
    jpeg_create_decompress(&c.info);
    readInto(c, data);
    jpeg_destroy_decompress(&c.info);
    if (c.tooLarge) tooLarge();
    if (c.failed) undecodable();
    c.image.type = ImageType::jpeg;
    const int orientation = exifOrientation(c.exif.data(), c.exif.size());
    if (orientation != 1) c.image.raster = c.image.raster.oriented(orientation);
    // `image` is a member, not a local, so without the move a plain return would copy all the
    // pixels.
    return std::move(c.image);
}

Bytes encodeJpeg(const Raster& raster, int quality) {
    WriteContext c;
    c.info.err = jpeg_std_error(&c.error.base);
    c.error.base.error_exit = &jumpOnError;
    c.error.base.output_message = &printNothing;
    if (setjmp(c.error.jump)) throw DocumentError::renderFailed("could not encode the image");
    jpeg_create_compress(&c.info);
    writeFrom(c, raster, quality);
    jpeg_destroy_compress(&c.info);
    Bytes out;
    // Copied only after success, since a jump out of writeFrom leaves no finished file to take.
    if (!c.failed && c.buffer) out.assign(c.buffer, c.buffer + c.size);
    std::free(c.buffer);
    if (c.failed) throw DocumentError::renderFailed("could not encode the image");
    return out;
}

}  // namespace tarnwick::codec
