/*
 * Scans bracketed spreadsheet references for three uses: text to show, the areas a formula reads,
 * and copies with changed sheet names. displayText and analyze first strip the namespace prefix;
 * analyze then passes the inside of a bracket pair to area() and records either the area or the
 * fact that something stayed unresolved. The two rename functions share appendRenamedReferences,
 * one for the brackets of a formula and one for a plain list of addresses, and return nothing
 * unless a name changed. No state is kept between calls, so they can run in any order.
 */
#include "core/office/OpenDocumentFormula.hpp"

#include <algorithm>

#include "core/document/Unicode.hpp"
#include "core/office/Characters.hpp"

namespace tarnwick::OpenDocumentFormula {

namespace {

using office::Characters;

// "of:" or "oooc:" in front of the formula; a ":" after anything but letters belongs to the formula.
std::u16string_view withoutNamespace(std::u16string_view formula) {
    const Characters chars(formula);
    for (std::size_t i = 0; i < chars.size(); ++i) {
        // "of:=[.A1]" gives "=[.A1]". In "=[.A1:.B3]" the scan stops at "=", so the colon of the
        // range is not taken for a prefix.
        if (chars.is(i, u':')) return chars.rest(i + 1);
        if (!chars.isLetter(i)) return formula;
    }
    return formula;
}

std::u16string withoutDollars(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (char16_t c : text)
        if (c != u'$') out.push_back(c);
    return out;
}

// Calls `visit` with every non-empty part of `text` between colons.
template <typename Visit>
void forEachPart(std::u16string_view text, Visit&& visit) {
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(u':', start);
        if (end == std::u16string_view::npos) end = text.size();
        if (end > start) visit(text.substr(start, end - start));
        // After the last part `end` is the text's size, so `start` moves one past it and ends the
        // loop. In ":A1" the empty part before the colon is skipped and only "A1" is visited.
        start = end + 1;
    }
}

}  // namespace

std::u16string displayText(std::u16string_view formula) {
    std::u16string_view body = withoutNamespace(formula);
    if (!body.empty() && body.front() == u'=') body.remove_prefix(1);
    const Characters chars(body);
    // The size of the text means that there is no "]" at all. Knowing the last one up front tells
    // whether a "[" can still be closed.
    std::size_t lastClose = chars.size();
    for (std::size_t i = chars.size(); i-- > 0;)
        if (chars.is(i, u']')) {
            lastClose = i;
            break;
        }

    std::u16string out;
    out.reserve(body.size());
    std::size_t i = 0;
    while (i < chars.size()) {
        // A "[" with no "]" after it is copied as an ordinary character. This test is also what
        // lets the scan for `close` run without a bound of its own.
        if (!chars.is(i, u'[') || lastClose == chars.size() || lastClose < i) {
            out += chars[i];
            ++i;
            continue;
        }
        std::size_t close = i + 1;
        while (!chars.is(close, u']')) ++close;
        // Traced for "[$Sheet2.$C$4]": without dollars it is "Sheet2.C4", the last dot is at 6,
        // and the output is "Sheet2!C4". For "[.A1:.B3]" the dots are at 0, so no sheet is written
        // and the parts join as "A1:B3".
        const std::u16string reference = withoutDollars(chars.slice(i + 1, close));
        bool first = true;
        forEachPart(reference, [&](std::u16string_view part) {
            if (!first) out += u':';
            first = false;
            const std::size_t dot = part.rfind(u'.');
            if (dot == std::u16string_view::npos) {
                out += part;
            } else {
                if (dot > 0) {
                    out += part.substr(0, dot);
                    out += u'!';
                }
                out += part.substr(dot + 1);
            }
        });
        i = close + 1;
    }
    return out;
}

