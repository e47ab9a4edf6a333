/*
 * Painting drives the whole view. paintEvent draws the pictures already held and then lets
 * requestPictures tell the worker which ones are missing; the worker draws them from a second
 * document and posts them back to accept, which stores them and repaints. layOut sets the zoom and
 * page tops, and the rectangles for pages, boxes and characters follow from these and the scroll
 * bar. generation_ rises when a document is closed, so late pictures of an earlier one are
 * refused. A selection is two places in the text, kept in the order they were made and sorted when
 * used.
 */
#include "Tarnwick/canvases/pdf/PdfPagesView.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>

#include "Tarnwick/shell/Palette.hpp"

namespace tarnwick {

// The pictures the view wants next, newest wish first; the worker takes them one at a time.
struct PdfPagesView::Renderer {
    // Guards `wanted`, which the view replaces while the worker takes from it.
    std::mutex mutex;
    // The `_any` kind can wait with a stop token, so cancelling wakes a worker that sleeps on an
    // empty list.
    std::condition_variable_any wake;
    // Page index and scale in pixels per point. requestPictures swaps the whole list, so pages
    // scrolled past before their turn are not drawn.
    std::vector<std::pair<int, double>> wanted;
};

namespace {

// Takes the raster over without copying its pixels (cairo's ARGB32 is Qt's premultiplied ARGB32).
QImage imageOf(Raster raster) {
    // QImage does not own a buffer handed to it. The raster therefore moves to the heap and is
    // deleted by the cleanup function when the last QImage sharing it goes away.
    auto* owned = new Raster(std::move(raster));
    return QImage(reinterpret_cast<const uchar*>(owned->pixels.data()), owned->width, owned->height, owned->stride(),
                  QImage::Format_ARGB32_Premultiplied, [](void* data) { delete static_cast<Raster*>(data); }, owned);
}

// 0x2028 and 0x2029 are Unicode's line and paragraph separators. Line ends count as text when
// copying but are passed over when painting and hit testing.
bool isLineEnd(char32_t c) { return c == U'\n' || c == U'\r' || c == 0x2028 || c == 0x2029; }
bool isSpace(char32_t c) { return c == U' ' || c == U'\t' || isLineEnd(c); }

QColor grey(double level, double alpha) {
    QColor colour = QColor::fromRgbF(level, level, level);
    colour.setAlphaF(alpha);
    return colour;
}

}  // namespace

PdfPagesView::PdfPagesView(Desktop& desktop, QWidget* parent) : QAbstractScrollArea(parent), desktop_(desktop) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setCursor(Qt::IBeamCursor);
}

// A worker still busy with a page holds its own shares of the renderer and document, and it
// reaches the view only through a QPointer that is checked first.
PdfPagesView::~PdfPagesView() {
    ++generation_;
    job_.cancel();
}

bool PdfPagesView::open(const std::filesystem::path& file) {
    // Closing comes first, so a failed open leaves an empty view and not the previous file.
    close();
    std::shared_ptr<PdfFile> own = PdfFile::open(file);
    std::shared_ptr<PdfFile> workers;
    try {
        if (own) workers = own->reopen();
    } catch (const std::exception&) {
        // Without a second document the worker could not draw, so an exception from reopen makes
        // the whole open fail.
        own.reset();
    }
    if (!own) return false;
    file_ = std::move(own);
    path_ = file;
    renderer_ = std::make_shared<Renderer>();
    // The job carries this number by value. If the first open runs as generation 1, the next one's
    // close makes it 2, and a late picture marked 1 is dropped by accept.
    const std::uint64_t generation = generation_;
    QPointer<PdfPagesView> self(this);
    job_ = desktop_.jobs.start([renderer = renderer_, workers, &queue = desktop_.queue, self, generation](std::stop_token stop) {
        for (;;) {
            std::pair<int, double> next;
            {
                std::unique_lock lock(renderer->mutex);
                // Returns false when a stop is requested and nothing is wanted. If wishes remain,
                // the worker goes on to draw one and stops at the check after it.
                if (!renderer->wake.wait(lock, stop, [&] { return !renderer->wanted.empty(); })) return;
                // The wish is taken off under the lock, and the block ends before drawing, so
                // requestPictures need not wait for a slow page.
                next = renderer->wanted.front();
                renderer->wanted.erase(renderer->wanted.begin());
            }
            std::optional<Raster> raster = workers->draw(next.first, next.second);
            // A page that can't be drawn is still posted, as a null image. accept records it with
            // its scale, so the page stays white and is not asked for again at that scale.
            QImage picture = raster ? imageOf(std::move(*raster)) : QImage();
            if (stop.stop_requested()) return;
            queue.post([self, generation, next, picture = std::move(picture)]() mutable {
                if (self) self->accept(generation, next.first, next.second, std::move(picture));
            });
        }
    });
    layOut();
    verticalScrollBar()->setValue(0);
    viewport()->update();
    return true;
}

