/*
 * Carries masked sheet names through a workbook package as byte edits. segments finds the stored
 * names; once they are masked, renames turns the results into accepted, unique names keyed by the
 * old name in lowercase; officeOpenXMLEdits and openDocumentEdits then look up stored names in
 * that map and pass formulas and addresses through it, part by part. Both scan a part once and
 * give edits for the changed values only, escaped for their place. The map must be complete before
 * the first part is edited, since references to one sheet are spread over several parts.
 */
#include "core/office/SheetNames.hpp"

#include <set>
#include <unordered_set>

#include "core/document/MarkupTokenizer.hpp"
#include "core/document/TextDecoding.hpp"
#include "core/document/Unicode.hpp"
#include "core/office/OpenDocumentFormula.hpp"

namespace tarnwick::SheetNames {

namespace {

using Token = MarkupTokenizer::Token;
using FormulaReferences::SheetRenames;

// Counted in UTF-16 units, the limit Excel sets for a sheet name; a suffix added for a clash has
// to fit within it too.
constexpr std::size_t longestName = 31;

// The map's keys are lowercase, so "Budget" finds the entry made for "BUDGET". The pointer leads
// into the map and lasts no longer than that entry; null means the sheet keeps its name.
const std::u16string* renamed(const SheetRenames& renames, std::u16string_view name) {
    const auto found = renames.find(unicode::lowercased(name));
    return found == renames.end() ? nullptr : &found->second;
}

// `text` cut to at most `size` units without splitting a surrogate pair.
std::u16string_view cut(std::u16string_view text, std::size_t size) {
    if (text.size() <= size) return text;
    // A high surrogate as the last kept unit would lose its partner, so one unit less is kept:
    // with a limit of 31 and a pair at units 31 and 32, the result has 30.
    if (size > 0 && text[size - 1] >= 0xD800 && text[size - 1] <= 0xDBFF) --size;
    return text.substr(0, size);
}

// Escaping takes the attribute's quote into account, as a quote of the same kind inside the new
// value would otherwise end it early.
void editAttribute(const MarkupTokenizer::Attribute& attribute, const std::u16string& value, std::vector<ByteEdit>& edits) {
    edits.push_back({attribute.valueRange, unicode::toUtf8(xmlEscapedAttribute(value, attribute.quote))});
}

// Text of a worksheet, chart or workbook element that holds a formula or a reference.
bool holdsFormula(std::string_view element) {
    return element == "f" || element == "formula" || element == "formula1" || element == "formula2" ||
           element == "definedName";
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::vector<PieceSegment> segments(std::string_view part, std::string_view element) {
    std::vector<PieceSegment> out;
    MarkupTokenizer tokenizer(part, false);
    Token token;
    while (tokenizer.next(token)) {
        if (token.kind != Token::Kind::startTag || MarkupTokenizer::localName(token.name) != element) continue;
        for (const auto& attribute : token.attributes) {
            // Prefixes are ignored, so table:name counts as well as name. The first match ends the
            // loop, which gives an element one segment at most.
            if (MarkupTokenizer::localName(attribute.name) != "name") continue;
            PieceSegment segment;
            segment.pieces.push_back(
                Piece{attribute.valueRange, decodeMarkupText(part, attribute.valueRange, false),
                      PieceEncoding::markupAttribute(attribute.quote), std::nullopt});
            segment.location = u"Sheet name " + unicode::decimal(static_cast<std::int64_t>(out.size()) + 1);
            segment.order = token.range.start;
            out.push_back(std::move(segment));
            break;
        }
    }
    return out;
}

std::u16string acceptedName(std::u16string_view masked) {
    std::u16string name;
    name.reserve(masked.size());
    for (char16_t c : masked) {
        switch (c) {
        case u'[': name += u'('; break;
        case u']': name += u')'; break;
        case u':': case u'*': case u'?': case u'/': case u'\\': name += u'_'; break;
        default: name += c;
        }
    }
    // Cut before the ends are checked, because shortening can bring a quote to the end: in a
    // longer name with a quote as unit 31, that quote becomes the last unit and must still be
    // replaced.
    name = std::u16string(cut(name, longestName));
    if (!name.empty() && name.front() == u'\'') name.front() = u'_';
    if (!name.empty() && name.back() == u'\'') name.back() = u'_';
    if (name.empty()) name = u"Sheet";
    return name;
}

SheetRenames renames(const std::vector<std::pair<std::u16string, std::u16string>>& masked,
                     const std::vector<std::u16string>& allNames) {
    SheetRenames out;
    std::set<std::u16string> renamedKeys;
    for (const auto& [old, text] : masked) renamedKeys.insert(unicode::lowercased(old));
    // Old names of sheets about to be renamed are left out of the taken names, so a new name may
    // equal one of them.
    std::unordered_set<std::u16string> taken;
    for (const auto& name : allNames)
        if (!renamedKeys.contains(unicode::lowercased(name))) taken.insert(unicode::lowercased(name));
    for (const auto& [old, text] : masked) {
        const auto key = unicode::lowercased(old);
        // Pairs whose old names differ only in case share one entry, and the first pair decides
        // it.
        if (out.contains(key)) continue;
        const std::u16string base = acceptedName(text);
        std::u16string name = base;
        // The suffix goes on the base each time, not on the last attempt, and the base is cut to
        // make room. Two sheets masked as [PERSON_1] become (PERSON_1) and (PERSON_1) (2); a base
        // of 31 units keeps 27 before the four units of the suffix.
        for (std::int64_t k = 2; taken.contains(unicode::lowercased(name)); ++k) {
            const std::u16string suffix = u" (" + unicode::decimal(k) + u")";
            name = std::u16string(cut(base, longestName - suffix.size())) + suffix;
        }
        taken.insert(unicode::lowercased(name));
        out.emplace(key, std::move(name));
    }
    return out;
}

std::vector<ByteEdit> officeOpenXMLEdits(std::string_view path, std::string_view part, const SheetRenames& renames) {
    std::vector<ByteEdit> edits;
    const bool properties = path == "docProps/app.xml";
    if (renames.empty() || !endsWith(path, ".xml") || !(path.starts_with("xl/") || properties)) return edits;
    MarkupTokenizer tokenizer(part, false);
    Token token;
    std::string open;  // local name of the innermost open element
    while (tokenizer.next(token)) {
        if (token.kind == Token::Kind::startTag) {
            const auto element = MarkupTokenizer::localName(token.name);
            // A self-closing element has no text, so it leaves nothing open; otherwise the text
            // that follows it would be taken for its content.
            open = token.selfClosing ? std::string() : std::string(element);
            for (const auto& attribute : token.attributes) {
                const auto name = MarkupTokenizer::localName(attribute.name);
                const auto value = [&] { return decodeMarkupText(part, attribute.valueRange, false); };
                if ((name == "name" && element == "sheet" && path == "xl/workbook.xml") ||
                    (name == "sheet" && element == "worksheetSource")) {
                    if (const auto* newName = renamed(renames, value())) editAttribute(attribute, *newName, edits);
                } else if (name == "location") {  // a link to a place in the workbook
                    if (auto text = FormulaReferences::renameSheets(value(), renames)) editAttribute(attribute, *text, edits);
                }
            }
        } else if (token.kind == Token::Kind::endTag) {
            open.clear();
        } else if (token.kind == Token::Kind::text && (holdsFormula(open) || (properties && open == "lpstr"))) {
            const std::u16string text = decodeMarkupText(part, token.range, false);
            // The part titles name each sheet on its own, and defined names after a sheet prefix.
            std::optional<std::u16string> changed;
            // With Budget renamed, the title Budget is replaced whole, while a title such as
            // Budget!Print_Area misses the map and goes on to renameSheets.
            if (const auto* newName = properties ? renamed(renames, text) : nullptr) changed = *newName;
            else changed = FormulaReferences::renameSheets(text, renames);
            if (changed) edits.push_back({token.range, unicode::toUtf8(xmlEscapedText(*changed))});
        }
    }
    return edits;
}

std::vector<ByteEdit> openDocumentEdits(std::string_view path, std::string_view part, const SheetRenames& renames) {
    std::vector<ByteEdit> edits;
    if (renames.empty() || !endsWith(path, ".xml")) return edits;
    const bool settings = path == "settings.xml";
    MarkupTokenizer tokenizer(part, false);
    Token token;
    bool activeTable = false;  // inside the settings item that names the sheet shown first
    while (tokenizer.next(token)) {
        if (token.kind == Token::Kind::startTag) {
            const auto element = MarkupTokenizer::localName(token.name);
            // Only text straight after the item's start tag counts, so every start or end tag
            // clears the flag first.
            activeTable = false;
            for (const auto& attribute : token.attributes) {
                const auto name = MarkupTokenizer::localName(attribute.name);
                const auto value = [&] { return decodeMarkupText(part, attribute.valueRange, false); };
                std::optional<std::u16string> changed;
                // These attributes hold a whole sheet name and are looked up directly; in
                // addresses and formulas the name is only a part of the value.
                if (name == "name" && (element == "table" || (settings && element == "config-item-map-entry"))) {
                    if (const auto* newName = renamed(renames, value())) changed = *newName;
                } else if (name == "name" && settings && element == "config-item") {
                    activeTable = value() == u"ActiveTable" && !token.selfClosing;
                } else if (endsWith(name, "address") || endsWith(name, "addresses") || endsWith(name, "ranges")) {
                    changed = OpenDocumentFormula::renameSheetsInAddresses(value(), renames);
                } else if (name == "formula" || name == "condition" || name == "expression" ||
                           (name == "value" && element == "condition")) {
                    changed = OpenDocumentFormula::renameSheetsInFormula(value(), renames);
                }
                if (changed) editAttribute(attribute, *changed, edits);
            }
        } else if (token.kind == Token::Kind::text && activeTable) {
            if (const auto* newName = renamed(renames, decodeMarkupText(part, token.range, false)))
                edits.push_back({token.range, unicode::toUtf8(xmlEscapedText(*newName))});
        } else if (token.kind == Token::Kind::endTag) {
            activeTable = false;
        }
    }
    return edits;
}

}  // namespace tarnwick::SheetNames
