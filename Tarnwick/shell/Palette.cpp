/*
 * Computes every colour from the palette passed in and keeps no state. Label tokens derive from
 * the palette's text colours, while the remaining tokens come from a table with a light and a dark
 * variant. Text formats resolve their colours through the same lookup.
 */
#include "Tarnwick/shell/Palette.hpp"

namespace tarnwick::Palette {

namespace {
QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(alpha);
    return color;
}
QColor pick(const QPalette& palette, QColor light, QColor dark) { return isDark(palette) ? dark : light; }
}  // namespace

bool isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightnessF() < 0.5; }

QColor color(ColorToken token, const QPalette& palette) {
    const QColor text = palette.color(QPalette::WindowText);
    switch (token) {
        case ColorToken::text:
            return palette.color(QPalette::Text);
        case ColorToken::secondaryLabel:
            return withAlpha(text, 0.55);
        case ColorToken::tertiaryLabel:
            return withAlpha(text, 0.26);
        case ColorToken::quaternaryLabel:
            return withAlpha(text, 0.10);
        default:
            break;
    }
    // A token without a table value falls back to the window text colour.
    const auto rgb = colorValue(token, isDark(palette));
    return rgb ? QColor(rgb->red, rgb->green, rgb->blue) : text;
}

// Merging copies only the properties a format carries, so leaving one out keeps the old value.
// With clearAbsent, a look that has just a foreground also carries an empty background, which
// wipes an earlier highlight.
QTextCharFormat textFormat(const TextAttributes& attributes, const QPalette& palette, bool clearAbsent) {
    QTextCharFormat format;
    if (attributes.background)
        format.setBackground(color(*attributes.background, palette));
    else if (clearAbsent)
        format.setBackground(QBrush());
    if (attributes.foreground)
        format.setForeground(color(*attributes.foreground, palette));
    else if (clearAbsent)
        format.setForeground(QBrush());
    // Dotted and dashed are written in both modes. None is written only when clearing; otherwise
    // an underline already in the text survives the merge.
    switch (attributes.underline) {
        case UnderlineStyle::none:
            if (clearAbsent) format.setUnderlineStyle(QTextCharFormat::NoUnderline);
            break;
        case UnderlineStyle::dotted:
            format.setUnderlineStyle(QTextCharFormat::DotLine);
            break;
        case UnderlineStyle::dashed:
            format.setUnderlineStyle(QTextCharFormat::DashUnderline);
            break;
    }
    if (attributes.underlineColor)
        format.setUnderlineColor(color(*attributes.underlineColor, palette));
    else if (clearAbsent)
        format.setUnderlineColor(QColor());
    return format;
}

QColor accent(const QPalette& palette) { return palette.color(QPalette::Highlight); }
QColor separator(const QPalette& palette) { return withAlpha(palette.color(QPalette::WindowText), 0.12); }
QColor underPageBackground(const QPalette& palette) { return pick(palette, QColor(226, 226, 228), QColor(30, 30, 32)); }
QColor systemRed(const QPalette& palette) { return pick(palette, QColor(255, 59, 48), QColor(255, 69, 58)); }
QColor systemOrange(const QPalette& palette) { return pick(palette, QColor(255, 149, 0), QColor(255, 159, 10)); }
QColor systemGreen(const QPalette& palette) { return pick(palette, QColor(40, 167, 69), QColor(48, 209, 88)); }
QColor systemYellow(const QPalette& palette) { return pick(palette, QColor(255, 204, 0), QColor(255, 214, 10)); }
QColor systemBlue(const QPalette& palette) { return pick(palette, QColor(0, 122, 255), QColor(10, 132, 255)); }

}  // namespace tarnwick::Palette
