// HEIC and HEIF through libheif. Its decoder applies the file's own rotation and mirroring, so
// no EXIF orientation is applied on top. Copies are HEVC-coded at quality 92.
//
// libheif is loaded when the first HEIC image is read or written rather than with the program:
// loading it sets up its codecs (HEVC decoding tables), which cost every start a few milliseconds
// on the one thread there is then, for a format that few files are in.

#include <libheif/heif.h>

#include <cstring>
#include <memory>

#include "platform/LoadedLibrary.hpp"
#include "platform/image/ImageCodecs.hpp"

namespace tarnwick::codec {

namespace {

// The top byte of this number is the major version. Building against headers of another major
// version stops here, rather than calling the loaded library through declarations that may not
// match it.
static_assert(LIBHEIF_NUMERIC_VERSION >> 24 == 1, "the library is loaded by the file name of its version 1");
constexpr const char* libraryName = "libheif.so.1";

// The functions used here, each as libheif names it.
#define TARNWICK_HEIF_FUNCTIONS(X)                                                                            \
    X(heif_context_alloc) X(heif_context_free) X(heif_context_read_from_memory_without_copy)                  \
    X(heif_context_get_primary_image_handle) X(heif_context_get_number_of_top_level_images)                    \
    X(heif_context_get_encoder_for_format) X(heif_context_encode_image) X(heif_context_write)                   \
    X(heif_image_handle_get_width) X(heif_image_handle_get_height) X(heif_image_handle_has_alpha_channel)       \
    X(heif_image_handle_release) X(heif_decode_image) X(heif_image_get_plane_readonly) X(heif_image_get_plane) \
    X(heif_image_get_width) X(heif_image_get_height) X(heif_image_is_premultiplied_alpha) X(heif_image_create)  \
    X(heif_image_add_plane) X(heif_image_release) X(heif_encoder_release) X(heif_encoder_set_logging_level)     \
    X(heif_encoder_set_lossy_quality)

struct Heif {
    TARNWICK_HEIF_FUNCTIONS(TARNWICK_LIBRARY_MEMBER)
};

// The library's functions once loaded (it stays to the end), or nothing when it cannot be.
const Heif* loadedHeif() {
    // The static is set once, even when several threads arrive together. A null result is kept
    // too, so a failed load is not repeated for each image.
    static const Heif* const loaded = loadLibrary<Heif>(
        libraryName, [](Heif& table, auto find) { TARNWICK_HEIF_FUNCTIONS(TARNWICK_LIBRARY_LOOK_UP) });
    return loaded;
}

// Only once loadedHeif() has answered with the functions.
const Heif& heif() { return *loadedHeif(); }

// This and the three deleters below call through the loaded table. unique_ptr runs them only for a
// non-null pointer, and such a pointer came from that same table, so heif() has its functions by
// then.
struct FreeContext {
    void operator()(heif_context* p) const { heif().heif_context_free(p); }
};
struct ReleaseHandle {
    void operator()(heif_image_handle* p) const { heif().heif_image_handle_release(p); }
};
struct ReleaseImage {
    void operator()(heif_image* p) const { heif().heif_image_release(p); }
};
struct ReleaseEncoder {
    void operator()(heif_encoder* p) const { heif().heif_encoder_release(p); }
};
using Context = std::unique_ptr<heif_context, FreeContext>;
using Handle = std::unique_ptr<heif_image_handle, ReleaseHandle>;
using Image = std::unique_ptr<heif_image, ReleaseImage>;
using Encoder = std::unique_ptr<heif_encoder, ReleaseEncoder>;

// Receives the finished file from heif_context_write(), with userdata being the Bytes given there.
// It appends rather than assigns, so output that arrives in several parts is joined in order.
heif_error appendTo(heif_context*, const void* data, size_t size, void* userdata) {
    auto* out = static_cast<Bytes*>(userdata);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// For a step that fails while encoding; noEncoder() is for a library that cannot be loaded or that
// offers no HEVC encoder.
[[noreturn]] void cannotEncode() { throw DocumentError::renderFailed("could not encode the image"); }
[[noreturn]] void noEncoder() {
    throw DocumentError::renderFailed("this computer can't write " + typeIdentifier(ImageType::heif) + " images");
}

}  // namespace

// Reads the container, decodes its primary image to interleaved RGBA and repacks the rows as
// Raster pixels. Failures leave by exception, and the owners then release what exists so far in
// reverse order: picture, handle, context.
DecodedImage decodeHeif(const Bytes& data) {
    if (!loadedHeif()) undecodable();
    const Heif& api = heif();
    Context context(api.heif_context_alloc());
    if (!context) undecodable();
    // The context refers to the caller's bytes instead of copying them, so data has to stay
    // unchanged for as long as the context lives. Here the context ends with the function.
    if (api.heif_context_read_from_memory_without_copy(context.get(), data.data(), data.size(), nullptr).code !=
        heif_error_Ok)
        undecodable();
    heif_image_handle* primary = nullptr;
    if (api.heif_context_get_primary_image_handle(context.get(), &primary).code != heif_error_Ok || !primary)
        undecodable();
    const Handle handle(primary);
    const int width = api.heif_image_handle_get_width(handle.get());
    const int height = api.heif_image_handle_get_height(handle.get());
    if (width < 1 || height < 1) undecodable();
    // The declared size is checked before heif_decode_image(), so an oversized picture is refused
    // before the decoder takes memory for its pixels.
    checkSize(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height));

