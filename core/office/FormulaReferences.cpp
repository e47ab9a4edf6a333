/*
 * Splits a spreadsheet formula into typed pieces, works out from them which cells it reads, moves
 * its relative references, and renames the sheets it mentions. The splitter makes one pass:
 * ordinary characters gather as pending text, and a sheet prefix is held back until a reference
 * takes it or it is turned into text again. The analysis folds the pieces into areas plus a flag
 * for whatever cannot be pinned to cells, while shifting writes the pieces out again with new
 * addresses. Renaming makes its own pass over the characters, so everything outside the replaced
 * prefixes keeps its spelling. Row numbers start at 1 and column numbers at 0.
 */
#include "core/office/FormulaReferences.hpp"

#include <algorithm>
#include <limits>

#include "core/document/Unicode.hpp"
#include "core/office/Characters.hpp"

namespace tarnwick::FormulaReferences {

namespace {

using office::Characters;

// Stands for the open end of an area: whole columns reach down to this row, whole rows across to
// this column.
constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();

// Includes '$' and '.', so "$A$1" or "_xlfn.LAMBDA" arrives as one token, but not ':', so the two
// ends of a range are read separately. Past the end each test is false, which lets callers probe
// one character too far.
bool isTokenCharacter(const Characters& chars, std::size_t i) {
    return chars.isLetter(i) || chars.isNumber(i) || chars.is(i, u'_') || chars.is(i, u'.') || chars.is(i, u'$') ||
           chars.is(i, u'\\') || chars.is(i, u'?');
}

// Only `text` is folded, so `upperWord` must already be in capitals or nothing with a letter in it
// can match.
bool equalsIgnoringAsciiCase(std::u16string_view text, std::u16string_view upperWord) {
    if (text.size() != upperWord.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i] >= u'a' && text[i] <= u'z' ? static_cast<char16_t>(text[i] - 32) : text[i];
        if (c != upperWord[i]) return false;
    }
    return true;
}

// One end of "2:5" or "$A:C".
struct LinePart {
    // A row number from 1, or a column number from 0 once columnPart has finished.
    std::int64_t value = 0;
    bool absolute = false;
    // Index of the first character after the part, counted in characters and not in code units.
    std::size_t end = 0;
};

// A whole-row range or whole-column range read from the characters at `start`.
struct LineRange {
    std::int64_t from = 0;
    std::int64_t to = 0;
    bool absoluteFrom = false;
    bool absoluteTo = false;
    // The source text of the whole range, including any '$' but without a sheet prefix.
    std::u16string raw;
    std::size_t end = 0;
    bool isRows = false;
};

// Reads an optional '$' and a row number. Gives nothing when there are no digits, when the number
// is 0 or overflows, or when a letter or '(' follows, as in "5A", since the digits are then part
// of something else.
std::optional<LinePart> rowPart(const Characters& chars, std::size_t i) {
    LinePart part;
    if (chars.is(i, u'$')) {
        part.absolute = true;
        ++i;
    }
    const std::size_t first = i;
    while (chars.isAsciiDigit(i)) {
        const int digit = chars[i][0] - u'0';
        // Both the multiplication and the addition are checked, so an overlong run of digits is
        // refused instead of wrapping round to a believable row.
        if (__builtin_mul_overflow(part.value, 10, &part.value) || __builtin_add_overflow(part.value, digit, &part.value))
            return std::nullopt;
        ++i;
    }
    if (i == first || part.value < 1) return std::nullopt;
    if (chars.isLetter(i) || chars.is(i, u'(')) return std::nullopt;
    part.end = i;
    return part;
}

std::optional<LinePart> columnPart(const Characters& chars, std::size_t i) {
    LinePart part;
    if (chars.is(i, u'$')) {
        part.absolute = true;
        ++i;
    }
    const std::size_t first = i;
    while (chars.isAsciiLetter(i)) {
        if (i - first == 3) return std::nullopt;  // four letters or more: never a column
        const char16_t c = chars[i][0];
        // Base 26 with digits 1 to 26, because there is no zero letter: "AB" gives 1, then 1 * 26
        // + 2 = 28. The subtraction after the loop makes that column 27, so "A" is 0.
        part.value = part.value * 26 + (c >= u'a' ? c - u'a' : c - u'A') + 1;
        ++i;
    }
    if (i == first) return std::nullopt;
    // "C5" or "C(" is a cell or a call, so its letters must not pass for a whole column; this is
    // what makes "A:C5" fail as a column range.
    if (chars.isNumber(i) || chars.is(i, u'(') || chars.is(i, u'_') || chars.is(i, u'.')) return std::nullopt;
    part.value -= 1;
    part.end = i;
    return part;
}

// Both ends go through the same reader, so a row can never be paired with a column. An empty
// result consumes nothing: the caller still has its own position and treats the token as something
// else.
std::optional<LineRange> lineRange(const Characters& chars, std::size_t start, bool rows) {
    const auto read = rows ? rowPart : columnPart;
    const auto from = read(chars, start);
    if (!from || !chars.is(from->end, u':')) return std::nullopt;
    const auto to = read(chars, from->end + 1);
    if (!to) return std::nullopt;
    return LineRange{from->value, to->value, from->absolute, to->absolute, std::u16string(chars.slice(start, to->end)),
                     to->end, rows};
}

// Single use: run() moves the collected pieces out, and the pending text and sheet are shared by
// all the steps below. Each step takes the index where it starts and returns the index where the
// loop goes on.
class Splitter {
public:
    explicit Splitter(std::u16string_view formula) : chars_(formula) {}

