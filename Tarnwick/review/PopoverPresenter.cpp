/*
 * Closes the open popover, then hosts the new content in a popup whose handle is registered before
 * it is shown at the view's global position.
 */
#include "Tarnwick/review/PopoverPresenter.hpp"

#include "Tarnwick/review/PopoverHost.hpp"

namespace tarnwick::PopoverPresenter {

QRect anchor(QRect rect, QRect bounds) {
    if (rect.width() <= 0 || rect.height() <= 0) {
        const QPoint middle(rect.x() + rect.width() / 2, rect.y() + rect.height() / 2);
        rect = QRect(middle.x() - 1, middle.y() - 1, 2, 2);
    }
    const QRect clipped = rect.intersected(bounds);
    return clipped.isEmpty() ? rect : clipped;
}

void show(CanvasPopovers& popovers, QWidget* content, QWidget* view, QRect rect) {
    // Closing precedes the visibility check, so a request from a hidden view still dismisses the
    // open popover.
    popovers.close();
    if (!view || !view->isVisible()) {
        delete content;
        return;
    }
    auto* host = new PopoverHost(popovers, content, width, view);
    popovers.show(host->handle());
    const QRect local = anchor(rect, view->rect());
    host->showAt(QRect(view->mapToGlobal(local.topLeft()), local.size()));
}

}  // namespace tarnwick::PopoverPresenter
