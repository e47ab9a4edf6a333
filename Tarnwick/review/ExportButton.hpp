#pragma once
// Placeholder until this view is built.

#include <QWidget>
#include "Tarnwick/shell/Desktop.hpp"

namespace tarnwick {

class ExportButton : public QWidget {
public:
    ExportButton(Desktop&, QWidget* parent = nullptr) : QWidget(parent) {}

};

}  // namespace tarnwick