    std::vector<Piece> run() {
        std::size_t i = 0;
        const std::size_t n = chars_.size();
        while (i < n) {
            if (chars_.is(i, u'"')) {
                i = stringLiteral(i);
            } else if (chars_.is(i, u'\'')) {
                i = quotedSheet(i);
            } else if (chars_.is(i, u'[')) {
                // Brackets nest, so the depth decides which ']' closes: in "[[x]y]" it goes 1, 2,
                // 1, 0 and the whole run becomes one piece. Without a closing bracket the piece
                // takes the rest of the formula.
                std::size_t j = i;
                int depth = 0;
                while (j < n) {
                    if (chars_.is(j, u'[')) {
                        ++depth;
                    } else if (chars_.is(j, u']') && --depth == 0) {
                        ++j;
                        break;
                    }
                    ++j;
                }
                emit(External{std::u16string(chars_.slice(i, j))});
                i = j;
            } else if (isTokenCharacter(chars_, i)) {
                i = token(i);
            } else if (chars_.is(i, u':')) {
                emit(RangeOperator{});
                ++i;
            } else {
                pending_ += chars_[i];
                ++i;
            }
        }
        // A prefix with no reference after it is still held here and would be lost. It has to
        // become text before the flush, which is the last chance to store it.
        writeSheetIntoText();
        flushText();
        return std::move(pieces_);
    }

private:
    // Never stores an empty text piece. The clear after the move is needed because a moved-from
    // string has no guaranteed content.
    void flushText() {
        if (pending_.empty()) return;
        pieces_.push_back(Text{std::move(pending_)});
        pending_.clear();
    }
    // Pending text was read before the piece, so it has to be stored first to keep the order of
    // the formula.
    void emit(Piece piece) {
        flushText();
        pieces_.push_back(std::move(piece));
    }
    // Rebuilds the prefix from the bare name, so quotes the name does not need disappear: 'Data'!
    // comes back as Data!.
    void writeSheetIntoText() {
        if (!sheet_) return;
        pending_ += sheetPrefix(*sheet_);
        sheet_.reset();
    }
    void takeSheet(std::u16string name) {
        // A second prefix in a row is not a reference; keep the first as text rather than lose it.
        writeSheetIntoText();
        flushText();
        sheet_ = std::move(name);
    }

    // Keeps the literal, quotes included, as plain text so that an "A1" inside it is not taken for
    // a cell. A doubled quote is an escaped one and does not end the literal.
    std::size_t stringLiteral(std::size_t i) {
        const std::size_t n = chars_.size();
        std::size_t j = i + 1;
        while (j < n) {
            if (chars_.is(j, u'"')) {
                if (!chars_.is(j + 1, u'"')) break;
                ++j;
            }
            ++j;
        }
        // At an unclosed literal j equals n, and the limit keeps the slice inside the text.
        const std::size_t end = std::min(j + 1, n);
        pending_ += chars_.slice(i, end);
        return end;
    }

