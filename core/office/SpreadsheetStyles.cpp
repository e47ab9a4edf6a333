/*
 * Reads the style part once, gathering number format codes, font weights and the format and font
 * numbers of each cell style, and joins them only after the last token, so the order of the lists
 * in the part does not matter. The results are two parallel lists indexed by cell style, and the
 * two lookups answer with a default for an index outside them.
 */
#include "core/office/SpreadsheetStyles.hpp"

#include <map>
#include <string>

#include "core/document/MarkupTokenizer.hpp"
#include "core/office/MarkupAttributes.hpp"

namespace tarnwick {

namespace {

using office::Repeated;
using Token = MarkupTokenizer::Token;

struct Xf {
    std::int64_t numberFormat = 0;
    std::int64_t font = 0;
};

}  // namespace

SpreadsheetStyles::SpreadsheetStyles(std::optional<std::string_view> data) {
    if (!data) return;
    const std::string_view bytes = *data;
    // Tells apart elements that share a name: a font inside dxfs or an xf inside cellStyleXfs must
    // not be counted, as it would shift the positions that fontId and the cell style index refer
    // to.
    std::string section;  // "fonts", "cellXfs", "cellStyleXfs", "dxfs" or empty
    bool fontOpen = false;
    bool fontBold = false;  // of the open font
    std::vector<bool> fonts;
    std::vector<Xf> xfs;
    std::map<std::int64_t, std::u16string> customCodes;

    const auto integer = [&](const Token& tag, std::string_view name) {
        return office::attributeInteger(bytes, tag, name, Repeated::lastWins);
    };

    MarkupTokenizer tokenizer(bytes, false);
    Token token;
    while (tokenizer.next(token)) {
        if (token.kind == Token::Kind::startTag) {
            const std::string_view name = MarkupTokenizer::localName(token.name);
            if (name == "numFmt") {
                const auto id = integer(token, "numFmtId");
                auto code = office::attributeText(bytes, token, "formatCode", Repeated::lastWins);
                if (id && code) customCodes[*id] = std::move(*code);
            } else if (name == "fonts" || name == "cellXfs" || name == "cellStyleXfs" || name == "dxfs") {
                // A self-closing list brings no end tag that could clear the section again.
                if (!token.selfClosing) section = name;
            } else if (name == "font" && section == "fonts") {
                if (token.selfClosing) {
                    // An empty font still takes its place in the list, since fontId counts
                    // positions.
                    fonts.push_back(false);
                } else {
                    fontOpen = true;
                    fontBold = false;
                }
            } else if (name == "b" && fontOpen) {
                const auto value = office::attributeText(bytes, token, "val", Repeated::lastWins);
                // A b element without val means bold; only 0 and false switch it off.
                fontBold = !(value && (*value == u"0" || *value == u"false"));
            } else if (name == "xf" && section == "cellXfs") {
                xfs.push_back(Xf{integer(token, "numFmtId").value_or(0), integer(token, "fontId").value_or(0)});
            }
        } else if (token.kind == Token::Kind::endTag) {
            const std::string_view name = MarkupTokenizer::localName(token.name);
            if (name == "font" && fontOpen) {
                fonts.push_back(fontBold);
                fontOpen = false;
            }
            if (!section.empty() && name == section) section.clear();
        }
    }

    // Styles often share a number format, so each format number is resolved once and then copied.
    std::map<std::int64_t, NumberFormat> resolved;
    formats.reserve(xfs.size());
    bold.reserve(xfs.size());
    for (const Xf& xf : xfs) {
        auto found = resolved.find(xf.numberFormat);
        if (found == resolved.end()) {
            const auto custom = customCodes.find(xf.numberFormat);
            // A code from the part goes before the built-in format of the same number, and a
            // number known to neither shows as General.
            NumberFormat format = custom != customCodes.end() ? NumberFormat(custom->second)
                                  : NumberFormat::builtIn(xf.numberFormat).value_or(NumberFormat::general());
            found = resolved.emplace(xf.numberFormat, std::move(format)).first;
        }
        formats.push_back(found->second);
        // The sign is tested before the cast, which would turn -1 into a huge index.
        const bool inList = xf.font >= 0 && static_cast<std::uint64_t>(xf.font) < fonts.size();
        bold.push_back(inList && fonts[static_cast<std::size_t>(xf.font)]);
    }
}

const NumberFormat& SpreadsheetStyles::format(std::int64_t style) const {
    if (style < 0 || static_cast<std::uint64_t>(style) >= formats.size()) return NumberFormat::general();
    return formats[static_cast<std::size_t>(style)];
}

bool SpreadsheetStyles::isBold(std::int64_t style) const {
    return style >= 0 && static_cast<std::uint64_t>(style) < bold.size() && bold[static_cast<std::size_t>(style)];
}

}  // namespace tarnwick
