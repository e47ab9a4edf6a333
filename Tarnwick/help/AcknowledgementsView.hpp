#pragma once
// Placeholder until this view is built.

#include <QDialog>
#include "Tarnwick/shell/Desktop.hpp"

namespace tarnwick {

class AcknowledgementsView : public QDialog {
public:
    AcknowledgementsView(Desktop&, QWidget* parent = nullptr) : QDialog(parent) {}

};

}  // namespace tarnwick