    std::size_t quotedSheet(std::size_t i) {
        const std::size_t n = chars_.size();
        std::u16string name;
        std::size_t j = i + 1;
        while (j < n) {
            if (chars_.is(j, u'\'')) {
                if (!chars_.is(j + 1, u'\'')) break;
                ++j;
            }
            // At a doubled apostrophe the first was just skipped and the second is added here, so
            // 'It''s'! yields the name It's. sheetPrefix doubles it again on writing.
            name += chars_[j];
            ++j;
        }
        if (j < n && chars_.is(j + 1, u'!')) {
            // A leading '[' means another workbook and a ':' a span of sheets. Neither is a single
            // sheet a cell could be tied to, so the prefix stays whole as an external piece.
            if (name.starts_with(u'[') || name.find(u':') != std::u16string::npos)
                emit(External{std::u16string(chars_.slice(i, j + 2))});
            else
                takeSheet(std::move(name));
            return j + 2;
        }
        const std::size_t end = std::min(j + 1, n);
        pending_ += chars_.slice(i, end);
        return end;
    }

    // The order of the tests matters, since one spelling can fit several of them. The character
    // after the token decides first: '!' makes it a sheet and '(' a function, so "LOG10(" is not
    // read as a cell. Numbers, cells, whole columns and names follow.
    std::size_t token(std::size_t i) {
        std::size_t j = i;
        while (j < chars_.size() && isTokenCharacter(chars_, j)) ++j;
        const std::u16string_view token = chars_.slice(i, j);

        if (chars_.is(j, u'!')) {
            // Recognises the end of an unquoted span of sheets. In "Sheet1:Sheet3!A1" the name
            // Sheet1 and the range operator are already stored when Sheet3 is reached, so
            // "Sheet3!" becomes external instead of the sheet of A1.
            const std::size_t count = pieces_.size();
            if (count >= 2 && std::holds_alternative<RangeOperator>(pieces_[count - 1]) &&
                std::holds_alternative<Name>(pieces_[count - 2]))
                emit(External{std::u16string(token) + u"!"});
            else
                takeSheet(std::u16string(token));
            return j + 1;
        }
        if (chars_.is(j, u'(')) {
            writeSheetIntoText();
            // The name is stored in capitals, which is what the lookup in volatileFunctions relies
            // on. The '(' is left for the main loop, which adds it to the text.
            emit(Function{unicode::uppercased(token)});
            return j;
        }
        // Covers "2" and "1.5" as well as "$2", the start of "$2:$5". Only a complete row range
        // becomes a reference; other numbers stay text.
        const bool numeric = chars_.isNumber(i) || (chars_.is(i, u'$') && chars_.isNumber(i + 1));
        if (numeric) {
            if (chars_.is(j, u':')) {
                if (const auto range = lineRange(chars_, i, true)) {
                    emit(Rows{std::move(sheet_), range->from, range->to, range->absoluteFrom, range->absoluteTo, range->raw});
                    // A moved-from optional still counts as set, so without the reset the next
                    // reference would receive a leftover sheet. The same holds for the two resets
                    // below.
                    sheet_.reset();
                    return range->end;
                }
            }
            writeSheetIntoText();
            pending_ += token;
            return j;
        }
        if (token.find(u'.') == std::u16string_view::npos) {
            if (const auto address = CellAddress::fromReference(token)) {
                const bool absoluteColumn = token.front() == u'$';
                // The search starts at index 1 to pass over the '$' of the column: "$A1" fixes
                // only the column, "A$1" only the row.
                const bool absoluteRow = token.find(u'$', 1) != std::u16string_view::npos;
                emit(Cell{std::move(sheet_), *address, absoluteColumn, absoluteRow, std::u16string(token)});
                sheet_.reset();
                return j;
            }
        }
        if (chars_.is(j, u':')) {
            if (const auto range = lineRange(chars_, i, false)) {
                emit(Columns{std::move(sheet_), range->from, range->to, range->absoluteFrom, range->absoluteTo, range->raw});
                sheet_.reset();
                return range->end;
            }
        }
        // A name piece has no sheet, so the prefix goes in front of it as text: "Sheet1!Total"
        // becomes the text "Sheet1!" and the name "Total". TRUE and FALSE are constants and stay
        // text, because a name would make the analysis unresolved.
        writeSheetIntoText();
        if (equalsIgnoringAsciiCase(token, u"TRUE") || equalsIgnoringAsciiCase(token, u"FALSE"))
            pending_ += token;
        else
            emit(Name{std::u16string(token)});
        return j;
    }

