// Phone numbers through libphonenumber: the region from the locale, UTF-16 spans of matches after
// multi-byte characters, and the same answers from many threads at once.

#include "platform/phones/PhoneDataDetector.hpp"

#include <gtest/gtest.h>

#include <phonenumbers/phonenumbermatch.h>
#include <phonenumbers/phonenumbermatcher.h>
#include <phonenumbers/phonenumberutil.h>

#include <algorithm>
#include <cstdint>
#include <future>
#include <initializer_list>
#include <limits>
#include <regex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "bench/DenseCorpus.hpp"
#include "core/document/Unicode.hpp"
#include "tests/detection/LongLines.hpp"

namespace tarnwick {
namespace {

std::vector<std::u16string> found(const PhoneDataDetector& detector, std::u16string_view text) {
    std::vector<std::u16string> out;
    for (const auto& d : detector.detect(text)) {
        EXPECT_EQ(d.text, text.substr(static_cast<std::size_t>(d.span.location), static_cast<std::size_t>(d.span.length)));
        EXPECT_EQ(d.category, EntityCategory::phone);
        EXPECT_EQ(d.strength, DetectionStrength::pattern);
        EXPECT_DOUBLE_EQ(d.confidence, 0.85);
        EXPECT_EQ(d.source, u"apple.dataDetector");
        EXPECT_EQ(d.detail, std::nullopt);
        out.push_back(d.text.string());
    }
    return out;
}

TEST(PhoneDataDetectorTest, RegionIsTheLocaleTerritory) {
    struct Case {
        Environment environment;
        const char* region;
    };
    const Case cases[] = {
        {{{"LANG", "en_GB.UTF-8"}}, "GB"},
        {{{"LANG", "de_DE"}, {"LC_CTYPE", "pl_PL.UTF-8"}}, "PL"},
        {{{"LANG", "de_DE"}, {"LC_CTYPE", "pl_PL.UTF-8"}, {"LC_ALL", "fr_fr@euro"}}, "FR"},
        {{{"LANG", "de_DE"}, {"LC_ALL", ""}}, "DE"},
        {{{"LANG", "C"}}, "US"},
        {{{"LANG", "C.UTF-8"}}, "US"},
        {{{"LC_ALL", "POSIX"}, {"LANG", "en_GB.UTF-8"}}, "US"},
        {{{"LANG", "es_419.UTF-8"}}, "US"},
        {{}, "US"},
    };
    for (const Case& c : cases) EXPECT_EQ(PhoneDataDetector::localeRegion(c.environment), c.region);
}

TEST(PhoneDataDetectorTest, NumbersOfTheRegionAndInternationalOnes) {
    const PhoneDataDetector british(PhoneDataDetector::localeRegion({{"LANG", "en_GB.UTF-8"}}));
    const std::u16string ring = u"Ring 020 7946 0959 or +1 808-555-1234";
    EXPECT_EQ(found(british, ring), (std::vector<std::u16string>{u"020 7946 0959", u"+1 808-555-1234"}));
    const auto spans = british.detect(ring);
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0].span, (Span{5, 13}));
    EXPECT_EQ(spans[1].span, (Span{22, 15}));

    // Emoji (two units, four bytes) and accented letters (one unit, two bytes) before the numbers.
    const std::u16string after = u"Zoë \U0001F600 café Łódź\n" + ring;
    const auto shifted = british.detect(after);
    ASSERT_EQ(shifted.size(), 2u);
    const auto offset = static_cast<std::int64_t>(after.size() - ring.size());
    EXPECT_EQ(shifted[0].span, (Span{offset + 5, 13}));
    EXPECT_EQ(shifted[1].span, (Span{offset + 22, 15}));

    // An unpaired surrogate: one unit, written as the three bytes of U+FFFD.
    const auto broken = british.detect(std::u16string(1, u'\xD800') + u" " + ring);
    ASSERT_EQ(broken.size(), 2u);
    EXPECT_EQ(broken[0].span, (Span{7, 13}));

