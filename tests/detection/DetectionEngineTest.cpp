/*
 * Checks the path from text to final detections in DetectionEngine. detect gathers the results of
 * detectors, hints and user terms; resolveOverlaps then ranks them with the rules of
 * isHigherPriority and leaves an ordered list without overlaps. Joining two detections and cutting
 * one around others are tested on their own through mergeSameCategory and uncoveredPieces. Two
 * fake detectors stand in for real rules: one returns a fixed list and counts its calls, the other
 * reports the matches of an expression. The last test runs the whole path from eight threads on
 * one shared engine.
 */
#include "core/detection/DetectionEngine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

#include "core/detection/CountryNames.hpp"
#include "core/detection/GuidedSearch.hpp"
#include "core/document/Pattern.hpp"
#include "core/document/StructureHints.hpp"
#include "tests/detection/TestSupport.hpp"

namespace tarnwick {
namespace {

using C = EntityCategory;
using S = DetectionStrength;

// Returns fixed detections and counts its calls.
class FixedDetector final : public Detector {
public:
    FixedDetector(std::u16string id, CategorySet categories, std::vector<Detection> detections)
        : id_(std::move(id)), categories_(categories), detections_(std::move(detections)) {}
    std::u16string_view identifier() const override { return id_; }
    CategorySet categories() const override { return categories_; }
    // Ignores the text and hands back the whole list, whatever categories are enabled. Dropping
    // unwanted categories is thus left to the engine, which is what the tests want to see.
    std::vector<Detection> detect(std::u16string_view) const override {
        calls.fetch_add(1, std::memory_order_relaxed);
        return detections_;
    }
    // Mutable because detect is const. Relaxed order is enough for a bare counter, since no other
    // data is published through it.
    mutable std::atomic<int> calls{0};

private:
    std::u16string id_;
    CategorySet categories_;
    std::vector<Detection> detections_;
};

// Every match of one expression becomes a detection.
class PatternDetector final : public Detector {
public:
    PatternDetector(std::u16string id, EntityCategory category, const char16_t* expression, S strength,
                    double confidence)
        : id_(std::move(id)), category_(category), pattern_(expression), strength_(strength),
          confidence_(confidence) {}
    std::u16string_view identifier() const override { return id_; }
    CategorySet categories() const override { return {category_}; }
    // Results are collected in a local vector, so the threads of the concurrency test can share
    // one instance. The detector's identifier becomes the source of its detections.
    std::vector<Detection> detect(std::u16string_view text) const override {
        std::vector<Detection> out;
        for (const auto& m : pattern_.allMatches(text))
            out.push_back(Detection::fromSpan(m.range(), text, category_, confidence_, strength_, id_));
        return out;
    }

private:
    std::u16string id_;
    EntityCategory category_;
    Pattern pattern_;
    S strength_;
    double confidence_;
};

// Source and category are enough to tell where a detection came from. The output operator makes a
// failed comparison print readable pairs instead of raw bytes.
struct Tag {
    std::string source;
    C category;
    friend bool operator==(const Tag&, const Tag&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Tag& t) { return os << t.source << "/" << rawValue(t.category); }
};

// Keeps the order of the detections, so comparing tags also checks that detectors come first, then
// hints, then terms.
std::vector<Tag> tags(const std::vector<Detection>& detections) {
    std::vector<Tag> out;
    for (const auto& d : detections) out.push_back({unicode::toUtf8(d.source), d.category});
    return out;
}

TEST(DetectionEngineDetect, RunsEnabledDetectorsThenExtrasThenTerms) {
    // The test keeps its own shared pointers beside those in the engine, so that it can reset and
    // read the call counters between runs.
    auto emails = std::make_shared<FixedDetector>(
        u"fake.email", CategorySet{C::email}, std::vector{makeDetection(0, 4, "Anna", C::email, S::pattern, 0.9, "fake.email")});
    // This detector declares two categories and returns one detection of each. With only address
    // enabled it still has to run, and its business address must then be dropped from the result.
    auto blocks = std::make_shared<FixedDetector>(
        u"fake.block", CategorySet{C::address, C::businessAddress},
        std::vector{makeDetection(0, 4, "Anna", C::businessAddress, S::pattern, 0.9, "fake.block"),
                    makeDetection(5, 3, "Kow", C::address, S::pattern, 0.9, "fake.block")});
    const DetectionEngine engine({emails, blocks});
    const std::vector<Detection> hints{makeDetection(0, 4, "Anna", C::person, S::structural, 1, "hint"),
                                       makeDetection(5, 3, "Kow", C::phone, S::structural, 1, "hint")};
    const std::vector<CustomTerm> terms{{u"anna", C::secret}};
    const std::u16string text = u"Anna Kow";

    struct Case {
        const char* name;
        std::u16string text;
        CategorySet enabled;
        std::vector<CustomTerm> terms;
        std::vector<Tag> expected;
        int emailCalls;
        int blockCalls;
    };
    // Hints are filtered by the enabled categories just as detector results are, while terms are
    // not. With only person enabled, the person hint stays, the phone hint goes, and the term of
    // category secret is still reported. Empty text gives nothing at all, not even the hints
    // passed in. The two numbers show that a detector with no enabled category isn't called.
    const std::vector<Case> cases{
        {"everything enabled", text, CategorySet::all(), terms,
         {{"fake.email", C::email}, {"fake.block", C::businessAddress}, {"fake.block", C::address},
          {"hint", C::person}, {"hint", C::phone}, {"user.terms", C::secret}},
         1, 1},
        {"empty text runs nothing, terms neither", u"", CategorySet::all(), terms, {}, 0, 0},
        {"nothing enabled keeps only terms", text, CategorySet{}, terms, {{"user.terms", C::secret}}, 0, 0},
        {"address only: block detector runs, keeps its address", text, CategorySet{C::address}, {},
         {{"fake.block", C::address}}, 0, 1},
        {"term of a disabled category still counts", text, CategorySet{C::person}, terms,
         {{"hint", C::person}, {"user.terms", C::secret}}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share both detectors, so counts left from the previous case would spoil the
        // checks below.
        emails->calls = 0;
        blocks->calls = 0;
        const std::vector<Detection> found = engine.detect(c.text, hints, c.enabled, c.terms);
        EXPECT_EQ(tags(found), c.expected);
        EXPECT_EQ(emails->calls.load(), c.emailCalls);
        EXPECT_EQ(blocks->calls.load(), c.blockCalls);
    }

    const Segment segment{7, text, std::nullopt, hints};
    // Detecting on a segment must give the same list as detecting on its text and hints passed
    // separately.
    EXPECT_EQ(engine.detectSegment(segment, CategorySet::all(), terms), engine.detect(text, hints, CategorySet::all(), terms));
    // A field hint, held packed on its segment, reaches detection as the reader made it.
    const std::vector<Detection> fieldHint{*structureHint(u"Name", text)};
    const Segment cell{8, text, u"Row 2, Name", SegmentHints::of(fieldHint, text)};
    for (const CategorySet enabled : {CategorySet::all(), CategorySet{C::phone}})
        EXPECT_EQ(engine.detectSegment(cell, enabled, terms), engine.detect(text, fieldHint, enabled, terms));
    // With no hints and no enabled category the term's detection stands alone, so all its fields
    // can be compared, not just its tag.
    const auto termHits = engine.detect(text, {}, CategorySet{}, terms);
    ASSERT_EQ(termHits.size(), 1u);
    EXPECT_EQ(termHits[0], (Detection{.span = Span{0, 4},
                                      .text = u"Anna",
                                      .confidence = 1.0,
                                      .source = u"user.terms",
                                      .detail = u"Added by you",
                                      .category = C::secret,
                                      .strength = S::user}));
}

TEST(DetectionEnginePriority, FirstSeparatingRuleDecides) {
    // NaN compares false with every number, so a plain less-than test could not place it. The last
    // case expects it below 0.1, even though its detection starts earlier in the text.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        Detection a;
        Detection b;
        int expected;  // 1: a wins, -1: b wins, 0: neither
    };
    // User, validated and structural are the strong strengths, and any of them beats a weak one.
    // Between strong ones strength decides before length: two validated units beat ten structural
    // units. Between weak ones length decides first: ten model units at 0.5 beat five pattern
    // units at 0.99. Ties then go to confidence, earlier location, category and source. In the
    // source case U+10000 is stored as D800 DC00, which sorts before FFFF by unit but after it by
    // code point, so b wins.
    const std::vector<Case> cases{
        {"strong beats longer weak", makeDetection(0, 3, "abc", C::phone, S::structural),
         makeDetection(0, 20, "x", C::phone, S::pattern, 0.99), 1},
        {"higher strong strength beats length", makeDetection(0, 2, "ab", C::phone, S::validated),
         makeDetection(0, 10, "x", C::phone, S::structural), 1},
        {"user beats validated", makeDetection(9, 2, "ab", C::custom, S::user, 0.1),
         makeDetection(0, 10, "x", C::email, S::validated, 1), 1},
        {"longer model beats shorter pattern", makeDetection(0, 10, "x", C::person, S::model, 0.5),
         makeDetection(0, 5, "x", C::person, S::pattern, 0.99), 1},
        {"equal strong strength: longer wins", makeDetection(0, 4, "x", C::email, S::validated),
         makeDetection(0, 6, "x", C::iban, S::validated), -1},
        {"equal length weak: higher strength", makeDetection(0, 5, "x", C::person, S::heuristic, 0.99),
         makeDetection(0, 5, "x", C::person, S::pattern, 0.1), -1},
        {"then confidence", makeDetection(0, 5, "x", C::phone, S::pattern, 0.8),
         makeDetection(0, 5, "x", C::phone, S::pattern, 0.9), -1},
        {"then earlier location", makeDetection(3, 5, "x", C::phone, S::pattern, 0.8),
         makeDetection(7, 5, "x", C::phone, S::pattern, 0.8), 1},
        {"then category order", makeDetection(3, 5, "x", C::organization, S::pattern),
         makeDetection(3, 5, "x", C::person, S::pattern), -1},
        {"then source order", makeDetection(3, 5, "x", C::person, S::pattern, 0.8, "rules.b"),
         makeDetection(3, 5, "x", C::person, S::pattern, 0.8, "rules.a"), -1},
        {"source by code point, not code unit", makeDetection(3, 5, "x", C::person, S::pattern, 0.8, "\U00010000"),
         makeDetection(3, 5, "x", C::person, S::pattern, 0.8, "\uFFFF"), -1},
        {"identical: neither", makeDetection(3, 5, "x", C::person, S::pattern),
         makeDetection(3, 5, "other text", C::person, S::pattern), 0},
        {"NaN confidence ranks lowest", makeDetection(0, 5, "x", C::phone, S::pattern, nan),
         makeDetection(9, 5, "x", C::phone, S::pattern, 0.1), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both directions are asked, because a sort needs a strict order: for a tie, neither call
        // may return true.
        EXPECT_EQ(DetectionEngine::isHigherPriority(c.a, c.b), c.expected > 0);
        EXPECT_EQ(DetectionEngine::isHigherPriority(c.b, c.a), c.expected < 0);
    }
}

// Detections are settled in order of priority, and each is compared with those already accepted.
// Depending on categories and positions, a later one is kept, merged into an accepted one, cut
// down to its uncovered pieces or dropped.
TEST(DetectionEngineResolve, OverlapCases) {
    // Person text of 20 units with units 5..15 taken by an e-mail address.
    const char* personAround = "Anna 0123456789, Bob";
    Detection withDetail = makeDetection(0, 10, "John Smith", C::person, S::model, 0.6, "model.a");
    withDetail.detail = u"from the model";
    // The model detection is longer, ten units against eight, so it is accepted first and gives
    // the result its source, detail and strength. The candidate adds the three units of " Jr" and
    // its higher confidence.
    Detection mergedJohn = withDetail;
    mergedJohn.span.length = 13;
    mergedJohn.text = u"John Smith Jr";
    mergedJohn.confidence = 0.9;

    struct Case {
        const char* name;
        std::vector<Detection> input;
        std::vector<Detection> expected;
    };
    // A person that overlaps one accepted person is merged with it, but one that reaches over two
    // is cut: "Anna and Bob" keeps only "and" at 5 between the two user terms. Overlap with
    // another category cuts a person or an organization, while a phone number in that position is
    // dropped whole. Ends are exclusive, so spans 0+4 and 4+4 only touch and both stay.
    const std::vector<Case> cases{
        {"structural 3 beats overlapping pattern 20",
         {makeDetection(0, 20, "x", C::phone, S::pattern), makeDetection(10, 3, "abc", C::nationalID, S::structural)},
         {makeDetection(10, 3, "abc", C::nationalID, S::structural)}},
        {"empty and negative spans vanish",
         {makeDetection(0, 0, "", C::phone, S::user), makeDetection(4, -2, "x", C::phone, S::user),
          makeDetection(2, 3, "abc", C::phone, S::pattern)},
         {makeDetection(2, 3, "abc", C::phone, S::pattern)}},
        {"same-category person overlap merges",
         {withDetail, makeDetection(5, 8, "Smith Jr", C::person, S::pattern, 0.9, "rules.b")},
         {mergedJohn}},
        {"weaker longer person merges into a user term, keeping the term's fields",
         {makeDetection(0, 10, "John Smith", C::person, S::pattern, 0.7, "rules.n"),
          makeDetection(5, 5, "Smith", C::person, S::user, 1, "user.terms")},
         {makeDetection(0, 10, "John Smith", C::person, S::user, 1, "user.terms")}},
        {"person inside a person is dropped",
         {makeDetection(2, 3, "hn ", C::person, S::model), makeDetection(0, 10, "John Smith", C::person, S::pattern)},
         {makeDetection(0, 10, "John Smith", C::person, S::pattern)}},
        {"phone overlapping a validated e-mail is dropped",
         {makeDetection(0, 12, "123456789012", C::phone, S::pattern), makeDetection(4, 10, "x", C::email, S::validated)},
         {makeDetection(4, 10, "x", C::email, S::validated)}},
        {"model person around a validated e-mail is cut",
         {makeDetection(0, 20, personAround, C::person, S::model, 0.7, "model"),
          makeDetection(5, 10, "0123456789", C::email, S::validated, 0.99, "rules.email")},
         {makeDetection(0, 4, "Anna", C::person, S::model, 0.7, "model"),
          makeDetection(5, 10, "0123456789", C::email, S::validated, 0.99, "rules.email"),
          makeDetection(17, 3, "Bob", C::person, S::model, 0.7, "model")}},
        {"pieces of a letter and punctuation are not kept",
         {makeDetection(0, 15, "A. 0123456789B.", C::person, S::model),
          makeDetection(3, 10, "0123456789", C::email, S::validated)},
         {makeDetection(3, 10, "0123456789", C::email, S::validated)}},
        {"same category over two accepted is cut, not merged",
         {makeDetection(0, 12, "Anna and Bob", C::person, S::model), makeDetection(0, 4, "Anna", C::person, S::user),
          makeDetection(9, 3, "Bob", C::person, S::user)},
         {makeDetection(0, 4, "Anna", C::person, S::user), makeDetection(5, 3, "and", C::person, S::model),
          makeDetection(9, 3, "Bob", C::person, S::user)}},
        {"organization over a person of another category is cut",
         {makeDetection(0, 14, "Kowalski Group", C::organization, S::pattern),
          makeDetection(0, 8, "Kowalski", C::person, S::user)},
         {makeDetection(0, 8, "Kowalski", C::person, S::user),
          makeDetection(9, 5, "Group", C::organization, S::pattern)}},
        {"output ordered by location whatever the input order",
         {makeDetection(30, 2, "cc", C::phone, S::pattern), makeDetection(20, 2, "bb", C::url, S::validated),
          makeDetection(10, 2, "aa", C::person, S::model)},
         {makeDetection(10, 2, "aa", C::person, S::model), makeDetection(20, 2, "bb", C::url, S::validated),
          makeDetection(30, 2, "cc", C::phone, S::pattern)}},
        {"ties keep input order: the first of two equal detections wins",
         {makeDetection(0, 4, "Abcd", C::phone, S::pattern), makeDetection(0, 4, "ABCD", C::phone, S::pattern)},
         {makeDetection(0, 4, "Abcd", C::phone, S::pattern)}},
        {"touching spans do not overlap",
         {makeDetection(0, 4, "Anna", C::person, S::model), makeDetection(4, 4, "Nowa", C::person, S::model)},
         {makeDetection(0, 4, "Anna", C::person, S::model), makeDetection(4, 4, "Nowa", C::person, S::model)}},
        {"extreme spans do not overflow",
         {makeDetection(std::numeric_limits<std::int64_t>::max() - 1, std::numeric_limits<std::int64_t>::max(), "ab",
                        C::person, S::model),
          makeDetection(std::numeric_limits<std::int64_t>::max() - 5, 10, "abcdef", C::person, S::pattern)},
         {makeDetection(std::numeric_limits<std::int64_t>::max() - 5, 5, "abcdef", C::person, S::model)}},
    };
    // In the extreme case the end of a span stops at the largest 64-bit value instead of wrapping.
    // The merged span starts five below that value and so has length 5, while its text keeps all
    // six units. The model detection gives the strength, because its stated length is the greater.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DetectionEngine::resolveOverlaps(c.input), c.expected);
    }
}

TEST(DetectionEngineResolve, ResultNeverOverlapsOnDenseInput) {
    // Many overlapping detections of mixed kinds; the walk must leave a clean, ordered list.
    std::vector<Detection> input;
    const std::u16string text(400, u'a');
    const C categories[] = {C::person, C::organization, C::phone, C::email, C::address};
    const S strengths[] = {S::heuristic, S::model, S::pattern, S::structural, S::validated, S::user};
    for (int i = 0; i < 600; ++i) {
        // The largest location is 379 and the largest length 19, so spans end at 398 at the latest
        // and stay inside the 400 units of text. The factors spread neighbouring detections over
        // the text, so the input is far from sorted.
        const std::int64_t location = (i * 37) % 380;
        const std::int64_t length = 1 + (i * 13) % 19;
        // Five categories and six strengths have no common factor, so the two remainders run
        // through all thirty pairs.
        input.push_back(Detection::fromSpan(Span{location, length}, text, categories[i % 5], 0.5 + (i % 7) / 20.0,
                                            strengths[i % 6], u"dense"));
    }
    const auto out = DetectionEngine::resolveOverlaps(input);
    ASSERT_FALSE(out.empty());
    for (std::size_t i = 1; i < out.size(); ++i) {
        // Equality is allowed because touching spans do not overlap. The check also proves the
        // order by location.
        EXPECT_LE(out[i - 1].span.end(), out[i].span.location) << i;
    }
}

// Lists whose detections overlap only on shared spans skip the walk; with the plain path forced
// they take it, and the two must agree on every list: disjoint ones in any order, touching,
// shuffled, several detections on one span (ties in priority among them), texts longer than their
// spans, more than the in-place buffer holds, empty spans mixed in, the ends of the number range,
// and lists whose only overlap lies between detections far apart in the input.
TEST(DetectionEngineResolve, SharedSpanShortcutMatchesTheWalk) {
    const C categories[] = {C::person, C::organization, C::phone};
    const S strengths[] = {S::heuristic, S::model, S::pattern, S::structural, S::validated, S::user};
    const std::u16string text(64, u'x');
    std::uint32_t state = 12345;
    // The state wraps at 32 bits, which is well defined for unsigned numbers. The shift drops the
    // low bits, which repeat after short cycles in a generator of this kind. The argument must not
    // be zero, since it is the divisor.
    const auto next = [&](std::uint32_t n) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % n;
    };
    int made = 0;
    const auto detection = [&](std::int64_t location, std::int64_t length) {
        // Lengths can be as large as the top of the number range, so the shown part is clamped to
        // 60. With the three extra units it reaches 63 at most, still within the 64 units of text.
        const std::size_t shown = static_cast<std::size_t>(std::clamp<std::int64_t>(length, 0, 60)) + (next(8) == 0 ? 3 : 0);
        return Detection{.span = Span{location, length},
                         .text = text.substr(0, shown),
                         .confidence = 0.5 + next(5) / 10.0,
                         .source = next(2) ? u"a" : u"b",
                         // Every detection its own, so that which of two equals is kept shows.
                         .detail = unicode::fromUtf8(std::to_string(++made)),
                         .category = categories[next(3)],
                         .strength = strengths[next(6)]};
    };
    constexpr std::int64_t top = std::numeric_limits<std::int64_t>::max();
    for (int round = 0; round < 3000; ++round) {
        std::vector<Detection> input;
        // Every fifth round can have up to 39 detections to start with, the others up to 7. A
        // count of zero is possible, so the empty list is compared too.
        const std::size_t count = next(round % 5 == 0 ? 40 : 8);
        const std::uint32_t shape = next(4);
        // Shape 2 starts at -50, so its first spans lie at negative locations.
        std::int64_t at = shape == 3 ? top - 200 : (shape == 2 ? -50 : 0);
        for (std::size_t i = 0; i < count; ++i) {
            if (shape == 0) {
                // Anywhere: overlaps likely.
                input.push_back(detection(next(60), next(9) - 1));
            } else {
                // Laid out left to right with gaps of zero or more: disjoint until a rare overlap.
                at += next(3);
                const std::int64_t length = next(10) == 0 ? 0 : 1 + next(6);
                // The loop after this call adds more detections on exactly the same span, on
                // average one for every two laid down. That is the one kind of overlap the
                // shortcut has to settle by itself.
                input.push_back(detection(at, length));
                while (next(3) == 0) input.push_back(detection(at, length));
                at += length;
            }
        }
        // Returns to the first location after the row has moved on, so this overlap can't be seen
        // by comparing neighbours in the input.
        if (shape == 1 && count > 2 && next(3) == 0) input.push_back(detection(input.front().span.location, 2));
        // Location plus length would go past the 64-bit range here, so the end has to be capped
        // before spans are compared.
        if (shape == 3 && count > 0 && next(2) == 0) input.push_back(detection(top - 3, top));
        // Shuffles in place from the back: each position is swapped with one at or before it. This
        // must come after the extra detections are added, or they would always stand last.
        for (std::size_t i = input.size(); i > 1; --i) std::swap(input[i - 1], input[next(static_cast<std::uint32_t>(i))]);
        std::vector<Detection> walked;
        {
            // The scope object forces the plain path only while it lives. The braces end it before
            // the second call, which would otherwise take the same path and compare the walk with
            // itself.
            guided::PlainSearchScope plain;
            walked = DetectionEngine::resolveOverlaps(input);
        }
        ASSERT_EQ(DetectionEngine::resolveOverlaps(input), walked) << "round " << round;
    }
}

TEST(DetectionEngineMerge, JoinsTextsAndSpans) {
    Detection accepted = makeDetection(0, 10, "John Smith", C::person, S::model, 0.6, "model.a");
    accepted.detail = u"kept";
    struct Case {
        const char* name;
        Detection accepted;
        Detection candidate;
        Span span;
        std::u16string text;
        double confidence;
    };
    // The text that starts first is kept whole, and the other is added without the units that
    // overlap. For 0+10 and 5+8 the overlap is 5, so "Smith Jr" loses "Smith" and adds " Jr". If
    // the cut falls inside a surrogate pair, the half left over becomes U+FFFD. If the overlap of
    // 5 is longer than the text "xy", nothing is added, yet the span still grows to 13.
    const std::vector<Case> cases{
        {"candidate extends to the right", accepted, makeDetection(5, 8, "Smith Jr", C::person, S::pattern, 0.9),
         {0, 13}, u"John Smith Jr", 0.9},
        {"candidate starts first", makeDetection(5, 8, "Smith Jr", C::person, S::model, 0.9),
         makeDetection(0, 10, "John Smith", C::person, S::pattern, 0.2), {0, 13}, u"John Smith Jr", 0.9},
        {"equal locations: accepted text first", makeDetection(0, 4, "John", C::person, S::model),
         makeDetection(0, 10, "JOHN SMITH", C::person, S::model), {0, 10}, u"John SMITH", 0.8},
        {"second inside the first keeps the first text", accepted,
         makeDetection(2, 3, "hn ", C::person, S::model, 0.95), {0, 10}, u"John Smith", 0.95},
        {"a split surrogate pair becomes U+FFFD", makeDetection(0, 3, "abc", C::person, S::model),
         makeDetection(2, 4, "\U0001F600de", C::person, S::model), {0, 6}, u"abc\uFFFDde", 0.8},
        {"overlap longer than the second text", makeDetection(0, 10, "abcdefghij", C::person, S::model),
         makeDetection(5, 8, "xy", C::person, S::model), {0, 13}, u"abcdefghij", 0.8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Detection merged = DetectionEngine::mergeSameCategory(c.accepted, c.candidate);
        EXPECT_EQ(merged.span, c.span);
        EXPECT_EQ(merged.text, c.text);
        EXPECT_EQ(merged.confidence, c.confidence);
        // These four come from the accepted detection even when the candidate starts first or has
        // the higher confidence; only span, text and confidence are combined.
        EXPECT_EQ(merged.category, c.accepted.category);
        EXPECT_EQ(merged.strength, c.accepted.strength);
        EXPECT_EQ(merged.source, c.accepted.source);
        EXPECT_EQ(merged.detail, c.accepted.detail);
    }
}

// Holds what differs between the pieces of one candidate, in a form that can be compared and
// printed. The fields they inherit are checked one by one in the loop.
struct Piece {
    std::int64_t location;
    std::int64_t length;
    std::u16string text;
    friend bool operator==(const Piece&, const Piece&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Piece& p) {
        return os << p.location << "+" << p.length << " '" << unicode::toUtf8(p.text) << "'";
    }
};

TEST(DetectionEngineCut, KeepsTrimmedUncoveredPieces) {
    struct Case {
        const char* name;
        std::int64_t location;
        std::string text;
        std::vector<Span> covered;
        std::vector<Piece> expected;
    };
    // Spans are given in positions of the whole text, not of the candidate. In the first case 105
    // to 115 is covered, which leaves "Anna " and ", Bob"; trimming moves the second start from
    // 115 to 117. A piece needs at least two letters or digits, so "A." is dropped and "12" is
    // kept. A letter with its combining mark counts once, so it is dropped as well.
    const std::vector<Case> cases{
        {"both sides of a covered middle", 100, "Anna 0123456789, Bob", {{105, 10}},
         {{100, 4, u"Anna"}, {117, 3, u"Bob"}}},
        {"covered spans outside the text change nothing", 10, " (Anna Nowak) ", {{0, 10}, {24, 5}, {-50, 3}},
         {{12, 10, u"Anna Nowak"}}},
        {"covered span from before the candidate", 10, "Anna Nowak", {{0, 15}}, {{15, 5, u"Nowak"}}},
        {"one letter with punctuation is dropped", 0, "A. xx", {{3, 2}}, {}},
        {"two digits are enough", 0, "(12) xx", {{5, 2}}, {{1, 2, u"12"}}},
        {"symbols are not trimmed", 0, "+48 xx", {{4, 2}}, {{0, 3, u"+48"}}},
        {"angle brackets are trimmed", 0, "Jane Smith <jane@example.com>", {{12, 16}}, {{0, 10, u"Jane Smith"}}},
        {"no-break space and tabs are trimmed", 0, "\u00A0\tAl\u00A0", {}, {{2, 2, u"Al"}}},
        {"surrogates are never trimmed", 0, "ab\U0001F600xx", {{3, 3}}, {{0, 3, u"ab\uFFFD"}}},
        {"fully covered gives nothing", 0, "Anna", {{0, 4}}, {}},
        {"combining marks count with their letter", 0, "e\u0301 xx", {{3, 2}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The length is taken after conversion because spans count UTF-16 units. The case with
        // no-break spaces has 5 units but 7 bytes in UTF-8.
        Detection candidate = makeDetection(c.location, static_cast<std::int64_t>(u(c.text).size()), c.text,
                                            C::organization, S::model, 0.42, "model.x");
        candidate.detail = u"d";
        std::vector<Piece> got;
        for (const Detection& d : DetectionEngine::uncoveredPieces(candidate, c.covered)) {
            got.push_back({d.span.location, d.span.length, d.text.string()});
            EXPECT_EQ(d.category, C::organization);
            EXPECT_EQ(d.confidence, 0.42);
            EXPECT_EQ(d.strength, S::model);
            EXPECT_EQ(d.source, u"model.x");
            EXPECT_EQ(d.detail, u"d");
        }
        EXPECT_EQ(got, c.expected);
    }
}

TEST(WhitespaceSplit, SplitsAtEveryWhiteSpaceCharacter) {
    struct Case {
        std::string text;
        std::vector<std::u16string> expected;
    };
    const std::vector<Case> cases{
        {"", {}},
        {" \t\n ", {}},
        {"one", {u"one"}},
        {"  Acme   Corp ", {u"Acme", u"Corp"}},
        {"a\tb\r\nc\u00A0d\u2028e\u3000f\u0085g", {u"a", u"b", u"c", u"d", u"e", u"f", u"g"}},
        {"zero\u200Bwidth", {u"zero\u200Bwidth"}},
        {"a \u0301b", {u"a", u"b"}},  // a space with a combining mark is still a space
        {"\U0001F600 x\U0001F600", {u"\U0001F600", u"x\U0001F600"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(whitespaceSplit(u(c.text)), c.expected);
    }
}

TEST(DetectionEngineConcurrency, SameResultsFromEightThreads) {
    auto names = std::make_shared<PatternDetector>(u"fake.name", C::person, u"\\p{Lu}\\p{Ll}+(?:\\s+\\p{Lu}\\p{Ll}+)*",
                                                   S::model, 0.7);
    auto phones = std::make_shared<PatternDetector>(u"fake.phone", C::phone, u"\\d[\\d ]{5,}\\d", S::pattern, 0.8);
    auto mails = std::make_shared<PatternDetector>(u"fake.mail", C::email, u"[\\w.]+@[\\w.]+", S::validated, 0.99);
    const DetectionEngine engine({names, phones, mails});

    std::vector<std::u16string> texts;
    for (int i = 0; i < 40; ++i)
        texts.push_back(u("Anna Nowak (anna.nowak@example.pl) called 020 7946 0958 about Acme Corp; ") +
                        unicode::decimal(i) + u" Jan Kowalski, acme corp, ANNA.");
    // The hint covers "Anna Nowak" at the start of each text, where the name pattern and the term
    // "Nowak" match too, so resolveOverlaps has real work in every run.
    const std::vector<Detection> hints{makeDetection(0, 10, "Anna Nowak", C::person, S::structural, 1, "hint")};
    const std::vector<CustomTerm> shared{{u"acme corp", C::organization}, {u"Nowak", C::person}};

    auto run = [&](const std::u16string& text, const std::vector<CustomTerm>& terms) {
        return DetectionEngine::resolveOverlaps(engine.detect(text, hints, CategorySet::all(), terms));
    };
    std::vector<std::vector<Detection>> expected;
    // The expected lists are made before a thread starts and are only read afterwards, so they
    // need no lock.
    for (const auto& text : texts) expected.push_back(run(text, shared));
    ASSERT_FALSE(expected.front().empty());

    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The number t is captured by value because the loop changes it while threads start. All
        // else is captured by reference and must outlive the threads, which the joins below
        // ensure.
        threads.emplace_back([&, t] {
            // A term no other thread uses, so the pattern cache is written while others read it.
            std::vector<CustomTerm> own = shared;
            // No text contains words such as "Thread3", so the extra term finds nothing and the
            // results must equal those made without it.
            own.push_back({u"Thread" + unicode::decimal(t), C::custom});
            for (int round = 0; round < 5; ++round) {
                for (std::size_t i = 0; i < texts.size(); ++i) {
                    if (run(texts[i], shared) != expected[i]) ++mismatches;
                    if (run(texts[i], own) != expected[i]) ++mismatches;
                    if (!CountryNames::contains(u"Germany.")) ++mismatches;
                }
            }
        });
    }
    // All threads must end before the count is read and before the locals they refer to are
    // destroyed.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace tarnwick
