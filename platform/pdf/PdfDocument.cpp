/*
 * Turns PDF bytes into segments of text whose lines have pixel boxes. The constructor shares the
 * bytes with poppler and walks the pages, merging lines from the text layer, from recognition of
 * the drawn page and from annotations. PageRaster puts all three in one pixel space with a
 * bottom-left origin, so their boxes can be compared. The zero-based page index ties everything
 * together: it is the segment ID, the key of the page map and the position in the raster list.
 * Later drawing reopens the shared bytes, while a finished copy is read back from its own.
 */
#include "platform/pdf/PdfDocument.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "core/document/Unicode.hpp"
#include "platform/image/CairoLibrary.hpp"
#include "platform/pdf/PopplerSupport.hpp"

namespace tarnwick {

namespace {

// Image areas covering this share of a typed page may hold text the text layer does not have.
constexpr double imageShareForRecognition = 0.25;

// Strings that poppler-glib hands over come from GLib's allocator, so they must go back through
// g_free and not delete. Holding them in GText also frees them when a later step throws.
struct GCharFree {
    void operator()(char* text) const { poppler::api().g_free(text); }
};
using GText = std::unique_ptr<char, GCharFree>;

// Gives no rectangles when poppler has no layout. For a page with text the counts then differ,
// which textLayerLines takes as boxes unknown.
std::vector<ShownRect> layoutOf(PopplerPage* page) {
    const auto& api = poppler::api();
    PopplerRectangle* rectangles = nullptr;
    guint count = 0;
    std::vector<ShownRect> rects;
    if (api.poppler_page_get_text_layout(page, &rectangles, &count)) {
        rects.reserve(count);
        for (guint i = 0; i < count; ++i)
            rects.push_back({rectangles[i].x1, rectangles[i].y1, rectangles[i].x2, rectangles[i].y2});
    }
    // g_free accepts null, so this one call serves both outcomes.
    api.g_free(rectangles);
    return rects;
}

// The share of the page under images, counted on a 64 × 64 grid so overlapping images count once.
double imageShare(PopplerPage* page, const PageRaster& raster) {
    // Areas and sample points are both in the raster's pixels. The share is the number of grid
    // cells whose centre lies in at least one area, so 1024 of the 4096 cells give 0.25, just
    // enough for the page to be recognised as well.
    const auto& api = poppler::api();
    GList* mapping = api.poppler_page_get_image_mapping(page);
    std::vector<PixelRect> areas;
    for (GList* item = mapping; item; item = item->next) {
        const auto* image = static_cast<PopplerImageMapping*>(item->data);
        areas.push_back(raster.fromShown(image->area.x1, image->area.y1, image->area.x2, image->area.y2));
    }
    // The areas were copied out above, as the mapping and its items are gone after this.
    api.poppler_page_free_image_mapping(mapping);
    if (areas.empty()) return 0;
    constexpr int grid = 64;
    const PixelRect bounds = raster.pixelBounds();
    int covered = 0;
    for (int row = 0; row < grid; ++row)
        for (int column = 0; column < grid; ++column) {
            // The added 0.5 samples the middle of a cell. On a page 1224 pixels wide, column 0 is
            // tested at about 9.6 and column 63 at about 1214.4, so no sample falls on the page
            // edge.
            const double x = bounds.width * (column + 0.5) / grid, y = bounds.height * (row + 0.5) / grid;
            if (std::any_of(areas.begin(), areas.end(), [&](const PixelRect& r) {
                    return x >= r.minX() && x < r.maxX() && y >= r.minY() && y < r.maxY();
                }))
                ++covered;
        }
    return static_cast<double>(covered) / (grid * grid);
}

// Only text and choice fields have a value here; buttons, signatures and other kinds give an empty
// string, and the caller then tries the annotation's contents.
std::u16string fieldValue(PopplerFormField* field) {
    const auto& api = poppler::api();
    GText value;
    switch (api.poppler_form_field_get_field_type(field)) {
        case POPPLER_FORM_FIELD_TEXT: value.reset(api.poppler_form_field_text_get_text(field)); break;
        case POPPLER_FORM_FIELD_CHOICE: {
            value.reset(api.poppler_form_field_choice_get_text(field));
            // A choice field's own text wins when there is some. Otherwise the selected items are
            // joined in list order, so a list with Red and Blue selected gives "Red, Blue".
            if (value && *value) break;
            std::string chosen;
            for (gint i = 0; i < api.poppler_form_field_choice_get_n_items(field); ++i)
                if (api.poppler_form_field_choice_is_item_selected(field, i)) {
                    GText item(api.poppler_form_field_choice_get_item(field, i));
                    if (!item) continue;
                    if (!chosen.empty()) chosen += ", ";
                    chosen += item.get();
                }
            return unicode::fromUtf8(chosen);
        }
        default: break;
    }
    return value ? unicode::fromUtf8(value.get()) : std::u16string();
}

// Matches a widget annotation to its form field by position, since the two mappings are read
// separately. The tolerance, in points, absorbs rounding: 100.004 and 100 match, 100.02 and 100 do
// not.
bool sameRect(const PopplerRectangle& a, const PopplerRectangle& b) {
    constexpr double tolerance = 0.01;
    return std::abs(a.x1 - b.x1) < tolerance && std::abs(a.y1 - b.y1) < tolerance && std::abs(a.x2 - b.x2) < tolerance &&
           std::abs(a.y2 - b.y2) < tolerance;
}

// Filled form fields and free-text notes, in the page's annotation order; each is one line
// boxed whole whatever part of it is masked.
std::vector<GeometricLine> annotationLines(PopplerPage* page, const PageRaster& raster) {
    const auto& api = poppler::api();
    GList* annotations = api.poppler_page_get_annot_mapping(page);
    GList* fields = nullptr;
    std::vector<GeometricLine> lines;
    for (GList* item = annotations; item; item = item->next) {
        const auto* mapping = static_cast<PopplerAnnotMapping*>(item->data);
        const PopplerAnnotType type = api.poppler_annot_get_annot_type(mapping->annot);
        if (type != POPPLER_ANNOT_WIDGET && type != POPPLER_ANNOT_FREE_TEXT) continue;
        std::u16string text;
        if (type == POPPLER_ANNOT_WIDGET) {
            // The field mapping places fields unturned, as the annotation's own rectangle does.
            if (!fields) fields = api.poppler_page_get_form_field_mapping(page);
            // This rectangle serves only to find the field. The box of the line comes from
            // mapping->area below, which follows the page as shown and can differ on a turned
            // page.
            PopplerRectangle own;
            api.poppler_annot_get_rectangle(mapping->annot, &own);
            for (GList* f = fields; f; f = f->next) {
                const auto* field = static_cast<PopplerFormFieldMapping*>(f->data);
                if (sameRect(field->area, own)) {
                    text = fieldValue(field->field);
                    break;
                }
            }
        }
        // Reached by free-text notes, and by widgets with no matching field or an empty value.
        if (text.empty()) {
            GText contents(api.poppler_annot_get_contents(mapping->annot));
            if (contents) text = unicode::fromUtf8(contents.get());
        }
        // Each break becomes one space, so a value of several rows stays a single line and keeps
        // its length; CR LF leaves two spaces.
        std::replace(text.begin(), text.end(), u'\r', u' ');
        std::replace(text.begin(), text.end(), u'\n', u' ');
        if (unicode::trimmedView(text, u" \t").empty()) continue;
        // The annotation mapping places the rectangle on the page as shown, bottom-left origin.
        const PixelRect bounds = raster.fromUpright(mapping->area.x1, mapping->area.y1, mapping->area.x2, mapping->area.y2);
        // The box is captured by value because the line outlives this loop and the mapping it came
        // from.
        lines.push_back(GeometricLine{std::move(text), bounds, [bounds](Span) { return std::vector<PixelRect>{bounds}; }});
    }
    // The field mapping is fetched at the first widget and reused for the rest, so it is freed
    // once, and only if a widget was met.
    if (fields) api.poppler_page_free_form_field_mapping(fields);
    api.poppler_page_free_annot_mapping(annotations);
    return lines;
}

// Recognised lines that the text layer does not already hold.
std::vector<GeometricLine> outsideTextLayer(std::vector<GeometricLine> recognised, const std::vector<GeometricLine>& text) {
    std::erase_if(recognised, [&](const GeometricLine& line) {
        // The box is shrunk first so that a recognised line which merely touches a typed neighbour
        // is kept. One too small to shrink has a null inner box, counts as overlapping nothing and
        // is kept too.
        const PixelRect inner = line.bounds.insetBy(1);
        return std::any_of(text.begin(), text.end(), [&](const GeometricLine& t) {
            return !inner.isNull() && !inner.intersection(t.bounds).isEmpty();
        });
    });
    return recognised;
}

}  // namespace

// ---- Page geometry ------------------------------------------------------------------

PageRaster PageRaster::make(double width, double height, double budget) {
    PageRaster raster;
    raster.width = width;
    raster.height = height;
    const double longest = std::max(width, height);
    // With the default budget of 4000, a longer side of 792 points gives 5.05, cut to 2; 3000
    // points give 1.33; 10000 points give 0.4, raised to 0.5. A side under 1 point skips the
    // division and takes 2.
    const double scale = longest >= 1 ? budget / longest : 2;
    raster.scale = std::clamp(scale, 0.5, 2.0);
    return raster;
}

// The cap of 1e9 comes before the cast because converting a double too large for int is undefined.
// The minimum of 1 keeps a picture from having an empty side.
int PageRaster::pixelWidth() const { return std::max(1, static_cast<int>(std::min(std::round(width * scale), 1e9))); }
int PageRaster::pixelHeight() const { return std::max(1, static_cast<int>(std::min(std::round(height * scale), 1e9))); }
// Both sides are widened before multiplying: two sides of 1e9 give 1e18, which fits 64 bits but
// not an int.
std::uint64_t PageRaster::pixelCount() const {
    return static_cast<std::uint64_t>(pixelWidth()) * static_cast<std::uint64_t>(pixelHeight());
}

// Flips the vertical axis. On a page 792 points high at scale 2, y from 72 to 84 becomes 720 and
// 708, so the box starts at pixel 1416 and is 24 high.
PixelRect PageRaster::fromShown(double x1, double y1, double x2, double y2) const {
    return fromUpright(x1, height - y1, x2, height - y2);
}

// Corners may come in either order, which fromShown relies on: its flip swaps top and bottom.
PixelRect PageRaster::fromUpright(double x1, double y1, double x2, double y2) const {
    const double left = std::min(x1, x2), bottom = std::min(y1, y2);
    return PixelRect(left * scale, bottom * scale, std::abs(x2 - x1) * scale, std::abs(y2 - y1) * scale);
}

// ---- poppler ------------------------------------------------------------------------

namespace poppler {

// The library is looked up once, on the first call, and the outcome is kept for the life of the
// process, a failed load included.
const Functions* load() {
    // GLib's and GObject's functions come from the libraries poppler-glib brings.
    static const Functions* const loaded =
        loadLibrary<Functions>("libpoppler-glib.so.8", [](Functions& table, auto find) {
            TARNWICK_POPPLER_FUNCTIONS(TARNWICK_LIBRARY_LOOK_UP)
        });
    return loaded;
}

// Checks load() before the function table is used. The constructor calls this in its initialiser
// list, ahead of its own use of the table, so a missing library ends in a DocumentError.
SharedBytes share(Bytes data) {
    if (!load()) throw DocumentError::unreadable("this computer can't read PDF files");
    // The bytes move to the heap so their address stays fixed while GLib points into them without
    // copying. The callback deletes them when the last GBytes reference goes.
    auto* owned = new Bytes(std::move(data));
    GBytes* bytes = api().g_bytes_new_with_free_func(owned->data(), owned->size(),
                                                     [](gpointer bytes) { delete static_cast<Bytes*>(bytes); }, owned);
    return SharedBytes(bytes, BytesUnref());
}

Handle<PopplerDocument> open(const SharedBytes& bytes) {
    const auto& api = poppler::api();
    GError* error = nullptr;
    PopplerDocument* document = api.poppler_document_new_from_bytes(bytes.get(), nullptr, &error);
    if (document) return Handle<PopplerDocument>(document);
    // The error has to be examined before it is cleared. A locked file gets its own exception so
    // callers can tell it from a damaged one; no password is ever passed.
    const bool encrypted = error && error->domain == api.poppler_error_quark() && error->code == POPPLER_ERROR_ENCRYPTED;
    api.g_clear_error(&error);
    if (encrypted) throw DocumentError::encrypted();
    throw DocumentError::unreadable("not a valid PDF");
}

PageRaster rasterOf(PopplerPage* page) {
    const auto& api = poppler::api();
    double width = 0, height = 0;
    api.poppler_page_get_size(page, &width, &height);
    return PageRaster::make(width, height);
}

// Cairo paints straight into the Raster's own pixels, so the surface must be flushed and destroyed
// before the picture is returned. The pixel limit is checked before that memory is allocated:
// 30000 by 30000 points at scale 0.5 would be 225 million pixels and is refused.
std::optional<Raster> draw(PopplerPage* page, const PageRaster& raster) {
    if (raster.pixelCount() > maximumImagePixels) return std::nullopt;
    // poppler-glib brings cairo, so it is there once a page is.
    const cairo::Functions* loaded = cairo::load();
    if (!loaded) return std::nullopt;
    const cairo::Functions& paint = *loaded;
    Raster picture(raster.pixelWidth(), raster.pixelHeight());
    cairo_surface_t* surface =
        paint.cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(picture.pixels.data()),
                                                  CAIRO_FORMAT_ARGB32, picture.width, picture.height, picture.stride());
    cairo_t* cr = paint.cairo_create(surface);
    // The page is painted on white because a PDF page need not paint a background of its own.
    paint.cairo_set_source_rgb(cr, 1, 1, 1);
    paint.cairo_paint(cr);
    // Poppler draws in points; this scale makes the drawing fill the raster and line up with the
    // boxes computed from the same PageRaster.
    paint.cairo_scale(cr, raster.scale, raster.scale);
    // poppler turns the page by its rotation and clips it to the crop box itself.
    api().poppler_page_render(page, cr);
    // Read before cairo_destroy, since the context holds the status. Cairo keeps the first error,
    // so this one check covers all the drawing calls above.
    const bool drawn = paint.cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    paint.cairo_destroy(cr);
    paint.cairo_surface_flush(surface);
    paint.cairo_surface_destroy(surface);
    if (!drawn) return std::nullopt;
    return picture;
}

}  // namespace poppler

