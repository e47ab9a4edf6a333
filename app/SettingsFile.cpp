/*
 * Keeps settings in a map that is filled from disk once, at construction, and answers reads from
 * memory. Every set merges its values into the map and rewrites the whole file. Content that
 * cannot be used is moved aside, and its new path waits for takeUnreadable.
 */
#include "app/SettingsFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/document/SafeWrite.hpp"
#include "core/document/UserFolders.hpp"

namespace tarnwick {

std::int64_t DefaultsStore::integer(std::string_view key) const {
    const std::optional<nlohmann::json> stored = value(key);
    // A missing value, a string or a fraction such as 2.5 gives 0, so callers cannot tell these
    // from a stored 0.
    if (!stored || !stored->is_number_integer()) return 0;
    return stored->get<std::int64_t>();
}

SettingsFile::SettingsFile(std::filesystem::path file) : file_(std::move(file)) {
    std::ifstream in(file_, std::ios::binary);
    if (!in) return;
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions off, bad JSON yields a discarded value that is no object, so it takes the
    // same path as valid JSON of another kind, such as [1].
    nlohmann::json parsed = nlohmann::json::parse(text.str(), nullptr, false);
    if (parsed.is_object()) {
        for (auto& [key, stored] : parsed.items()) values_.emplace(key, stored);
        return;
    }
    // Never overwritten unseen: the user's terms may be in there.
    std::error_code error;
    std::filesystem::rename(file_, asidePath(), error);
    if (!error) unreadable_ = asidePath();
}

std::filesystem::path SettingsFile::defaultLocation() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // Only an absolute path counts; an empty or relative one falls back to the home folder.
    const std::filesystem::path base =
        config && config[0] == '/' ? std::filesystem::path(config) : currentHomeFolder() / ".config";
    return base / "tarnwick" / "settings.json";
}

std::optional<nlohmann::json> SettingsFile::value(std::string_view key) const {
    const auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

bool SettingsFile::set(const std::vector<std::pair<std::string, nlohmann::json>>& values) {
    // Memory changes before the write, so after a false return the new values still apply and go
    // out with the next successful set.
    for (const auto& [key, stored] : values) values_[key] = stored;
    nlohmann::json all = nlohmann::json::object();
    for (const auto& [key, stored] : values_) all[key] = stored;
    const std::string text = all.dump(2) + "\n";
    const std::filesystem::path folder = file_.parent_path();
    std::error_code error;
    // Only a folder made here is narrowed; an existing one keeps the user's choice.
    if (std::filesystem::create_directories(folder, error)) ::chmod(folder.c_str(), 0700);
    try {
        SafeWrite::Options options;
        options.permissionLimit = 0600;
        SafeWrite::replaceFile(file_, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, options);
        return true;
    } catch (const WriteError&) {
        return false;
    }
}

std::optional<std::filesystem::path> SettingsFile::keepAside() {
    std::error_code error;
    // Copies the file on disk, not the map, and replaces an earlier copy. A missing file counts as
    // an error and gives nothing.
    std::filesystem::copy_file(file_, asidePath(), std::filesystem::copy_options::overwrite_existing, error);
    if (error) return std::nullopt;
    ::chmod(asidePath().c_str(), 0600);
    return asidePath();
}

std::optional<std::filesystem::path> SettingsFile::takeUnreadable() { return std::exchange(unreadable_, std::nullopt); }

std::filesystem::path SettingsFile::asidePath() const {
    std::filesystem::path aside = file_;
    // Appends without a separator: settings.json becomes settings.json.bad in the same folder,
    // which keeps the rename within one directory.
    aside += ".bad";
    return aside;
}

}  // namespace tarnwick