void PdfPagesView::close() {
    // Raised before the job is cancelled, so pictures already posted no longer match.
    ++generation_;
    job_.cancel();
    job_ = {};
    renderer_.reset();
    file_.reset();
    path_.reset();
    pictures_.clear();
    // Characters are cached by page number alone and would be taken for the next file's if they
    // stayed.
    glyphs_.clear();
    boxes_.clear();
    anchor_.reset();
    focus_.reset();
    // With no file this empties tops_ and sets the scroll range to zero.
    layOut();
    viewport()->update();
}

void PdfPagesView::setBoxes(std::vector<Box> boxes) {
    boxes_ = std::move(boxes);
    viewport()->update();
}

void PdfPagesView::setLook(std::size_t box, HighlightLook look) {
    // A stale index is ignored, and an unchanged look costs no repaint.
    if (box >= boxes_.size() || boxes_[box].look == look) return;
    boxes_[box].look = look;
    viewport()->update();
}

// ---- Geometry ------------------------------------------------------------------------

void PdfPagesView::layOut() {
    // The place is kept as a share of the content height, so a resize leaves about the same text
    // at the top. At 500 of 2000 the share is 0.25, which becomes 750 when the content grows to
    // 3000.
    const double before = contentHeight_ > 0 ? verticalScrollBar()->value() / contentHeight_ : 0;
    tops_.clear();
    contentHeight_ = 0;
    if (file_) {
        // Starting at 1 keeps the division below away from zero.
        double widest = 1;
        for (int page = 0; page < file_->pageCount(); ++page) widest = std::max(widest, file_->pageSize(page).width);
        const double room = viewport()->width() - marginLeft - marginRight;
        // One zoom serves the whole document: with a widest page of 595 points and a viewport of
        // 1254 pixels, room is 1190 and the zoom 2. A view narrower than the margins makes room
        // negative, which the clamp turns into 0.05.
        zoom_ = std::clamp(room / widest, 0.05, 16.0);
        double y = 0;
        for (int page = 0; page < file_->pageCount(); ++page) {
            y += marginTop;
            // At zoom 2, two pages of 842 points get tops 16 and 1732: 16 + 1684 + 16 ends the
            // first page's share at 1716, and the next top margin follows.
            tops_.push_back(y);
            y += file_->pageSize(page).height * zoom_ + marginBottom;
        }
        contentHeight_ = y;
    }
    const int height = viewport()->height();
    // The range must be set before the value below, because the scroll bar clamps a value to its
    // current range.
    verticalScrollBar()->setRange(0, std::max(0, static_cast<int>(std::ceil(contentHeight_)) - height));
    verticalScrollBar()->setPageStep(height);
    verticalScrollBar()->setSingleStep(40);
    verticalScrollBar()->setValue(static_cast<int>(std::lround(before * contentHeight_)));
}

double PdfPagesView::pageTop(int page) const { return tops_.at(static_cast<std::size_t>(page)); }

