/*
 * Checks how detections that mean the same thing are brought together. First the categories are
 * made to agree: detections with one spelling vote, and the winner is written to them all. Then a
 * text and its category give a key, short names of a person are merged into a longer one, and
 * findings with the same key form an entity that keeps the document's order. Work done in parts on
 * a pool has to give the same result as work done alone, and equal texts and ids have to share
 * their storage.
 */
#include "core/scanning/EntityGrouping.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "core/detection/Validators.hpp"
#include "core/document/Document.hpp"
#include "tests/scanning/ScanningTestSupport.hpp"

namespace tarnwick {
namespace {

using C = EntityCategory;
using S = DetectionStrength;
using testing::det;
using testing::utf8;

// Copies any list whose items convert to `std::u16string`, so lists of shared texts can be
// compared with plain literals.
template <typename Text>
std::vector<std::u16string> texts(const std::vector<Text>& list) {
    return {list.begin(), list.end()};
}

struct Voted {
    std::string text;
    C category;
    S strength;
};

// All detections go into one segment at the same place with the same confidence, so only text,
// category and strength can decide the vote.
std::vector<C> categoriesAfterVote(const std::vector<Voted>& input) {
    std::vector<std::vector<Detection>> lists(1);
    for (const auto& v : input) lists[0].push_back(det(0, v.text, v.category, 0.9, v.strength));
    std::vector<C> out;
    const auto unified = CategoryUnifier::unify(lists);
    for (const auto& d : unified[0]) out.push_back(d.category);
    return out;
}

TEST(CategoryUnifier, StrongestVoteThenCountThenCategoryOrder) {
    struct Case {
        const char* name;
        std::vector<Voted> input;
        std::vector<C> expected;
    };
    // Strength comes first: one pattern vote beats two from a model. Then the number counts, and a
    // full tie goes to the category declared earlier. Votes are gathered without regard to case,
    // points and spaces, so "A.C.M.E" and "acme" vote together. A key needs three characters, not
    // three units: an X with a combining tilde and a y are two characters, so both detections keep
    // their categories.
    const std::vector<Case> cases = {
        {"stronger beats more",
         {{"Acme", C::organization, S::pattern}, {"Acme", C::location, S::model}, {"ACME", C::location, S::model}},
         {C::organization, C::organization, C::organization}},
        {"more wins at equal strength",
         {{"Paris", C::organization, S::model}, {"Paris", C::location, S::model}, {"paris", C::location, S::model}},
         {C::location, C::location, C::location}},
        {"earlier category wins a full tie",
         {{"Acme", C::location, S::model}, {"Acme", C::organization, S::model}},
         {C::organization, C::organization}},
        {"punctuation and spaces do not split the vote",
         {{"A.C.M.E", C::organization, S::pattern}, {"acme", C::location, S::model}},
         {C::organization, C::organization}},
        {"keys under three characters do not vote",
         {{"J.R.", C::person, S::user}, {"JR", C::organization, S::model}}, {C::person, C::organization}},
        {"a key of three units but two characters does not vote",
         {{"X\u0303y", C::person, S::user}, {"x\u0303Y", C::organization, S::model}}, {C::person, C::organization}},
        {"Latin letters are a character each",
         {{"\u00C5sa", C::person, S::user}, {"\u00E5sa", C::location, S::model}}, {C::person, C::person}},
        {"one category only stays",
         {{"Acme", C::organization, S::model}, {"Bolt", C::location, S::model}}, {C::organization, C::location}},
    };
    for (const auto& c : cases) EXPECT_EQ(categoriesAfterVote(c.input), c.expected) << c.name;
}

TEST(CategoryUnifier, OnlyTheCategoryChanges) {
    // The two detections lie in different segments, so this also shows that the vote runs over the
    // whole document and not within one list.
    std::vector<std::vector<Detection>> lists = {{det(3, "Acme", C::location, 0.4, S::model)},
                                                 {det(0, "Acme", C::organization, 0.9, S::pattern)}};
    const auto out = CategoryUnifier::unify(lists);
    // The expected value is made by changing the input after the call. This works only while
    // `unify` leaves its argument as it was and returns a new list.
    lists[0][0].category = C::organization;
    EXPECT_EQ(out, lists);
}

TEST(CategoryUnifier, SameVotesWithAndWithoutWorkers) {
    // Enough detections to be tallied in parts, with keys claimed by several categories.
    const std::vector<C> categories = {C::person, C::organization, C::location};
    const std::vector<S> strengths = {S::heuristic, S::model, S::pattern};
    std::vector<std::vector<Detection>> lists(3000);
    for (std::size_t s = 0; s < lists.size(); ++s)
        for (std::size_t i = 0; i < 3; ++i) {
            // The name repeats after 997 values, while category, strength and the " LTD" ending
            // follow other cycles. The same key therefore comes back from distant segments with
            // other categories, which parts tallied apart have to bring together.
            const std::size_t n = s * 7 + i * 13;
            const std::string text = "Name" + std::to_string(n % 997) + (n % 5 == 0 ? " LTD" : "");
            lists[s].push_back(det(0, text, categories[n % 3], 0.9, strengths[(n / 3) % 3]));
        }
    const auto alone = CategoryUnifier::unify(lists);
    // Makes sure that the vote changes something; otherwise the comparison with the pool could
    // pass on lists that nobody touched.
    EXPECT_NE(alone, lists);
    WorkerPool pool(7);
    EXPECT_EQ(CategoryUnifier::unify(lists, &pool), alone);
}

TEST(CategoryUnifier, KeysWhoseHashesMeetKeepTheirOwnVotes) {
    // Two keys whose hashes agree in their low 32 bits, both claimed by two categories: merged,
    // the stronger vote of one would carry the other.
    std::unordered_map<std::uint32_t, std::string> seen;
    std::string a;
    std::string b;
    // Tries "key0", "key1" and so on until two hashes agree in their low 32 bits. With well spread
    // hashes that takes in the order of 2^16 tries, far fewer than 2^32, because each new hash is
    // compared with all the earlier ones.
    for (int n = 0; a.empty(); ++n) {
        const std::string text = "key" + std::to_string(n);
        // The texts are lower-case letters and digits already, so the vote key equals the text and
        // hashing the text finds keys that really meet.
        const std::u16string key(text.begin(), text.end());
        // `try_emplace` leaves an existing entry alone, so on a hit `at` still holds the earlier
        // text, which becomes `a`, and the new one becomes `b`.
        const auto [at, added] = seen.try_emplace(static_cast<std::uint32_t>(std::hash<std::u16string_view>{}(key)), text);
        if (!added) {
            a = at->second;
            b = text;
        }
    }
    // Key `a` has two model votes for location against one for organization. Key `b` has a pattern
    // vote for organization against a model vote for person. If both shared one tally, the pattern
    // vote would win for `a` too and turn its locations into organizations.
    std::vector<std::vector<Detection>> lists = {
        {det(0, a, C::organization, 0.9, S::model), det(0, a, C::location, 0.9, S::model)},
        {det(0, b, C::organization, 0.9, S::pattern), det(0, a, C::location, 0.9, S::model)},
        {det(0, b, C::person, 0.9, S::model)}};
    const std::vector<std::vector<C>> expected = {
        {C::location, C::location}, {C::organization, C::location}, {C::organization}};
    std::vector<std::vector<C>> categories;
    for (const auto& list : CategoryUnifier::unify(lists)) {
        categories.emplace_back();
        for (const auto& d : list) categories.back().push_back(d.category);
    }
    EXPECT_EQ(categories, expected) << a << " " << b;
}

TEST(CategoryUnifier, VoteKeyIsTheLowerCasedLettersAndDigitsInNfc) {
    // Every ASCII unit once, plus texts that need the full Unicode steps.
    std::u16string allAscii;
    // Starts at 1 and so leaves out only the zero unit.
    for (char16_t c = 1; c < 0x80; ++c) allAscii += c;
    const std::vector<std::u16string> texts = {allAscii,        u"O'Brien-Smith & Co.", u"ZZ 12",  u"",
                                               u"A\u030Angstr\u00F6m", u"\u0130stanbul",      u"\u00C6SIR \u2160", u"x\u00B2y",
                                               u"Gr\u00FC\u00DFe, \u00C5sa!"};
    // The expected key is made by the full steps in order: lower-case, keep letters and digits,
    // then compose. Any shorter way that `voteKey` takes for simple texts has to end in the same
    // units.
    for (const auto& text : texts)
        EXPECT_EQ(CategoryUnifier::voteKey(text), unicode::nfc(alphanumericKey(unicode::lowercased(text))))
            << utf8(text);
}

TEST(EntityKey, KeysByCategory) {
    const auto words = testing::fakeWordTests();
    struct Case {
        std::string text;
        C category;
        std::string key;
    };
    // Titles and a possessive ending are dropped from a person, but a title alone stays, so "Dr."
    // does not become empty. A phone keeps its digits, which joins "+1 555 0100" with "1-555-0100"
    // but not "+49" with "0049"; without digits it falls back to the lower-cased text. An IBAN
    // loses its spaces and is upper-cased, while a secret keeps its capitals, since they are part
    // of its value. An organization made only of trimmed signs gives an empty key.
    const std::vector<Case> cases = {
        {"Dr. Smith", C::person, "smith"},
        {"Dr. Varu Smith", C::person, "varu smith"},
        {"Dr.", C::person, "dr."},
        {"Mr Dr Jane Smith", C::person, "jane smith"},
        {"Varu's", C::person, "varu"},
        {"Varu\u2019s", C::person, "varu"},
        {"  (Jane   Smith),\n", C::person, "jane smith"},
        {"+49 (30) 1234-567", C::phone, "49301234567"},
        {"0049 30 1234567", C::phone, "0049301234567"},
        {"+1 555 0100", C::phone, "15550100"},
        {"1-555-0100", C::phone, "15550100"},
        {"Ext. ONE", C::phone, "ext. one"},
        {" Jane.Doe@Example.COM ", C::email, "jane.doe@example.com"},
        {"HTTPS://EXAMPLE.COM/A//", C::url, "https://example.com/a"},
        {"AbC123xYz", C::secret, "AbC123xYz"},
        {"DE89 3704 0044 0532 0130 00", C::iban, "DE89370400440532013000"},
        {"de89370400440532013000", C::iban, "DE89370400440532013000"},
        {"Acme Holding Ltd.", C::organization, "acme holding ltd."},
        {"\"Acme;\"", C::organization, "acme"},
        {"Zoe\u0308 Street", C::address, "zo\u00EB street"},
        {"!!!", C::organization, "!!!"},
        {"(;) \u201C\u201D", C::organization, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(utf8(EntityKey::key(u(c.text), c.category, words)), c.key) << c.text;
}

TEST(EntityKey, KeysSplitUnitByUnitMatchThoseSplitByGraphemes) {
    // A curly quote is trimmed off a word like an ASCII one, but makes the text be split by
    // graphemes: both keys must agree.
    const auto words = testing::fakeWordTests();
    std::u16string allAscii;
    for (char16_t c = 1; c < 0x80; ++c) allAscii += c;
    // Some literals are cut after an escape such as \x0B because a hex escape takes in every hex
    // digit that follows: written in one piece, the next letter b would become part of the number.
    // The empty text is here too, so a quote with nothing beside it has to give the same key as no
    // text.
    const std::vector<std::u16string> texts = {
        allAscii, u"Dr. Varu Smith's", u"Mr\tDr\r\nJane  SMITH", u"(\"Acme,\" Ltd.);", u"'s", u"Jane 's", u"Dr.",
        u"Mr Dr", u"a\x0B" u"b\x1F" u"c\x0C" u"d", u"  ,;  x:y  ", u"O'Brien's", u"",
        u"Dr.\u00A0J\u00F6rg\u0085M\u00DCLLER's", u"\u00C9MILE,\u00A0(Z\u00E9lie)\u2019s", u"\u0130lker \u0130nce",
        u"\u00C9mile \u0301x", u"\u00E9 \u0301",
    };
    // The three categories are those of names and words, whose texts are split and trimmed. The
    // quote is added once behind and once in front, so both ends of the text are tried.
    for (const auto& text : texts)
        for (const C category : {C::person, C::organization, C::location}) {
            const auto key = EntityKey::key(text, category, words);
            EXPECT_EQ(key, EntityKey::key(text + u"\u201D", category, words)) << utf8(text);
            EXPECT_EQ(key, EntityKey::key(u"\u201C" + text, category, words)) << utf8(text);
        }
}

TEST(EntityKey, TextsBelowCombiningMarksAreTheirOwnNfcForm) {
    std::u16string text;
    // Runs from "!" to the last unit before U+0300, where the combining marks begin, so no unit
    // can join with the one before it. A secret keeps its capitals, which leaves composing as the
    // only step that could change the text.
    for (char16_t c = u'!'; c < 0x300; ++c) text += c;
    EXPECT_EQ(EntityKey::key(text, C::secret), unicode::nfc(text));
}

TEST(EntityKey, InitialsWords) {
    struct Case {
        std::string word;
        std::optional<std::vector<std::u16string>> initials;
    };
    // One to three single letters count as initials, with or without the last point. Four letters,
    // a digit, points alone or a group of two letters such as "jo." give none, so short words are
    // not taken for initials.
    const std::vector<Case> cases = {
        {"j", std::vector<std::u16string>{u"j"}},
        {"j.", std::vector<std::u16string>{u"j"}},
        {"j.r.", std::vector<std::u16string>{u"j", u"r"}},
        {"a.b.c", std::vector<std::u16string>{u"a", u"b", u"c"}},
        {"\u00E9.", std::vector<std::u16string>{u"\u00E9"}},
        {"jo.", std::nullopt},
        {"a.b.c.d.", std::nullopt},
        {"1.", std::nullopt},
        {"...", std::nullopt},
        {"smith", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(EntityKey::initials(u(c.word)), c.initials) << c.word;
}

TEST(EntityKey, PersonMerge) {
    struct Case {
        const char* name;
        std::set<std::u16string> keys;
        std::map<std::u16string, std::u16string> merged;
    };
    // A short form merges only when one longer name fits it. With both John and Jane Smith
    // present, "j. smith" and "smith" fit two names and stay as they are. In the longer chain
    // "smith" goes straight to "jane maria smith" and does not stop at "jane smith". Initials for
    // the surname as well are too little to merge on.
    const std::vector<Case> cases = {
        {"surname and initial merge into the full name",
         {u"john smith", u"j. smith", u"smith"},
         {{u"j. smith", u"john smith"}, {u"smith", u"john smith"}}},
        {"two full names keep the short forms apart",
         {u"john smith", u"jane smith", u"j. smith", u"smith"},
         {}},
        {"a wrong initial does not merge", {u"john smith", u"k. smith"}, {{u"k. smith", u"k. smith"}}},
        {"longer name extends the middle one",
         {u"smith", u"jane smith", u"jane maria smith"},
         {{u"smith", u"jane maria smith"}, {u"jane smith", u"jane maria smith"}}},
        {"initials alone never merge", {u"j. s.", u"john smith"}, {}},
    };
    for (const auto& c : cases) {
        auto merged = EntityKey::mergePersons(c.keys);
        // Copied into an ordered map so that it can be compared with the expected one whatever
        // container was returned.
        std::map<std::u16string, std::u16string> got(merged.begin(), merged.end());
        auto expected = c.merged;
        // The result lists only names that change. A case may still write down a name that stays
        // itself, as "k. smith" does, and such pairs are removed before comparing.
        std::erase_if(expected, [](const auto& kv) { return kv.first == kv.second; });
        EXPECT_EQ(got, expected) << c.name;
    }
}

TEST(EntityGrouping, FindingsAndEntitiesInDocumentOrder) {
    const auto words = testing::fakeWordTests();
    // The ids 7, 3 and 9 are out of order on purpose: findings have to follow the order of the
    // segments in the list, not that of their ids.
    const std::vector<Segment> segments = {
        testing::segment(7, "Mr. Jane Smith wrote", "Header"),
        testing::segment(3, "Call Smith's office: +1 555 0100 or 1-555-0100."),
        testing::segment(9, "Jane Smith, jane.smith@example.com"),
    };
    const auto& s0 = segments[0].text;
    const auto& s1 = segments[1].text;
    const auto& s2 = segments[2].text;
    std::vector<std::vector<Detection>> lists = {
        {testing::detIn(s0, "Mr. Jane Smith", C::person, 0.6, S::model, "model")},
        {testing::detIn(s1, "Smith's", C::person, 0.7, S::heuristic, "propagation"),
         testing::detIn(s1, "+1 555 0100", C::phone, 0.95, S::validated, "rules.phone"),
         testing::detIn(s1, "1-555-0100", C::phone, 0.9, S::validated, "rules.phone")},
        {testing::detIn(s2, "Jane Smith", C::person, 0.9, S::user, "user.terms"),
         testing::detIn(s2, "jane.smith@example.com", C::email, 0.99, S::validated, "rules.email")},
    };
    // Only the second phone number has a detail, so its entity has to gather details from findings
    // after the first one.
    lists[1][1].detail = u"North America";
    const auto g = EntityGrouping::group(segments, lists, words);

    ASSERT_EQ(g.findings.size(), 6u);
    for (std::size_t i = 0; i < g.findings.size(); ++i) EXPECT_EQ(g.findings[i].id, static_cast<std::int64_t>(i));
    EXPECT_EQ(g.findings[0].segmentID, 7);
    EXPECT_EQ(g.findings[1].segmentID, 3);
    // Holds the segments and findings by hand, as looking up a location or a context needs both.
    ScanResult scan;
    scan.segments = segments;
    scan.findings = g.findings;
    EXPECT_EQ(scan.location(g.findings[0]), u"Header");
    EXPECT_FALSE(scan.location(g.findings[1]).has_value());
    EXPECT_EQ(utf8(scan.context(g.findings[1]).first), "Call ");

    ASSERT_EQ(g.entities.size(), 3u);
    const Entity& person = g.entities[0];
    EXPECT_EQ(person.id, u"person:jane smith");
    // "Smith's" gives the key "smith" and merges into the only longer name, so three findings from
    // three segments form one person. Finding 4 comes after the two phone numbers, which shows
    // that an entity's findings need not stand side by side.
    EXPECT_EQ(person.findingIDs, (std::vector<std::int64_t>{0, 1, 4}));
    EXPECT_EQ(person.occurrenceCount, 3);
    EXPECT_EQ(person.text, u"Mr. Jane Smith");
    EXPECT_EQ(texts(person.variants), (std::vector<std::u16string>{u"Mr. Jane Smith", u"Smith's", u"Jane Smith"}));
    EXPECT_EQ(texts(person.sources), (std::vector<std::u16string>{u"model", u"propagation", u"user.terms"}));
    EXPECT_EQ(texts(person.details), std::vector<std::u16string>{});
    // The highest of 0.6, 0.7 and 0.9, not the first or the mean.
    EXPECT_DOUBLE_EQ(person.confidence, 0.9);
    // One finding of strength `user` is enough, although the other two come from a model and a
    // heuristic.
    EXPECT_TRUE(person.isUserTerm());
    EXPECT_EQ(person.firstPosition, 0);
    for (auto id : person.findingIDs) EXPECT_EQ(g.findings[static_cast<std::size_t>(id)].entityID, person.id);
    // A document may hold a great many findings of one entity: they share its id text.
    for (auto id : person.findingIDs)
        EXPECT_EQ(g.findings[static_cast<std::size_t>(id)].entityID.data(), g.findings[0].entityID.data());

    const Entity& phone = g.entities[1];
    EXPECT_EQ(phone.id, u"phone:15550100");
    EXPECT_EQ(phone.occurrenceCount, 2);
    EXPECT_EQ(texts(phone.details), std::vector<std::u16string>{u"North America"});
    // The position is the index of the segment times 1,000,000,000 plus the offset in it: index 1
    // and offset 21 here, index 2 and offset 12 for the e-mail below. The index counts, not the
    // id, which is 3 for this segment.
    EXPECT_EQ(phone.firstPosition, 1'000'000'021);
    EXPECT_EQ(g.entities[2].id, u"email:jane.smith@example.com");
    EXPECT_EQ(g.entities[2].firstPosition, 2'000'000'012);
}

TEST(EntityGrouping, FindingsOfOneSpellingShareOneText) {
    // Nine spellings of one key, three times over: every repeat shares its spelling's first text.
    const std::vector<std::string> spellings = {"Acme Ltd", "ACME LTD", "acme ltd", "Acme  Ltd", "ACME Ltd",
                                                "acme Ltd", "Acme LTD", "ACme Ltd", "AcMe Ltd"};
    const std::size_t n = spellings.size();
    std::string text;
    std::vector<std::vector<Detection>> lists(1);
    for (std::size_t i = 0; i < 3 * n; ++i) {
        // The offset is taken before the spelling is appended, so it points to where the spelling
        // will begin.
        lists[0].push_back(det(static_cast<std::int64_t>(text.size()), spellings[i % n], C::organization));
        text += spellings[i % n] + ", ";
    }
    // Another entity at the very end, so a search for a known text also meets one that it has not
    // seen.
    lists[0].push_back(det(static_cast<std::int64_t>(text.size()), "Bolt GmbH", C::organization));
    text += "Bolt GmbH";
    const std::vector<Segment> segments = {testing::segment(1, text)};
    const auto g = EntityGrouping::group(segments, lists, testing::fakeWordTests());

    ASSERT_EQ(g.findings.size(), 3 * n + 1);
    ASSERT_EQ(g.entities.size(), 2u);
    for (std::size_t i = 0; i < g.findings.size(); ++i) {
        const SharedText& held = g.findings[i].detection.text;
        EXPECT_EQ(held, lists[0][i].text) << i;
        // The first nine findings are the ones that the others share with, and the last, at index
        // 27, is the single "Bolt GmbH". Neither has an earlier text to compare with.
        if (i < n || i == 3 * n) continue;
        const SharedText& first = g.findings[i % n].detection.text;
        // The pointers are compared, since equal text alone would also pass with 27 separate
        // copies.
        EXPECT_EQ(held.data(), first.data()) << i;
    }
    // The entity's texts are its findings'.
    const Entity& acme = g.entities[0];
    ASSERT_EQ(acme.variants.size(), n);
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(acme.variants[i].data(), g.findings[i].detection.text.data()) << i;
    // With two spaces this spelling has nine characters against eight for the others. It is the
    // fourth in the list, so the entity has to share the text of finding 3.
    EXPECT_EQ(acme.text, u"Acme  Ltd");
    EXPECT_EQ(acme.text.data(), g.findings[3].detection.text.data());
    EXPECT_EQ(acme.id.data(), g.findings[0].entityID.data());
}

TEST(EntityGrouping, LongestTextAndCanonicalVariants) {
    // The segment does not contain these texts. Grouping takes the text from the detection, so it
    // need not match.
    const std::vector<Segment> segments = {testing::segment(1, "x")};
    // The expected text is the longest in characters, not in units. "ZOE" with a combining mark
    // has one unit more than the first text but the same number of characters, and so has the one
    // with CR LF. Only the two spaces make a text longer. The third detection equals the first
    // once composed, so four variants are left of five.
    std::vector<std::vector<Detection>> lists = {{
        det(0, "Zo\u00EB Ltd", C::organization, 0.5),
        det(0, "ZOE\u0308 LTD", C::organization, 0.6),    // same key, longer in units only
        det(0, "Zoe\u0308 Ltd", C::organization, 0.4),    // canonically the first text
        det(0, "Zo\u00EB\r\nLtd", C::organization, 0.4),  // CR LF is one character
        det(0, "Zo\u00EB  Ltd", C::organization, 0.3),    // one character longer
    }};
    const auto g = EntityGrouping::group(segments, lists, testing::fakeWordTests());
    ASSERT_EQ(g.entities.size(), 1u);
    EXPECT_EQ(g.entities[0].text, u"Zo\u00EB  Ltd");
    EXPECT_EQ(texts(g.entities[0].variants),
              (std::vector<std::u16string>{u"Zo\u00EB Ltd", u"ZOE\u0308 LTD", u"Zo\u00EB\r\nLtd", u"Zo\u00EB  Ltd"}));
    EXPECT_EQ(texts(g.entities[0].sources), std::vector<std::u16string>{u"test"});
}

TEST(EntityGrouping, DistinctNamesSharingASurnameStayApart) {
    const std::vector<Segment> segments = {testing::segment(1, "Jane Smith, John Smith and Smith")};
    const auto& t = segments[0].text;
    // The last offset is written out because "Smith" also stands inside both full names before it.
    std::vector<std::vector<Detection>> lists = {{testing::detIn(t, "Jane Smith", C::person),
                                                  testing::detIn(t, "John Smith", C::person),
                                                  det(27, "Smith", C::person)}};
    const auto g = EntityGrouping::group(segments, lists, testing::fakeWordTests());
    std::vector<std::u16string> ids;
    for (const auto& e : g.entities) ids.push_back(e.id.string());
    // The lone "smith" fits two longer names equally well, so it becomes an entity of its own and
    // is not given to the first of them.
    EXPECT_EQ(ids, (std::vector<std::u16string>{u"person:jane smith", u"person:john smith", u"person:smith"}));
}

// A shorter name right before a capitalised surname the longer name lacks is another person; any
// other shorter name still merges.
TEST(EntityGrouping, AGivenNameBeforeAnotherSurnameStaysApart) {
    const std::vector<Segment> segments = {
        testing::segment(1, "Grace Baker met Grace Kowalczyk. Grace wrote, Grace Kowalczyk replied, Grace I know."),
        testing::segment(2, "Grace Kowalczyk signs as Grace Baker or as Grace Kowalczyk-Nowak.")};
    const auto& a = segments[0].text;
    const auto& b = segments[1].text;
    // "Grace" before "Baker" stays apart, since the longer name has no Baker in it. Before "wrote"
    // or "I" there is no other surname, so it merges. In the second text the first "Grace" stands
    // before the longer name's own surname and merges too, while "Kowalczyk-Nowak" counts as a
    // different surname and keeps the last one apart. The decision is thus made for each place and
    // not once for each key.
    std::vector<std::vector<Detection>> lists = {
        {det(0, "Grace", C::person), testing::detIn(a, "Grace Kowalczyk", C::person),
         det(static_cast<std::int64_t>(a.find(u"Grace wrote")), "Grace", C::person),
         det(static_cast<std::int64_t>(a.find(u"Grace I")), "Grace", C::person)},
        {det(0, "Grace", C::person), det(static_cast<std::int64_t>(b.find(u"Grace Baker")), "Grace", C::person),
         det(static_cast<std::int64_t>(b.find(u"Grace Kowalczyk-")), "Grace", C::person)},
    };
    const auto g = EntityGrouping::group(segments, lists, testing::fakeWordTests());
    std::vector<std::u16string> ids;
    for (const auto& f : g.findings) ids.push_back(f.entityID.string());
    EXPECT_EQ(ids, (std::vector<std::u16string>{u"person:grace", u"person:grace kowalczyk", u"person:grace kowalczyk",
                                                u"person:grace kowalczyk", u"person:grace kowalczyk",
                                                u"person:grace", u"person:grace"}));
}

// A person's full name whose key another category's text spelled first is still a longer name
// that a shorter one merges into, and a text seen again keeps the key of its own category.
TEST(EntityGrouping, APersonKeyFirstMadeByAnotherCategoryStillTakesShorterNames) {
    const std::vector<Segment> segments = {testing::segment(1, "Jordan Baker"), testing::segment(2, "Jordan Baker"),
                                           testing::segment(3, "Jordan"), testing::segment(4, "Jordan Baker")};
    // The location comes first, so its text makes the key "jordan baker" before any person does.
    // The second finding has to register the same key as a person's name, or "Jordan" would find
    // nothing longer to merge into. The last one repeats the location after the person and must
    // not take over the person's entity.
    std::vector<std::vector<Detection>> lists = {{det(0, "Jordan Baker", C::location)},
                                                 {det(0, "Jordan Baker", C::person)},
                                                 {det(0, "Jordan", C::person)},
                                                 {det(0, "Jordan Baker", C::location)}};
    const auto g = EntityGrouping::group(segments, lists, testing::fakeWordTests());
    std::vector<std::u16string> ids;
    for (const auto& f : g.findings) ids.push_back(f.entityID.string());
    EXPECT_EQ(ids, (std::vector<std::u16string>{u"location:jordan baker", u"person:jordan baker",
                                                u"person:jordan baker", u"location:jordan baker"}));
}

// One entity whose spellings, sources and details all outgrow a plain search, with the same
// texts as sources and as details: each list keeps its own distinct texts, in order, and repeats
// are dropped from each.
TEST(EntityGrouping, LongListsOfOneEntityKeepTheirOwnTexts) {
    constexpr std::size_t distinct = 12;
    std::vector<std::vector<Detection>> lists(1);
    std::vector<std::u16string> spellings;
    std::vector<std::u16string> labels;
    // Two rounds of twelve: the first brings the distinct texts and the second repeats each of
    // them once, so a repeat that is not recognised makes a list longer than twelve.
    for (std::size_t i = 0; i < 2 * distinct; ++i) {
        // Another mix of capitals each time: the key stays "acme ltd".
        std::string spelling = "acme ltd";
        // The bits of a number from 1 to 12 choose which of the first four letters become
        // capitals. 1 gives "Acme ltd", 3 gives "ACme ltd" and 12 gives "acME ltd". The shift is
        // done before the `&`, so each pass tests one bit.
        for (std::size_t b = 0; b < 4; ++b)
            if ((i % distinct + 1) >> b & 1) spelling[b] = static_cast<char>(spelling[b] - 'a' + 'A');
        const std::string label = "s" + std::to_string(i % distinct);
        // The same label is used as source and as detail. If the lists shared one record of texts
        // already seen, the second of them would miss its labels.
        Detection d = det(0, spelling, C::organization, 0.9, S::pattern, label);
        d.detail = u(label);
        lists[0].push_back(std::move(d));
        if (i < distinct) {
            spellings.push_back(u(spelling));
            labels.push_back(u(label));
        }
    }
    const std::vector<Segment> segments = {testing::segment(1, "acme ltd")};
    const auto g = EntityGrouping::group(segments, lists, testing::fakeWordTests());
    ASSERT_EQ(g.entities.size(), 1u);
    EXPECT_EQ(texts(g.entities[0].variants), spellings);
    EXPECT_EQ(texts(g.entities[0].sources), labels);
    EXPECT_EQ(texts(g.entities[0].details), labels);
    EXPECT_EQ(g.entities[0].occurrenceCount, static_cast<std::int64_t>(2 * distinct));
}

// Enough findings to be tallied in parts: entities recurring far apart, with growing texts,
// canonical variants, details, several sources and short names merging into longer ones.
TEST(EntityGrouping, SameGroupingWithAndWithoutWorkers) {
    std::vector<Segment> segments;
    std::vector<std::vector<Detection>> lists;
    for (int s = 0; s < 4000; ++s) {
        // Names repeat after 701 segments and phone numbers after 397, so the findings of one
        // entity lie far apart and fall into different parts when the work is divided.
        const std::string n = std::to_string(s % 701);
        // One name comes with and without the accent. The two have different keys, so the surname
        // with the same number may find more than one longer name to merge into.
        const std::string given = s % 3 ? "Grace" : "Gr\u00E2ce";
        const std::string name = given + " Kowalczyk" + n;
        const std::string text = name + " (" + (s % 2 ? "Mrs " : "") + "Kowalczyk" + n + ") +44 20 7946 " +
                                 std::to_string(s % 397) + ", " + n + "@example.com; Zo\u00EB" + n + " Ltd " +
                                 (s % 5 ? "" : "x") + " Grace";
        segments.push_back(testing::segment(s + 10, text));
        const auto& t = segments.back().text;
        const std::string phone = "+44 20 7946 " + std::to_string(s % 397);
        std::vector<Detection> list = {
            testing::detIn(t, name, C::person, 0.5 + (s % 4) / 10.0, S::model, s % 2 ? "model" : "rules.name"),
            testing::detIn(t, "Kowalczyk" + n, C::person, 0.6, S::heuristic, "propagation"),
            testing::detIn(t, phone, C::phone, 0.9, S::validated, "rules.phone"),
            testing::detIn(t, n + "@example.com", C::email, 0.99, S::validated, "rules.email"),
            testing::detIn(t, "Zo\u00EB" + n + " Ltd" + (s % 5 ? "" : " x"), C::organization, 0.7),
            det(static_cast<std::int64_t>(t.rfind(u"Grace")), "Grace", C::person, 0.6),
        };
        // Only each seventh segment has a detail, and of two kinds, so most findings add none and
        // the parts have to join the few that there are.
        if (s % 7 == 0) list[2].detail = s % 2 ? u"North America" : u"Europe";
        lists.push_back(std::move(list));
    }
    const auto alone = EntityGrouping::group(segments, lists, testing::fakeWordTests());
    // Makes sure that the texts have not fallen together into a few entities, which would leave
    // little to compare between the pools.
    EXPECT_GT(alone.entities.size(), 2000u);
    // Pools of other sizes cut the keys and the tally into other parts.
    for (const std::size_t threads : {1u, 3u, 7u}) {
        SCOPED_TRACE(threads);
        WorkerPool pool(threads);
        const auto parted = EntityGrouping::group(segments, lists, testing::fakeWordTests(), &pool);
        EXPECT_EQ(parted.findings, alone.findings);
        // Asserted, since the loop below walks both lists by one index and needs them to be
        // equally long.
        ASSERT_EQ(parted.entities, alone.entities);
        // Entities compare texts by their NFC form; the spellings kept must be the same too.
        for (std::size_t i = 0; i < alone.entities.size(); ++i) {
            EXPECT_EQ(parted.entities[i].text, alone.entities[i].text);
            EXPECT_EQ(parted.entities[i].variants, alone.entities[i].variants);
        }
        // The findings of one entity still share one id text.
        for (const auto& e : parted.entities)
            for (auto id : e.findingIDs)
                EXPECT_EQ(parted.findings[static_cast<std::size_t>(id)].entityID.data(),
                          parted.findings[static_cast<std::size_t>(e.findingIDs.front())].entityID.data());
    }
}

// Tables of cells, most without a detection, some with many: each finding keeps its own detection,
// number and cell, and each entity gathers the findings of its category and key in order, with
// and without workers (whose parts cut the cells elsewhere).
TEST(EntityGrouping, FindingsAndEntitiesOverCellsWithAndWithoutDetections) {
    using Cells = std::vector<std::vector<std::pair<std::string, C>>>;
    // Fills one cell in `every` with an e-mail and a company, and puts 300 more detections into
    // the `crowded` one. Their 40 spellings recur, as do the addresses after 97 numbers, so
    // entities gather findings from far apart and also many from a single cell.
    const auto many = [](std::size_t cellCount, std::size_t every, std::size_t crowded) {
        Cells cells(cellCount);
        for (std::size_t c = 0; c < cellCount; c += every)
            cells[c] = {{"x" + std::to_string(c % 97) + "@example.com", C::email}, {"Acme Ltd", C::organization}};
        for (std::size_t i = 0; i < 300; ++i)
            cells[crowded].push_back({"ACME " + std::to_string(i % 40) + " Ltd", C::organization});
        return cells;
    };
    // The cases go from no cells through empty ones at the start, in the middle and at the end to
    // a large table. In that one the crowded cell 1500 is no multiple of 7, so it holds only its
    // 300 company names, with empty cells around it.
    const std::vector<std::pair<std::string, Cells>> cases = {
        {"no cells", {}},
        {"one cell", {{{"a@example.com", C::email}}}},
        {"one cell without a detection", {{}}},
        {"empty cells around", {{}, {{"Acme Ltd", C::organization}}, {}, {}, {{"ACME  LTD", C::organization}}, {}}},
        {"many in one cell", {{}, many(1, 1, 0)[0], {}}},
        {"large table", many(3000, 7, 1500)},
    };
    for (const auto& [name, cells] : cases) {
        SCOPED_TRACE(name);
        std::vector<Segment> segments;
        std::vector<std::vector<Detection>> lists;
        for (std::size_t c = 0; c < cells.size(); ++c) {
            // Ids run 5, 8, 11 and so on, so a finding that was given the cell's index in place of
            // its id would be noticed.
            segments.push_back(testing::segment(static_cast<std::int64_t>(c) * 3 + 5, "cell"));
            auto& list = lists.emplace_back();
            for (const auto& [text, category] : cells[c]) list.push_back(det(0, text, category));
        }
        // Each finding's entity id and each entity's findings, worked out one by one.
        std::vector<std::u16string> ids;
        std::vector<std::u16string> entityOrder;
        std::unordered_map<std::u16string, std::vector<std::int64_t>> findingsOf;
        for (const auto& list : lists)
            for (const auto& d : list) {
                // The id is the category's raw value, a colon and the key. That is enough to tell
                // the entity here because no case holds a person, whose key could still be merged
                // into a longer name.
                const std::u16string id = unicode::ascii(rawValue(d.category)) + u':' +
                                          EntityKey::key(d.text, d.category, testing::fakeWordTests());
                // Has to stand before the next line, which creates the entry: only the first
                // finding of an id may add it to the order.
                if (!findingsOf.count(id)) entityOrder.push_back(id);
                findingsOf[id].push_back(static_cast<std::int64_t>(ids.size()));
                ids.push_back(id);
            }
        WorkerPool pool(3);
        // The expected lists are built once, outside this loop, so the run alone and the run on a
        // pool are both held against the same simple count and not just against each other.
        for (WorkerPool* workers : {static_cast<WorkerPool*>(nullptr), &pool}) {
            const auto g = EntityGrouping::group(segments, lists, testing::fakeWordTests(), workers);
            ASSERT_EQ(g.findings.size(), ids.size());
            std::size_t f = 0;
            for (std::size_t c = 0; c < lists.size(); ++c)
                for (const auto& d : lists[c]) {
                    EXPECT_EQ(g.findings[f].id, static_cast<std::int32_t>(f));
                    EXPECT_EQ(g.findings[f].segmentID, segments[c].id);
                    // The finding holds its detection as it was, with text, span and strength;
                    // only the entity id, the number and the segment are added.
                    EXPECT_EQ(g.findings[f].detection, d);
                    EXPECT_EQ(g.findings[f].entityID.string(), ids[f]);
                    ++f;
                }
            ASSERT_EQ(g.entities.size(), entityOrder.size());
            for (std::size_t e = 0; e < entityOrder.size(); ++e) {
                EXPECT_EQ(g.entities[e].id.string(), entityOrder[e]);
                EXPECT_EQ(g.entities[e].findingIDs, findingsOf[entityOrder[e]]);
                // Sized for its findings, not grown one by one.
                EXPECT_EQ(g.entities[e].findingIDs.capacity(), g.entities[e].findingIDs.size());
            }
            // The list of entities, too, is made at its final size, with no spare room left over.
            EXPECT_EQ(g.entities.capacity(), g.entities.size());
        }
    }
}

TEST(EntityGrouping, EmptyKeyStillFormsAnEntity) {
    const std::vector<Segment> segments = {testing::segment(1, "(;)")};
    // Trimming takes away all three signs, so the key is empty and the id ends at the colon. The
    // finding is still kept in an entity and not dropped.
    const auto g = EntityGrouping::group(segments, {{det(0, "(;)", C::organization)}}, testing::fakeWordTests());
    ASSERT_EQ(g.entities.size(), 1u);
    EXPECT_EQ(g.entities[0].id, u"organization:");
    EXPECT_TRUE(EntityGrouping::group({}, {}, testing::fakeWordTests()).findings.empty());
}

// Findings hold segment ids in 32 bits: those at the edges come out as they are, and a segment
// with findings whose id does not fit is refused rather than numbered wrongly.
TEST(EntityGrouping, SegmentIDsBeyond32BitsAreRefused) {
    // Both limits are held in 64 bits, so `top + 1` and `bottom - 1` below are real values just
    // outside the range and do not overflow.
    constexpr std::int64_t top = std::numeric_limits<std::int32_t>::max();
    constexpr std::int64_t bottom = std::numeric_limits<std::int32_t>::min();
    struct Case {
        std::int64_t id;
        bool withFinding;
        bool refused;
    };
    // Both edges are accepted and one step past either is refused. The last case has an id that is
    // too large but no finding in that segment, so nothing has to store the id and the grouping
    // goes through.
    const std::vector<Case> cases = {
        {top, true, false}, {bottom, true, false}, {top + 1, true, true}, {bottom - 1, true, true},
        {top + 1, false, false},
    };
    for (const auto& c : cases) {
        // The first segment always has a fitting id and a finding, so a refusal can only come from
        // the second one.
        const std::vector<Segment> segments = {testing::segment(2, "Ann Lee"), testing::segment(c.id, "Ann Lee")};
        std::vector<std::vector<Detection>> lists = {{det(0, "Ann Lee", C::person)}, {}};
        if (c.withFinding) lists[1].push_back(det(0, "Ann Lee", C::person));
        SCOPED_TRACE(c.id);
        if (c.refused) {
            EXPECT_THROW(EntityGrouping::group(segments, lists, testing::fakeWordTests()), DocumentError);
            continue;
        }
        const auto g = EntityGrouping::group(segments, lists, testing::fakeWordTests());
        ASSERT_EQ(g.findings.size(), c.withFinding ? 2u : 1u);
        EXPECT_EQ(g.findings[0].segmentID, 2);
        if (c.withFinding) {
            // Compared with the 64-bit id of the case, so a value cut off at 32 bits would show
            // here.
            EXPECT_EQ(g.findings[1].segmentID, c.id);
        }
    }
}

}  // namespace
}  // namespace tarnwick
