#pragma once
// poppler-glib, loaded on first use; owning handles for its objects, and opening a document from
// shared bytes. A poppler document is used by one thread at a time: every worker opens its own.
//
// The library is loaded when the first PDF is opened rather than with the program: with poppler
// itself, gio, cairo and their own dependencies it is several dozen libraries, whose loading and
// relocation every start would pay for in page faults although only PDF files use them.

#include <poppler.h>

#include <memory>
#include <optional>

#include "core/document/Document.hpp"
#include "platform/LoadedLibrary.hpp"
#include "platform/image/Raster.hpp"
#include "platform/pdf/PdfDocument.hpp"

namespace tarnwick::poppler {

// The functions used, each as poppler-glib, GLib or GObject names it (the last two are looked up
// through poppler-glib, which brings them).
#define TARNWICK_POPPLER_FUNCTIONS(X)                                                                              \
    X(poppler_annot_get_annot_type) X(poppler_annot_get_contents) X(poppler_annot_get_rectangle)                      \
    X(poppler_document_get_n_pages) X(poppler_document_get_page) X(poppler_document_new_from_bytes)                   \
    X(poppler_error_quark) X(poppler_form_field_choice_get_item) X(poppler_form_field_choice_get_n_items)             \
    X(poppler_form_field_choice_get_text) X(poppler_form_field_choice_is_item_selected)                               \
    X(poppler_form_field_get_field_type) X(poppler_form_field_text_get_text) X(poppler_page_free_annot_mapping)       \
    X(poppler_page_free_form_field_mapping) X(poppler_page_free_image_mapping) X(poppler_page_get_annot_mapping)      \
    X(poppler_page_get_form_field_mapping) X(poppler_page_get_image_mapping) X(poppler_page_get_size)                 \
    X(poppler_page_get_text) X(poppler_page_get_text_layout) X(poppler_page_render) X(g_bytes_new_with_free_func)     \
    X(g_bytes_unref) X(g_clear_error) X(g_free) X(g_utf8_get_char_validated) X(g_object_unref)

struct Functions {
    TARNWICK_POPPLER_FUNCTIONS(TARNWICK_LIBRARY_MEMBER)
};

// The library's functions, loaded on the first call from any thread (it then stays to the end);
// nothing when it cannot be loaded.
const Functions* load();

// Only once load() has answered with the functions.
inline const Functions& api() { return *load(); }

struct Unref {
    void operator()(gpointer object) const {
        if (object) api().g_object_unref(object);
    }
};
template <typename T>
using Handle = std::unique_ptr<T, Unref>;

struct BytesUnref {
    void operator()(GBytes* bytes) const {
        if (bytes) api().g_bytes_unref(bytes);
    }
};
using SharedBytes = std::shared_ptr<GBytes>;

// Takes the bytes over without copying them. Throws DocumentError unreadable when poppler cannot
// be loaded.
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
