#include "core/document/ZipPackage.hpp"

#include <zip.h>

#include <algorithm>
#include <array>
#include <memory>
#include <unordered_set>

#include "core/document/MemoryBudget.hpp"

namespace tarnwick {

namespace {

constexpr std::size_t chunkSize = 16384;

// Limits against decompression bombs: every entry is held inflated in memory.
constexpr std::uint64_t maxEntrySize = 512ull << 20;
constexpr std::uint64_t maxTotalSize = 2ull << 30;
constexpr std::int64_t maxEntries = 100000;
constexpr std::uint64_t ratioCheckedAbove = 1ull << 20;
constexpr std::uint64_t maxRatio = 1000;
// Never trust a declared size for more than this much up-front allocation.
constexpr std::uint64_t maxReserve = 8ull << 20;

// 2020-01-01 00:00:00 as MS-DOS date and time fields.
constexpr zip_uint16_t fixedDosDate = ((2020 - 1980) << 9) | (1 << 5) | 1;
constexpr zip_uint16_t fixedDosTime = 0;

// Unix mode in the high half; the low byte carries the MS-DOS directory flag.
constexpr zip_uint32_t unixTypeMask = 0170000;
constexpr zip_uint32_t unixDirectory = 0040000;
constexpr zip_uint32_t unixSymlink = 0120000;
constexpr zip_uint32_t fileAttributes = (0100644u << 16);
constexpr zip_uint32_t directoryAttributes = (0040755u << 16) | 0x10u;

bool isMarkupPath(std::string_view path) {
    const auto dot = path.rfind('.');
    if (dot == std::string_view::npos) return false;
    std::string extension(path.substr(dot + 1));
    for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return extension == "xml" || extension == "rels" || extension == "vml";
}

DocumentError notAZip() { return DocumentError::unreadable("not a valid ZIP package"); }
DocumentError damaged(const std::string& path) { return DocumentError::unreadable("damaged entry " + path); }
// An entry refused for its size or its compression ratio is most likely a decompression bomb, not damage.
DocumentError tooLarge() { return DocumentError::unreadable("too large when unpacked"); }

struct ArchiveCloser {
    void operator()(zip_t* zip) const { zip_discard(zip); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct FileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using OpenFile = std::unique_ptr<zip_file_t, FileCloser>;

struct SourceReleaser {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};
using Source = std::unique_ptr<zip_source_t, SourceReleaser>;

enum class Kind { file, directory, other };

Kind kindOf(zip_t* zip, zip_uint64_t index, std::string_view path) {
    if (!path.empty() && path.back() == '/') return Kind::directory;
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(zip, index, 0, &system, &attributes) == 0 &&
        (system == ZIP_OPSYS_UNIX || system == ZIP_OPSYS_OS_X)) {
        const zip_uint32_t type = (attributes >> 16) & unixTypeMask;
        if (type == unixDirectory) return Kind::directory;
        if (type == unixSymlink) return Kind::other;
    }
    return Kind::file;
}

struct Listed {
    Kind kind;
    zip_uint64_t size;
};

// Reads exactly `declared` bytes and then the end of the entry, which is where the reader
// checks the CRC. More or fewer bytes than declared make the entry damaged.
Bytes extract(zip_t* zip, zip_uint64_t index, zip_uint64_t declared, const std::string& path) {
    OpenFile file(zip_fopen_index(zip, index, 0));
    if (!file) throw damaged(path);
    Bytes data;
    data.reserve(static_cast<std::size_t>(std::min(declared, maxReserve)));
    std::array<std::uint8_t, chunkSize> chunk;
    for (;;) {
        const zip_uint64_t left = declared - data.size();
        // Once everything declared is in, ask for one byte more: it must be the end.
        const zip_uint64_t want = left == 0 ? 1 : std::min<zip_uint64_t>(left, chunkSize);
        const zip_int64_t got = zip_fread(file.get(), chunk.data(), want);
        if (got < 0) throw damaged(path);
        if (got == 0) break;
        if (left == 0) throw damaged(path);
        data.insert(data.end(), chunk.data(), chunk.data() + got);
    }
    if (data.size() != declared) throw damaged(path);
    return data;
}

}  // namespace

ZipPackage::ZipPackage(std::span<const std::uint8_t> archive, bool checkMemory) {
    // The reader takes zero bytes for an empty archive; an empty file is no package.
    if (archive.empty()) throw notAZip();

    zip_error_t error;
    zip_error_init(&error);
    Source source(zip_source_buffer_create(archive.data(), archive.size(), 0, &error));
    Archive zip;
    if (source) zip.reset(zip_open_from_source(source.get(), ZIP_RDONLY, &error));
    zip_error_fini(&error);
    if (!zip) throw notAZip();
    source.release();  // the archive owns it now

    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    if (count < 0) throw notAZip();
    if (count > maxEntries) throw DocumentError::unreadable("too many entries");

    // Every limit is checked on the directory before anything is inflated.
    std::vector<Listed> listed;
    listed.reserve(static_cast<std::size_t>(count));
    entries.reserve(static_cast<std::size_t>(count));
    std::unordered_set<std::string_view> seen;
    seen.reserve(static_cast<std::size_t>(count));
    zip_uint64_t total = 0;
    // Markup parts are read for their text; the others (images, embedded files) are only carried over.
    zip_uint64_t markup = 0;
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(zip.get(), i, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME)) throw notAZip();
        Entry entry;
        entry.path = stat.name;
        // A later replaceData would reach only the first of two equal paths.
        if (seen.count(entry.path)) throw DocumentError::unreadable("duplicate entry " + entry.path);
        const Kind kind = kindOf(zip.get(), i, entry.path);
        const bool sized = (stat.valid & ZIP_STAT_SIZE) && (stat.valid & ZIP_STAT_COMP_SIZE);
        if (kind == Kind::file) {
            if (!sized || !(stat.valid & ZIP_STAT_COMP_METHOD)) throw damaged(entry.path);
            if (stat.comp_size > archive.size()) throw damaged(entry.path);
            if (stat.size > maxEntrySize) throw tooLarge();
            if (stat.size > ratioCheckedAbove && stat.size > maxRatio * std::max<zip_uint64_t>(stat.comp_size, 1))
                throw tooLarge();
            total += stat.size;
            if (isMarkupPath(entry.path)) markup += stat.size;
            if (total > maxTotalSize) throw tooLarge();
        }
        entry.isDirectory = kind == Kind::directory;
        entry.compressed = (stat.valid & ZIP_STAT_COMP_METHOD) && stat.comp_method != ZIP_CM_STORE;
        entries.push_back(std::move(entry));
        seen.insert(entries.back().path);
        listed.push_back({kind, kind == Kind::file ? stat.size : 0});
    }
    if (checkMemory) MemoryBudget::require(markup, total - markup);

