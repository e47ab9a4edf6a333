/*
 * Swaps between two pages, the drop zone and a three-column splitter, according to what the model
 * holds. The constructor builds both pages once and keeps them; after that a model watch calls
 * refresh, which picks the page and shows or hides the inspector column.
 */
#include "Tarnwick/window/ContentView.hpp"

#include <QSplitter>
#include <QStackedLayout>

#include "Tarnwick/review/DetailView.hpp"
#include "Tarnwick/review/InspectorPane.hpp"
#include "Tarnwick/window/DropZoneView.hpp"
#include "Tarnwick/window/FileListView.hpp"
#include "Tarnwick/window/StableFrame.hpp"
#include "app/LayoutMetrics.hpp"

namespace tarnwick {

ContentView::ContentView(Desktop& desktop, RevealFiles reveal, QWidget* parent) : QWidget(parent), desktop_(desktop) {
    using namespace LayoutMetrics;
    setMinimumSize(static_cast<int>(windowMinWidth), static_cast<int>(windowMinHeight));
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);

    dropZone_ = new DropZoneView(desktop_, this);
    stack_->addWidget(dropZone_);

    split_ = new QSplitter(Qt::Horizontal, this);
    // Without this a user could drag a column down to nothing.
    split_->setChildrenCollapsible(false);
    fileList_ = new FileListView(desktop_, std::move(reveal));
    sidebarColumn_ = new StableFrame(fileList_, sidebarMinWidth, paneMinHeight, sidebarIdealWidth, std::nullopt);
    sidebarColumn_->setMaximumWidth(static_cast<int>(sidebarMaxWidth));
    detail_ = new DetailView(desktop_);
    auto* detailColumn = new StableFrame(detail_, 0, paneMinHeight, std::nullopt, std::nullopt);
    inspector_ = new InspectorPane(desktop_);
    inspectorColumn_ = new StableFrame(inspector_, inspectorMinWidth, paneMinHeight, inspectorIdealWidth, std::nullopt);
    inspectorColumn_->setMaximumWidth(static_cast<int>(inspectorMaxWidth));
    split_->addWidget(sidebarColumn_);
    split_->addWidget(detailColumn);
    split_->addWidget(inspectorColumn_);
    // Only the middle column stretches, so a wider window gives its extra width to the review pane
    // and the side columns keep theirs.
    split_->setStretchFactor(0, 0);
    split_->setStretchFactor(1, 1);
    split_->setStretchFactor(2, 0);
    stack_->addWidget(split_);

    watch_ = ModelWatch<AppModel::Field>(desktop_.model.observers(), [this](AppModel::Field field) {
        if (field == AppModel::Field::files || field == AppModel::Field::showingInspector) refresh();
    });
    // Applies the model's state as it is at start.
    refresh();
}

ContentView::~ContentView() = default;

bool ContentView::isReviewing() const { return stack_->currentWidget() == split_; }

void ContentView::refresh() {
    // The cast gives both branches of the conditional one type, since the two pages are different
    // subclasses of QWidget.
    stack_->setCurrentWidget(desktop_.model.files().empty() ? static_cast<QWidget*>(dropZone_) : split_);
    inspectorColumn_->setVisible(desktop_.model.showingInspector());
}

}  // namespace tarnwick
