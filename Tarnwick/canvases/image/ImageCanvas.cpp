/*
 * Decodes an image file in a background job, scales it to the width of the viewport and paints a
 * box over each region of each finding. ImageCanvas::setInputs reloads when the content key
 * changes and then applies the highlight state. load fills the view's highlights and starts the
 * decode, whose result goes to setImage and then to tile, because the height of the scrolled view
 * depends on the image. Painting, clicking, hovering and scrolling to a finding all take their
 * geometry from imageRect and box, so they agree on where a box lies.
 */
#include "Tarnwick/canvases/image/ImageCanvas.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QPointer>
#include <QScrollBar>

#include "Tarnwick/shell/Palette.hpp"
#include "Tarnwick/shell/PlainText.hpp"
#include "platform/image/ImageCodecs.hpp"

namespace tarnwick {

namespace {

// Points added to each side of a box: one when painted, two when tested for the pointer, so a
// click one point outside the painted edge still counts.
constexpr double drawnGrowth = 1;
constexpr double clickGrowth = 2;
constexpr double failureTop = 60;
// Room kept around a box that is scrolled into view, on top of half the box's own size.
constexpr double revealAcross = 40;
constexpr double revealUpDown = 120;

double nearest(double value) { return std::round(value); }

// Left and top edges count as inside, right and bottom ones do not, so a point on the edge shared
// by two touching rectangles belongs to just one of them. QRectF::contains would accept it for
// both.
bool holds(const QRectF& rect, QPointF point) {
    return point.x() >= rect.left() && point.x() < rect.right() && point.y() >= rect.top() && point.y() < rect.bottom();
}

// Caps the longer side and keeps the proportions: 8192 by 2048 becomes 4096 by 1024. An image
// within the limit comes back unscaled.
QImage fitted(QImage image) {
    const int longest = std::max(image.width(), image.height());
    if (longest <= ImageCanvas::largestPixelSize) return image;
    return image.scaled(ImageCanvas::largestPixelSize, ImageCanvas::largestPixelSize, Qt::KeepAspectRatio,
                        Qt::SmoothTransformation);
}

// Qt has no decoder for some kinds the scanner reads (HEIC and HEIF on Debian): the platform's
// own decoders turn them upright into premultiplied ARGB, Qt's own layout.
std::optional<QImage> decodeWithPlatform(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    const Bytes data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Bytes of an unrecognised type stop here and are not passed to the decoder.
    if (!sniffImageType(data)) return std::nullopt;
    try {
        const DecodedImage decoded = decodeImage(data);
        const Raster& raster = decoded.raster;
        if (raster.width <= 0 || raster.height <= 0) return std::nullopt;
        QImage image(raster.width, raster.height, QImage::Format_ARGB32_Premultiplied);
        // Each row is found through its own image's accessor, so the two may space their rows
        // differently in memory. Pixels are copied as they are, with no conversion.
        for (int y = 0; y < raster.height; ++y)
            std::copy_n(raster.row(y), raster.width, reinterpret_cast<std::uint32_t*>(image.scanLine(y)));
        return fitted(std::move(image));
    } catch (const std::exception&) {
        // A decoder that throws gives the same empty result as a file that can't be opened, so the
        // caller has one failure to handle.
        return std::nullopt;
    }
}

}  // namespace

ImageCanvasView::ImageCanvasView(MainQueue& queue, QWidget* anchor, QWidget* parent)
    : QWidget(parent), queue_(queue), anchor_(anchor) {
    // Without tracking, Qt sends move events only while a button is down, and hovering would go
    // unnoticed.
    setMouseTracking(true);
    setAccessibleName(QStringLiteral("Image"));
}

// For an image 2000 pixels wide, a view of 680 leaves 600 points and gives 0.3, while a view of
// 1880 would give 0.9 and is capped at 0.5. In a view of 100 only 20 points would remain, so the
// floor of 40 applies; it also keeps the scale positive in views narrower than the two margins.
// The early return avoids dividing by zero.
double ImageCanvasView::scale(double viewWidth, double pixelWidth) {
    if (pixelWidth <= 0) return 1;
    return std::min(largestScale, std::max(margin, viewWidth - 2 * margin) / pixelWidth);
}

// Whole-point values keep the image's edges sharp and give scaledImage a stable size to compare.
// An image of 1000 by 800 in a view 640 wide has scale 0.5, so it is drawn 500 by 400 at x 70, y
// 40.
QRectF ImageCanvasView::imageRect() const {
    if (!image) return {};
    const double viewWidth = width();
    const double s = scale(viewWidth, image->width());
    const double w = nearest(image->width() * s), h = nearest(image->height() * s);
    return {nearest((viewWidth - w) / 2), margin, w, h};
}

// Takes the width as a parameter because tile needs the height before it resizes the view. The
// rounding matches imageRect, so the space below the image is exactly one margin: a drawn height
// of 400 gives 480.
double ImageCanvasView::contentHeight(double viewWidth) const {
    if (!image) return 0;
    return nearest(image->height() * scale(viewWidth, image->width())) + 2 * margin;
}

// Regions are fractions of the image, so the boxes follow it at any scale: x 0.25 on an image
// drawn at left 70 with width 500 starts at 195.
QRectF ImageCanvasView::box(const PageRegion& region, const QRectF& rect) {
    return {rect.left() + region.x * rect.width(), rect.top() + region.y * rect.height(), region.width * rect.width(),
            region.height * rect.height()};
}

// The returned pointer refers into highlights and is valid only until load clears that vector.
std::optional<std::pair<const ImageCanvasView::Highlight*, QRectF>> ImageCanvasView::highlightAt(QPointF point) const {
    const QRectF rect = imageRect();
    // Painting goes forwards and puts later boxes on top, so the search goes backwards to find the
    // one the user sees.
    for (auto it = highlights.rbegin(); it != highlights.rend(); ++it) {
        const QRectF area = box(it->second, rect).adjusted(-clickGrowth, -clickGrowth, clickGrowth, clickGrowth);
        if (holds(area, point)) return std::make_pair(&*it, area);
    }
    return std::nullopt;
}

std::optional<QRectF> ImageCanvasView::rectForFinding(std::int64_t findingID) const {
    for (const Highlight& highlight : highlights)
        if (highlight.first.findingID == findingID) return box(highlight.second, imageRect());
    return std::nullopt;
}

void ImageCanvasView::setImage(std::optional<QImage> decoded) {
    image = std::move(decoded);
    failed = !image;
    // scaledImage compares sizes only, so a new image drawn at the same size as the last would
    // otherwise show the old pixels.
    scaled_ = QPixmap();
    setAccessibleName(failed ? failureText : QStringLiteral("Image"));
    update();
}

// Needs image to be set. The smooth scaling is costly, so its result is kept between repaints. The
// aspect ratio can be ignored because imageRect has already worked out both sides, and keeping it
// could miss the rounded size by a pixel.
const QPixmap& ImageCanvasView::scaledImage(QSize size) const {
    if (scaled_.size() != size)
        scaled_ = QPixmap::fromImage(image->scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    return scaled_;
}

void ImageCanvasView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    if (image) {
        const QRectF rect = imageRect();
        // The page's shadow: black at 0.18, about 6 points soft, one point low.
        painter.setPen(Qt::NoPen);
        painter.setRenderHint(QPainter::Antialiasing);
        // Six rounded rectangles of alpha 0.03 lie on top of each other. Near the image all six
        // overlap and add up to about 0.17; at the outer rim only one is left, which gives the
        // soft edge.
        for (int step = 6; step >= 1; --step) {
            painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.18 / 6));
            painter.drawRoundedRect(rect.adjusted(-step, -step + 1, step, step + 1), step, step);
        }
        painter.setRenderHint(QPainter::Antialiasing, false);
        // Covers the shadow inside the rectangle and gives transparent parts of an image a white
        // ground.
        painter.fillRect(rect, Qt::white);
        if (!rect.isEmpty()) painter.drawPixmap(rect.topLeft(), scaledImage(rect.size().toSize()));

