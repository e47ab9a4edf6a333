#pragma once
// Lengths the desktop views share, the sizing rule for views hosted in a layout, and whole-percent
// progress steps.

#include <cstdint>
#include <optional>

namespace tarnwick {

// In pixels.
namespace LayoutMetrics {
inline constexpr double windowMinWidth = 940;
inline constexpr double windowMinHeight = 600;
inline constexpr double windowDefaultWidth = 1240;
inline constexpr double windowDefaultHeight = 780;
inline constexpr double sidebarMinWidth = 200;
inline constexpr double sidebarIdealWidth = 240;
inline constexpr double sidebarMaxWidth = 280;
inline constexpr double notesWidth = 340;
inline constexpr double paneMinHeight = 420;
inline constexpr double inspectorMinWidth = 260;
inline constexpr double inspectorIdealWidth = 300;
inline constexpr double inspectorMaxWidth = 316;
inline constexpr double popoverWidth = 300;
inline constexpr double progressWidth = 260;
inline constexpr double messageWidth = 320;

// Ideal sizes the hosted views ask for (each with a minimum of 0).
inline constexpr double canvasIdealWidth = 640;
inline constexpr double canvasIdealHeight = 480;
inline constexpr double fileViewerIdealWidth = 480;
inline constexpr double fileViewerIdealHeight = 320;
}  // namespace LayoutMetrics

namespace StableSize {
// A definite length for one axis: the proposal (at least the minimum) when there is one, else the
// ideal (at least the minimum). Bad minimums count as 0, bad ideals as the minimum.
double resolve(std::optional<double> proposal, double minimum, double ideal);
// Rounded to the display's pixel grid.
double pixelAligned(double length, double scale);
}  // namespace StableSize

// Scan progress in whole percents, published only when the shown number changes.
namespace ProgressSteps {
// 0 to 100: NaN and values up to 0 give 0, values above 1 give 100. The small allowance keeps
// 0.29 at 29 although 0.29 × 100 is a hair below 29 in binary.
int percent(double progress);
// percent / 100.
double quantize(double progress);
// The percent to publish, or nothing when it equals `previous`.
std::optional<int> next(double progress, std::optional<int> previous);
}  // namespace ProgressSteps

}  // namespace tarnwick
