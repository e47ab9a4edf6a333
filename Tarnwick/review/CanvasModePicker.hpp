#pragma once
// Placeholder until this view is built.

#include <QWidget>
#include "Tarnwick/shell/Desktop.hpp"

namespace tarnwick {

class CanvasModePicker : public QWidget {
public:
    CanvasModePicker(Desktop&, QWidget* parent = nullptr) : QWidget(parent) {}

};

}  // namespace tarnwick
