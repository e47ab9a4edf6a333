#pragma once
// What the application asks of the desktop and the system: file panels and facts about the
// machine. The desktop supplies the real ones; tests supply their own.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "model/ModelLocator.hpp"

namespace tarnwick {

struct PanelRequest {
    std::string title;
    std::string prompt;
    // Empty: the panel's own choice.
    std::filesystem::path startFolder;
    // Save panels: the name offered.
    std::string proposedName;
    // Open panels: the file name extensions that may be chosen (without dots); empty: any file.
    std::vector<std::string> extensions;
};

// Modal file choosers; each returns nothing when the user cancels.
class FilePanels {
public:
    virtual ~FilePanels() = default;
    // One file or more.
    virtual std::vector<std::filesystem::path> chooseFiles(const PanelRequest& request) = 0;
    virtual std::optional<std::filesystem::path> chooseSaveLocation(const PanelRequest& request) = 0;
    // One folder; the panel may offer to make a new one.
    virtual std::optional<std::filesystem::path> chooseFolder(const PanelRequest& request) = 0;
};

struct SystemInformation {
    std::filesystem::path homeFolder;
    Environment environment;
    // More than 8 GiB of memory.
    bool hasLargeMemory = false;

    // This process's home folder ($HOME, else the password database) and environment; the memory
    // flag comes from the platform layer.
    static SystemInformation read(bool hasLargeMemory);
};

}  // namespace tarnwick
