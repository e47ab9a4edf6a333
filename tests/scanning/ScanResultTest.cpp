/*
 * Checks how a scan's result is read back afterwards: looking records up by id, segment or
 * category, comparing and hashing them, and cutting out the text around a finding. Nothing is
 * scanned here; the tests fill in the records by hand, which lets ids differ from positions in
 * their lists. Findings and columns refer to segments by segment id, so a lookup has to match ids
 * and cannot index by them.
 */
#include "core/scanning/ScanResult.hpp"

#include <gtest/gtest.h>

#include "tests/scanning/ScanningTestSupport.hpp"

namespace tarnwick {
namespace {

using C = EntityCategory;
using testing::det;
using testing::utf8;

Finding findingWithID(std::int64_t id) {
    Finding f;
    f.id = id;
    return f;
}

Entity entity(std::string_view id, C category, std::vector<std::string_view> sources = {"test"}) {
    Entity e;
    e.id = u(id);
    e.category = category;
    for (auto s : sources) e.sources.push_back(u(s));
    return e;
}

TEST(ScanResult, FindingLookupByID) {
    ScanResult r;
    r.findings = {findingWithID(0), findingWithID(7), findingWithID(2)};  // index 1 holds id 7
    struct Case {
        std::int64_t id;
        std::optional<std::size_t> index;
    };
    // Id 1 is a valid position but no finding's id, so a lookup that trusted the position would
    // wrongly return the finding with id 7. Id 7 lies past the end of the list and must still be
    // found.
    for (const Case& c : std::vector<Case>{{0, 0}, {2, 2}, {7, 1}, {1, std::nullopt}, {-1, std::nullopt},
                                           {3, std::nullopt}, {99, std::nullopt}}) {
        const Finding* f = r.finding(c.id);
        if (!c.index) {
            EXPECT_EQ(f, nullptr) << c.id;
        } else {
            ASSERT_NE(f, nullptr) << c.id;
            EXPECT_EQ(f, &r.findings[*c.index]) << c.id;
        }
    }
}

TEST(ScanResult, CategoriesAndColumnLookups) {
    ScanResult r;
    EXPECT_TRUE(r.categories().empty());
    r.entities = {entity("email:a@b.c", C::email), entity("person:x", C::person), entity("email:d@e.f", C::email)};
    // Two email entities give one category, and person comes first although an email entity heads
    // the list.
    EXPECT_EQ(r.categories(), (std::vector<C>{C::person, C::email}));
    EXPECT_EQ(r.entitiesIn(C::email).size(), 2u);
    EXPECT_EQ(r.entitiesIn(C::email)[1].id, u"email:d@e.f");

    ColumnDecision first;
    first.id = u"first";
    first.segmentIDs = {10, 11};
    ColumnDecision second;
    second.id = u"second";
    second.segmentIDs = {11, 12};
    // Segment 11 is in both columns; the lookup answers with the earlier decision.
    r.columnDecisions = {first, second};
    EXPECT_EQ(r.columnDecision(11)->id, u"first");
    EXPECT_EQ(r.columnDecision(12)->id, u"second");
    EXPECT_EQ(r.columnDecision(13), nullptr);

    r.findings = {findingWithID(0), findingWithID(1), findingWithID(2)};
    r.findings[0].segmentID = 12;
    r.findings[1].segmentID = 5;
    r.findings[2].segmentID = 10;
    // Segments 10 and 11 lead to finding 2, segments 11 and 12 to finding 0; finding 1 sits in
    // segment 5 and belongs to neither column.
    EXPECT_EQ(r.findingIDs(first), (std::set<std::int64_t>{2}));
    EXPECT_EQ(r.findingIDs(second), (std::set<std::int64_t>{0}));
    EXPECT_FALSE(r.hasUncheckedContent());
}

TEST(Entity, ConfidenceAndUserTermFlags) {
    Entity e = entity("person:x", C::person, {"rules.person", "user.terms"});
    // The limit itself, 0.75, does not count as low.
    e.confidence = 0.75;
    EXPECT_FALSE(e.isLowConfidence());
    e.confidence = 0.7499;
    EXPECT_TRUE(e.isLowConfidence());
    EXPECT_TRUE(e.isUserTerm());
    EXPECT_FALSE(entity("person:x", C::person, {"rules.person"}).isUserTerm());
}

TEST(ScanRecords, EqualityAndHashFollowCanonicalEquivalence) {
    const std::u16string composed = u"Zo\u00EB";
    const std::u16string decomposed = u"Zoe\u0308";

    Entity a = entity("person:zo\u00EB", C::person);
    a.text = composed;
    a.variants = {composed};
    Entity b = a;
    b.id = u"person:zoe\u0308";
    b.text = decomposed;
    b.variants = {decomposed};
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<Entity>{}(a), std::hash<Entity>{}(b));
    // Zeros of opposite sign compare equal although their bits differ, so a hash of the raw bits
    // would break the rule that equal records hash alike.
    b.confidence = -0.0;
    a.confidence = 0.0;
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<Entity>{}(a), std::hash<Entity>{}(b));
    b.findingIDs = {1};
    EXPECT_NE(a, b);