    Characters chars_;
    std::vector<Piece> pieces_;
    std::u16string pending_;
    std::optional<std::u16string> sheet_;
};

// An absolute coordinate ignores the distance. Overflow gives an empty result, which the callers
// write as #REF!.
std::optional<std::int64_t> moved(std::int64_t value, std::int64_t distance, bool absolute) {
    if (absolute) return value;
    std::int64_t result = 0;
    if (__builtin_add_overflow(value, distance, &result)) return std::nullopt;
    return result;
}

void appendLineEnd(std::u16string& out, std::int64_t value, bool absolute, bool isRows) {
    if (absolute) out += u'$';
    out += isRows ? unicode::decimal(value) : CellAddress::columnLetters(value);
}

template <typename Line>
void appendLine(std::u16string& out, const Line& line, std::int64_t distance, bool isRows) {
    out += sheetPrefix(line.sheet);
    const auto from = moved(line.from, distance, line.absoluteFrom);
    const auto to = moved(line.to, distance, line.absoluteTo);
    // Rows 2:5 moved by -2 would start at row 0, so the range becomes #REF!. If either end falls
    // off, both are replaced, while the sheet prefix written above remains.
    const std::int64_t lowest = isRows ? 1 : 0;
    if (!from || !to || *from < lowest || *to < lowest) {
        out += u"#REF!";
        return;
    }
    appendLineEnd(out, *from, line.absoluteFrom, isRows);
    out += u':';
    appendLineEnd(out, *to, line.absoluteTo, isRows);
}

}  // namespace

const std::unordered_set<std::u16string>& volatileFunctions() {
    // Entries must be in capitals, because function pieces carry capitalised names. What these
    // functions read cannot be told from the formula's text, so analyze marks a formula that calls
    // one as unresolved.
    static const std::unordered_set<std::u16string> names{u"INDIRECT", u"OFFSET", u"CELL", u"INFO", u"GETPIVOTDATA",
                                                          u"_XLFN.LAMBDA"};
    return names;
}

std::vector<Piece> pieces(std::u16string_view formula) { return Splitter(formula).run(); }

Analysis analyze(std::u16string_view formula) {
    const std::vector<Piece> list = pieces(formula);
    Analysis analysis;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Piece& piece = list[i];
        if (const auto* cell = std::get_if<Cell>(&piece)) {
            const Cell* other = nullptr;
            // A cell, a range operator and a cell form one area. The corners may be written in any
            // order, so "B5:A2" gives rows 2 to 5 and columns 0 to 1. Both further pieces are then
            // skipped, or the second corner would be counted again as an area of its own.
            if (i + 2 < list.size() && std::holds_alternative<RangeOperator>(list[i + 1])) other = std::get_if<Cell>(&list[i + 2]);
            const CellAddress a = cell->address;
            const CellAddress b = other ? other->address : a;
            analysis.areas.push_back(Area{cell->sheet, {std::min(a.row, b.row), std::max(a.row, b.row)},
                                          {std::min(a.column, b.column), std::max(a.column, b.column)}});
            if (other) i += 2;
        } else if (const auto* columns = std::get_if<Columns>(&piece)) {
            analysis.areas.push_back(
                Area{columns->sheet, {1, largest}, {std::min(columns->from, columns->to), std::max(columns->from, columns->to)}});
        } else if (const auto* rows = std::get_if<Rows>(&piece)) {
            analysis.areas.push_back(Area{rows->sheet, {std::min(rows->from, rows->to), std::max(rows->from, rows->to)}, {0, largest}});
        } else if (const auto* function = std::get_if<Function>(&piece)) {
            if (volatileFunctions().contains(function->name)) analysis.hasUnresolved = true;
        } else if (std::holds_alternative<Name>(piece) || std::holds_alternative<External>(piece)) {
            analysis.hasUnresolved = true;
        } else if (std::holds_alternative<RangeOperator>(piece)) {
            // Operators between two cells were mostly consumed above. In "A1:INDEX(...)" a
            // function follows, so the far corner is known only when the formula is calculated.
            if (i == 0 || i + 1 == list.size() || !std::holds_alternative<Cell>(list[i + 1])) analysis.hasUnresolved = true;
        }
    }
    return analysis;
}

