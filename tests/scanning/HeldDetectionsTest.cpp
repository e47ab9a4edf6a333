#include "core/scanning/HeldDetections.hpp"

#include <gtest/gtest.h>

#include "tests/detection/TestSupport.hpp"
#include "tests/scanning/ScanningTestSupport.hpp"

namespace tarnwick {
namespace {

using C = EntityCategory;
using S = DetectionStrength;

Detection made(Span span, std::u16string text, std::optional<InternedText> detail = std::nullopt,
               C category = C::person, S strength = S::pattern, double confidence = 0.85) {
    return Detection{.span = span,
                     .text = std::move(text),
                     .confidence = confidence,
                     .source = u"rule",
                     .detail = std::move(detail),
                     .category = category,
                     .strength = strength};
}

// Whatever a detection's text and span, the held list gives back the detections as they were
// added, in order, whether they were added at once, one by one, or a list after a list.
TEST(HeldDetections, GiveBackTheDetectionsAsMade) {
    const std::vector<Segment> segments = {testing::segment(1, "Call Jane Smith at jane@example.com today."),
                                           testing::segment(2, "")};
    struct Case {
        const char* name;
        std::size_t position;
        std::vector<Detection> detections;
    };
    const std::vector<Case> cases = {
        {"the covered text", 0, {made({5, 10}, u"Jane Smith", InternedText(u"a form field"))}},
        {"a text of its own", 0, {made({5, 10}, u"J. Smith"), made({5, 4}, u"jane", std::nullopt, C::email)}},
        {"spans past either end", 0, {made({40, 9}, u"Elsewhere"), made({-4, 8}, u"Before"), made({3, -2}, u"")}},
        {"empty texts", 0, {made({39, 0}, u""), made({39, 8}, u"")}},
        {"an empty segment", 1, {made({0, 0}, u""), made({0, 3}, u"abc", std::nullopt, C::custom, S::user, 1)}},
        {"one span found by several detectors",
         0,
         {made({5, 10}, u"Jane Smith"), made({5, 10}, u"J. Smith"), made({5, 4}, u"Jane"),
          made({5, 10}, u"Jane Smith", std::nullopt, C::organization), made({10, 5}, u"Smith"), made({5, 4}, u"Jane"),
          made({11, 4}, u"mith"), made({12, 3}, u"ith"), made({13, 2}, u"th"), made({5, 10}, u"Jane Smith")}},
        {"a column's detection after the rules'",
         0,
         {made({19, 16}, u"jane@example.com", std::nullopt, C::email, S::validated),
          made({0, 42}, u"Call Jane Smith at jane@example.com today.", InternedText(u"Column \u201CNote\u201D"),
               C::person, S::structural, 0.5)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeldDetections atOnce(segments);
        HeldDetections oneByOne(segments);
        atOnce.assign(c.position, c.detections);
        for (const auto& d : c.detections) oneByOne.append(c.position, d);
        HeldDetections inTwo(segments);
        const auto half = c.detections.begin() + static_cast<std::ptrdiff_t>(c.detections.size() / 2);
        inTwo.assign(c.position, {c.detections.begin(), half});
        inTwo.append(c.position, std::vector<Detection>(half, c.detections.end()));
        EXPECT_EQ(atOnce.items(c.position).size(), c.detections.size());
        EXPECT_TRUE(atOnce.items(1 - c.position).empty());
        EXPECT_EQ(atOnce.copy(c.position), c.detections);
        EXPECT_EQ(atOnce.release(c.position), c.detections);
        EXPECT_TRUE(atOnce.copy(c.position).empty());
        EXPECT_EQ(oneByOne.release(c.position), c.detections);
        EXPECT_EQ(inTwo.release(c.position), c.detections);
    }
}

TEST(HeldDetections, OneSpanGivesBackOneStoredText) {
    const std::vector<Segment> segments = {testing::segment(1, "Call Jane Smith today.")};
    HeldDetections held(segments);
    held.assign(0, {made({5, 10}, u"Jane Smith"), made({5, 4}, u"Jane"),
                    made({5, 10}, u"Jane Smith", std::nullopt, C::organization)});
    const auto out = held.release(0);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].text.data(), out[2].text.data());
}

}  // namespace
}  // namespace tarnwick
