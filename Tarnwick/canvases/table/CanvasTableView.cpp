/*
 * Draws a table whose contents stay in source_: a cell is filled in by source_.configure when it
 * is painted or pointed at, and then thrown away. Running sums of row heights and column widths,
 * rowTops_ and columnLefts_, hold one entry more than there are rows or columns and turn positions
 * into cells by binary search. Painting and hit testing share CellView::layOut, so a click meets
 * the characters where they were drawn. Clicks and hovering leave through callbacks_, with
 * rectangles converted to the anchor widget. reloadData has to follow a change in the rows or
 * their heights, since rowTops_ is rebuilt there.
 */
#include "Tarnwick/canvases/table/CanvasTableView.hpp"

#include <algorithm>
#include <cmath>

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextLine>
#include <QToolTip>

#include "Tarnwick/shell/Palette.hpp"
#include "Tarnwick/shell/PlainText.hpp"

namespace tarnwick {

namespace {

// Space left and right of the text within its cell.
constexpr double textInset = 8;
constexpr double bottomMargin = 5;
constexpr double rowStep = 26;
// Glyph boxes grow by this much for hit testing, across and up and down.
constexpr double slopAcross = 1;
// More generous up and down, so a pointer slightly above or below the line still hits its text.
constexpr double slopUpDown = 3;

QColor gridColor(const QPalette& palette) {
    return Palette::isDark(palette) ? QColor::fromRgbF(1, 1, 1, 0.1) : QColor::fromRgbF(0, 0, 0, 0.08);
}

// Whether `point` lies in `rect` with the far edges left out.
bool holds(const QRectF& rect, QPointF point) {
    return point.x() >= rect.left() && point.x() < rect.right() && point.y() >= rect.top() && point.y() < rect.bottom();
}

// Halves move away from zero: 2.5 becomes 3 and -2.5 becomes -3.
double roundHalfAway(double value) { return std::round(value); }

}  // namespace

QFont CellView::firstFont() const {
    // A format that starts later does not speak for the first character, so the default font is
    // used then.
    if (!formats.isEmpty() && formats.front().start == 0) return formats.front().format.font();
    return QFont();
}

QRectF CellView::textRect(QSizeF size) const {
    // Used when there is no text or no format to measure.
    double lineHeight = 16;
    if (!text.isEmpty() && !formats.isEmpty()) {
        const QFontMetricsF metrics(firstFont());
        lineHeight = metrics.ascent() + metrics.descent() + metrics.leading();
    }
    // A line height of 15.2 gives 18. In a row 26 high the box then starts at 4 when centred and
    // at 3 when bottom-aligned (26 - 18 - 5).
    const double h = std::ceil(lineHeight) + 2;
    const double y = verticalAlignment == VerticalAlignment::bottom ? size.height() - h - bottomMargin
                                                                      : (size.height() - h) / 2;
    return {textInset, roundHalfAway(y), std::max(size.width() - 2 * textInset, 0.0), h};
}

void CellView::layOut(QTextLayout& layout, QSizeF size, QPointF& origin) const {
    layout.setText(text);
    layout.setFont(firstFont());
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.setFormats(formats);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid()) {
        // Wide enough that the line's width does not cut the text; paintCell clips it to the cell
        // instead.
        line.setLineWidth(1e6);
        line.setPosition(QPointF(0, 0));
    }
    layout.endLayout();
    const QRectF box = textRect(size);
    double x = box.left();
    // Right alignment applies while the text fits. In a cell 100 wide the box runs from 8 to 92,
    // so text of 60 starts at 32; text of 120 starts at 8 and loses its end, not its beginning.
    if (line.isValid() && (alignment & Qt::AlignRight) && line.naturalTextWidth() < box.width())
        x = box.right() - line.naturalTextWidth();
    const double lineHeight = line.isValid() ? line.height() : box.height();
    // Relative to the cell's top left corner. The real line height can differ from the box, so the
    // line is centred in it.
    origin = QPointF(x, box.top() + (box.height() - lineHeight) / 2);
}

