/*
 * Supplies fonts, colours, painted row parts and labels to the popover views. Sizes come from one
 * table, so the proportional and fixed-pitch fonts of a style match. The elided label keeps its
 * full text apart from the shown text and cuts it again after a new text, a resize or a font
 * change; the header uses that label for its title.
 */
#include "Tarnwick/review/PopoverStyle.hpp"

#include <algorithm>

#include <QEvent>
#include <QBoxLayout>
#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include "Tarnwick/shell/Palette.hpp"
#include "Tarnwick/shell/Symbols.hpp"

namespace tarnwick::PopoverStyle {

namespace {
int pixelSize(TextStyle style) {
    switch (style) {
        case TextStyle::headline:
            return 13;
        case TextStyle::body:
        case TextStyle::callout:
            return 12;
        case TextStyle::caption:
            return 11;
        case TextStyle::caption2:
            return 10;
    }
    return 13;
}
}  // namespace

// Sizes are in pixels, and the weight is set both ways so that a bold base font does not make body
// text bold.
QFont font(TextStyle style, const QFont& base) {
    QFont result = base;
    result.setPixelSize(pixelSize(style));
    result.setWeight(style == TextStyle::headline ? QFont::DemiBold : QFont::Normal);
    return result;
}

QFont monospaced(TextStyle style, bool medium) {
    QFont result = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    result.setPixelSize(pixelSize(style));
    result.setWeight(medium ? QFont::Medium : QFont::Normal);
    return result;
}

QColor color(const QWidget& widget, ColorToken token) { return Palette::color(token, widget.palette()); }

void setTextColor(QWidget& widget, const QColor& color) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    palette.setColor(QPalette::Text, color);
    widget.setPalette(palette);
}

QLabel* symbolLabel(std::string_view name, const QColor& color, int size, int boxWidth, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setAlignment(Qt::AlignCenter);
    label->setFixedWidth(boxWidth);
    label->setAccessibleName(QString());
    setSymbol(*label, name, color, size);
    return label;
}

void setSymbol(QLabel& label, std::string_view name, const QColor& color, int size) {
    // The pixmap is made for the label's current pixel ratio, so after a move to a screen of
    // another density it stays as it was until this runs again.
    label.setPixmap(Symbols::pixmap(name, color, size, label.devicePixelRatioF()));
}

namespace {
// Painted from the current palette, so it follows a switch between light and dark.
class Divider final : public QWidget {
public:
    explicit Divider(QWidget* parent) : QWidget(parent) {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Palette::separator(palette())); }
};
}  // namespace

QWidget* divider(QWidget* parent) { return new Divider(parent); }

void fillRow(QPainter& painter, const QRect& rect, QColor color, double opacity) {
    // The opacity replaces the colour's own alpha instead of multiplying it.
    color.setAlphaF(opacity);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect), 5, 5);
    painter.fillPath(path, color);
}

void drawFocusRing(QPainter& painter, const QWidget& widget) {
    QPen pen(Palette::accent(widget.palette()));
    pen.setWidthF(1.5);
    painter.save();
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Half of the 1.5 wide pen falls outside its path, so an inset of 0.75 keeps the ring inside
    // the widget.
    painter.drawRoundedRect(QRectF(widget.rect()).adjusted(0.75, 0.75, -0.75, -0.75), 5, 5);
    painter.restore();
}

QString literalMnemonic(const QString& text) {
    QString result = text;
    return result.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

ElidedLabel::ElidedLabel(int lines, QWidget* parent) : QLabel(parent), lines_(lines) {
    setTextFormat(Qt::PlainText);
    setWordWrap(lines > 1);
    // Ignoring the width hint stops a long text from widening the popover; the layout gives the
    // width and fit() cuts to it.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setFullText(const QString& text) {
    full_ = text;
    setAccessibleName(text);
    fit();
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    fit();
}

void ElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) fit();
}

// Shows the full text if it fits, otherwise runs a binary search for the largest elision width
// whose result fits.
void ElidedLabel::fit() {
    const QFontMetrics metrics(font());
    const int width = std::max(1, contentsRect().width());
    const auto fits = [&](const QString& text) {
        if (lines_ <= 1) return metrics.horizontalAdvance(text) <= width;
        // The probe rectangle is very tall, so the wrapped height is free to grow and can be
        // compared: two lines with a spacing of 16 allow up to 32.
        const QRect bounds = metrics.boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap, text);
        return bounds.height() <= lines_ * metrics.lineSpacing();
    };
    QString shown = full_;
    if (!fits(shown)) {
        // The widest middle cut that still fits.
        int low = 0;
        // Wrapping at words leaves gaps at line ends, so the summed width of the lines is just an
        // upper limit and a candidate has to be measured.
        int high = width * lines_;
        shown = metrics.elidedText(full_, Qt::ElideMiddle, low);
        while (low < high) {
            // Rounding up lets the search end: with low 99 and high 100 it tries 100, while
            // rounding down would try 99 again and leave low where it was.
            const int mid = (low + high + 1) / 2;
            const QString candidate = metrics.elidedText(full_, Qt::ElideMiddle, mid);
            if (fits(candidate)) {
                low = mid;
                shown = candidate;
            } else {
                high = mid - 1;
            }
        }
    }
    if (shown != text()) setText(shown);
    setMaximumHeight(lines_ * metrics.lineSpacing() + contentsMargins().top() + contentsMargins().bottom());
}

// The caller must add the returned row to a layout, since it has no parent yet; the labels already
// belong to `parent`.
Header header(QWidget& parent, int titleSpacing) {
    Header result;
    result.row = new QHBoxLayout;
    result.row->setSpacing(8);
    result.symbol = new QLabel(&parent);
    result.symbol->setFixedWidth(18);
    result.symbol->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    result.row->addWidget(result.symbol, 0, Qt::AlignTop);
    result.titles = new QVBoxLayout;
    result.titles->setSpacing(titleSpacing);
    result.title = new ElidedLabel(2, &parent);
    result.title->setFont(font(TextStyle::headline, parent.font()));
    result.titles->addWidget(result.title);
    result.row->addLayout(result.titles, 1);
    return result;
}

QString fromView(std::string_view text) {
    // A view need not end in a null character, so its length is passed along.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace tarnwick::PopoverStyle
