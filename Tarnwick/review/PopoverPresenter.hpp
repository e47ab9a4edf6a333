#pragma once
// Shows the review's popovers (the highlight and the selection popover) over a canvas: 300 wide,
// below the anchor, closed by a click elsewhere, at most one at a time through CanvasPopovers.

#include <QRect>
#include <QWidget>

#include "app/CanvasPopovers.hpp"

namespace tarnwick::PopoverPresenter {

inline constexpr int width = 300;

// Shows `content` in a popup anchored to `rect` of `view`, as the one popover of `popovers`. The
// open popover closes first; a view that is not on screen gets none (`content` is deleted).
void show(CanvasPopovers& popovers, QWidget* content, QWidget* view, QRect rect);

// The rectangle a popover points at: an empty rect becomes a 2 × 2 square at its middle, then it
// is clipped to `bounds` unless nothing of it is left.
QRect anchor(QRect rect, QRect bounds);

}  // namespace tarnwick::PopoverPresenter
