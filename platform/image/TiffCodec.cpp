// TIFF through libtiff's RGBA reader, which handles every photometric kind it knows; the
// orientation tag is applied here for all eight values (the reader itself only flips).

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>

#include "platform/image/ImageCodecs.hpp"

namespace tarnwick::codec {

namespace {

// A file in memory: read from `input`, or written into `output`.
struct MemoryFile {
    // One of the two pointers is set. size() falls back to `output` when `input` is null, so a
    // file with neither must not be used.
    const Bytes* input = nullptr;
    Bytes* output = nullptr;
    toff_t offset = 0;

    std::size_t size() const { return input ? input->size() : output->size(); }
};

tmsize_t readMemory(thandle_t handle, void* buffer, tmsize_t length) {
    auto* file = static_cast<MemoryFile*>(handle);
    // The input is checked first and the position next, so the subtraction below cannot wrap. A
    // position at or past the end reads nothing.
    if (!file->input || length < 0 || file->offset >= file->size()) return 0;
    // A read across the end is shortened: 8 bytes asked for at 96 of 100 return 4.
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length), file->size() - file->offset);
    std::memcpy(buffer, file->input->data() + file->offset, n);
    file->offset += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t writeMemory(thandle_t handle, void* buffer, tmsize_t length) {
    auto* file = static_cast<MemoryFile*>(handle);
    if (!file->output || length < 0) return 0;
    // Writing inside the existing bytes overwrites them and never shortens the file, which lets
    // libtiff go back and fill in offsets. Past the end the vector grows, and a gap left by a seek
    // is filled with zeros.
    const std::size_t end = file->offset + static_cast<std::size_t>(length);
    if (end > file->output->size()) file->output->resize(end);
    std::memcpy(file->output->data() + file->offset, buffer, static_cast<std::size_t>(length));
    file->offset = end;
    return length;
}

toff_t seekMemory(thandle_t handle, toff_t offset, int whence) {
    auto* file = static_cast<MemoryFile*>(handle);
    // SEEK_SET keeps this zero. The new position is not held to the size: readMemory returns
    // nothing there and writeMemory extends the file.
    toff_t base = 0;
    if (whence == SEEK_CUR) base = file->offset;
    if (whence == SEEK_END) base = file->size();
    file->offset = base + offset;
    return file->offset;
}

// Nothing to release, as the bytes belong to the caller of the codec.
int closeMemory(thandle_t) { return 0; }
toff_t sizeOfMemory(thandle_t handle) { return static_cast<MemoryFile*>(handle)->size(); }
// Returning 1 marks the message as handled, so libtiff does not pass it on to its global handlers,
// which print.
int quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct Closer {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

// The quiet handlers are set for this one handle, leaving other users of libtiff in the process
// alone. `file` is kept by address and must outlive the returned handle.
std::unique_ptr<TIFF, Closer> open(MemoryFile& file, const char* mode) {
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(), &TIFFOpenOptionsFree);
    if (!options) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), &quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), &quiet, nullptr);
    return std::unique_ptr<TIFF, Closer>(TIFFClientOpenExt("image", mode, &file, &readMemory, &writeMemory, &seekMemory,
                                                           &closeMemory, &sizeOfMemory, nullptr, nullptr, options.get()));
}

}  // namespace

DecodedImage decodeTiff(const Bytes& data) {
    MemoryFile file{&data, nullptr, 0};
    // "m": no memory mapping, the file is in memory already.
    const auto tiff = open(file, "rm");
    if (!tiff) undecodable();
    // These stay 0 when the file lacks the tag, and so reach checkSize as 0.
    std::uint32_t width = 0, height = 0;
    std::uint16_t orientation = ORIENTATION_TOPLEFT, extraSamples = 0;
    std::uint16_t* extraKinds = nullptr;
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_EXTRASAMPLES, &extraSamples, &extraKinds);
    // Comes before the raster is allocated, as both numbers are taken straight from the file.
    checkSize(width, height);
    // An orientation outside 1 to 8 is treated as upright, for the reader and for oriented()
    // alike.
    if (orientation < 1 || orientation > 8) orientation = ORIENTATION_TOPLEFT;
    char message[1024] = {};
    // Asks whether the RGBA reader can handle this kind of file before any pixel memory is taken.
    if (!TIFFRGBAImageOK(tiff.get(), message)) undecodable();

    DecodedImage image;
    image.type = ImageType::tiff;
    image.raster = Raster(static_cast<int>(width), static_cast<int>(height));
    image.raster.hasAlpha = extraSamples > 0;
    // Asking for the file's own orientation gives its rows as stored, top row first.
    if (!TIFFReadRGBAImageOriented(tiff.get(), width, height, image.raster.pixels.data(), orientation, 1)) undecodable();
    // R, G, B, A bytes with the alpha already multiplied in: only red and blue change places.
    for (auto& pixel : image.raster.pixels)
        pixel = (pixel & 0xFF00FF00u) | ((pixel & 0xFFu) << 16) | ((pixel >> 16) & 0xFFu);
    image.frames = std::max<int>(1, TIFFNumberOfDirectories(tiff.get()));
    // Has to follow the channel swap only in the sense that both work on the finished raster; the
    // sides may change here, so `width` and `height` no longer describe it afterwards.
    if (orientation != ORIENTATION_TOPLEFT) image.raster = image.raster.oriented(orientation);
    return image;
}

Bytes encodeTiff(const Raster& raster) {
    Bytes out;
    MemoryFile file{nullptr, &out, 0};
    bool written = false;
    {
        // The inner scope closes the handle before `out` is returned, so anything libtiff still
        // writes on closing lands in it.
        const auto tiff = open(file, "w");
        if (!tiff) throw DocumentError::renderFailed("could not encode the image");
        const int channels = raster.hasAlpha ? 4 : 3;
        TIFFSetField(tiff.get(), TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(raster.width));
        TIFFSetField(tiff.get(), TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(raster.height));
        TIFFSetField(tiff.get(), TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, channels);
        TIFFSetField(tiff.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tiff.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff.get(), TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
        TIFFSetField(tiff.get(), TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        // Belongs to the LZW codec, so libtiff knows the tag only once the compression is set.
        TIFFSetField(tiff.get(), TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        if (raster.hasAlpha) {
            // Declares straight alpha, matching what unpack delivers below.
            const std::uint16_t kinds[] = {EXTRASAMPLE_UNASSALPHA};
            TIFFSetField(tiff.get(), TIFFTAG_EXTRASAMPLES, 1, kinds);
        }
        // The default depends on the length of a row, so width, bit depth and channel count are
        // set first.
        TIFFSetField(tiff.get(), TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff.get(), 0));
        std::vector<std::uint8_t> row(static_cast<std::size_t>(raster.width) * channels);
        written = true;
        // Stops at the first row that fails; the directory is then not written and the throw below
        // follows once the handle is closed.
        for (int y = 0; y < raster.height && written; ++y) {
            const std::uint32_t* source = raster.row(y);
            std::uint8_t* to = row.data();
            for (int x = 0; x < raster.width; ++x) {
                std::uint8_t r, g, b, a;
                Raster::unpack(source[x], r, g, b, a);
                *to++ = r;
                *to++ = g;
                *to++ = b;
                if (channels == 4) *to++ = a;
            }
            written = TIFFWriteScanline(tiff.get(), row.data(), static_cast<std::uint32_t>(y), 0) == 1;
        }
        written = written && TIFFWriteDirectory(tiff.get());
    }
    if (!written) throw DocumentError::renderFailed("could not encode the image");
    return out;
}

}  // namespace tarnwick::codec
