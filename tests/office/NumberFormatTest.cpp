/*
 * Checks how a number and a format code become the text a spreadsheet cell shows. Tables of
 * DisplayCase hold value, code and expected text, and expectAll runs each row through
 * NumberFormat::display. The tables sit behind functions because they are used twice, once in
 * their own tests and once under a German process locale. The remaining tests look at the steps
 * below display: splitting a code into sections, recognising dates, tokenizing, the built-in ids,
 * the serial calendar and digit rounding.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <locale>

#include "core/document/Unicode.hpp"
#include "core/office/NumberFormat.hpp"

using namespace tarnwick;

namespace {

// `code` is a format code, or "#" and a built-in id.
struct DisplayCase {
    double value;
    std::u16string code;
    std::u16string expected;
    // The text stored in the file, if the case has one. It can win over the value: 42 under @
    // shows 0042 when that was stored, and 42 without it.
    std::optional<std::u16string> raw = std::nullopt;
    // Selects the calendar in which serial 0 is 1 January 1904.
    bool date1904 = false;
};

// Covers section choice, rounding, scaling and literals. With two sections a negative value uses
// the second without its own sign, so -1234.5 becomes (1,234.50), and zero uses the first. A
// trailing comma divides by 1000, so 1234567 under #,##0, is 1234.567 and shows 1,235. With
// ##0.0E+0 the exponent moves in steps of three: 12345 is 12.345 times 10 to the 3. Codes with
// conditions or fractions show the plain value.
const std::vector<DisplayCase>& numberCases() {
    // Built on the first call and kept for the run, so the returned reference stays valid and the
    // locale test reads the same rows.
    static const std::vector<DisplayCase> cases{
        {1234.5, u"#,##0.00", u"1,234.50"},
        {-1234.5, u"#,##0.00", u"-1,234.50"},
        {-1234.5, u"#,##0.00;(#,##0.00)", u"(1,234.50)"},
        {0, u"0.00;-0.00;\"zero\"", u"zero"},
        {-1, u"0.00;;", u""},
        {0, u"0.00;(0.00)", u"0.00"},
        {-0.0, u"0;(0);\"z\"", u"z"},
        {-12345, u"0.00E+00", u"-1.23E+04"},
        {0, u"[=0]\"none\";0", u"0"},
        {0.1234, u"0.00%", u"12.34%"},
        {1234567, u"#,##0,", u"1,235"},
        {1234567890, u"#,##0,,", u"1,235"},
        {12345, u"0.00E+00", u"1.23E+04"},
        {12345, u"##0.0E+0", u"12.3E+3"},
        {0.00123, u"0.00E+00", u"1.23E-03"},
        {0.00123, u"##0.0E+0", u"1.2E-3"},
        {12345, u"0.0E-0", u"1.2E4"},
        {0, u"0.00E+00", u"0.00E+00"},
        {5, u"000", u"005"},
        {1.5, u"0.0#", u"1.5"},
        {1.25, u"0.0#", u"1.25"},
        {0.5, u"#.##", u".5"},
        {12.5, u".00", u".50"},
        {2.5, u"0", u"3"},
        {-2.5, u"0", u"-3"},
        {1.005, u"0.00", u"1.00"},
        {3.5, u"?.??", u"3.5"},
        {-0.001, u"0.00", u"-0.00"},
        {-0.001, u"#", u""},
        {1.5, u"[Red]0.00", u"1.50"},
        {1234.5, u"[$\u20AC-407]#,##0.00", u"\u20AC1,234.50"},
        {150, u"[>100]0.0;0.00", u"150"},
        {0.5, u"# ?/?", u"0.5"},
        {7, u"General", u"7"},
        {7, u"general", u"7"},
        {7, u"", u""},
        {7, u"  ", u""},
        {42, u"\"Total: \"0", u"Total: 42"},
        {42, u"0\" kg\"", u"42 kg"},
        {42, u"0\\ \"a;b\"", u"42 a;b"},
        {42, u"\"N\\o\" @", u"N\\o 42", u"42"},
        {42, u"@", u"0042", u"0042"},
        {5, u"0_)", u"5"},
        {5, u"0  \"x\"", u"5 x"},
        {5, u"*-0", u"5"},
        {123456789, u"#,###", u"123,456,789"},
        {1, u"#,##0.00", u"1.00"},
        {0.25, u"0%%", u"2500%%"},
        {1e20, u"#,##0", u"100,000,000,000,000,000,000"},
        {1234, u"0 000", u"1 234"},
    };
    return cases;
}

// A leading # followed by a digit names a built-in id here, so #5 is id 5 and not a digit
// placeholder. Padding and fill in the accounting formats leave no trace: id 44 shows zero as $-.
const std::vector<DisplayCase>& builtInCases() {
    static const std::vector<DisplayCase> cases{
        {1234, u"#5", u"1,234"},
        {-1234, u"#5", u"(1,234)"},
        {0, u"#41", u"-"},
        {1234, u"#44", u"$1,234.00"},
        {-1234, u"#44", u"$(1,234.00)"},
        {0, u"#44", u"$-"},
        {0.5, u"#12", u"0.5"},
        {12345, u"#48", u"12.3E+3"},
        {45000, u"#14", u"2023-03-15"},
        {0.75, u"#18", u"6:00 PM"},
        {0.00001, u"#47", u"00:01.8"},
    };
    return cases;
}

// An integer keeps its stored spelling, so 007 stays 007 and a 20-digit number keeps digits that a
// double cannot hold, while 1.50 is shortened to 1.5. Computed values are cut to 15 significant
// digits, which turns 0.1 + 0.2 into 0.3. Not-a-number shows the stored text, such as an error
// code, if there is one.
const std::vector<DisplayCase>& generalCases() {
    static const std::vector<DisplayCase> cases{
        {7, u"General", u"007", u"007"},
        {-42, u"General", u"-42", u"-42"},
        {1.5, u"General", u"1.5", u"1.50"},
        {12345678901234567890.0, u"General", u"12345678901234567890", u"12345678901234567890"},
        {1e20, u"General", u"1E+20"},
        {1e15, u"General", u"1E+15"},
        {-1e15, u"General", u"-1E+15"},
        {123456789012, u"General", u"123456789012"},
        {1.5e-10, u"General", u"1.5E-10"},
        {1.23456789e-12, u"General", u"1.23457E-12"},
        {1e-5, u"General", u"0.00001"},
        {1e-9, u"General", u"0.000000001"},
        {0.1 + 0.2, u"General", u"0.3"},
        {-0.0, u"General", u"0"},
        {1.0 / 3, u"General", u"0.333333333333333"},
        {123456.789, u"General", u"123456.789"},
        {-2.5, u"General", u"-2.5"},
        {std::numeric_limits<double>::infinity(), u"0.00", u"inf"},
        {-std::numeric_limits<double>::infinity(), u"0.00", u"-inf"},
        {std::numeric_limits<double>::quiet_NaN(), u"0.00", u"nan"},
        {std::numeric_limits<double>::quiet_NaN(), u"0.00", u"#NUM!", u"#NUM!"},
    };
    return cases;
}

// The meaning of m depends on its neighbours. The fraction 0.0425 is 3672 seconds, or 1:01:12, so
// mm:ss gives 01:12, while m alone gives the month, 3. Brackets count elapsed time without
// wrapping: 1.5 days is 36 hours, 2160 minutes or 129600 seconds. Serials before 0 or past
// 2958465, the last day of 9999, fall back to the plain number.
const std::vector<DisplayCase>& dateCases() {
    static const std::vector<DisplayCase> cases{
        {45000, u"yyyy-mm-dd", u"2023-03-15"},
        {45000, u"dddd", u"Wednesday"},
        {45000, u"ddd", u"Wed"},
        {45000, u"mmmm", u"March"},
        {45000, u"mmmmm", u"M"},
        {45000, u"mmmmmm", u"March"},
        {45000, u"m/d/yy", u"3/15/23"},
        {45000, u"YYYY-MM-DD", u"2023-03-15"},
        {45000.75, u"d-mmm-yy h:mm AM/PM", u"15-Mar-23 6:00 PM"},
        {45000.25, u"h:mm a/p", u"6:00 A"},
        {45000.5, u"hh:mm AM/PM", u"12:00 PM"},
        {45000, u"h AM/PM", u"12 AM"},
        {45000.0425, u"h:mm:ss", u"1:01:12"},
        {45000.0425, u"mm:ss", u"01:12"},
        {45000.0425, u"m", u"3"},
        {45000.0425, u"h \"h\" m", u"1 h 1"},
        {1.5, u"[h]:mm:ss", u"36:00:00"},
        {1.5, u"[mm]", u"2160"},
        {1.5, u"[ss]", u"129600"},
        {60, u"yyyy-mm-dd", u"1900-02-29"},
        {59, u"yyyy-mm-dd", u"1900-02-28"},
        {0, u"yyyy-mm-dd", u"1900-01-00"},
        {61, u"yyyy-mm-dd", u"1900-03-01"},
        {1, u"yyyy-mm-dd dddd", u"1900-01-01 Sunday"},
        {60, u"dddd", u"Wednesday"},
        {61, u"dddd", u"Thursday"},
        {0, u"yyyy-mm-dd", u"1904-01-01", std::nullopt, true},
        {1462, u"yyyy-mm-dd", u"1908-01-02", std::nullopt, true},
        {0, u"dddd", u"Friday", std::nullopt, true},
        {2958465.5, u"yyyy-mm-dd", u"9999-12-31"},
        {2958466, u"yyyy-mm-dd", u"2958466"},
        {2958465.99999999, u"yyyy-mm-dd", u"2958465.99999999"},
        {-1, u"yyyy-mm-dd", u"-1"},
        {-45000, u"0;yyyy-mm-dd", u"2023-03-15"},
        {0.99999999, u"h:mm:ss", u"0:00:00"},
        {0.00001, u"mm:ss.0", u"00:01.8"},
        {0.00001, u"ss.000", u"01.864"},
        {45000.5, u"yyyy-mm-dd\\Thh:mm", u"2023-03-15T12:00"},
        {45000.5, u"[$-409]d mmm yyyy;@", u"15 Mar 2023"},
        {45000, u"\"Date\" dd.mm.yyyy", u"Date 15.03.2023"},
    };
    return cases;
}

// Runs one table. The table name, value and code go into the failure text because many rows share
// this single assertion.
void expectAll(const std::vector<DisplayCase>& cases, const char* table) {
    for (const DisplayCase& c : cases) {
        // A # counts as an id only when a digit follows, so codes such as #,##0 and #.## are still
        // read as format codes. The result of builtIn is dereferenced unchecked, so a row must
        // name an id that exists.
        const NumberFormat format = c.code.starts_with(u'#') && c.code.size() > 1 && unicode::isAsciiDigit(c.code[1])
                                        ? *NumberFormat::builtIn(std::stoi(unicode::toUtf8(c.code.substr(1))))
                                        : NumberFormat(c.code);
        // The view refers to the string inside the row, which outlives the call to display.
        const std::optional<std::u16string_view> raw = c.raw ? std::optional<std::u16string_view>(*c.raw) : std::nullopt;
        EXPECT_EQ(unicode::toUtf8(format.display(c.value, raw, c.date1904)), unicode::toUtf8(c.expected))
            << table << ": " << c.value << " under '" << unicode::toUtf8(c.code) << "'";
    }
}

// Repeats the tables under whatever locale is in force, so a new table has to be added here too if
// the locale test is to cover it.
void expectEveryTable() {
    expectAll(numberCases(), "numbers");
    expectAll(builtInCases(), "built-in");
    expectAll(generalCases(), "general");
    expectAll(dateCases(), "dates");
}

}  // namespace

TEST(NumberFormat, DisplaysNumbers) { expectAll(numberCases(), "numbers"); }
TEST(NumberFormat, DisplaysBuiltInFormats) { expectAll(builtInCases(), "built-in"); }
TEST(NumberFormat, GeneralKeepsStoredIntegersAndShortensTheRest) { expectAll(generalCases(), "general"); }
TEST(NumberFormat, DisplaysDatesAndTimes) { expectAll(dateCases(), "dates"); }

// A German locale has "," as decimal point and "." as thousands separator; none of it may leak in.
TEST(NumberFormat, OutputDoesNotDependOnTheProcessLocale) {
    // Copied into a string because a later setlocale call may overwrite the text behind the
    // returned pointer.
    const std::string savedC = std::setlocale(LC_ALL, nullptr);
    // A default-constructed locale is a copy of the current global one, so it must be taken before
    // the switch.
    const std::locale savedCpp;
    // Leaves the test at once if the locale is not installed. A failed setlocale changes nothing,
    // so no restoring is needed on this path.
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "the de_DE.UTF-8 locale is missing (Debian package locales-all)";
    // The C and C++ locales are set separately because the C functions and the streams each
    // consult their own.
    std::locale::global(std::locale("de_DE.UTF-8"));
    expectEveryTable();
    std::locale::global(savedCpp);
    // Comes last because setting a named global C++ locale also sets the C locale, which would
    // undo this line.
    std::setlocale(LC_ALL, savedC.c_str());
}

TEST(NumberFormat, SectionsSplitOnlyAtPlainSemicolons) {
    // A semicolon inside quotes, inside brackets or after a backslash does not split. An unclosed
    // quote or bracket runs to the end of the code. The empty code still has one empty section,
    // and a trailing semicolon adds an empty one.
    const std::vector<std::pair<std::u16string, std::vector<std::u16string_view>>> cases{
        {u"", {u""}},
        {u"0;", {u"0", u""}},
        {u"0;-0;\"z\";@", {u"0", u"-0", u"\"z\"", u"@"}},
        {u"\"a;b\";0", {u"\"a;b\"", u"0"}},
        {u"0\\;0;1", {u"0\\;0", u"1"}},
        {u"[$;-1]0;1", {u"[$;-1]0", u"1"}},
        {u"\"unclosed;0", {u"\"unclosed;0"}},
        {u"[unclosed;0", {u"[unclosed;0"}},
    };
    // The sections are views into code, which lives in the table for the length of the comparison.
    for (const auto& [code, expected] : cases) EXPECT_EQ(NumberFormat::sections(code), expected) << unicode::toUtf8(code);
}

TEST(NumberFormat, DateSectionTest) {
    // Letters count as date parts only outside quotes, escapes, padding and colours: the d in
    // [Red], in 0\d and in _d does not. A digit placeholder makes m0 a number, but elapsed time as
    // in [s]0 is still a date.
    const std::vector<std::pair<std::u16string, bool>> cases{
        {u"yyyy-mm-dd", true}, {u"mm:ss", true},       {u"AM/PM", true},         {u"[h]", true},
        {u"0.00E+00", false},  {u"#,##0", false},      {u"General", false},      {u"[Red]0", false},
        {u"[$-409]0", false},  {u"\"day\" 0", false},  {u"0\\d", false},         {u"_d0", false},
        {u"m0", false},        {u"[s]0", true},        {u"General d", false},    {u"@", false},
    };
    for (const auto& [section, expected] : cases) EXPECT_EQ(NumberFormat::isDateSection(section), expected) << unicode::toUtf8(section);
    // For a whole code the first section decides, so the same two sections give opposite answers
    // in the two orders.
    EXPECT_TRUE(NumberFormat(u"d-mmm;0").isDate);
    EXPECT_FALSE(NumberFormat(u"0;d-mmm").isDate);
}

TEST(NumberFormat, Tokens) {
    using K = NumberFormat::Token::Kind;
    using T = NumberFormat::Token;
    // The flag says whether the section is a date. Commas, points and percent signs become tokens
    // of their own with empty text, and e+ is normalised to E+.
    EXPECT_EQ(NumberFormat::tokenize(u"#,##0.0e+0%@", false),
              (std::vector<T>{{K::digit, u"#"}, {K::comma, u""}, {K::digit, u"#"}, {K::digit, u"#"}, {K::digit, u"0"},
                              {K::point, u""}, {K::digit, u"0"}, {K::exponent, u"E+"}, {K::digit, u"0"}, {K::percent, u""},
                              {K::text, u""}}));
    // Neighbouring literals merge into one token: the quoted a, the escaped b, a space for the
    // padding, then c and E. The fill character after * and the colour vanish. E has no digits
    // around it, so it is no exponent.
    EXPECT_EQ(NumberFormat::tokenize(u"\"a\"\\b_)c*xE[Red]", false), (std::vector<T>{{K::literal, u"ab cE"}}));
    // Date letters are put into lower case and the day-half markers into upper case. The point
    // belongs to the seconds only when zeros follow it, so the one before x stays a literal.
    EXPECT_EQ(NumberFormat::tokenize(u"YYyy [HH]:Mm am/pm a/p ss.00 .x", true),
              (std::vector<T>{{K::date, u"yyyy"}, {K::literal, u" "}, {K::date, u"[hh]"}, {K::literal, u":"},
                              {K::date, u"mm"}, {K::literal, u" "}, {K::date, u"AM/PM"}, {K::literal, u" "},
                              {K::date, u"A/P"}, {K::literal, u" "}, {K::date, u"ss"}, {K::date, u".00"},
                              {K::literal, u" .x"}}));
}

TEST(NumberFormat, BuiltInTable) {
    EXPECT_EQ(NumberFormat::builtIn(0), NumberFormat::general());
    EXPECT_EQ(NumberFormat::builtIn(14)->code, u"yyyy-mm-dd");
    EXPECT_TRUE(NumberFormat::builtIn(14)->isDate);
    EXPECT_EQ(NumberFormat::builtIn(58)->code, u"yyyy-mm-dd");
    // The backslash only keeps the compiler from seeing a trigraph; the code itself has two plain
    // question marks.
    EXPECT_EQ(NumberFormat::builtIn(13)->code, u"# ?\?/??");
    EXPECT_EQ(NumberFormat::builtIn(43)->code, u"_(* #,##0.00_);_(* (#,##0.00);_(* \"-\"??_);_(@_)");
    EXPECT_TRUE(NumberFormat::builtIn(47)->isDate);
    EXPECT_FALSE(NumberFormat::builtIn(48)->isDate);
    int count = 0;
    // Ids 0 to 58 make 59, and 23 to 26 are missing among them, which leaves 55. Starting at -5
    // and going on to 199 shows that nothing outside that range is answered.
    for (std::int64_t id = -5; id < 200; ++id) count += NumberFormat::builtIn(id) ? 1 : 0;
    EXPECT_EQ(count, 55);
    for (std::int64_t id : {23, 24, 25, 26, 59, -1}) EXPECT_FALSE(NumberFormat::builtIn(id)) << id;
}

// The serial calendar: one day per serial, the phantom 29 February 1900 as serial 60, and the
// calendar conversions inverse to each other over the whole range.
TEST(NumberFormat, SerialCalendar) {
    using D = NumberFormat::CivilDate;
    EXPECT_EQ(NumberFormat::civilDate(1, false), (D{1900, 1, 1}));
    EXPECT_EQ(NumberFormat::civilDate(60, false), (D{1900, 2, 29}));
    EXPECT_EQ(NumberFormat::civilDate(2958465, false), (D{9999, 12, 31}));
    EXPECT_FALSE(NumberFormat::civilDate(2958466, false));
    EXPECT_FALSE(NumberFormat::civilDate(-1, true));
    EXPECT_EQ(NumberFormat::civilDate(0, true), (D{1904, 1, 1}));
    // Serial 60 has no real date, so the walk starts at 61, 1 March 1900. The real day before it
    // is 28 February, which makes the first step exactly one day.
    std::int64_t previous = NumberFormat::daysFromCivil(1900, 2, 28);
    std::int64_t firstWrong = 0;
    // Stops at the first bad serial and keeps its number, so a failure gives one message that
    // names the place instead of one for each later serial.
    for (std::int64_t serial = 61; serial <= 2958465 && firstWrong == 0; ++serial) {
        const D date = *NumberFormat::civilDate(serial, false);
        const std::int64_t days = NumberFormat::daysFromCivil(date.year, date.month, date.day);
        // Checks three things at once: days follow each other without gaps, the conversion back
        // gives the same date, and month and day are within range. Two conversions that shared an
        // error could still pass the second check, but not the first.
        if (days != previous + 1 || NumberFormat::civilFromDays(days) != date || date.month < 1 || date.month > 12 ||
            date.day < 1 || date.day > 31)
            firstWrong = serial;
        previous = days;
    }
    EXPECT_EQ(firstWrong, 0);
    EXPECT_EQ(NumberFormat::daysFromCivil(1970, 1, 1), 0);
    // The calendar also runs backwards before 1970, here to 1 March of the year 0.
    EXPECT_EQ(NumberFormat::civilFromDays(-719468), (D{0, 3, 1}));
}

TEST(NumberFormat, FixedDigitsAndGrouping) {
    // Halves round away from zero, but on the exact value of the double. 0.125 is exact and
    // becomes 0.13, while the double nearest to 1.005 lies just below it and becomes 1.00.
    EXPECT_EQ(NumberFormat::fixedDigits(2.5, 0), "3");
    EXPECT_EQ(NumberFormat::fixedDigits(1.005, 2), "1.00");
    EXPECT_EQ(NumberFormat::fixedDigits(0.125, 2), "0.13");
    EXPECT_EQ(NumberFormat::fixedDigits(1e16, 1), "10000000000000000.0");
    EXPECT_EQ(NumberFormat::groupThousands(u"1234567"), u"1,234,567");
    EXPECT_EQ(NumberFormat::groupThousands(u" $123"), u" $123");
    // Grouping counts within the run of digits and leaves a currency sign in front alone.
    EXPECT_EQ(NumberFormat::groupThousands(u"$1234"), u"$1,234");
    EXPECT_EQ(NumberFormat::groupThousands(u"12a34"), u"12a34");
}

// Absurd codes and values end in a text, not a crash or a runaway allocation.
TEST(NumberFormat, ExtremeInputs) {
    const std::u16string manyPlaces = u"0." + std::u16string(400, u'0');
    // 1e308 has 309 digits before the point; the point and 400 places follow.
    EXPECT_EQ(NumberFormat(manyPlaces).display(1e308, std::nullopt, false).size(), 309u + 1 + 400);
    EXPECT_EQ(NumberFormat(u"0.00E+00").display(5e-324, std::nullopt, false), u"4.94E-324");
    EXPECT_EQ(NumberFormat(u"0.00E+00").display(1.7e308, std::nullopt, false), u"1.70E+308");
    const std::u16string manyFractionDigits = u"ss." + std::u16string(400, u'0');
    EXPECT_EQ(NumberFormat(manyFractionDigits).display(0.5, std::nullopt, false), u"00." + std::u16string(400, u'0'));
    // The percent sign multiplies by 100, which takes 1e307 past the range of a double. The
    // infinity is shown as text with the sign still attached.
    EXPECT_EQ(NumberFormat(u"0%").display(1e307, std::nullopt, false), u"inf%");
}
