/*
 * Converts a document by running the soffice program once per call inside a private temporary
 * folder. The input bytes are written there, the program runs in its own process group under a
 * time limit, and the file it leaves in the output folder is read back as the result. Success is
 * judged by that file, not by the exit status. The folder object lives for the whole call, so
 * input, profile, log and output are removed on every way out.
 */
#include "platform/richtext/LibreOfficeConverter.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <thread>
#include <vector>

extern char** environ;

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

// A 0700 folder of this conversion alone, removed with everything in it.
class PrivateFolder {
public:
    PrivateFolder() {
        std::string pattern = (fs::temp_directory_path() / "tarnwick-office-XXXXXX").string();
        // mkdtemp replaces the X's in place, so the pattern holds the real name afterwards. On
        // failure the path stays empty, which the destructor and the caller both check.
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~PrivateFolder() {
        // The overload taking an error code is used so that a failed removal does not throw out of
        // the destructor.
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

bool writePrivately(const fs::path& file, const Bytes& bytes) {
    // O_EXCL makes the call fail if the name already exists, so an existing file is never
    // overwritten.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may accept fewer bytes than offered, so each round continues from what is already
        // done.
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written <= 0) {
            ::close(fd);
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    // The result of close counts as well, because some file systems report a write error only
    // then.
    return ::close(fd) == 0;
}

// A converted file that is missing or not a regular file counts as a failed conversion.
std::optional<Bytes> readWhole(const fs::path& file) {
    try {
        return readFile(file);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Runs `arguments` in a process group of its own; false when it could not start or ran over
// `limit`. The whole group is killed either way, so no helper process outlives the call.
std::optional<bool> runGroup(const fs::path& program, const std::vector<std::string>& arguments, const fs::path& log,
                             std::chrono::milliseconds limit) {
    // These pointers lead into the strings of `arguments`, which must stay unchanged until the
    // spawn. The list has to end with a null pointer.
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Has to follow the opening of descriptor 1, so that error output lands in the same log.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // The child would otherwise inherit the signals blocked in the calling thread.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Group 0 means a new group whose id is the child's own pid, which is what lets the kill below
    // address it as -pid. Both attributes take effect only through the flags.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    const int started = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // An empty result means the program never started, as distinct from false for an overrun
    // limit.
    if (started != 0) return std::nullopt;

    // Wait without reaping, so the group's id stays the leader's until the group is killed.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool finished = false;
    for (;;) {
        siginfo_t info{};
        // With WNOHANG, waitid also returns 0 when nothing has ended yet. The zeroed `info` and
        // the pid check tell the two cases apart.
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
            finished = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(-pid, SIGKILL);
    int status = 0;
    // Reaps the leader, retrying when a signal interrupts the wait. The status itself is not used.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return finished;
}

// A file URL for a local path; bytes outside the unreserved set are percent-encoded.
std::string fileURL(const fs::path& path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (const char c : path.string()) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            url.push_back(c);
        } else {
            // A space (0x20) becomes "%20", its high half first. The unsigned byte keeps the shift
            // and the table index within 0 to 15.
            url.push_back('%');
            url.push_back(hex[byte >> 4]);
            url.push_back(hex[byte & 0xF]);
        }
    }
    return url;
}

}  // namespace

LibreOfficeConverter::LibreOfficeConverter() : program_(findProgram()), timeLimit_(std::chrono::minutes(2)) {}

std::optional<fs::path> LibreOfficeConverter::findProgram() {
    const char* path = std::getenv("PATH");
    std::string_view folders = path ? path : "/usr/bin:/bin";
    while (!folders.empty()) {
        const auto colon = folders.find(':');
        const std::string_view folder = folders.substr(0, colon);
        folders = colon == std::string_view::npos ? std::string_view() : folders.substr(colon + 1);
        // Empty entries, as in "/a::/b", are skipped rather than taken as the current directory.
        // The first folder with an executable match wins.
        if (folder.empty()) continue;
        const fs::path candidate = fs::path(folder) / "soffice";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

LibreOfficeConverter::Result LibreOfficeConverter::convert(const Bytes& input, std::string_view fromExtension,
                                                           std::string_view toExtension, std::string_view filter) const {
    if (!program_) return {Outcome::notInstalled, {}};
    PrivateFolder folder;
    if (folder.path().empty()) return {Outcome::failed, {}};
    const fs::path source = folder.path() / ("input." + std::string(fromExtension));
    const fs::path out = folder.path() / "out";
    const fs::path profile = folder.path() / "profile";
    if (!writePrivately(source, input) || ::mkdir(out.c_str(), 0700) != 0 || ::mkdir(profile.c_str(), 0700) != 0)
        return {Outcome::failed, {}};

    // The profile of its own keeps this run apart from any office instance using the regular one.
    // The separate output folder keeps the result from colliding with the input when both
    // extensions are equal.
    const std::vector<std::string> arguments = {
        program_->string(), "--headless", "--invisible", "--norestore", "--nologo", "--nodefault", "--nolockcheck",
        "-env:UserInstallation=" + fileURL(profile),
        "--convert-to", std::string(toExtension) + ":" + std::string(filter),
        "--outdir", out.string(), source.string()};
    const std::optional<bool> finished = runGroup(*program_, arguments, folder.path() / "log", timeLimit_);
    if (!finished) return {Outcome::notInstalled, {}};
    if (!*finished) return {Outcome::timedOut, {}};
    // The program keeps the base name and swaps the extension, so input.docx converted to pdf is
    // expected at out/input.pdf.
    auto bytes = readWhole(out / ("input." + std::string(toExtension)));
    if (!bytes || bytes->empty()) return {Outcome::failed, {}};
    return {Outcome::converted, std::move(*bytes)};
}

}  // namespace tarnwick
