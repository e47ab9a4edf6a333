#include "app/SystemServices.hpp"

#include "core/document/UserFolders.hpp"

namespace tarnwick {

SystemInformation SystemInformation::read(bool hasLargeMemory) {
    return SystemInformation{currentHomeFolder(), processEnvironment(), hasLargeMemory};
}

}  // namespace tarnwick
