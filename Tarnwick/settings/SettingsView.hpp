#pragma once
// Placeholder until this view is built.

#include <QWidget>
#include "Tarnwick/shell/Desktop.hpp"

namespace tarnwick {

class SettingsView : public QWidget {
public:
    SettingsView(Desktop&, QWidget* parent = nullptr) : QWidget(parent) {}

};

}  // namespace tarnwick
