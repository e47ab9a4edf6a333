#pragma once
// The grid of the table canvas: a scroll area that paints only the rows in view, with a column
// header above. Rows have fixed heights by kind, so positions come from one running sum and a
// 100,000-row sheet costs nothing until it is drawn. Full-width rows (headings, paragraphs,
// fields, gaps) are one cell across the whole width.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractScrollArea>
#include <QFont>
#include <QList>
#include <QString>
#include <QTextLayout>

#include "app/CanvasLooks.hpp"

namespace tarnwick {

// What one cell shows, filled anew for every paint and hit test.
struct CellView {
    enum class VerticalAlignment : std::uint8_t { center, bottom };

    QString text;
    // Cover the whole text: the base run first, then placeholder chips and highlights over it.
    QList<QTextLayout::FormatRange> formats;
    Qt::Alignment alignment = Qt::AlignLeft;
    VerticalAlignment verticalAlignment = VerticalAlignment::center;
    // In segment-text coordinates.
    RangeIndex<HighlightMark> marks;
    // Length of a field's label and its two blanks ahead of the segment text.
    int textOffset = 0;
    std::optional<std::int64_t> segmentID;
    bool allowsMasking = true;
    bool drawsSeparator = false;
    // Plain text; shown escaped.
    QString toolTip;

    // The font at the first character.
    QFont firstFont() const;
    // The text box inside a cell of `size`.
    QRectF textRect(QSizeF size) const;
    // The laid-out single line, placed inside `size`: no wrapping and no eliding, so every
    // character keeps its UTF-16 position; the caller clips to the text box.
    void layOut(QTextLayout& layout, QSizeF size, QPointF& origin) const;
    // The highlight under `point` (cell coordinates) and its rectangle, clipped to the cell.
    const RangeIndex<HighlightMark>::Entry* markAt(QPointF point, QSizeF size, QRectF* rect) const;
    // What a double-click offers: the segment text (a field's label left out), trimmed.
    std::optional<QString> selectionCandidate() const;
};

class CanvasTableView : public QAbstractScrollArea {
public:
    enum class RowKind : std::uint8_t { normal, stripe, header, heading };
    struct Column {
        QString identifier;
        QString title;
        double width = 120;
        double minimumWidth = 40;
        bool resizable = true;
    };
    // What the grid asks of its owner.
    struct Source {
        std::function<int()> rowCount;
        std::function<bool(int row)> isGroupRow;
        std::function<double(int row)> rowHeight;
        std::function<RowKind(int row)> rowKind;
        std::function<void(CellView& cell, int row, int column)> configure;
    };
    static constexpr int headerHeight = 24;

    CanvasTableView(MainQueue& queue, QWidget* anchor, QWidget* parent);

    void setSource(Source source) { source_ = std::move(source); }
    void setColumns(std::vector<Column> columns);
    // The user drags a data column's right edge in the header; the row numbers keep their width.
    void resizeColumn(int column, double width);
    const std::vector<Column>& columns() const { return columns_; }
    // After the rows changed: heights summed again, scroll range set, everything redrawn.
    void reloadData();
    // Every cell in view is drawn again from `configure`.
    void refreshVisibleCells();

    void scrollRowToVisible(int row);
    void scrollColumnToVisible(int column);
    // Rows that intersect the visible area, as [first, last); empty without rows.
    std::pair<int, int> visibleRows() const;

    // In viewport coordinates; -1 when outside.
    int rowAt(double y) const;
    int columnAt(double x) const;
    // A cell's frame in viewport coordinates (the single cell of a full-width row for any column).
    QRectF cellRect(int row, int column) const;
    // The cell under a viewport point: its row, its column, and its content.
    struct Hit {
        int row = -1;
        int column = 0;
        CellView cell;
        QRectF frame;
    };
    std::optional<Hit> cellAt(QPointF point) const;
    // The plain text shown as the tooltip at a viewport point, empty for none.
    QString toolTipAt(QPointF point, const std::function<QString(const HighlightMark&)>& markTip) const;

    void setCallbacks(CanvasCallbacks callbacks) { callbacks_ = std::move(callbacks); }
    std::function<QString(const HighlightMark&)> markToolTip;
    const std::optional<std::u16string>& hoveredEntityID() const { return hoveredEntityID_; }

    QSize sizeHint() const override { return {640, 480}; }
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    class Header;

    int rowCount() const { return source_.rowCount ? source_.rowCount() : 0; }
    double contentWidth() const;
    // Full-width rows and row backgrounds reach at least across the view.
    double spanWidth() const;
    void updateScrollRange();
    bool press(QMouseEvent* event, int clickCount);
    void setHovered(const std::optional<std::u16string>& entityID);
    QRectF toAnchor(const QRectF& viewportRect) const;
    void paintRow(QPainter& painter, int row, double top, double height) const;
    void paintCell(QPainter& painter, const CellView& cell, const QRectF& frame) const;

    MainQueue& queue_;
    QWidget* anchor_;
    Header* header_;
    Source source_;
    std::vector<Column> columns_;
    // Left edge of each column, then the total width.
    std::vector<double> columnLefts_{0};
    // Top of each row, then the total height.
    std::vector<double> rowTops_{0};
    CanvasCallbacks callbacks_;
    std::optional<std::u16string> hoveredEntityID_;
};

}  // namespace tarnwick
