#pragma once
// The categories offered for a term the user adds from a selection or from the inspector.

#include <array>

#include <QString>

#include "core/document/EntityCategory.hpp"

namespace tarnwick::PopoverTermCategories {

inline constexpr std::array<EntityCategory, 7> offered{
    EntityCategory::person,          EntityCategory::organization,  EntityCategory::location,
    EntityCategory::address,         EntityCategory::businessAddress, EntityCategory::accountNumber,
    EntityCategory::custom,
};

// The category's title; the custom one reads "Other".
QString title(EntityCategory category);

}  // namespace tarnwick::PopoverTermCategories
