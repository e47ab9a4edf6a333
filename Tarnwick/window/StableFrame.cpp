/*
 * Reports size hints computed from the lengths given at construction, without asking the content,
 * and stretches the content over the whole frame on every resize.
 */
#include "Tarnwick/window/StableFrame.hpp"

#include <cmath>

#include "app/LayoutMetrics.hpp"

namespace tarnwick {

StableFrame::StableFrame(QWidget* content, double minWidth, double minHeight, std::optional<double> idealWidth,
                         std::optional<double> idealHeight, QWidget* parent)
    : QWidget(parent),
      content_(content),
      minWidth_(minWidth),
      minHeight_(minHeight),
      idealWidth_(idealWidth),
      idealHeight_(idealHeight) {
    // Reparenting makes the frame the owner, so the content is deleted with it.
    content_->setParent(this);
    content_->move(0, 0);
}

QSize StableFrame::sizeHint() const {
    // Without an ideal length the minimum stands in for it. Results are rounded up, since
    // truncation would lose part of a pixel: 219.5 becomes 220.
    const double width = StableSize::resolve(std::nullopt, minWidth_, idealWidth_.value_or(minWidth_));
    const double height = StableSize::resolve(std::nullopt, minHeight_, idealHeight_.value_or(minHeight_));
    return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height))};
}

QSize StableFrame::minimumSizeHint() const {
    return {static_cast<int>(std::ceil(StableSize::resolve(0.0, minWidth_, minWidth_))),
            static_cast<int>(std::ceil(StableSize::resolve(0.0, minHeight_, minHeight_)))};
}

void StableFrame::resizeEvent(QResizeEvent*) { content_->setGeometry(rect()); }

}  // namespace tarnwick
