#pragma once
// OpenDocument spreadsheet formulas ("of:=SUM([.A1:.B3])", "of:=[$Sheet2.C4]*2"): the A1-style
// text shown for them, and the areas they read as the same records A1-style formulas give.

#include <compare>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/office/FormulaReferences.hpp"

namespace tarnwick::OpenDocumentFormula {

// A cell of a sheets model: the sheet's index and the cell's index among that sheet's cells.
struct CellKey {
    std::size_t sheet = 0;
    std::size_t cell = 0;
    friend auto operator<=>(const CellKey&, const CellKey&) = default;
};

// "of:=[$Sheet2.$C$4]*2" shows as "Sheet2!C4*2".
std::u16string displayText(std::u16string_view formula);
// The text between a pair of square brackets (".A1:.B3", "$Sheet2.C4") as an area; nothing for
// whole columns or rows, names and references into other files.
std::optional<FormulaReferences::Area> area(std::u16string_view reference);
FormulaReferences::Analysis analyze(std::u16string_view formula);
// Every sheet name of a renamed sheet (in any letter case) written quoted under its new name:
// in the bracketed references of a formula ("of:=[$'Old'.A1]"), or, for an address attribute,
// in a list of references ("$'Old'.A1:.B3 Other.C4"). Nothing when no name changes.
std::optional<std::u16string> renameSheetsInFormula(std::u16string_view formula, const FormulaReferences::SheetRenames& renames);
std::optional<std::u16string> renameSheetsInAddresses(std::u16string_view addresses,
                                                      const FormulaReferences::SheetRenames& renames);

// The analyses of every cell with a formula, except the excluded ones. `Sheets` is any model
// whose `sheets[i].cells[j].formula` is an optional text.
template <typename Sheets>
std::map<CellKey, FormulaReferences::Analysis> analyses(const Sheets& model, const std::set<CellKey>& excluding) {
    std::map<CellKey, FormulaReferences::Analysis> out;
    for (std::size_t s = 0; s < model.sheets.size(); ++s) {
        const auto& cells = model.sheets[s].cells;
        for (std::size_t c = 0; c < cells.size(); ++c) {
            const CellKey key{s, c};
            if (!cells[c].formula || excluding.contains(key)) continue;
            out.emplace_hint(out.end(), key, analyze(*cells[c].formula));
        }
    }
    return out;
}

}  // namespace tarnwick::OpenDocumentFormula
