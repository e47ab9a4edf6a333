/*
 * Builds the messages shown when an image or scanned pages could not be checked, and picks file
 * names for masked copies. The factories fill a title, a summary and locations, and pass the
 * caller's reason through unchanged; exportConfirmation later puts those titles or summaries into
 * one question. The naming half works on paths alone and learns from a callback whether a name is
 * taken.
 */
#include "core/document/UncheckedContent.hpp"

#include <algorithm>

namespace tarnwick {

namespace {

std::string recognitionCause(bool timedOut) {
    return timedOut ? "Text recognition stopped responding" : "Text recognition is unavailable on this Mac";
}

}  // namespace

UncheckedContent UncheckedContent::image(bool timedOut, std::string reason) {
    return UncheckedContent{"This image wasn\u2019t checked",
                            recognitionCause(timedOut) +
                                ", so the text in this image couldn\u2019t be checked. Look through it yourself before "
                                "you share it.",
                            {"Image"},
                            std::move(reason)};
}

// Pages {7, 3} give the title "2 scanned pages weren't checked", the phrase "scanned pages 3 and
// 7" and the locations "Page 3" and "Page 7". Duplicates are kept and counted. The list is taken
// by value, so sorting leaves the caller's order alone.
UncheckedContent UncheckedContent::scannedPages(std::vector<std::int64_t> pages, bool timedOut, std::string reason) {
    std::stable_sort(pages.begin(), pages.end());
    std::vector<std::string> numbers;
    std::vector<std::string> locations;
    for (std::int64_t p : pages) {
        numbers.push_back(std::to_string(p));
        locations.push_back("Page " + std::to_string(p));
    }
    std::string phrase, title, pronoun;
    if (pages.size() == 1) {
        phrase = "scanned page " + numbers.front();
        title = "A scanned page wasn\u2019t checked";
        pronoun = "it";
    } else {
        phrase = "scanned pages " + joinedList(numbers);
        title = std::to_string(pages.size()) + " scanned pages weren\u2019t checked";
        pronoun = "them";
    }
    std::string summary = recognitionCause(timedOut) + ", so " + phrase + " couldn\u2019t be checked. Look through " +
                          pronoun + " yourself before you share the file.";
    return UncheckedContent{std::move(title), std::move(summary), std::move(locations), std::move(reason)};
}

std::string UncheckedContent::exportConfirmation(const std::vector<std::pair<std::string, UncheckedContent>>& items) {
    static const std::string closing =
        "The masked copy may still contain personal data there. Export only if you have checked it yourself.";
    // A single file has room for its full summary; several files get one bullet each with just the
    // title.
    if (items.size() == 1) {
        return "Tarnwick couldn\u2019t check all of \u201C" + items.front().first + "\u201D. " +
               items.front().second.summary + "\n\n" + closing;
    }
    std::string text = "Tarnwick couldn\u2019t check all of these files:\n";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += "\n";
        text += "\u2022 " + items[i].first + ": " + items[i].second.title;
    }
    return text + "\n\n" + closing;
}

std::string joinedList(const std::vector<std::string>& items) {
    if (items.empty()) return std::string();
    if (items.size() == 1) return items.front();
    std::string out;
    // Stops before the last item, which is joined with "and" below: {"3", "5", "9"} becomes "3, 5
    // and 9".
    for (std::size_t i = 0; i + 1 < items.size(); ++i) {
        if (i > 0) out += ", ";
        out += items[i];
    }
    return out + " and " + items.back();
}

namespace OutputNaming {

namespace {

// Extension and stem the way a file name's "path extension" is understood: text after the
// last dot, unless the dot starts the name.
std::pair<std::string, std::string> stemAndExtension(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    // ".profile", "notes." and "README" count as having no extension and stay whole, while
    // "archive.tar.gz" splits into "archive.tar" and "gz".
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {name, std::string()};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

// Purely lexical apart from the current directory: "." and ".." are folded away, but symbolic
// links are not resolved.
std::filesystem::path standardized(const std::filesystem::path& path) {
    return std::filesystem::absolute(path).lexically_normal();
}

}  // namespace

std::filesystem::path maskedURL(const std::filesystem::path& source) {
    const auto [stem, extension] = stemAndExtension(source);
    const std::string name = extension.empty() ? stem + ".tarned" : stem + ".tarned." + extension;
    return source.parent_path() / name;
}

// For "Invoice.pdf" the candidates are "Invoice.tarned.pdf", "Invoice.tarned 2.pdf",
// "Invoice.tarned 3.pdf" and so on. The source is compared separately, so it is skipped even if
// `exists` reports its path as free. The loop ends only when `exists` returns false for some
// candidate.
std::filesystem::path availableMaskedURL(const std::filesystem::path& source, const std::filesystem::path& folder,
                                         const std::function<bool(const std::filesystem::path&)>& exists) {
    const std::filesystem::path target = folder.empty() ? source.parent_path() : folder;
    const auto [stem, extension] = stemAndExtension(source);
    const std::filesystem::path sourceKey = standardized(source);
    std::filesystem::path candidate = target / maskedURL(source).filename();
    for (std::int64_t counter = 2;; ++counter) {
        if (!exists(candidate) && standardized(candidate) != sourceKey) return candidate;
        const std::string number = std::to_string(counter);
        candidate = target / (extension.empty() ? stem + ".tarned " + number : stem + ".tarned " + number + "." + extension);
    }
}

}  // namespace OutputNaming

}  // namespace tarnwick
