#pragma once
// The one way the program saves a file: a new file appears complete or not at all, never follows a
// link planted in the target folder, and leaves no temporary file behind. Copies never replace
// anything; only the program's own settings file is replaced as a whole.

#include <sys/types.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace tarnwick {

// A file that could not be saved, with the reason in the user's words ("the disk is full").
class WriteError : public std::exception {
public:
    explicit WriteError(int code);
    // The errno value behind it.
    int code() const { return code_; }
    const std::string& reason() const { return reason_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    int code_;
    std::string reason_;
    std::string message_;
};

namespace SafeWrite {

// Tells whether something (a dangling link too) already has this name.
using TakenTest = std::function<bool(const std::filesystem::path&)>;
// Gives the first name that the test does not call taken; asked again when the name it gave was
// taken by another writer in the meantime.
using NameChooser = std::function<std::filesystem::path(const TakenTest& taken)>;

struct Options {
    // The new file gets 0666 less the umask, and never a bit outside these.
    mode_t permissionLimit = 0666;
    // Random numbers for the temporary names; the system's random source when empty.
    std::function<std::uint64_t()> random;
};

// Writes `bytes` as a new file under the name `choose` gives and returns that path. The bytes go
// to a fresh temporary file in the same folder, are synced, and the file is renamed only where no
// other file is; the temporary file is removed on failure and when SIGINT or SIGTERM ends the
// process. Throws WriteError.
std::filesystem::path writeNewFile(std::span<const std::uint8_t> bytes, const NameChooser& choose,
                                   const Options& options = {});

// Writes `bytes` as the new content of `target` the same way, except that the finished file
// takes the place of whatever has that name (a link is replaced, never followed): readers see the
// old content or the new one, never a mix, also when the process is killed. Throws WriteError.
void replaceFile(const std::filesystem::path& target, std::span<const std::uint8_t> bytes, const Options& options = {});

// The masked copy of `source`: written into `folder` (the source's folder when empty) under the
// first free ".tarned." name, with no permission the source lacks. Throws WriteError.
std::filesystem::path writeMaskedCopy(const std::filesystem::path& source, const std::filesystem::path& folder,
                                      std::span<const std::uint8_t> bytes);
// The same under the name `choose` gives (a name the user picked, say).
std::filesystem::path writeMaskedCopy(const std::filesystem::path& source, std::span<const std::uint8_t> bytes,
                                      const NameChooser& choose);

// The temporary name for a file named `target`: hidden, within `nameLimit` bytes, cut only
// between UTF-8 characters, ending in the random part.
std::string temporaryName(std::string_view target, std::uint64_t random, std::size_t nameLimit);

}  // namespace SafeWrite

}  // namespace tarnwick
