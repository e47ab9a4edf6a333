/*
 * A clickable popover row that paints its own symbol, title, hover fill and focus ring.
 * QAbstractButton supplies the mouse and keyboard handling, and its clicked signal runs the stored
 * action. The event handlers keep the two flags that paintEvent() reads. sizeHint() and
 * paintEvent() share the constants below, so the measured size and the drawing agree.
 */
#include "Tarnwick/review/PopoverAction.hpp"

#include <QFocusEvent>
#include <QPainter>

#include "Tarnwick/review/PopoverStyle.hpp"
#include "Tarnwick/shell/Symbols.hpp"

namespace tarnwick {

namespace {
constexpr int horizontalInset = 6;
constexpr int verticalInset = 4;
constexpr int symbolSize = 14;
constexpr int symbolGap = 6;
}  // namespace

PopoverAction::PopoverAction(const QString& title, std::string systemImage, std::function<void()> action,
                             QWidget* parent)
    : QAbstractButton(parent), systemImage_(std::move(systemImage)), action_(std::move(action)) {
    setText(title);
    setAccessibleName(title);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFont(PopoverStyle::font(PopoverStyle::TextStyle::body, font()));
    // The action may close the popover and with it this row: nothing runs after it.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (action_) action_();
    });
}

QSize PopoverAction::sizeHint() const {
    const QFontMetrics metrics(font());
    // The taller of font and symbol decides. A font height of 17 gives 17 + 8 = 25, and a title 80
    // wide gives a width of 12 + 14 + 6 + 80 = 112.
    const int height = std::max(metrics.height(), symbolSize) + 2 * verticalInset;
    return {2 * horizontalInset + symbolSize + symbolGap + metrics.horizontalAdvance(text()), height};
}

void PopoverAction::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink = palette().color(QPalette::WindowText);
    // isDown() also covers a press from the keyboard, when the pointer may be elsewhere.
    if (hovering_ || isDown()) PopoverStyle::fillRow(painter, rect(), ink, 0.07);
    if (keyboardFocus_ && hasFocus()) PopoverStyle::drawFocusRing(painter, *this);
    const QRect inner = rect().adjusted(horizontalInset, verticalInset, -horizontalInset, -verticalInset);
    // Centres the symbol on the row: at a height of 25, inner runs from 4 to 20 with its centre at
    // 12, so the symbol starts at 5.
    const QRect symbol(inner.left(), inner.center().y() - symbolSize / 2, symbolSize, symbolSize);
    painter.drawPixmap(symbol, Symbols::pixmap(systemImage_, ink, symbolSize, devicePixelRatioF()));
    painter.setPen(ink);
    // The title gets what is left beside the symbol and is elided if the row is narrower than its
    // size hint.
    const QRect textRect = inner.adjusted(symbolSize + symbolGap, 0, 0, 0);
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(font()).elidedText(text(), Qt::ElideRight, textRect.width()));
}

void PopoverAction::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void PopoverAction::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void PopoverAction::focusInEvent(QFocusEvent* event) {
    // The ring is for keyboard users: focus from a mouse click leaves the flag false, and so does
    // focus that returns with the window.
    keyboardFocus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason ||
                     event->reason() == Qt::ShortcutFocusReason;
    QAbstractButton::focusInEvent(event);
}

void PopoverAction::focusOutEvent(QFocusEvent* event) {
    keyboardFocus_ = false;
    QAbstractButton::focusOutEvent(event);
}

}  // namespace tarnwick
