/*
 * Checks the data sent to a rendered page to draw its highlights. Marks are given per segment and
 * translated to ranges in the page text; segments that the page does not show are added as extra
 * text after it, and marks in them point there. The result is written as JSON with sorted keys and
 * wrapped in a script call, so most tests compare exact strings.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/preview/RenderedPageDecoration.hpp"
#include "preview/PreviewTestSupport.hpp"

namespace tarnwick {
namespace {

using preview_testing::segment;
using Kind = RenderedText::Kind;

HighlightMark mark(std::int64_t finding, std::u16string entity, std::int64_t segmentID, Span span, bool unsure = false) {
    return HighlightMark{finding, std::move(entity), segmentID, span, unsure};
}

// Leaves out the optional "t" key, so the expected JSON holds no titles.
const auto noTitle = [](const HighlightMark&) -> std::optional<std::u16string> { return std::nullopt; };

// Three pages, each with the header "Tarn Ltd"; the body shows segments 7 and 3 (in that order) but not 9.
RenderedPage threePages() {
    RenderedText m;
    for (int p = 1; p <= 3; ++p) {
        // The offset is read before the text grows. Each header line takes 9 units and the body
        // 30, so the headers start at 0, 39 and 48, and the text ends at 57.
        const auto at = static_cast<std::int64_t>(m.text.size());
        m.text += u"Tarn Ltd\n";
        m.regions.push_back({Kind::header, at, 8, p});
        if (p == 1) {
            m.text += u"Ann Lee wrote. Bob Stone read.";
            m.regions.push_back({Kind::body, at + 9, 30, p});
        }
    }
    return RenderedPage::make(m,
                              {segment(1, u"Tarn Ltd", u"Header"), segment(7, u"Ann Lee wrote.", u"Paragraph 1"),
                               segment(3, u"Bob Stone read.", u"Paragraph 2"),
                               segment(9, u"Carl Moss left.", u"Paragraph 3"),
                               segment(11, u"Re: Carl", u"Header: Subject")},
                              {});
}

TEST(RenderedPageDecoration, JSONHasSortedKeysAndPageRanges) {
    const RenderedPage page = threePages();
    // The extra text starts here, right after the page text; the mark offsets below build on it.
    ASSERT_EQ(page.extraOffset, 57);
    // Finding 1 occurs on three pages and gets three ranges. Finding 4 starts at 90, past the end
    // of its segment, so it has no range and is missing from the JSON.
    const std::vector<HighlightMark> marks = {
        mark(1, u"e-org", 1, {0, 4}),                // the header, on three pages
        mark(2, u"e-ann", 7, {0, 7}, true),          // on the page
        mark(3, u"e-carl", 9, {0, 4}),               // only in the extra text
        mark(4, u"e-none", 3, {90, 4}),              // nowhere
    };
    // Placeholders of segments 3 and 7 come out in page order, not by segment id.
    const auto decoration = RenderedPageDecoration::make(page, marks, {{3, {{0, 3}}}, {7, {{0, 3}}}},
                                                         RenderedPageDecoration::canvasLook, noTitle);
    const std::u16string extra = u"Subject: Re: Carl\nNot shown on the page\nCarl Moss left.\n";
    ASSERT_EQ(page.extra.string, extra);
    // Runs count from the start of the extra text, but marks count from the start of the page:
    // "Carl" lies at 40 in the extra text and thus at 57 + 40 = 97. Segment 3 starts 15 units into
    // the body, which puts its placeholder at 24. The raw strings keep \n as the two characters
    // that JSON needs.
    const std::string expected =
        R"({"extra":{"runs":[[0,9,"fieldLabel"],[9,9,"fieldValue"],[18,22,"heading"],[40,16,"paragraph"]],)"
        R"("text":"Subject: Re: Carl\nNot shown on the page\nCarl Moss left.\n"},)"
        R"("marks":[{"c":"masked","e":"e-org","f":1,"r":[[0,4],[39,4],[48,4]]},)"
        R"({"c":"unsure","e":"e-ann","f":2,"r":[[9,7]]},)"
        R"({"c":"masked","e":"e-carl","f":3,"r":[[97,4]]}],)"
        R"("placeholders":[[9,3],[24,3]]})";
    EXPECT_EQ(decoration.json(), expected);
    EXPECT_EQ(decoration.script(), "tarnwick.decorate(" + expected + ")");
    EXPECT_EQ(page.text(97, 4), u"Carl");
}

TEST(RenderedPageDecoration, EmptyDecorationAndTitles) {
    const auto page = RenderedPage::make(RenderedText{1, u"Ann", {{Kind::body, 0, 3, std::nullopt}}, {}, {}},
                                         {segment(1, u"Ann", u"Paragraph 1")}, {});
    // Without extra text its key is left out, while the two lists are written even when empty.
    EXPECT_EQ(RenderedPageDecoration::make(page, {}, {}, RenderedPageDecoration::canvasLook, noTitle).json(),
              R"({"marks":[],"placeholders":[]})");
    // The first callback supplies the style in "c" and the second the title in "t".
    const auto titled = RenderedPageDecoration::make(
        page, {mark(5, u"e", 1, {0, 3})}, {}, [](const HighlightMark&) { return std::string("kept"); },
        [](const HighlightMark&) -> std::optional<std::u16string> { return u"Person"; });
    EXPECT_EQ(titled.json(), R"({"marks":[{"c":"kept","e":"e","f":5,"r":[[0,3]],"t":"Person"}],"placeholders":[]})");
}

TEST(RenderedPageDecoration, BrokenTextKeepsEveryMarkAndLineSeparatorsAreEscaped) {
    RenderedPageDecoration d;
    // The literal is split after D800 because the hex escape would otherwise take in the "b". A
    // surrogate without its partner has no UTF-8 form and comes out as U+FFFD.
    d.extra = RenderedPageDecoration::Extra{u"a\xD800" u"b\u2028c\u2029", {{0, 6, "paragraph"}}};
    d.marks = {{1, u"e\xDC00", "masked", u"\u2028", {{0, 1}}}, {2, u"ok", "masked", std::nullopt, {{2, 1}}}};
    const std::string json = d.json();
    // The two separators must not appear raw, since older JavaScript ends a line at them even
    // inside a string, which would break the script call. Parsing below gives them back unchanged.
    EXPECT_EQ(json.find("\xE2\x80\xA8"), std::string::npos);
    EXPECT_EQ(json.find("\xE2\x80\xA9"), std::string::npos);
    EXPECT_NE(json.find("\"a\xEF\xBF\xBD" R"(b\u2028c\u2029")"), std::string::npos) << json;
    const auto parsed = nlohmann::json::parse(json);
    ASSERT_EQ(parsed["marks"].size(), 2u);
    EXPECT_EQ(parsed["marks"][0]["e"], "e\xEF\xBF\xBD");
    EXPECT_EQ(parsed["marks"][0]["t"], "\xE2\x80\xA8");
    EXPECT_EQ(parsed["extra"]["text"], "a\xEF\xBF\xBD" "b\xE2\x80\xA8" "c\xE2\x80\xA9");
}

}  // namespace
}  // namespace tarnwick
