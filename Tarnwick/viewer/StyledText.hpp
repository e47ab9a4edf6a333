#pragma once
// Canvas text set in a text view in the canvas styles of its roles, without any highlight.

#include "core/preview/CanvasText.hpp"

class QTextEdit;

namespace tarnwick::StyledText {

// Replaces the view's whole text.
void set(QTextEdit& view, const CanvasText& text);

}  // namespace tarnwick::StyledText
