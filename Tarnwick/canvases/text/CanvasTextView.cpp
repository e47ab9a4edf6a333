/*
 * Shows a read-only page as a centred card and turns pointer events into calls to its owner.
 * updateInsets centres the column through the margins of the document's root frame, and cardRect
 * derives the card from those same margins, so text and card move together. markAt goes from a
 * viewport point to a document position and looks that up in marks; rectForRange goes the other
 * way, from a range to viewport coordinates. The owner fills marks, callbacks, tooltips and
 * pageWidth, and has to call updateInsets after changing pageWidth.
 */
#include "Tarnwick/canvases/text/CanvasTextView.hpp"

#include <algorithm>
#include <cmath>

#include <QAbstractTextDocumentLayout>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QToolTip>

#include "Tarnwick/shell/Palette.hpp"
#include "Tarnwick/shell/PlainText.hpp"

namespace tarnwick {

CanvasTextView::CanvasTextView(MainQueue& queue, QWidget* parent) : QTextEdit(parent), queue_(queue) {
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setAcceptRichText(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // A page to read, not to edit: no caret.
    setCursorWidth(0);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    // Without tracking, moves arrive only while a button is down, and neither the hand cursor nor
    // the hover report would follow the pointer.
    viewport()->setMouseTracking(true);
    resize(640, 480);
    updateInsets();
}

CanvasCallbacks CanvasTextView::silentCallbacks() {
    return CanvasCallbacks{[](std::int64_t, void*, Rect) {}, [](const std::u16string&, void*, Rect) {},
                           [](const std::optional<std::u16string>&) {}};
}

Rect CanvasTextView::toRect(const QRectF& rect) { return Rect{rect.x(), rect.y(), rect.width(), rect.height()}; }

QPointF CanvasTextView::scrollOffset() const {
    return QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

QPointF CanvasTextView::wantedInsets() const {
    const double column = pageWidth.value_or(plainColumn);
    const double margin = pageWidth ? pagedMargin : plainMargin;
    // Half of the space beside the column, but at least the margin. In plain mode a viewport 1000
    // wide gives (1000 - 720) / 2 = 140; one 800 wide gives 40, which is raised to 60 and leaves
    // 680 for the text.
    const double horizontal = std::round(std::max(margin, (viewport()->width() - column) / 2));
    return {horizontal, margin};
}

void CanvasTextView::updateInsets() {
    const QPointF wanted = wantedInsets();
    QTextFrame* root = document()->rootFrame();
    QTextFrameFormat format = root->frameFormat();
    // Setting the frame format lays the document out again, which can show or hide the scroll bar,
    // resize the viewport and so come back here. Returning when the margins already match ends
    // that loop and saves a layout for resizes that leave the insets alone.
    if (format.leftMargin() == wanted.x() && format.rightMargin() == wanted.x() && format.topMargin() == wanted.y() &&
        format.bottomMargin() == wanted.y())
        return;
    format.setLeftMargin(wanted.x());
    format.setRightMargin(wanted.x());
    format.setTopMargin(wanted.y());
    format.setBottomMargin(wanted.y());
    root->setFrameFormat(format);
    viewport()->update();
}

void CanvasTextView::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    updateInsets();
}

QRectF CanvasTextView::cardRect() const {
    const double padding = pageWidth ? pagedPadding : plainPadding;
    const double inset = document()->rootFrame()->frameFormat().leftMargin();
    // The card reaches past the text by the padding but stops at cardEdge. An inset of 140 with
    // padding 28 gives x = 112 and, in a viewport 1000 wide, a card 776 wide. The smallest insets
    // land exactly on 32 in both modes: 60 - 28 and 88 - 56.
    const double x = std::max(cardEdge, inset - padding);
    const double width = viewport()->width();
    const double height = std::max<double>(document()->size().height(), viewport()->height());
    return QRectF(x, cardEdge, std::max(0.0, width - 2 * x), std::max(0.0, height - 2 * cardEdge));
}

void CanvasTextView::paintEvent(QPaintEvent* event) {
    {
        // The inner block ends this painter before QTextEdit::paintEvent opens its own, since a
        // widget can have only one active painter at a time.
        QPainter painter(viewport());
        painter.fillRect(event->rect(), Palette::underPageBackground(palette()));
        const QRectF card = cardRect().translated(-scrollOffset());
        if (!card.isEmpty()) {
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            // A soft shadow one pixel below the card, built up from a few widening rings.
            for (int ring = 3; ring >= 1; --ring) {
                painter.setBrush(QColor(0, 0, 0, 10));
                painter.drawRoundedRect(card.adjusted(-ring, -ring + 1, ring, ring + 1), 3 + ring, 3 + ring);
            }
            painter.setBrush(palette().color(QPalette::Base));
            painter.drawRoundedRect(card, 3, 3);
            QColor edge = Palette::separator(palette());
            edge.setAlphaF(edge.alphaF() * 0.4);
            painter.setPen(QPen(edge, 1));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
        }
    }
    QTextEdit::paintEvent(event);
}

std::optional<CanvasTextView::Hit> CanvasTextView::markAt(QPointF point) const {
    QTextDocument* doc = document();
    if (doc->isEmpty()) return std::nullopt;
    QAbstractTextDocumentLayout* layout = doc->documentLayout();
    const QPointF at = point + scrollOffset();
    // FuzzyHit answers with the nearest position even for a point in a margin or past a line's
    // end, so the glyph test below decides whether the point is really on a character.
    const int position = layout->hitTest(at, Qt::FuzzyHit);
    if (position < 0) return std::nullopt;
    const QTextBlock block = doc->findBlock(position);
    if (!block.isValid()) return std::nullopt;
    // Called for its effect, not its result: the document is laid out on demand, and this carries
    // the layout to the block before its lines are read.
    layout->blockBoundingRect(block);
    const QTextLayout* text = block.layout();
    if (!text || text->lineCount() == 0) return std::nullopt;
    const QPointF origin = text->position();
    // The line nearest the point, then the glyph nearest to it on that line.
    QTextLine line = text->lineAt(0);
    for (int i = 0; i < text->lineCount(); ++i) {
        const QTextLine candidate = text->lineAt(i);
        if (at.y() >= origin.y() + candidate.y()) line = candidate;
    }
    if (line.textLength() == 0) return std::nullopt;
    const int first = line.textStart();
    const int last = line.textStart() + line.textLength() - 1;
    // Past a line's end xToCursor can give the position after the last character, so the result is
    // held to the characters of this line.
    const int character = std::clamp(line.xToCursor(at.x() - origin.x(), QTextLine::CursorOnCharacter), first, last);
    const double left = line.cursorToX(character);
    const double right = line.cursorToX(character + 1);
    const QRectF glyph = QRectF(std::min(left, right), line.y(), std::abs(right - left), line.height())
                             .translated(origin)
                             .adjusted(-1, -1, 1, 1);
    if (!glyph.contains(at)) return std::nullopt;
    const Marks::Entry* entry = marks.entry(block.position() + character);
    if (!entry) return std::nullopt;
    return Hit{entry, rectForRange(entry->location, entry->length)};
}

QRectF CanvasTextView::rectForRange(std::int64_t location, std::int64_t length) const {
    QTextDocument* doc = document();
    const QTextBlock block = doc->findBlock(static_cast<int>(location));
    if (!block.isValid()) return {};
    doc->documentLayout()->blockBoundingRect(block);
    const QTextLayout* text = block.layout();
    if (!text) return {};
    const int start = static_cast<int>(location) - block.position();
    const QTextLine line = text->lineForTextPosition(start);
    if (!line.isValid()) return {};
    // Cut at the end of the first line: with start 5, length 10 and a line ending at 8, the
    // rectangle spans characters 5 to 7.
    const int end = std::min<std::int64_t>(start + length, line.textStart() + line.textLength());
    const double left = line.cursorToX(start);
    const double right = line.cursorToX(end);
    return QRectF(std::min(left, right), line.y(), std::abs(right - left), line.height())
        .translated(text->position() - scrollOffset());
}

void CanvasTextView::scrollRangeIntoView(std::int64_t location, std::int64_t length) {
    const QRectF rect = rectForRange(location, length);
    if (rect.isNull()) return;
    const QRectF visible(QPointF(0, 0), QSizeF(viewport()->size()));
    if (visible.contains(rect)) return;
    QScrollBar* bar = verticalScrollBar();
    // Puts the range in the middle of the viewport. With a height of 600 and the range's centre at
    // 900, the bar moves on by 900 - 300 = 600; setValue keeps the result within the bar's limits.
    bar->setValue(bar->value() + static_cast<int>(rect.center().y() - visible.height() / 2));
}

void CanvasTextView::offerSelection() {
    if (!allowsMaskingSelection) return;
    const QTextCursor cursor = textCursor();
    const std::int64_t start = cursor.selectionStart();
    const std::int64_t end = cursor.selectionEnd();
    const std::int64_t length = end - start;
    // characterCount includes the final block's separator, so a text of three characters reports
    // four and a selection may end at 3 at most.
    if (length < 1 || length > selectionLimit || end > document()->characterCount() - 1) return;
    const auto touching = marks.entries(Span{start, length});
    // A selection lying wholly inside this mark is already covered and is not offered; one that
    // reaches past the mark still is.
    if (!touching.empty() && touching.front()->location <= start && touching.front()->end() >= end) return;
    QString text = cursor.selectedText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(QChar::LineSeparator, QLatin1Char(' '));
    // Zero-width spaces go before the blank test, because trimmed() does not count them as white
    // space.
    text.remove(QChar(0x200B));
    if (text.trimmed().isEmpty()) return;
    if (callbacks.selectText) callbacks.selectText(PlainText::toUtf16(text), viewport(), toRect(rectForRange(start, length)));
}

void CanvasTextView::setHovered(std::optional<std::u16string> entityID) {
    if (entityID == hovered_) return;
    hovered_ = entityID;
    // The callback is copied into the job, so a report already posted still goes to the listener
    // that was set when the hover changed.
    queue_.post([hover = callbacks.hover, entityID = std::move(entityID)] {
        if (hover) hover(entityID);
    });
}

void CanvasTextView::mousePressEvent(QMouseEvent* event) {
    pressActivated_ = false;
    // Shift-click extends a selection, so it stays with QTextEdit even on a highlight.
    if (event->button() == Qt::LeftButton && !(event->modifiers() & Qt::ShiftModifier)) {
        if (const std::optional<Hit> hit = markAt(event->position())) {
            QTextCursor cursor = textCursor();
            if (cursor.hasSelection()) {
                // Collapsing the selection must not scroll the page.
                const int top = verticalScrollBar()->value();
                cursor.setPosition(cursor.selectionEnd());
                setTextCursor(cursor);
                verticalScrollBar()->setValue(top);
            }
            // QTextEdit never sees this press, so it must not see the release either. The flag
            // makes mouseReleaseEvent swallow it, which also keeps the click from offering a
            // selection.
            pressActivated_ = true;
            event->accept();
            if (callbacks.activate) callbacks.activate(hit->entry->value.findingID, viewport(), toRect(hit->rect));
            return;
        }
    }
    QTextEdit::mousePressEvent(event);
}

void CanvasTextView::mouseReleaseEvent(QMouseEvent* event) {
    if (std::exchange(pressActivated_, false)) {
        event->accept();
        return;
    }
    QTextEdit::mouseReleaseEvent(event);
    // QTextEdit settles the selection on release, so it is read only afterwards.
    if (event->button() == Qt::LeftButton) offerSelection();
}

void CanvasTextView::mouseMoveEvent(QMouseEvent* event) {
    QTextEdit::mouseMoveEvent(event);
    const std::optional<Hit> hit = markAt(event->position());
    viewport()->setCursor(hit ? Qt::PointingHandCursor : Qt::IBeamCursor);
    setHovered(hit ? std::optional(hit->entry->value.entityID) : std::nullopt);
}

bool CanvasTextView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const std::optional<Hit> hit = markAt(help->pos());
        const auto tip = hit ? tooltips.find(hit->entry->value.findingID) : tooltips.end();
        if (tip != tooltips.end())
            QToolTip::showText(help->globalPos(), PlainText::toolTip(tip->second), viewport(), hit->rect.toAlignedRect());
        else
            QToolTip::hideText();
        return true;
    }
    const bool handled = QTextEdit::viewportEvent(event);
    // No move event follows once the pointer has left, so the hover has to be ended here.
    if (event->type() == QEvent::Leave) setHovered(std::nullopt);
    return handled;
}

}  // namespace tarnwick