    // Dates and amounts are not phone numbers.
    EXPECT_TRUE(british.detect(u"Invoice 2024-03-15, total 1234.56").empty());
    // Fewer than seven digits: nothing, whatever the separators.
    EXPECT_TRUE(british.detect(u"Call 794-600").empty());

    // Numbers beside dates, IBANs and short numbers, which never reach the matcher, are still found.
    EXPECT_EQ(found(british, u"Born 12.03.1971, ring 020 7946 0959, IBAN GB82 WEST 1234 5698 7654 32 or "
                             u"+44 20 7946 0958 at 12 Main St on 2024-03-15: (0)20 7946 0957"),
              (std::vector<std::u16string>{u"020 7946 0959", u"+44 20 7946 0958", u"(0)20 7946 0957"}));

    const PhoneDataDetector plain(PhoneDataDetector::localeRegion({{"LANG", "C"}}));
    EXPECT_EQ(found(plain, u"+44 20 7946 0958"), (std::vector<std::u16string>{u"+44 20 7946 0958"}));
    EXPECT_EQ(found(plain, u"Ring 020 7946 0959"), (std::vector<std::u16string>{}));
}

TEST(PhoneDataDetectorTest, ManyThreadsAtOnceGetTheSameAnswers) {
    const PhoneDataDetector detector("GB");
    const std::u16string text = u"Anna: 020 7946 0959, Jan: +48 22 123 45 67, office +1 808-555-1234. Born 12.03.1971.";
    const auto expected = detector.detect(text);
    ASSERT_EQ(expected.size(), 3u);
    std::vector<std::future<bool>> runs;
    for (int t = 0; t < 8; ++t)
        runs.push_back(std::async(std::launch::async, [&] {
            for (int i = 0; i < 50; ++i)
                if (detector.detect(text) != expected) return false;
            return true;
        }));
    for (auto& run : runs) EXPECT_TRUE(run.get());
}

// Text of numbers of many countries and shapes, with dates, amounts, IBANs, versions, extensions,
// glued letters and line breaks around them.
class NumberLines {
public:
    std::string line() {
        // Half are prose with numbers in international form only, the shape most often met.
        if (next() % 2 == 0) {
            std::string out = pick(words);
            const int numbers = 1 + static_cast<int>(next() % 3);
            for (int i = 0; i < numbers; ++i) out += international() + pick(words);
            return out;
        }
        std::string out = pick(openers);
        const int pieces = 1 + static_cast<int>(next() % 5);
        for (int i = 0; i < pieces; ++i) out += piece() + pick(separators);
        return out;
    }

private:
    static constexpr const char* openers[] = {"", "Call ", "Tel: ", "(", "abc", "ring ", "ID ", "Nr. ", "+ "};
    static constexpr const char* separators[] = {"",    " ",   ", ",  " or ", ". ",    "; ",  "-",     " / ",
                                                 "x",   " x ", " ext. 12 ", "%",  " and ", " int ", ": ",
                                                 ")",   " (",  "\t",  " € ", " anexo 5 ", "\n",  ")\n", " /\r\n",
                                                 "#",   " #12 ", "#  ", " Ticket #4521: ", "; ext=", " ext 12345 "};
    static constexpr const char* words[] = {"Call ", ", or ",   ". Ring ", " and ", "; ", " (office) ", ".", "",
                                            " between 9 and 5.", ", GB82 WEST 1234 5698 7654 32, 12.50", " x 12",
                                            " at Acme ", " is Anna's. ", "%", " - ", "/", " ext 7 ",
                                            ") met ", "\n", " / anna@example.com\n12:30 ", "-\nx 5",
                                            " Ticket #88213: ", ", ext. 1234 ", " #5 ", "~12 ",
                                            " cierpliwość. ", " Straße ", " ｘ ", " ー", " （"};
    static constexpr const char* codes[] = {"1",   "7",   "20",  "27",  "30",  "31",  "33",  "34",  "36",  "39",
                                            "41",  "43",  "44",  "45",  "46",  "47",  "48",  "49",  "52",  "54",
                                            "55",  "61",  "64",  "81",  "86",  "90",  "91",  "351", "353", "358",
                                            "380", "420", "800", "882", "979", "999", "0",   "262", "599", "290"};
    static constexpr const char* realistic[] = {"+44 20 7946 ", "+1 808-555-", "+48 22 123 ",  "+49 30 1234 ",
                                                "+33 1 42 68 ", "+39 06 6982 ", "+7 495 123 ",  "+86 10 6552 ",
                                                "+61 2 9374 ",  "+91 98765 ",   "+44 7700 900", "+44 (0)20 7946 ",
                                                "+44 020 7946 ", "+1 (650) 253-", "+352 26 12 ", "+55 11 9"};
    static constexpr const char* national[] = {"020 7946 0959", "(650) 253-0000", "030 12345678", "06 12345678",
                                               "0049 30 1234567", "00 44 20 7946 0958", "07700 900123", "1-800-555-0199"};
    static constexpr const char* others[] = {"12.03.1971", "2024-03-15", "3/15/2024", "1,234.56", "GB82 WEST 1234 5698 7654 32",
                                             "DE89 3704 0044 0532 0130 00", "v1.2.3.4567", "12:30", "2012-11-30 12:45",
                                             "ISBN 978-3-16-148410-0", "page 12-34 (2019", "4111 1111 1111 1111", "€ 1234567"};

