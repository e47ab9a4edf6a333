#pragma once
// The private files that hold masked previews: one folder per launch, in it one folder per file and
// one numbered folder per rendered preview, so a preview being written never replaces the one a
// canvas still shows.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

class PreviewFiles {
public:
    // $XDG_RUNTIME_DIR/tarnwick/previews when that runtime folder is a private folder of this user,
    // else $XDG_CACHE_HOME (or ~/.cache)/tarnwick/previews.
    static std::filesystem::path defaultRoot();

    // Makes `root` (only this user may enter it), marks this launch as running with a lock that
    // lives as long as the store, and removes what launches that no longer run left under `root`.
    // Throws std::filesystem::filesystem_error when `root` is not a private folder of this user.
    PreviewFiles(std::filesystem::path root, std::string_view launchName);
    // Gives up the lock; the launch folder stays until `removeAll` or the next launch's cleanup.
    ~PreviewFiles();
    PreviewFiles(const PreviewFiles&) = delete;
    PreviewFiles& operator=(const PreviewFiles&) = delete;

    const std::filesystem::path& root() const { return root_; }
    const std::filesystem::path& sessionDirectory() const { return session_; }

    // Where a new preview may be written, in a fresh numbered folder made for it. Throws
    // std::filesystem::filesystem_error when the folders cannot be made.
    std::filesystem::path reserveURL(std::string_view folder, std::string_view fileName);
    // Reserves a place and writes `bytes` there as a file only this user may read. Throws
    // std::filesystem::filesystem_error or WriteError.
    std::filesystem::path save(std::string_view folder, std::string_view fileName, std::span<const std::uint8_t> bytes);
    // Deletes one preview with its numbered folder; nothing outside the launch folder.
    void remove(const std::filesystem::path& url);
    void removeFolder(std::string_view name);
    void removeAll();
    // The regular files anywhere under the launch folder.
    std::vector<std::filesystem::path> allFiles() const;

    // One path component: "/" and ":" become "_", "", "." and ".." become "_", and a name longer
    // than `limit` bytes is cut (between UTF-8 characters, keeping a short extension).
    static std::string sanitized(std::string_view name, std::size_t limit = 255);
    bool isInside(const std::filesystem::path& url) const;

private:
    void removeDeadLaunches();

    std::filesystem::path root_;
    std::string launchName_;
    std::filesystem::path session_;
    std::size_t nameLimit_ = 255;
    int launchLock_ = -1;
    std::mutex lock_;
    std::int64_t counter_ = 0;
};

}  // namespace tarnwick
