/*
 * Reads a whole file into a string through POSIX calls and reports a failed open, stat or read as
 * a std::system_error built from errno.
 */
#include "model/FileBytes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tarnwick {

std::string readFileBytes(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), file.string());
    // Set up as soon as the open succeeds, so the descriptor is closed on the return and on every
    // throw below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) throw std::system_error(errno, std::generic_category(), file.string());
    if (S_ISDIR(info.st_mode)) throw std::system_error(EISDIR, std::generic_category(), file.string());
    std::string bytes;
    // Only a hint against regrowth: the loop reads to end of file even when the size is zero or
    // has changed.
    if (info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            // A signal interrupted the call before any data arrived, so it is tried again.
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), file.string());
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

}  // namespace tarnwick
