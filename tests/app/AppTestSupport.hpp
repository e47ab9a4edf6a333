/*
 * Names the folder after the running test, so it needs a current test and two tests don't share
 * one.
 */
#pragma once
// A private scratch folder per test, removed afterwards.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tarnwick::testing {

inline std::filesystem::path scratchFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("tarnwick-app-") + info->test_suite_name() + "-" + info->name();
    // Parameterised tests have slashes in their names, which would otherwise create nested
    // folders.
    for (char& c : name)
        if (c == '/') c = '_';
    std::filesystem::path folder = std::filesystem::temp_directory_path() / name;
    // Clears what an interrupted earlier run left.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

struct ScratchFolder {
    std::filesystem::path path = scratchFolder();
    ~ScratchFolder() {
        std::error_code error;
        // Restores access a test may have taken away, so removal can succeed; errors are ignored
        // because destructors must not throw.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, error);
        std::filesystem::remove_all(path, error);
    }
};

}  // namespace tarnwick::testing
