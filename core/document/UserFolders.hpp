#pragma once
// The current user's folders.

#include <filesystem>

namespace tarnwick {

// $HOME when set and absolute, else the user's entry in the password database.
std::filesystem::path currentHomeFolder();

}  // namespace tarnwick