std::optional<FormulaReferences::Area> area(std::u16string_view reference) {
    struct Part {
        std::optional<std::u16string> sheet;
        CellAddress address;
    };
    // Both ends are set by the same visit: `last` is overwritten by each readable part and `first`
    // keeps the earliest. A single cell such as ".C4" therefore becomes an area of one row and one
    // column.
    std::optional<Part> first, last;
    bool readable = true;
    forEachPart(reference, [&](std::u16string_view text) {
        if (!readable) return;
        const std::u16string part = withoutDollars(text);
        // The last dot separates sheet and cell, because a quoted sheet name may hold dots itself:
        // "'v1.2'.C4" splits into "'v1.2'" and "C4".
        const std::size_t dot = part.rfind(u'.');
        std::optional<std::u16string> sheet;
        std::u16string_view cell = part;
        if (dot != std::u16string::npos) {
            cell = std::u16string_view(part).substr(dot + 1);
            std::u16string_view name = std::u16string_view(part).substr(0, dot);
            // The length test keeps a lone quote from counting as both the opening and the closing
            // one, which would make size() - 2 wrap around.
            if (name.size() >= 2 && name.front() == u'\'' && name.back() == u'\'') {
                name = name.substr(1, name.size() - 2);
                std::u16string unquoted;
                for (std::size_t k = 0; k < name.size(); ++k) {
                    unquoted.push_back(name[k]);
                    // A doubled quote stands for one: "It''s" is stored as "It's", the form in
                    // which a sheet carries its name.
                    if (name[k] == u'\'' && k + 1 < name.size() && name[k + 1] == u'\'') ++k;
                }
                sheet = std::move(unquoted);
            } else if (!name.empty()) {
                sheet = std::u16string(name);
            }
        }
        const auto address = CellAddress::fromReference(cell);
        if (!address) {
            // One unreadable part discards the whole reference, since half a range would
            // understate what the formula reads.
            readable = false;
            return;
        }
        last = Part{std::move(sheet), *address};
        if (!first) first = last;
    });
    if (!readable || !first) return std::nullopt;
    const CellAddress a = first->address;
    const CellAddress b = last->address;
    // The corners may come in any order, so ".B3:.A1" and ".A1:.B3" give the same area. The sheet
    // is taken from the first part, as the second usually leaves it out: "$Sheet2.A1:.B3".
    return FormulaReferences::Area{first->sheet,
                                   {std::min(a.row, b.row), std::max(a.row, b.row)},
                                   {std::min(a.column, b.column), std::max(a.column, b.column)}};
}

// Collects the areas and sets hasUnresolved where the cells read can't be told from the text.
// Callers must then assume that the formula may read anything.
FormulaReferences::Analysis analyze(std::u16string_view formula) {
    const Characters chars(withoutNamespace(formula));
    const std::size_t n = chars.size();
    FormulaReferences::Analysis analysis;
    std::size_t i = 0;
    while (i < n) {
        if (chars.is(i, u'"')) {
            std::size_t j = i + 1;
            while (j < n && !chars.is(j, u'"')) ++j;
            // Text in quotes can't hold references, so it is skipped. A doubled quote needs no
            // special case: "a""b" is passed over as two strings side by side.
            i = j + 1;
        } else if (chars.is(i, u'[')) {
            std::size_t j = i + 1;
            while (j < n && !chars.is(j, u']')) ++j;
            if (auto found = area(chars.slice(i + 1, j)))
                analysis.areas.push_back(std::move(*found));
            else
                analysis.hasUnresolved = true;
            i = j + 1;
        } else if (chars.isLetter(i) || chars.is(i, u'_')) {
            std::size_t j = i + 1;
            while (chars.isLetter(j) || chars.isNumber(j) || chars.is(j, u'_') || chars.is(j, u'.')) ++j;
            const std::u16string word = unicode::uppercased(chars.slice(i, j));
            // A word before "(" is a function name, which matters only if the function is
            // volatile. The comparison uses upper case, so "sum(" and "SUM(" are treated alike.
            if (chars.is(j, u'(')) {
                if (FormulaReferences::volatileFunctions().contains(word)) analysis.hasUnresolved = true;
            } else if (word != u"TRUE" && word != u"FALSE") {
                analysis.hasUnresolved = true;  // a named range or label
            }
            i = j;
        } else {
            ++i;
        }
    }
    return analysis;
}

