#pragma once
// The symbols the views show, by the names the views use ("exclamationmark.triangle", "person").
// Each name is an SVG drawn for this program and bundled with it; the strokes take the colour asked.

#include <string_view>

#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace tarnwick::Symbols {

// Whether a drawing exists for the name.
bool has(std::string_view name);
// The symbol tinted with `color`; an unknown name gives a plain circle so a missing drawing shows.
QIcon icon(std::string_view name, const QColor& color);
QPixmap pixmap(std::string_view name, const QColor& color, int size, qreal devicePixelRatio = 1.0);

}  // namespace tarnwick::Symbols
