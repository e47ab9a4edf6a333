/*
 * Turns a number into the text that a spreadsheet format code shows for it. display picks one
 * section of the code by the sign of the value and hands it to formatDate or formatNumber, which
 * both split it with tokenize, in date or number mode, and then build their text from the tokens.
 * Conditions, unquoted fractions and dates out of range fall back to generalText. Serial days
 * become calendar dates through civilDate and the two day-count functions. formatNumber works on
 * the absolute value, so the minus sign is display's task.
 */
#include "core/office/NumberFormat.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "core/document/Unicode.hpp"
#include "core/office/Characters.hpp"

namespace tarnwick {

namespace {

using office::Characters;
using Kind = NumberFormat::Token::Kind;

// The bound is on the serial, not the date: with date1904 the same serial lies 1462 days later in
// the calendar.
constexpr std::int64_t largestDateSerial = 2958465;  // 9999-12-31

// Half away from zero; 0.49999999999999994 is the largest double below one half, so that a
// value just under a half never rounds up.
double roundHalfAway(double x) {
    // An exact half still moves away from zero, because the addition itself rounds: 2.5 +
    // 0.49999999999999994 is stored as 3.0.
    return std::trunc(x >= 0 ? x + 0.49999999999999994 : x - 0.49999999999999994);
}

char16_t asciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// Only text is folded, so lowerNeedle must already be lower case. An empty needle is found at
// once.
bool containsIgnoringAsciiCase(std::u16string_view text, std::u16string_view lowerNeedle) {
    if (lowerNeedle.size() > text.size()) return false;
    for (std::size_t i = 0; i + lowerNeedle.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < lowerNeedle.size() && asciiLower(text[i + k]) == lowerNeedle[k]) ++k;
        if (k == lowerNeedle.size()) return true;
    }
    return false;
}

bool equalsIgnoringAsciiCase(std::u16string_view text, std::u16string_view lowerWord) {
    // With equal sizes the search has only offset 0 to try, so containing the word means being
    // equal to it.
    return text.size() == lowerWord.size() && containsIgnoringAsciiCase(text, lowerWord);
}

// Space separators (Zs) and tabs, at both ends only.
bool isFormatBlank(char16_t c) {
    // Line and paragraph separators are left out, and half of a surrogate pair is never looked up
    // as a character of its own.
    return c == u'\t' || (!unicode::isSurrogate(c) && c != 0x2028 && c != 0x2029 && unicode::isSeparator(c));
}

std::u16string trimBlanks(std::u16string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isFormatBlank(text[begin])) ++begin;
    while (end > begin && isFormatBlank(text[end - 1])) --end;
    return std::u16string(text.substr(begin, end - begin));
}

// Moves by whole scalars, so a digit stored as a surrogate pair is recognised too. display uses
// this to decide whether a text deserves a minus sign.
bool containsNumeric(std::u16string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = 1;
        if (unicode::isNumeric(unicode::scalarAt(text, i, &length))) return true;
        i += length;
    }
    return false;
}

// Each byte becomes one code unit, which is right only for ASCII such as the output of toChars.
std::u16string widen(std::string_view text) { return std::u16string(text.begin(), text.end()); }

// printf-style conversions in the C locale, whatever the process locale.
std::string toChars(double value, std::chars_format format, int precision) {
    // Fixed notation of a large double needs its 309 integer digits plus the decimals.
    std::string buffer(static_cast<std::size_t>(precision) + 400, '\0');
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, format, precision);
    // A failed conversion yields an empty string.
    buffer.resize(result.ec == std::errc() ? static_cast<std::size_t>(result.ptr - buffer.data()) : 0);
    return buffer;
}

