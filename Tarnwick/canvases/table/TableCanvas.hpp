#pragma once
// Placeholder until this view is built.

#include "Tarnwick/canvases/DocumentCanvas.hpp"

namespace tarnwick {

class TableCanvas : public DocumentCanvas {
public:
    TableCanvas(Desktop& desktop, QWidget* parent = nullptr) : DocumentCanvas(desktop, parent) {}
    void setInputs(const CanvasInputs&) override {}
    void dismantle() override {}
};

}  // namespace tarnwick
