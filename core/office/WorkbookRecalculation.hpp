#pragma once
// Edits that make a masked workbook recompute its formulas when it is next opened, instead of
// showing results that were computed from the unmasked cells.

#include <string>
#include <string_view>
#include <vector>

#include "core/document/SegmentModel.hpp"

namespace tarnwick {

struct WorkbookRecalculation {
    // On "xl/workbook.xml": sets fullCalcOnLoad="1" on the first calcPr, or inserts a calcPr
    // where the workbook schema expects it. No edit when there is no place for it.
    static std::vector<ByteEdit> fullCalcEdits(std::string_view workbook);
    // The prefix of the root "workbook" element with its colon ("x:"), or the empty text.
    static std::string workbookPrefix(std::string_view workbook);
};

}  // namespace tarnwick
