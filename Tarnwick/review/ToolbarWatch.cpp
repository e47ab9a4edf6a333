/*
 * Funnels changes from the model and from its listed files into one callback. The model watch
 * lives as long as the object, while the file watches are rebuilt whenever the list changes.
 */
#include "Tarnwick/review/ToolbarWatch.hpp"

namespace tarnwick {

ToolbarWatch::ToolbarWatch(AppModel& model, std::function<void()> changed)
    : model_(model), changed_(std::move(changed)) {
    modelWatch_ = ModelWatch<AppModel::Field>(model_.observers(), [this](AppModel::Field field) {
        switch (field) {
            case AppModel::Field::files:
                // The watches are renewed before the callback runs, so the new files are already
                // followed when the listener reacts.
                watchFiles();
                changed_();
                break;
            case AppModel::Field::selectedFileID:
            case AppModel::Field::previewMode:
                changed_();
                break;
            default:
                break;
        }
    });
    watchFiles();
}

void ToolbarWatch::watchFiles() {
    // In each entry the watch is declared after its file and so is destroyed first, while the file
    // still exists.
    fileWatches_.clear();
    fileWatches_.reserve(model_.files().size());
    for (const auto& item : model_.files())
        fileWatches_.push_back({item, ModelWatch<FileItem::Field>(item->observers(), [this](FileItem::Field field) {
                                     if (field == FileItem::Field::status || field == FileItem::Field::scan ||
                                         field == FileItem::Field::hasBeenReviewed)
                                         changed_();
                                 })});
}

// Null means either that nothing is selected or that the selected file is in another state.
std::shared_ptr<FileItem> selectedReadyFile(const AppModel& model) {
    auto item = model.selectedFile();
    if (item && item->status().kind == FileItem::Status::Kind::ready) return item;
    return nullptr;
}

}  // namespace tarnwick
