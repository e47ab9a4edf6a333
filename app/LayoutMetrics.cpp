/*
 * Pure functions that fit lengths to limits and the pixel grid and turn a fraction into whole
 * percents, with percent as the shared base of quantize and next.
 */
#include "app/LayoutMetrics.hpp"

#include <algorithm>
#include <cmath>

namespace tarnwick {

double StableSize::resolve(std::optional<double> proposal, double minimum, double ideal) {
    const double m = std::isfinite(minimum) && minimum >= 0 ? minimum : 0;
    if (proposal && !std::isnan(*proposal)) return std::max(*proposal, m);
    return std::max(m, std::isfinite(ideal) ? ideal : m);
}

double StableSize::pixelAligned(double length, double scale) {
    if (!std::isfinite(length) || !(scale > 0)) return length;
    // At scale 2, a length of 10.3 becomes 20.6, rounds to 21 and returns as 10.5.
    return std::round(length * scale) / scale;
}

int ProgressSteps::percent(double progress) {
    if (!(progress > 0)) return 0;
    return static_cast<int>(std::floor(std::min(progress, 1.0) * 100 + 1e-9));
}

double ProgressSteps::quantize(double progress) { return percent(progress) / 100.0; }

std::optional<int> ProgressSteps::next(double progress, std::optional<int> previous) {
    const int step = percent(progress);
    // An empty previous equals no step, so a first report goes out even at 0.
    if (previous == step) return std::nullopt;
    return step;
}

}  // namespace tarnwick
