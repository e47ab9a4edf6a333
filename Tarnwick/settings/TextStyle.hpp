#pragma once
// The desktop's text styles and label colours, applied to a widget's own font and palette so
// they follow the desktop's base font and light or dark palette.

#include <QWidget>

namespace tarnwick::TextStyle {

enum class Style { body, callout, caption, headline, title2, title3 };

void apply(QWidget& widget, Style style);
// Secondary label colour: the text colour at reduced strength.
void secondary(QWidget& widget);

}  // namespace tarnwick::TextStyle