// Text without a point is left alone, so "100" keeps its zeros, while "1.500" becomes "1.5" and
// "2.000" becomes "2".
std::string withoutTrailingZeros(std::string text) {
    if (text.find('.') == std::string::npos) return text;
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

// The width is a minimum and longer numbers are kept whole. Values must not be negative, since the
// zeros go in front of everything.
std::u16string padded(std::int64_t value, std::size_t width) {
    std::u16string digits = unicode::decimal(value);
    if (digits.size() < width) digits.insert(0, width - digits.size(), u'0');
    return digits;
}

// A leading "-" is accepted but "+" is not; leading zeros pass.
bool isIntegerText(std::u16string_view text) {
    if (!text.empty() && text.front() == u'-') text.remove_prefix(1);
    if (text.empty()) return false;
    for (char16_t c : text)
        if (c < u'0' || c > u'9') return false;
    return true;
}

// Neighbouring literals are merged into one token, and empty text adds none.
void appendLiteral(std::vector<NumberFormat::Token>& tokens, std::u16string_view text) {
    if (text.empty()) return;
    if (!tokens.empty() && tokens.back().kind == Kind::literal)
        tokens.back().text += text;
    else
        tokens.push_back({Kind::literal, std::u16string(text)});
}

// The letter comes back in lower case, so "Y" and "y" belong to the same run in tokenize.
std::optional<char16_t> dateLetter(const Characters& chars, std::size_t i) {
    if (!chars.isAsciiLetter(i)) return std::nullopt;
    const char16_t c = asciiLower(chars[i][0]);
    if (c == u'y' || c == u'm' || c == u'd' || c == u'h' || c == u's') return c;
    return std::nullopt;
}

// The next characters spell `word` (upper-case ASCII), ignoring case.
bool startsWithIgnoringCase(const Characters& chars, std::size_t i, std::u16string_view word) {
    // An element of Characters can hold several code units; one that does cannot equal an ASCII
    // letter.
    for (std::size_t k = 0; k < word.size(); ++k) {
        if (i + k >= chars.size() || chars[i + k].size() != 1) return false;
        if (asciiLower(chars[i + k][0]) != asciiLower(word[k])) return false;
    }
    return true;
}

constexpr std::array<std::u16string_view, 12> monthNames{u"January", u"February", u"March",     u"April",
                                                         u"May",     u"June",     u"July",      u"August",
                                                         u"September", u"October", u"November", u"December"};
// Sunday must stay at index 0, because formatDate computes its weekday with that numbering.
constexpr std::array<std::u16string_view, 7> weekdayNames{u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                                                          u"Thursday", u"Friday", u"Saturday"};

// Empty text is not a run. formatDate tests exact lengths first and uses this for the lengths that
// remain.
bool isRunOf(std::u16string_view token, char16_t letter) {
    if (token.empty()) return false;
    for (char16_t c : token)
        if (c != letter) return false;
    return true;
}

bool beginsWith(std::u16string_view text, std::u16string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

// Only the first section decides isDate. It is read from the member code, after the move, and
// sections gives at least one entry even for an empty code.
NumberFormat::NumberFormat(std::u16string c) : code(std::move(c)) { isDate = isDateSection(sections(code).front()); }

const NumberFormat& NumberFormat::general() {
    static const NumberFormat format(u"General");
    return format;
}

// Ids without an entry, 23 to 26, and ids outside the table give nothing. The array size is the
// highest id plus one and has to grow with any higher id.
std::optional<NumberFormat> NumberFormat::builtIn(std::int64_t id) {
    static const std::array<std::optional<NumberFormat>, 59> table = [] {
        std::array<std::optional<NumberFormat>, 59> t;
        const auto set = [&](std::initializer_list<int> ids, std::u16string_view code) {
            for (int id : ids) t[static_cast<std::size_t>(id)].emplace(std::u16string(code));
        };
        set({0}, u"General");
        set({1}, u"0");
        set({2}, u"0.00");
        set({3}, u"#,##0");
        set({4}, u"#,##0.00");
        set({5, 37}, u"#,##0_);(#,##0)");
        set({6, 38}, u"#,##0_);[Red](#,##0)");
        set({7, 39}, u"#,##0.00_);(#,##0.00)");
        set({8, 40}, u"#,##0.00_);[Red](#,##0.00)");
        set({9}, u"0%");
        set({10}, u"0.00%");
        set({11}, u"0.00E+00");
        set({12}, u"# ?/?");
        set({13}, u"# ?\?/??");
        set({14, 27, 28, 29, 30, 31, 36, 50, 51, 52, 53, 54, 55, 56, 57, 58}, u"yyyy-mm-dd");
        set({15}, u"d-mmm-yy");
        set({16}, u"d-mmm");
        set({17}, u"mmm-yy");
        set({18}, u"h:mm AM/PM");
        set({19}, u"h:mm:ss AM/PM");
        set({20, 32, 34}, u"h:mm");
        set({21, 33, 35}, u"h:mm:ss");
        set({22}, u"yyyy-mm-dd hh:mm");
        set({41}, u"_(* #,##0_);_(* (#,##0);_(* \"-\"_);_(@_)");
        set({42}, u"_(\"$\"* #,##0_);_(\"$\"* (#,##0);_(\"$\"* \"-\"_);_(@_)");
        set({43}, u"_(* #,##0.00_);_(* (#,##0.00);_(* \"-\"?\?_);_(@_)");
        set({44}, u"_(\"$\"* #,##0.00_);_(\"$\"* (#,##0.00);_(\"$\"* \"-\"?\?_);_(@_)");
        set({45}, u"mm:ss");
        set({46}, u"[h]:mm:ss");
        set({47}, u"mm:ss.0");
        set({48}, u"##0.0E+0");
        set({49}, u"@");
        return t;
    }();
    if (id < 0 || id >= static_cast<std::int64_t>(table.size())) return std::nullopt;
    return table[static_cast<std::size_t>(id)];
}

// Splits at semicolons outside quotes, brackets and escapes: 0;"a;b" has two sections. The views
// point into code, which must outlive them.
std::vector<std::u16string_view> NumberFormat::sections(std::u16string_view code) {
    const Characters chars(code);
    std::vector<std::u16string_view> out;
    bool quoted = false;
    bool bracket = false;
    bool escaped = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        // Tested before everything else, so an escaped quote or semicolon has no effect.
        if (escaped) {
            escaped = false;
        } else if (chars.is(i, u'"')) {
            // Tested ahead of the backslash, which inside quotes is an ordinary character and
            // cannot hide the closing quote.
            quoted = !quoted;
        } else if (quoted) {
        } else if (chars.is(i, u'\\')) {
            escaped = true;
        } else if (chars.is(i, u'[')) {
            bracket = true;
        } else if (chars.is(i, u']')) {
            bracket = false;
        } else if (chars.is(i, u';') && !bracket) {
            out.push_back(chars.slice(start, i));
            start = i + 1;
        }
    }
    // The remainder is added even when empty: "0;" gives "0" and "", and the result always has a
    // front().
    out.push_back(chars.rest(start));
    return out;
}

// Notes which placeholder letters occur outside quotes and escapes, then judges by their
// combination.
bool NumberFormat::isDateSection(std::u16string_view section) {
    const Characters chars(section);
    bool year = false, day = false, hour = false, second = false, month = false, zero = false, hash = false;
    const auto count = [&](char16_t c) {
        switch (asciiLower(c)) {
            case u'y': year = true; break;
            case u'd': day = true; break;
            case u'h': hour = true; break;
            case u's': second = true; break;
            case u'm': month = true; break;
            case u'0': zero = true; break;
            case u'#': hash = true; break;
            default: break;
        }
    };
    for (std::size_t i = 0; i < chars.size();) {
        // These characters take the next one with them, so the "d" in "\d" is not a day.
        if (chars.is(i, u'\\') || chars.is(i, u'_') || chars.is(i, u'*')) {
            i += 2;
        } else if (chars.is(i, u'"')) {
            ++i;
            while (i < chars.size() && !chars.is(i, u'"')) ++i;
            ++i;
        } else if (chars.is(i, u'[')) {
            std::size_t close = i + 1;
            while (close < chars.size() && !chars.is(close, u']')) ++close;
            // Only the first character inside brackets matters, and only if it is h, m or s: "[h]"
            // is elapsed time, while the zeros of "[>100]" do not count as digit placeholders.
            if (close > i + 1 && chars[i + 1].size() == 1) {
                const char16_t c = asciiLower(chars[i + 1][0]);
                if (c == u'h' || c == u'm' || c == u's') count(c);
            }
            i = close + 1;
        } else {
            if (chars[i].size() == 1) count(chars[i][0]);
            ++i;
        }
    }
    // The word "general" anywhere rules out a date, whatever letters stand beside it.
    if (containsIgnoringAsciiCase(section, u"general")) return false;
    // "m" alone is ambiguous. "mmm" is a date, but "0.0 m" is a number with a literal letter; the
    // other date letters settle it even beside zeros, as in "mm:ss.0".
    return year || day || hour || second || (month && !zero && !hash);
}

// True for "[>=100]0" and false for "[Red]0". An unclosed bracket ends the search.
bool NumberFormat::hasCondition(std::u16string_view section) {
    std::size_t i = 0;
    while ((i = section.find(u'[', i)) != std::u16string_view::npos) {
        const std::size_t close = section.find(u']', i + 1);
        if (close == std::u16string_view::npos) return false;
        if (close > i + 1) {
            const char16_t c = section[i + 1];
            if (c == u'<' || c == u'>' || c == u'=') return true;
        }
        i = close + 1;
    }
    return false;
}

// The mode decides what a character means: "d" is literal text in number mode, and "0" is literal
// in date mode unless it follows a point. Quotes, escapes, padding, brackets and "@" are taken
// first in both modes.
std::vector<NumberFormat::Token> NumberFormat::tokenize(std::u16string_view section, bool dateMode) {
    const Characters chars(section);
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < chars.size()) {
        if (chars.is(i, u'"')) {
            std::size_t close = i + 1;
            while (close < chars.size() && !chars.is(close, u'"')) ++close;
            appendLiteral(tokens, chars.slice(i + 1, close));
            i = close + 1;
        } else if (chars.is(i, u'\\')) {
            // A backslash at the very end has nothing to escape and adds nothing.
            if (i + 1 < chars.size()) appendLiteral(tokens, chars[i + 1]);
            i += 2;
        } else if (chars.is(i, u'_')) {
            // "_" leaves a gap as wide as the next character; here that is one space and the
            // character is skipped, so "_)" becomes " ".
            appendLiteral(tokens, u" ");
            i += 2;
        } else if (chars.is(i, u'*')) {
            // The star and its fill character leave no trace in the text.
            i += 2;
        } else if (chars.is(i, u'[')) {
            // Without a closing bracket, close reaches the end and the rest of the section is
            // swallowed.
            std::size_t close = i + 1;
            while (close < chars.size() && !chars.is(close, u']')) ++close;
            const std::u16string_view content = chars.slice(i + 1, close);
            if (!content.empty() && content.front() == u'$') {
                const std::u16string_view symbol = content.substr(1);
                // Keeps what stands between "$" and the first "-": "[$€-407]" gives "€", and
                // "[$-409]" gives nothing.
                appendLiteral(tokens, symbol.substr(0, symbol.find(u'-')));
            } else if (dateMode && !content.empty()) {
                const char16_t c = asciiLower(content.front());
                // The brackets stay in the token, which is how formatDate tells elapsed hours
                // "[h]" from the clock hour "h". Other bracket contents, such as colours, are
                // dropped.
                if (c == u'h' || c == u'm' || c == u's')
                    tokens.push_back({Kind::date, u"[" + unicode::lowercased(content) + u"]"});
            }
            i = close + 1;
        } else if (chars.is(i, u'@')) {
            tokens.push_back({Kind::text, {}});
            ++i;
        } else if (!dateMode) {
            if (chars.is(i, u'0') || chars.is(i, u'#') || chars.is(i, u'?')) {
                // The placeholder itself is kept, because formatNumber pads differently for "0",
                // "#" and "?".
                tokens.push_back({Kind::digit, std::u16string(chars[i])});
                ++i;
            } else if (chars.is(i, u'.')) {
                tokens.push_back({Kind::point, {}});
                ++i;
            } else if (chars.is(i, u',')) {
                tokens.push_back({Kind::comma, {}});
                ++i;
            } else if (chars.is(i, u'%')) {
                tokens.push_back({Kind::percent, {}});
                ++i;
            } else if ((chars.is(i, u'E') || chars.is(i, u'e')) && (chars.is(i + 1, u'+') || chars.is(i + 1, u'-'))) {
                // An "E" without a following sign is ordinary text. The token remembers which sign
                // was written, since only "E+" shows a plus.
                tokens.push_back({Kind::exponent, chars.is(i + 1, u'+') ? u"E+" : u"E-"});
                i += 2;
            } else {
                appendLiteral(tokens, chars[i]);
                ++i;
            }
        } else if (const auto letter = dateLetter(chars, i)) {
            // A run of one letter forms a single token, as its length selects the form: "mm" and
            // "mmmm" are printed differently. An empty result never equals letter, so any other
            // character ends the run.
            std::size_t end = i + 1;
            while (dateLetter(chars, end) == letter) ++end;
            tokens.push_back({Kind::date, std::u16string(end - i, *letter)});
            i = end;
        } else if (startsWithIgnoringCase(chars, i, u"AM/PM")) {
            // Taken whole at the "A", before its "M" could be read as a month.
            tokens.push_back({Kind::date, u"AM/PM"});
            i += 5;
        } else if (startsWithIgnoringCase(chars, i, u"A/P")) {
            tokens.push_back({Kind::date, u"A/P"});
            i += 3;
        } else if (chars.is(i, u'.') && chars.is(i + 1, u'0')) {
            // Decimals of a second: ".00" is one token whose zeros give the number of places. A
            // point with no zero after it is literal.
            std::size_t end = i + 1;
            while (chars.is(end, u'0')) ++end;
            tokens.push_back({Kind::date, u"." + std::u16string(end - i - 1, u'0')});
            i = end;
        } else {
            appendLiteral(tokens, chars[i]);
            ++i;
        }
    }
    return tokens;
}