        for (const Highlight& highlight : highlights) {
            // Looks are stored per finding, so all regions of one finding are drawn alike.
            const auto found = looks.find(highlight.first.findingID);
            const HighlightLook look = found != looks.end() ? found->second : HighlightLook{};
            const QRectF drawn = box(highlight.second, rect).adjusted(-drawnGrowth, -drawnGrowth, drawnGrowth, drawnGrowth);
            if (!drawn.intersects(event->rect())) continue;
            // Pen, brush and composition mode are put back after each box, so one style can't leak
            // into the next.
            painter.save();
            if (look.style == HighlightStyle::kept) {
                if (look.emphasized) {
                    // Multiplying by 0.85 turns white into light grey and leaves black as it is,
                    // so writing under the box stays legible. The coloured fill below uses the
                    // same mode.
                    painter.setCompositionMode(QPainter::CompositionMode_Multiply);
                    painter.fillRect(drawn, QColor::fromRgbF(0.85, 0.85, 0.85));
                    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
                }
                QPen outline(QColor::fromRgbF(0.4, 0.4, 0.4, 0.8), 1);
                outline.setDashPattern({3, 2});
                painter.setPen(outline);
                painter.setBrush(Qt::NoBrush);
                // A pen one point wide straddles its path, so moving the path in by half a point
                // keeps the stroke within the box. The dotted line below is raised by 0.5 for the
                // same reason.
                painter.drawRect(drawn.adjusted(0.5, 0.5, -0.5, -0.5));
            } else {
                painter.setCompositionMode(QPainter::CompositionMode_Multiply);
                painter.fillRect(drawn, Palette::color(*look.fillColor(), palette()));
                painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
                if (look.style == HighlightStyle::unsure) {
                    QPen dots(Palette::color(ColorToken::ink, palette()), 1);
                    dots.setDashPattern({1.5, 2});
                    painter.setPen(dots);
                    const double y = drawn.bottom() - 0.5;
                    painter.drawLine(QPointF(drawn.left(), y), QPointF(drawn.right(), y));
                }
            }
            painter.restore();
        }
    } else if (failed) {
        QFont font;
        font.setPixelSize(13);
        painter.setFont(font);
        painter.setPen(Palette::color(ColorToken::secondaryLabel, palette()));
        const QFontMetricsF metrics(font);
        const double x = (width() - metrics.horizontalAdvance(failureText)) / 2;
        // drawText places the baseline, so the ascent is added to bring the top of the text to
        // failureTop.
        painter.drawText(QPointF(x, failureTop + metrics.ascent()), failureText);
    }
}