const RangeIndex<HighlightMark>::Entry* CellView::markAt(QPointF point, QSizeF size, QRectF* rect) const {
    if (marks.entries().empty() || text.isEmpty()) return nullptr;
    QTextLayout layout;
    QPointF origin;
    layOut(layout, size, origin);
    const QTextLine line = layout.lineAt(0);
    if (!line.isValid()) return nullptr;
    // From the cell's coordinates to those of the text layout.
    const QPointF local = point - origin;
    // Asks for the character under the point, not the nearest gap between two.
    int index = line.xToCursor(local.x(), QTextLine::CursorOnCharacter);
    // Beyond the text the cursor can equal the text's length, which is no character.
    index = std::clamp(index, 0, static_cast<int>(text.size()) - 1);
    int next = index + 1;
    // A character outside the basic plane takes two UTF-16 units, and its box must span both.
    if (text.at(index).isHighSurrogate() && next < text.size() && text.at(next).isLowSurrogate()) ++next;
    const double x0 = line.cursorToX(index), x1 = line.cursorToX(next);
    // In right-to-left text the later position lies further left, hence the minimum and the
    // absolute width.
    const QRectF glyph(std::min(x0, x1), line.y(), std::abs(x1 - x0), line.height());
    // Clamping turned a point in the empty part of the cell into the last character; this check
    // rejects it.
    if (!holds(glyph.adjusted(-slopAcross, -slopUpDown, slopAcross, slopUpDown), local)) return nullptr;
    // Marks count from textOffset, not from the start of the shown text. With an offset of 3,
    // character 5 is looked up as 2.
    const auto* entry = marks.entry(index - textOffset);
    if (!entry) return nullptr;
    if (rect) {
        const double left = line.cursorToX(static_cast<int>(entry->location) + textOffset);
        const double right = line.cursorToX(static_cast<int>(entry->end()) + textOffset);
        const QRectF bounds(QPointF(0, 0), size);
        const QRectF box =
            QRectF(std::min(left, right), line.y(), std::abs(right - left), line.height()).translated(origin) & bounds;
        *rect = box.isEmpty() ? bounds : box;
    }
    return entry;
}

std::optional<QString> CellView::selectionCandidate() const {
    // Needs a segment and some text after the offset.
    if (!segmentID || textOffset >= text.size()) return std::nullopt;
    qsizetype start = textOffset, end = text.size();
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (start < end && blank(text.at(start))) ++start;
    while (end > start && blank(text.at(end - 1))) --end;
    // With offset 2, "12 abc " gives "abc". Text of blanks gives an empty string rather than
    // nothing, so callers check for both.
    return text.mid(start, end - start);
}

// The column titles, scrolled sideways with the grid.
class CanvasTableView::Header : public QWidget {
public:
    // Tracking lets the cursor change over a column edge before a button is pressed.
    explicit Header(CanvasTableView& table) : QWidget(&table), table_(table) { setMouseTracking(true); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), palette().color(QPalette::Window));
        QFont font;
        font.setPixelSize(11);
        painter.setFont(font);
        // The header is a child of the table and not of the viewport, so it shifts itself by the
        // scroll value.
        const double dx = table_.horizontalScrollBar()->value();
        const QColor grid = gridColor(palette());
        const auto& columns = table_.columns_;
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const QRectF frame(table_.columnLefts_[c] - dx, 0, columns[c].width, height());
            if (frame.right() < 0 || frame.left() > width()) continue;
            painter.fillRect(QRectF(frame.right() - 1, 0, 1, height()), grid);
            painter.setPen(Palette::color(ColorToken::secondaryLabel, palette()));
            painter.drawText(frame.adjusted(4, 0, -4, 0), Qt::AlignCenter | Qt::TextSingleLine, columns[c].title);
        }
        painter.fillRect(QRectF(0, height() - 1, width(), 1), Palette::separator(palette()));
    }

    void mousePressEvent(QMouseEvent* event) override {
        // The column stays chosen until release, even when the pointer leaves its edge; -1 means
        // no drag.
        dragged_ = edgeAt(event->position().x());
        if (dragged_ < 0) return;
        pressX_ = event->position().x();
        startWidth_ = table_.columns_[static_cast<std::size_t>(dragged_)].width;
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (dragged_ >= 0 && (event->buttons() & Qt::LeftButton)) {
            // Measured from the press and not from the last move: a width of 100 pressed at 200
            // and moved to 230 becomes 130. After a drag below the minimum width, the edge meets
            // the pointer again on the way back.
            table_.resizeColumn(dragged_, startWidth_ + event->position().x() - pressX_);
            return;
        }
        if (edgeAt(event->position().x()) >= 0)
            setCursor(Qt::SplitHCursor);
        else
            unsetCursor();
    }
    void mouseReleaseEvent(QMouseEvent*) override { dragged_ = -1; }

