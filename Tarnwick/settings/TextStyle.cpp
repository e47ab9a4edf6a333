/*
 * Starts each style from the application font rather than the widget's own, so applying styles
 * repeatedly never compounds the scaling. Only the label colour is taken from the widget itself.
 */
#include "Tarnwick/settings/TextStyle.hpp"

#include <QApplication>

#include "Tarnwick/shell/Palette.hpp"

namespace tarnwick::TextStyle {

void apply(QWidget& widget, Style style) {
    QFont font = QApplication::font();
    // A font sized in pixels reports -1 points, so ten stands in for it; caption then gives 8.5.
    const double base = font.pointSizeF() > 0 ? font.pointSizeF() : 10.0;
    switch (style) {
        case Style::body:
            break;
        case Style::callout:
            font.setPointSizeF(base * 0.95);
            break;
        case Style::caption:
            font.setPointSizeF(base * 0.85);
            break;
        case Style::headline:
            font.setWeight(QFont::DemiBold);
            break;
        case Style::title2:
            font.setPointSizeF(base * 1.6);
            font.setWeight(QFont::DemiBold);
            break;
        case Style::title3:
            font.setPointSizeF(base * 1.4);
            break;
    }
    widget.setFont(font);
}

void secondary(QWidget& widget) {
    QPalette palette = widget.palette();
    // The token's alpha is set, not multiplied, so a second call does not fade the label further.
    const QColor colour = Palette::color(ColorToken::secondaryLabel, palette);
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    widget.setPalette(palette);
}

}  // namespace tarnwick::TextStyle