// ---- The document -------------------------------------------------------------------

PdfMaskableDocument::PdfMaskableDocument(Bytes data, const TextRecognition& recognition)
    : source_(std::make_shared<Source>(Source{poppler::share(std::move(data))})) {
    const auto& api = poppler::api();
    const auto document = poppler::open(source_->bytes);
    const int count = api.poppler_document_get_n_pages(document.get());
    if (count <= 0) throw DocumentError::unreadable("the PDF has no pages");
    std::optional<TextRecognition::Failure> failure;
    std::vector<std::int64_t> unchecked;
    int recognisedPages = 0;
    // Sized up front so positions equal page indexes. A page poppler can't load is skipped below
    // and keeps the default raster of 612 by 792 points.
    rasters_.resize(static_cast<std::size_t>(count));
    for (int index = 0; index < count; ++index) {
        const poppler::Handle<PopplerPage> page(api.poppler_document_get_page(document.get(), index));
        if (!page) continue;
        const PageRaster raster = poppler::rasterOf(page.get());
        rasters_[static_cast<std::size_t>(index)] = raster;
        const GText text(api.poppler_page_get_text(page.get()));
        std::vector<GeometricLine> lines = textLayerLines(text ? text.get() : "", layoutOf(page.get()), raster);
        // Text that says nothing of what is shown (no usable ToUnicode) counts as none; large
        // images on a typed page are read as well, for what their pixels show.
        if (!lines.empty() && isUnreadableText(lines)) lines.clear();
        // The image share matters only when there is usable text; a page without any is recognised
        // whatever its images cover.
        const bool alongText = !lines.empty() && imageShare(page.get(), raster) >= imageShareForRecognition;
        if (lines.empty() || alongText) {
            // After a time-out no page is tried again: the rest would only wait as long.
            std::optional<Raster> picture;
            // Suppose recognition times out on page 3. If page 4 needs recognition it is only
            // listed as unchecked, while a typed page 5 without large images is read as usual.
            // Other failures don't stop later attempts.
            if (failure && failure->timedOut())
                unchecked.push_back(index + 1);
            else
                picture = poppler::draw(page.get(), raster);
            if (picture) {
                try {
                    std::vector<GeometricLine> read = recognition.lines(std::make_shared<const Raster>(std::move(*picture)));
                    if (alongText) read = outsideTextLayer(std::move(read), lines);
                    if (!read.empty()) ++recognisedPages;
                    lines.insert(lines.end(), std::make_move_iterator(read.begin()), std::make_move_iterator(read.end()));
                } catch (const TextRecognition::Failure& error) {
                    // Only recognition failures are absorbed: the page keeps its text layer and
                    // annotations, and the latest failure is the one reported. Other exceptions,
                    // such as cancellation, leave the constructor.
                    failure = error;
                    unchecked.push_back(index + 1);
                }
            }
        }
        auto annotations = annotationLines(page.get(), raster);
        lines.insert(lines.end(), std::make_move_iterator(annotations.begin()), std::make_move_iterator(annotations.end()));
        if (lines.empty()) continue;
        GeometricPage geometric;
        geometric.lines = std::move(lines);
        geometric.pixelBounds = raster.pixelBounds();
        // The segment's text is taken from the same lines that stay in pages_, so spans found in
        // it can be turned into regions later. It has to be read before the page is moved into the
        // map.
        segments_.push_back(Segment{index, geometric.text(), u"Page " + unicode::decimal(index + 1), {}});
        pages_.emplace(index, std::move(geometric));
    }
    if (failure) uncheckedContent_ = UncheckedContent::scannedPages(unchecked, failure->timedOut(), failure->description());
    if (uncheckedContent_ && !unchecked.empty()) warnings_.push_back(uncheckedContent_->summary);
    warnings_.push_back(pictureWarning);
    if (recognisedPages >= 1)
        warnings_.push_back(std::to_string(recognisedPages) +
                            " page(s) had no text layer and were read with OCR. Check the result carefully.");
}

