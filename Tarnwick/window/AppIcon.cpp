/*
 * Loads the window icon from an SVG in the compiled-in resources.
 */
#include "Tarnwick/window/AppIcon.hpp"

namespace tarnwick::AppIcon {

QIcon icon() { return QIcon(QStringLiteral(":/window/tarnwick.svg")); }

}  // namespace tarnwick::AppIcon