QRectF PdfPagesView::pageRect(int page) const {
    // An unknown page gives an empty rectangle, which boxRect passes on, so a box on such a page
    // is neither drawn nor hit.
    if (!file_ || page < 0 || page >= file_->pageCount()) return {};
    const PdfFile::PageSize size = file_->pageSize(page);
    const double width = size.width * zoom_;
    return QRectF((viewport()->width() - width) / 2, pageTop(page) - verticalScrollBar()->value(), width,
                  size.height * zoom_);
}

QRectF PdfPagesView::boxRect(const Box& box, double grow) const {
    const QRectF page = pageRect(box.page);
    if (page.isEmpty()) return {};
    // The region is given in fractions of the page. On a page 1190 pixels wide starting at 32, x =
    // 0.1 lands at 151, and growing by 1 point at zoom 2 moves that edge to 149.
    const QRectF region(page.x() + box.region.x * page.width(), page.y() + box.region.y * page.height(),
                        box.region.width * page.width(), box.region.height * page.height());
    const double by = grow * zoom_;
    return region.adjusted(-by, -by, by, by);
}

std::optional<std::size_t> PdfPagesView::boxAt(QPointF point) const {
    // The test happens before the decrement, so index 0 is visited and the unsigned counter does
    // not wrap on an empty list.
    for (std::size_t i = boxes_.size(); i-- > 0;)
        if (boxRect(boxes_[i]).contains(point)) return i;
    return std::nullopt;
}

void PdfPagesView::reveal(const QRectF& rect) {
    const QRectF sight(0, 0, viewport()->width(), viewport()->height());
    if (sight.contains(rect)) return;
    // The rectangle's top is measured from the viewport, so adding it to the scroll value brings
    // that top to the upper edge. From 300, a top of 812.4 leads to 1112; near the document's end
    // the scroll bar stops earlier.
    verticalScrollBar()->setValue(verticalScrollBar()->value() + static_cast<int>(std::floor(rect.top())));
}

std::vector<int> PdfPagesView::pagesInSight() const {
    std::vector<int> pages;
    for (int page = 0; page < pageCount(); ++page) {
        const QRectF rect = pageRect(page);
        // Pages that merely touch an edge count too. The list is in rising order, which
        // requestPictures relies on when it takes its front and back.
        if (rect.bottom() >= 0 && rect.top() <= viewport()->height()) pages.push_back(page);
    }
    return pages;
}

double PdfPagesView::wantedScale(int page) const {
    const PdfFile::PageSize size = file_->pageSize(page);
    const double scale = zoom_ * devicePixelRatioF();
    const double area = std::max(1.0, size.width * size.height);
    // Pixels grow with the square of the scale, hence the root. A page of 3000 by 4000 points is
    // held to about 1.41 pixels per point even if the screen asks for 4, and painting stretches
    // the picture to fit.
    return std::min(scale, std::sqrt(pictureLimit / area));
}

// ---- Pictures ------------------------------------------------------------------------

bool PdfPagesView::isDrawn() const {
    if (!file_) return true;
    for (int page : pagesInSight()) {
        const auto found = pictures_.find(page);
        // Scales are computed anew and compared with a small tolerance. A null picture at the
        // right scale counts as drawn, so waiting on this function ends even for a page that
        // fails.
        if (found == pictures_.end() || std::abs(found->second.first - wantedScale(page)) > 1e-6) return false;
    }
    return true;
}

void PdfPagesView::requestPictures() {
    if (!file_ || !renderer_) return;
    std::vector<int> pages = pagesInSight();
    if (pages.empty()) return;
    // The page after the last in sight is drawn ahead; pictures far from sight are let go.
    if (pages.back() + 1 < pageCount()) pages.push_back(pages.back() + 1);
    // With pages 5 and 6 in sight and 7 drawn ahead, pictures of pages 3 to 9 are kept.
    for (auto it = pictures_.begin(); it != pictures_.end();)
        it = it->first < pages.front() - 2 || it->first > pages.back() + 2 ? pictures_.erase(it) : std::next(it);
    std::vector<std::pair<int, double>> wanted;
    for (int page : pages) {
        const double scale = wantedScale(page);
        const auto found = pictures_.find(page);
        // A picture at an old scale stays in pictures_ and is shown stretched until the new one
        // replaces it.
        if (found == pictures_.end() || std::abs(found->second.first - scale) > 1e-6) wanted.emplace_back(page, scale);
    }
    {
        std::lock_guard lock(renderer_->mutex);
        // This runs after each paint with a file open, so an unchanged list must not wake the
        // worker again.
        if (renderer_->wanted == wanted) return;
        renderer_->wanted = std::move(wanted);
    }
    renderer_->wake.notify_all();
}

