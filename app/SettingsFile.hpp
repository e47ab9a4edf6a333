#pragma once
// The user's lasting settings: named JSON values kept in one private file that is replaced as a
// whole on every change.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/ThreadPolicy.hpp"

namespace tarnwick {

// Named values; also serves the model's thread setting.
class DefaultsStore : public UserDefaults {
public:
    std::int64_t integer(std::string_view key) const override;

    virtual std::optional<nlohmann::json> value(std::string_view key) const = 0;
    // Stores all of them in one write. Returns false when they could not be stored.
    virtual bool set(const std::vector<std::pair<std::string, nlohmann::json>>& values) = 0;
    // Keeps a copy of the stored values aside before they are replaced; where it went, or nothing
    // when there was nothing to keep or it could not be copied.
    virtual std::optional<std::filesystem::path> keepAside() = 0;
    // Where a store that could not be read at all was kept aside, once; nothing otherwise.
    virtual std::optional<std::filesystem::path> takeUnreadable() = 0;
};

// settings.json: a JSON object, mode 0600, in a folder only its user may enter.
class SettingsFile final : public DefaultsStore {
public:
    // Reads `file`; a file that is not a JSON object is moved aside as "<name>.bad" and the store
    // starts empty.
    explicit SettingsFile(std::filesystem::path file);

    // $XDG_CONFIG_HOME/tarnwick/settings.json, else ~/.config/tarnwick/settings.json.
    static std::filesystem::path defaultLocation();

    std::optional<nlohmann::json> value(std::string_view key) const override;
    bool set(const std::vector<std::pair<std::string, nlohmann::json>>& values) override;
    std::optional<std::filesystem::path> keepAside() override;
    std::optional<std::filesystem::path> takeUnreadable() override;

    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path asidePath() const;

    std::filesystem::path file_;
    std::map<std::string, nlohmann::json, std::less<>> values_;
    std::optional<std::filesystem::path> unreadable_;
};

}  // namespace tarnwick
