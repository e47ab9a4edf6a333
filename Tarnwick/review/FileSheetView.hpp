#pragma once
// Placeholder until this view is built.

#include <QDialog>
#include "Tarnwick/shell/Desktop.hpp"

namespace tarnwick {

class FileSheetView : public QDialog {
public:
    FileSheetView(Desktop&, AppModel::FileSheet, QWidget* parent = nullptr) : QDialog(parent) {}

};

}  // namespace tarnwick