PdfMaskableDocument::~PdfMaskableDocument() = default;

const GeometricPage* PdfMaskableDocument::page(int index) const {
    const auto found = pages_.find(index);
    return found == pages_.end() ? nullptr : &found->second;
}

std::optional<Raster> PdfMaskableDocument::drawPage(int index) const {
    const auto& api = poppler::api();
    const auto document = poppler::open(source_->bytes);
    const poppler::Handle<PopplerPage> page(api.poppler_document_get_page(document.get(), index));
    if (!page) return std::nullopt;
    // Uses the raster chosen at construction, so the picture has the same pixels as the stored
    // line boxes.
    return poppler::draw(page.get(), rasters_.at(static_cast<std::size_t>(index)));
}

// Segment IDs are page indexes, so the ID finds the page directly. An ID with no stored lines
// gives no regions.
std::vector<PageRegion> PdfMaskableDocument::pageRegions(std::int64_t segmentID, Span span) const {
    const auto found = pages_.find(static_cast<int>(segmentID));
    if (found == pages_.end()) return {};
    return found->second.regions(segmentID, span);
}

std::optional<std::u16string> PdfMaskableDocument::outputText(const Bytes& rendered) const {
    poppler::Handle<PopplerDocument> copy;
    try {
        // Opened from a copy of the rendered bytes, so the caller's stay untouched. A failure here
        // is reported as a failed rendering, because the unreadable file is the output and not the
        // user's input.
        copy = poppler::open(poppler::share(rendered));
    } catch (const DocumentError&) {
        throw DocumentError::renderFailed("the masked copy can't be read back");
    }
    const auto& api = poppler::api();
    std::u16string text;
    bool first = true;
    for (int index = 0; index < api.poppler_document_get_n_pages(copy.get()); ++index) {
        const poppler::Handle<PopplerPage> page(api.poppler_document_get_page(copy.get(), index));
        if (!page) continue;
        const GText pageText(api.poppler_page_get_text(page.get()));
        // Pages without text add no separator either: pages reading "A", nothing and "B" give "A",
        // one line break, then "B".
        if (!pageText || !*pageText) continue;
        if (!first) text += u'\n';
        text += unicode::fromUtf8(pageText.get());
        first = false;
    }
    return text;
}

PdfFormat::PdfFormat(TextRecognition recognition) : BasicFormat("pdf", "PDF", {"pdf"}), recognition_(std::move(recognition)) {}

std::shared_ptr<MaskableDocument> PdfFormat::open(Bytes data, std::string_view) const {
    // The document uses the recognition only while it is being built and keeps no reference to it,
    // so it may outlive this format.
    return std::make_shared<PdfMaskableDocument>(std::move(data), recognition_);
}

}  // namespace tarnwick
