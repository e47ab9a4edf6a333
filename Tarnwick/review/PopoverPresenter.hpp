#pragma once
// Placeholder until popover presentation is built.

#include <QRect>
#include <QWidget>

#include "app/CanvasPopovers.hpp"

namespace tarnwick::PopoverPresenter {

// Shows `content` (300 wide) in a popup anchored to `rect` of `view`, as the one popover of `popovers`.
inline void show(CanvasPopovers& /*popovers*/, QWidget* content, QWidget* /*view*/, QRect /*rect*/) { delete content; }

}  // namespace tarnwick::PopoverPresenter