std::u16string NumberFormat::generalText(double value, std::optional<std::u16string_view> raw) {
    // Integer text is returned as it stands, keeping digits that a double cannot hold.
    if (raw && isIntegerText(*raw)) return std::u16string(*raw);
    // Negative zero compares equal to 0 as well, so it loses its sign here.
    if (value == 0) return u"0";
    const double magnitude = std::fabs(value);
    // Below 1e15 a whole double is exact and fits the integer type.
    if (value == roundHalfAway(value) && magnitude < 1e15) return unicode::decimal(static_cast<std::int64_t>(value));
    if (magnitude >= 1e15 || magnitude < 1e-9) {
        // Six significant digits: 1234567890123456789 becomes "1.23457E+18", and 1e20 becomes
        // "1E+20" once its zeros are cut.
        const std::string text = toChars(value, std::chars_format::scientific, 5);
        const std::size_t e = text.find('e');
        if (e == std::string::npos) return widen(text);
        return widen(withoutTrailingZeros(text.substr(0, e)) + "E" + text.substr(e + 1));
    }
    // Fifteen significant digits hide binary noise, so 0.1 + 0.2 shows as "0.3".
    std::string text = toChars(value, std::chars_format::general, 15);
    // The general form turns to an exponent below 0.0001. 0.00001234 is therefore written again
    // with fixed decimals, giving "0.00001234" after the zeros are cut.
    if (text.find('e') != std::string::npos) text = toChars(value, std::chars_format::fixed, 10);
    text = withoutTrailingZeros(std::move(text));
    if (text == "-0") text = "0";
    return widen(text);
}