std::u16string shift(std::u16string_view formula, std::int64_t rows, std::int64_t columns) {
    // Without a distance the formula comes back exactly as given. Otherwise it is rebuilt from
    // pieces and its spelling may change: "Sum('Data'!A1)" moved down one row becomes
    // "SUM(Data!A2)".
    if (rows == 0 && columns == 0) return std::u16string(formula);
    std::u16string out;
    out.reserve(formula.size() + 8);
    for (const Piece& piece : pieces(formula)) {
        if (const auto* cell = std::get_if<Cell>(&piece)) {
            out += sheetPrefix(cell->sheet);
            const auto row = moved(cell->address.row, rows, cell->absoluteRow);
            const auto column = moved(cell->address.column, columns, cell->absoluteColumn);
            // Each cell is checked by itself after moving, so one end of a range can become #REF!
            // while the other stays. A1 moved up one row would be row 0 and is refused.
            if (row && column && *row >= 1 && *row <= lastRow && *column >= 0 && *column <= lastColumn) {
                if (cell->absoluteColumn) out += u'$';
                out += CellAddress::columnLetters(*column);
                if (cell->absoluteRow) out += u'$';
                out += unicode::decimal(*row);
            } else {
                out += u"#REF!";
            }
        } else if (const auto* line = std::get_if<Columns>(&piece)) {
            appendLine(out, *line, columns, false);
        } else if (const auto* line = std::get_if<Rows>(&piece)) {
            appendLine(out, *line, rows, true);
        } else if (const auto* text = std::get_if<Text>(&piece)) {
            out += text->text;
        } else if (const auto* function = std::get_if<Function>(&piece)) {
            out += function->name;
        } else if (const auto* name = std::get_if<Name>(&piece)) {
            out += name->name;
        } else if (const auto* external = std::get_if<External>(&piece)) {
            out += external->text;
        } else {
            out += u':';
        }
    }
    return out;
}

// Gives an empty string when there is no sheet, so callers can append the result unconditionally.
// Names made of letters, digits, '_' and '.' that do not begin with a number stay bare; "2024"
// becomes '2024'! and "It's" becomes 'It''s'!.
std::u16string sheetPrefix(std::optional<std::u16string_view> sheet) {
    if (!sheet) return {};
    const Characters chars(*sheet);
    // An empty name is quoted too: a bare "!" would not read back as a sheet.
    bool plain = chars.size() > 0 && !chars.isNumber(0);
    for (std::size_t i = 0; plain && i < chars.size(); ++i)
        plain = chars.isLetter(i) || chars.isNumber(i) || chars.is(i, u'_') || chars.is(i, u'.');
    if (plain) return std::u16string(*sheet) + u"!";
    std::u16string out = u"'";
    for (char16_t c : *sheet) {
        if (c == u'\'') out += u'\'';
        out += c;
    }
    out += u"'!";
    return out;
}

namespace {

std::u16string quotedSheetName(std::u16string_view name) {
    std::u16string out = u"'";
    for (char16_t c : name) {
        if (c == u'\'') out += u'\'';
        out += c;
    }
    return out + u"'";
}

}  // namespace

