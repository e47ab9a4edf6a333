#pragma once
// Compact expectations for rule-detector tables: each found item by its text, confidence and strength.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/detection/GuidedSearch.hpp"
#include "core/document/DetectorContracts.hpp"
#include "core/document/Records.hpp"
#include "core/document/Unicode.hpp"
#include "tests/detection/TestSupport.hpp"

namespace tarnwick::testing {

struct Found {
    const char* text;  // UTF-8; its first occurrence in the scanned text is the expected span
    double confidence;
    DetectionStrength strength = DetectionStrength::pattern;
    const char* detail = nullptr;
};

inline void expectFound(const std::vector<Detection>& got, std::u16string_view text, const std::vector<Found>& want,
                        EntityCategory category, std::u16string_view source) {
    const std::string where = unicode::toUtf8(text);
    ASSERT_EQ(got.size(), want.size()) << where;
    for (std::size_t i = 0; i < want.size(); ++i) {
        const std::u16string expected = unicode::fromUtf8(want[i].text);
        const auto at = text.find(expected);
        ASSERT_NE(at, std::u16string_view::npos) << "fixture: " << want[i].text;
        const Detection& d = got[i];
        EXPECT_EQ(d.span, (Span{static_cast<std::int64_t>(at), static_cast<std::int64_t>(expected.size())})) << where;
        EXPECT_EQ(d.text, expected) << where;
        EXPECT_DOUBLE_EQ(d.confidence, want[i].confidence) << where << " / " << want[i].text;
        EXPECT_EQ(d.strength, want[i].strength) << where << " / " << want[i].text;
        EXPECT_EQ(d.category, category) << where;
        EXPECT_EQ(d.source, source) << where;
        if (want[i].detail)
            EXPECT_EQ(d.detail, std::optional<std::u16string>(unicode::fromUtf8(want[i].detail))) << where;
        else
            EXPECT_EQ(d.detail, std::nullopt) << where;
    }
}

// A detection over the first occurrence of `part` in `text`, from source "test".
inline Detection over(std::u16string_view text, std::string_view part, EntityCategory category,
                      DetectionStrength strength, double confidence = 0.9) {
    const std::u16string p = unicode::fromUtf8(part);
    const auto at = text.find(p);
    EXPECT_NE(at, std::u16string_view::npos) << part;
    return Detection{.span = Span{static_cast<std::int64_t>(at), static_cast<std::int64_t>(p.size())},
                     .text = p,
                     .confidence = confidence,
                     .source = u"test",
                     .detail = std::nullopt,
                     .category = category,
                     .strength = strength};
}

// A table row: a text and what the detector finds in it.
struct FoundCase {
    std::string text;
    std::vector<Found> found;
};

inline void checkFound(const Detector& detector, EntityCategory category, const std::vector<FoundCase>& cases) {
    for (const auto& c : cases) {
        const std::u16string text = unicode::fromUtf8(c.text);
        expectFound(detector.detect(text), text, c.found, category, detector.identifier());
    }
}

// A table row: a text and the summaries of what the detector finds in it.
struct SummaryCase {
    const char* text;
    std::vector<std::string> expected;
};

// Every finding must also carry the given category and the detector's identifier.
inline void checkSummaries(const Detector& detector, EntityCategory category, const std::vector<SummaryCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto found = detector.detect(unicode::fromUtf8(c.text));
        EXPECT_EQ(summaries(found), c.expected);
        for (const auto& d : found) {
            EXPECT_EQ(d.category, category);
            EXPECT_EQ(d.source, detector.identifier());
        }
    }
}

// A detector that tries its patterns only where a match can start must find, on each text, what
// its plain searches find; the number of items found, so a table can show it finds something.
template <typename Texts>
std::size_t expectSameAsPlainSearch(const Detector& detector, const Texts& texts) {
    std::size_t found = 0;
    for (std::u16string_view text : texts) {
        const std::vector<Detection> fast = detector.detect(text);
        std::vector<Detection> plain;
        {
            guided::PlainSearchScope scope;
            plain = detector.detect(text);
        }
        EXPECT_EQ(fast, plain) << unicode::toUtf8(text);
        found += fast.size();
    }
    return found;
}

}  // namespace tarnwick::testing