    std::uint64_t next() {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return state_ >> 33;
    }
    template <typename Array>
    const char* pick(const Array& items) {
        return items[next() % (sizeof(items) / sizeof(items[0]))];
    }
    std::string digits(std::size_t count) {
        std::string out;
        for (std::size_t i = 0; i < count; ++i) out += static_cast<char>('0' + next() % 10);
        return out;
    }
    // Digits in groups a blank, a hyphen or nothing apart.
    std::string grouped(std::size_t count) {
        std::string out;
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0 && next() % 4 == 0) out += next() % 3 == 0 ? "-" : " ";
            out += static_cast<char>('0' + next() % 10);
        }
        return out;
    }
    std::string international() {
        if (next() % 2) return pick(realistic) + digits(3 + next() % 3);
        return std::string("+") + pick(codes) + " " + grouped(5 + next() % 9);
    }
    std::string piece() {
        switch (next() % 6) {
            case 0:
                return international();
            case 1:
            case 2:
                return pick(realistic) + digits(3 + next() % 3);
            case 3:
                return pick(national);
            case 4:
                return pick(others);
            default:
                return grouped(6 + next() % 8);
        }
    }

    std::uint64_t state_ = 20261216;
};

// Whether the digits of a match, from the first to the last, are one calendar date: day and month
// (either way round) and a year, or year, month and day, one separator throughout.
bool isOneDate(const std::string& raw) {
    static const std::regex dayFirst(R"((\d{1,2})([./-])(\d{1,2})\2(\d{4}|\d{2}))");
    static const std::regex yearFirst(R"((\d{4})([./-])(\d{1,2})\2(\d{1,2}))");
    const std::size_t first = raw.find_first_of("0123456789");
    if (first == std::string::npos) return false;
    const std::string digits = raw.substr(first, raw.find_last_of("0123456789") - first + 1);
    const auto dayMonth = [](int day, int month) { return day >= 1 && day <= 31 && month >= 1 && month <= 12; };
    std::smatch m;
    if (std::regex_match(digits, m, dayFirst)) {
        const int a = std::stoi(m[1]), b = std::stoi(m[3]);
        return dayMonth(a, b) || dayMonth(b, a);
    }
    return std::regex_match(digits, m, yearFirst) && dayMonth(std::stoi(m[4]), std::stoi(m[3]));
}