std::string NumberFormat::fixedDigits(double value, std::size_t decimals) {
    // Capped to keep the buffer within bounds; formatNumber fills the decimals beyond the cap with
    // zeros.
    const int precision = static_cast<int>(std::min<std::size_t>(decimals, 1u << 20));
    const double scale = std::pow(10.0, precision);
    const double scaled = value * scale;
    // Ties are settled here, because to_chars would take them to the even digit: 0.125 with two
    // decimals becomes 12.5, then 13, then "0.13" and not "0.12". From 1e15 on the step is
    // skipped, as it is when scale is infinite, where the comparison fails even for a zero value.
    if (std::fabs(scaled) < 1e15) value = roundHalfAway(scaled) / scale;
    return toChars(value, std::chars_format::fixed, precision);
}

std::u16string NumberFormat::groupThousands(std::u16string_view text) {
    const Characters chars(text);
    // Anything before the first digit, such as a sign or padding spaces, is copied without being
    // counted.
    std::size_t first = 0;
    while (first < chars.size() && !chars.isNumber(first)) ++first;
    const std::size_t count = chars.size() - first;
    if (count <= 3) return std::u16string(text);
    // One character that is not a digit after the first digit leaves the whole text ungrouped.
    for (std::size_t i = first; i < chars.size(); ++i)
        if (!chars.isNumber(i)) return std::u16string(text);
    std::u16string out(chars.slice(0, first));
    for (std::size_t i = first; i < chars.size(); ++i) {
        // A comma goes wherever the digits left are a multiple of three: "1234567" has six left
        // after the 1, giving "1,234,567". The test on first keeps "123456" from starting with a
        // comma.
        if (i > first && (chars.size() - i) % 3 == 0) out.push_back(u',');
        out += chars[i];
    }
    return out;
}