void ImageCanvasView::mousePressEvent(QMouseEvent* event) {
    const auto hit = event->button() == Qt::LeftButton ? highlightAt(event->position()) : std::nullopt;
    // The base class ignores the event, which lets it travel on to the parent widget.
    if (!hit) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    // mapTo gives the view's origin in the anchor's coordinates and needs the anchor to be an
    // ancestor of the view. Scrolled down by 300, the origin is at y -300, so a box at 500 is
    // reported at 200.
    const QRectF area = anchor_ ? hit->second.translated(mapTo(anchor_, QPoint(0, 0))) : hit->second;
    // The local copy stays alive if the call leads back into setInputs or dismantle, which
    // overwrite callbacks.
    const auto activate = callbacks.activate;
    if (activate) activate(hit->first->first.findingID, anchor_, Rect{area.x(), area.y(), area.width(), area.height()});
}

void ImageCanvasView::mouseMoveEvent(QMouseEvent* event) {
    const auto hit = highlightAt(event->position());
    if (hit)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
    setHovered(hit ? std::optional(hit->first->first.entityID) : std::nullopt);
}

void ImageCanvasView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    if (hoveredEntityID) setHovered(std::nullopt);
}

// Reports only a change of entity, so moving about within one box, or between boxes of the same
// entity, stays silent. The posted task holds copies and not this, so it can still run after the
// view is gone.
void ImageCanvasView::setHovered(const std::optional<std::u16string>& entityID) {
    if (entityID == hoveredEntityID) return;
    hoveredEntityID = entityID;
    queue_.post([hover = callbacks.hover, entityID] {
        if (hover) hover(entityID);
    });
}

ImageScrollView::ImageScrollView(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The view's size is left to tile, which also matches its width to the viewport; that is why
    // no horizontal scroll bar is needed.
    setWidgetResizable(false);
    paintBackground();
}

// Reads this widget's palette and writes the viewport's. The colour is a computed copy that won't
// follow a theme change by itself, so changeEvent calls this again.
void ImageScrollView::paintBackground() {
    QPalette colors = viewport()->palette();
    colors.setColor(QPalette::Window, Palette::underPageBackground(palette()));
    viewport()->setPalette(colors);
    viewport()->setBackgroundRole(QPalette::Window);
    viewport()->setAutoFillBackground(true);
}

void ImageScrollView::tile() {
    auto* view = dynamic_cast<ImageCanvasView*>(widget());
    // Showing or hiding the scroller resizes the viewport, which tiles again.
    if (!view || tiling_) return;
    tiling_ = true;
    const int width = viewport()->width();
    const int visible = viewport()->height() - viewportMargins().top() - viewportMargins().bottom();
    // The taller of viewport and content wins: at 640 by 480, an image of 1000 by 1600 needs 880
    // points and scrolls, while a small one still fills the viewport.
    const QSize size(width, static_cast<int>(std::max<double>(visible, view->contentHeight(width))));
    if (view->size() != size) view->resize(size);
    tiling_ = false;
}

void ImageScrollView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    tile();
}

void ImageScrollView::changeEvent(QEvent* event) {
    QScrollArea::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) paintBackground();
}

ImageCanvas::ImageCanvas(Desktop& desktop, QWidget* parent)
    : DocumentCanvas(desktop, parent),
      scroll_(new ImageScrollView(this)),
      view_(new ImageCanvasView(desktop.queue, this, nullptr)),
      loading_(desktop.queue, desktop.jobs),
      flasher_(std::make_unique<Flasher>(desktop.queue)) {
    // Setting a size before setWidget stops QScrollArea from applying the view's size hint.
    // setWidget also takes ownership of the view, which was made without a parent.
    view_->setGeometry(0, 0, 640, 480);
    scroll_->setWidget(view_);
    scroll_->setGeometry(rect());
}

