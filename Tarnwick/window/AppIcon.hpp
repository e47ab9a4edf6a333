#pragma once
// The application's own icon, bundled with the program.

#include <QIcon>

namespace tarnwick::AppIcon {

QIcon icon();

}  // namespace tarnwick::AppIcon