void PdfPagesView::accept(std::uint64_t generation, int page, double scale, QImage picture) {
    // The document may have been closed or replaced while the picture was on its way.
    if (generation != generation_ || !file_) return;
    pictures_[page] = {scale, std::move(picture)};
    viewport()->update();
}

// ---- Drawing -------------------------------------------------------------------------

void PdfPagesView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), Palette::underPageBackground(palette()));
    if (!file_) return;
    const std::vector<int> pages = pagesInSight();
    for (int page : pages) {
        const QRectF rect = pageRect(page);
        painter.fillRect(rect.adjusted(-1, 0, 1, 2), QColor(0, 0, 0, 36));
        // The white sheet stands in for a picture that has not arrived yet.
        painter.fillRect(rect, Qt::white);
        const auto found = pictures_.find(page);
        if (found != pictures_.end() && !found->second.second.isNull()) painter.drawImage(rect, found->second.second);
    }
    painter.setRenderHint(QPainter::Antialiasing);
    for (const Box& box : boxes_)
        if (std::find(pages.begin(), pages.end(), box.page) != pages.end()) drawBox(painter, box);
    if (anchor_ && focus_ && *anchor_ != *focus_) {
        QColor tint = Palette::accent(palette());
        tint.setAlpha(90);
        // Places compare by page, then boundary, so backward drags work. With the anchor at page
        // 2, boundary 10 and the focus at page 1, boundary 40, page 1 is tinted from 40 to its end
        // and page 2 from 0 up to 10.
        const TextPoint from = std::min(*anchor_, *focus_), to = std::max(*anchor_, *focus_);
        for (int page = from.page; page <= to.page; ++page) {
            if (std::find(pages.begin(), pages.end(), page) == pages.end()) continue;
            const auto& glyphs = glyphsOf(page);
            const std::size_t first = page == from.page ? from.boundary : 0;
            const std::size_t last = page == to.page ? to.boundary : glyphs.size();
            for (std::size_t i = first; i < last && i < glyphs.size(); ++i)
                if (!isLineEnd(glyphs[i].character)) painter.fillRect(glyphRect(page, glyphs[i]), tint);
        }
    }
    // Asked here because scrolling, resizing and arriving pictures lead to a repaint, so the
    // wishes follow what is on screen.
    requestPictures();
}

void PdfPagesView::drawBox(QPainter& painter, const Box& box) const {
    const QRectF rect = boxRect(box);
    if (rect.isEmpty()) return;
    painter.save();
    const QLineF bottom(rect.left(), rect.bottom() - 0.5 * zoom_, rect.right(), rect.bottom() - 0.5 * zoom_);
    const auto dashed = [&](const QColor& colour, double width, double on, double off) {
        QPen pen(colour, width * zoom_, Qt::CustomDashLine, Qt::FlatCap);
        // Qt counts dash lengths in pen widths. Dividing turns points into that unit: 2 points at
        // width 0.6 is 3.33 pen widths, and the pen itself scales with the zoom.
        pen.setDashPattern({on / width, off / width});
        painter.setPen(pen);
        painter.drawLine(bottom);
    };
    // Multiplying darkens what lies beneath, so black print stays black under a fill.
    painter.setCompositionMode(QPainter::CompositionMode_Multiply);
    if (box.look.style == HighlightStyle::kept) {
        if (box.look.emphasized) painter.fillRect(rect, grey(0.85, 1));
        dashed(grey(0.45, 0.8), 0.6, 2, 1.5);
    } else {
        const ColorToken fill = box.look.fillColor().value_or(ColorToken::maskedFill);
        painter.fillRect(rect, Palette::color(fill, palette()));
        if (box.look.style == HighlightStyle::unsure) {
            // The dashes are laid over the fill in their plain colour, which multiplying would
            // darken.
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
            // The line is 6 % of the box height in points, at least 0.6: a 20-point box gets 1.2,
            // an 8-point box gets 0.6.
            const double width = std::max(0.06 * rect.height() / zoom_, 0.6);
            dashed(Palette::color(ColorToken::ink, palette()), width, 1, 1.6);
        }
    }
    painter.restore();
}