    Finding f;
    f.detection = det(0, "Zo\u00EB", C::person);
    f.entityID = u"person:zo\u00EB";
    Finding g = f;
    g.detection.text = decomposed;
    g.entityID = u"person:zoe\u0308";
    EXPECT_EQ(f, g);
    EXPECT_EQ(std::hash<Finding>{}(f), std::hash<Finding>{}(g));
    g.entityID = u"person:zo";
    EXPECT_NE(f, g);
    EXPECT_NE(std::hash<Finding>{}(f), std::hash<Finding>{}(g));
}

TEST(ScanResult, FindingContextAndLocationComeFromItsSegment) {
    // Segment ids that are not positions, in ascending and in mixed order.
    for (const std::vector<std::int64_t>& ids : {std::vector<std::int64_t>{4, 9}, std::vector<std::int64_t>{9, 4}}) {
        ScanResult r;
        r.segments = std::vector<Segment>{testing::segment(ids[0], "Call Jane\nSmith on Monday", "Page 1"),
                                          testing::segment(ids[1], "Jane")};
        Finding f;
        f.segmentID = ids[0];
        // The span starts at 5 and is 10 units long, line break included, so the text after it
        // begins at 15.
        f.detection = det(5, "Jane\nSmith", C::person);
        const auto [before, after] = r.context(f);
        EXPECT_EQ(utf8(before), "Call ");
        EXPECT_EQ(utf8(after), " on Monday");
        EXPECT_EQ(r.location(f), u"Page 1");
        f.segmentID = ids[1];
        EXPECT_EQ(r.segmentOf(f), &r.segments[1]);
        EXPECT_FALSE(r.location(f).has_value());
        f.segmentID = 5;
        EXPECT_EQ(r.segmentOf(f), nullptr);
        EXPECT_EQ(r.context(f), (std::pair<std::u16string, std::u16string>{}));
    }
}

TEST(FindingContextSnippet, CutsAtTheRadiusAndFlattensLines) {
    const std::u16string fifty(50, u'a');
    struct Case {
        std::u16string text;
        Span span;
        std::string before;
        std::string after;
    };
    // The radius is 40: 40 characters on a side stay whole, while 41 are cut to 40 plus an
    // ellipsis that is not counted. A CR LF pair becomes one space, but two pairs in a row become
    // two, so spaces are not collapsed. In the last case the span ends at 6 in a text of length 2,
    // which must give an empty tail.
    const std::vector<Case> cases = {
        {std::u16string(40, u'x') + u"NAME" + std::u16string(40, u'y'), {40, 4}, std::string(40, 'x'),
         std::string(40, 'y')},
        {std::u16string(41, u'x') + u"NAME" + std::u16string(41, u'y'), {41, 4}, "…" + std::string(40, 'x'),
         std::string(40, 'y') + "…"},
        {u"a\r\nb\tc\rd\ne NAME f\r\n\r\ng", {11, 4}, "a b c d e ", " f  g"},
        {u"NAME", {0, 4}, "", ""},
        {u"ab", {1, 5}, "a", ""},
    };
    for (const auto& c : cases) {
        const auto [before, after] = Finding::contextSnippet(c.span, c.text, 40);
        EXPECT_EQ(utf8(before), c.before) << utf8(c.text);
        EXPECT_EQ(utf8(after), c.after) << utf8(c.text);
    }
}

}  // namespace
}  // namespace tarnwick
