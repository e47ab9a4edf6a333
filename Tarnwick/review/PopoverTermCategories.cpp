/*
 * Uses the shared category title converted from UTF-8, except for the custom category, which gets
 * a fixed text.
 */
#include "Tarnwick/review/PopoverTermCategories.hpp"

#include "Tarnwick/review/PopoverStyle.hpp"

namespace tarnwick::PopoverTermCategories {

QString title(EntityCategory category) {
    if (category == EntityCategory::custom) return QStringLiteral("Other");
    return PopoverStyle::fromView(tarnwick::title(category));
}

}  // namespace tarnwick::PopoverTermCategories