// ---- Text selection ------------------------------------------------------------------

const std::vector<PdfFile::Glyph>& PdfPagesView::glyphsOf(int page) {
    // The first request for a page reads its text from file_, and an empty result is cached as
    // well. References into the map stay valid while other pages are added, until close clears it.
    auto found = glyphs_.find(page);
    if (found == glyphs_.end()) found = glyphs_.emplace(page, file_->glyphs(page)).first;
    return found->second;
}

QRectF PdfPagesView::glyphRect(int page, const PdfFile::Glyph& glyph) const {
    const QPointF origin = pageRect(page).topLeft();
    return QRectF(origin.x() + glyph.x1 * zoom_, origin.y() + glyph.y1 * zoom_, (glyph.x2 - glyph.x1) * zoom_,
                  (glyph.y2 - glyph.y1) * zoom_);
}

std::optional<PdfPagesView::TextPoint> PdfPagesView::textPointAt(QPointF point, bool nearest) {
    std::optional<int> page;
    double closest = 0;
    for (int index = 0; index < pageCount(); ++index) {
        const QRectF rect = pageRect(index);
        // The height difference alone decides which page is nearest. Between a page ending 10
        // pixels above the point and one starting 22 below, the first wins.
        const double distance = std::max({0.0, rect.top() - point.y(), point.y() - rect.bottom()});
        if (rect.contains(point)) {
            page = index;
            break;
        }
        if (nearest && (!page || distance < closest)) {
            page = index;
            closest = distance;
        }
    }
    if (!page) return std::nullopt;
    const auto& glyphs = glyphsOf(*page);
    std::optional<std::size_t> best;
    double bestDistance = 0;
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        if (isLineEnd(glyphs[i].character)) continue;
        const QRectF r = glyphRect(*page, glyphs[i]);
        // Zero inside the character's box, otherwise the distance to its edge. `nearest` concerns
        // the choice of page; on that page the closest character is taken however far away it is.
        const double dx = std::max({0.0, r.left() - point.x(), point.x() - r.right()});
        const double dy = std::max({0.0, r.top() - point.y(), point.y() - r.bottom()});
        const double distance = std::hypot(dx, dy);
        if (!best || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    if (!best) return std::nullopt;
    // Past the middle of the character, along the way its line runs, the place is after it.
    const std::size_t i = *best;
    const QPointF centre = glyphRect(*page, glyphs[i]).center();
    // The direction runs to the next character on the line, or from the previous one at the line's
    // end, so turned and right-to-left text work too. A lone character is taken to run rightwards.
    QPointF direction(1, 0);
    if (i + 1 < glyphs.size() && !isLineEnd(glyphs[i + 1].character))
        direction = glyphRect(*page, glyphs[i + 1]).center() - centre;
    else if (i > 0 && !isLineEnd(glyphs[i - 1].character))
        direction = centre - glyphRect(*page, glyphs[i - 1]).center();
    if (direction.isNull()) direction = QPointF(1, 0);
    const QPointF offset = point - centre;
    // A positive product means the point lies past the centre along the line. With the next
    // character 10 to the right and the point 3 right of centre it is 30, giving i + 1; in
    // right-to-left text it is -30, giving i.
    const bool after = offset.x() * direction.x() + offset.y() * direction.y() > 0;
    return TextPoint{*page, i + (after ? 1 : 0)};
}

QString PdfPagesView::selectedText() const {
    if (!anchor_ || !focus_ || *anchor_ == *focus_) return {};
    const TextPoint from = std::min(*anchor_, *focus_), to = std::max(*anchor_, *focus_);
    QString text;
    for (int page = from.page; page <= to.page; ++page) {
        const auto found = glyphs_.find(page);
        if (found == glyphs_.end()) continue;
        const auto& glyphs = found->second;
        // Pages are joined with a line break, in addition to the line ends within their text.
        if (page > from.page) text += QLatin1Char('\n');
        const std::size_t last = page == to.page ? std::min(to.boundary, glyphs.size()) : glyphs.size();
        for (std::size_t i = page == from.page ? from.boundary : 0; i < last; ++i) {
            const char32_t c = glyphs[i].character;
            text += QString::fromUcs4(&c, 1);
        }
    }
    return text;
}

std::optional<QRectF> PdfPagesView::selectionBounds() const {
    if (!anchor_ || !focus_ || *anchor_ == *focus_) return std::nullopt;
    const TextPoint from = std::min(*anchor_, *focus_), to = std::max(*anchor_, *focus_);
    const auto found = glyphs_.find(from.page);
    if (found == glyphs_.end()) return std::nullopt;
    const std::size_t last = from.page == to.page ? to.boundary : found->second.size();
    QRectF bounds;
    for (std::size_t i = from.boundary; i < last && i < found->second.size(); ++i)
        if (!isLineEnd(found->second[i].character)) bounds = bounds.united(glyphRect(from.page, found->second[i]));
    // A selection made of nothing but line ends has no bounds to show.
    if (bounds.isNull()) return std::nullopt;
    return bounds;
}

void PdfPagesView::clearSelection() {
    if (!anchor_ && !focus_) return;
    anchor_.reset();
    focus_.reset();
    viewport()->update();
}

void PdfPagesView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !file_) return;
    const auto place = textPointAt(event->position(), true);
    // Shift moves the far end and keeps the anchor. A plain press puts both ends in one place,
    // which is an empty selection, or clears them when there is no text to hit.
    if (event->modifiers() & Qt::ShiftModifier && anchor_ && place) {
        focus_ = place;
    } else {
        anchor_ = place;
        focus_ = place;
    }
    viewport()->update();
}

