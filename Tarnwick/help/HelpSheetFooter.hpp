#pragma once
// The footer both help sheets end with: a "Done" button at the trailing edge that answers Return.

class QDialog;
class QWidget;

namespace tarnwick {

QWidget* helpSheetFooter(QDialog& sheet);

}  // namespace tarnwick