// Returns nothing when no prefix was replaced, so the caller can keep its formula. The keys of
// `renames` must be lowercase, since names are lowercased before the lookup.
std::optional<std::u16string> renameSheets(std::u16string_view formula, const SheetRenames& renames) {
    if (renames.empty() || formula.empty()) return std::nullopt;
    const auto renamed = [&](std::u16string_view name) -> const std::u16string* {
        const auto found = renames.find(unicode::lowercased(name));
        return found == renames.end() ? nullptr : &found->second;
    };
    // "'First:Last'!" for a three-dimensional range, when either end is renamed.
    const auto rangePrefix = [&](std::u16string_view first, std::u16string_view last) -> std::optional<std::u16string> {
        const std::u16string* newFirst = renamed(first);
        const std::u16string* newLast = renamed(last);
        if (!newFirst && !newLast) return std::nullopt;
        // An end that is not renamed keeps its spelling: with Sheet1 renamed to Data,
        // "Sheet1:Sheet3!" becomes "'Data:Sheet3'!".
        std::u16string both(newFirst ? std::u16string_view(*newFirst) : first);
        both += u':';
        both += newLast ? std::u16string_view(*newLast) : last;
        return quotedSheetName(both) + u"!";
    };

    const Characters chars(formula);
    const std::size_t n = chars.size();
    std::u16string out;
    out.reserve(formula.size() + 16);
    bool changed = false;
    bool afterBracket = false;  // a prefix right after "[1]" names a sheet of another workbook
    std::optional<std::pair<std::size_t, std::u16string>> rangeStart;  // "Sheet1" of "Sheet1:Sheet3!", at out[first]
    std::size_t i = 0;
    // Copies the characters up to `end` as they are.
    const auto copyTo = [&](std::size_t end, bool bracket) {
        out += chars.slice(i, end);
        i = end;
        afterBracket = bracket;
        rangeStart.reset();
    };
    // Writes `prefix` over out[from...] and goes on at `next`.
    const auto writePrefix = [&](std::size_t from, const std::u16string& prefix, std::size_t next) {
        // For a span of sheets this cuts off the first name and the colon, which were already
        // copied. For a single sheet `from` is the current length and nothing is cut.
        out.resize(from);
        out += prefix;
        changed = true;
        i = next;
        afterBracket = false;
        rangeStart.reset();
    };
    while (i < n) {
        if (chars.is(i, u'"')) {
            std::size_t j = i + 1;
            while (j < n && !(chars.is(j, u'"') && !chars.is(j + 1, u'"'))) j += chars.is(j, u'"') ? 2 : 1;
            copyTo(std::min(j + 1, n), false);
            continue;
        }
        if (chars.is(i, u'\'')) {
            std::u16string name;
            std::size_t j = i + 1;
            while (j < n && !(chars.is(j, u'\'') && !chars.is(j + 1, u'\''))) {
                if (chars.is(j, u'\'')) ++j;
                name += chars[j];
                ++j;
            }
            // A name starting with '[' belongs to another workbook, so a sheet of the same name
            // here must not change it. It is copied as it stands, like quoted text without a '!'.
            if (j < n && chars.is(j + 1, u'!') && !name.starts_with(u'[')) {
                std::optional<std::u16string> prefix;
                if (const auto colon = name.find(u':'); colon != std::u16string::npos) {
                    prefix = rangePrefix(std::u16string_view(name).substr(0, colon), std::u16string_view(name).substr(colon + 1));
                } else if (const std::u16string* newName = renamed(name)) {
                    prefix = sheetPrefix(*newName);
                }
                if (prefix) {
                    writePrefix(out.size(), *prefix, j + 2);
                    continue;
                }
            }
            copyTo(std::min(j + 1, n), false);
            continue;
        }
        if (chars.is(i, u'[')) {
            std::size_t j = i, depth = 0;
            for (; j < n; ++j) {
                if (chars.is(j, u'[')) ++depth;
                if (chars.is(j, u']') && --depth == 0) break;
            }
            copyTo(std::min(j + 1, n), true);
            continue;
        }
        if (isTokenCharacter(chars, i)) {
            std::size_t j = i;
            while (j < n && isTokenCharacter(chars, j)) ++j;
            const std::u16string_view token = chars.slice(i, j);
            if (chars.is(j, u'!') && !afterBracket) {
                // Checks that the output ends with exactly the remembered name and one colon. For
                // "=Sheet1:Sheet3!A1" the name starts at 1 and has 6 characters, so 1 + 6 + 1
                // matches the length 8. A second colon would break the match.
                if (rangeStart && rangeStart->first + rangeStart->second.size() + 1 == out.size()) {
                    if (auto prefix = rangePrefix(rangeStart->second, token)) {
                        writePrefix(rangeStart->first, *prefix, j + 1);
                        continue;
                    }
                } else if (const std::u16string* newName = renamed(token)) {
                    writePrefix(out.size(), sheetPrefix(*newName), j + 1);
                    continue;
                }
            }
            // A cell or number before the colon begins a range of cells, not of sheets. In
            // "A1:Data!B2" nothing is remembered, so Data is renamed as a single sheet.
            const bool mayStartRange = chars.is(j, u':') && !chars.isNumber(i) && !chars.is(i, u'$') &&
                                       !CellAddress::fromReference(token);
            std::optional<std::pair<std::size_t, std::u16string>> start;
            // The position must be taken before the token is copied, and the remembered start set
            // only afterwards, because copyTo clears it.
            if (mayStartRange) start.emplace(out.size(), std::u16string(token));
            copyTo(j, false);
            rangeStart = std::move(start);
            continue;
        }
        const bool keepRange = chars.is(i, u':');
        // Saved before copyTo clears it and put back only after a colon; any other character, even
        // a space, ends the possible span of sheets.
        auto start = std::move(rangeStart);
        copyTo(i + 1, false);
        if (keepRange) rangeStart = std::move(start);
    }
    if (!changed) return std::nullopt;
    return out;
}

}  // namespace tarnwick::FormulaReferences
