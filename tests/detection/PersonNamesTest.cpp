/*
 * Checks how person names are recognised in text: words become tokens with a shape and a dot flag,
 * tokens form name runs, titles are found before a name, a detection of two people is split and
 * one that is too short is widened. Many tests compare the production route with a slower
 * reference, written here or reached through another call, on fixed tables and on seeded random
 * text, so failures repeat. Counters after several loops make sure the samples really reached the
 * case under test. The kept-token test depends on the order of its calls and on one reused buffer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/detection/GuidedSearch.hpp"
#include "core/detection/HeuristicLists.hpp"
#include "core/detection/HeuristicText.hpp"
#include "core/detection/FormVocabulary.hpp"
#include "core/detection/PersonNames.hpp"
#include "core/detection/WordLists.hpp"
#include "core/document/Unicode.hpp"
#include "tests/detection/TestSupport.hpp"

using namespace tarnwick;
using PersonNames::Token;
using tarnwick::testing::summaries;

namespace {

// The switch has no default; a shape without a case here prints as "?" and so fails the comparison
// in the table tests.
std::string shapeName(Token::Shape s) {
    switch (s) {
        case Token::Shape::capitalised: return "capitalised";
        case Token::Shape::upper: return "upper";
        case Token::Shape::lower: return "lower";
        case Token::Shape::initial: return "initial";
        case Token::Shape::other: return "other";
    }
    return "?";
}

// "text:shape" per token, a trailing "." when a dot follows.
std::vector<std::string> describe(std::string_view text) {
    std::vector<std::string> out;
    const std::u16string units = u(text);
    for (const Token& t : PersonNames::tokens(units)) {
        // Ranges count UTF-16 units and exclude their end. The dot after a word lies outside the
        // range and shows only in the flag, so "J." is written as J with shape initial and a dot
        // added at the end.
        const auto written = units.substr(static_cast<std::size_t>(t.range.start),
                                          static_cast<std::size_t>(t.range.end - t.range.start));
        out.push_back(unicode::toUtf8(written) + ":" + shapeName(t.shape) + (t.dot ? "." : ""));
    }
    return out;
}

// The result is the index of the last token in the run, not one past it: "J. R. Smith" gives 2. It
// is nullopt when no name can be made from start, or when start lies past the last token.
std::optional<std::size_t> runEnd(std::string_view text, std::size_t start = 0) {
    const std::u16string t = u(text);
    const auto tokens = PersonNames::tokens(t);
    const auto runs = PersonNames::passableRuns(tokens, t);
    const auto plain = PersonNames::nameRunEnd(start, tokens, t, 4);
    // The skip table must never change the answer.
    EXPECT_EQ(PersonNames::nameRunEnd(start, tokens, t, 4, &runs), plain) << text;
    return plain;
}

// part must occur in text, since a failed find would become location -1. The first occurrence
// counts: "Smith" in "Dr. John Smith" gets location 9 and length 5.
Detection personAt(std::string_view text, std::string_view part, DetectionStrength strength) {
    const std::u16string t = u(text);
    const std::u16string p = u(part);
    const auto at = static_cast<std::int64_t>(t.find(p));
    return Detection{.span = Span{at, static_cast<std::int64_t>(p.size())},
                     .text = p,
                     .confidence = 0.8,
                     .source = u"test",
                     .detail = std::nullopt,
                     .category = EntityCategory::person,
                     .strength = strength};
}

// The same pseudo-random numbers on every run.
struct Draws {
    std::uint64_t state;
    std::size_t operator()() {
        // One step of a linear congruential generator; unsigned overflow gives the reduction
        // modulo 2^64.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The low bits of such a generator repeat after short periods, and callers reduce the draw
        // by small moduli, so only the top 31 bits are handed out.
        return static_cast<std::size_t>(state >> 33);
    }
};

}  // namespace

// A lone capital is an initial only with a dot: "J." is initial, "J" is other. Hyphens and
// apostrophes at the edge of a word are left out, as in "ends-", and a possessive s becomes a
// token of its own. Inside a word they join its parts, so "O'Connor-Smith" is one token.
TEST(PersonNames, TokensAndShapes) {
    const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
        {"O'Connor-Smith JOHN j. J. J R2D2", {"O'Connor-Smith:capitalised", "JOHN:upper", "j:lower.", "J:initial.",
                                              "J:other", "R2D2:other"}},
        {"Smith's d'Alembert O’Shea Smith’s", {"Smith:capitalised", "s:lower", "d'Alembert:other",
                                               "O’Shea:capitalised", "Smith:capitalised", "s:lower"}},
        {"Jean-Luc ends- with -dash", {"Jean-Luc:capitalised", "ends:lower", "with:lower", "dash:lower"}},
        {"McDonald NHS van", {"McDonald:capitalised", "NHS:upper", "van:lower"}},
        {"Łukasz ŻANETA Ömer", {"Łukasz:capitalised", "ŻANETA:upper", "Ömer:capitalised"}},
        {"rock'n'roll it's", {"rock'n'roll:lower", "it:lower", "s:lower"}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(describe(text), expected) << text;
    // A decomposed accent stays inside its word.
    EXPECT_EQ(describe("Zo\xCC\x88" "e"), std::vector<std::string>{"Zo\xCC\x88" "e:capitalised"});
}

namespace {

// The shape judged character by character, as for any script.
PersonNames::Token::Shape shapeByCharacters(std::u16string_view text, bool dotFollows) {
    using Shape = PersonNames::Token::Shape;
    bool other = false;
    std::vector<std::u16string_view> letters;
    // The callback answers false as soon as a character is neither a letter nor a joiner, because
    // nothing later can change the verdict. R2D2 is settled at its first 2.
    heuristics::forEachCharacter(text, [&](std::size_t start, std::size_t end) {
        const std::u16string_view c = text.substr(start, end - start);
        // The first scalar decides for the whole character, so marks that follow it do not turn a
        // letter into something else.
        if (unicode::isAlphabetic(unicode::scalarAt(text, start)))
            letters.push_back(c);
        else if (!(c.size() == 1 && (c[0] == u'-' || c[0] == u'\'' || c[0] == u'\u2019')))
            other = true;
        return !other;
    });
    // A text of joiners alone, or an empty one, leaves no letters. This test must come before
    // front() is read.
    if (other || letters.empty()) return Shape::other;
    const bool firstUpper = heuristics::isUpperCharacter(letters.front());
    // A single letter that is not a capital counts as lower without asking isLowerCharacter, so a
    // letter without case passes here. In longer words every letter has to be lower case for that
    // shape.
    if (letters.size() == 1) return firstUpper ? (dotFollows ? Shape::initial : Shape::other) : Shape::lower;
    // After a leading capital one lower-case letter anywhere is enough, so McDonald is capitalised
    // and JOHN is upper. Without a leading capital, one later capital is enough to make the word
    // other, as in d'Alembert.
    if (firstUpper)
        return std::any_of(letters.begin(), letters.end(), heuristics::isLowerCharacter) ? Shape::capitalised
                                                                                         : Shape::upper;
    return std::all_of(letters.begin(), letters.end(), heuristics::isLowerCharacter) ? Shape::lower : Shape::other;
}

}  // namespace

// Latin words are judged a unit at a time; every unit below U+0300, alone and beside letters,
// must get the shape that judging by characters gives.
TEST(PersonNames, LatinShapesAreThoseOfCharacters) {
    // The loop ends where the combining marks begin. 768 units in ten words each, with and without
    // a dot, make 15360 comparisons.
    for (char16_t c = 0; c < 0x300; ++c) {
        // The braces list the units of each word, so a zero c stays inside the word instead of
        // ending it as it would in a literal.
        const std::u16string words[] = {{c}, {u'A', c}, {c, u'a'}, {c, u'A'}, {c, c}, {c, u'-', u'b'}, {u'a', c},
                                        {u'\u0141', c, u'z'}, {c, u'\u00E9'}, {u'A', c, u'\n'}};
        for (const auto& w : words)
            for (bool dot : {false, true})
                EXPECT_EQ(PersonNames::shape(w, dot), shapeByCharacters(w, dot)) << unicode::toUtf8(w) << " " << dot;
    }
}

// Each token's lower case and shape are those of its units as written (a lone surrogate
// replaced), whichever road the tokeniser took: ASCII words, Latin and other letters, marks,
// digits, joiners and surrogates in every mix.
TEST(PersonNames, TokensLowerAndShapeAsTheirTextGivesThem) {
    // Since a gap may be empty, pieces can merge: the one ending in D800 followed by the one
    // starting with DC00 forms a valid surrogate pair. The literal after DC00 is split because b
    // would otherwise be read as another hex digit of the escape.
    const char16_t* pieces[] = {u"Anna", u"SMITH", u"van", u"J", u"x", u"R2D2", u"42", u"O'Neil", u"Jean-Luc",
                                u"O\u2019Shea", u"\u0141\u00F3d\u017A", u"\u00C9COLE", u"Zo\u00EB", u"Zoe\u0301",
                                u"\u0130stanbul", u"Stra\u00DFe", u"\u0414\u0430\u0440\u044C\u044F", u"\U0001D400",
                                u"A\xD800", u"\xDC00" u"b", u"Mc\u00C4", u"\u01C5ab", u"aB", u"Ab1", u"AB-CD", u"a'B",
                                u"\u024F\u0250x", u"a\u02BCb", u"\u00D7\u00F7", u"\u00AA\u00B2\u00B5", u"Ma\u0361"};
    const char16_t* gaps[] = {u" ", u". ", u"-", u"'", u"\u2019", u"", u"\n", u" - ", u".", u"'s "};
    Draws next{99};
    std::size_t seen = 0;
    for (int round = 0; round < 2000; ++round) {
        std::u16string text;
        for (std::size_t k = 0, count = 1 + next() % 6; k < count; ++k) {
            text += pieces[next() % std::size(pieces)];
            text += gaps[next() % std::size(gaps)];
        }
        for (const Token& t : PersonNames::tokens(text)) {
            // The range indexes the text as written, so the units are cut out first and repaired
            // afterwards.
            const std::u16string written = unicode::repairSurrogates(text.substr(
                static_cast<std::size_t>(t.range.start), static_cast<std::size_t>(t.range.end - t.range.start)));
            EXPECT_EQ(t.lower, unicode::lowercased(written)) << unicode::toUtf8(text);
            EXPECT_EQ(t.shape, PersonNames::shape(written, t.dot)) << unicode::toUtf8(text);
            // The length is compared first because a token may end with the text, where there is
            // no unit to read.
            EXPECT_EQ(t.dot, static_cast<std::size_t>(t.range.end) < text.size() && text[t.range.end] == u'.');
            // A token is never cut out of a longer run of word units.
            const auto start = static_cast<std::size_t>(t.range.start);
            const auto end = static_cast<std::size_t>(t.range.end);
            EXPECT_TRUE(PersonNames::isWordUnit(text[start])) << unicode::toUtf8(text);
            EXPECT_TRUE(start == 0 || !PersonNames::isWordUnit(text[start - 1])) << unicode::toUtf8(text);
            EXPECT_TRUE(end == text.size() || !PersonNames::isWordUnit(text[end])) << unicode::toUtf8(text);
            ++seen;
        }
    }
    // 5000 tokens in 2000 rounds is 2.5 per round, so a tokeniser that drops most words fails here
    // even if the tokens it does return are right.
    EXPECT_GT(seen, 5000u);
}

// Kept tokens are handed on only for the very text they were made from: here each text is written
// over the last in the same buffer, so its address and often its length stay the same.
TEST(PersonNames, KeptTokensAreThoseOfTheTextAskedAbout) {
    // 40 copies of 32 units give 1280 units shared by most of the texts, so a comparison of only
    // their beginnings could not tell those apart.
    std::u16string prefix;
    for (int i = 0; i < 40; ++i) prefix += u"Dr. Anna Nowak met J. R. Smith. ";
    const std::vector<std::u16string> texts = {
        prefix + u"Jan Kowalski.",
        prefix + u"Jan Kowalski,",  // the last unit differs: no dot after the surname
        prefix + u"jan Kowalski.",  // same length, a shape differs
        u"Jan" + prefix.substr(3) + u"Jan Kowalski.",  // same length, the first word differs
        prefix + u"Jan Kowalski.",
        prefix,  // a prefix of the text before
        prefix + u"Jan Kowalski. Ewa",
    };
    std::u16string buffer;
    // The longest text adds 17 units to the prefix, which fits in the 64 spare ones. Without the
    // reserve, assign could move the buffer, and the address would no longer be the same for every
    // text.
    buffer.reserve(prefix.size() + 64);
    const char16_t* const address = buffer.data();
    // ASSERT_EQ returns from the lambda only: a moved buffer fails the test, but the loop around
    // it carries on.
    const auto rewrite = [&](const std::u16string& text) {
        buffer.assign(text);
        ASSERT_EQ(buffer.data(), address);
    };
    for (std::size_t i = 1; i < texts.size(); ++i) {
        // The reference lists are made from the strings in texts, which lie at other addresses
        // than the buffer.
        const std::vector<Token> before = PersonNames::tokens(texts[i - 1]);
        const std::vector<Token> after = PersonNames::tokens(texts[i]);
        // Neighbouring texts must differ in their tokens, or a stale list would pass as the right
        // one.
        ASSERT_NE(before, after) << i;
        // Kept for one text, asked for the next: by the detector that keeps them and the one that takes them.
        rewrite(texts[i - 1]);
        // From here on the two texts alternate at one address. The first pair differs in its last
        // unit alone, so address, length and nearly all the content agree, and yet each text must
        // get its own list.
        EXPECT_EQ(PersonNames::keptTokens(buffer), before) << i;
        rewrite(texts[i]);
        EXPECT_EQ(PersonNames::keptTokens(buffer), after) << i;
        rewrite(texts[i - 1]);
        EXPECT_EQ(PersonNames::keptTokens(buffer), before) << i;
        rewrite(texts[i]);
        // The list kept last belongs to texts[i - 1], so this call must notice the mismatch and
        // answer for the text now in the buffer.
        EXPECT_EQ(PersonNames::takenTokens(buffer), after) << i;
        // Taken for the right text, and once only: a later text never gets them.
        rewrite(texts[i - 1]);
        EXPECT_EQ(PersonNames::keptTokens(buffer), before) << i;
        // Here the text is the one just kept, which is the case where a kept list can be handed
        // over. The next call asks for another text and must not receive it.
        EXPECT_EQ(PersonNames::takenTokens(buffer), before) << i;
        rewrite(texts[i]);
        EXPECT_EQ(PersonNames::takenTokens(buffer), after) << i;
        // The same address with a unit less is another text.
        PersonNames::keptTokens(buffer);
        // The view starts at the buffer's own address, while the reference is made from a copy
        // elsewhere.
        const std::u16string_view shorter = std::u16string_view(buffer).substr(0, buffer.size() - 1);
        EXPECT_EQ(PersonNames::takenTokens(shorter), PersonNames::tokens(std::u16string(shorter))) << i;
        // Asking for the shorter text must not leave anything behind that spoils the answer for
        // the full one.
        EXPECT_EQ(PersonNames::takenTokens(buffer), after) << i;
    }
}

TEST(PersonNames, GapsTitlesAndWordTests) {
    const std::u16string glued = u"J.Smith Smith.John Smith    John";
    const auto tokens = PersonNames::tokens(glued);
    ASSERT_EQ(tokens.size(), 6u);
    // The dot of an initial is gap enough, so "J.Smith" passes, but the dot in "Smith.John" is
    // not. One blank passes as well, and four blanks do not.
    EXPECT_TRUE(PersonNames::isSpaceGap(glued, tokens[0], tokens[1].range.start));
    EXPECT_TRUE(PersonNames::isSpaceGap(glued, tokens[1], tokens[2].range.start));
    EXPECT_FALSE(PersonNames::isSpaceGap(glued, tokens[2], tokens[3].range.start));
    EXPECT_FALSE(PersonNames::isSpaceGap(glued, tokens[4], tokens[5].range.start));

    struct TitleCase {
        const char* text;
        const char* before;  // the title is looked for right before this word
        std::optional<std::int64_t> start;
    };
    // Ing counts only with its dot, while Dr needs none. An undotted Dr after "12 Oak" is taken
    // for a street and gives no title, but a line break before Dr makes it a title again, at unit
    // 8.
    const std::vector<TitleCase> titles = {
        {"Dr Smith", "Smith", 0},        {"Dr. Smith", "Smith", 0},     {"Ing. Rossi", "Rossi", 0},
        {"Ing Rossi", "Rossi", {}},      {"12 Oak Dr Smith", "Smith", {}}, {"Sig.ra Bianchi", "Bianchi", 0},
        {"Prof.ssa Neri", "Neri", 0},    {"xDr Smith", "Smith", {}},    {"Mr  Smith", "Smith", {}},
        {"12 Oak \nDr Smith", "Smith", 8},
    };
    for (const TitleCase& c : titles) {
        const std::u16string text = u(c.text);
        // The position right after the title (before its blank).
        std::int64_t p = static_cast<std::int64_t>(text.find(u(c.before))) - 1;
        // Taking one off the word's position skips a single blank: for "Dr. Smith" p is 3, right
        // after the dot. In "Mr  Smith" p is also 3 but follows the first of two blanks, so no
        // title ends there.
        EXPECT_EQ(PersonNames::titleBefore(p, text), c.start) << c.text;
    }
    // Trailing dots and letter case do not matter, while a dot inside the word belongs to the
    // title, as in "Sig.ra".
    EXPECT_TRUE(PersonNames::isTitle(u"Dr."));
    EXPECT_TRUE(PersonNames::isTitle(u"DR"));
    EXPECT_TRUE(PersonNames::isTitle(u"prof.."));
    EXPECT_TRUE(PersonNames::isTitle(u"Sig.ra"));
    EXPECT_FALSE(PersonNames::isTitle(u"Doctor"));

    // A word passes by exclusion: it has more than one character and stands on none of the lists
    // of stop words, months, titles, common words, legal forms, connectors and one-word labels. It
    // need not be a known surname.
    for (const char* word : {"kowalska", "o'brien", "zada"}) EXPECT_TRUE(PersonNames::isNameWord(u(word))) << word;
    for (const char* word : {"invoice", "total", "ltd", "january", "dr", "the", "x", "hospital", "goto\xCC\x81wka"})
        EXPECT_FALSE(PersonNames::isNameWord(u(word))) << word;

    EXPECT_EQ(PersonNames::givenNameKind(u"varu"), PersonNames::GivenNameKind::listedGivenName);
    EXPECT_EQ(PersonNames::givenNameKind(u"varu-lena"), PersonNames::GivenNameKind::listedGivenName);
    EXPECT_EQ(PersonNames::givenNameKind(u"grace"), PersonNames::GivenNameKind::givenNameWord);
    EXPECT_EQ(PersonNames::givenNameKind(u"table"), PersonNames::GivenNameKind::notAGivenName);
}

// isNameWord asks one set built from its lists; asked list by list, as below, every word must get
// the same answer: list entries as written, decomposed, cut, lengthened or holding a blank.
TEST(PersonNames, NameWordsAsTheListsOneByOneJudgeThem) {
    const heuristics::WordTable stop(heuristic_lists::stopWords);
    const heuristics::WordTable months(heuristic_lists::monthWords);
    const auto byLists = [&](std::u16string_view w) {
        if (unicode::graphemeCount(w) <= 1) return false;
        if (stop.contains(w) || months.contains(w) || PersonNames::titles().contains(w) || commonWords().contains(w) ||
            FormVocabulary::legalFormSuffixes().contains(w) || FormVocabulary::connectors().contains(w))
            return false;
        // Only a phrase that consists of one word rules the word out; belonging to a longer phrase
        // does not.
        for (const FormVocabulary::Phrase& p : FormVocabulary::phrases(w))
            if (p.words.size() == 1) return false;
        return true;
    };
    std::vector<std::u16string> words = {
        u"", u"a", u"e\u0301", u"\u00E9", u"smith", u"kowalska", u"van der", u"bill to", u"sp. z o.o.", u"o.o.",
        u"inc\n", u"the ", u" the", u"caf\u00E9", u"cafe\u0301", u"m\u00E4rz", u"ma\u0308rz", u"spo\u0301\u0142ka",
        u"\u0130stanbul", u"stra\u00DFe", u"THE", u"Ltd", u"\U0001D400bc", u"\xD800x", u"-", u"o'brien"};
    const auto addForms = [&](std::u16string_view entry) {
        const std::u16string lower = unicode::lowercased(entry);
        // For the entry "the" this adds "the" three times (as written, lowered, decomposed), then
        // "thes", "t", "the x" and "xthe". The changed forms sit close to an entry without having
        // to be one, which catches lookups that match too loosely.
        for (const std::u16string& w : {std::u16string(entry), lower, unicode::nfd(lower), lower + u"s",
                                        lower.substr(0, lower.size() / 2), lower + u" x", u"x" + lower})
            words.push_back(w);
    };
    for (std::u16string_view e : heuristic_lists::stopWords) addForms(e);
    for (std::u16string_view e : heuristic_lists::monthWords) addForms(e);
    for (std::u16string_view e : heuristic_lists::titleEntries) addForms(e);
    for (std::u16string_view e : heuristic_lists::legalFormSuffixes) addForms(e);
    for (std::u16string_view e : heuristic_lists::connectors) addForms(e);
    for (std::u16string_view e : heuristic_lists::labelPhrases) addForms(e);
    for (std::u16string_view e : heuristic_lists::genericWords) addForms(e);
    // Every hundredth common word and given name.
    for (std::u16string_view text : {wordlist_text::commonWords(), wordlist_text::givenNames()}) {
        std::size_t k = 0;
        for (std::size_t start = 0; start < text.size();) {
            std::size_t end = text.find_first_of(u" \n", start);
            // The last word has no separator after it. Left at npos, end + 1 would wrap to 0 and
            // the loop would start over without end.
            if (end == std::u16string_view::npos) end = text.size();
            // k advances only for non-empty words, because the left test is evaluated first. Words
            // 0, 100, 200 and so on are taken.
            if (end > start && k++ % 100 == 0) addForms(text.substr(start, end - start));
            start = end + 1;
        }
    }
    std::size_t names = 0, others = 0;
    for (const std::u16string& w : words) {
        const bool expected = byLists(w);
        ASSERT_EQ(PersonNames::isNameWord(w), expected) << unicode::toUtf8(w);
        ++(expected ? names : others);
    }
    // Both counts need a floor: with only one kind of word in the sample, a function that gives
    // the same answer for everything would pass.
    EXPECT_GT(names, 500u);
    EXPECT_GT(others, 500u);
}

// Particles and initials can open a run but cannot finish it: "van der" alone gives nothing, while
// "van der Zada" ends at token 2. "Mary Smith Hospital" ends at token 1, since isNameWord refuses
// the word hospital.
TEST(PersonNames, NameRunEnd) {
    EXPECT_EQ(runEnd("van der Zada"), 2u);
    EXPECT_EQ(runEnd("van der"), std::nullopt);
    EXPECT_EQ(runEnd("J. R. Smith"), 2u);
    EXPECT_EQ(runEnd("Mary Smith Hospital"), 1u);
    EXPECT_EQ(runEnd("Smith J. Jones"), 0u);          // an initial after a name word ends the run
    EXPECT_EQ(runEnd("Anna May June"), 0u);           // given names that are words continue but never end a run
    EXPECT_EQ(runEnd("Zada Zada Zada Zada Zada Zada"), 3u);       // four name words at most
    EXPECT_EQ(runEnd("M. M. van M.Smith"), 4u);
    EXPECT_EQ(runEnd("M. M. van M. Smith"), 4u);
    // The line break cuts the initials off from the surname, and initials alone are no name.
    EXPECT_EQ(runEnd("M. M.\nSmith"), std::nullopt);
    EXPECT_EQ(runEnd("Smith", 3), std::nullopt);
}

TEST(PersonNames, CleanUpSplitsTwoPeople) {
    struct Case {
        const char* text;
        DetectionStrength strength;
        std::vector<std::string> expected;
    };
    // Two full names are split at the connector. "Smith and sons" stays whole, as does "Ana y
    // Juan" with one word on each side, although "Tom & Jerry" is split when structural. A
    // validated detection is left as it is. Split parts lose the punctuation around them: "Jan
    // Nowak, i Anna Kowalska." gives 0+9 and 13+13, without the comma and the final dot.
    const std::vector<Case> cases = {
        {"John Smith and Mary Jones", DetectionStrength::model,
         {"0+10 'John Smith' 0.80 model", "15+10 'Mary Jones' 0.80 model"}},
        {"Smith and sons", DetectionStrength::model, {"0+14 'Smith and sons' 0.80 model"}},
        {"Ana y Juan", DetectionStrength::model, {"0+10 'Ana y Juan' 0.80 model"}},
        {"Ana Pérez y Juan López", DetectionStrength::model,
         {"0+9 'Ana Pérez' 0.80 model", "12+10 'Juan López' 0.80 model"}},
        {"Jan Nowak, i Anna Kowalska.", DetectionStrength::heuristic,
         {"0+9 'Jan Nowak' 0.80 heuristic", "13+13 'Anna Kowalska' 0.80 heuristic"}},
        {"Tom & Jerry", DetectionStrength::validated, {"0+11 'Tom & Jerry' 0.80 validated"}},
        {"Tom & Jerry", DetectionStrength::structural, {"0+3 'Tom' 0.80 structural", "6+5 'Jerry' 0.80 structural"}},
        {"x and Y", DetectionStrength::model, {"0+7 'x and Y' 0.80 model"}},
    };
    for (const Case& c : cases) {
        // Each detection spans its whole text, so the expected locations can be read as offsets
        // into that text.
        const Detection d = personAt(c.text, c.text, c.strength);
        EXPECT_EQ(summaries(PersonNames::cleanUp({d})), c.expected) << c.text;
    }
}

// Names without a blank right before a connector's first letter skip the connector search; they
// must come out as the search alone leaves them. Blanks of each kind, letter case, connectors at
// either end and blanks the search does not take.
TEST(PersonNames, CleanUpSkipsOnlyNamesWithoutConnectors) {
    const char* const texts[] = {
        "John Smith and Mary Jones", "John Smith And Mary Jones", "Tom\u00A0& Jerry", "Tom &Jerry", "Ana\ty Juan",
        "Ana  y  Juan", "Jan Nowak oraz Anna Kowalska", "Jan Nowak\u2003oraz Anna", "Jo e Al", "Jo i Al", "Jo en Al",
        "Jo et Al", "Jo und Al", "Jo u Al", " and Mary", "Mary and ", "Smith an d Jones", "Klaus Krüger",
        "Grace Walsh", "Ewa Wiśniewski", "A. B. Smith", "Smith,and Jones", "Smith and\u00C9mile Zola", "x y Z",
    };
    std::size_t split = 0;
    for (const char* text : texts) {
        // Structural strength is used because cleanUp does split such detections, as "Tom & Jerry"
        // shows in the test above; a validated one would come back whole by either route.
        const std::vector<Detection> in = {personAt(text, text, DetectionStrength::structural)};
        const auto fast = summaries(PersonNames::cleanUp(in));
        std::vector<std::string> plain;
        {
            // The scope object lives only in this block, so the first cleanUp call of the next
            // text runs without it again.
            guided::PlainSearchScope scope;
            plain = summaries(PersonNames::cleanUp(in));
        }
        EXPECT_EQ(fast, plain) << text;
        split += fast.size() > 1;
    }
    // If nothing were ever split, the two routes would agree without the connector search being
    // tested.
    EXPECT_GE(split, 4u);
}

TEST(PersonNames, ExtendNamesWidensWeakPersons) {
    struct Case {
        const char* text;
        const char* part;
        DetectionStrength strength;
        const char* expected;
    };
    // The start can move left over initials, given names and titles, and the end can move right
    // over a surname: "Varu" at 4+4 becomes 4+13. A title glued to the name, as in "Dr.Smith", is
    // not taken in, nor is a Dr that belongs to a street. A detection of strength pattern keeps
    // its span even with a title in front.
    const std::vector<Case> cases = {
        {"Dr. John Smith", "Smith", DetectionStrength::model, "0+14 'Dr. John Smith' 0.80 model"},
        {"Dr.Smith", "Smith", DetectionStrength::model, "3+5 'Smith' 0.80 model"},
        {"Prof. Dr. Ing. J. Rossi", "Rossi", DetectionStrength::heuristic,
         "0+23 'Prof. Dr. Ing. J. Rossi' 0.80 heuristic"},
        {"met Varu Kowalska today", "Varu", DetectionStrength::model, "4+13 'Varu Kowalska' 0.80 model"},
        {"John Hopkins Hospital", "John", DetectionStrength::model, "0+4 'John' 0.80 model"},
        {"dear Grace Smith", "Smith", DetectionStrength::model, "11+5 'Smith' 0.80 model"},
        {"Dr. John Smith", "Smith", DetectionStrength::pattern, "9+5 'Smith' 0.80 pattern"},
        {"12 Oak Dr Smith", "Smith", DetectionStrength::model, "10+5 'Smith' 0.80 model"},
    };
    for (const Case& c : cases) {
        const std::u16string text = u(c.text);
        const auto out = PersonNames::extendNames({personAt(c.text, c.part, c.strength)}, text);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(tarnwick::testing::summary(out[0]), c.expected) << c.text;
    }
    // A span past the end of the text comes back unchanged.
    const Detection past = makeDetection(4, 20, "Smith", EntityCategory::person, DetectionStrength::model);
    // The span runs from 4 to 24 while the text has only 9 units, so reading by the span without a
    // check would leave the text.
    EXPECT_EQ(PersonNames::extendNames({past}, u"Dr. Smith"), std::vector<Detection>{past});
}

// Widening each name from the tokens near it gives what the segment's full token list gives, for
// names anywhere in text made of given names, initials, titles, joiners, possessives, institution
// words, accented letters, surrogate pairs and lone surrogates.
TEST(PersonNames, ExtendNamesAnswersAsWithTheWholeTokenList) {
    const char* pieces[] = {"John", "Smith", "J.", "Dr.", "Prof.", "Grace", "Varu", "Kowalska", "Jean-Luc", "O'Neil",
                            "Anna's", "Hospital", "GmbH", "and", "Łódź", "Zoë", "\xF0\x9F\x98\x80", "-", "'", "\u2019s",
                            "12", "Mr", "x", "--", "Hopkins", "University", "Müller", "de", "Ing."};
    const char* gaps[] = {" ", "  ", ". ", ", ", "-", "\n", "", "'", " - ", "   "};
    Draws next{20261217};
    std::size_t widened = 0;
    for (int round = 0; round < 400; ++round) {
        std::u16string text;
        std::vector<Span> words;
        const std::size_t count = 3 + next() % 14;
        for (std::size_t k = 0; k < count; ++k) {
            const std::u16string piece = u(pieces[next() % std::size(pieces)]);
            // Recorded before the piece is appended, while the text's size is still the offset at
            // which the piece will start.
            words.push_back(Span{static_cast<std::int64_t>(text.size()), static_cast<std::int64_t>(piece.size())});
            text += piece;
            text += u(gaps[next() % std::size(gaps)]);
        }
        // The surrogate goes in after the spans were recorded, so spans behind it are one unit off
        // and may start or end in the middle of a word. The modulus cannot be zero, because at
        // least three non-empty pieces were added.
        if (next() % 8 == 0) text.insert(next() % text.size(), 1, u'\xD800');
        std::vector<Detection> detections;
        for (const Span& w : words) {
            if (next() % 3 != 0 || w.location + w.length > static_cast<std::int64_t>(text.size())) continue;
            // Mixed strengths and categories put detections that must stay as they are next to
            // persons that may be widened.
            const DetectionStrength strength = next() % 4 == 0 ? DetectionStrength::pattern : DetectionStrength::model;
            detections.push_back(makeDetection(w.location, w.length,
                                               unicode::toUtf8(text.substr(static_cast<std::size_t>(w.location),
                                                                           static_cast<std::size_t>(w.length))),
                                               next() % 5 == 0 ? EntityCategory::organization : EntityCategory::person,
                                               strength));
        }
        // Names found again at the same start, by another detector or a little longer.
        for (std::size_t k = 0, copies = detections.size() / 2; k < copies; ++k) {
            // A copy, not a reference, since the push_back below may move the vector's storage.
            // The modulus is never zero: the loop runs only when there are at least two
            // detections.
            Detection again = detections[next() % detections.size()];
            again.strength = next() % 2 == 0 ? DetectionStrength::heuristic : again.strength;
            // The end is tested before the length grows, so the longer span still lies inside the
            // text.
            if (again.span.end() < static_cast<std::int64_t>(text.size()) && next() % 2 == 0) {
                ++again.span.length;
                again.text = text.substr(static_cast<std::size_t>(again.span.location),
                                         static_cast<std::size_t>(again.span.length));
            }
            detections.push_back(std::move(again));
        }
        const std::vector<Token> all = PersonNames::tokens(text);
        std::vector<Detection> expected;
        // Each detection is widened alone against all tokens, so anything extendNames carried over
        // from one name to the next would show up as a difference.
        for (const Detection& d : detections) expected.push_back(PersonNames::extendName(d, text, all));
        const std::vector<Detection> got = PersonNames::extendNames(detections, text);
        EXPECT_EQ(got, expected) << unicode::toUtf8(text);
        for (std::size_t k = 0; k < got.size(); ++k) {
            // Index k pairs input and result, which works because extendNames keeps the number and
            // order of its detections.
            widened += got[k].span != detections[k].span;
            // Callers rely on the others coming back as they were.
            if (!PersonNames::mayBeExtended(detections[k])) {
                // The rule holds one way only: a detection that may be extended can still come
                // back unchanged when nothing suitable stands next to it.
                EXPECT_EQ(got[k], detections[k]);
            }
        }
    }
    EXPECT_GT(widened, 50u);
}

namespace tarnwick {
namespace {

// The title before a position by trying every listed title, longest first.
std::optional<std::int64_t> titleBeforeByEveryEntry(std::int64_t position, std::u16string_view text) {
    std::vector<std::u16string_view> entries(std::begin(heuristic_lists::titleEntries),
                                             std::end(heuristic_lists::titleEntries));
    // Longest first, so that a long title wins over a shorter one ending at the same place.
    std::stable_sort(entries.begin(), entries.end(), [](auto a, auto b) { return a.size() > b.size(); });
    // One dot right before the position is set aside, as the comparison below is made without it:
    // for "Dr." and position 3 the entry has to end at 2. Position 0 has no unit before it to
    // read.
    const bool dotted = position >= 1 && text[static_cast<std::size_t>(position - 1)] == u'.';
    const std::int64_t end = dotted ? position - 1 : position;
    for (std::u16string_view e : entries) {
        const bool needsDot = std::find(std::begin(heuristic_lists::dotOnlyTitles),
                                        std::end(heuristic_lists::dotOnlyTitles), e) != std::end(heuristic_lists::dotOnlyTitles);
        const auto length = static_cast<std::int64_t>(e.size());
        // An entry longer than the text before end must be skipped here, or start would turn
        // negative and substr would throw on the huge offset.
        if ((needsDot && !dotted) || length > end) continue;
        const std::int64_t start = end - length;
        if (text.substr(static_cast<std::size_t>(start), e.size()) != e) continue;
        // A word unit or a dot in front means the entry is only the tail of something longer, like
        // the Dr in "xDr".
        if (start > 0 && (PersonNames::isWordUnit(text[static_cast<std::size_t>(start - 1)]) ||
                          text[static_cast<std::size_t>(start - 1)] == u'.'))
            continue;
        // Dr without a dot may be part of a street name, so up to 40 units before it are searched
        // for one. In "12 Oak Dr Smith" the search sees "12 Oak " and the entry is passed over.
        if (!dotted && e == u"Dr") {
            const std::int64_t from = std::max<std::int64_t>(0, start - 40);
            if (PersonNames::streetBeforePattern().foundIn(text.substr(static_cast<std::size_t>(from),
                                                                       static_cast<std::size_t>(start - from))))
                continue;
        }
        return start;
    }
    return std::nullopt;
}

}  // namespace

// Every listed title, with and without its dot, glued or apart, found as trying each entry finds it.
TEST(PersonNames, TitlesBeforeEveryPositionAsEveryEntryFindsThem) {
    std::u16string text = u"12 Oak Dr Smith, Mme.Dupont, xMr Ann, Dott.ssa Rossi, inż. Nowak, M. Blanc, m. x, ";
    for (std::u16string_view e : heuristic_lists::titleEntries) {
        text += e;
        text += u" A ";
        text += e;
        text += u". B.";
        text += e;
        text += u"\u00E9";
        text += e;
        text += u"\n";
    }
    std::size_t found = 0;
    // The end of the text is a valid position too, since a title may be the last thing in it.
    for (std::int64_t p = 0; p <= static_cast<std::int64_t>(text.size()); ++p) {
        const auto expected = titleBeforeByEveryEntry(p, text);
        found += expected.has_value();
        ASSERT_EQ(PersonNames::titleBefore(p, text), expected) << p;
    }
    // Two functions that found no title at all would also agree at every position, so a minimum of
    // real finds is required.
    EXPECT_GT(found, 100u);
}

}  // namespace tarnwick