// The numbers of at least seven digits (of any script) that a plain run of libphonenumber's
// matcher finds in the whole text, as UTF-16 spans, leaving out the dates it takes for numbers in
// some regions.
std::vector<Span> plainMatcherSpans(const std::string& text, const char* region, bool withDates = false) {
    using i18n::phonenumbers::PhoneNumberMatch;
    using i18n::phonenumbers::PhoneNumberMatcher;
    using i18n::phonenumbers::PhoneNumberUtil;
    std::vector<Span> spans;
    PhoneNumberMatcher matcher(*PhoneNumberUtil::GetInstance(), text, region, PhoneNumberMatcher::VALID,
                               std::numeric_limits<int>::max());
    PhoneNumberMatch match;
    while (matcher.HasNext() && matcher.Next(&match)) {
        const std::string& raw = match.raw_string();
        const std::u16string wide = unicode::fromUtf8(raw);
        std::size_t digits = 0;
        for (std::size_t k = 0; k < wide.size();) {
            std::size_t length = 1;
            digits += unicode::isNumberCategory(unicode::scalarAt(wide, k, &length));
            k += length;
        }
        if (digits < 7) continue;
        if (!withDates && isOneDate(raw)) continue;
        // Bytes to UTF-16 units ("€" is three bytes, one unit).
        const auto units = [&](std::size_t bytes) {
            return static_cast<std::int64_t>(unicode::fromUtf8(text.substr(0, bytes)).size());
        };
        const auto start = static_cast<std::size_t>(match.start());
        spans.push_back({units(start), units(start + raw.size()) - units(start)});
    }
    return spans;
}

std::vector<Span> detectedSpans(const PhoneDataDetector& detector, const std::string& text) {
    std::vector<Span> spans;
    for (const auto& d : detector.detect(unicode::fromUtf8(text))) spans.push_back(d.span);
    return spans;
}

// Every number libphonenumber's matcher finds in the whole line (of at least seven digits), and
// nothing else, whatever the detector settles itself and whatever it spares the matcher.
TEST(PhoneDataDetectorTest, FindsWhatThePlainMatcherFinds) {
    NumberLines lines;
    std::size_t numbers = 0;
    for (const char* region : {"GB", "US", "DE", "PL", "IT", "FR", "IN", "BR"}) {
        const PhoneDataDetector detector(region);
        for (int i = 0; i < 600; ++i) {
            const std::string line = lines.line();
            const std::vector<Span> expected = plainMatcherSpans(line, region);
            EXPECT_EQ(detectedSpans(detector, line), expected) << region << ": " << line;
            numbers += expected.size();
        }
    }
    EXPECT_GT(numbers, 2000u);
}

// The same over paragraphs and table rows as dense with personal data as real correspondence:
// numbers beside names, IDs, cards, IP addresses, IBANs and dates, in four languages.
TEST(PhoneDataDetectorTest, FindsWhatThePlainMatcherFindsInDenseDocuments) {
    bench::DenseCorpus corpus(7);
    std::vector<std::string> paragraphs;
    const std::string prose = corpus.prose(48 << 10);
    for (std::size_t at = 0; at < prose.size();) {
        const std::size_t end = std::min(prose.find("\n\n", at), prose.size());
        paragraphs.push_back(prose.substr(at, end - at));
        at = end + 2;
    }
    const std::string table = corpus.customers(200);
    for (std::size_t at = 0; at < table.size();) {
        const std::size_t end = std::min(table.find('\n', at), table.size());
        paragraphs.push_back(table.substr(at, end - at));
        at = end + 1;
    }
    std::size_t numbers = 0;
    for (const char* region : {"GB", "FR", "PL", "DE", "US"}) {
        const PhoneDataDetector detector(region);
        for (const auto& paragraph : paragraphs) {
            const std::vector<Span> expected = plainMatcherSpans(paragraph, region);
            EXPECT_EQ(detectedSpans(detector, paragraph), expected) << region << ": " << paragraph;
            numbers += expected.size();
        }
    }
    EXPECT_GT(numbers, 1000u);
}

