/*
 * Keeps preview files in one folder per launch under a shared root that only the user may enter.
 * The constructor takes the launch's lock and clears out what launches no longer running have left
 * behind. After that, reserveURL() hands out a numbered folder for each file, save() writes into
 * one, and the remove functions delete only inside the launch's own folder. Their deletion errors
 * are dropped.
 */
#include "core/preview/PreviewFiles.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <system_error>

#include "core/document/SafeWrite.hpp"
#include "core/document/UserFolders.hpp"

namespace tarnwick {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const char* what, const fs::path& path, int code) {
    throw fs::filesystem_error(what, path, std::error_code(code, std::generic_category()));
}

// Makes the missing folders of `path`, each one only its user may enter.
void makeFolders(const fs::path& path) {
    struct stat info;
    if (::lstat(path.c_str(), &info) == 0) return;
    if (path.has_parent_path() && path.parent_path() != path) makeFolders(path.parent_path());
    // Another process may make the same folder between the check and this call, so EEXIST is not a
    // failure.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) fail("cannot make the preview folder", path, errno);
}

// Another user could have made the folder first, or put a link there: only a real folder of ours
// will do, and nobody else may enter it.
void requirePrivateFolder(const fs::path& path) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) fail("cannot read the preview folder", path, errno);
    if (!S_ISDIR(info.st_mode)) fail("the preview folder is not a folder", path, ENOTDIR);
    if (info.st_uid != ::geteuid()) fail("the preview folder belongs to another user", path, EACCES);
    if ((info.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0)
        fail("cannot make the preview folder private", path, errno);
}

