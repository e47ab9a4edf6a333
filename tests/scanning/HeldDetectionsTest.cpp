/*
 * Drives a store that keeps lists of detections per text segment and checks that what comes out
 * equals what went in, in the same order. Detections are built by small helpers, put in through
 * `assign` and `append`, and compared with plain vectors that hold the expected result. Reads go
 * through `items`, which gives a view, through `copy`, which leaves the list in place, or through
 * `release`, which empties it, so a release comes last wherever a list is read in several ways.
 * The later tests add interleaving: steps that jump between segments, two stores used in turn by
 * one thread, and one store shared by several threads.
 */
#include "core/scanning/HeldDetections.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "tests/detection/TestSupport.hpp"
#include "tests/scanning/ScanningTestSupport.hpp"

namespace tarnwick {
namespace {

using C = EntityCategory;
using S = DetectionStrength;

// Fills in a detection with the values a test doesn't care about. The source is fixed to "rule",
// which is also what a held item shows as its detail when none is passed here.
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
    // The first text is 42 units long, with "Jane Smith" at 5 to 15 and the mail address at 19 to
    // 35. The spans below are measured against it, so changing the sentence changes which cases
    // match the covered text.
    const std::vector<Segment> segments = {testing::segment(1, "Call Jane Smith at jane@example.com today."),
                                           testing::segment(2, "")};
    struct Case {
        const char* name;
        // Must be 0 or 1, since the checks below look at the other segment as `1 - c.position`.
        std::size_t position;
        std::vector<Detection> detections;
    };
    // The cases differ in how the text relates to its span: equal to the covered text, different
    // from it (even by case alone, as "jane" over "Jane"), or with no valid range to cover, as
    // with 40 + 9 beyond 42, a start of -4 or a length of -2. Text and span must both come back
    // unchanged each time.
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
        // Rounds down, so a case with one detection assigns an empty list and then appends the
        // whole of it, while the case with ten splits into five and five.
        const auto half = c.detections.begin() + static_cast<std::ptrdiff_t>(c.detections.size() / 2);
        inTwo.assign(c.position, {c.detections.begin(), half});
        inTwo.append(c.position, std::vector<Detection>(half, c.detections.end()));
        EXPECT_EQ(atOnce.items(c.position).size(), c.detections.size());
        // Filling one segment must leave its neighbour empty.
        EXPECT_TRUE(atOnce.items(1 - c.position).empty());
        // `copy` is checked before `release` because it must leave the list as it was; the release
        // then has to give the same detections and leave nothing for the second copy.
        EXPECT_EQ(atOnce.copy(c.position), c.detections);
        EXPECT_EQ(atOnce.release(c.position), c.detections);
        EXPECT_TRUE(atOnce.copy(c.position).empty());
        EXPECT_EQ(oneByOne.release(c.position), c.detections);
        EXPECT_EQ(inTwo.release(c.position), c.detections);
    }
}

// A span several detectors found keeps one stored text, whether its detections were in the list
// at once or appended to it later.
TEST(HeldDetections, OneSpanGivesBackOneStoredText) {
    const std::vector<Segment> segments = {testing::segment(1, "Call Jane Smith today.")};
    // The first and third entries share a span and text but differ in category, so they are
    // separate detections over one piece of text.
    const std::vector<Detection> list = {made({5, 10}, u"Jane Smith"), made({5, 4}, u"Jane"),
                                         made({5, 10}, u"Jane Smith", std::nullopt, C::organization)};
    // Tries each split between assigned and appended, from 3 and 0 down to 0 and 3. The counter is
    // unsigned, so the loop ends by the break at 0; a condition of `assigned >= 0` would always
    // hold and the decrement would wrap.
    for (std::size_t assigned = list.size();; --assigned) {
        SCOPED_TRACE(assigned);
        HeldDetections held(segments);
        held.assign(0, {list.begin(), list.begin() + static_cast<std::ptrdiff_t>(assigned)});
        for (std::size_t i = assigned; i < list.size(); ++i) held.append(0, list[i]);
        const auto out = held.copy(0);
        ASSERT_EQ(out, list);
        // Compares addresses, not characters: equal contents in two separate buffers would pass
        // the check above but fail here.
        EXPECT_EQ(out[0].text.data(), out[2].text.data());
        if (assigned == 0) break;
    }
}

