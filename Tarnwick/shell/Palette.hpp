#pragma once
// Colours of the desktop views: the canvases' fixed colours, the label colours of the desktop's
// palette, and whether the palette is dark. Views ask again on QEvent::PaletteChange.

#include <QColor>
#include <QPalette>
#include <QTextCharFormat>

#include "app/CanvasLooks.hpp"

namespace tarnwick::Palette {

// A window colour darker than middle grey.
bool isDark(const QPalette& palette);
// A colour token in the palette's light or dark variant; label colours are the text colour at
// the desktop's usual strengths.
QColor color(ColorToken token, const QPalette& palette);

// A highlight look's text attributes as a character format. With `clearAbsent`, attributes the
// look lacks are set empty, so merging the format replaces an earlier look.
QTextCharFormat textFormat(const TextAttributes& attributes, const QPalette& palette, bool clearAbsent);

// The desktop's own colours the views name.
QColor accent(const QPalette& palette);
QColor separator(const QPalette& palette);
// The backdrop behind a document page.
QColor underPageBackground(const QPalette& palette);
QColor systemRed(const QPalette& palette);
QColor systemOrange(const QPalette& palette);
QColor systemGreen(const QPalette& palette);
QColor systemYellow(const QPalette& palette);
QColor systemBlue(const QPalette& palette);

}  // namespace tarnwick::Palette