// First scales the value by percent signs, commas and exponent, then fills one text slot per token
// and joins the slots, so literals keep their place among the digits. The sign of value is lost on
// this path.
std::u16string NumberFormat::formatNumber(std::u16string_view section, double value, std::optional<std::u16string_view> raw) {
    const std::vector<Token> tokens = tokenize(section, false);
    bool anyDigit = false;
    for (const Token& t : tokens) anyDigit = anyDigit || t.kind == Kind::digit;
    // Without a digit placeholder the number appears only through "@"; a section of quoted text
    // shows just that text.
    if (!anyDigit) {
        std::u16string out;
        for (const Token& t : tokens) {
            if (t.kind == Kind::literal) out += t.text;
            else if (t.kind == Kind::percent) out += u'%';
            else if (t.kind == Kind::text) out += generalText(value, raw);
        }
        return trimBlanks(out);
    }
    // Each percent sign multiplies by 100, so 0.5 with "0%" shows 50%.
    for (const Token& t : tokens)
        if (t.kind == Kind::percent) value *= 100;

    // Stays at tokens.size() when there is no exponent, which is how scientific is decided below.
    std::size_t mantissaEnd = tokens.size();
    for (std::size_t i = 0; i < tokens.size(); ++i)
        if (tokens[i].kind == Kind::exponent) {
            mantissaEnd = i;
            break;
        }
    // Without a point this equals mantissaEnd, and every digit slot counts as an integer slot.
    std::size_t point = mantissaEnd;
    for (std::size_t i = 0; i < mantissaEnd; ++i)
        if (tokens[i].kind == Kind::point) {
            point = i;
            break;
        }
    std::vector<std::size_t> integerSlots, fractionSlots;
    for (std::size_t i = 0; i < mantissaEnd; ++i)
        if (tokens[i].kind == Kind::digit) (i < point ? integerSlots : fractionSlots).push_back(i);

    bool grouping = false;
    if (!integerSlots.empty()) {
        for (std::size_t i = 0; i < point; ++i) {
            if (tokens[i].kind != Kind::comma) continue;
            // A comma between integer digits asks for grouping, while each one after the last of
            // them divides by 1000. "#,##0," does both: 1234567 becomes 1234.567 and shows as
            // "1,235".
            if (i > integerSlots.front() && i < integerSlots.back())
                grouping = true;
            else if (i > integerSlots.back())
                value /= 1000;
        }
    }

    std::int64_t exponent = 0;
    const bool scientific = mantissaEnd < tokens.size();
    // Zero keeps exponent 0, as its logarithm is not finite.
    if (scientific && value != 0 && std::isfinite(value)) {
        exponent = static_cast<std::int64_t>(std::floor(std::log10(std::fabs(value))));
        const auto k = static_cast<std::int64_t>(integerSlots.size());
        // With k integer places the exponent is lowered to a multiple of k: for "##0.0E+0", 12345
        // has exponent 4, which becomes 3, and shows as "12.3E+3".
        if (k >= 2) {
            // Integer division cuts towards zero, so negative exponents are rounded down by hand:
            // -2 with three places gives q = -1 and exponent -3, and 0.0123 becomes 12.3.
            const std::int64_t q = exponent >= 0 ? exponent / k : -((-exponent + k - 1) / k);
            exponent = k * q;
        }
        // Split the power for tiny numbers, whose 10^E alone would underflow to zero.
        if (exponent < -300)
            value = value / std::pow(10.0, static_cast<double>(exponent / 2)) /
                    std::pow(10.0, static_cast<double>(exponent - exponent / 2));
        else
            value /= std::pow(10.0, static_cast<double>(exponent));
    }

    const std::string digits = fixedDigits(std::fabs(value), fractionSlots.size());
    const std::size_t dot = digits.find('.');
    std::string integerDigits = digits.substr(0, dot);
    const std::string fractionDigits = dot == std::string::npos ? std::string() : digits.substr(dot + 1);
    // A zero integer part counts as no digits, leaving the placeholders to decide: 0.5 is ".50"
    // with "#.00" and "0.50" with "0.00".
    if (integerDigits == "0") integerDigits.clear();

    std::vector<std::u16string> slots(mantissaEnd);
    if (!integerSlots.empty()) {
        std::size_t left = integerDigits.size();
        // Filled from the right. Once the digits run out, "0" pads with a zero, "?" with a space
        // and "#" with nothing, so 5 with "000" is "005".
        for (std::size_t j = integerSlots.size(); j-- > 0;) {
            const std::size_t slot = integerSlots[j];
            if (left > 0)
                slots[slot] = static_cast<char16_t>(integerDigits[--left]);
            else if (tokens[slot].text == u"0")
                slots[slot] = u"0";
            else if (tokens[slot].text == u"?")
                slots[slot] = u" ";
        }
        // More digits than placeholders are never cut: the extra leading ones join the first slot,
        // and "0" shows 1234 in full.
        if (left > 0) slots[integerSlots.front()].insert(0, widen(std::string_view(integerDigits).substr(0, left)));
        // Separators depend on the whole number, so its digits are gathered in the first slot and
        // the others emptied. Padding zeros are grouped too: 5 with "0,000" gives "0,005".
        if (grouping) {
            std::u16string joined;
            for (std::size_t slot : integerSlots) {
                joined += slots[slot];
                slots[slot].clear();
            }
            slots[integerSlots.front()] = groupThousands(joined);
        }
    }
    for (std::size_t j = 0; j < fractionSlots.size(); ++j)
        slots[fractionSlots[j]] = j < fractionDigits.size() ? std::u16string(1, static_cast<char16_t>(fractionDigits[j])) : u"0";
    // Trailing zeros give way from the right until a "0" placeholder or another digit stops it:
    // 1.5 with "0.0#" has the decimals "50" and shows "1.5". A "?" leaves a space instead.
    for (std::size_t j = fractionSlots.size(); j-- > 0;) {
        const std::size_t slot = fractionSlots[j];
        if (tokens[slot].text == u"0" || slots[slot] != u"0") break;
        slots[slot] = tokens[slot].text == u"?" ? u" " : u"";
    }
    // Commas and "@" are not handled here, so their slots stay empty and they vanish from the
    // text.
    for (std::size_t i = 0; i < mantissaEnd; ++i) {
        if (tokens[i].kind == Kind::point) slots[i] = u".";
        else if (tokens[i].kind == Kind::percent) slots[i] = u"%";
        else if (tokens[i].kind == Kind::literal) slots[i] = tokens[i].text;
    }
    std::u16string out;
    for (const std::u16string& s : slots) out += s;

    if (scientific) {
        std::size_t width = 0;
        std::u16string tail;
        for (std::size_t i = mantissaEnd + 1; i < tokens.size(); ++i) {
            // Digit placeholders after the exponent set only its minimum width: 12345 with
            // "0.00E+00" is "1.23E+04".
            if (tokens[i].kind == Kind::digit) ++width;
            else if (tokens[i].kind == Kind::literal) tail += tokens[i].text;
            else if (tokens[i].kind == Kind::percent) tail += u'%';
        }
        out += u'E';
        // A negative exponent shows its minus with "E-" and "E+" alike.
        if (exponent < 0) out += u'-';
        else if (tokens[mantissaEnd].text == u"E+") out += u'+';
        out += padded(exponent < 0 ? -exponent : exponent, std::max<std::size_t>(width, 1));
        out += tail;
    }
    return trimBlanks(out);
}

