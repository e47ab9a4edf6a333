#pragma once
// Turns a scanned file into what a document canvas draws: once for the original with its
// highlights, once for the masked preview with its placeholders. Nothing is kept between calls.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/CanvasLooks.hpp"
#include "app/FileItem.hpp"
#include "core/scanning/Tarnwick.hpp"

namespace tarnwick {

// What the Word-page canvas needs to show a Word document as pages.
struct WordPageSource {
    // The whole file, at most WordPagePolicy::maximumBytes.
    Bytes data;
    SharedSegments segments;
    // The spans that must be found on the rendered page.
    std::map<std::int64_t, std::vector<Span>> required;
    // Shown when the page cannot be rendered.
    CanvasContent fallback;
};

// The page size and margins a Word or OpenDocument file asks for, in points.
struct PageAttributes {
    double paperWidth = 0;
    std::optional<double> leftMargin;
    std::optional<double> rightMargin;
    friend bool operator==(const PageAttributes&, const PageAttributes&) = default;
};

namespace CanvasBuilder {

inline constexpr std::string_view noTextMessage = "No readable text was found in this file.";
inline constexpr std::string_view maskedUnreadablePrefix = "The masked copy can't be shown here: ";
inline constexpr std::int64_t widthSampleRows = 300;
// Why a Word file whose source changed after it was opened is shown as text.
inline constexpr std::string_view fileChangedReason = "the file changed after it was scanned";

// The snapshot of a file the original content is built from. The layout and grid belong to the
// box's document, which the box keeps alive.
struct OriginalInput {
    std::filesystem::path url;
    std::shared_ptr<const ScanResult> scan;
    const ContextLayout* layout = nullptr;
    const SheetGrid* grid = nullptr;
    DocumentBox box;
    // "original-" + upper-case item id + "-" + scan revision: a rescan makes a new key.
    std::string key;
};

// On the main thread; nothing while the item has no scan result or no opened document.
std::optional<OriginalInput> originalInput(const FileItem& item);
// Never fails: problems give a simpler canvas or a message.
CanvasContent makeOriginal(const OriginalInput& input);
// `key` is "masked-" + the preview's path. Never fails: a preview that cannot be opened gives a message.
CanvasContent makeMasked(const std::filesystem::path& preview, const Tarnwick& tarnwick,
                         const std::vector<std::u16string>& placeholders, const std::string& key);

std::map<std::int64_t, std::vector<HighlightMark>> marksBySegment(const std::vector<HighlightMark>& marks);
// The text width in points: 468 without usable attributes, else paper less margins (72 each when
// absent), kept within 360 to 720.
double pageWidth(const std::optional<PageAttributes>& attributes);
// Read from the package of a Word (w:pgSz, w:pgMar of the last section, in twips) or OpenDocument
// text file (fo:page-width and margins of the first page layout); nothing when absent or unreadable.
std::optional<PageAttributes> pageAttributes(std::span<const std::uint8_t> package, bool openDocument);

// A stretch of canvas text set in one role's style (roleStyle gives the attributes).
struct StyledRun {
    std::int64_t location = 0;
    std::int64_t length = 0;
    CanvasText::Role role = CanvasText::Role::paragraph;
    friend bool operator==(const StyledRun&, const StyledRun&) = default;
};
// How the whole of `text.string` is set: paragraph style, with each run's range taking its own
// role's style (later runs win where runs overlap); adjacent stretches of one role are joined.
std::vector<StyledRun> styledRuns(const CanvasText& text);

// Up to `limit` bytes of a file; nothing when it cannot be read.
std::optional<Bytes> readPrefix(const std::filesystem::path& file, std::size_t limit);

}  // namespace CanvasBuilder

}  // namespace tarnwick
