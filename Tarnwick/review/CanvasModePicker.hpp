#pragma once
// The toolbar's segmented picker between the original document with its highlights and the
// masked copy that export writes.

#include <QWidget>

#include "Tarnwick/review/ToolbarWatch.hpp"
#include "Tarnwick/shell/Desktop.hpp"

class QButtonGroup;

namespace tarnwick {

class CanvasModePicker : public QWidget {
    Q_OBJECT
public:
    explicit CanvasModePicker(Desktop& desktop, QWidget* parent = nullptr);

private:
    void refresh();

    AppModel& model_;
    QButtonGroup* segments_;
    ToolbarWatch watch_;
};

}  // namespace tarnwick