    for (std::size_t i = 0; i < entries.size(); ++i)
        if (listed[i].kind == Kind::file) entries[i].data = extract(zip.get(), i, listed[i].size, entries[i].path);
}

const Bytes* ZipPackage::dataAtPath(std::string_view path) const {
    for (const Entry& entry : entries)
        if (entry.path == path) return &entry.data;
    return nullptr;
}

void ZipPackage::replaceData(Bytes data, std::string_view path) {
    for (Entry& entry : entries)
        if (entry.path == path) {
            entry.data = std::move(data);
            return;
        }
}

namespace {

// The end-of-central-directory record alone: the reader's writer produces nothing at all
// for an archive without entries.
Bytes emptyArchive() {
    Bytes bytes(22, 0);
    bytes[0] = 'P';
    bytes[1] = 'K';
    bytes[2] = 5;
    bytes[3] = 6;
    return bytes;
}

bool addEntry(zip_t* zip, const ZipPackage::Entry& entry) {
    // The library's names are C strings.
    if (entry.path.find('\0') != std::string::npos) return false;
    const bool directory = entry.isDirectory;
    zip_source_t* source = directory ? zip_source_buffer(zip, nullptr, 0, 0)
                                     : zip_source_buffer(zip, entry.data.data(), entry.data.size(), 0);
    if (!source) return false;
    const zip_int64_t index = zip_file_add(zip, entry.path.c_str(), source, 0);
    if (index < 0) {
        zip_source_free(source);
        return false;
    }
    const auto at = static_cast<zip_uint64_t>(index);
    const zip_int32_t method = !directory && entry.compressed ? ZIP_CM_DEFLATE : ZIP_CM_STORE;
    return zip_set_file_compression(zip, at, method, 0) == 0 &&
           zip_file_set_dostime(zip, at, fixedDosTime, fixedDosDate, 0) == 0 &&
           zip_file_set_external_attributes(zip, at, 0, ZIP_OPSYS_UNIX,
                                            directory ? directoryAttributes : fileAttributes) == 0;
}

}  // namespace

Bytes ZipPackage::write() const {
    if (entries.empty()) return emptyArchive();

    zip_error_t error;
    zip_error_init(&error);
    Source buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
    Archive zip;
    if (buffer) zip.reset(zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error));
    zip_error_fini(&error);
    if (!zip) throw DocumentError::renderFailed("could not create ZIP archive");
    // One reference for the archive, ours stays to read the bytes after closing.
    zip_source_keep(buffer.get());

    for (const Entry& entry : entries)
        if (!addEntry(zip.get(), entry)) throw DocumentError::renderFailed("could not write " + entry.path);

    // Compression and writing happen here.
    if (zip_close(zip.get()) != 0) throw DocumentError::renderFailed("could not create ZIP archive");
    zip.release();

    const auto none = [] { return DocumentError::renderFailed("empty archive"); };
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_source_stat(buffer.get(), &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE) || stat.size == 0) throw none();
    if (zip_source_open(buffer.get()) != 0) throw none();
    Bytes bytes(static_cast<std::size_t>(stat.size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const zip_int64_t got = zip_source_read(buffer.get(), bytes.data() + done, bytes.size() - done);
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    zip_source_close(buffer.get());
    if (done != bytes.size()) throw none();
    return bytes;
}

}  // namespace tarnwick
