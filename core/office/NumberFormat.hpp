#pragma once
// Spreadsheet number-format codes ("#,##0.00", "yyyy-mm-dd", "0.00E+00" ...) and the text a
// cell's number shows under them. Formatting is locale-independent: English month and weekday
// names, "." as decimal point, "," as thousands separator, whatever the process locale says.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

struct NumberFormat {
    std::u16string code;
    bool isDate = false;  // the first section formats a date or time

    explicit NumberFormat(std::u16string code);

    // "General", made once and shared.
    static const NumberFormat& general();
    // The format of a built-in id (0-22, 27-58 but not 23-26); nothing for any other id.
    static std::optional<NumberFormat> builtIn(std::int64_t id);

    // The text the number shows. `raw` is the value text as stored in the cell (already trimmed),
    // if any: it keeps long integers and leading zeros exact. Never fails.
    std::u16string display(double value, std::optional<std::u16string_view> raw, bool date1904) const;

    friend bool operator==(const NumberFormat&, const NumberFormat&) = default;

    // ---- The pieces the display is made of ----

    struct Token {
        enum class Kind { literal, digit, exponent, date, point, comma, percent, text };
        Kind kind = Kind::literal;
        // literal: its text; digit: "0", "#" or "?"; exponent: "E+" or "E-"; date: the code
        // ("yyyy", "mm", "AM/PM", "[h]", ".00"); empty for the other kinds.
        std::u16string text;
        friend bool operator==(const Token&, const Token&) = default;
    };

    struct CivilDate {
        std::int64_t year = 0;
        std::int64_t month = 0;
        std::int64_t day = 0;
        friend bool operator==(const CivilDate&, const CivilDate&) = default;
    };

    // The code split at ";" outside quotes and brackets and not escaped; at least one section.
    static std::vector<std::u16string_view> sections(std::u16string_view code);
    static bool isDateSection(std::u16string_view section);
    // A bracket such as "[>100]" or "[=0]".
    static bool hasCondition(std::u16string_view section);
    static std::vector<Token> tokenize(std::u16string_view section, bool dateMode);

    static std::u16string generalText(double value, std::optional<std::u16string_view> raw);
    static std::u16string formatNumber(std::u16string_view section, double value, std::optional<std::u16string_view> raw);
    // Fixed-point text of a non-negative number, rounded half away from zero where the double allows.
    static std::string fixedDigits(double value, std::size_t decimals);
    static std::u16string groupThousands(std::u16string_view digits);
    // Nothing when the number is no date (negative, or beyond 9999-12-31).
    static std::optional<std::u16string> formatDate(std::u16string_view section, double value, bool date1904);

    // The calendar date of a whole serial day; serial 0 is 1900-01-00 and serial 60 is 1900-02-29
    // in the 1900 system. Nothing for a negative serial or one above 2958465.
    static std::optional<CivilDate> civilDate(std::int64_t serial, bool date1904);
    // Days since 1970-01-01 of a proleptic Gregorian date, and back.
    static std::int64_t daysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day);
    static CivilDate civilFromDays(std::int64_t days);
};

}  // namespace tarnwick
