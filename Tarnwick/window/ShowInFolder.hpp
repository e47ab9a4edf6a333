#pragma once
// Shows files selected in the desktop's file manager.

#include <filesystem>
#include <functional>
#include <vector>

namespace tarnwick {

// How the views show files in the file manager; tests put their own in.
using RevealFiles = std::function<void(const std::vector<std::filesystem::path>&)>;

namespace ShowInFolder {

// Asks the file manager (org.freedesktop.FileManager1) to show the files selected; when no file
// manager answers, opens the first file's folder instead. Returns at once.
void reveal(const std::vector<std::filesystem::path>& files);

}  // namespace ShowInFolder

}  // namespace tarnwick
