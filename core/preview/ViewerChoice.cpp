/*
 * Maps a file extension to the viewer that shows it and to its canvas, and turns three enums into
 * strings and back. Both choices lower-case the extension first and then run down a fixed list of
 * tests in which the first match wins. Parsing a string searches the enum's array from the header
 * through rawValue, so both directions share one spelling. Nothing here keeps state between calls.
 */
#include "core/preview/ViewerChoice.hpp"

#include <algorithm>
#include <initializer_list>

#include "core/document/Unicode.hpp"

namespace tarnwick {
namespace {

using Names = std::initializer_list<std::u16string_view>;

bool among(std::u16string_view extension, Names names) {
    return std::find(names.begin(), names.end(), extension) != names.end();
}

// Shared by previewViewer and canvasKind, so an extension shown as an image also gets the image
// canvas. Entries must be lower-case, because the extension is lower-cased before the look-up.
constexpr Names imageExtensions = {u"png", u"jpg", u"jpeg", u"heic", u"heif", u"tiff", u"tif"};

// An enumerator left out of the array cannot be parsed back, even if rawValue names it. The
// comparison is exact, so "PDF" or an empty string gives nothing.
template <typename Enum, std::size_t N>
std::optional<Enum> fromRaw(const std::array<Enum, N>& all, std::string_view raw) {
    for (Enum e : all)
        if (rawValue(e) == raw) return e;
    return std::nullopt;
}

}  // namespace

std::string_view rawValue(PreviewViewer viewer) {
    switch (viewer) {
        case PreviewViewer::quickLook: return "quickLook";
        case PreviewViewer::pdf: return "pdf";
        case PreviewViewer::image: return "image";
        case PreviewViewer::table: return "table";
        case PreviewViewer::json: return "json";
        case PreviewViewer::plainText: return "plainText";
        case PreviewViewer::web: return "web";
        case PreviewViewer::structuredText: return "structuredText";
    }
    // Reached only by a value outside the enumerators, such as one cast from a number.
    return "structuredText";
}

std::string_view rawValue(PreviewMode mode) { return mode == PreviewMode::original ? "original" : "masked"; }
std::string_view title(PreviewMode mode) { return mode == PreviewMode::original ? "Original" : "Masked"; }

std::string_view rawValue(CanvasKind kind) {
    switch (kind) {
        case CanvasKind::pdf: return "pdf";
        case CanvasKind::image: return "image";
        case CanvasKind::table: return "table";
        case CanvasKind::text: return "text";
    }
    return "text";
}

std::optional<PreviewViewer> previewViewerFromRawValue(std::string_view raw) { return fromRaw(allPreviewViewers, raw); }
std::optional<PreviewMode> previewModeFromRawValue(std::string_view raw) { return fromRaw(allPreviewModes, raw); }
std::optional<CanvasKind> canvasKindFromRawValue(std::string_view raw) { return fromRaw(allCanvasKinds, raw); }

PreviewViewer previewViewer(std::u16string_view extension) {
    const std::u16string e = unicode::lowercased(extension);
    if (e == u"pdf") return PreviewViewer::pdf;
    if (among(e, imageExtensions)) return PreviewViewer::image;
    if (among(e, {u"csv", u"tsv", u"tab"})) return PreviewViewer::table;
    if (among(e, {u"json", u"jsonl", u"ndjson", u"geojson"})) return PreviewViewer::json;
    if (among(e, {u"html", u"htm", u"xhtml"})) return PreviewViewer::web;
    if (among(e, {u"eml", u"emlx", u"mht", u"mhtml", u"ods", u"ots", u"odp", u"otp"})) return PreviewViewer::structuredText;
    if (among(e, {u"docx", u"docm", u"dotx", u"dotm", u"xlsx", u"xlsm", u"xltx", u"xltm", u"pptx", u"pptm", u"potx",
                  u"potm", u"ppsx", u"odt", u"ott", u"rtf", u"doc", u"txt", u"text", u"md", u"markdown", u"mdown",
                  u"log"}))
        return PreviewViewer::quickLook;
    if (among(e, {u"rst", u"org", u"srt", u"vtt", u"yaml", u"yml", u"toml", u"ini", u"cfg", u"conf", u"env", u"sql",
                  u"tex"}))
        return PreviewViewer::plainText;
    // An unlisted or empty extension ends here, as does a compound one: "tar.gz" is compared whole
    // and matches no list.
    return PreviewViewer::structuredText;
}

CanvasKind canvasKind(std::u16string_view extension, const DocumentOutline* outline) {
    const std::u16string e = unicode::lowercased(extension);
    if (e == u"pdf") return CanvasKind::pdf;
    if (among(e, imageExtensions)) return CanvasKind::image;
    // Tested after PDF and image, so a PDF whose outline holds a table keeps the pdf canvas.
    if (outline && outline->containsTable()) return CanvasKind::table;
    return CanvasKind::text;
}

}  // namespace tarnwick
