/*
 * Keeps one child view that matches the selected file and its status, and swaps it when either
 * changes. A watch on the model notices a new selection or file list, a second watch follows the
 * status of the selected file, and both end in evaluate(). That method reduces the state to a key,
 * returns if the key is the one already shown, and otherwise retires the old view and builds the
 * next.
 */
#include "Tarnwick/review/DetailView.hpp"

#include <QPointer>
#include <QVBoxLayout>

#include "Tarnwick/review/EmptyStateView.hpp"
#include "Tarnwick/review/ReviewCanvas.hpp"
#include "Tarnwick/review/ScanningView.hpp"
#include "Tarnwick/shell/PlainText.hpp"

namespace tarnwick {

DetailView::DetailView(Desktop& desktop, QWidget* parent) : QWidget(parent), desktop_(desktop) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The callback holds a guarded pointer, which turns null when this view is destroyed, so a
    // late notification does nothing.
    QPointer<DetailView> self(this);
    modelWatch_ = ModelWatch<AppModel::Field>(desktop_.model.observers(), [self](AppModel::Field field) {
        if (self && (field == AppModel::Field::files || field == AppModel::Field::selectedFileID)) self->evaluate();
    });
    evaluate();
}

void DetailView::evaluate() {
    AppModel& model = desktop_.model;
    const std::shared_ptr<FileItem> item = model.selectedFile();
    // The status watch is replaced only when the selection is a different object. With no
    // selection an empty watch takes its place, which drops the previous file's.
    if (item != watched_) {
        watched_ = item;
        QPointer<DetailView> self(this);
        itemWatch_ = item ? ModelWatch<FileItem::Field>(item->observers(),
                                                         [self](FileItem::Field field) {
                                                             if (self && field == FileItem::Field::status) self->evaluate();
                                                         })
                          : ModelWatch<FileItem::Field>();
    }

    Shown shown = Shown::none;
    std::string key = "none";
    if (item) {
        switch (item->status().kind) {
            case FileItem::Status::Kind::queued:
            case FileItem::Status::Kind::scanning:
                shown = Shown::scanning;
                break;
            case FileItem::Status::Kind::ready:
                shown = Shown::review;
                break;
            case FileItem::Status::Kind::failed:
                shown = Shown::failed;
                break;
        }
        // Queued and scanning share one Shown value, so a file with id A and no message has the
        // key "1|A|" in both and keeps its ScanningView when the scan starts. Becoming ready makes
        // it "2|A|", which builds the canvas.
        key = std::to_string(static_cast<int>(shown)) + "|" + item->id() + "|" + item->status().message;
    }
    // An equal key leaves the current view and whatever state it holds alone. shownKey_ starts
    // without a value, so the first call builds a view even for "none".
    if (shownKey_ == key) return;
    shownKey_ = key;
    shown_ = shown;

    if (current_) {
        // The old view may be the one whose button led here: it goes once the event is over.
        if (auto* review = dynamic_cast<ReviewCanvas*>(current_)) review->retire();
        current_->hide();
        layout()->removeWidget(current_);
        current_->deleteLater();
        current_ = nullptr;
    }

    switch (shown) {
        case Shown::none:
            current_ = new EmptyStateView("doc.text.magnifyingglass", QStringLiteral("Select a File"),
                                          QStringLiteral("Choose a file in the sidebar to review what will be masked."),
                                          this);
            break;
        case Shown::scanning:
            current_ = new ScanningView(desktop_, item, this);
            break;
        case Shown::review:
            current_ = new ReviewCanvas(desktop_, item, this);
            break;
        case Shown::failed: {
            auto* failed = new EmptyStateView("exclamationmark.triangle",
                                              QStringLiteral("Can’t Open ") + PlainText::fromPath(item->url().filename()),
                                              PlainText::fromUtf8(item->status().message), this);
            AppModel* owner = &model;
            // The button holds the file weakly: it does not keep a removed file alive, and a click
            // after the file is gone does nothing.
            failed->addAction(QStringLiteral("Remove from List"), [owner, weak = std::weak_ptr<FileItem>(item)] {
                if (const std::shared_ptr<FileItem> file = weak.lock()) owner->remove(file);
            });
            current_ = failed;
            break;
        }
    }
    layout()->addWidget(current_);
    current_->show();
}

}  // namespace tarnwick