namespace {

// The position of the quote that closes a run opened just before `from` (a doubled quote stays
// inside the run), or the end of the text.
std::size_t closingQuote(std::u16string_view text, std::size_t from, char16_t quote) {
    // A doubled quote is stepped over as a pair. For 'a''b' with `from` at 1, j goes 1, 2, 4, 5
    // and stops at the last quote.
    std::size_t j = from;
    while (j < text.size() && !(text[j] == quote && (j + 1 >= text.size() || text[j + 1] != quote))) j += text[j] == quote ? 2 : 1;
    return std::min(j, text.size());
}

// Appends `list` (references between separators) with renamed sheet names; answers whether
// any name changed. A sheet name stands at the start of a reference, after an optional "$",
// quoted or bare, and ends at ".".
bool appendRenamedReferences(std::u16string_view list, const FormulaReferences::SheetRenames& renames, std::u16string& out) {
    const auto isSeparator = [](char16_t c) { return c == u' ' || c == u':' || c == u';'; };
    bool changed = false;
    bool atStart = true;
    std::size_t i = 0;
    while (i < list.size()) {
        if (isSeparator(list[i])) {
            out += list[i++];
            atStart = true;
            continue;
        }
        if (!atStart) {
            if (list[i] == u'\'') {  // a quoted name later in a reference stays as written
                // Copied as one piece, because a space or colon inside the quotes would otherwise
                // count as a separator and start a new reference.
                const std::size_t end = std::min(closingQuote(list, i + 1, u'\'') + 1, list.size());
                out += list.substr(i, end - i);
                i = end;
            } else {
                out += list[i++];
            }
            continue;
        }
        atStart = false;
        // The "$" is written before the name is looked up, so it stays in front of the new name:
        // "$Old.A1" becomes "$'New'.A1".
        if (list[i] == u'$') out += list[i++];
        std::u16string name;
        std::size_t end = i;
        bool quoted = false;
        if (i < list.size() && list[i] == u'\'') {
            quoted = true;
            const std::size_t close = closingQuote(list, i + 1, u'\'');
            for (std::size_t j = i + 1; j < close; ++j) {
                // Inside the run a quote is the first of a pair, so skipping it leaves one quote
                // in the name.
                if (list[j] == u'\'') ++j;
                name += list[j];
            }
            end = std::min(close + 1, list.size());
        } else {
            while (end < list.size() && list[end] != u'.' && !isSeparator(list[end]) && list[end] != u'\'') ++end;
            name = list.substr(i, end - i);
        }
        // Only a name directly before "." is a sheet. In "'file.ods'#$Old.A1" the quoted part is
        // followed by "#", so it and the rest are copied unchanged.
        const bool isSheet = end < list.size() && list[end] == u'.' && (quoted || !name.empty());
        // The keys of `renames` must be lower-cased, since the name is looked up that way.
        const auto found = isSheet ? renames.find(unicode::lowercased(name)) : renames.end();
        if (found == renames.end()) {
            out += list.substr(i, end - i);
        } else {
            out += u'\'';
            for (char16_t c : found->second) {
                // Quotes in the new name are doubled, so that it reads back as one quoted name.
                if (c == u'\'') out += u'\'';
                out += c;
            }
            out += u'\'';
            changed = true;
        }
        // For ".B3" the name is empty and `i` doesn't move here. The loop still advances, because
        // `atStart` is now false and the next pass copies the dot.
        i = end;
    }
    return changed;
}

}  // namespace

std::optional<std::u16string> renameSheetsInAddresses(std::u16string_view addresses,
                                                      const FormulaReferences::SheetRenames& renames) {
    if (renames.empty()) return std::nullopt;
    std::u16string out;
    out.reserve(addresses.size() + 16);
    if (!appendRenamedReferences(addresses, renames, out)) return std::nullopt;
    return out;
}

std::optional<std::u16string> renameSheetsInFormula(std::u16string_view formula, const FormulaReferences::SheetRenames& renames) {
    if (renames.empty()) return std::nullopt;
    std::u16string out;
    out.reserve(formula.size() + 16);
    bool changed = false;
    std::size_t i = 0;
    while (i < formula.size()) {
        const char16_t c = formula[i];
        if (c == u'"') {
            const std::size_t end = std::min(closingQuote(formula, i + 1, u'"') + 1, formula.size());
            // Strings are copied whole, so that bracketed text inside them is not renamed. An
            // unclosed string runs to the end of the formula.
            out += formula.substr(i, end - i);
            i = end;
        } else if (c == u'[') {
            // The reference runs to the first "]" outside a quoted name.
            std::size_t j = i + 1;
            while (j < formula.size() && formula[j] != u']') {
                // Jumps to the closing quote, so a "]" within a sheet name doesn't end the
                // reference.
                if (formula[j] == u'\'') j = closingQuote(formula, j + 1, u'\'');
                if (j < formula.size()) ++j;
            }
            out += u'[';
            // The call must stand before "|| changed". The other way round, it would be skipped
            // after the first change and its text would be missing from the output.
            changed = appendRenamedReferences(formula.substr(i + 1, std::min(j, formula.size()) - i - 1), renames, out) || changed;
            if (j < formula.size()) out += u']';
            i = j + 1;
        } else {
            out += c;
            ++i;
        }
    }
    if (!changed) return std::nullopt;
    return out;
}

}  // namespace tarnwick::OpenDocumentFormula