    heif_image* decoded = nullptr;
    const heif_error decoding =
        api.heif_decode_image(handle.get(), &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr);
    if (decoding.code != heif_error_Ok || !decoded) undecodable();
    const Image picture(decoded);
    int stride = 0;
    const std::uint8_t* plane = api.heif_image_get_plane_readonly(picture.get(), heif_channel_interleaved, &stride);
    // The loops below read the decoded buffer, so its own size counts, not the one the handle
    // declared, and it is checked again. A row needs four bytes a pixel: 100 pixels need a stride
    // of at least 400.
    const int w = api.heif_image_get_width(picture.get(), heif_channel_interleaved);
    const int h = api.heif_image_get_height(picture.get(), heif_channel_interleaved);
    if (!plane || w < 1 || h < 1 || stride < w * 4) undecodable();
    checkSize(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h));

    DecodedImage image;
    image.type = ImageType::heif;
    image.raster = Raster(w, h);
    image.raster.hasAlpha = api.heif_image_handle_has_alpha_channel(handle.get()) != 0;
    // Decides how pixels are packed below. Premultiplied bytes are placed as they are, alpha
    // highest, then red, green and blue: 0x10, 0x20, 0x30, 0xFF becomes 0xFF102030. Straight alpha
    // goes through Raster::pack() instead.
    const bool premultiplied = api.heif_image_is_premultiplied_alpha(picture.get()) != 0;
    for (int y = 0; y < h; ++y) {
        // Rows are stepped by the stride, since padding may follow the last pixel of a row.
        const std::uint8_t* from = plane + static_cast<std::ptrdiff_t>(y) * stride;
        std::uint32_t* to = image.raster.row(y);
        for (int x = 0; x < w; ++x, from += 4)
            to[x] = premultiplied ? (std::uint32_t{from[3]} << 24) | (std::uint32_t{from[0]} << 16) |
                                        (std::uint32_t{from[1]} << 8) | from[2]
                                  : Raster::pack(from[0], from[1], from[2], from[3]);
    }
    image.frames = std::max(1, api.heif_context_get_number_of_top_level_images(context.get()));
    return image;
}

// Copies the raster into a libheif image, encodes that into a context and writes the context out
// to memory. The encoder is fetched first, so a computer without one is reported before any pixels
// are copied.
Bytes encodeHeif(const Raster& raster) {
    if (!loadedHeif()) noEncoder();
    const Heif& api = heif();
    Context context(api.heif_context_alloc());
    if (!context) cannotEncode();
    heif_encoder* made = nullptr;
    const heif_error found = api.heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &made);
    if (found.code != heif_error_Ok || !made) noEncoder();
    const Encoder encoder(made);
    api.heif_encoder_set_logging_level(encoder.get(), 0);
    api.heif_encoder_set_lossy_quality(encoder.get(), 92);

    heif_image* created = nullptr;
    // The chroma fixes the bytes per pixel, four with alpha and three without. The copy loop must
    // write the same number, which is why it tests hasAlpha again.
    const heif_chroma chroma = raster.hasAlpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB;
    const heif_error creating =
        api.heif_image_create(raster.width, raster.height, heif_colorspace_RGB, chroma, &created);
    if (creating.code != heif_error_Ok || !created) cannotEncode();
    const Image picture(created);
    // The plane must be added before it can be fetched and filled; 8 is the bit depth of a
    // channel.
    if (api.heif_image_add_plane(picture.get(), heif_channel_interleaved, raster.width, raster.height, 8).code !=
        heif_error_Ok)
        cannotEncode();
    int stride = 0;
    std::uint8_t* plane = api.heif_image_get_plane(picture.get(), heif_channel_interleaved, &stride);
    if (!plane) cannotEncode();
    for (int y = 0; y < raster.height; ++y) {
        // Each row starts afresh from the stride, because running on from the previous row would
        // write into its padding. Three opaque pixels fill 9 bytes, and the stride may be larger.
        std::uint8_t* to = plane + static_cast<std::ptrdiff_t>(y) * stride;
        const std::uint32_t* from = raster.row(y);
        for (int x = 0; x < raster.width; ++x) {
            std::uint8_t r, g, b, a;
            Raster::unpack(from[x], r, g, b, a);
            *to++ = r;
            *to++ = g;
            *to++ = b;
            if (raster.hasAlpha) *to++ = a;
        }
    }
    // The encoded picture is stored in the context and no output exists yet. The two nulls ask for
    // default options and for no handle to the new image.
    const heif_error encoding =
        api.heif_context_encode_image(context.get(), picture.get(), encoder.get(), nullptr, nullptr);
    if (encoding.code != heif_error_Ok) cannotEncode();
    Bytes out;
    heif_writer writer{};
    // The version tells libheif which members of the struct it may use; version 1 has just the
    // write callback.
    writer.writer_api_version = 1;
    writer.write = &appendTo;
    if (api.heif_context_write(context.get(), &writer, &out).code != heif_error_Ok) cannotEncode();
    return out;
}

}  // namespace tarnwick::codec