// Threads meeting the same new pieces at once share the matcher's answers; each still gets the
// plain matcher's numbers, whichever thread asked first.
TEST(PhoneDataDetectorTest, ThreadsSharingTheMatchersAnswersGetThePlainOnes) {
    NumberLines lines;
    std::vector<std::string> texts;
    std::vector<std::vector<Span>> expected;
    for (int i = 0; i < 240; ++i) {
        texts.push_back(lines.line());
        expected.push_back(plainMatcherSpans(texts.back(), "NL"));
    }
    const PhoneDataDetector detector("NL");
    std::vector<std::future<std::size_t>> runs;
    for (std::size_t t = 0; t < 6; ++t)
        runs.push_back(std::async(std::launch::async, [&, t] {
            std::size_t wrong = 0;
            for (std::size_t k = 0; k < texts.size(); ++k) {
                const std::size_t i = (k * 7 + t * 41) % texts.size();
                wrong += detectedSpans(detector, texts[i]) != expected[i];
            }
            return wrong;
        }));
    for (auto& run : runs) EXPECT_EQ(run.get(), 0u);
}

// The same numbers between many letters and marks, one after the other on one thread: answers
// the detector remembers for a number between some letters hold between others only where the
// matcher agrees.
TEST(PhoneDataDetectorTest, NumbersBetweenOtherLettersGetTheMatchersAnswer) {
    const char* numbers[] = {"020 7946 0959", "4111 1111 1111 1111", "10.47.100.142", "078-05-1120", "(650) 253-0000",
                             "5500 0000 0000 0004", "030 12345678"};
    const char* before[] = {"Call ", "Tom ", "m", "b ", "Dr. ", "x", "ext ", "int ", "\n", "M", "K "};
    const char* after[] = {". Please", ". Many", "p", " Thanks", " x", "\n", "e", ". Ext 5", " int 7", "B", "s"};
    for (const char* region : {"GB", "US", "DE", "PL"}) {
        const PhoneDataDetector detector(region);
        for (const char* number : numbers)
            for (const char* b : before)
                for (const char* a : after) {
                    const std::string text = std::string("Note ") + b + number + a + " more";
                    EXPECT_EQ(detectedSpans(detector, text), plainMatcherSpans(text, region)) << region << ": " << text;
                }
    }
}