void ImageCanvas::resizeEvent(QResizeEvent*) { scroll_->setGeometry(rect()); }

// Runs inside the loading job, so it must not touch widgets. Asking the reader for a reduced size,
// such as 4096 by 3072 for 8000 by 6000, can avoid holding the full image in memory. The size may
// be that before rotation, which doesn't matter to a test of the longer side. fitted catches
// images whose size wasn't known beforehand.
std::optional<QImage> ImageCanvas::decode(const std::filesystem::path& file) {
    QImageReader reader(PlainText::fromPath(file));
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid() && std::max(size.width(), size.height()) > largestPixelSize)
        reader.setScaledSize(size.scaled(largestPixelSize, largestPixelSize, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (!image.isNull()) return fitted(std::move(image));
    return decodeWithPlatform(file);
}

// Callbacks are replaced even when the key is unchanged. Missing content is treated as a default
// CanvasContent. apply must follow load, which empties the looks that apply fills.
void ImageCanvas::setInputs(const CanvasInputs& inputs) {
    view_->callbacks = inputs.callbacks;
    const auto content = inputs.content ? inputs.content : std::make_shared<const CanvasContent>();
    if (!contentKey_ || *contentKey_ != content->key) load(*content);
    apply(inputs.state);
}

void ImageCanvas::dismantle() {
    view_->callbacks = {};
    cancelLoading();
}

void ImageCanvas::cancelLoading() {
    loading_.cancel();
    // A new flasher drops what is left of a running flash.
    flasher_ = std::make_unique<Flasher>(desktop_.queue);
    // Without a key the next setInputs loads again, even for the same content, whose decode may
    // just have been cancelled.
    contentKey_.reset();
}

void ImageCanvas::load(const CanvasContent& content) {
    cancelLoading();
    // Set after cancelLoading, which clears it.
    contentKey_ = content.key;
    view_->highlights.clear();
    // A mark with several regions yields one highlight for each, and a mark without regions yields
    // none.
    for (const HighlightMark& mark : content.marks)
        if (const auto regions = content.regions.find(mark.findingID); regions != content.regions.end())
            for (const PageRegion& region : regions->second) view_->highlights.emplace_back(mark, region);
    view_->looks.clear();
    view_->update();

    const auto* body = std::get_if<CanvasContent::Image>(&content.body);
    if (!body) {
        view_->image.reset();
        return;
    }
    // The same file (the original after a rescan) keeps its decoded image.
    if (view_->imageURL == body->file && view_->image) return;
    view_->image.reset();
    // Stored before the decode ends. The test above also asks for an image, so a file whose decode
    // failed or was cancelled is tried again on the next load.
    view_->imageURL = body->file;
    // The job captures only the path and calls a static method. The second function checks the
    // QPointer because the canvas may be gone when the result arrives.
    loading_.start(
        content.key, [file = body->file](std::stop_token) { return decode(file); },
        [self = QPointer<ImageCanvas>(this)](std::optional<QImage> decoded) {
            if (!self) return;
            self->view_->setImage(std::move(decoded));
            self->scroll_->tile();
        });
}

// Also runs on every flash step, so it repaints only if some look changed.
void ImageCanvas::apply(const HighlightState& state) {
    bool changed = false;
    for (const auto& [mark, region] : view_->highlights) {
        HighlightLook look = HighlightLook::of(mark, state);
        look.emphasized = look.emphasized || view_->flashingFindingID == mark.findingID;
        const auto [entry, inserted] = view_->looks.try_emplace(mark.findingID, look);
        if (inserted || entry->second != look) {
            entry->second = look;
            changed = true;
        }
    }
    if (changed) view_->update();

    if (!state.request || requestToken_ == state.request->token) return;
    // Recorded before the box is looked up, so each token is acted on once, even if its finding
    // has no box. It also keeps the flash steps, which pass the same state, from scrolling and
    // flashing anew.
    requestToken_ = state.request->token;
    const std::int64_t findingID = state.request->findingID;
    const auto target = view_->rectForFinding(findingID);
    if (!target) return;
    const QPointF centre = target->center();
    // The margins are measured from the centre: a box of 100 by 20 asks for 90 points sideways and
    // 130 up and down.
    scroll_->ensureVisible(static_cast<int>(centre.x()), static_cast<int>(centre.y()),
                           static_cast<int>(std::ceil(target->width() / 2 + revealAcross)),
                           static_cast<int>(std::ceil(target->height() / 2 + revealUpDown)));
    flasher_->flash([self = QPointer<ImageCanvas>(this), findingID, state](bool on) {
        if (!self) return;
        self->view_->flashingFindingID = on ? std::optional(findingID) : std::nullopt;
        self->apply(state);
    });
}

}  // namespace tarnwick
