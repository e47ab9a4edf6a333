/*
 * Puts popover content into a popup beside an anchor. The controller closes it through a handle,
 * and the close event reports that handle back once.
 */
#include "Tarnwick/review/PopoverHost.hpp"

#include <algorithm>
#include <utility>

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace tarnwick {

class PopoverHost::Handle final : public Popover {
public:
    explicit Handle(PopoverHost* host) : host_(host) {}
    void performClose() override {
        if (host_) host_->close();
    }

private:
    // The window deletes itself on closing, so this pointer clears and a late performClose() does
    // nothing.
    QPointer<PopoverHost> host_;
};

PopoverHost::PopoverHost(CanvasPopovers& popovers, QWidget* content, int width, QWidget* owner)
    : QFrame(owner ? owner->window() : nullptr, Qt::Popup), popovers_(popovers), content_(content),
      handle_(std::make_shared<Handle>(this)) {
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    content->setParent(this);
    content->setFixedWidth(width);
    layout->addWidget(content);
}

void PopoverHost::showAt(const QRect& anchor) {
    adjustSize();
    const QSize size = sizeHint().expandedTo(minimumSizeHint());
    QPoint at(anchor.center().x() - size.width() / 2, anchor.bottom() + 1);
    if (const QScreen* screen = QGuiApplication::screenAt(anchor.center())) {
        const QRect room = screen->availableGeometry();
        // On a screen 1000 high, a popup of 200 under an anchor from 950 to 970 would reach 1171,
        // so it moves up to 750.
        if (at.y() + size.height() > room.bottom() && anchor.top() - size.height() >= room.top())
            at.setY(anchor.top() - size.height());
        // The max keeps the bounds in order, as std::clamp requires, when the popup is wider than
        // the screen.
        at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() - size.width())));
    }
    move(at);
    show();
}

void PopoverHost::closeEvent(QCloseEvent* event) {
    QFrame::closeEvent(event);
    if (event->isAccepted() && !std::exchange(reported_, true)) popovers_.didClose(handle_.get());
}

}  // namespace tarnwick
