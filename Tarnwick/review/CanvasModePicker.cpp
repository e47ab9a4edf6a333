/*
 * Shows two exclusive buttons that mirror the model's preview mode and set it when clicked. A
 * click goes to the model, and the watch runs refresh(), which brings the checked button and the
 * enabled state back in line with it.
 */
#include "Tarnwick/review/CanvasModePicker.hpp"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QToolButton>

namespace tarnwick {

namespace {
// The position here is also the button's id in the group, so this order has to match the texts set
// in the constructor and the 0 and 1 chosen in refresh().
constexpr PreviewMode modes[] = {PreviewMode::original, PreviewMode::masked};
}

CanvasModePicker::CanvasModePicker(Desktop& desktop, QWidget* parent)
    : QWidget(parent), model_(desktop.model), segments_(new QButtonGroup(this)), watch_(model_, [this] { refresh(); }) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    segments_->setExclusive(true);
    for (int index = 0; index < 2; ++index) {
        auto* segment = new QToolButton(this);
        segment->setText(index == 0 ? QStringLiteral("Original") : QStringLiteral("Masked"));
        segment->setCheckable(true);
        segment->setFocusPolicy(Qt::StrongFocus);
        segment->setToolButtonStyle(Qt::ToolButtonTextOnly);
        segment->setMinimumWidth(72);
        segments_->addButton(segment, index);
        layout->addWidget(segment);
    }
    // idClicked comes from a user's click and not from setChecked(), so refresh() can move the
    // selection without writing to the model again.
    connect(segments_, &QButtonGroup::idClicked, this, [this](int id) { model_.setPreviewMode(modes[id]); });
    setAccessibleName(QStringLiteral("View"));
    setToolTip(QStringLiteral("Original: your document with what Tarnwick found. Masked: the copy Export will save."));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    refresh();
}

void CanvasModePicker::refresh() {
    const int selected = model_.previewMode() == PreviewMode::original ? 0 : 1;
    if (segments_->checkedId() != selected) segments_->button(selected)->setChecked(true);
    setEnabled(selectedReadyFile(model_) != nullptr);
}

}  // namespace tarnwick
