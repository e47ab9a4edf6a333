/*
 * Keeps one child widget in the column and replaces it when the selection or the selected file's
 * status calls for another. Two watches drive this: one on the model, for the file list and the
 * selection, and one on the selected file, for its status. Both lead to choose(), which derives
 * the wanted state, compares it with the last one and rebuilds on a difference.
 */
#include "Tarnwick/review/InspectorPane.hpp"

#include <QVBoxLayout>

#include "Tarnwick/review/InspectorDetections.hpp"
#include "Tarnwick/review/InspectorRows.hpp"
#include "Tarnwick/shell/PlainText.hpp"

namespace tarnwick {

InspectorPane::InspectorPane(Desktop& desktop, QWidget* parent) : QWidget(parent), desktop_(desktop) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    modelWatch_ = ModelWatch<AppModel::Field>(desktop_.model.observers(), [this](AppModel::Field field) {
        if (field == AppModel::Field::files || field == AppModel::Field::selectedFileID) choose();
    });
    choose();
}

void InspectorPane::choose() {
    const std::shared_ptr<FileItem> item = desktop_.model.selectedFile();
    Shown shown = Shown::noFile;
    if (item) {
        switch (item->status().kind) {
            case FileItem::Status::Kind::queued:
            case FileItem::Status::Kind::scanning:
                shown = Shown::scanning;
                break;
            case FileItem::Status::Kind::ready:
                shown = Shown::ready;
                break;
            case FileItem::Status::Kind::failed:
                shown = Shown::failed;
                break;
        }
    }
    // Going from queued to scanning gives the same state, so the placeholder stays. chosen_ lets
    // the first call through: with no file selected, item_ and shown_ already match and no content
    // would be built.
    if (chosen_ && item == item_ && shown == shown_) return;
    chosen_ = true;
    if (item != item_) {
        // Dropped first, so a file that is no longer selected can't call choose() when its status
        // changes.
        itemWatch_.reset();
        if (item)
            itemWatch_ = ModelWatch<FileItem::Field>(item->observers(), [this](FileItem::Field field) {
                if (field == FileItem::Field::status) choose();
            });
    }
    item_ = item;
    shown_ = shown;

    if (content_) {
        // Its add-term popover goes now; the view itself later, as this may run inside one of its handlers.
        if (auto* detections = qobject_cast<DetectionsInspector*>(content_)) detections->closeAddTerm();
        // deleteLater() waits for the event loop; hiding takes the old widget out of the layout's
        // space until then.
        content_->hide();
        content_->deleteLater();
    }
    switch (shown) {
        case Shown::noFile:
            content_ = new InspectorEmptyState(QStringLiteral("No File Selected"), "sidebar.trailing", QString(), this);
            break;
        case Shown::scanning:
            content_ = new InspectorEmptyState(QStringLiteral("Scanning"), "text.magnifyingglass",
                                               QStringLiteral("Detections appear here when ") +
                                                   PlainText::fromPath(item->url().filename()) +
                                                   QStringLiteral(" has been read."),
                                               this);
            break;
        case Shown::ready:
            content_ = new DetectionsInspector(desktop_.model, item, this);
            break;
        case Shown::failed:
            content_ = new QWidget(this);
            break;
    }
    layout_->addWidget(content_);
}

}  // namespace tarnwick