private:
    // The resizable column whose right edge is within a few points of `x`, or -1.
    int edgeAt(double x) const {
        const double at = x + table_.horizontalScrollBar()->value();
        // Entry c + 1 is the right edge of column c. When two edges are both within reach, the
        // column further left is taken.
        for (std::size_t c = 0; c < table_.columns_.size(); ++c)
            if (table_.columns_[c].resizable && std::abs(table_.columnLefts_[c + 1] - at) <= 4) return static_cast<int>(c);
        return -1;
    }

    CanvasTableView& table_;
    int dragged_ = -1;
    double pressX_ = 0;
    double startWidth_ = 0;
};

CanvasTableView::CanvasTableView(MainQueue& queue, QWidget* anchor, QWidget* parent)
    : QAbstractScrollArea(parent), queue_(queue), anchor_(anchor), header_(new Header(*this)) {
    setFrameShape(QFrame::NoFrame);
    // Keeps a strip above the viewport free for the header, which updateScrollRange places there.
    setViewportMargins(0, headerHeight, 0, 0);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Hovering must be noticed without a button held down.
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(true);
    viewport()->setBackgroundRole(QPalette::Base);
    verticalScrollBar()->setSingleStep(static_cast<int>(rowStep));
    horizontalScrollBar()->setSingleStep(20);
    setAccessibleName(QStringLiteral("Table"));
}

void CanvasTableView::setColumns(std::vector<Column> columns) {
    columns_ = std::move(columns);
    // Widths of 100, 60 and 40 give 0, 100, 160 and 200, so the last entry is the content width.
    // Scroll ranges and painting are left to the caller.
    columnLefts_.assign(1, 0);
    for (const Column& column : columns_) columnLefts_.push_back(columnLefts_.back() + column.width);
}

void CanvasTableView::resizeColumn(int column, double width) {
    if (column < 0 || column >= static_cast<int>(columns_.size()) || !columns_[column].resizable) return;
    columns_[column].width = std::max(width, columns_[column].minimumWidth);
    // Moving the list out and back in rebuilds the left edges of the columns after this one. The
    // parameter is taken by value, so the list is not assigned to itself.
    setColumns(std::move(columns_));
    updateScrollRange();
    viewport()->update();
    header_->update();
}

void CanvasTableView::reloadData() {
    const int rows = rowCount();
    // The extra entry is the bottom of the last row: three rows of 26 give 0, 26, 52 and 78. With
    // no rows the single entry 0 remains, so back() stays valid.
    rowTops_.resize(static_cast<std::size_t>(rows) + 1);
    rowTops_[0] = 0;
    for (int r = 0; r < rows; ++r) rowTops_[r + 1] = rowTops_[r] + source_.rowHeight(r);
    updateScrollRange();
    viewport()->update();
    header_->update();
}

// Painting asks the source for the cells afresh, so a repaint suffices while row count and heights
// are unchanged.
void CanvasTableView::refreshVisibleCells() { viewport()->update(); }

double CanvasTableView::contentWidth() const { return columnLefts_.back(); }

// At least the viewport's width, so row backgrounds and group rows reach its right edge when the
// columns are narrow.
double CanvasTableView::spanWidth() const { return std::max(contentWidth(), static_cast<double>(viewport()->width())); }

