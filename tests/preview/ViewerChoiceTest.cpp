/*
 * Checks the tables that pick a viewer, a canvas kind and a delimiter from a file extension. The
 * extension is compared without regard to case, and for some choices the document outline or the
 * text is consulted as well. The string forms of the enums are tested in both directions.
 */
#include <gtest/gtest.h>

#include "core/preview/PreviewPreparation.hpp"
#include "core/preview/ViewerChoice.hpp"

namespace tarnwick {
namespace {

// The extension has to match as a whole: "pdfx" is not treated as "pdf" but gets structuredText,
// as does an empty extension.
TEST(ViewerChoice, ViewerByExtension) {
    const std::vector<std::pair<std::u16string, PreviewViewer>> cases = {
        {u"PDF", PreviewViewer::pdf},        {u"Pdf", PreviewViewer::pdf},
        {u"pdfx", PreviewViewer::structuredText}, {u"HEIC", PreviewViewer::image},
        {u"tsv", PreviewViewer::table},      {u"jsonl", PreviewViewer::json},
        {u"htm", PreviewViewer::web},        {u"eml", PreviewViewer::structuredText},
        {u"ods", PreviewViewer::structuredText}, {u"txt", PreviewViewer::quickLook},
        {u"md", PreviewViewer::quickLook},   {u"docx", PreviewViewer::quickLook},
        {u"yaml", PreviewViewer::plainText}, {u"tex", PreviewViewer::plainText},
        {u"xml", PreviewViewer::structuredText}, {u"", PreviewViewer::structuredText},
    };
    // The failure message narrows each UTF-16 unit to a char, which loses nothing here because the
    // listed extensions are ASCII.
    for (const auto& [extension, viewer] : cases)
        EXPECT_EQ(previewViewer(extension), viewer) << std::string(extension.begin(), extension.end());
}

// For pdf and heic the extension decides, even if the outline contains a table. For docx the
// outline matters: a table block gives the table canvas, while no outline at all gives text.
TEST(ViewerChoice, CanvasKindFromExtensionAndOutline) {
    DocumentOutline withTable;
    withTable.blocks = {DocumentOutline::Block::makeTable({})};
    DocumentOutline withoutTable;
    withoutTable.blocks = {DocumentOutline::Block::paragraph(1)};
    EXPECT_EQ(canvasKind(u"PDF", &withTable), CanvasKind::pdf);
    EXPECT_EQ(canvasKind(u"heic", &withTable), CanvasKind::image);
    EXPECT_EQ(canvasKind(u"docx"), CanvasKind::text);
    EXPECT_EQ(canvasKind(u"docx", &withTable), CanvasKind::table);
    EXPECT_EQ(canvasKind(u"pdfx", &withoutTable), CanvasKind::text);
}

// Looping over the full lists means that a value added to them is tested for its round trip too.
TEST(ViewerChoice, RawValuesRoundTripAndModes) {
    for (PreviewViewer v : allPreviewViewers) EXPECT_EQ(previewViewerFromRawValue(rawValue(v)), v);
    for (CanvasKind k : allCanvasKinds) EXPECT_EQ(canvasKindFromRawValue(rawValue(k)), k);
    EXPECT_EQ(previewViewerFromRawValue("QuickLook"), std::nullopt);
    EXPECT_EQ(previewModeFromRawValue("masked"), PreviewMode::masked);
    // Raw values are case-sensitive. "Original" is the title shown for a mode and must not be
    // accepted in place of its raw value.
    EXPECT_EQ(previewModeFromRawValue("Original"), std::nullopt);
    EXPECT_EQ(title(PreviewMode::original), "Original");
    EXPECT_EQ(allPreviewModes.front(), PreviewMode::original);
}

TEST(ViewerChoice, TabSeparatedExtensionsIgnoreTheText) {
    EXPECT_EQ(DelimitedText::delimiter(u"TSV", u"a;b;c"), u'\t');
    EXPECT_EQ(DelimitedText::delimiter(u"tab", u"a,b"), u'\t');
    // The same text as in the first check now gives a semicolon, so for csv the content does
    // decide.
    EXPECT_EQ(DelimitedText::delimiter(u"csv", u"a;b;c"), u';');
}

}  // namespace
}  // namespace tarnwick
