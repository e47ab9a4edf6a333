#pragma once
// Parts of a document that could not be checked, and the names of masked copies.

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick {

struct UncheckedContent {
    std::string title;
    std::string summary;
    std::vector<std::string> locations;
    std::string reason;

    static UncheckedContent image(bool timedOut, std::string reason);
    // Pages counted from 1.
    static UncheckedContent scannedPages(std::vector<std::int64_t> pages, bool timedOut, std::string reason);
    // The confirmation asked before exporting files with unchecked parts.
    static std::string exportConfirmation(const std::vector<std::pair<std::string, UncheckedContent>>& items);

    friend bool operator==(const UncheckedContent&, const UncheckedContent&) = default;
};

// "a, b and c".
std::string joinedList(const std::vector<std::string>& items);

namespace OutputNaming {

// The masked copy beside the source: "Invoice.pdf" -> "Invoice.tarned.pdf".
std::filesystem::path maskedURL(const std::filesystem::path& source);
// The first free masked name in `folder` (the source's folder when empty); never the source itself.
std::filesystem::path availableMaskedURL(const std::filesystem::path& source, const std::filesystem::path& folder,
                                         const std::function<bool(const std::filesystem::path&)>& exists);

}  // namespace OutputNaming

}  // namespace tarnwick