void CanvasTableView::updateScrollRange() {
    const QSize view = viewport()->size();
    verticalScrollBar()->setPageStep(view.height());
    // The range is zero when the rows fit. Fractions are rounded up so that the last row can be
    // scrolled fully into view.
    verticalScrollBar()->setRange(0, std::max(0, static_cast<int>(std::ceil(rowTops_.back())) - view.height()));
    horizontalScrollBar()->setPageStep(view.width());
    horizontalScrollBar()->setRange(0, std::max(0, static_cast<int>(std::ceil(contentWidth())) - view.width()));
    const QRect area = contentsRect();
    // The header follows the viewport's width, which changes when the vertical scroll bar comes or
    // goes.
    header_->setGeometry(area.left(), area.top(), viewport()->width(), headerHeight);
}

void CanvasTableView::scrollRowToVisible(int row) {
    if (row < 0 || row >= rowCount()) return;
    QScrollBar* bar = verticalScrollBar();
    // Scrolls no further than needed: a row above the view goes to its top, one below to its
    // bottom. With rows of 26 and a view of 300 at 0, row 15 ends at 416, so the value becomes
    // 116.
    const double top = rowTops_[row], bottom = rowTops_[row + 1];
    const int height = viewport()->height();
    if (top < bar->value())
        bar->setValue(static_cast<int>(std::floor(top)));
    else if (bottom > bar->value() + height)
        bar->setValue(static_cast<int>(std::ceil(bottom)) - height);
}

void CanvasTableView::scrollColumnToVisible(int column) {
    if (column < 0 || column >= static_cast<int>(columns_.size())) return;
    QScrollBar* bar = horizontalScrollBar();
    // The same rule as for rows, sideways.
    const double left = columnLefts_[column], right = columnLefts_[column + 1];
    const int width = viewport()->width();
    if (left < bar->value())
        bar->setValue(static_cast<int>(std::floor(left)));
    else if (right > bar->value() + width)
        bar->setValue(static_cast<int>(std::ceil(right)) - width);
}

std::pair<int, int> CanvasTableView::visibleRows() const {
    const int rows = rowCount();
    if (rows == 0) return {0, 0};
    const double top = verticalScrollBar()->value();
    const double bottom = top + viewport()->height();
    // The index of the first row top beyond y; one less is the row that holds y.
    const auto firstAfter = [&](double y) {
        return static_cast<int>(std::upper_bound(rowTops_.begin(), rowTops_.end(), y) - rowTops_.begin());
    };
    const int first = std::max(firstAfter(top) - 1, 0);
    // The range leaves its end out: rows of 26 seen from 30 to 82 give {1, 4}, rows 1 to 3. The
    // small step back keeps out a row that starts exactly at the lower edge, as at 78.
    const int last = std::min(firstAfter(bottom - 0.001), rows);
    return {first, std::max(first, last)};
}

int CanvasTableView::rowAt(double y) const {
    const double at = y + verticalScrollBar()->value();
    // Past this check a later row top exists, so the search below does not run off the end. A
    // negative y lies above the viewport and is no row, even when scrolled.
    if (y < 0 || at < 0 || at >= rowTops_.back()) return -1;
    return static_cast<int>(std::upper_bound(rowTops_.begin(), rowTops_.end(), at) - rowTops_.begin()) - 1;
}

int CanvasTableView::columnAt(double x) const {
    const double at = x + horizontalScrollBar()->value();
    // The blank area right of the last column belongs to no column.
    if (at < 0 || at >= contentWidth()) return -1;
    return static_cast<int>(std::upper_bound(columnLefts_.begin(), columnLefts_.end(), at) - columnLefts_.begin()) - 1;
}

QRectF CanvasTableView::cellRect(int row, int column) const {
    if (row < 0 || row >= rowCount()) return {};
    const double top = rowTops_[row] - verticalScrollBar()->value();
    const double height = rowTops_[row + 1] - rowTops_[row];
    const double dx = horizontalScrollBar()->value();
    // A group row is one cell across the whole span, and an unknown column is answered the same
    // way.
    if (source_.isGroupRow(row) || column < 0 || column >= static_cast<int>(columns_.size()))
        return {-dx, top, spanWidth(), height};
    return {columnLefts_[column] - dx, top, columns_[column].width, height};
}

