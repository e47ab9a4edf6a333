// HEIC and HEIF through libheif. Its decoder applies the file's own rotation and mirroring, so
// no EXIF orientation is applied on top. Copies are HEVC-coded at quality 92.

#include <libheif/heif.h>

#include <cstring>
#include <memory>

#include "platform/image/ImageCodecs.hpp"

namespace tarnwick::codec {

namespace {

template <typename T, void (*Free)(T*)>
struct Freer {
    void operator()(T* p) const { Free(p); }
};
using Context = std::unique_ptr<heif_context, Freer<heif_context, &heif_context_free>>;
using Handle = std::unique_ptr<heif_image_handle, Freer<const heif_image_handle, &heif_image_handle_release>>;
using Image = std::unique_ptr<heif_image, Freer<const heif_image, &heif_image_release>>;
using Encoder = std::unique_ptr<heif_encoder, Freer<heif_encoder, &heif_encoder_release>>;

heif_error appendTo(heif_context*, const void* data, size_t size, void* userdata) {
    auto* out = static_cast<Bytes*>(userdata);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

[[noreturn]] void cannotEncode() { throw DocumentError::renderFailed("could not encode the image"); }

}  // namespace

DecodedImage decodeHeif(const Bytes& data) {
    Context context(heif_context_alloc());
    if (!context) undecodable();
    if (heif_context_read_from_memory_without_copy(context.get(), data.data(), data.size(), nullptr).code != heif_error_Ok)
        undecodable();
    heif_image_handle* primary = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &primary).code != heif_error_Ok || !primary) undecodable();
    const Handle handle(primary);
    const int width = heif_image_handle_get_width(handle.get());
    const int height = heif_image_handle_get_height(handle.get());
    if (width < 1 || height < 1) undecodable();
    checkSize(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height));

    heif_image* decoded = nullptr;
    if (heif_decode_image(handle.get(), &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code !=
            heif_error_Ok ||
        !decoded)
        undecodable();
    const Image picture(decoded);
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(picture.get(), heif_channel_interleaved, &stride);
    const int w = heif_image_get_width(picture.get(), heif_channel_interleaved);
    const int h = heif_image_get_height(picture.get(), heif_channel_interleaved);
    if (!plane || w < 1 || h < 1 || stride < w * 4) undecodable();
    checkSize(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h));

    DecodedImage image;
    image.type = ImageType::heif;
    image.raster = Raster(w, h);
    image.raster.hasAlpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    const bool premultiplied = heif_image_is_premultiplied_alpha(picture.get()) != 0;
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* from = plane + static_cast<std::ptrdiff_t>(y) * stride;
        std::uint32_t* to = image.raster.row(y);
        for (int x = 0; x < w; ++x, from += 4)
            to[x] = premultiplied ? (std::uint32_t{from[3]} << 24) | (std::uint32_t{from[0]} << 16) |
                                        (std::uint32_t{from[1]} << 8) | from[2]
                                  : Raster::pack(from[0], from[1], from[2], from[3]);
    }
    image.frames = std::max(1, heif_context_get_number_of_top_level_images(context.get()));
    return image;
}

Bytes encodeHeif(const Raster& raster) {
    Context context(heif_context_alloc());
    if (!context) cannotEncode();
    heif_encoder* made = nullptr;
    if (heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &made).code != heif_error_Ok || !made)
        throw DocumentError::renderFailed("this computer can't write " + typeIdentifier(ImageType::heif) + " images");
    const Encoder encoder(made);
    heif_encoder_set_logging_level(encoder.get(), 0);
    heif_encoder_set_lossy_quality(encoder.get(), 92);

    heif_image* created = nullptr;
    const heif_chroma chroma = raster.hasAlpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB;
    if (heif_image_create(raster.width, raster.height, heif_colorspace_RGB, chroma, &created).code != heif_error_Ok ||
        !created)
        cannotEncode();
    const Image picture(created);
    if (heif_image_add_plane(picture.get(), heif_channel_interleaved, raster.width, raster.height, 8).code != heif_error_Ok)
        cannotEncode();
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(picture.get(), heif_channel_interleaved, &stride);
    if (!plane) cannotEncode();
    for (int y = 0; y < raster.height; ++y) {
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
    if (heif_context_encode_image(context.get(), picture.get(), encoder.get(), nullptr, nullptr).code != heif_error_Ok)
        cannotEncode();
    Bytes out;
    heif_writer writer{};
    writer.writer_api_version = 1;
    writer.write = &appendTo;
    if (heif_context_write(context.get(), &writer, &out).code != heif_error_Ok) cannotEncode();
    return out;
}

}  // namespace tarnwick::codec
