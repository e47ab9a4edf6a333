/*
 * Draws a short text on a rounded, tinted background and sizes itself to fit that text. The
 * colours are looked up on each paint, so they follow the palette.
 */
#include "Tarnwick/review/PlaceholderChip.hpp"

#include <QPainter>
#include <QPainterPath>

#include "Tarnwick/review/PopoverStyle.hpp"
#include "Tarnwick/shell/Palette.hpp"

namespace tarnwick {

PlaceholderChip::PlaceholderChip(const QString& text, QWidget* parent) : QWidget(parent) {
    setFont(PopoverStyle::monospaced(PopoverStyle::TextStyle::callout, true));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setText(text);
}

void PlaceholderChip::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    setAccessibleName(text);
    // The size policy is fixed, so the layout must ask for the new size hint or a longer text
    // would be cut.
    updateGeometry();
    update();
}

QSize PlaceholderChip::sizeHint() const {
    const QFontMetrics metrics(font());
    // Matches the insets in paintEvent(): 5 pixels left and right, 1 above and below. Text 60 wide
    // and 14 high gives 70 by 16.
    return {metrics.horizontalAdvance(text_) + 10, metrics.height() + 2};
}

void PlaceholderChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 4, 4);
    painter.fillPath(path, Palette::color(ColorToken::placeholderChip, palette()));
    painter.setPen(Palette::color(ColorToken::placeholder, palette()));
    // Drawn as given: a placeholder is never markup.
    painter.drawText(rect().adjusted(5, 1, -5, -1), Qt::AlignCenter | Qt::TextSingleLine, text_);
}

}  // namespace tarnwick
