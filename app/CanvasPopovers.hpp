#pragma once
// The one popover a review canvas may show at a time.

#include <functional>
#include <memory>

#include "app/MainQueue.hpp"

namespace tarnwick {

// A popover as the desktop shows it.
class Popover {
public:
    virtual ~Popover() = default;
    // Closes it with its usual animation; the desktop then reports `CanvasPopovers::didClose`.
    virtual void performClose() = 0;
};

class CanvasPopovers {
public:
    CanvasPopovers() = default;
    CanvasPopovers(const CanvasPopovers&) = delete;
    CanvasPopovers& operator=(const CanvasPopovers&) = delete;

    // Closes the current popover and keeps `popover` as the one shown.
    void show(std::shared_ptr<Popover> popover);
    // Closes the current popover, if any, and forgets it.
    void close();
    // A popover closed (the user clicked elsewhere, say): forgotten when it is the current one.
    void didClose(const Popover* popover);
    // `close` for the popover's own buttons; does nothing once the controller is gone.
    std::function<void()> closeAction() const;

    const std::shared_ptr<Popover>& current() const { return popover_; }

private:
    OwningThread owner_;
    std::shared_ptr<Popover> popover_;
    // Lets close actions outlive the controller.
    std::shared_ptr<CanvasPopovers*> self_ = std::make_shared<CanvasPopovers*>(this);
};

}  // namespace tarnwick