// Digits in groups, dotted like IP addresses or written as the region's own numbers are, in every
// region the utility knows: the detector settles many such texts without the matcher, and its
// answer must be the matcher's, numbers found and none found alike.
TEST(PhoneDataDetectorTest, DigitGroupsGetTheMatchersAnswerInEveryRegion) {
    using i18n::phonenumbers::PhoneNumber;
    using i18n::phonenumbers::PhoneNumberUtil;
    const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
    std::set<std::string> regions;
    util.GetSupportedRegions(&regions);
    ASSERT_GT(regions.size(), 200u);
    std::uint64_t state = 11;
    const auto next = [&state](std::uint64_t below) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (state >> 33) % below;
    };
    const auto digits = [&](std::size_t count) {
        std::string out;
        for (std::size_t i = 0; i < count; ++i) out += static_cast<char>('0' + next(10));
        return out;
    };
    std::size_t numbers = 0;
    for (const std::string& region : regions) {
        const PhoneDataDetector detector(region);
        std::vector<std::string> shapes;
        PhoneNumber example;
        if (util.GetExampleNumber(region, &example)) {
            std::string national;
            util.Format(example, PhoneNumberUtil::NATIONAL, &national);
            std::string dotted = national;
            std::replace(dotted.begin(), dotted.end(), ' ', '.');
            std::string bare;
            util.GetNationalSignificantNumber(example, &bare);
            std::string code = std::to_string(example.country_code());
            shapes.insert(shapes.end(), {national, dotted, bare, code + bare, "00" + code + bare, "011" + code + " " + bare});
        }
        for (int i = 0; i < 5; ++i) {
            std::string quad = std::to_string(1 + next(255));
            for (int part = 0; part < 3; ++part) quad += "." + std::to_string(next(256));
            shapes.push_back(quad);
        }
        for (int i = 0; i < 5; ++i) {
            static constexpr const char* leads[] = {"", "0", "00", "011", "1", "8 10", "(0)"};
            static constexpr const char* separators[] = {".", " ", "-", "/", ". "};
            std::string grouped = leads[next(std::size(leads))];
            const std::size_t groups = 2 + next(4);
            for (std::size_t g = 0; g < groups; ++g) {
                grouped += digits(1 + next(4));
                if (g + 1 < groups) grouped += separators[next(std::size(separators))];
            }
            shapes.push_back(grouped);
        }
        for (std::size_t i = 0; i < shapes.size(); ++i) {
            const std::string text = (i % 2 ? "Login from " : "b ") + shapes[i] + (i % 3 ? ", card" : ". Many");
            const std::vector<Span> expected = plainMatcherSpans(text, region.c_str());
            EXPECT_EQ(detectedSpans(detector, text), expected) << region << ": " << text;
            numbers += expected.size();
        }
    }
    EXPECT_GT(numbers, 400u);
}

// Digit pieces that hold an international prefix inside a group of digits, at a group's start or
// across a separator, and dotted quads that fit a region's general pattern somewhere but maybe no
// number type: the detector settles some of them without the matcher, and must answer as it does.
// Regions with one code shared by many (1, 7, 44, 39) and prefixes of one to four digits.
TEST(PhoneDataDetectorTest, PrefixesAndQuadsAmongDigitGroupsGetTheMatchersAnswer) {
    const char* prefixes[] = {"00", "011", "810", "010", "0011", "001", "8"};
    std::vector<std::string> shapes;
    for (const std::string p : prefixes) {
        const std::string head = p.substr(0, 1), tail = p.substr(1);
        for (const std::string& shape : {
                 "10.1" + p + ".16.23",          // inside a group
                 "10." + p + "1.16.230",         // at a group's start
                 "10." + head + "." + tail + "1.230",  // across a dot
                 "10.2" + head + "." + tail + "6.23",  // begun inside a group, across a dot
                 p + " 44 20 7946 0958",         // at the start, before a number
                 "7" + p + "442079460958",       // inside one long group before a number
                 "1 2 3 " + p + " 4 4 2 0 7 9 4 6 0 9",  // at the start of one of many short groups
                 "12345678901234567890" + p + "12",      // inside a group longer than the matcher's blocks
             })
            shapes.push_back(shape);
    }
    std::uint64_t state = 5;
    const auto next = [&state](std::uint64_t below) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (state >> 33) % below;
    };
    for (int i = 0; i < 40; ++i) {
        std::string quad = std::to_string(1 + next(255));
        for (int part = 0; part < 3; ++part) quad += "." + std::to_string(next(256));
        shapes.push_back(quad);
    }
    std::size_t numbers = 0;
    for (const char* region : {"US", "CA", "AG", "RU", "KZ", "GB", "JE", "IT", "VA", "AU", "JP", "BR", "FR", "DE"}) {
        const PhoneDataDetector detector(region);
        for (std::size_t i = 0; i < shapes.size(); ++i) {
            const std::string text = (i % 2 ? "Login from " : "b ") + shapes[i] + (i % 3 ? ", card" : ". Many");
            const std::vector<Span> expected = plainMatcherSpans(text, region);
            EXPECT_EQ(detectedSpans(detector, text), expected) << region << ": " << text;
            numbers += expected.size();
        }
    }
    EXPECT_GT(numbers, 20u);
}

