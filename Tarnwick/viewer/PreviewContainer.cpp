#include "Tarnwick/viewer/PreviewContainer.hpp"

namespace tarnwick {

PreviewContainer::PreviewContainer(QSize ideal, QWidget* parent) : QWidget(parent), ideal_(ideal) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
}

void PreviewContainer::setContent(QWidget* view) {
    if (view == content_) return;
    // Later, not at once: the old view may be the one whose call (a web view giving up) led here.
    if (content_) {
        content_->hide();
        content_->deleteLater();
    }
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
