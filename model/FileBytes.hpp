#pragma once
// Whole-file reads for the model's files.

#include <filesystem>
#include <string>

namespace tarnwick {

// The file's bytes; throws std::system_error whose code carries the system's reason.
std::string readFileBytes(const std::filesystem::path& file);

}  // namespace tarnwick
