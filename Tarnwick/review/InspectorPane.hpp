#pragma once
// Placeholder until this view is built.

#include <QWidget>
#include "Tarnwick/shell/Desktop.hpp"

namespace tarnwick {

class InspectorPane : public QWidget {
public:
    InspectorPane(Desktop&, QWidget* parent = nullptr) : QWidget(parent) {}

};

}  // namespace tarnwick
