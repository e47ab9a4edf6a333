#pragma once
// The main window's menus: opening and exporting files, the preview mode, the detections list,
// settings and help. Items that act on the selected file are enabled only while it is ready.

#include <functional>

#include <QObject>

#include "Tarnwick/shell/Desktop.hpp"
#include "Tarnwick/shell/ModelWatch.hpp"

class QAction;
class QMenu;
class QMenuBar;

namespace tarnwick {

class MenuCommands : public QObject {
public:
    // Fills `bar`; `openSettings` shows the settings window.
    MenuCommands(Desktop& desktop, QMenuBar& bar, std::function<void()> openSettings);
    ~MenuCommands() override;

    // Whether the selected file exists and is ready.
    static bool selectedFileIsReady(const AppModel& model);

    QAction& openFiles() { return *openFiles_; }
    QAction& exportMasked() { return *exportMasked_; }
    QAction& original() { return *original_; }
    QAction& masked() { return *masked_; }
    QAction& toggleDetections() { return *toggleDetections_; }
    QAction& settings() { return *settings_; }
    QAction& howItWorks() { return *howItWorks_; }
    QAction& acknowledgements() { return *acknowledgements_; }

    // Enabled states and the toggle's title from the model as it is now.
    void refresh();

private:
    void followSelectedFile();

    Desktop& desktop_;
    QAction* openFiles_;
    QAction* exportMasked_;
    QAction* original_;
    QAction* masked_;
    QAction* toggleDetections_;
    QAction* settings_;
    QAction* howItWorks_;
    QAction* acknowledgements_;
    ModelWatch<AppModel::Field> modelWatch_;
    // Before its watch, which must end first.
    std::shared_ptr<FileItem> followed_;
    // The selected file's status, which alone can enable the file items without any other change.
    ModelWatch<FileItem::Field> fileWatch_;
};

}  // namespace tarnwick