std::optional<std::u16string> NumberFormat::formatDate(std::u16string_view section, double value, bool date1904) {
    // Written as a negation so that NaN fails too. An empty result makes display show the plain
    // number.
    if (!(value >= 0) || value >= static_cast<double>(largestDateSerial + 1)) return std::nullopt;
    const std::vector<Token> tokens = tokenize(section, true);

    const double wholeDays = std::floor(value);
    auto day = static_cast<std::int64_t>(wholeDays);
    auto seconds = static_cast<std::int64_t>(roundHalfAway((value - wholeDays) * 86400));
    // Rounding can fill up the day: 1.999999 is 86399.9 seconds into its day, which rounds to
    // 86400, so it shows as midnight of day 2 rather than as hour 24.
    if (seconds >= 86400) {
        day += 1;
        seconds -= 86400;
    }
    const std::optional<CivilDate> date = civilDate(day, date1904);
    // The carry above can push the very last day past the limit, which only this check catches.
    if (!date) return std::nullopt;

    std::int64_t weekday = 0;
    // The calendar lacks serial 60, so these weekdays come from the serial itself: 1 is a Sunday
    // and 60 a Wednesday, running on without a gap to 61, Thursday 1 March 1900.
    if (!date1904 && day < 61) {
        weekday = (day + 6) % 7;
    } else {
        const std::int64_t d = daysFromCivil(date->year, date->month, date->day);
        // Day 0, 1 January 1970, was a Thursday, hence the 4. The second remainder keeps days
        // before 1970 from giving a negative index.
        weekday = ((d + 4) % 7 + 7) % 7;
    }

    bool twelveHour = false;
    // One such token anywhere switches every hour token of the section to the twelve-hour clock.
    for (const Token& t : tokens) twelveHour = twelveHour || (t.kind == Kind::date && (t.text == u"AM/PM" || t.text == u"A/P"));
    std::int64_t hour = seconds / 3600;
    const std::int64_t minute = seconds % 3600 / 60;
    const std::int64_t second = seconds % 60;
    const bool afternoon = seconds >= 43200;
    if (twelveHour) {
        // 13 becomes 1, and both midnight and noon become 12; afternoon is taken from the seconds,
        // so it still tells them apart.
        hour %= 12;
        if (hour == 0) hour = 12;
    }

    const double secondsOfDay = (value - wholeDays) * 86400;
    const double secondFraction = secondsOfDay - std::floor(secondsOfDay);

    // Which "m" and "mm" tokens are minutes: those after an hour or before a second.
    std::vector<bool> meansMinutes(tokens.size(), false);
    {
        // Literals are passed over, so the ":" in "h:mm" does not separate the two. In "yyyy-mm-dd
        // hh:mm" the first "mm" follows "yyyy" and stays a month, while the second follows "hh"
        // and means minutes.
        std::optional<std::size_t> previous;
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            if (tokens[i].kind != Kind::date) continue;
            if (previous) {
                const std::u16string& p = tokens[*previous].text;
                const std::u16string& t = tokens[i].text;
                if ((t == u"m" || t == u"mm") && (beginsWith(p, u"h") || beginsWith(p, u"[h"))) meansMinutes[i] = true;
                if ((p == u"m" || p == u"mm") && (beginsWith(t, u"s") || beginsWith(t, u"[s"))) meansMinutes[*previous] = true;
            }
            previous = i;
        }
    }

    // Bracketed units count from serial 0, the plain ones within the day: for 1.5, "[h]" gives 36
    // and "h" gives 12.
    std::u16string out;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const Token& token = tokens[i];
        const std::u16string& t = token.text;
        if (token.kind == Kind::literal || token.kind == Kind::digit) {
            out += t;
            continue;
        }
        // An "@" in a date section prints nothing.
        if (token.kind != Kind::date) continue;
        const std::size_t monthIndex = static_cast<std::size_t>(date->month - 1) % 12;
        // The order of these tests matters: minutes are settled before any month form, and exact
        // lengths come before isRunOf, which takes all remaining ones. One or two "y" give two
        // digits, three or more the full year.
        if (t == u"y" || t == u"yy") out += padded(date->year % 100, 2);
        else if (isRunOf(t, u'y')) out += unicode::decimal(date->year);
        else if (meansMinutes[i]) out += padded(minute, t.size());
        else if (t == u"m") out += unicode::decimal(date->month);
        else if (t == u"mm") out += padded(date->month, 2);
        else if (t == u"mmm") out += monthNames[monthIndex].substr(0, 3);
        else if (t == u"mmmmm") out += monthNames[monthIndex].substr(0, 1);
        else if (isRunOf(t, u'm')) out += monthNames[monthIndex];
        else if (t == u"d") out += unicode::decimal(date->day);
        else if (t == u"dd") out += padded(date->day, 2);
        else if (t == u"ddd") out += weekdayNames[static_cast<std::size_t>(weekday)].substr(0, 3);
        else if (isRunOf(t, u'd')) out += weekdayNames[static_cast<std::size_t>(weekday)];
        else if (t == u"h") out += unicode::decimal(hour);
        else if (isRunOf(t, u'h')) out += padded(hour, 2);
        else if (t == u"s") out += unicode::decimal(second);
        else if (isRunOf(t, u's')) out += padded(second, 2);
        else if (t == u"AM/PM") out += afternoon ? u"PM" : u"AM";
        else if (t == u"A/P") out += afternoon ? u"P" : u"A";
        else if (beginsWith(t, u"[h")) out += unicode::decimal(static_cast<std::int64_t>(std::floor(value * 24)));
        else if (beginsWith(t, u"[m")) out += unicode::decimal(static_cast<std::int64_t>(std::floor(value * 1440)));
        else if (beginsWith(t, u"[s")) out += unicode::decimal(static_cast<std::int64_t>(roundHalfAway(value * 86400)));
        else if (beginsWith(t, u".")) {
            // Beyond 308 places the digits are zeros; 10^k itself would overflow.
            const std::size_t places = t.size() - 1;
            const std::size_t exact = std::min<std::size_t>(places, 308);
            std::u16string digits = widen(toChars(std::floor(secondFraction * std::pow(10.0, static_cast<double>(exact))),
                                                  std::chars_format::fixed, 0));
            // Leading zeros are lost in the number: a fraction of .0512 at three places becomes 51
            // and is padded to "051".
            if (digits.size() < exact) digits.insert(0, exact - digits.size(), u'0');
            digits.append(places - exact, u'0');
            out += u'.';
            out += digits;
        } else {
            out += t;
        }
    }
    return out;
}