void PdfPagesView::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton) || !anchor_) return;
    if (const auto place = textPointAt(event->position(), true); place && place != focus_) {
        focus_ = place;
        viewport()->update();
    }
}

// Press and drag have already set the selection, so a release has nothing to add.
void PdfPagesView::mouseReleaseEvent(QMouseEvent*) {}

void PdfPagesView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !file_) return;
    // Unlike a press, a double click beside the pages selects nothing.
    const auto place = textPointAt(event->position(), false);
    if (!place) return;
    // The word around the character under the pointer.
    const auto& glyphs = glyphsOf(place->page);
    // textPointAt found a character, so the list is not empty and the subtraction does not wrap.
    // The boundary may equal the size after the last character, hence the limit.
    std::size_t start = std::min(place->boundary, glyphs.size() - 1);
    // A click on the right half of the last letter gives the boundary after it. In "the cat", the
    // right half of "e" gives 3, the space; stepping back to 2 selects 0 to 3, "the".
    if (isSpace(glyphs[start].character) && start > 0) --start;
    std::size_t end = start;
    while (start > 0 && !isSpace(glyphs[start - 1].character)) --start;
    while (end < glyphs.size() && !isSpace(glyphs[end].character)) ++end;
    anchor_ = TextPoint{place->page, start};
    focus_ = TextPoint{place->page, end};
    viewport()->update();
}

void PdfPagesView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    layOut();
}

// Positions are worked out from the scroll bar while painting, so a repaint is enough to move the
// pages.
void PdfPagesView::scrollContentsBy(int, int) { viewport()->update(); }

}  // namespace tarnwick
