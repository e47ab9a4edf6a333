/*
 * Saves bytes by writing them to a hidden temporary file in the target's folder, syncing it and
 * then renaming it, so that the final name appears with complete content. The public functions
 * differ in who chooses the name, which permission bits are allowed and whether an existing file
 * may be replaced, and they end in the local write(). That opens the folder once and creates and
 * renames relative to its descriptor. A Temporary owns the file until renamed() is called, and
 * lists its name in liveSlots for the signal handler. Failures travel as errno values in a
 * WriteError.
 */
#include "core/document/SafeWrite.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <system_error>

#include "core/document/UncheckedContent.hpp"

namespace tarnwick {

namespace {

// The result lands in the middle of WriteError's sentence, so it starts in lower case and has no
// full stop.
std::string reasonFor(int code) {
    switch (code) {
        case EACCES:
        case EPERM:
        case EROFS:
            return "the folder is read-only";
        case ENOSPC:
        case EDQUOT:
            return "the disk is full";
        case EFBIG:
            return "the file is too large for this disk";
        case ENAMETOOLONG:
            return "the file name is too long";
        case ENOENT:
        case ENOTDIR:
            return "the folder doesn't exist";
        // Reached when 100 random temporary names all existed, or when write() kept losing the
        // chosen name to other writers.
        case EEXIST:
            return "no free name was left";
        default:
            break;
    }
    std::string text = std::generic_category().message(code);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

// Temporary files that a signal ending the process must take along. The handler only reads
// slots marked live, and unlinkat is safe to call from it.
struct LiveSlot {
    // A slot goes from free to busy to live and back to free. Busy keeps other threads off while
    // the folder and name are filled in, and keeps the handler from unlinking a half-copied name.
    enum : int { free = 0, busy = 1, live = 2 };
    std::atomic<int> state{free};
    int folder = -1;
    char name[NAME_MAX + 1] = {};
};
std::array<LiveSlot, 32> liveSlots;
constexpr std::array<int, 2> cleanedSignals = {SIGINT, SIGTERM};

extern "C" void removeLiveTemporaries(int signal) {
    for (LiveSlot& slot : liveSlots)
        if (slot.state.load(std::memory_order_acquire) == LiveSlot::live) ::unlinkat(slot.folder, slot.name, 0);
    // The signal's default action ends the process once the handler returns.
    struct sigaction fallback = {};
    // A signal is blocked while its own handler runs, so the raise below stays pending until the
    // return. The default action has to be back by then, or the handler would be entered again.
    fallback.sa_handler = SIG_DFL;
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);
}

// Only signals that would end the process anyway: one that is ignored, or that the program handles
// itself, is left as it is.
void installSignalCleanup() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int signal : cleanedSignals) {
            struct sigaction current = {};
            if (::sigaction(signal, nullptr, &current) != 0) continue;
            // With SA_SIGINFO the handler is stored in sa_sigaction, so sa_handler says nothing
            // and the flag is tested first.
            if ((current.sa_flags & SA_SIGINFO) || current.sa_handler != SIG_DFL) continue;
            struct sigaction cleanup = {};
            cleanup.sa_handler = removeLiveTemporaries;
            sigemptyset(&cleanup.sa_mask);
            // Both signals are held back while either is handled, so the second can't interrupt
            // the walk over the slots on the same thread.
            for (int other : cleanedSignals) sigaddset(&cleanup.sa_mask, other);
            ::sigaction(signal, &cleanup, nullptr);
        }
    });
}

struct Descriptor {
    int fd = -1;
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

// A temporary file in an open folder; removed unless it was renamed away.
class Temporary {
public:
    // The folder descriptor is borrowed and must stay open longer than this object, whose
    // destructor unlinks relative to it. write() declares its Descriptor first for that reason.
    explicit Temporary(int folder) : folder_(folder) { installSignalCleanup(); }
    ~Temporary() {
        if (fd_ >= 0) ::close(fd_);
        if (!name_.empty() && !renamed_) ::unlinkat(folder_, name_.c_str(), 0);
        // Comes after the unlink, so that a signal in between still finds the name.
        unregister();
    }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;