// The matcher takes "04.08.1985" for a number in Germany and "13.10.1969" in the United States; a
// date is none, whatever else the text holds (an extension-like "#" once kept dates for the matcher).
TEST(PhoneDataDetectorTest, DatesAreNoNumbersWhateverTheTextAround) {
    struct Case {
        const char* region;
        const char* date;
    };
    for (const Case c : {Case{"DE", "04.08.1985"}, Case{"US", "13.10.1969"}}) {
        const PhoneDataDetector detector(c.region);
        for (const std::string& text : {std::string("Termin ") + c.date, std::string("Ticket #63264: Termin ") + c.date,
                                       std::string("Termin (") + c.date + ")", std::string("Termin ") + c.date + " #"}) {
            SCOPED_TRACE(std::string(c.region) + ": " + text);
            EXPECT_FALSE(plainMatcherSpans(text, c.region, true).empty());
            EXPECT_TRUE(detector.detect(unicode::fromUtf8(text)).empty());
        }
    }
}

// Each text's spans in each region are the plain matcher's; how many numbers it found in all.
std::size_t expectTheMatchersAnswers(std::initializer_list<const char*> regions, std::span<const std::u16string> texts) {
    std::size_t numbers = 0;
    for (const char* region : regions) {
        const PhoneDataDetector detector(region);
        for (const std::u16string& text : texts) {
            const std::string bytes = unicode::toUtf8(text);
            SCOPED_TRACE(std::string(region) + ": " + bytes);
            std::vector<Span> spans;
            for (const auto& d : detector.detect(text)) spans.push_back(d.span);
            const std::vector<Span> expected = plainMatcherSpans(bytes, region);
            EXPECT_EQ(spans, expected);
            numbers += expected.size();
        }
    }
    return numbers;
}

// The edges of what the detector settles before the matcher: digits of other scripts below and
// above U+0800 and beyond the BMP, lone surrogates, separators outside ASCII, plus signs, national
// and international prefixes, extensions, letters that cut the text into pieces, text ends.
TEST(PhoneDataDetectorTest, EdgesOfTheShortcutsGetTheMatchersAnswer) {
    const std::u16string texts[] = {
        u"020 7946 0959",
        u"Ring 020 7946 0959.",
        u"b020 7946 0959b",
        u"\n020 7946 0959\r\n",
        u"\u00E9020 7946 0959\u00E9",
        u"0207946095902079460959",
        u"\u00B2\u00B3 020 7946 0959 \u00BD",
        u"Caf\u00E9 \u00BD 1 2 3 4 5 6 7",
        u"Tel \u0660\u0662\u0660 \u0667\u0669\u0664\u0666 \u0660\u0669\u0665\u0669",
        u"Tel \u06F0\u06F2\u06F0 \u06F7\u06F9\u06F4\u06F6 \u06F0\u06F9\u06F5\u06F9",
        u"Tel \u0966\u0968\u0966 \u096D\u096F\u096A\u096C \u0966\u096F\u096B\u096F",
        u"Tel \uFF10\uFF12\uFF10 \uFF17\uFF19\uFF14\uFF16 \uFF10\uFF19\uFF15\uFF19",
        u"\U0001D7CE\U0001D7D0 020 7946 0959 \U0001F600",
        u"\xD800 020 7946 0959 \xDC00",
        u"020 7946 0959\xD83D",
        u"\xDBFF+44 20 7946 0958\xDFFF",
        u"020\u00A07946\u00A00959 and 020\u20137946\u20130959",
        u"020/7946/0959, 020.7946.0959, (020) 7946-0959",
        u"+44 20 7946 0958 ext. 12",
        u"+44 20 7946 0958 x12",
        u"+44 20 7946 0958#12",
        u"++44 20 7946 0958",
        u"+ 44 20 7946 0958",
        u"(+44) 20 7946 0958",
        u"+44-20-7946-0958",
        u"\uFF0B44 20 7946 0958",
        u"+1 1808 555 1234 or +1 808 555 1234",
        u"+7 8 495 123 4567 or +7 495 123 4567",
        u"+49 0 30 1234567 or +49 30 1234567",
        u"+44 20 7946 0958\u00E9",
        u"\u00E9+44 20 7946 0958",
        u"00 44 20 7946 0958, 011 44 20 7946 0958, 8 10 44 20 7946 0958, 0021 44 20 7946 0958",
        u"GB82 WEST 1234 5698 7654 32 020 7946 0959",
        u"020 7946 0959 DE89 3704 0044 0532 0130 00 GB82 WEST 1234 5698 7654 32",
        u"020 7946 0959, IBAN DE89 3704 0044 0532 0130 00",
        u"Nr. 12.03.1971 0207946 0959",
    };
    expectTheMatchersAnswers({"GB", "US", "DE", "RU", "BR", "IN", "EG", "IR"}, texts);
}