// Only tests, where requirePrivateFolder() also tightens the mode, so defaultRoot() can pass over
// an unsuitable folder without changing it.
bool isPrivateFolder(const char* path) {
    struct stat info;
    return ::lstat(path, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

int openLock(const fs::path& path, int flags) {
    // The lock belongs to the open file, so O_CLOEXEC keeps a program started from here from
    // holding it on. O_NOFOLLOW refuses a link in the lock's place.
    return ::open(path.c_str(), flags | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
}

constexpr std::string_view lockSuffix = ".lock";
constexpr std::string_view rootLockName = ".lock";

}  // namespace

fs::path PreviewFiles::defaultRoot() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/' && isPrivateFolder(runtime))
        return fs::path(runtime) / "tarnwick" / "previews";
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const fs::path base = cache && cache[0] == '/' ? fs::path(cache) : currentHomeFolder() / ".cache";
    return base / "tarnwick" / "previews";
}

PreviewFiles::PreviewFiles(fs::path root, std::string_view launchName) {
    root_ = fs::absolute(root).lexically_normal();
    // A root given with a trailing slash has an empty file name after normalizing; the parent path
    // is the same folder without the slash.
    if (root_.has_relative_path() && !root_.has_filename()) root_ = root_.parent_path();
    makeFolders(root_);
    requirePrivateFolder(root_);
    const long limit = ::pathconf(root_.c_str(), _PC_NAME_MAX);
    nameLimit_ = limit > 0 ? static_cast<std::size_t>(limit) : 255;
    // Leaves room for ".lock", so with a limit of 255 bytes the launch name gets at most 250 and
    // its lock file's name still fits.
    launchName_ = sanitized(launchName, nameLimit_ - lockSuffix.size());
    session_ = root_ / launchName_;

    // Launches start and clean up one at a time, so a cleanup never meets a launch that has not
    // taken its own lock yet.
    const int rootLock = openLock(root_ / rootLockName, O_CREAT);
    if (rootLock < 0) fail("cannot lock the preview folder", root_, errno);
    ::flock(rootLock, LOCK_EX);
    launchLock_ = openLock(root_ / (launchName_ + std::string(lockSuffix)), O_CREAT);
    // Does not wait: a running launch with the same name makes this fail at once. The error is
    // saved here because the calls below may overwrite errno.
    const int error = launchLock_ < 0 ? errno : ::flock(launchLock_, LOCK_EX | LOCK_NB) != 0 ? errno : 0;
    if (error == 0) removeDeadLaunches();
    ::close(rootLock);
    if (error != 0) {
        // The destructor does not run when the constructor throws, so the descriptor is closed by
        // hand.
        if (launchLock_ >= 0) ::close(launchLock_);
        fail("cannot lock this launch's preview folder", session_, error);
    }
}

// Gives up the lock but leaves the launch's folder in place. Unless removeAll() has emptied it, a
// later launch with another name clears it away.
PreviewFiles::~PreviewFiles() {
    ::unlink((root_ / (launchName_ + std::string(lockSuffix))).c_str());
    ::close(launchLock_);
}

// Everything under the root but the lock and what belongs to launches still running: their lock
// files are locked for as long as they run.
void PreviewFiles::removeDeadLaunches() {
    std::error_code error;
    // A folder and its lock file reduce to the same owner name, and the set keeps it once. The
    // names are gathered first, so nothing is deleted while the folder is being listed.
    std::set<std::string> owners;
    for (fs::directory_iterator it(root_, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        if (name == rootLockName) continue;
        if (name.size() > lockSuffix.size() && name.ends_with(lockSuffix)) name.resize(name.size() - lockSuffix.size());
        if (name != launchName_) owners.insert(std::move(name));
    }
    for (const std::string& owner : owners) {
        const fs::path lockPath = root_ / (owner + std::string(lockSuffix));
        // Opens without creating. An owner with no lock file gives -1, and its folder is removed
        // as well.
        const int lock = openLock(lockPath, 0);
        if (lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
            ::close(lock);
            continue;  // that launch still runs
        }
        fs::remove_all(root_ / owner, error);
        ::unlink(lockPath.c_str());
        if (lock >= 0) ::close(lock);
    }
}

// Makes one path component of at most `limit` bytes, keeping a short extension. With a limit of
// 10, "quarterly.pdf" becomes "quarte.pdf".
std::string PreviewFiles::sanitized(std::string_view name, std::size_t limit) {
    std::string out(name);
    for (char& c : out)
        if (c == '/' || c == ':') c = '_';
    if (out.empty() || out == "." || out == "..") return "_";
    if (out.size() <= limit) return out;
    std::string extension;
    // A dot in first place marks a hidden file, not an extension, and the extension must leave
    // room for at least one byte before it.
    if (const std::size_t dot = out.rfind('.'); dot != std::string::npos && dot > 0 && out.size() - dot <= 32 &&
                                                out.size() - dot < limit)
        extension = out.substr(dot);
    // The cut then moves back over UTF-8 continuation bytes, so it does not split a character.
    std::size_t length = limit - extension.size();
    while (length > 0 && (static_cast<unsigned char>(out[length]) & 0xC0) == 0x80) --length;
    return out.substr(0, length) + extension;
}

// Compares normalized text, so ".." is resolved but links are not followed. The closing slash
// keeps a sibling such as "ab" from passing for "a", and the session folder itself is not inside.
bool PreviewFiles::isInside(const fs::path& url) const {
    const std::string path = fs::absolute(url).lexically_normal().string();
    std::string prefix = session_.string();
    if (!prefix.ends_with('/')) prefix += '/';
    return path.size() > prefix.size() && path.starts_with(prefix);
}

// Creates the numbered folder but not the file. The number is never reused by this object, so
// equal file names do not collide, and only the counter needs the lock.
fs::path PreviewFiles::reserveURL(std::string_view folder, std::string_view fileName) {
    std::int64_t n = 0;
    {
        std::lock_guard guard(lock_);
        n = ++counter_;
    }
    const fs::path numbered = session_ / sanitized(folder, nameLimit_) / std::to_string(n);
    makeFolders(numbered);
    return numbered / sanitized(fileName, nameLimit_);
}

fs::path PreviewFiles::save(std::string_view folder, std::string_view fileName, std::span<const std::uint8_t> bytes) {
    const fs::path url = reserveURL(folder, fileName);
    SafeWrite::Options options;
    options.permissionLimit = 0600;
    // Offers the reserved path whether or not it is taken, since the number already sets it apart.
    return SafeWrite::writeNewFile(bytes, [&](const SafeWrite::TakenTest&) { return url; }, options);
}

// Expects a file path as reserveURL() returns it and removes its numbered folder too. Given the
// numbered folder itself, it would delete the folder above with all its numbers.
void PreviewFiles::remove(const fs::path& url) {
    if (!isInside(url)) return;
    const fs::path file = fs::absolute(url).lexically_normal();
    const fs::path folder = file.parent_path();
    std::error_code error;
    if (isInside(folder))
        fs::remove_all(folder, error);
    else
        fs::remove(file, error);
}

void PreviewFiles::removeFolder(std::string_view name) {
    std::error_code error;
    // Cleans the name just as reserveURL() does, so both reach the same folder and ".." cannot
    // lead out of the session.
    fs::remove_all(session_ / sanitized(name, nameLimit_), error);
}

// The lock and the counter stay as they are, so files can be reserved again afterwards and
// makeFolders() brings the session folder back.
void PreviewFiles::removeAll() {
    std::error_code error;
    fs::remove_all(session_, error);
}

std::vector<fs::path> PreviewFiles::allFiles() const {
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::recursive_directory_iterator it(session_, error), end; !error && it != end; it.increment(error)) {
        std::error_code statusError;
        // Looks at the entry itself, not at a link's target, so links are not listed. A session
        // folder that does not exist yet gives an empty list.
        const fs::file_status status = it->symlink_status(statusError);
        if (!statusError && fs::is_regular_file(status)) files.push_back(it->path());
    }
    return files;
}

}  // namespace tarnwick
