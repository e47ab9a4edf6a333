#pragma once
// Sheet names as scanned text. Each name of a workbook is a segment of its own; a masked name
// becomes one that spreadsheet applications accept, and every reference to the sheet (formulas,
// defined names, chart series, validations, the document properties' part titles) follows it,
// so that the copy computes as before and shows the old name nowhere.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/document/SegmentModel.hpp"
#include "core/office/FormulaReferences.hpp"

namespace tarnwick::SheetNames {

// The segments of the "name" attributes of every element whose local name is `element`
// ("sheet" in "xl/workbook.xml", "table" in an OpenDocument spreadsheet's "content.xml").
std::vector<PieceSegment> segments(std::string_view part, std::string_view element);

// A name Excel and LibreOffice both accept, made from a masked name: square brackets become
// parentheses ("[PERSON_1]" gives "(PERSON_1)"), the other refused characters (: * ? / \) and a
// quote at either end become "_"; at most 31 UTF-16 units and never empty.
std::u16string acceptedName(std::u16string_view masked);

// The new names for the (old name, masked name) pairs, unique among all sheet names of the
// workbook in any letter case (a clash gets " (2)", " (3)" ...).
FormulaReferences::SheetRenames renames(const std::vector<std::pair<std::u16string, std::u16string>>& masked,
                                        const std::vector<std::u16string>& allNames);

// The edits that rename the sheets in one part of a workbook package: Office Open XML
// (workbook, worksheets, charts, pivot caches, "docProps/app.xml") or OpenDocument (content,
// styles, settings, embedded charts).
std::vector<ByteEdit> officeOpenXMLEdits(std::string_view path, std::string_view part,
                                         const FormulaReferences::SheetRenames& renames);
std::vector<ByteEdit> openDocumentEdits(std::string_view path, std::string_view part,
                                        const FormulaReferences::SheetRenames& renames);

}  // namespace tarnwick::SheetNames
