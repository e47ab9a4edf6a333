#pragma once
// Owning handles for poppler-glib objects, and opening a document from shared bytes. A poppler
// document is used by one thread at a time: every worker opens its own.

#include <poppler.h>

#include <memory>
#include <optional>

#include "core/document/Document.hpp"
#include "platform/image/Raster.hpp"
#include "platform/pdf/PdfDocument.hpp"

namespace tarnwick::poppler {

struct Unref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
template <typename T>
using Handle = std::unique_ptr<T, Unref>;

struct BytesUnref {
    void operator()(GBytes* bytes) const {
        if (bytes) g_bytes_unref(bytes);
    }
};
using SharedBytes = std::shared_ptr<GBytes>;

// Takes the bytes over without copying them.
SharedBytes share(Bytes data);

// Opens with the empty password: an owner password alone does not stop reading. Throws
// DocumentError encrypted for a user password, else unreadable "not a valid PDF".
Handle<PopplerDocument> open(const SharedBytes& bytes);

PageRaster rasterOf(PopplerPage* page);
// The page drawn upright at its raster's scale on white; nothing above 100 megapixels.
std::optional<Raster> draw(PopplerPage* page, const PageRaster& raster);

}  // namespace tarnwick::poppler

namespace tarnwick {

// The file's bytes, from which each worker opens its own document.
struct PdfMaskableDocument::Source {
    poppler::SharedBytes bytes;
};

}  // namespace tarnwick
