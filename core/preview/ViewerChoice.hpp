#pragma once
// Decisions taken from a file's extension: how the plain file viewer shows a file, which review
// canvas a scanned file gets, and the two review modes.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/preview/DocumentOutline.hpp"

namespace tarnwick {

enum class PreviewViewer : std::uint8_t { quickLook, pdf, image, table, json, plainText, web, structuredText };
enum class PreviewMode : std::uint8_t { original, masked };
enum class CanvasKind : std::uint8_t { pdf, image, table, text };

inline constexpr std::array<PreviewViewer, 8> allPreviewViewers{
    PreviewViewer::quickLook, PreviewViewer::pdf,       PreviewViewer::image, PreviewViewer::table,
    PreviewViewer::json,      PreviewViewer::plainText, PreviewViewer::web,   PreviewViewer::structuredText};
inline constexpr std::array<PreviewMode, 2> allPreviewModes{PreviewMode::original, PreviewMode::masked};
inline constexpr std::array<CanvasKind, 4> allCanvasKinds{CanvasKind::pdf, CanvasKind::image, CanvasKind::table,
                                                          CanvasKind::text};

std::string_view rawValue(PreviewViewer viewer);
std::string_view rawValue(PreviewMode mode);
std::string_view rawValue(CanvasKind kind);
std::optional<PreviewViewer> previewViewerFromRawValue(std::string_view raw);
std::optional<PreviewMode> previewModeFromRawValue(std::string_view raw);
std::optional<CanvasKind> canvasKindFromRawValue(std::string_view raw);
std::string_view title(PreviewMode mode);

// By file extension, compared lower-cased and whole.
PreviewViewer previewViewer(std::u16string_view extension);
// Without an outline PDFs and images are split off and everything else is text.
CanvasKind canvasKind(std::u16string_view extension, const DocumentOutline* outline = nullptr);

}  // namespace tarnwick
