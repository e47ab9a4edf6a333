#pragma once
// How both help sheets end: a divider under their content, then a "Done" button at the trailing
// edge that answers Return; the sheet keeps its fixed size whatever the window's.

class QDialog;
class QSize;
class QVBoxLayout;

namespace tarnwick {

void finishHelpSheet(QDialog& sheet, QVBoxLayout& layout, const QSize& size);

}  // namespace tarnwick
