/*
 * Looks for the first calcPr and gives one edit that makes it ask for a full calculation on load;
 * failing that, it uses the best place noted during the scan to insert a new one, or gives no edit
 * if there was none.
 */
#include "core/office/WorkbookRecalculation.hpp"

#include <optional>

#include "core/document/MarkupTokenizer.hpp"

namespace tarnwick {

std::string WorkbookRecalculation::workbookPrefix(std::string_view workbook) {
    MarkupTokenizer tokenizer(workbook, false);
    MarkupTokenizer::Token token;
    while (tokenizer.next(token)) {
        if (token.kind != MarkupTokenizer::Token::Kind::startTag || MarkupTokenizer::localName(token.name) != "workbook")
            continue;
        auto colon = token.name.find(':');
        return colon == std::string::npos ? std::string() : token.name.substr(0, colon + 1);
    }
    return {};
}

std::vector<ByteEdit> WorkbookRecalculation::fullCalcEdits(std::string_view workbook) {
    using Kind = MarkupTokenizer::Token::Kind;
    MarkupTokenizer tokenizer(workbook, false);
    MarkupTokenizer::Token token;
    std::optional<std::int64_t> afterNames, afterSheets;
    while (tokenizer.next(token)) {
        if (token.kind != Kind::startTag && token.kind != Kind::endTag) continue;
        auto name = MarkupTokenizer::localName(token.name);
        if (token.kind == Kind::startTag && name == "calcPr") {
            for (const auto& attr : token.attributes)
                if (MarkupTokenizer::localName(attr.name) == "fullCalcOnLoad") return {{attr.valueRange, "1"}};
            // The attribute goes in just before the end of the tag, which takes two bytes when
            // self-closing and one otherwise.
            std::int64_t back = token.selfClosing ? 2 : 1;
            std::int64_t at = token.range.end - back;
            return {{ByteRange{at, at}, " fullCalcOnLoad=\"1\""}};
        }
        bool closes = token.kind == Kind::endTag || token.selfClosing;
        // The schema puts calcPr after these three, and them after sheets, so the last one to
        // close marks the place and overwrites any earlier one.
        if (closes && (name == "functionGroups" || name == "externalReferences" || name == "definedNames"))
            afterNames = token.range.end;
        if (token.kind == Kind::endTag && name == "sheets") afterSheets = token.range.end;
    }
    auto at = afterNames ? afterNames : afterSheets;
    if (!at) return {};
    // The new element takes the root's prefix, otherwise it could fall outside the workbook's
    // namespace.
    return {{ByteRange{*at, *at}, "<" + workbookPrefix(workbook) + "calcPr fullCalcOnLoad=\"1\"/>"}};
}

}  // namespace tarnwick