    // O_EXCL with O_NOFOLLOW: a name that exists, a link included, is never opened.
    void create(std::string_view target, std::size_t nameLimit, const std::function<std::uint64_t()>& random) {
        // Each attempt draws a new random name. Only EEXIST is worth another try; other errors end
        // the loop at once.
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = SafeWrite::temporaryName(target, random(), nameLimit);
            // Registered before it exists: a signal may reach any thread, at any moment after this.
            enregister(name);
            // The mode stays 0600 until write() sets the final one, so other users can't read the
            // content while it is being written.
            const int fd = ::openat(folder_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd >= 0) {
                fd_ = fd;
                name_ = std::move(name);
                return;
            }
            const int error = errno;
            unregister();
            if (error != EEXIST) throw WriteError(error);
        }
        throw WriteError(EEXIST);
    }

    int fd() const { return fd_; }
    const std::string& name() const { return name_; }

    void close() {
        // The member is cleared before closing, so the destructor can't close the same number
        // again if this throws; another thread may already have been given it. Linux releases the
        // descriptor on EINTR too, so that isn't an error.
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0 && errno != EINTR) throw WriteError(errno);
    }

    void renamed() {
        renamed_ = true;
        unregister();
    }

private:
    void enregister(const std::string& name) {
        if (name.size() > NAME_MAX) return;
        for (std::size_t i = 0; i < liveSlots.size(); ++i) {
            int expected = LiveSlot::free;
            // The exchange claims the slot in one step: of two threads that see it free, one gets
            // it and the other moves on.
            if (!liveSlots[i].state.compare_exchange_strong(expected, LiveSlot::busy)) continue;
            liveSlots[i].folder = folder_;
            std::copy(name.begin(), name.end(), liveSlots[i].name);
            liveSlots[i].name[name.size()] = '\0';
            // Pairs with the acquire load in the handler: whoever sees the slot live also sees its
            // folder and name.
            liveSlots[i].state.store(LiveSlot::live, std::memory_order_release);
            slot_ = static_cast<int>(i);
            return;
        }
        // Every slot in use: this file is still removed on failure, only not on a signal.
    }
    void unregister() {
        if (slot_ < 0) return;
        liveSlots[static_cast<std::size_t>(slot_)].state.store(LiveSlot::free, std::memory_order_release);
        slot_ = -1;
    }

    int folder_;
    int fd_ = -1;
    std::string name_;
    bool renamed_ = false;
    int slot_ = -1;
};

std::uint64_t systemRandom() {
    std::uint64_t value = 0;
    // A failed or short read falls through to std::random_device, which is one shared object here
    // and so needs the lock.
    if (::getrandom(&value, sizeof value, 0) == static_cast<ssize_t>(sizeof value)) return value;
    static std::mutex lock;
    static std::random_device device;
    std::lock_guard guard(lock);
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

// The umask without changing it (umask() can only be read by setting it, which races with other
// threads). Unknown: the narrowest.
mode_t processUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8) & 0777);
    return 077;
}

// write() may take fewer bytes than it is given, so the loop goes on from what was taken. An empty
// span writes nothing.
void writeAll(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw WriteError(errno);
        }
        done += static_cast<std::size_t>(n);
    }
}

// Renames without replacing; where the file system has no such rename, a hard link does the same.
int renameNoReplace(int folder, const std::string& from, const std::string& to) {
    if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // linkat fails with EEXIST when the name is there, as the rename would. Until the unlink the
    // file has both names.
    if (::linkat(folder, from.c_str(), folder, to.c_str(), 0) != 0) return errno;
    ::unlinkat(folder, from.c_str(), 0);
    return 0;
}

}  // namespace

WriteError::WriteError(int code)
    : code_(code), reason_(reasonFor(code)), message_("The copy couldn't be saved: " + reason_ + ".") {}

