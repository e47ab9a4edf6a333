#pragma once
// The toolbar's export control: the button exports the selected file, its menu also every
// reviewed one.

#include <QToolButton>

#include "Tarnwick/review/ToolbarWatch.hpp"
#include "Tarnwick/shell/Desktop.hpp"

class QAction;

namespace tarnwick {

class ExportButton : public QToolButton {
    Q_OBJECT
public:
    explicit ExportButton(Desktop& desktop, QWidget* parent = nullptr);

    QAction* exportSelectedAction() const { return exportSelected_; }
    QAction* exportAllAction() const { return exportAll_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void restyle();

    AppModel& model_;
    QAction* exportSelected_;
    QAction* exportAll_;
    bool restyling_ = false;
    ToolbarWatch watch_;
};

}  // namespace tarnwick
