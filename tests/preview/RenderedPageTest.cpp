/*
 * Checks the path from a JSON text map to ranges that can be drawn on a page. RenderedText holds
 * the page text and the regions that cut it up, either decoded from JSON or built by the helpers
 * here. RenderedPage::make matches document segments with that text and records where they were
 * found, how much was covered and which paragraphs must be listed after the pages. Calls to ranges
 * and text read that result, so a test builds a page first and then asks it about spans. Offsets
 * and lengths count UTF-16 units, so an emoji takes two.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <tuple>

#include "core/document/DetectorContracts.hpp"
#include "core/document/Unicode.hpp"
#include "core/preview/RenderedPage.hpp"
#include "preview/PreviewTestSupport.hpp"

namespace tarnwick {
namespace {

using preview_testing::segment;
using Kind = RenderedText::Kind;
using Region = RenderedText::Region;

// Regions are stored as given, with no check of order or bounds, so a test must pass a consistent
// list itself. The page count keeps its default.
RenderedText map(std::u16string text, std::vector<Region> regions) {
    RenderedText m;
    m.text = std::move(text);
    m.regions = std::move(regions);
    return m;
}

// Gives the first occurrence only. A missing part yields location -1, because npos converts to
// that value, so a comparison with a real range then fails.
Span at(std::u16string_view text, std::u16string_view part) {
    return Span{static_cast<std::int64_t>(text.find(part)), static_cast<std::int64_t>(part.size())};
}

RenderedText bodyOnly(std::u16string text) {
    // The length is read before the text is moved into map, since the size of a moved-from string
    // can't be relied on.
    const auto length = static_cast<std::int64_t>(text.size());
    return map(std::move(text), {{Kind::body, 0, length, 1}});
}

// Regions must run forward without overlap and end within the text. In six units, start 2 with
// length 4 ends at 6 and decodes, while length 5 would end at 7 and fails. A region at start 3
// fails because the one before it runs up to 4. The length 9223372036854775807 is the largest
// 64-bit value, so adding the start of 1 to it would overflow; it must still be reported as out of
// bounds.
TEST(RenderedText, DecodingAndValidationMessagesAreExact) {
    struct Case {
        std::string json;
        std::string error;  // empty: decodes
    };
    const std::vector<Case> cases = {
        {R"({"version":2,"text":"","regions":[]})", "text map version 2, expected 1"},
        {R"({"version":1,"text":"abcdef","regions":[{"kind":"body","start":0,"length":4},)"
         R"({"kind":"header","start":3,"length":1}]})",
         "text map region 1 is out of order or out of bounds"},
        {R"({"version":1,"text":"abcdef","regions":[{"kind":"body","start":2,"length":4}]})", ""},
        {R"({"version":1,"text":"abcdef","regions":[{"kind":"body","start":2,"length":5}]})",
         "text map region 0 is out of order or out of bounds"},
        {R"({"version":1,"text":"abc","regions":[{"kind":"notes","start":1,"length":-1}]})",
         "text map region 0 is out of order or out of bounds"},
        {R"({"version":1,"text":"abc","regions":[{"kind":"body","start":1,"length":9223372036854775807}]})",
         "text map region 0 is out of order or out of bounds"},
        // An emoji is two units: "😀ab" is four units long.
        {R"({"version":1,"text":"\ud83d\ude00ab","regions":[{"kind":"footer","start":0,"length":4}]})", ""},
        {R"({"version":1,"text":"\ud83d\ude00ab","regions":[{"kind":"footer","start":0,"length":5}]})",
         "text map region 0 is out of order or out of bounds"},
        {R"({"version":1,"text":"","regions":[],"extra":true})", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        if (c.error.empty()) {
            EXPECT_NO_THROW(RenderedText::decode(c.json));
            continue;
        }
        try {
            RenderedText::decode(c.json);
            ADD_FAILURE() << "decoded";
        } catch (const RenderedText::Invalid& e) {
            EXPECT_EQ(e.what(), c.error);
            EXPECT_EQ(RenderedText::notValidReason(e), "the text map was not valid: " + c.error);
        }
    }
    // Callers can also tell a version mismatch apart without parsing the message: the exception
    // carries the reason and the version number that was found.
    try {
        RenderedText::decode(R"({"version":2,"text":"","regions":[]})");
    } catch (const RenderedText::Invalid& e) {
        EXPECT_EQ(e.reason(), RenderedText::Invalid::Reason::version);
        EXPECT_EQ(e.value(), 2);
    }
}

TEST(RenderedText, DecodingFailsOnBadShapesAndRoundTrips) {
    for (const std::string json : {
             R"({"version":1,"text":"a","regions":[{"kind":"sidebar","start":0,"length":1}]})",
             R"({"version":1,"text":"a"})",
             R"({"version":"1","text":"a","regions":[]})",
             R"({"version":1.5,"text":"a","regions":[]})",
             R"({"version":1,"text":"\ud800","regions":[]})",
             R"([1])",
             R"({"version":1,)",
         }) {
        SCOPED_TRACE(json);
        EXPECT_THROW(RenderedText::decode(json), std::exception);
        // The inner block swallows Invalid and rethrows anything else, so the expectation holds
        // only if decoding throws some other exception type.
        EXPECT_THROW(
            try { RenderedText::decode(json); } catch (const RenderedText::Invalid&) {} catch (...) { throw; },
            std::exception);
    }
    // The line separator U+2028 is one unit at offset 3, so the notes region starts at 4. That
    // region has no page number.
    RenderedText m = map(u"Ann\u2028Lee", {{Kind::body, 0, 3, 1}, {Kind::notes, 4, 3, std::nullopt}});
    m.pages = 2;
    // The expected string fixes the output form: keys in alphabetical order, no page key when the
    // region has none, and U+2028 written as its raw UTF-8 bytes rather than as an escape.
    EXPECT_EQ(m.json(),
              "{\"pages\":2,\"regions\":[{\"kind\":\"body\",\"length\":3,\"page\":1,\"start\":0},"
              "{\"kind\":\"notes\",\"length\":3,\"start\":4}],\"text\":\"Ann\xE2\x80\xA8Lee\",\"version\":1}");
    EXPECT_EQ(RenderedText::decode(m.json()), m);
}

// Coverage is matched units divided by countable units over the paragraphs. With 600 of 1000 the
// page is just usable; with 599 it is 59.9 percent, which is reported as 59 because the figure is
// cut, not rounded.
TEST(RenderedPage, CoverageOfSixtyPercentIsUsableAndBelowFallsBack) {
    struct Case {
        std::size_t found, missing;
        bool usable;
        std::optional<std::string> reason;
    };
    const std::vector<Case> cases = {
        {600, 400, true, std::nullopt},
        {599, 401, false, "only 59% of the text could be matched on the page"},
        {0, 10, false, "only 0% of the text could be matched on the page"},
    };
    for (const Case& c : cases) {
        // "z" never occurs on the page, so the missing paragraph matches nothing.
        const std::u16string found(c.found, u'a');
        // The space and soft hyphen at the end of the first paragraph are blank and must not
        // count. If they did, the first case would be 600 of 1002, which is under 60 percent.
        const auto page = RenderedPage::make(bodyOnly(found),
                                             {segment(1, found + u" \u00AD", u"Paragraph 1"),
                                              segment(2, std::u16string(c.missing, u'z'), u"Paragraph 2")},
                                             {});
        EXPECT_EQ(page.isUsable(), c.usable);
        EXPECT_EQ(page.fallbackReason(), c.reason);
    }
    // No paragraphs, or paragraphs of blank units only, count as fully covered.
    EXPECT_EQ(RenderedPage::make(bodyOnly(u"x"), {segment(1, u"Top", u"Header")}, {}).coverage, 1.0);
    EXPECT_EQ(RenderedPage::make(bodyOnly(u"x"), {segment(1, u" \u200B\u00AD", u"Paragraph 1")}, {}).coverage, 1.0);
}

TEST(RenderedPage, RepeatedHeadersAndFootersAreFoundOnEveryPage) {
    // Four pages: header, body, footer each; notes on the last page.
    std::u16string text;
    std::vector<Region> regions;
    // The region is recorded before the text grows, so its start is the current end of the text.
    // The line feed added afterwards belongs to no region and only separates the parts.
    const auto add = [&](Kind kind, std::u16string_view part, std::int64_t page) {
        regions.push_back({kind, static_cast<std::int64_t>(text.size()), static_cast<std::int64_t>(part.size()), page});
        text += part;
        text += u"\n";
    };
    for (std::int64_t p = 1; p <= 4; ++p) {
        add(Kind::header, u"ACME Ltd \U0001F600 Confidential", p);
        add(Kind::body, p == 1 ? u"Dear Ann Lee," : u"More text on this page.", p);
        add(Kind::footer, u"Page", p);
    }
    // The page shows the note number in front of the note, but the segment holds "Ann's note."
    // alone, so the match has to begin two units into this region.
    add(Kind::notes, u"1 Ann's note.", 4);
    const std::vector<Segment> segments = {
        segment(1, u"ACME Ltd \U0001F600 Confidential", u"Header"), segment(2, u"Dear Ann Lee,", u"Paragraph 1"),
        segment(3, u"Page", u"Footer"), segment(4, u"Ann's note.", u"Footnote 1")};
    // The last argument maps a segment ID to the spans that must be visible. In segment 1 the span
    // starts at 12: "ACME Ltd " takes 9 units, the emoji 2 and the space after it 1.
    const auto page = RenderedPage::make(map(text, regions), segments, {{1, {{12, 12}}}, {2, {{5, 7}}}});
    ASSERT_TRUE(page.isUsable());
    EXPECT_EQ(page.instances.at(1).size(), 4u);
    EXPECT_EQ(page.instances.at(3).size(), 4u);
    EXPECT_TRUE(page.notShownSegmentIDs.empty());
    EXPECT_TRUE(page.extra.string.empty());

    // "Confidential" sits after an emoji (two units) on every page.
    const auto confidential = page.ranges(1, {12, 12});
    // A header span gives one range per page. The count is asserted first, because the loop below
    // would pass on an empty list.
    ASSERT_EQ(confidential.size(), 4u);
    for (const Span& r : confidential) EXPECT_EQ(page.text(r.location, r.length), u"Confidential");
    EXPECT_EQ(page.ranges(2, {5, 7}), (std::vector<Span>{at(text, u"Ann Lee")}));
    EXPECT_EQ(page.ranges(4, {0, 3}), (std::vector<Span>{{at(text, u"Ann's").location, 3}}));
}

// Paragraphs are tested for being shown, and the ones that fail are both reported by ID and
// appended as text. Headers and comments missing from the page are appended under their own
// headings, but their IDs are not reported as not shown.
TEST(RenderedPage, ParagraphsTheSegmentsDoNotShowAreListedAfterThePages) {
    const std::u16string text = u"Dear Ann Lee,\nCall Bob now.";
    const std::vector<Segment> segments = {
        segment(1, u"Dear Ann Lee,", u"Paragraph 1"),
        segment(2, u"Ring Tom Smith at home.", u"Paragraph 2"),
        segment(3, u"Call Bobby now.", u"Paragraph 3"),
        segment(4, u"Draft", u"Comment 1"),
        segment(5, u"Hidden header", u"Header"),
    };
    // Segment 3 is on the page, but not its required span "Bobby".
    const auto page = RenderedPage::make(map(text, {{Kind::body, 0, 14, 1}, {Kind::body, 14, 13, 1}}), segments,
                                         {{3, {{5, 5}}}});
    EXPECT_EQ(page.notShownSegmentIDs, (std::vector<std::int64_t>{2, 3}));
    // The extra text starts right where the page text ends: 13 units, a line feed and 13 more make
    // 27. Offsets from 27 on therefore point into extra.string.
    EXPECT_EQ(page.extraOffset, 27);
    EXPECT_EQ(page.extra.string,
              u"Page header\nHidden header\nComments\nDraft\nNot shown on the page\n"
              u"Ring Tom Smith at home.\nCall Bobby now.\n");

    // "Bobby" is not on the page, so its range must come from the appended copy of segment 3,
    // although the rest of that paragraph was matched.
    for (const auto& [id, span, shown] : {std::tuple{2, Span{5, 9}, u"Tom Smith"}, std::tuple{3, Span{5, 5}, u"Bobby"}}) {
        const auto ranges = page.ranges(id, span);
        ASSERT_EQ(ranges.size(), 1u);
        EXPECT_GE(ranges[0].location, page.extraOffset);
        EXPECT_EQ(page.text(ranges[0].location, ranges[0].length), shown);
    }
    // Where the page does show a span of segment 3, it is drawn there.
    EXPECT_EQ(page.ranges(3, {0, 4}), (std::vector<Span>{{14, 4}}));
    // A required span of length 0 is never shown.
    EXPECT_TRUE(RenderedPage::isShown(segments[0].text, page.instances.at(1), page.streams, {}));
    EXPECT_FALSE(RenderedPage::isShown(segments[0].text, page.instances.at(1), page.streams, {{0, 0}}));

    // Reads across the border: units 23 to 26 are "now." on the page, and the next two come from
    // "Page header" in the extra text.
    EXPECT_EQ(page.text(23, 6), u"now.Pa");
    // The page has 27 units, so 28 plus the extra length asks for one unit too many. The answer is
    // nullopt, not a shortened text.
    EXPECT_EQ(page.text(0, 28 + static_cast<std::int64_t>(page.extra.string.size())), std::nullopt);
    EXPECT_EQ(page.text(-1, 2), std::nullopt);
}

TEST(RenderedPage, RangesAreCutAtRegionsAndTrimmedOfLineFeeds) {
    // Two body regions; the stream joins them with a line feed that the page does not hold.
    auto page = RenderedPage::make(map(u"AnnLee", {{Kind::body, 0, 3, 1}, {Kind::body, 3, 3, 1}}),
                                   {segment(1, u"Ann Lee", u"Paragraph 1")}, {});
    // The space at offset 3 of the segment matches the joining line feed, which has no place on
    // the page. The span of 7 therefore splits into two ranges of 3, and a span of that space
    // alone gives none.
    EXPECT_EQ(page.ranges(1, {0, 7}), (std::vector<Span>{{0, 3}, {3, 3}}));
    EXPECT_TRUE(page.ranges(1, {3, 1}).empty());

    // Line feeds inside a region are trimmed from the ends of a range.
    page = RenderedPage::make(bodyOnly(u"Ann\nLee"), {segment(1, u"Ann Lee", u"Paragraph 1")}, {});
    // Units 2 and 3 are "n" and the line feed; the line feed is trimmed, which leaves one unit.
    EXPECT_EQ(page.ranges(1, {2, 2}), (std::vector<Span>{{2, 1}}));
    EXPECT_TRUE(page.ranges(1, {3, 1}).empty());
    // An unknown segment ID gives an empty list instead of an exception.
    EXPECT_TRUE(page.ranges(9, {0, 1}).empty());

    // A changed paragraph is placed by runs, but a span must not be drawn over other words.
    page = RenderedPage::make(bodyOnly(u"Call Tomas Smith."), {segment(1, u"Call Tom Smith.", u"Paragraph 1")},
                              {{1, {{5, 9}}}});
    EXPECT_EQ(page.ranges(1, {0, 4}), (std::vector<Span>{{0, 4}}));
    EXPECT_EQ(page.notShownSegmentIDs, (std::vector<std::int64_t>{1}));
    // On the page "as" stands between "Tom" and " Smith", so one range over both would also cover
    // those two units. The range must come from the text appended after the page, where the words
    // read as in the document.
    const auto tom = page.ranges(1, {5, 9});
    ASSERT_EQ(tom.size(), 1u);
    EXPECT_EQ(page.text(tom[0].location, tom[0].length), u"Tom Smith");
}

TEST(RenderedPage, ChangedParagraphsShareOneAlignmentBudget) {
    // Every paragraph is changed a little, so each needs the fallback table. Per paragraph the
    // work is small; together it is not.
    std::vector<Segment> segments;
    std::u16string text;
    for (int i = 0; i < 10'000; ++i) {
        std::u16string words = u"Paragraph " + unicode::decimal(i) + u" tells of Ann Lee and of her house by the sea";
        // The segment ends in " (draft)" and the page line in " final", so an exact search for the
        // whole segment can't succeed.
        segments.push_back(segment(i, words + u" (draft)", u"Paragraph " + unicode::decimal(i)));
        text += words + u" final\n";
    }
    const auto start = std::chrono::steady_clock::now();
    const auto page = RenderedPage::make(bodyOnly(text), segments, {}, SegmentAlignment::Budget(20'000'000));
    // A wide limit on wall-clock time: it shows that the budget ends the work early without making
    // the test depend on a fast machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_TRUE(page.alignmentStopped);
    EXPECT_FALSE(page.isUsable());
    // When the budget runs out, this reason is given and not a percentage, since the coverage
    // reached by then says little about the page.
    EXPECT_EQ(page.fallbackReason(), "the page's text took too long to match with the document");

    // The caller's cancellation test is asked between segments.
    int asked = 0;
    EXPECT_THROW(RenderedPage::make(bodyOnly(text), segments, {},
                                    SegmentAlignment::Budget(SegmentAlignment::Budget::defaultWork,
                                                             [&] { return ++asked > 100; })),
                 CancellationError);
    // The test answers true on the 101st question, when the counter first exceeds 100. An exact
    // 101 shows that nothing is asked again after the cancellation.
    EXPECT_EQ(asked, 101);
}

}  // namespace
}  // namespace tarnwick
