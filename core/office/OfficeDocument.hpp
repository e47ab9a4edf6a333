#pragma once
// Office Open XML and OpenDocument packages as one maskable document. Parts are cut into
// segments that keep their byte origin; a masked copy rewrites only the replaced spans (and the
// metadata and spreadsheet edits), every other byte of every entry stays as it was.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/Document.hpp"
#include "core/document/SegmentModel.hpp"
#include "core/document/ZipPackage.hpp"
#include "core/office/FormulaReferences.hpp"
#include "core/office/OfficePackageRules.hpp"
#include "core/office/OpenDocumentSheets.hpp"
#include "core/office/XLSXWorkbook.hpp"

namespace tarnwick {

class OfficeDocument : public MaskableDocument {
public:
    // Throws DocumentError::encrypted for a compound file, DocumentError::unreadable for
    // anything that is not a ZIP package, DocumentError::tooLarge for one too large to mask on
    // this computer (not checked when reading a rendered copy back).
    OfficeDocument(const Bytes& data, OfficePackageRules rules, bool readBack = false);

    const std::vector<Segment>& segments() const override { return table_.segments(); }
    std::shared_ptr<const std::vector<Segment>> sharedSegments() const override { return table_.sharedSegments(); }
    std::vector<std::string> warnings() const override { return warnings_; }
    Bytes render(const ReplacementMap& replacements, const RenderOptions& options) const override;
    const ContextLayout* contextLayout() const override { return contextLayout_ ? &*contextLayout_ : nullptr; }
    const TableLayout* tableLayout() const override { return tableLayout_ ? &*tableLayout_ : nullptr; }
    const SheetGrid* sheetGrid() const override;
    // The segment texts of the reopened copy, one per line, followed by the other texts the
    // copy keeps readable (formulas, names, alt texts, custom XML). Metadata that removal would
    // blank is left out: a copy keeps it only when the user asks to.
    std::optional<std::u16string> outputText(const Bytes& rendered) const override;

    const ZipPackage& package() const { return package_; }
    const SegmentTable& table() const { return table_; }

    // Tags in "_rels/.rels", "[Content_Types].xml" and "META-INF/manifest.xml" that name a thumbnail.
    static std::vector<ByteEdit> pruneManifests(std::string_view path, std::string_view data,
                                                const OfficePackageRules& rules);
    // Tags in "xl/_rels/workbook.xml.rels" and "[Content_Types].xml" that name `removedPath`.
    static std::vector<ByteEdit> pruneRelationships(std::string_view path, std::string_view data,
                                                    std::string_view removedPath);
    static bool isSpreadsheetContent(std::string_view bytes);

private:
    enum class Reading { everything, textOnly };
    // With textOnly, the segments and kept texts only: no layouts.
    OfficeDocument(const Bytes& data, OfficePackageRules rules, Reading reading, bool readBack);
    // Texts outside the segments that a reader of the package can still see.
    std::u16string keptTexts() const;
    // The sheet names of a workbook part as segments; render renames the sheets itself.
    void addSheetNames(std::string_view part, std::string_view element);
    // The new names of the sheets whose name segments are masked.
    FormulaReferences::SheetRenames sheetRenames(const ReplacementMap& replacements) const;

    ZipPackage package_;
    OfficePackageRules rules_;
    SegmentTable table_;
    // The parts whose text was read; their entries hold the bytes that render edits.
    std::set<std::string, std::less<>> textParts_;
    std::vector<std::string> warnings_;
    std::optional<ContextLayout> contextLayout_;
    std::optional<TableLayout> tableLayout_;
    // An OpenDocument spreadsheet's grid has a place for every repeat of a cell: it is made only
    // when asked for.
    mutable std::optional<SheetGrid> sheetGrid_;
    mutable std::once_flag sheetGridMade_;
    // The segments of the workbook's sheet names; a masked one renames its sheet.
    std::vector<std::int64_t> sheetNameIDs_;
    std::optional<XLSXWorkbook> workbook_;
    std::optional<OpenDocumentSheets> odfSheets_;
};

}  // namespace tarnwick
