#pragma once
// Where the privacy-filter model files and the ONNX Runtime library live.

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// The process environment as a name-to-value map.
using Environment = std::map<std::string, std::string, std::less<>>;
Environment processEnvironment();

// The application's own folders, each absent when it does not exist.
struct ApplicationFolders {
    // "<prefix>/share/tarnwick" of an installed program, or "resources" of the build tree it runs from.
    std::optional<std::filesystem::path> resources;
    // "<prefix>/lib/tarnwick" of an installed program, or "resources/runtime" of the build tree.
    std::optional<std::filesystem::path> privateLibraries;

    static ApplicationFolders forExecutable(const std::filesystem::path& executable);
    // For the running program.
    static ApplicationFolders current();
};

namespace ModelLocator {

inline constexpr const char* modelFile = "model_q4.onnx";
inline constexpr std::array<const char*, 4> requiredFiles{"model_q4.onnx", "model_q4.onnx_data", "tokenizer.json",
                                                          "config.json"};
// Relative to a candidate folder, tried in this order.
inline constexpr std::array<const char*, 2> libraryPaths{"linux-x64/libonnxruntime.so.1", "libonnxruntime.so.1"};
inline constexpr const char* resourcesModelFolder = "PrivacyFilter";
inline constexpr const char* developmentModelFolder = "Models/PrivacyFilter";
inline constexpr const char* developmentLibraryFolder = "Models/onnxruntime";
inline constexpr const char* modelDirectoryVariable = "TARNWICK_MODEL_DIR";
inline constexpr const char* libraryVariable = "TARNWICK_ORT_LIBRARY";
// Only when this is "1" are the development folders searched: they would otherwise load
// code and model files from wherever the program was started.
inline constexpr const char* developmentPathsVariable = "TARNWICK_DEV_PATHS";

// The first folder holding all required files: the override folder, the resources' model
// folder, then (when enabled) the development folders. `start` only steers the development search.
std::optional<std::filesystem::path> modelDirectory(const ApplicationFolders& folders, const Environment& environment,
                                                    const std::optional<std::filesystem::path>& start = std::nullopt);
// The override file as given (not tested), else the first library file found in the private
// libraries folder, then (when enabled) the development folders.
std::optional<std::filesystem::path> runtimeLibrary(const ApplicationFolders& folders, const Environment& environment,
                                                    const std::optional<std::filesystem::path>& start = std::nullopt);
// The start folder (the working folder when none) and its three nearest ancestors, nearest first.
std::vector<std::filesystem::path> developmentRoots(const std::optional<std::filesystem::path>& start = std::nullopt);

}  // namespace ModelLocator

}  // namespace tarnwick
