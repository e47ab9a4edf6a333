/*
 * Turns the cells of a worksheet part into records and writes replacement tags from them. read is
 * a state machine over the tokens: with no cell open it follows rows and cell starts, and inside a
 * cell it collects value and formula text until the matching end tag, keeping the byte ranges of
 * what it met. Attribute values are kept as stored, which lets openingTag write them back without
 * escaping; inlineStringTags builds on it to give the tags around a cell's new inline text.
 */
#include "core/office/WorksheetCell.hpp"

#include <algorithm>
#include <limits>

#include "core/document/MarkupTokenizer.hpp"
#include "core/document/Unicode.hpp"
#include "core/office/MarkupAttributes.hpp"

namespace tarnwick {

namespace {

using office::Repeated;
using Token = MarkupTokenizer::Token;

std::int64_t end(const Token& token) { return token.range.end; }

}  // namespace

bool WorksheetCell::Formula::isSharedReference() const {
    // A cell that uses a shared formula has the index but no text of its own; the cell that
    // defines it has text as well and gives false.
    return type == u"shared" && (!text || text->empty()) && sharedIndex.has_value();
}

std::vector<WorksheetCell> WorksheetCell::read(std::string_view bytes) {
    std::vector<WorksheetCell> cells;
    // Rows count from 1 and columns from 0, so both counters start one step before the first.
    std::int64_t row = 0;
    std::int64_t column = -1;
    std::optional<WorksheetCell> cell;
    // Counts the open elements inside the cell: a direct child has depth 1 once opened, and the
    // cell's own end tag is met at 0.
    std::int64_t depth = 0;
    bool collectingValue = false;
    std::u16string value;
    std::int64_t valueStart = 0;
    bool collectingFormula = false;
    std::u16string formulaText;
    std::optional<Formula> pendingFormula;

    const auto text = [&](const Token& tag, std::string_view name) {
        return office::attributeText(bytes, tag, name, Repeated::lastWins);
    };

    MarkupTokenizer tokenizer(bytes, false);
    Token token;
    while (tokenizer.next(token)) {
        switch (token.kind) {
        case Token::Kind::startTag: {
            const std::string_view name = MarkupTokenizer::localName(token.name);
            if (!cell) {
                if (name == "row") {
                    // A row with a number sets the counter and one without takes the next: after
                    // row 5, an unnumbered row is 6.
                    if (const auto r = office::attributeInteger(bytes, token, "r", Repeated::lastWins))
                        row = *r;
                    else if (row < std::numeric_limits<std::int64_t>::max())
                        ++row;  // past the last row number, later rows share it
                    column = -1;
                } else if (name == "c") {
                    WorksheetCell opened;
                    const auto reference = text(token, "r");
                    const auto address = reference ? CellAddress::fromReference(*reference) : std::nullopt;
                    if (address) {
                        opened.address = *address;
                        column = address->column;
                    } else {
                        ++column;
                        // Without a usable reference the cell sits one column right of the one
                        // before it: after C3 in row 3 comes column 3, which is D. A cell before
                        // any row counts as in row 1.
                        opened.address = CellAddress{std::max<std::int64_t>(row, 1), column};
                    }
                    opened.elementName = token.name;
                    const std::size_t colon = token.name.find(':');
                    if (colon != std::string::npos) opened.prefix = token.name.substr(0, colon + 1);
                    opened.attributes.reserve(token.attributes.size());
                    for (const auto& attribute : token.attributes)
                        opened.attributes.push_back(Attribute{
                            attribute.name, unicode::fromUtf8(office::rangeText(bytes, attribute.valueRange)),
                            attribute.quote});
                    opened.style = office::attributeInteger(bytes, token, "s", Repeated::lastWins).value_or(0);
                    opened.type = text(token, "t");
                    opened.range = token.range;
                    if (token.selfClosing) {
                        cells.push_back(std::move(opened));
                    } else {
                        cell = std::move(opened);
                        depth = 0;
                        collectingValue = collectingFormula = false;
                        pendingFormula.reset();
                    }
                }
                break;
            }
            if (!token.selfClosing) ++depth;
            if (name == "v") {
                if (token.selfClosing) {
                    // An empty value element gives an empty text, which differs from a cell with
                    // no value at all.
                    cell->value = std::u16string();
                    cell->valueElement = token.range;
                } else if (depth == 1) {
                    collectingValue = true;
                    value.clear();
                    valueStart = token.range.start;
                }
            } else if (name == "f") {
                if (depth == 1 || token.selfClosing) {
                    Formula formula;
                    formula.element = token.range;
                    formula.type = text(token, "t");
                    if (const auto si = text(token, "si")) formula.sharedIndex = office::parseInteger(*si);
                    formula.ref = text(token, "ref");
                    if (token.selfClosing) {
                        cell->formula = std::move(formula);
                    } else {
                        // Held back until the end tag, when the text is complete and the element's
                        // range can be extended over it.
                        pendingFormula = std::move(formula);
                        collectingFormula = true;
                        formulaText.clear();
                    }
                }
            } else if (name == "is") {
                cell->inlineStart = token.range.start;
            }
            break;
        }
        case Token::Kind::text:
        case Token::Kind::cdata: {
            if (!cell || (!collectingValue && !collectingFormula)) break;
            // CDATA stands for itself, so character references are resolved in plain text only.
            const std::u16string piece = token.kind == Token::Kind::text
                                             ? decodeMarkupText(bytes, token.range, false)
                                             : unicode::fromUtf8(office::rangeText(bytes, token.range));
            if (collectingValue) value += piece;
            if (collectingFormula) formulaText += piece;
            break;
        }
        case Token::Kind::endTag: {
            if (!cell) break;
            const std::string_view name = MarkupTokenizer::localName(token.name);
            if (name == "c" && depth == 0) {
                cell->range.end = end(token);
                cells.push_back(std::move(*cell));
                cell.reset();
                break;
            }
            // Stray end tags must not take the depth below 0, or the cell's own end tag could no
            // longer be met at 0 and would not close the cell.
            depth = std::max<std::int64_t>(depth - 1, 0);
            if (name == "v" && collectingValue) {
                cell->value = value;
                cell->valueElement = ByteRange{valueStart, end(token)};
                collectingValue = false;
            } else if (name == "f") {
                if (collectingFormula && pendingFormula) {
                    pendingFormula->text = formulaText;
                    pendingFormula->element.end = end(token);
                    cell->formula = std::move(pendingFormula);
                    pendingFormula.reset();
                }
                collectingFormula = false;
            }
            break;
        }
        default:
            break;
        }
    }
    return cells;
}

std::u16string WorksheetCell::openingTag(const Names& dropping, std::u16string_view extra) const {
    std::u16string out = u"<";
    out += unicode::fromUtf8(elementName);
    for (const Attribute& attribute : attributes) {
        if (dropping.contains(MarkupTokenizer::localName(attribute.name))) continue;
        const char16_t quote = attribute.quote ? static_cast<char16_t>(*attribute.quote) : u'"';
        out += u' ';
        out += unicode::fromUtf8(attribute.name);
        out += u'=';
        out += quote;
        out += attribute.value;
        out += quote;
    }
    // The extra text goes in unescaped and has to bring its own leading space. The tag is left
    // open even for a cell that was self-closing, so the caller must supply the end tag.
    out += extra;
    out += u'>';
    return out;
}

std::pair<std::u16string, std::u16string> WorksheetCell::inlineStringTags() const {
    // The old t has to go because a new one is added, and an attribute given twice is not
    // well-formed XML.
    static const Names dropped{"t", "vm", "cm"};
    const std::u16string p = unicode::fromUtf8(prefix);
    std::u16string open = openingTag(dropped, u" t=\"inlineStr\"");
    // With the prefix x: the opening text ends with x:is and x:t, and the closing text ends x:t,
    // x:is and x:c in that order. Without xml:space, spaces at the ends of the text could be lost.
    open += u"<" + p + u"is><" + p + u"t xml:space=\"preserve\">";
    return {std::move(open), u"</" + p + u"t></" + p + u"is></" + p + u"c>"};
}

}  // namespace tarnwick
