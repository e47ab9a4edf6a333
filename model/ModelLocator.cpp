/*
 * Turns the executable's path and the environment into concrete locations for the model folder and
 * the runtime library. Folder discovery yields optional resource and library folders; the two
 * lookups then build a candidate list in order of preference and test it against the disk. Nothing
 * is cached, so each call sees the disk as it is at that moment. File system errors count as "not
 * there" and are not thrown.
 */
#include "model/ModelLocator.hpp"

#include <unistd.h>

#include <system_error>

// Declared at global scope: inside the namespace this would name a different variable from the C
// library's.
extern char** environ;

namespace tarnwick {

namespace fs = std::filesystem;

Environment processEnvironment() {
    Environment environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        // The split is at the first '=', so "A=b=c" gives "A" the value "b=c". emplace keeps the
        // first entry when a name occurs twice.
        environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return environment;
}

namespace {

bool fileExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

bool isDirectory(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

// The view points into the map's own string, so it must not outlive the environment. A variable
// set to nothing still counts as present.
std::optional<std::string_view> variable(const Environment& environment, std::string_view name) {
    auto it = environment.find(name);
    if (it == environment.end()) return std::nullopt;
    return std::string_view(it->second);
}

// An override path: a relative one counts from the working folder.
fs::path overridePath(std::string_view value) {
    std::error_code error;
    fs::path absolute = fs::absolute(fs::path(value), error);
    return error ? fs::path(value) : absolute;
}

bool developmentPathsEnabled(const Environment& environment) {
    return variable(environment, ModelLocator::developmentPathsVariable) == "1";
}

}  // namespace

// For "/opt/x/bin/tool" the prefix is "/opt/x". An installed layout wins over a build tree, and it
// returns even when the library folder is missing.
ApplicationFolders ApplicationFolders::forExecutable(const fs::path& executable) {
    ApplicationFolders folders;
    const fs::path bin = executable.parent_path();
    const fs::path prefix = bin.parent_path();
    if (isDirectory(prefix / "share" / "tarnwick")) {
        folders.resources = prefix / "share" / "tarnwick";
        if (isDirectory(prefix / "lib" / "tarnwick")) folders.privateLibraries = prefix / "lib" / "tarnwick";
        return folders;
    }
    // Run from a build tree: its root is the nearest folder with a CMake cache.
    for (fs::path folder = bin; !folder.empty(); folder = folder.parent_path()) {
        if (fileExists(folder / "CMakeCache.txt")) {
            if (isDirectory(folder / "resources")) folders.resources = folder / "resources";
            if (isDirectory(folder / "resources" / "runtime")) folders.privateLibraries = folder / "resources" / "runtime";
            break;
        }
        // The parent of "/" is "/" itself, so without this check the walk would never end for an
        // absolute path; a relative one ends at the empty path.
        if (folder == folder.parent_path()) break;
    }
    return folders;
}

ApplicationFolders ApplicationFolders::current() {
    std::error_code error;
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (error) return ApplicationFolders{};
    return forExecutable(executable);
}

namespace ModelLocator {

std::vector<fs::path> developmentRoots(const std::optional<fs::path>& start) {
    fs::path folder;
    if (start) {
        folder = *start;
    } else {
        std::error_code error;
        folder = fs::current_path(error);
        if (error) folder = ".";
    }
    std::vector<fs::path> roots;
    // From "/a/b/c" this gives "/a/b/c", "/a/b", "/a" and "/"; starting nearer the root repeats
    // "/".
    for (int i = 0; i < 4; ++i) {
        roots.push_back(folder);
        folder = folder.parent_path();
    }
    return roots;
}

std::optional<fs::path> modelDirectory(const ApplicationFolders& folders, const Environment& environment,
                                       const std::optional<fs::path>& start) {
    std::vector<fs::path> candidates;
    // The override is just the first candidate here: if it lacks a required file, the search goes
    // on to the next folder.
    if (auto value = variable(environment, modelDirectoryVariable)) candidates.push_back(overridePath(*value));
    if (folders.resources) candidates.push_back(*folders.resources / resourcesModelFolder);
    if (developmentPathsEnabled(environment))
        for (const fs::path& root : developmentRoots(start)) candidates.push_back(root / developmentModelFolder);
    for (const fs::path& candidate : candidates) {
        bool complete = true;
        for (const char* file : requiredFiles) {
            if (!fileExists(candidate / file)) {
                complete = false;
                break;
            }
        }
        if (complete) return candidate;
    }
    return std::nullopt;
}

std::optional<fs::path> runtimeLibrary(const ApplicationFolders& folders, const Environment& environment,
                                       const std::optional<fs::path>& start) {
    // Unlike the model folder, a library override ends the search at once, so a wrong path shows
    // up when loading and is not silently replaced by another library.
    if (auto value = variable(environment, libraryVariable)) return overridePath(*value);
    std::vector<fs::path> candidates;
    if (folders.privateLibraries) candidates.push_back(*folders.privateLibraries);
    if (developmentPathsEnabled(environment))
        for (const fs::path& root : developmentRoots(start)) candidates.push_back(root / developmentLibraryFolder);
    // Folder order outranks name order: both relative paths are tried in one folder before the
    // next folder is looked at.
    for (const fs::path& folder : candidates)
        for (const char* relative : libraryPaths)
            if (fileExists(folder / relative)) return folder / relative;
    return std::nullopt;
}

}  // namespace ModelLocator

}  // namespace tarnwick
