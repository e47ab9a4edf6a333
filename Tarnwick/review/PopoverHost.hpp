#pragma once
// The window of one open popover: a popup that closes when the user clicks elsewhere and tells
// the popover controller when it has closed.

#include <memory>

#include <QFrame>
#include <QPointer>

#include "app/CanvasPopovers.hpp"

namespace tarnwick {

class PopoverHost : public QFrame {
    Q_OBJECT

public:
    // Takes `content`, fixed to `width`; the window is a child of `owner`'s window.
    PopoverHost(CanvasPopovers& popovers, QWidget* content, int width, QWidget* owner);

    // What the controller keeps: closing it closes this window.
    const std::shared_ptr<Popover>& handle() const { return handle_; }
    QWidget* content() const { return content_; }

    // Below `anchor` (global coordinates), centred on it; above it when the screen has no room below.
    void showAt(const QRect& anchor);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    class Handle;
    CanvasPopovers& popovers_;
    QWidget* content_;
    std::shared_ptr<Popover> handle_;
    bool reported_ = false;
};

}  // namespace tarnwick