// What is appended after a list is made stays beside it, kept per segment: segments taking turns,
// a list made again, a list given up and appended to again all give back, and let `items` read,
// the detections in the order they were added.
TEST(HeldDetections, AppendedDetectionsFollowTheirSegmentsList) {
    const std::vector<Segment> segments = {testing::segment(1, "Call Jane Smith at jane@example.com today."),
                                           testing::segment(2, "Anna Berg"), testing::segment(3, "")};
    const Detection jane = made({5, 10}, u"Jane Smith");
    const Detection mail = made({19, 16}, u"jane@example.com", std::nullopt, C::email, S::validated);
    const Detection own = made({5, 10}, u"J. Smith", InternedText(u"a model"));
    const Detection anna = made({0, 9}, u"Anna Berg", InternedText(u"Column \u201CName\u201D"), C::person, S::structural, 0.5);
    const Detection berg = made({5, 4}, u"Berg");
    const Detection none = made({0, 0}, u"", std::nullopt, C::custom, S::user, 1);
    enum class Do { assign, appendOne, appendList, release };
    struct Step {
        std::size_t position;
        Do what;
        // `appendOne` reads just the first entry, so it needs at least one; `release` ignores the
        // list.
        std::vector<Detection> detections;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"appended to an empty list", {{1, Do::appendOne, {anna}}, {1, Do::appendOne, {berg}}, {1, Do::appendList, {own, anna}}}},
        {"segments taking turns",
         {{0, Do::assign, {jane, mail}},
          {1, Do::appendOne, {anna}},
          {0, Do::appendOne, {own}},
          {2, Do::appendList, {none, own}},
          {1, Do::appendList, {berg, berg}},
          {0, Do::appendList, {jane, jane}},
          {1, Do::appendOne, {own}}}},
        {"made again after appends",
         {{0, Do::assign, {jane}}, {0, Do::appendOne, {mail}}, {0, Do::assign, {own}}, {0, Do::appendOne, {jane}}}},
        {"given up and appended again",
         {{1, Do::assign, {berg}},
          {1, Do::appendList, {anna, own}},
          {2, Do::appendOne, {none}},
          {1, Do::release, {}},
          {1, Do::appendOne, {anna}},
          {2, Do::release, {}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeldDetections held(segments);
        // A plain model of the store, one vector per segment, changed by each step in the same way
        // as the store and compared with it during releases and at the end.
        std::vector<std::vector<Detection>> expected(segments.size());
        for (const auto& step : c.steps) {
            auto& list = expected[step.position];
            switch (step.what) {
                case Do::assign:
                    held.assign(step.position, step.detections);
                    list = step.detections;
                    break;
                case Do::appendOne:
                    held.append(step.position, step.detections.front());
                    list.push_back(step.detections.front());
                    break;
                case Do::appendList:
                    held.append(step.position, step.detections);
                    list.insert(list.end(), step.detections.begin(), step.detections.end());
                    break;
                case Do::release:
                    // Compared before the model is cleared, so a release in mid-sequence is
                    // checked too. In the last case segment 1 must give back berg, anna and own
                    // here, and then hold just the anna appended afterwards.
                    EXPECT_EQ(held.release(step.position), list);
                    list.clear();
                    break;
            }
        }
        // Goes through the segments the steps never touched as well, which must still be empty.
        for (std::size_t p = 0; p < segments.size(); ++p) {
            SCOPED_TRACE(p);
            const auto items = held.items(p);
            EXPECT_EQ(items.size(), expected[p].size());
            EXPECT_EQ(items.empty(), expected[p].empty());
            std::vector<std::pair<std::int64_t, InternedText>> read, wanted;
            for (const auto& item : items) read.emplace_back(item.span.location, item.detail);
            // A held item has one detail to read, which falls back to the source when the
            // detection has none: mail reads as "rule", own as "a model".
            for (const auto& d : expected[p]) wanted.emplace_back(d.span.location, d.detail.value_or(d.source));
            EXPECT_EQ(read, wanted);
            EXPECT_EQ(held.copy(p), expected[p]);
            EXPECT_EQ(held.release(p), expected[p]);
            EXPECT_TRUE(held.items(p).empty());
        }
    }
}

// Two lists of lists worked on in turn by one thread, with more kinds (source, detail, category,
// strength) than a thread remembers at once, thousands of small lists and one larger than the
// room they are carved from, some given up and made again: each keeps its own detections.
TEST(HeldDetections, ListsInTurnKeepTheirOwnDetections) {
    std::vector<Segment> segments;
    for (int k = 0; k < 2000; ++k) segments.push_back(testing::segment(k + 1, "Anna Berg " + std::to_string(k)));
    // Derives the fields from `kind` with different divisors, so that many combinations arise. The
    // confidence marks where a detection belongs: kind adds steps of 0.001, while position adds
    // less than 0.000002 in total, so the two can't be confused and a detection from a wrong list
    // shows up as unequal.
    const auto detection = [](std::size_t position, int kind) {
        const std::u16string source = u"rule " + std::u16string(static_cast<std::size_t>(kind % 13), u'r');
        return Detection{.span = {0, 4},
                         .text = u"Anna",
                         .confidence = 0.5 + kind / 1000.0 + static_cast<double>(position) * 1e-9,
                         .source = source,
                         .detail = kind % 3 == 0 ? std::optional<InternedText>() : InternedText(source + u" detail"),
                         .category = static_cast<C>(kind % 5),
                         .strength = kind % 2 == 0 ? S::pattern : S::validated};
    };
    // Rebuilds the same list from the same arguments, so expected values need not be stored. Kinds
    // fall in separate ranges: 0 to 96 for the first store, 100 to 196 for the second, and 200
    // higher for each when made again. The round also changes the size of a small list: position 3
    // gets two detections at first and one when remade.
    const auto listFor = [&](int which, std::size_t position, int round) {
        // The first segment's list takes far more room than most; the others one or two.
        const std::size_t count = position == 0 ? 4000 : 1 + (position + static_cast<std::size_t>(round)) % 2;
        std::vector<Detection> list;
        for (std::size_t i = 0; i < count; ++i)
            list.push_back(detection(position, static_cast<int>((position * 7 + i) % 97) + which * 100 + round * 200));
        return list;
    };
    HeldDetections first(segments), second(segments);
    HeldDetections* held[] = {&first, &second};
    // Both stores are filled at each position before moving on, so their lists are made
    // alternately instead of one store after the other.
    for (std::size_t p = 0; p < segments.size(); ++p)
        for (int which : {1, 0}) held[which]->assign(p, listFor(which, p, 0));
    // Every third list made again, every other one given up, some appended to after.
    for (std::size_t p = 0; p < segments.size(); p += 3)
        for (int which : {0, 1}) held[which]->assign(p, listFor(which, p, 1));
    for (std::size_t p = 1; p < segments.size(); p += 2)
        for (int which : {1, 0}) {
            // Odd multiples of 3 were made again above, so position 9 must release its second list
            // and position 7 its first.
            const auto round = p % 3 == 0 ? 1 : 0;
            ASSERT_EQ(held[which]->release(p), listFor(which, p, round)) << which << " " << p;
            // Position 5, for example, is released and then holds this one detection, while
            // position 7 stays empty.
            if (p % 5 == 0) held[which]->append(p, detection(p, which));
        }
    for (std::size_t p = 0; p < segments.size(); ++p)
        for (int which : {0, 1}) {
            std::vector<Detection> expected;
            // Even positions were not released, so they keep their latest list: position 6 the
            // remade one, position 4 the first.
            if (p % 2 == 0) expected = listFor(which, p, p % 3 == 0 ? 1 : 0);
            else if (p % 5 == 0) expected = {detection(p, which)};
            ASSERT_EQ(held[which]->copy(p), expected) << which << " " << p;
        }
    // Clearing one store must not disturb the other. Position 2 is neither a multiple of 3 nor
    // odd, so the second store still holds its first list there.
    first.clear();
    EXPECT_EQ(second.copy(2), listFor(1, 2, 0));
}

// Threads append to segments of their own at once, thousands of detections in all: each segment
// gives back its own, in order.
TEST(HeldDetections, AppendsFromSeveralThreadsStayWithTheirSegments) {
    std::vector<Segment> segments;
    for (int k = 0; k < 40; ++k) segments.push_back(testing::segment(k + 1, "Anna Berg " + std::to_string(k)));
    constexpr int threads = 4, rounds = 150;
    // The covered texts start at `position % 5` and take four units, ending at 8 or earlier. That
    // stays within "Anna Berg ", which the segments share, so the number at the end of a segment's
    // text doesn't matter.
    const auto detection = [](std::size_t position, int round) {
        // Every third has a text of its own.
        return round % 3 == 0 ? made({0, round}, u"elsewhere " + std::u16string(static_cast<std::size_t>(round % 7), u'x'))
                              : made({static_cast<std::int64_t>(position % 5), 4}, std::u16string(u"Anna Berg 1").substr(position % 5, 4),
                                     std::nullopt, C::person, S::pattern, round / 1000.0);
    };
    HeldDetections held(segments);
    // Even segments start with an assigned list and odd ones with none, so appends are tried on
    // both.
    for (std::size_t p = 0; p < segments.size(); p += 2) held.assign(p, {detection(p, 1)});
    std::vector<std::thread> running;
    // `t` is captured by value because the loop changes it while earlier threads may still be
    // reading it. Thread t takes segments t, t + 4, t + 8 and so on, ten each, so the threads
    // share the store but no segment, and the order within a segment is that of one thread.
    for (int t = 0; t < threads; ++t)
        running.emplace_back([&, t] {
            for (int round = 0; round < rounds; ++round)
                for (std::size_t p = static_cast<std::size_t>(t); p < segments.size(); p += threads) {
                    // Even rounds append one detection and odd rounds a list of two, which makes
                    // 225 per segment over 150 rounds. The added 1000 keeps the second of a pair
                    // distinct from those of other rounds.
                    if (round % 2 == 0) held.append(p, detection(p, round));
                    else held.append(p, std::vector<Detection>{detection(p, round), detection(p, round + 1000)});
                }
        });
    // The threads have to finish before the lists are read; the comparisons then run on the test's
    // own thread.
    for (auto& thread : running) thread.join();
    for (std::size_t p = 0; p < segments.size(); ++p) {
        std::vector<Detection> expected;
        if (p % 2 == 0) expected.push_back(detection(p, 1));
        for (int round = 0; round < rounds; ++round) {
            expected.push_back(detection(p, round));
            if (round % 2 != 0) expected.push_back(detection(p, round + 1000));
        }
        ASSERT_EQ(held.copy(p), expected) << p;
    }
}

}  // namespace
}  // namespace tarnwick