// Only the pieces around numbers are written as UTF-8 for the matcher, and a "+" is tried only
// before the digits left: characters of two, three and four bytes and lone surrogates inside the
// same piece as a number, numbers settled before the matcher and numbers left to it side by side,
// a "+" inside a group of digits, IBANs at the text's start, glued to letters or to a number, and
// digits of other scripts among ASCII ones.
TEST(PhoneDataDetectorTest, PiecesAndSettledNumbersGetTheMatchersAnswer) {
    std::u16string many;
    for (int i = 0; i < 5; ++i) many += u"Name Zo\u00EB \U0001F600 +48 22 123 45 67, tel. 020 7946 0959; ";
    const std::u16string texts[] = {
        u"\U0001F600020 7946 0959\U0001F600 and \u00E9+44 20 7946 0958",
        u"\u00E9\u00E9 020 7946 0959 \u00E9\u20AC 020 7946 0958",
        u"\xD800\xD800 020 7946 0959 \xDC00 020 7946 0958",
        u"\U0001F600\U0001F600 +44 20 7946 0958 \U0001F600 020 7946 0959",
        u"12 +44 20 7946 0958 020 7946 0959",
        u"+44 20 7946 0958 +44 20 7946 0959+44 20 7946 0957",
        u"GB82 WEST 1234 5698 7654 32+44 20 7946 0958",
        u"GB82WEST12345698765432 020 7946 0959",
        u"XGB82 WEST 1234 5698 7654 32 020 7946 0959",
        u"GB82 WEST 1234 5698 7654 32 GB82 WEST 1234 5698 7654 32 020 7946 0959",
        u"\u0660\u0662\u0660 \u0667\u0669\u0664\u0666 \u0660\u0669\u0665\u0669 \u00E9 020 7946 0959 +44 20 7946 0958",
        u"12.03.1971 +44 20 7946 0958 13.10.1969 020 7946 0959",
        u"tel 1234 \u00BD 020 7946 0959",
        u"+44 20 7946 0958\n\U0001F600 020 7946 0959",
        many,
    };
    EXPECT_GT(expectTheMatchersAnswers({"GB", "US", "DE", "EG", "IN"}, texts), 60u);
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

// Shorter lines than the rules' long-line tests: libphonenumber allocates for every candidate, and
// under the sanitizers' allocator its own (linear) work on 20 000 units nears the bound.
TEST(PhoneDataDetectorTest, LongLinesOfDigitsStayLinear) {
    const PhoneDataDetector detector("GB");
    for (const char* unit : {"1 ", "12.03.1971 ", "020 7946 0959, ", "GB82 WEST 1234 5698 7654 32 ", "+", "1-"}) {
        SCOPED_TRACE(unit);
        const std::u16string line = longlines::repeated(unit, 8000);
        const double ms = longlines::fastestMilliseconds([&] { detector.detect(line); });
        EXPECT_LT(ms, longlines::boundMilliseconds);
    }
}

}  // namespace
}  // namespace tarnwick
