#pragma once
// The page of the text canvas: a read-only text view whose document positions are the page
// text's UTF-16 offsets. It keeps the column centred as it is resized, draws the page as a card,
// finds the highlight under the pointer and turns clicks, selections and pointer moves into the
// canvas callbacks.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <QTextEdit>

#include "app/CanvasLooks.hpp"
#include "app/MainQueue.hpp"

namespace tarnwick {

class CanvasTextView : public QTextEdit {
public:
    using Marks = RangeIndex<HighlightMark>;

    static constexpr double cardEdge = 32;
    static constexpr double plainPadding = 28;
    static constexpr double pagedPadding = 56;
    static constexpr double plainMargin = 60;
    static constexpr double pagedMargin = 88;
    static constexpr double plainColumn = 720;
    static constexpr std::int64_t selectionLimit = 300;

    // Hover reports go through `queue`, after the pointer event.
    CanvasTextView(MainQueue& queue, QWidget* parent = nullptr);

    // Filled by the canvas.
    Marks marks;
    CanvasCallbacks callbacks = silentCallbacks();
    bool allowsMaskingSelection = true;
    std::optional<double> pageWidth;
    // Each placed finding's tooltip, shown as plain text.
    std::map<std::int64_t, QString> tooltips;

    const std::optional<std::u16string>& hoveredEntityID() const { return hovered_; }

    // Text container insets for the current width and page width; set only when they change.
    void updateInsets();
    // The horizontal and vertical insets the current width and page width ask for.
    QPointF wantedInsets() const;

    struct Hit {
        const Marks::Entry* entry = nullptr;
        // In viewport coordinates.
        QRectF rect;
    };
    // The mark whose glyph (grown by one pixel) holds `point` (viewport coordinates).
    std::optional<Hit> markAt(QPointF point) const;
    // The part of the range on its first line, in viewport coordinates.
    QRectF rectForRange(std::int64_t location, std::int64_t length) const;
    // Offers the selection for masking when it qualifies.
    void offerSelection();
    void setHovered(std::optional<std::u16string> entityID);
    // Brings the range into view without touching the selection.
    void scrollRangeIntoView(std::int64_t location, std::int64_t length);

    static CanvasCallbacks silentCallbacks();
    // `rect` as the callbacks pass it.
    static Rect toRect(const QRectF& rect);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    QPointF scrollOffset() const;
    // The rectangle of the document the card is drawn around, in document coordinates.
    QRectF cardRect() const;

    MainQueue& queue_;
    std::optional<std::u16string> hovered_;
    // The press went to a highlight: its release is not the platform's.
    bool pressActivated_ = false;
};

}  // namespace tarnwick
