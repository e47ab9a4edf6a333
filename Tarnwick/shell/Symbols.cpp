/*
 * Draws bundled SVG resources in a requested colour. An icon holds an engine that redraws for the
 * size and mode Qt asks for, while a pixmap is drawn once at a fixed size. Both end in the same
 * paint function, which reads the resource again on each call.
 */
#include "Tarnwick/shell/Symbols.hpp"

#include <QFile>
#include <QIconEngine>
#include <QPainter>
#include <QSvgRenderer>

namespace tarnwick::Symbols {

namespace {

QString resourcePath(std::string_view name) {
    return QStringLiteral(":/symbols/") + QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())) +
           QStringLiteral(".svg");
}

// The drawings use currentColor; the tint replaces it before rendering.
QByteArray tinted(std::string_view name, const QColor& color) {
    QFile file(resourcePath(name));
    // Empty bytes tell the caller to draw the fallback circle.
    if (!file.open(QIODevice::ReadOnly)) return {};
    QByteArray svg = file.readAll();
    // The hex form has no alpha; the paint function applies that as painter opacity.
    svg.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
    return svg;
}

void paint(QPainter& painter, const QRectF& rect, std::string_view name, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Multiplying respects opacity already set on the painter: 0.5 with a colour alpha of 0.5
    // draws at 0.25.
    painter.setOpacity(painter.opacity() * color.alphaF());
    const QByteArray svg = tinted(name, color);
    QSvgRenderer renderer(svg);
    if (!svg.isEmpty() && renderer.isValid()) {
        QRectF target = rect;
        const QSizeF size = renderer.defaultSize();
        if (size.width() > 0 && size.height() > 0) {
            // Fits the drawing inside the rectangle without distortion and centres it: 24 by 12 in
            // a 48 by 48 square becomes 48 by 24, with 12 free above and below.
            const QSizeF fitted = size.scaled(rect.size(), Qt::KeepAspectRatio);
            target = QRectF(rect.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
        }
        renderer.render(&painter, target);
    } else {
        QPen pen(QColor(color.red(), color.green(), color.blue()));
        // A 48-wide rectangle gets a stroke of 4, and anything under 12 wide keeps the minimum of
        // 1.
        pen.setWidthF(std::max(1.0, rect.width() / 12));
        painter.setPen(pen);
        painter.drawEllipse(rect.adjusted(rect.width() / 6, rect.height() / 6, -rect.width() / 6, -rect.height() / 6));
    }
    painter.restore();
}

class SymbolEngine final : public QIconEngine {
public:
    SymbolEngine(std::string name, QColor color) : name_(std::move(name)), color_(color) {}
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        QColor color = color_;
        // Disabled scales the colour's own alpha, so 0.5 becomes 0.175; the other modes look
        // alike.
        if (mode == QIcon::Disabled) color.setAlphaF(color.alphaF() * 0.35);
        Symbols::paint(*painter, rect, name_, color);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap result(size);
        // A new pixmap's contents are undefined, so it is cleared before drawing.
        result.fill(Qt::transparent);
        QPainter painter(&result);
        paint(&painter, QRect(QPoint(), size), mode, state);
        return result;
    }
    QIconEngine* clone() const override { return new SymbolEngine(name_, color_); }

private:
    std::string name_;
    QColor color_;
};

}  // namespace

bool has(std::string_view name) { return QFile::exists(resourcePath(name)); }

// The icon takes ownership of the engine, which keeps its own copy of the name because the view
// may not last.
QIcon icon(std::string_view name, const QColor& color) { return QIcon(new SymbolEngine(std::string(name), color)); }

QPixmap pixmap(std::string_view name, const QColor& color, int size, qreal devicePixelRatio) {
    // Rounds to the nearest device pixel: size 15 at ratio 1.5 is 22.5 and gives 23.
    const int pixels = static_cast<int>(size * devicePixelRatio + 0.5);
    QPixmap result(pixels, pixels);
    result.fill(Qt::transparent);
    {
        QPainter painter(&result);
        paint(painter, QRectF(0, 0, pixels, pixels), name, color);
    }
    // Set after painting, because the drawing above works in device pixels; a ratio set earlier
    // would scale those coordinates again.
    result.setDevicePixelRatio(devicePixelRatio);
    return result;
}

}  // namespace tarnwick::Symbols
