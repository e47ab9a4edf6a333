/*
 * Chooses a format by file extension, reads the file's bytes and has the format turn them into a
 * document. The registry keeps its formats in order of registration and searches them from the
 * back. Opening settles the format before the file is touched, then reads it, checks the size
 * against the memory budget and only then parses. Reading accepts regular files alone and judges
 * the descriptor it has already opened. The messages for whole-file errors and the default way of
 * handing out a copy's text in pieces are also here.
 */
#include "core/document/Document.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/document/MemoryBudget.hpp"
#include "core/document/Unicode.hpp"

namespace tarnwick {

namespace {

std::string messageFor(DocumentError::Kind kind, const std::string& payload) {
    switch (kind) {
        case DocumentError::Kind::unsupportedFormat:
            if (payload.empty()) return "Tarnwick can't open this kind of files yet.";
            return "Tarnwick can't open ." + payload + " files yet.";
        case DocumentError::Kind::unreadable:
            return "The file couldn't be read: " + payload;
        case DocumentError::Kind::renderFailed:
            return "The masked copy couldn't be written: " + payload;
        case DocumentError::Kind::encrypted:
            return "This file is password-protected. Remove the password, then try again.";
        case DocumentError::Kind::tooLarge:
            return "This file is too large to mask on this computer: " + payload + ".";
    }
    // Reached only by a value outside the enumeration, since each enumerator returns above.
    return payload;
}

// A pipe would block the read and a device never end it: only regular files are read.
void requireRegularFile(mode_t mode) {
    if (S_ISDIR(mode)) throw DocumentError::unreadable("it is a folder");
    if (!S_ISREG(mode)) throw DocumentError::unreadable("it is not a regular file");
}

std::string lowercaseUtf8(std::string_view text) {
    return unicode::toUtf8(unicode::lowercased(unicode::fromUtf8(text)));
}

}  // namespace

// The message is built from the members, as the parameter has been moved from by then; this relies
// on message_ being declared last.
DocumentError::DocumentError(Kind kind, std::string payload)
    : kind_(kind), payload_(std::move(payload)), message_(messageFor(kind_, payload_)) {}

FormatRegistry::FormatRegistry(std::vector<std::shared_ptr<const DocumentFormat>> formats) {
    registerContentsOf(formats);
}

void FormatRegistry::registerFormat(std::shared_ptr<const DocumentFormat> format) {
    if (!format) return;
    // The view borrows from the new format, which the parameter keeps alive even if the same
    // object is erased from the list below.
    const std::string_view id = format->identifier();
    // A format with a known identifier replaces the old one and moves to the end, so it also gains
    // precedence for shared extensions.
    std::erase_if(formats_, [&](const auto& f) { return f->identifier() == id; });
    formats_.push_back(std::move(format));
}

void FormatRegistry::registerContentsOf(const std::vector<std::shared_ptr<const DocumentFormat>>& formats) {
    for (const auto& f : formats) registerFormat(f);
}

std::set<std::string> FormatRegistry::allFileExtensions() const {
    std::set<std::string> all;
    for (const auto& f : formats_) all.insert(f->fileExtensions().begin(), f->fileExtensions().end());
    return all;
}

const DocumentFormat* FormatRegistry::formatForExtension(std::string_view extension) const {
    // Only the key is lower-cased, so a format must list its extensions in lower case to be found.
    const std::string key = lowercaseUtf8(extension);
    for (auto it = formats_.rbegin(); it != formats_.rend(); ++it)
        if ((*it)->fileExtensions().count(key)) return it->get();
    return nullptr;
}

const DocumentFormat* FormatRegistry::formatFor(const std::filesystem::path& file) const {
    return formatForExtension(lowercasedExtension(file));
}

std::shared_ptr<MaskableDocument> FormatRegistry::open(const std::filesystem::path& file) const {
    const std::string extension = lowercasedExtension(file);
    const DocumentFormat* format = formatForExtension(extension);
    if (!format) throw DocumentError::unsupportedFormat(extension);
    Bytes data = readFile(file);
    MemoryBudget::require(data.size());
    return format->open(std::move(data), extension);
}

std::string lowercasedExtension(const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    const auto dot = name.rfind('.');
    // "report.tar.GZ" gives "gz", while "README" and ".profile" give nothing because a leading dot
    // doesn't start an extension.
    if (dot == std::string::npos || dot == 0) return std::string();
    return lowercaseUtf8(std::string_view(name).substr(dot + 1));
}

void checkRegularFile(const std::filesystem::path& file) {
    struct stat info;
    // stat follows symbolic links, so a link is judged by its target.
    if (::stat(file.c_str(), &info) == 0) requireRegularFile(info.st_mode);
}

Bytes readFile(const std::filesystem::path& file) {
    // Opened without waiting, so a pipe put in place of the file cannot block before fstat sees it.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) throw std::system_error(errno, std::generic_category());
    // Closes the descriptor on every way out, the exceptions below included.
    const struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info;
    if (::fstat(fd, &info) != 0) throw std::system_error(errno, std::generic_category());
    // Checks the open descriptor rather than the path, so the file that was checked is the one
    // that is read.
    requireRegularFile(info.st_mode);
    // Clears only the non-blocking flag and keeps the others, so that the reads below wait for
    // data as usual.
    if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        throw std::system_error(errno, std::generic_category());
    Bytes data;
    // Just a starting capacity: the loop reads to the end of the file, even if its size has
    // changed since.
    data.reserve(static_cast<std::size_t>(info.st_size));
    std::uint8_t buffer[1 << 16];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            // A signal interrupted the read before any data arrived, so it is simply tried again.
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category());
        }
        if (n == 0) break;
        data.insert(data.end(), buffer, buffer + n);
    }
    return data;
}

std::optional<MaskableDocument::TextPieces> MaskableDocument::outputTextPieces(const Bytes& rendered) const {
    std::optional<std::u16string> text = outputText(rendered);
    if (!text) return std::nullopt;
    // std::function needs a copyable callable; sharing the text keeps copies of it cheap, though
    // each copy counts its own position.
    auto held = std::make_shared<const std::u16string>(std::move(*text));
    return TextPieces([held, at = std::size_t{0}](std::u16string& out, std::size_t units) mutable {
        if (at >= held->size()) return false;
        // At least one unit is taken, since a request for 0 would otherwise return true forever
        // without advancing. A text of 5 units asked for 2 at a time comes as 2, 2 and 1, then
        // false.
        const std::size_t n = std::min(std::max<std::size_t>(units, 1), held->size() - at);
        out.append(*held, at, n);
        at += n;
        return true;
    });
}

}  // namespace tarnwick