std::optional<NumberFormat::CivilDate> NumberFormat::civilDate(std::int64_t serial, bool date1904) {
    if (serial < 0 || serial > largestDateSerial) return std::nullopt;
    // Serial 0 is 1 January 1904 here, 24107 days before 1970, and no day needs special treatment.
    if (date1904) return civilFromDays(serial - 24107);
    // The 1900 system counts a day 0 and the 29 February 1900 that the calendar does not have.
    if (serial == 0) return CivilDate{1900, 1, 0};
    if (serial == 60) return CivilDate{1900, 2, 29};
    // Serials below 60 come before the extra day and need one day added: 1 becomes 1 January 1900,
    // and 61 becomes 1 March 1900.
    return civilFromDays(serial - 25569 + (serial < 60 ? 1 : 0));
}

std::int64_t NumberFormat::daysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) {
    // Years are counted from March, which puts the leap day at the end of the year; January and
    // February belong to the year before.
    year -= month <= 2 ? 1 : 0;
    // The calendar repeats every 400 years, or 146097 days. The correction rounds negative years
    // down, so yearOfEra stays from 0 to 399.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    // (153 * m + 2) / 5 is the number of days before month m counted from March: 31 for April,
    // where m is 1, and 306 for January, where m is 10.
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 719468 days lie between 1 March of year 0 and 1 January 1970, which makes the latter day 0.
    return era * 146097 + dayOfEra - 719468;
}

