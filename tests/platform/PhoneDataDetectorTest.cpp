// Phone numbers through libphonenumber: the region from the locale, UTF-16 spans of matches after
// multi-byte characters, and the same answers from many threads at once.

#include "platform/phones/PhoneDataDetector.hpp"

#include <gtest/gtest.h>

#include <future>
#include <vector>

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
        out.push_back(d.text);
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
