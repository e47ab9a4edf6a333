#pragma once
// Placeholder until this view is built.

#include <QDialog>
#include "Tarnwick/shell/Desktop.hpp"

namespace tarnwick {

class HowItWorksView : public QDialog {
public:
    HowItWorksView(Desktop&, QWidget* parent = nullptr) : QDialog(parent) {}

};

}  // namespace tarnwick