std::optional<CanvasTableView::Hit> CanvasTableView::cellAt(QPointF point) const {
    const int row = rowAt(point.y());
    if (row < 0) return std::nullopt;
    // Group rows count as column 0 wherever they are hit, even right of the last column.
    int column = 0;
    if (!source_.isGroupRow(row)) {
        column = columnAt(point.x());
        if (column < 0) return std::nullopt;
    }
    Hit hit;
    hit.row = row;
    hit.column = column;
    hit.frame = cellRect(row, column);
    source_.configure(hit.cell, row, column);
    return hit;
}

QString CanvasTableView::toolTipAt(QPointF point, const std::function<QString(const HighlightMark&)>& markTip) const {
    const auto hit = cellAt(point);
    if (!hit) return {};
    // A mark's tip takes the place of the cell's own, even when it comes back empty.
    if (markTip)
        if (const auto* entry = hit->cell.markAt(point - hit->frame.topLeft(), hit->frame.size(), nullptr))
            return markTip(entry->value);
    return hit->cell.toolTip;
}

QRectF CanvasTableView::toAnchor(const QRectF& viewportRect) const {
    // Without an anchor widget the rectangle stays in viewport coordinates.
    if (!anchor_) return viewportRect;
    return viewportRect.translated(viewport()->mapTo(anchor_, QPoint(0, 0)));
}

void CanvasTableView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    const auto [first, last] = visibleRows();
    const double dy = verticalScrollBar()->value();
    for (int row = first; row < last; ++row)
        paintRow(painter, row, rowTops_[row] - dy, rowTops_[row + 1] - rowTops_[row]);
}

void CanvasTableView::paintRow(QPainter& painter, int row, double top, double height) const {
    const QPalette& colors = palette();
    const double dx = horizontalScrollBar()->value();
    const QRectF band(-dx, top, spanWidth(), height);
    switch (source_.rowKind(row)) {
        case RowKind::normal:
        case RowKind::heading:
            painter.fillRect(band, colors.color(QPalette::Base));
            break;
        case RowKind::stripe:
            painter.fillRect(band, colors.color(QPalette::AlternateBase));
            break;
        case RowKind::header: {
            painter.fillRect(band, colors.color(QPalette::Base));
            QColor tint = Palette::accent(colors);
            tint.setAlphaF(0.08);
            // The tint is nearly transparent and goes over the base colour painted just before.
            painter.fillRect(band, tint);
            painter.fillRect(QRectF(band.left(), band.bottom() - 1, band.width(), 1), Palette::separator(colors));
            break;
        }
    }
    CellView cell;
    if (source_.isGroupRow(row)) {
        source_.configure(cell, row, 0);
        paintCell(painter, cell, band);
        return;
    }
    const double viewWidth = viewport()->width();
    for (std::size_t column = 0; column < columns_.size(); ++column) {
        const QRectF frame(columnLefts_[column] - dx, top, columns_[column].width, height);
        if (frame.right() <= 0 || frame.left() >= viewWidth) continue;
        // Starts from defaults, so a field that configure leaves alone does not carry over from
        // the column before.
        cell = CellView();
        source_.configure(cell, row, static_cast<int>(column));
        paintCell(painter, cell, frame);
    }
}

void CanvasTableView::paintCell(QPainter& painter, const CellView& cell, const QRectF& frame) const {
    // Comes before the check for empty text, so blank cells keep their grid line.
    if (cell.drawsSeparator) painter.fillRect(QRectF(frame.right() - 1, frame.top(), 1, frame.height()), gridColor(palette()));
    if (cell.text.isEmpty()) return;
    QTextLayout layout;
    QPointF origin;
    cell.layOut(layout, frame.size(), origin);
    // Saving and restoring confines the clip to this cell; otherwise the next cell's clip would be
    // intersected with it.
    painter.save();
    // Clipped, not elided: an ellipsis would move every position after it.
    painter.setClipRect(cell.textRect(frame.size()).translated(frame.topLeft()), Qt::IntersectClip);
    painter.setPen(palette().color(QPalette::Text));
    layout.draw(&painter, frame.topLeft() + origin);
    painter.restore();
}

void CanvasTableView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateScrollRange();
}

