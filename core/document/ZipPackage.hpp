#pragma once
// A ZIP archive held in memory as a plain list of entries, for the office package formats.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/Document.hpp"

namespace tarnwick {

class ZipPackage {
public:
    struct Entry {
        // The path inside the archive, as the reader decodes it (UTF-8).
        std::string path;
        // Uncompressed content; empty for directories and symbolic links.
        Bytes data;
        bool isDirectory = false;
        // Any method other than stored on reading; deflated on writing when true, stored otherwise.
        bool compressed = false;

        friend bool operator==(const Entry&, const Entry&) = default;
    };

    // In the source archive's central-directory order.
    std::vector<Entry> entries;

    ZipPackage() = default;
    // Reads every entry at once. Throws DocumentError::unreadable ("not a valid ZIP package",
    // "damaged entry <path>", ...); there is no partial package. With `checkMemory`, a package
    // whose entries unpack to more than a masking run can hold in memory throws
    // DocumentError::tooLarge before anything is inflated.
    explicit ZipPackage(std::span<const std::uint8_t> archive, bool checkMemory = true);

    // The data of the first entry with exactly this path (case-sensitive); null when none.
    const Bytes* dataAtPath(std::string_view path) const;
    // Replaces the data of the first entry with this path; unknown paths change nothing.
    void replaceData(Bytes data, std::string_view path);
    // A new archive with the entries in list order, all dated 2020-01-01 00:00:00.
    // Throws DocumentError::renderFailed.
    Bytes write() const;
};

}  // namespace tarnwick