// The inverse of daysFromCivil, with the same March-based years; both must use the same offset.
NumberFormat::CivilDate NumberFormat::civilFromDays(std::int64_t days) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t dayOfEra = days - era * 146097;
    // Leap days are taken out before dividing by 365; otherwise the last day of a leap year would
    // land in the next year.
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t mp = (5 * dayOfYear + 2) / 153;
    const std::int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
    // Month 0 is March here, so 10 and 11 are January and February, for which the next line adds
    // the year back.
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    return CivilDate{yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

std::u16string NumberFormat::display(double value, std::optional<std::u16string_view> raw, bool date1904) const {
    // No section is applied to infinities or NaN; the raw text is preferred when there is one.
    if (!std::isfinite(value)) {
        if (raw) return std::u16string(*raw);
        if (std::isnan(value)) return u"nan";
        return value < 0 ? u"-inf" : u"inf";
    }
    const std::vector<std::u16string_view> parts = sections(code);
    std::u16string_view section = parts.front();
    double number = value;
    bool negativeSection = false;
    // A negative section writes its own sign, so it receives the absolute value: -5 with "0;(0)"
    // is "(5)". With a single section the value stays negative and the minus is added at the end.
    if (value < 0 && parts.size() >= 2) {
        section = parts[1];
        number = -value;
        negativeSection = true;
    } else if (value == 0 && parts.size() >= 3) {
        // Zero has a section of its own only from three sections on; with two it uses the first.
        section = parts[2];
    }

    // Conditions are not evaluated. The plain text is made from value, not number, so the sign is
    // kept.
    if (section.find(u'[') != std::u16string_view::npos && hasCondition(section)) return generalText(value, raw);
    if (isDateSection(section)) {
        if (auto date = formatDate(section, number, date1904)) return *date;
        // Reached by negative dates in a single-section code and by serials beyond the limit.
        return generalText(value, raw);
    }
    const std::u16string trimmedSection = trimBlanks(section);
    // An empty section hides the number: -5 with "0;;" shows nothing.
    if (trimmedSection.empty()) return u"";
    if (equalsIgnoringAsciiCase(trimmedSection, u"general")) return generalText(value, raw);
    // Fractions are not formatted.
    if (section.find(u'/') != std::u16string_view::npos && section.find(u'"') == std::u16string_view::npos)
        return generalText(value, raw);

    // The raw text is withheld for a negative section because it still carries the minus, which an
    // "@" would print.
    const std::u16string formatted = formatNumber(section, number, negativeSection ? std::nullopt : raw);
    std::u16string out;
    out.reserve(formatted.size() + 1);
    // Runs of spaces, as left by "_" and "?" placeholders, shrink to one.
    for (char16_t c : formatted)
        if (!(c == u' ' && !out.empty() && out.back() == u' ')) out.push_back(c);
    // -5 with "0.00" becomes "-5.00". Text that already starts with a minus, as "@" can produce,
    // gets no second one, and text without any digit gets none.
    if (value < 0 && !negativeSection && (out.empty() || out.front() != u'-') && containsNumeric(out)) out.insert(0, 1, u'-');
    return out;
}

}  // namespace tarnwick
