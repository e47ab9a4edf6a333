/*
 * Keeps at most one popover, letting it go on request or once it is reported closed.
 */
#include "app/CanvasPopovers.hpp"

namespace tarnwick {

void CanvasPopovers::show(std::shared_ptr<Popover> popover) {
    owner_.check();
    close();
    popover_ = std::move(popover);
}

void CanvasPopovers::close() {
    owner_.check();
    // Forgotten first: closing may report back through didClose.
    if (const std::shared_ptr<Popover> closing = std::move(popover_)) closing->performClose();
}

// A late report from a popover that has already been replaced matches nothing, so the newer one
// stays current.
void CanvasPopovers::didClose(const Popover* popover) {
    owner_.check();
    if (popover_ && popover_.get() == popover) popover_.reset();
}

std::function<void()> CanvasPopovers::closeAction() const {
    return [weak = std::weak_ptr<CanvasPopovers*>(self_)] {
        if (const auto self = weak.lock()) (*self)->close();
    };
}

}  // namespace tarnwick
