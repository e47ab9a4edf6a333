#pragma once
// The canvas that draws each kind of content.

#include <memory>

#include "Tarnwick/canvases/DocumentCanvas.hpp"

namespace tarnwick::CanvasFactory {

enum class Kind { text, table, pdf, image, wordPage };

Kind kindOf(const CanvasContent& content);
// Whether the canvas reaches up under the toolbar area.
bool extendsUnderToolbar(Kind kind);
DocumentCanvas* make(Kind kind, Desktop& desktop, QWidget* parent);

}  // namespace tarnwick::CanvasFactory
