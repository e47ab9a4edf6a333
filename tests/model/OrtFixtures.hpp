#pragma once
// The ONNX Runtime library the tests run against, and tiny model folders made by the
// repository's generator script.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/model/ModelFixtures.hpp"

namespace fixtures {

// TARNWICK_ORT_LIBRARY when set, else the library scripts/setup.sh puts into resources/.
inline std::filesystem::path ortLibrary() {
    const char* chosen = std::getenv("TARNWICK_ORT_LIBRARY");
    return chosen && *chosen ? std::filesystem::path(chosen) : std::filesystem::path(TARNWICK_TEST_ORT_LIBRARY);
}

// Fails the test (not skips it) when the library is missing: these tests are the only check
// that the runtime binding works.
#define TARNWICK_REQUIRE_ORT()                                                                               \
    ASSERT_TRUE(std::filesystem::exists(fixtures::ortLibrary()))                                             \
        << "ONNX Runtime library missing at " << fixtures::ortLibrary() << ": run scripts/setup.sh"

// Writes a tiny model folder with make-test-model.py and the given options; true on success.
inline bool makeTestModel(const std::filesystem::path& folder, const std::string& options = "") {
    const std::string command = std::string("/usr/bin/python3 '") + TARNWICK_TEST_MODEL_SCRIPT + "' '" +
                                folder.string() + "' " + options + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

#define TARNWICK_MAKE_TEST_MODEL(folder, options) \
    ASSERT_TRUE(fixtures::makeTestModel(folder, options)) << "make-test-model.py " << (options) << " failed"

}  // namespace fixtures
