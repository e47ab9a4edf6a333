/*
 * Gives a coordinator a widget to draw in and passes inputs, teardown and size on to what it
 * shows. The coordinator is a member, so it is destroyed, and tears down, while the canvas's child
 * widgets still exist.
 */
#include "Tarnwick/canvases/web/WordPageCanvas.hpp"

#include <QResizeEvent>

#include "Tarnwick/canvases/web/WordPageCoordinator.hpp"
#include "Tarnwick/shell/Palette.hpp"

namespace tarnwick {

WordPageCanvas::WordPageCanvas(Desktop& desktop, QWidget* parent)
    : DocumentCanvas(desktop, parent), coordinator_(std::make_unique<WordPageCoordinator>(desktop, *this)) {
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, Palette::underPageBackground(colours));
    setPalette(colours);
    setAccessibleName(QStringLiteral("Word page"));
}

// Defined here because the unique_ptr needs the complete coordinator type to delete it.
WordPageCanvas::~WordPageCanvas() = default;

void WordPageCanvas::setInputs(const CanvasInputs& inputs) { coordinator_->update(inputs); }

void WordPageCanvas::dismantle() { coordinator_->tearDown(); }

void WordPageCanvas::resizeEvent(QResizeEvent* event) {
    DocumentCanvas::resizeEvent(event);
    // The page views, the cover and the fallback all fill the canvas.
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) child->setGeometry(rect());
}

}  // namespace tarnwick
