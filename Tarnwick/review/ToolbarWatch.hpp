#pragma once
// What the toolbar controls follow: the model's file list, selection and preview mode, and the
// status, scan and review flag of every listed file. Calls `changed` after any of them changes.

#include <functional>
#include <memory>
#include <vector>

#include "Tarnwick/shell/ModelWatch.hpp"
#include "app/AppModel.hpp"

namespace tarnwick {

class ToolbarWatch {
public:
    ToolbarWatch(AppModel& model, std::function<void()> changed);

private:
    void watchFiles();

    AppModel& model_;
    std::function<void()> changed_;
    ModelWatch<AppModel::Field> modelWatch_;
    // Each watch keeps its file alive: a cleared list may drop the files before it is announced.
    struct FileWatch {
        std::shared_ptr<FileItem> item;
        ModelWatch<FileItem::Field> watch;
    };
    std::vector<FileWatch> fileWatches_;
};

// The selected file when it exists and is ready; controls acting on it are enabled only then.
std::shared_ptr<FileItem> selectedReadyFile(const AppModel& model);

}  // namespace tarnwick
