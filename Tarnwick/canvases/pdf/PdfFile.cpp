// poppler-glib before anything of Qt: glib names fields "signals", which Qt takes as a keyword.
#include "platform/pdf/PopplerSupport.hpp"

#include "Tarnwick/canvases/pdf/PdfFile.hpp"

#include "app/CanvasBuilder.hpp"
#include "core/document/Unicode.hpp"

namespace tarnwick {

// Members are destroyed in reverse order, so the document goes before the bytes it was opened
// from.
struct PdfFile::Source {
    poppler::SharedBytes bytes;
    poppler::Handle<PopplerDocument> document;
};

// Gives null when the file can't be read, when opening it raises a DocumentError, or when it has
// no pages.
std::shared_ptr<PdfFile> PdfFile::open(const std::filesystem::path& file) {
    // Minus one converts to the largest size_t, which in effect asks for the whole file.
    auto bytes = CanvasBuilder::readPrefix(file, static_cast<std::size_t>(-1));
    if (!bytes) return nullptr;
    auto source = std::make_shared<Source>();
    source->bytes = poppler::share(std::move(*bytes));
    try {
        source->document = poppler::open(source->bytes);
    } catch (const DocumentError&) {
        return nullptr;
    }
    if (poppler_document_get_n_pages(source->document.get()) <= 0) return nullptr;
    return std::shared_ptr<PdfFile>(new PdfFile(std::move(source)));
}

PdfFile::PdfFile(std::shared_ptr<Source> source) : source_(std::move(source)) {
    const int count = poppler_document_get_n_pages(source_->document.get());
    sizes_.resize(static_cast<std::size_t>(count));
    for (int index = 0; index < count; ++index) {
        const poppler::Handle<PopplerPage> page(poppler_document_get_page(source_->document.get(), index));
        // A page that can't be loaded keeps its initial size, so sizes_ still has one entry per
        // page index.
        if (page) poppler_page_get_size(page.get(), &sizes_[static_cast<std::size_t>(index)].width,
                                        &sizes_[static_cast<std::size_t>(index)].height);
    }
}

PdfFile::~PdfFile() = default;

// Makes a second document over the same shared bytes without reading the file again. A
// DocumentError is not caught here, so it reaches the caller, unlike in open.
std::shared_ptr<PdfFile> PdfFile::reopen() const {
    auto source = std::make_shared<Source>();
    source->bytes = source_->bytes;
    source->document = poppler::open(source->bytes);
    return std::shared_ptr<PdfFile>(new PdfFile(std::move(source)));
}

std::optional<Raster> PdfFile::draw(int index, double scale) const {
    const poppler::Handle<PopplerPage> page(poppler_document_get_page(source_->document.get(), index));
    if (!page) return std::nullopt;
    const PageSize size = pageSize(index);
    return poppler::draw(page.get(), PageRaster{size.width, size.height, scale});
}

// Pairs each character of the page's text with the rectangle at the same position in poppler's
// layout. Both buffers are allocated by poppler and are freed here.
std::vector<PdfFile::Glyph> PdfFile::glyphs(int index) const {
    const poppler::Handle<PopplerPage> page(poppler_document_get_page(source_->document.get(), index));
    if (!page) return {};
    PopplerRectangle* rectangles = nullptr;
    guint count = 0;
    const bool laidOut = poppler_page_get_text_layout(page.get(), &rectangles, &count);
    char* utf8 = poppler_page_get_text(page.get());
    const std::u16string text = unicode::fromUtf8(utf8 ? utf8 : "");
    g_free(utf8);
    std::vector<Glyph> glyphs;
    for (std::size_t at = 0; laidOut && at < text.size();) {
        std::size_t length = 1;
        const char32_t c = unicode::scalarAt(text, at, &length);
        if (glyphs.size() >= count) break;
        const PopplerRectangle& r = rectangles[glyphs.size()];
        glyphs.push_back(Glyph{c, r.x1, r.y1, r.x2, r.y2});
        // Advances by UTF-16 units while rectangles advance by characters: "a" followed by an
        // emoji is three units but uses two rectangles.
        at += length;
    }
    g_free(rectangles);
    // Rectangles left over mean the pairing can't be relied on, so no glyphs are returned; text
    // left over after the last rectangle is merely dropped.
    if (glyphs.size() != count) glyphs.clear();
    return glyphs;
}

}  // namespace tarnwick