namespace SafeWrite {

// For example, "report.pdf" with random 0 and a limit of 255 gives ".report.pdf.00000000.part":
// the suffix takes 14 bytes and the leading dot one, which leaves room for 240 of the target's.
std::string temporaryName(std::string_view target, std::uint64_t random, std::size_t nameLimit) {
    static constexpr char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string suffix = ".";
    for (int i = 0; i < 8; ++i) {
        suffix += digits[random % 62];
        random /= 62;
    }
    suffix += ".part";
    const std::size_t room = nameLimit > suffix.size() + 1 ? nameLimit - suffix.size() - 1 : 0;
    std::size_t length = std::min(room, target.size());
    // Steps back while the first byte cut off is a UTF-8 continuation byte, so a two-byte
    // character cut after its first byte goes entirely.
    while (length > 0 && length < target.size() && (static_cast<unsigned char>(target[length]) & 0xC0) == 0x80)
        --length;
    return "." + std::string(target.substr(0, length)) + suffix;
}

namespace {

std::filesystem::path write(std::span<const std::uint8_t> bytes, const NameChooser& choose, const Options& options,
                            bool replace) {
    // Names lost to another writer stay taken even if that file has gone again, so the chooser
    // moves on to a new one.
    std::set<std::filesystem::path> takenMeanwhile;
    const TakenTest taken = [&](const std::filesystem::path& candidate) {
        struct stat info;
        return ::lstat(candidate.c_str(), &info) == 0 || takenMeanwhile.count(candidate) > 0;
    };
    std::filesystem::path target = choose(taken);
    const std::filesystem::path folder = target.parent_path();
    const Descriptor directory(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.fd < 0) throw WriteError(errno);
    const long limit = ::fpathconf(directory.fd, _PC_NAME_MAX);
    const std::size_t nameLimit = limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;

    Temporary temporary(directory.fd);
    temporary.create(target.filename().string(), nameLimit, options.random ? options.random : systemRandom);
    writeAll(temporary.fd(), bytes);
    // fchmod isn't narrowed by the umask, so it is taken off here: umask 022 and a limit of 0640
    // give 0644 and then 0640.
    if (::fchmod(temporary.fd(), 0666 & ~processUmask() & options.permissionLimit) != 0) throw WriteError(errno);
    // Must come before the rename; otherwise a crash could leave the final name on a file whose
    // bytes never reached the disk.
    if (::fsync(temporary.fd()) != 0) throw WriteError(errno);
    temporary.close();

    if (replace) {
        if (::renameat(directory.fd, temporary.name().c_str(), directory.fd, target.filename().c_str()) != 0)
            throw WriteError(errno);
    }
    for (int attempt = 0; !replace; ++attempt) {
        const int error = renameNoReplace(directory.fd, temporary.name(), target.filename().string());
        if (error == 0) break;
        if (error != EEXIST || attempt == 100) throw WriteError(error);
        // Another writer took the name since it was chosen.
        takenMeanwhile.insert(target);
        // Only the file name of the new choice is used, as the temporary file lives in the folder
        // already opened.
        target = folder / choose(taken).filename();
    }
    temporary.renamed();
    // The copy is complete either way; this only makes the new name survive a crash.
    ::fsync(directory.fd);
    return target;
}

}  // namespace

std::filesystem::path writeNewFile(std::span<const std::uint8_t> bytes, const NameChooser& choose,
                                   const Options& options) {
    return write(bytes, choose, options, false);
}

void replaceFile(const std::filesystem::path& target, std::span<const std::uint8_t> bytes, const Options& options) {
    write(bytes, [&](const TakenTest&) { return target; }, options, true);
}

std::filesystem::path writeMaskedCopy(const std::filesystem::path& source, std::span<const std::uint8_t> bytes,
                                      const NameChooser& choose) {
    struct stat info;
    Options options;
    // When the source can't be examined, the copy is readable and writable by its owner alone.
    options.permissionLimit = ::stat(source.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0600;
    return writeNewFile(bytes, choose, options);
}

std::filesystem::path writeMaskedCopy(const std::filesystem::path& source, const std::filesystem::path& folder,
                                      std::span<const std::uint8_t> bytes) {
    return writeMaskedCopy(source, bytes, [&](const TakenTest& taken) {
        return OutputNaming::availableMaskedURL(source, folder, taken);
    });
}

}  // namespace SafeWrite

}  // namespace tarnwick
