#include "Tarnwick/viewer/PreviewContainer.hpp"

namespace tarnwick {

PreviewContainer::PreviewContainer(QSize ideal, QWidget* parent) : QWidget(parent), ideal_(ideal) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
}

void PreviewContainer::setContent(QWidget* view) {
    if (view == content_) return;
    delete content_.data();
    content_ = view;
    if (!view) return;
    view->setParent(this);
    view->setGeometry(rect());
    view->show();
}

void PreviewContainer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (content_) content_->setGeometry(rect());
}

}  // namespace tarnwick
