#include "core/scanning/Propagation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <tuple>
#include <type_traits>

#include "core/detection/DetectionEngine.hpp"
#include "core/detection/GuidedSearch.hpp"
#include "core/scanning/EntityGrouping.hpp"
#include "core/document/WorkerPool.hpp"
#include "tests/detection/TestSupport.hpp"
#include "tests/scanning/ScanningTestSupport.hpp"

namespace tarnwick {
namespace {

using C = EntityCategory;
using Propagation::Term;
using testing::det;
using testing::utf8;

// "<text> <category> <confidence> [part] [case] [capital] [common] [beside <companions>]"
std::string describe(const Term& t) {
    char confidence[16];
    std::snprintf(confidence, sizeof confidence, "%.2f", t.confidence);
    std::string s = utf8(t.text) + " " + std::string(rawValue(t.category)) + " " + confidence;
    if (t.isNamePart) s += " part";
    if (t.isCaseSensitive) s += " case";
    if (t.needsCapital) s += " capital";
    if (t.isCommonWord) s += " common";
    for (std::size_t i = 0; i < t.companions.size(); ++i) s += (i ? "+" : " beside ") + utf8(t.companions[i]);
    if (!t.spreads) s += " counted";
    return s;
}

std::set<std::string> describeAll(const std::vector<Term>& terms) {
    std::set<std::string> out;
    for (const auto& t : terms) out.insert(describe(t));
    return out;
}

TEST(PropagationTerms, WhichDetectionsBecomeTerms) {
    const auto words = testing::fakeWordTests();
    struct Case {
        std::string text;
        C category;
        double confidence;
        std::set<std::string> terms;
    };
    const std::vector<Case> cases = {
        {"Jane Smith", C::person, 0.49, {}},
        {"Acme", C::organization, 0.5, {"Acme organization 0.50 capital"}},
        {"Dr. Jane Smith", C::person, 0.9,
         {"Dr. Jane Smith person 0.90", "Jane person 0.70 part", "Smith person 0.70 part"}},
        {"Dr Smith", C::person, 0.9, {"Dr Smith person 0.90"}},
        {"Jane", C::person, 0.6, {"Jane person 0.60 capital"}},
        {" Jane Smith's\n", C::person, 0.6, {"Jane Smith's person 0.60", "Jane person 0.60 part", "Smith person 0.60 part"}},
        {"Anna Street Bank Junior", C::person, 0.8, {"Anna Street Bank Junior person 0.80", "Anna person 0.70 part"}},
        {"JANE SMITH", C::person, 0.8, {"JANE SMITH person 0.80"}},
        {"Al Li", C::person, 0.8, {"Al Li person 0.80"}},
        {"(O'Neil), Mary-Ann", C::person, 0.8,
         {"(O'Neil), Mary-Ann person 0.80", "O'Neil person 0.70 part", "Mary-Ann person 0.70 part"}},
        {"Li", C::person, 0.9, {"Li person 0.90 case"}},
        {"JS", C::person, 0.9, {"JS person 0.90 case"}},
        {"J", C::person, 0.9, {}},
        {"li", C::person, 0.9, {}},
        {"J.", C::person, 0.9, {}},
        {"von", C::person, 0.9, {}},
        {"Klaus von Bergen", C::person, 0.9,
         {"Klaus von Bergen person 0.90", "Klaus person 0.70 part", "Bergen person 0.70 part"}},
        {"Von Bergen", C::person, 0.9, {"Von Bergen person 0.90", "Bergen person 0.70 part"}},
        {"Will Mark Smith", C::person, 0.9,
         {"Will Mark Smith person 0.90", "Will person 0.70 part common beside Mark+Smith",
          "Mark person 0.70 part", "Smith person 0.70 part"}},
        {"May", C::person, 0.6, {"May person 0.60 case common"}},
        {"1234", C::organization, 0.9, {}},
        {"Rose", C::location, 0.9, {"Rose location 0.90 case common"}},
        {"12345", C::phone, 0.9, {}},
        {"123456", C::phone, 0.9, {"123456 phone 0.90"}},
        {"AB12", C::custom, 0.9, {"AB12 custom 0.90"}},
        {"abc", C::secret, 0.9, {}},
        {"Main Street", C::address, 0.9, {"Main Street address 0.90"}},
        {"Main Street", C::phone, 0.9, {}},
        {"a@bc", C::email, 0.9, {}},
        {"ab@cd", C::custom, 0.9, {"ab@cd custom 0.90"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describeAll(Propagation::terms({det(0, c.text, c.category, c.confidence)}, {}, words)), c.terms)
            << c.text;
}

TEST(PropagationTerms, NeverMaskWordsAndMergeRules) {
    const auto words = testing::fakeWordTests();
    EXPECT_EQ(describeAll(Propagation::terms({det(0, "Acme", C::organization), det(0, "ACME", C::organization),
                                              det(0, "Acme.", C::organization), det(0, "Bolt", C::organization)},
                                             {u" acme! "}, words)),
              (std::set<std::string>{"Bolt organization 0.90 capital"}));

    struct Case {
        const char* name;
        Term held;
        Term incoming;
        std::string kept;
    };
    const std::vector<Case> cases = {
        {"plain held of equal confidence stays", {u"Acme", C::organization, 0.8, false, false},
         {u"ACME", C::location, 0.8, false, false}, "Acme organization 0.80"},
        {"higher confidence replaces", {u"Acme", C::organization, 0.8, false, false},
         {u"ACME", C::location, 0.9, false, false}, "ACME location 0.90"},
        {"plain text replaces a name part of equal confidence", {u"smith", C::person, 0.7, true, false},
         {u"Smith", C::organization, 0.7, false, false}, "Smith organization 0.70"},
        {"a name part never replaces an equal one", {u"Smith", C::person, 0.7, true, false},
         {u"Smith", C::location, 0.7, true, false}, "Smith person 0.70 part"},
        {"case-sensitive held stays against a case-sensitive newcomer", {u"Rose", C::person, 0.9, false, true},
         {u"Rose", C::location, 0.9, false, true}, "Rose person 0.90 case"},
    };
    for (const auto& c : cases) {
        Propagation::TermTable table;
        table.merge(c.held);
        table.merge(c.incoming);
        ASSERT_EQ(table.terms().size(), 1u) << c.name;
        EXPECT_EQ(describe(table.terms()[0]), c.kept) << c.name;
    }
}

// The index holds no keys: where hashes meet, or differ only in bits it does not look at, the
// caller's test of the slot tells the keys apart, through growth and a copy into another index.
TEST(PropagationTerms, SlotIndexTellsKeysOfOneHashApart) {
    constexpr std::uint32_t count = 3000;
    const auto hashOf = [](std::uint32_t i) -> std::size_t {
        switch (i % 3) {
            case 0: return 42;
            case 1: return std::size_t{i} << 36;
            default: return i * 0x9E3779B97F4A7C15ULL;
        }
    };
    Propagation::SlotIndex index;
    for (std::uint32_t i = 0; i < count; ++i) index.insert(hashOf(i), i);
    Propagation::SlotIndex copy;
    copy.reserve(index.size());
    index.forEach([&](std::uint32_t tag, std::uint32_t slot) { copy.insertTagged(tag, slot); });
    for (const auto* held : {&index, &copy}) {
        ASSERT_EQ(held->size(), count);
        for (std::uint32_t i = 0; i < count; ++i)
            ASSERT_EQ(held->find(hashOf(i), [&](std::uint32_t slot) { return slot == i; }), i) << i;
        EXPECT_EQ(held->find(42, [](std::uint32_t) { return false; }), Propagation::SlotIndex::none);
    }
    index.clear();
    EXPECT_EQ(index.find(42, [](std::uint32_t) { return true; }), Propagation::SlotIndex::none);
}

// Terms worked out on a pool give the table that adding each detection in turn gives: the same
// terms in the same order, merged by the same rules, also when a detection recurs across parts.
TEST(PropagationTerms, AddingOnAPoolChangesNothing) {
    const std::vector<std::string> texts = {"Jane Smith", "Will Smith", "JANE SMITH", "Smith", "Dr. Anna Nowak",
                                            "anna nowak", "Rose", "Acme", "+44 20 7946 0958", "Li"};
    const C categories[] = {C::person, C::person, C::organization, C::location};
    const double confidences[] = {0.4, 0.5, 0.7, 0.9, std::nan("")};
    // Enough lists to be listed in parts.
    std::vector<std::vector<Detection>> lists(9000);
    std::uint64_t state = 5;
    auto next = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::size_t>(state >> 33);
    };
    for (auto& list : lists)
        for (std::size_t n = next() % 4; n > 0; --n)
            list.push_back(det(0, texts[next() % texts.size()], categories[next() % 4], confidences[next() % 5]));

    // Detections added one by one before and after the pool's share: some recur in it.
    const std::vector<Detection> before = {det(0, "Jane Smith", C::person, 0.9), det(0, "Acme", C::location, 0.7)};
    const std::vector<Detection> after = {det(0, "Will Smith", C::person, 0.5), det(0, "Kim Lee", C::person, 0.9)};
    Propagation::TermBuilder alone({u"rose"}, testing::fakeWordTests());
    for (const auto& d : before) alone.add(d);
    for (const auto& list : lists)
        for (const auto& d : list)
            if (!(d.confidence < Propagation::minimumConfidence)) alone.add(d);
    for (const auto& d : after) alone.add(d);
    ASSERT_GT(alone.table().terms().size(), 10u);
    for (std::size_t threads : {1, 3, 7}) {
        WorkerPool pool(threads);
        Propagation::TermBuilder shared({u"rose"}, testing::fakeWordTests());
        for (const auto& d : before) shared.add(d);
        shared.addAll(lists, &pool);
        // What the pool's share added is known as added before.
        for (const auto& d : after) EXPECT_EQ(shared.add(d), d.text == u"Kim Lee") << threads;
        // Compared as described: a NaN confidence equals nothing.
        ASSERT_EQ(shared.table().terms().size(), alone.table().terms().size()) << threads;
        for (std::size_t i = 0; i < alone.table().terms().size(); ++i)
            EXPECT_EQ(describe(shared.table().terms()[i]), describe(alone.table().terms()[i])) << threads;
    }

    // A batch of all the detections, low confidences too, answers the positions `add` answers
    // true for, and leaves the same table, also where it meets keys and detections added before.
    std::vector<const Detection*> all;
    for (const auto& list : lists)
        for (const auto& d : list) all.push_back(&d);
    Propagation::TermBuilder oneByOne({u"rose"}, testing::fakeWordTests());
    Propagation::TermBuilder batch({u"rose"}, testing::fakeWordTests());
    std::vector<std::size_t> firsts;
    for (const auto& d : before) {
        oneByOne.add(d);
        batch.add(d);
    }
    for (std::size_t i = 0; i < all.size(); ++i)
        if (oneByOne.add(*all[i])) firsts.push_back(i);
    WorkerPool pool(3);
    std::vector<char> whole;
    EXPECT_EQ(batch.addInOrder(all, &pool, &whole), firsts);
    // A detection said to give its whole text's term has its own term's key in the table; the
    // others (too unsure, a never-mask text, no term at all) give no term of that key.
    ASSERT_EQ(whole.size(), firsts.size());
    std::size_t wholes = 0;
    for (std::size_t n = 0; n < firsts.size(); ++n) {
        const Detection& d = *all[firsts[n]];
        const auto own = batch.ownTerm(d);
        ASSERT_TRUE(own) << utf8(d.text);
        const auto key = Propagation::TermTable::keyOf(*own);
        std::vector<Propagation::Term> given;
        for (const auto& t : Propagation::terms({d}, {u"rose"}, testing::fakeWordTests()))
            if (Propagation::TermTable::keyOf(t) == key) given.push_back(t);
        EXPECT_EQ(whole[n] != 0, !given.empty()) << utf8(d.text) << " " << d.confidence;
        if (whole[n]) {
            EXPECT_NE(batch.table().find(key), nullptr) << utf8(d.text);
        }
        wholes += whole[n] != 0;
    }
    EXPECT_GT(wholes, 0u);
    EXPECT_LT(wholes, firsts.size());
    // A last batch, which lets its records go, answers the same and leaves the same table, every
    // term found under its key.
    Propagation::TermBuilder last({u"rose"}, testing::fakeWordTests());
    for (const auto& d : before) last.add(d);
    std::vector<char> lastWhole;
    EXPECT_EQ(last.addInOrder(all, &pool, &lastWhole, Propagation::TermBuilder::Batch::last), firsts);
    EXPECT_EQ(lastWhole, whole);
    for (const auto& t : oneByOne.table().terms()) {
        const auto* held = last.table().find(Propagation::TermTable::keyOf(t));
        ASSERT_NE(held, nullptr) << utf8(t.text);
        EXPECT_EQ(describe(*held), describe(t));
    }
    const auto batchTerms = batch.takeTerms();
    const auto lastTerms = last.takeTerms();
    ASSERT_EQ(batchTerms.size(), oneByOne.table().terms().size());
    ASSERT_EQ(lastTerms.size(), oneByOne.table().terms().size());
    for (std::size_t i = 0; i < batchTerms.size(); ++i) {
        EXPECT_EQ(describe(batchTerms[i]), describe(oneByOne.table().terms()[i]));
        EXPECT_EQ(describe(lastTerms[i]), describe(oneByOne.table().terms()[i]));
    }
}

// A repeat is known by its text, category and confidence, not by the detection that holds the
// text: the detection added first may be gone when an equal one comes, one by one or in a batch.
TEST(PropagationTerms, RepeatsAreKnownByTextCategoryAndConfidence) {
    struct Case {
        double firstConfidence;
        const char* text;
        C category;
        double confidence;
        bool isNew;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {0.9, "Jane Smith", C::person, 0.9, false},
        {nan, "Jane Smith", C::person, nan, false},
        {0.9, "Jane Smith", C::organization, 0.9, true},
        {0.9, "Jane Smith", C::person, 0.8, true},
        {0.9, "Jane  Smith", C::person, 0.9, true},
        {0.9, "jane smith", C::person, 0.9, true},
        {0.9, "Jane Smit", C::person, 0.9, true},
        {0.9, "Jane Smith ", C::person, 0.9, true},
    };
    WorkerPool pool(3);
    for (const auto& c : cases) {
        for (const auto batch : {Propagation::TermBuilder::Batch::more, Propagation::TermBuilder::Batch::last}) {
            Propagation::TermBuilder oneByOne({}, testing::fakeWordTests());
            Propagation::TermBuilder inBatch({}, testing::fakeWordTests());
            {
                const Detection first = det(0, "Jane Smith", C::person, c.firstConfidence);
                oneByOne.add(first);
                inBatch.add(first);
            }
            EXPECT_EQ(oneByOne.add(det(0, c.text, c.category, c.confidence)), c.isNew) << c.text;
            // Each with a text of its own, enough to be worked out in parts.
            std::vector<Detection> repeats;
            for (int i = 0; i < 2000; ++i) repeats.push_back(det(0, c.text, c.category, c.confidence));
            std::vector<const Detection*> all;
            for (const auto& d : repeats) all.push_back(&d);
            const std::vector<std::size_t> firsts = inBatch.addInOrder(all, &pool, nullptr, batch);
            EXPECT_EQ(firsts, c.isNew ? std::vector<std::size_t>{0} : std::vector<std::size_t>{}) << c.text;
            EXPECT_EQ(describeAll(inBatch.takeTerms()), describeAll(oneByOne.takeTerms())) << c.text;
        }
    }
}

// Batches in a row on a pool answer, each, the positions for which adding the detections in
// turn answers true, and leave the same table: what an earlier batch made is no longer new, and a
// repeat of it merges into the slot it was given there.
TEST(PropagationTerms, BatchesInARowAnswerAsAddingInTurn) {
    const std::vector<std::string> texts = {"Jane Smith", "Will Smith", "Smith", "Anna Nowak", "Acme Ltd",
                                            "+44 20 7946 0958", "Kim Lee", "Rose", "Mark Rose"};
    const C categories[] = {C::person, C::organization};
    const double confidences[] = {0.5, 0.7, 0.9};
    std::uint64_t state = 11;
    auto next = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::size_t>(state >> 33);
    };
    // Each batch repeats most of what came before and brings a few texts of its own.
    std::vector<std::vector<Detection>> batches(3);
    for (std::size_t b = 0; b < batches.size(); ++b)
        for (int i = 0; i < 3000; ++i) {
            std::string text = texts[next() % texts.size()];
            if (next() % 50 == 0) text += " " + std::to_string(b * 100 + next() % 20);
            batches[b].push_back(det(0, text, categories[next() % 2], confidences[next() % 3]));
        }
    Propagation::TermBuilder oneByOne({u"rose"}, testing::fakeWordTests());
    Propagation::TermBuilder inBatches({u"rose"}, testing::fakeWordTests());
    WorkerPool pool(3);
    for (std::size_t b = 0; b < batches.size(); ++b) {
        std::vector<std::size_t> firsts;
        std::vector<const Detection*> all;
        for (std::size_t i = 0; i < batches[b].size(); ++i) {
            if (oneByOne.add(batches[b][i])) firsts.push_back(i);
            all.push_back(&batches[b][i]);
        }
        ASSERT_FALSE(firsts.empty());
        const auto batch = b + 1 == batches.size() ? Propagation::TermBuilder::Batch::last
                                                   : Propagation::TermBuilder::Batch::more;
        EXPECT_EQ(inBatches.addInOrder(all, &pool, nullptr, batch), firsts) << b;
    }
    const auto terms = inBatches.takeTerms();
    const auto expected = oneByOne.takeTerms();
    ASSERT_EQ(terms.size(), expected.size());
    for (std::size_t i = 0; i < terms.size(); ++i) EXPECT_EQ(describe(terms[i]), describe(expected[i])) << i;
}

TEST(Propagation, WordUnits) {
    // The last units of the plane too: the table is filled from ranges that end there.
    for (char16_t c : {u'a', u'Z', u'0', u'\u00E9', u'\u0301', u'\u00BD', u'\u216B', u'\u0661', char16_t{0xD83D},
                       char16_t{0xDE00}, u'\uFF19', u'\uFFDC'})
        EXPECT_TRUE(Propagation::isWordUnit(c)) << static_cast<int>(c);
    for (char16_t c : {u'_', u'@', u'.', u' ', u'-', u'\u00A0', u'\u2019', u'\uFFFF', u'$', u'\uFFFD', u'\uFFEE'})
        EXPECT_FALSE(Propagation::isWordUnit(c)) << static_cast<int>(c);
}

// Keys split words where graphemes part them: whitespace that a mark or a prepended character
// holds in one grapheme with a neighbour parts nothing.
TEST(Propagation, WordKeysSplitWhereGraphemesDo) {
    const std::vector<std::u16string> texts = {
        u"Zo\u00EB  M\u00FCller", u"\u0141ukasz\tNowak\r\nJr", u"Stra\u00DFe\u3000Eins\u2028Zwei",
        u"a \u0301b", u"\u00E9\u0301 x", u"x\u0600 y", u"x \u200Dy", u"\u00A0\u00E9t\u00E9\u00A0",
        u"\u0130pek \u00C7el\u0131k", char16_t{0xD83D} + std::u16string(u" \u00E9 ") + char16_t{0xDE00},
        // Latin letters below U+0250 that lower-case unit for unit, and those that do not (U+0130,
        // U+023A to U+2C65); the Latin whitespace U+0085 and U+00A0 beside ASCII separators.
        u"D\u0104BROWSKI\u0085\u00C9va\u00A0\u00A0\u01C4x\x1C\u01F1", u"\u023ADAMS \u00DF\u00C6",
        u"\u00C0 \u0130 \u0049", std::u16string(u"x\0Y \u00D8", 5)};
    // Every unit of the Latin range in a word, and standing between two.
    std::vector<std::u16string> all = texts;
    for (char16_t c = 0; c < 0x250; ++c) {
        all.push_back(u"Ab" + std::u16string(1, c) + u"C d");
        all.push_back(u"E " + std::u16string(1, c) + u" F");
    }
    for (const auto& text : all) {
        std::u16string joined;
        for (const auto& word : whitespaceSplit(text)) joined += (joined.empty() ? u"" : u" ") + word;
        EXPECT_EQ(Propagation::wordKey(text, false), unicode::nfc(joined)) << utf8(text);
        EXPECT_EQ(Propagation::wordKey(text, true), unicode::nfc(unicode::lowercased(joined))) << utf8(text);
        // A compiled entry holds the same words, lower-cased one by one, between separator units.
        std::vector<std::u16string> lowered;
        for (const auto& word : whitespaceSplit(text)) lowered.push_back(unicode::lowercased(word));
        for (const bool part : {false, true}) {
            const auto compiled = Propagation::compile({Term{text, C::email, 0.9, part, false}});
            if (!compiled) continue;
            std::u16string units;
            for (const auto& word : part ? whitespaceSplit(text) : lowered)
                units += (units.empty() ? u"" : std::u16string(1, Propagation::separatorUnit)) + word;
            ASSERT_EQ(compiled->byFirstWord.size(), 1u);
            EXPECT_EQ(compiled->unitsOf(compiled->byFirstWord.begin()->second.front()), units) << utf8(text) << part;
        }
    }
}

TEST(Propagation, CompileOrdersLongerEntriesAndWholeTextsFirst) {
    EXPECT_FALSE(Propagation::compile({}).has_value());
    EXPECT_FALSE(Propagation::compile({Term{u"-- !", C::custom, 0.9, false, false}}).has_value());
    const auto compiled = Propagation::compile({Term{u"Jane", C::person, 0.7, true, false},
                                                Term{u"jane", C::organization, 0.8, false, false},
                                                Term{u"Jane  Smith", C::person, 0.9, false, false},
                                                Term{u"+1 212", C::phone, 0.9, false, false}});
    ASSERT_TRUE(compiled.has_value());
    const auto& jane = compiled->byFirstWord.at(u"jane");
    ASSERT_EQ(jane.size(), 3u);
    EXPECT_EQ(compiled->unitsOf(jane[0]), std::u16string(u"jane\uFFFFsmith"));
    EXPECT_EQ(compiled->termOf(jane[1]).category, C::organization);
    EXPECT_EQ(compiled->unitsOf(jane[2]), u"Jane");
    const auto& phone = compiled->byFirstWord.at(u"1");
    EXPECT_EQ(phone[0].lead, 1u);
    EXPECT_EQ(compiled->unitsOf(phone[0]), std::u16string(u"+1\uFFFF212"));
}

TEST(PropagationFind, WholeWordsOnly) {
    const std::vector<Term> terms = {
        {u"Smith", C::person, 0.7, true, false},
        {u"Jane Smith", C::person, 0.9, false, false},
        {u"Jane", C::person, 0.7, true, false},
        {u"ACME LTD", C::organization, 0.8, false, false},
        {u"Rose", C::person, 0.8, false, true},
        {u"+1 212 555 010", C::phone, 0.95, false, false},
        {u"\u0130zmir Holding", C::organization, 0.9, false, false},
        {u"Acme Inc ))", C::organization, 0.9, false, false},
        {u")) Jones", C::organization, 0.9, false, false},
    };
    const auto compiled = Propagation::compile(terms);
    ASSERT_TRUE(compiled.has_value());
    struct Case {
        std::u16string text;
        std::vector<std::string> found;
    };
    const std::vector<Case> cases = {
        {u"Smithson xSmith j.smith Smith_ Smith@x Smith.com smith", {}},
        {u"(Smith) and Smith.", {"1+5 'Smith' 0.70 heuristic Part of a name found elsewhere in this file",
                                 "12+5 'Smith' 0.70 heuristic Part of a name found elsewhere in this file"}},
        {u"Jane  Smith|Jane\nSmith", {"0+11 'Jane  Smith' 0.90 structural", "12+10 'Jane\nSmith' 0.90 structural"}},
        {u"JaneSmith Jane-Smith",
         {"10+4 'Jane' 0.70 heuristic Part of a name found elsewhere in this file",
          "15+5 'Smith' 0.70 heuristic Part of a name found elsewhere in this file"}},
        {u"jane smith", {"0+10 'jane smith' 0.90 structural"}},
        {u"Acme Ltd, acme ltd.", {"0+8 'Acme Ltd' 0.80 structural", "10+8 'acme ltd' 0.80 structural"}},
        {u"Rose rose ROSE", {"0+4 'Rose' 0.80 structural"}},
        // A number that starts with "+" needs no boundary before it.
        {u"call +1 212 555 010. x+1 212 555 010 .+1 212 555 010",
         {"5+14 '+1 212 555 010' 0.95 structural", "22+14 '+1 212 555 010' 0.95 structural",
          "38+14 '+1 212 555 010' 0.95 structural"}},
        {u"\u0130ZMIR HOLDING and \u0130zmir holding", {"0+13 '\u0130ZMIR HOLDING' 0.90 structural",
                                                       "18+13 '\u0130zmir holding' 0.90 structural"}},
        {u"Acme Inc )) Jones", {"0+11 'Acme Inc ))' 0.90 structural"}},
        {u"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(testing::summaries(Propagation::find(c.text, *compiled)), c.found) << utf8(c.text);

    const auto found = Propagation::find(u"see Smith", *compiled);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].source, u"propagation");
    EXPECT_EQ(found[0].category, C::person);
}

TEST(PropagationFind, TermsFoundAcrossSegments) {
    const auto words = testing::fakeWordTests();
    const auto compiled = Propagation::compile(
        Propagation::terms({det(0, "Dr. Jane Smith", C::person, 0.9), det(0, "jane@example.com", C::email, 0.99)},
                           {}, words));
    ASSERT_TRUE(compiled.has_value());
    EXPECT_EQ(testing::summaries(Propagation::find(u"Mail JANE@EXAMPLE.COM or ask smith, Smith or DR. JANE SMITH", *compiled)),
              (std::vector<std::string>{
                  "5+16 'JANE@EXAMPLE.COM' 0.99 structural",
                  "36+5 'Smith' 0.70 heuristic Part of a name found elsewhere in this file",
                  "45+14 'DR. JANE SMITH' 0.90 structural"}));
}

// A name whose words are also ordinary words is found only where it stands as a name.
TEST(PropagationFind, NamesThatAreWordsOnlyWhereTheyAreNames) {
    struct Case {
        std::vector<std::string> names;
        std::u16string text;
        std::vector<std::string> found;
    };
    const std::vector<Case> cases = {
        {{"Will Smith"}, u"Will you call him back? I will. Smith will.", {"Smith"}},
        {{"Will Smith"},
         u"Smith Will and Will Smith and Will\u00A0Smith, Smith, Will",
         {"Smith", "Will", "Will Smith", "Will\u00A0Smith", "Smith"}},
        {{"Will Smith"}, u"Smith\nWill Smith\tWill", {"Smith", "Will Smith"}},
        {{"May"}, u"May I ask? Ask May. Hi,May may.\nMay", {"May"}},
        {{"Dane"}, u"Zaktualizowali\u015Bmy dane. Dane said DANE", {"Dane", "DANE"}},
        {{"Klaus von Bergen"}, u"Anmeldung von Bergen, von Klaus", {"Bergen", "Klaus"}},
        {{"JS", "MK"}, u"Action: JS to send the draft to MK. app.js, js and Js", {"JS", "MK"}},
    };
    for (const auto& c : cases) {
        std::vector<Detection> detections;
        for (const auto& n : c.names) detections.push_back(det(0, n, C::person, 0.9));
        const auto compiled = Propagation::compile(Propagation::terms(detections, {}, testing::fakeWordTests()));
        ASSERT_TRUE(compiled.has_value());
        std::vector<std::string> found;
        for (const auto& d : Propagation::find(c.text, *compiled)) found.push_back(utf8(d.text));
        EXPECT_EQ(found, c.found) << utf8(c.text);
    }
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

// The standard word tests are the detection library's lists.
TEST(PropagationTerms, StandardTitlesAreDropped) {
    EXPECT_EQ(describeAll(Propagation::terms({det(0, "Herr Anna Kowalska", C::person, 0.9)})),
              (std::set<std::string>{"Herr Anna Kowalska person 0.90", "Anna person 0.70 part",
                                     "Kowalska person 0.70 part"}));
    EXPECT_EQ(utf8(EntityKey::key(u"Herr Kowalski's", C::person)), "kowalski");
}

// The search with every entry of a first word (or, for glueing entries, of a first piece) tried in
// turn, as the index lists them.
std::vector<Detection> findByTryingEveryEntry(std::u16string_view text, const Propagation::Compiled& compiled) {
    using Propagation::isWordUnit;
    auto joiner = [](char16_t c) { return c == u'.' || c == u'@' || c == u'_'; };
    auto digit = [](char16_t c) {
        return (c < 0xD800 || c > 0xDFFF) && (unicode::isDecimalDigit(c) || unicode::isNumeric(c));
    };
    auto kindChange = [&](std::size_t at) {
        return at > 0 && at < text.size() && isWordUnit(text[at - 1]) && isWordUnit(text[at]) &&
               digit(text[at - 1]) != digit(text[at]);
    };
    std::vector<Detection> found;
    std::size_t p = 0, lastEnd = 0;
    // The end of the first entry of the list that stands at `word`, or nothing.
    auto firstOf = [&](const std::vector<const Propagation::Compiled::Entry*>& list, std::size_t word, bool wordStart,
                       bool joined) -> std::optional<std::size_t> {
        for (const auto* listed : list) {
            const auto& entry = *listed;
            if ((wordStart && joined && entry.lead == 0) || (!wordStart && entry.lead != 0)) continue;
            if (entry.lead > word) continue;
            const std::size_t s = word - entry.lead;
            if (s < lastEnd) continue;
            if (entry.lead != 0 && !entry.glues && s != 0 && (isWordUnit(text[s - 1]) || joiner(text[s - 1])))
                continue;
            const auto end = Propagation::match(compiled, entry, text, s);
            if (!end) continue;
            const std::size_t e = *end;
            if (e < text.size() && !(entry.glues && !isWordUnit(compiled.unitsOf(entry).back()))) {
                if (isWordUnit(text[e]) ? !(entry.glues && kindChange(e))
                                        : (text[e] == u'@' || text[e] == u'_' ||
                                           (text[e] == u'.' && e + 1 < text.size() && isWordUnit(text[e + 1]))))
                    continue;
            }
            const Term& term = compiled.termOf(entry);
            if (!Propagation::fitsContext(term, text, s, e)) continue;
            found.push_back(Propagation::occurrence(text, s, e, term));
            lastEnd = e;
            return e;
        }
        return std::nullopt;
    };
    while (p < text.size()) {
        if (!isWordUnit(text[p])) {
            ++p;
            continue;
        }
        std::size_t q = p;
        while (q < text.size() && isWordUnit(text[q])) ++q;
        const bool runStart = p == 0 || !isWordUnit(text[p - 1]);
        const bool joined = p != 0 && joiner(text[p - 1]);
        std::optional<std::size_t> end;
        std::size_t at = p;
        if (runStart && !joined) {
            const auto list = compiled.byFirstWord.find(unicode::lowercased(text.substr(p, q - p)));
            if (list != compiled.byFirstWord.end()) {
                std::vector<const Propagation::Compiled::Entry*> entries;
                for (const auto& entry : list->second) entries.push_back(&entry);
                end = firstOf(entries, p, true, false);
            }
        }
        bool changes = false;
        for (std::size_t k = p + 1; k < q; ++k) changes = changes || kindChange(k);
        for (std::size_t k = p; k < q && !end; ++k) {
            const bool tried = k == p && runStart ? joined || changes : kindChange(k);
            if (!tried) continue;
            std::size_t m = k + 1;
            while (m < q && !kindChange(m)) ++m;
            const auto list = compiled.byFirstPiece.find(unicode::lowercased(text.substr(k, m - k)));
            if (list != compiled.byFirstPiece.end()) end = firstOf(list->second, k, k == p && runStart, joined);
            at = k;
        }
        p = end ? std::max(at + 1, *end) : q;
    }
    return found;
}

// Entries that share a first word are passed over once the text rules them out (by the unit after
// that word, or by the letters and digits that follow it); the search must still find exactly what
// trying each of them finds.
TEST(PropagationFind, SkippingEntriesChangesNothing) {
    const std::vector<std::string> givens = {"Anna", "ANNA", "Zoë", "Łukasz", "Straße", "İpek", "Kelvin"};
    const std::vector<std::string> families = {"Kowalski", "Smith", "Müller", "O'Neil", "Keller-Brown",
                                               "Nowak", "Smithson", "KOWALSKA", "de Vries", "Ng",
                                               // Lower-cased beyond U+024F, or by a context
                                               "Ⱥdams", "ΟΔΥΣΣΕΑΣ", "Çelik", "Żółć"};
    std::vector<Detection> detections;
    for (const auto& g : givens)
        for (const auto& f : families) {
            detections.push_back(det(0, g + " " + f, C::person, 0.9));
            detections.push_back(det(0, g + "." + f + "@example.com", C::email, 0.95));
            // The same letters and digits as the name: both narrow alike.
            detections.push_back(det(0, g + "-" + f, C::person, 0.9));
            // A handle, which may follow a joiner: "x.@Anna_Smith".
            detections.push_back(det(0, "@" + g + "_" + f, C::email, 0.9));
        }
    // Forty numbers behind one prefix, and one written with a no-break space.
    for (int n = 0; n < 40; ++n) detections.push_back(det(0, "+44 20 7946 0" + std::to_string(100 + n * 7), C::phone, 0.9));
    // Numbers that begin others ("37", "370", "3700"), so that some end where longer ones go on.
    for (int n = 0; n < 60; ++n) detections.push_back(det(0, "+44 20 7946 " + std::to_string(n * 37), C::phone, 0.9));
    detections.push_back(det(0, "+44 20\u00A07946 0999", C::phone, 0.9));
    detections.push_back(det(0, "ANNA-Marie", C::person, 0.9));
    // Compiled from a list it copies; on the pool below, from one it takes over.
    const std::vector<Term> terms = Propagation::terms(detections, {}, testing::fakeWordTests());
    const auto compiled = *Propagation::compile(terms);

    std::uint64_t state = 11;
    auto next = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::size_t>(state >> 33);
    };
    const std::vector<std::string> glue = {" ", "  ", "\n", ".", ", ", "@", "-", "_", "'", " and ", " \u00A0", " é ", std::string(150, ' '), "", "7", "x"};
    // Names whose letters lower-case past U+024F, as written and in capitals; one a letter away
    // from a name.
    std::string text = "Zoë Ⱥdams, ZOË ȺDAMS, Anna Ⱥdams; ANNA ΟΔΥΣΣΕΑΣ. Zoë Müllen, ANNA MÜLLEN. ";
    while (text.size() < 200'000) {
        switch (next() % 6) {
            case 0: text += givens[next() % givens.size()]; break;
            case 1: text += families[next() % families.size()]; break;
            case 2: text += "example.com"; break;
            case 3:
                text += "+44 20" + std::string(next() % 3 ? " " : "\u00A0") + "7946 " +
                        (next() % 2 ? "0" + std::to_string(100 + next() % 300) : std::to_string(next() % 2400));
                break;
            case 4: {
                // A Kelvin sign, lower-cased to k; letters whose case forms lie on either side of U+0250.
                const char* other[] = {"anna", "\u212Aowalski", "ⱥdams", "οδυσσεας", "ÇELIK", "żółć", "Anna Ⱥ"};
                text += other[next() % 7];
                break;
            }
            default: text += "the"; break;
        }
        text += glue[next() % glue.size()];
    }
    const std::u16string t = u(text);
    std::vector<Detection> expected;
    {
        // Matching without its shortcuts too.
        guided::PlainSearchScope plain;
        expected = findByTryingEveryEntry(t, compiled);
    }
    EXPECT_GT(expected.size(), 1000u);
    EXPECT_EQ(Propagation::find(t, compiled), expected);
    // Compiled on a pool: the same lists in the same order.
    WorkerPool pool(3);
    const auto onPool = *Propagation::compile(Propagation::terms(detections, {}, testing::fakeWordTests()), &pool);
    const auto unitsOf = [](const Propagation::Compiled& c, const auto& lists) {
        std::map<std::u16string, std::vector<std::u16string>> out;
        for (const auto& [key, list] : lists)
            for (const auto& entry : list) {
                if constexpr (std::is_pointer_v<std::decay_t<decltype(entry)>>) out[key].emplace_back(c.unitsOf(*entry));
                else out[key].emplace_back(c.unitsOf(entry));
            }
        return out;
    };
    EXPECT_EQ(unitsOf(onPool, onPool.byFirstWord), unitsOf(compiled, compiled.byFirstWord));
    EXPECT_EQ(unitsOf(onPool, onPool.byFirstPiece), unitsOf(compiled, compiled.byFirstPiece));
    EXPECT_EQ(Propagation::find(t, onPool), expected);

    // Each entry matched at each word start of the text's beginning, with and without shortcuts.
    std::size_t differences = 0;
    for (const auto& [word, list] : compiled.byFirstWord)
        for (const auto& entry : list)
            for (std::size_t at = 0; at < 2000; ++at) {
                if (at > 0 && Propagation::isWordUnit(t[at - 1])) continue;
                const auto fast = Propagation::match(compiled, entry, t, at);
                guided::PlainSearchScope plain;
                if (Propagation::match(compiled, entry, t, at) != fast) ++differences;
            }
    EXPECT_EQ(differences, 0u);
}

// Enough terms to be compiled in parts: every list, its order and its narrowing as compiled alone.
TEST(Propagation, CompilingInPartsChangesNothing) {
    std::vector<Term> terms;
    for (int n = 0; n < 3000; ++n) {
        const std::string k = std::to_string(n % 1300);
        terms.push_back(Term{u("Anna Kowalsk" + k), C::person, 0.9, false, false});
        terms.push_back(Term{u("Kowalsk" + k), C::person, 0.7, true, false});
        terms.push_back(Term{u("+44 20 7946 " + std::to_string(n)), C::phone, 0.9, false, false});
        terms.push_back(Term{u("anna" + k + "@example.com"), C::email, n % 2 ? 0.9 : 0.95, false, false});
        terms.push_back(Term{u("@anna" + k), C::email, 0.9, false, false});
    }
    const auto alone = *Propagation::compile(terms);
    WorkerPool pool(5);
    const auto parted = *Propagation::compile(terms, &pool);
    const auto describeEntry = [](const Propagation::Compiled& c, const Propagation::Compiled::Entry& e) {
        return describe(c.termOf(e)) + "|" + utf8(c.unitsOf(e)) + "|" + std::to_string(e.lead) + (e.glues ? "|glues" : "") +
               (e.exact ? "|exact" : "");
    };
    // The first-word lists hold entries, the first-piece lists point at them.
    const auto describeLists = [&](const Propagation::Compiled& c, const auto& lists) {
        std::map<std::u16string, std::vector<std::string>> out;
        for (const auto& [key, list] : lists)
            for (const auto& e : list) {
                if constexpr (std::is_pointer_v<std::decay_t<decltype(e)>>) out[key].push_back(describeEntry(c, *e));
                else out[key].push_back(describeEntry(c, e));
            }
        return out;
    };
    EXPECT_EQ(describeLists(parted, parted.byFirstWord), describeLists(alone, alone.byFirstWord));
    EXPECT_EQ(describeLists(parted, parted.byFirstPiece), describeLists(alone, alone.byFirstPiece));
    EXPECT_EQ(describeLists(parted, parted.ledByFirstPiece), describeLists(alone, alone.ledByFirstPiece));
    // Only the handles may follow a joiner; the numbers' "+" keeps them out.
    EXPECT_EQ(alone.ledByFirstPiece.size(), 1u);
    EXPECT_EQ(alone.ledByFirstPiece.at(u"anna").size(), 3000u);
    EXPECT_GT(alone.byFirstWord.at(u"anna").size(), 1000u);
    EXPECT_EQ(parted.firstWordBits, alone.firstWordBits);
    ASSERT_EQ(parted.narrowing.size(), alone.narrowing.size());
    for (const auto& [word, n] : alone.narrowing) {
        const auto& p = parted.narrowing.at(word);
        EXPECT_EQ(p.units, n.units);
        EXPECT_EQ(p.always, n.always);
        EXPECT_EQ(p.shared, n.shared);
        ASSERT_EQ(p.skeletons.size(), n.skeletons.size());
        for (std::size_t i = 0; i < n.skeletons.size(); ++i) EXPECT_EQ(p.skeletons[i].position, n.skeletons[i].position);
    }
}

// What the search finds over a table of term lists, compiled from a list it copies, from one it
// takes over, and in parts on a pool: every way of compiling finds the same.
TEST(PropagationFind, EveryCompileFindsTheSame) {
    // A first word that heads most entries, enough of them to be compiled in parts.
    std::vector<Term> many;
    for (int n = 0; n < 2500; ++n) many.push_back(Term{u("Anna " + std::to_string(n) + "x"), C::person, 0.9, false, false});
    many.push_back(Term{u"Anna", C::person, 0.7, true, false});
    many.push_back(Term{u"Kowalska", C::person, 0.7, true, false});
    for (int n = 0; n < 2500; ++n) many.push_back(Term{u("+44 20 " + std::to_string(n)), C::phone, 0.9, false, false});
    const std::u16string astral = u"\U0001D49Cda \U0001F600"; // letters and a sign beyond the BMP
    struct Case {
        std::vector<Term> terms;
        std::u16string text;
        std::vector<std::string> found;
    };
    const std::vector<Case> cases = {
        {{Term{astral, C::person, 0.9, false, false}, Term{u"\U0001D49Cda", C::person, 0.7, true, false},
          Term{u"\U00010400\U00010401 Ng", C::person, 0.9, false, false}},
         astral + u", \U0001D49Cda; \U0001D49CDA " + astral.substr(0, 4) + u" \U00010428\U00010429 NG \U00010400\U00010429 ng",
         {"0 \U0001D49Cda \U0001F600 person", "9 \U0001D49Cda person part", "20 \U0001D49Cda person part",
          "25 \U00010428\U00010429 NG person", "33 \U00010400\U00010429 ng person"}},
        // Differing only in case: a plain, a case-sensitive and a name-part term.
        {{Term{u"Mark Lee", C::person, 0.9, false, false}, Term{u"MARK", C::organization, 0.8, false, true},
          Term{u"mark", C::person, 0.7, true, false}},
         u"mark lee, MARK LEE. MARK, Mark, mark and Mark Leeds",
         {"0 mark lee person", "10 MARK LEE person", "20 MARK organization", "32 mark person part"}},
        // The same units, case-sensitive and as a name part: the whole text comes first.
        {{Term{u"Li", C::person, 0.7, true, false}, Term{u"Li", C::person, 0.9, false, true},
          Term{u"li wei", C::person, 0.9, false, false}},
         u"Li, LI, li; Li Wei and LI WEI",
         {"0 Li person", "12 Li Wei person", "23 LI WEI person"}},
        {{Term{u"Jane", C::person, 0.9, false, false}, Term{u"Jane Ann Smith", C::person, 0.9, false, false},
          Term{u"Jane Ann", C::person, 0.8, false, false}},
         u"Jane Ann Smith, Jane Ann Smithson, jane ann, JANE",
         {"0 Jane Ann Smith person", "16 Jane Ann person", "35 jane ann person", "45 JANE person"}},
        {many, u"Anna 17x, anna 2499X; +44 20 2499 and +44 20 24990, Anna Kowalska, Anna 7",
         {"0 Anna 17x person", "10 anna 2499X person", "22 +44 20 2499 phone", "52 Anna person part",
          "57 Kowalska person part", "67 Anna person part"}},
    };
    const auto found = [](std::u16string_view text, const Propagation::Compiled& compiled) {
        std::vector<std::string> out;
        for (const auto& d : Propagation::find(text, compiled))
            out.push_back(std::to_string(d.span.location) + " " + utf8(d.text) + " " + std::string(rawValue(d.category)) +
                          (d.strength == DetectionStrength::heuristic ? " part" : ""));
        return out;
    };
    WorkerPool pool(3);
    for (const auto& c : cases) {
        std::vector<Propagation::Compiled> ways;
        ways.push_back(*Propagation::compile(c.terms));
        ways.push_back(*Propagation::compile(std::vector<Term>(c.terms)));
        ways.push_back(*Propagation::compile(std::vector<Term>(c.terms), &pool));
        for (const auto& compiled : ways) EXPECT_EQ(found(c.text, compiled), c.found) << utf8(c.text);
    }
}

// A word is read once where it starts: its end, its lower-cased hash, whether a letter meets a
// digit in it; its list is found by that hash, and its narrowing skips the units the word showed.
// Each case is searched and counted as with the plain lookup, and as by trying every entry.
TEST(PropagationFind, ReadingEachWordOnceFindsWhatThePlainLookupFinds) {
    std::vector<Detection> detections;
    // A first word heading a narrowed list, and a shorter word that begins it.
    for (const char* family : {"Kowalski", "Kowalska", "Nowak", "Smith", "Smithson", "Müller", "Zieliński",
                               "Ng", "Lee", "Vries", "Brown", "Keller", "Adams", "Adamson", "Olsen", "Dahl",
                               "Mortensen", "Ek"})
        detections.push_back(det(0, std::string("Annabel ") + family, C::person, 0.9));
    detections.push_back(det(0, "Anna Berg", C::person, 0.9));
    // A narrowed list whose skeletons share more than their first word.
    for (int n = 0; n < 20; ++n) detections.push_back(det(0, "+45 70 1234 " + std::to_string(50 + n), C::phone, 0.9));
    // Outside Latin letters that lower-case one unit to one, first or later in a word.
    detections.push_back(det(0, "Οδυσσέας Παππάς", C::person, 0.9));
    detections.push_back(det(0, "Kelvin Straße", C::person, 0.9));
    detections.push_back(det(0, "Łukasz Żółć", C::person, 0.9));
    // Glued at a place where a letter meets a digit, or beside a joiner.
    detections.push_back(det(0, "07700900123", C::accountNumber, 0.9));
    detections.push_back(det(0, "ab12cd", C::nationalID, 0.9));
    detections.push_back(det(0, "mark2@example.org", C::email, 0.95));
    const auto compiled = *Propagation::compile(Propagation::terms(detections, {}, testing::fakeWordTests()));
    for (const auto* word : {u"annabel", u"45"})
        ASSERT_GE(compiled.byFirstWord.at(word).size(), Propagation::Compiled::narrowedListSize);

    const std::vector<std::string> texts = {
        "Annabel Kowalska and ANNABEL KOWALSKI, annabel smithson; Annabel Smith. Annabel Ek",
        "Annabel, Annabelle Nowak, Annabel Nowakowska, Anna Berg, Anna Bergen, Annabel   Lee",
        "Annabel Müller ANNABEL MÜLLER Annabel Mueller Annabel Zieliński ANNABEL ZIELIŃSKI Annabel Ng.",
        "ΟΔΥΣΣΈΑΣ ΠΑΠΠΆΣ, οδυσσέας παππάς, Οδυσσέας Παππάσ",
        "kelvin straße, KELVIN STRASSE, Kelvin Straße, Kelvin Straße",
        "ŁUKASZ ŻÓŁĆ łukasz żółć Lukasz Zolc",
        "Tel07700900123 07700900123x 107700900123 x07700900123 AB12CD xab12cd ab12cd7 ab12 cd",
        "mark2@example.org2 xmark2@example.org a.mark2@example.org mark2@example.orgx _mark2@example.org",
        "Annabel2 2Annabel Annabel_Nowak Annabel.Nowak Annabel Nowak2",
        "+45 70 1234 50, 45 70 1234 69 +45 71 1234 50 +45  70\u00A01234 55 +45 70 1234 5 +45 70 1234 500",
    };
    using Occurrence = std::tuple<std::size_t, std::size_t, std::u16string, bool>;
    const auto count = [&](std::u16string_view text) {
        std::vector<Occurrence> out;
        Propagation::forEachOccurrence(text, compiled, [&](std::size_t start, std::size_t end, const Term& term, bool masked) {
            out.emplace_back(start, end, term.text, masked);
        });
        return out;
    };
    for (const auto& text : texts) {
        const std::u16string t = u(text);
        const auto found = Propagation::find(t, compiled);
        const auto counted = count(t);
        guided::PlainSearchScope plain;
        EXPECT_EQ(found, Propagation::find(t, compiled)) << text;
        EXPECT_EQ(found, findByTryingEveryEntry(t, compiled)) << text;
        EXPECT_EQ(counted, count(t)) << text;
    }
}

// A long list's skeletons come in the order of their units, equal ones in list order, however far
// into them two differ: around the packed units after the first word, past them, only in length,
// in letter case, or not at all.
TEST(Propagation, NarrowingOrdersSkeletonsAsThePlainSort) {
    const std::vector<std::string> seconds = {
        "Kowalska", "kowalski", "Kowa", "Kow", "Kowal", "KOWALSKA", "Kowalsk", "K", "Kowalskaa", "Ko-wa",
        "Nowak", "Nowakowska", "Nowakowski", "Nowa", "Nowak", "Zielinska", "Zielinski", "Zi", "Kowalska",
        "A", "Ab", "Abc", "Abcd", "Abcde", "Abcdf", "Abcdea", "Kowalski", "Nowak-Kowalska"};
    std::vector<Term> terms;
    for (const auto& second : seconds) {
        terms.push_back(Term{u("Anna " + second), C::person, 0.9, false, false});
        terms.push_back(Term{u("Anna " + second + " 7"), C::person, 0.8, false, false});
    }
    const auto order = [](const Propagation::Compiled& compiled) {
        std::vector<std::uint32_t> out;
        for (const auto& s : compiled.narrowing.at(u"anna").skeletons) out.push_back(s.position);
        return out;
    };
    const auto fast = *Propagation::compile(terms);
    guided::PlainSearchScope plain;
    const auto sorted = *Propagation::compile(terms);
    ASSERT_GE(sorted.byFirstWord.at(u"anna").size(), Propagation::Compiled::narrowedListSize);
    EXPECT_EQ(order(fast), order(sorted));
}

// Addresses and numbers glued to their neighbours stay readable, so they are found there: beside an
// edge that is no letter or digit, and where a letter meets a digit. Letters glued to letters,
// digits to digits, and names, keep their word boundaries.
TEST(PropagationFind, AddressesAndNumbersGluedToTheirNeighbours) {
    const auto compiled = Propagation::compile(Propagation::terms(
        {det(0, "mark@example.org", C::email, 0.99), det(0, "+44 7700 900123", C::phone, 0.95),
         det(0, "12345678", C::accountNumber, 0.9), det(0, "Jane Smith", C::person, 0.9),
         det(0, "AB-1234", C::nationalID, 0.9)},
        {}, testing::fakeWordTests()));
    ASSERT_TRUE(compiled.has_value());
    struct Case {
        std::u16string text;
        std::vector<std::string> found;
    };
    const std::vector<Case> cases = {
        {u"mark@example.org2 2mark@example.org x2mark@example.org.",
         {"mark@example.org", "mark@example.org", "mark@example.org"}},
        {u"xmark@example.org mark@example.orgx mark@example.org.uk mark@example.org_1 a.mark@example.org", {}},
        {u"x+44 7700 900123 1+44 7700 900123 _+44 7700 900123 +44 7700 900123x",
         {"+44 7700 900123", "+44 7700 900123", "+44 7700 900123", "+44 7700 900123"}},
        {u"+44 7700 9001234 44 7700 900123", {}},
        {u"Tel12345678 12345678ab 0x12345678; 912345678 123456789", {"12345678", "12345678", "12345678"}},
        {u"12345678+44 7700 900123AB-1234mark@example.org", {"12345678", "+44 7700 900123", "AB-1234", "mark@example.org"}},
        {u"xAB-1234 AB-12345 AB-1234x", {"AB-1234"}},
        {u"Smith2 2Smith xJane Jane2", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> found;
        for (const auto& d : Propagation::find(c.text, *compiled)) found.push_back(utf8(d.text));
        EXPECT_EQ(found, c.found) << utf8(c.text);
        EXPECT_EQ(Propagation::find(c.text, *compiled), findByTryingEveryEntry(c.text, *compiled)) << utf8(c.text);
    }
}

}  // namespace
}  // namespace tarnwick
