/*
 * Shows a short text with a symbol on a half-transparent pill that it paints itself. A caller sets
 * the content first and then places the capsule, because placing reads the size hint that the new
 * content produces. The symbol is a pixmap rendered with the colour of the moment, so it is made
 * again both when its name changes and when the palette does.
 */
#include "Tarnwick/review/StatusCapsule.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "Tarnwick/shell/Palette.hpp"
#include "Tarnwick/shell/PlainText.hpp"
#include "Tarnwick/shell/Symbols.hpp"

namespace tarnwick {

namespace {
constexpr int symbolSize = 14;
}

StatusCapsule::StatusCapsule(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 6, 12, 6);
    layout->setSpacing(6);
    symbol_ = new QLabel(this);
    text_ = PlainText::label(QString(), this);
    QFont callout = font();
    callout.setPixelSize(12);
    text_->setFont(callout);
    text_->setWordWrap(false);
    layout->addWidget(symbol_);
    layout->addWidget(text_, 1);
}

void StatusCapsule::set(const QString& text, const std::string& systemImage) {
    PlainText::setLabel(*text_, text);
    setAccessibleName(text);
    // The name starts out empty, so the first real symbol is always rendered; repeating the same
    // name with a new text keeps the pixmap.
    if (systemImage_ != systemImage) {
        systemImage_ = systemImage;
        refreshSymbol();
    }
    adjustSize();
}

QString StatusCapsule::text() const { return text_->text(); }

void StatusCapsule::refreshSymbol() {
    symbol_->setPixmap(Symbols::pixmap(systemImage_, palette().color(QPalette::WindowText), symbolSize,
                                       devicePixelRatioF()));
}

void StatusCapsule::place(const QRect& area) {
    // In an area 600 wide, a hint of 200 stays 200 and starts 200 from the left, while a hint of
    // 700 is cut to 552. Areas narrower than 48 give zero, not a negative width.
    const int widest = std::max(0, area.width() - 48);
    const int width = std::min(sizeHint().width(), widest);
    setGeometry(area.x() + (area.width() - width) / 2, area.y() + 12, width, sizeHint().height());
}

void StatusCapsule::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres the one-pixel border on whole pixels and keeps it inside the
    // widget. A capsule 27 high gives a shape of 26 and a radius of 13, so the ends are full half
    // circles.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = shape.height() / 2;
    QColor material = palette().color(QPalette::Window);
    material.setAlphaF(0.88);
    painter.setPen(Qt::NoPen);
    painter.setBrush(material);
    painter.drawRoundedRect(shape, radius, radius);
    QColor border = palette().color(QPalette::WindowText);
    border.setAlphaF(0.08);
    painter.setPen(QPen(border, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(shape, radius, radius);
}

void StatusCapsule::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) refreshSymbol();
}

}  // namespace tarnwick