void CanvasTableView::scrollContentsBy(int, int) {
    viewport()->update();
    header_->update();
}

bool CanvasTableView::viewportEvent(QEvent* event) {
    switch (event->type()) {
        case QEvent::ToolTip: {
            auto* help = static_cast<QHelpEvent*>(event);
            const QString text = toolTipAt(help->pos(), markToolTip);
            if (text.isEmpty()) {
                QToolTip::hideText();
                // The event is ignored but still reported as handled, so the base class does not
                // act on it.
                event->ignore();
            } else {
                QToolTip::showText(help->globalPos(), PlainText::toolTip(text), viewport());
            }
            return true;
        }
        // Leaving the viewport arrives here as one of its events. Setting the same hover state
        // twice does no harm, because setHovered drops repeats.
        case QEvent::Leave:
            viewport()->unsetCursor();
            setHovered(std::nullopt);
            break;
        default:
            break;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

// Returns whether the click was used; if not, the callers hand the event to the base class. Marks
// are tried before text selection.
bool CanvasTableView::press(QMouseEvent* event, int clickCount) {
    if (event->button() != Qt::LeftButton) return false;
    const auto hit = cellAt(event->position());
    if (!hit) return false;
    QRectF rect;
    if (const auto* entry = hit->cell.markAt(event->position() - hit->frame.topLeft(), hit->frame.size(), &rect)) {
        // A copy, so the function stays alive while it runs even if callbacks_ is replaced
        // meanwhile.
        const auto activate = callbacks_.activate;
        if (activate) activate(entry->value.findingID, anchor_, [&] {
                // The mark's rectangle goes from cell to viewport to anchor coordinates.
                const QRectF r = toAnchor(rect.translated(hit->frame.topLeft()));
                return Rect{r.x(), r.y(), r.width(), r.height()};
            }());
        return true;
    }
    if (clickCount == 2 && hit->cell.allowsMasking) {
        const auto candidate = hit->cell.selectionCandidate();
        // A cell of blanks yields an empty candidate, which offers nothing to select.
        if (candidate && !candidate->isEmpty()) {
            const QRectF r = toAnchor(hit->frame);
            const auto selectText = callbacks_.selectText;
            if (selectText) selectText(PlainText::toUtf16(*candidate), anchor_, Rect{r.x(), r.y(), r.width(), r.height()});
            return true;
        }
    }
    return false;
}

void CanvasTableView::mousePressEvent(QMouseEvent* event) {
    if (press(event, 1))
        event->accept();
    else
        QAbstractScrollArea::mousePressEvent(event);
}

// Qt sends the second press of a double click here instead of to mousePressEvent.
void CanvasTableView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (press(event, 2))
        event->accept();
    else
        QAbstractScrollArea::mouseDoubleClickEvent(event);
}

void CanvasTableView::mouseMoveEvent(QMouseEvent* event) {
    QAbstractScrollArea::mouseMoveEvent(event);
    std::optional<std::u16string> entity;
    if (const auto hit = cellAt(event->position()))
        if (const auto* entry = hit->cell.markAt(event->position() - hit->frame.topLeft(), hit->frame.size(), nullptr))
            entity = entry->value.entityID;
    // The hand appears over marks, the places where a single click is used.
    if (entity)
        viewport()->setCursor(Qt::PointingHandCursor);
    else
        viewport()->unsetCursor();
    setHovered(entity);
}

void CanvasTableView::leaveEvent(QEvent* event) {
    QAbstractScrollArea::leaveEvent(event);
    setHovered(std::nullopt);
}

void CanvasTableView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        viewport()->update();
        header_->update();
    }
}

void CanvasTableView::setHovered(const std::optional<std::u16string>& entityID) {
    // Moving within one mark, or between marks of the same entity, reports nothing new.
    if (entityID == hoveredEntityID_) return;
    hoveredEntityID_ = entityID;
    // The posted call holds copies of the callback and the identifier, so it needs nothing from
    // the view when it runs.
    queue_.post([hover = callbacks_.hover, entityID] {
        if (hover) hover(entityID);
    });
}

}  // namespace tarnwick
