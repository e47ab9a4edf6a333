// The named-entity detector over a tagger that says what the test needs, and the word-list tagger
// on sentences in four languages.

#include "platform/names/NamedEntityDetector.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "core/detection/HeuristicText.hpp"
#include "core/detection/PersonNames.hpp"
#include "core/document/Unicode.hpp"
#include "platform/names/WordListNameTagger.hpp"
#include "tests/detection/LongLines.hpp"

namespace tarnwick {
namespace {

using Kind = TaggedName::Kind;

// Tags what it was told, and counts its calls.
class FakeTagger final : public NameTagger {
public:
    explicit FakeTagger(std::vector<TaggedName> names) : names_(std::move(names)) {}
    std::vector<TaggedName> tag(std::u16string_view) const override {
        ++calls;
        return names_;
    }
    mutable int calls = 0;

private:
    std::vector<TaggedName> names_;
};

TEST(NamedEntityDetectorTest, ConfidenceAndTokenRules) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char16_t* text;
        TaggedName name;
        std::optional<double> confidence;  // nothing: no detection
        EntityCategory category = EntityCategory::person;
    };
    const Case cases[] = {
        {u"Ask Anna Smith now", {{4, 10}, Kind::personalName, 0.95}, 0.95},
        {u"Ask Anna Smith now", {{4, 10}, Kind::personalName, 0.1}, 0.3},
        {u"Ask Anna Smith now", {{4, 10}, Kind::personalName, std::nullopt}, 0.8},
        {u"Ask Anna Smith now", {{4, 10}, Kind::personalName, 1.7}, 1.0},
        {u"Ask Anna Smith now", {{4, 10}, Kind::personalName, nan}, 0.3},
        {u"Met Acme in Oslo", {{4, 4}, Kind::organizationName, 0.9}, 0.9, EntityCategory::organization},
        {u"Met Acme in Oslo", {{12, 4}, Kind::placeName, std::nullopt}, 0.8, EntityCategory::location},
        // One character, and all lower case, are never names.
        {u"Ask J now", {{4, 1}, Kind::personalName, 0.9}, std::nullopt},
        {u"Ask anna smith Now", {{4, 10}, Kind::personalName, 0.9}, std::nullopt},
        // A span outside the text is dropped rather than clamped into a wrong name.
        {u"Ask Anna", {{4, 10}, Kind::personalName, 0.9}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(unicode::toUtf8(c.text));
        const NamedEntityDetector detector(std::make_shared<FakeTagger>(std::vector<TaggedName>{c.name}));
        const auto found = detector.detect(c.text);
        if (!c.confidence) {
            EXPECT_TRUE(found.empty());
            continue;
        }
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].span, c.name.span);
        EXPECT_EQ(found[0].text, std::u16string(c.text).substr(c.name.span.location, c.name.span.length));
        EXPECT_DOUBLE_EQ(found[0].confidence, *c.confidence);
        EXPECT_EQ(found[0].category, c.category);
        EXPECT_EQ(found[0].strength, DetectionStrength::model);
        EXPECT_EQ(found[0].source, u"apple.naturalLanguage");
        EXPECT_EQ(found[0].detail, std::nullopt);
    }
}

TEST(NamedEntityDetectorTest, ShortOrLowerCaseTextsNeverReachTheTagger) {
    const auto tagger = std::make_shared<FakeTagger>(std::vector<TaggedName>{{{0, 1}, Kind::personalName, 0.9}});
    const NamedEntityDetector detector(tagger);
    for (const char16_t* text : {u"", u"A", u"\u00C9", u"e\u0301", u"E\u0301\u0323", u"all lower case 42", u"\u6771\u4EAC"})
        EXPECT_TRUE(detector.detect(text).empty());
    EXPECT_EQ(tagger->calls, 0);
    detector.detect(u"Ab");
    EXPECT_EQ(tagger->calls, 1);
}

// The shortcuts for Latin text reach and keep what counting graphemes and lower-casing the whole text
// would: the tagger names the whole text, which is a name only with a capital and two graphemes.
TEST(NamedEntityDetectorTest, TextsReachTheTaggerAsTheirGraphemesAndCaseSay) {
    std::vector<std::u16string> texts = {
        u"Ab", u"AB", u"A\r\n", u"\r\nA", u"\r\n", u"A\n\r", u"A\u0301", u"A\u0301b", u"\u00C9\u0301",
        u"A\u200D", u"\u00A9\u200D\u00AE", u"A\u00AD", u"\u00ADA", u"A\xD83D", u"\xDC00" u"A", u"\U0001D400",
        u"\U0001D400" u"b", u"\u0130x", u"x\u01C5", u"\u1100\u1161", u"K\u0338", u"\u0391\u03B2", u"\u6771A",
        u"\u00DF\u1E9E", u"ab", u"a\u0300", u"O'Neil", u"Ann-Marie",
    };
    // Every unit below U+0300 next to a capital, on either side.
    for (char16_t c = 0; c < 0x300; ++c) {
        texts.push_back(std::u16string{u'A', c});
        texts.push_back(std::u16string{c, u'A'});
    }
    for (const std::u16string& text : texts) {
        SCOPED_TRACE(unicode::toUtf8(text));
        const auto size = static_cast<std::int64_t>(text.size());
        const auto tagger = std::make_shared<FakeTagger>(std::vector<TaggedName>{{{0, size}, Kind::personalName, 0.9}});
        const NamedEntityDetector detector(tagger);
        const std::size_t found = detector.detect(text).size();
        const bool several = unicode::graphemeCount(text) >= 2;
        EXPECT_EQ(tagger->calls, heuristics::containsUppercase(text) && several ? 1 : 0);
        EXPECT_EQ(found, tagger->calls == 1 && unicode::lowercased(text) != text ? 1u : 0u);
    }
}

std::vector<std::pair<std::u16string, EntityCategory>> names(std::u16string_view text) {
    std::vector<std::pair<std::u16string, EntityCategory>> out;
    for (const auto& d : NamedEntityDetector().detect(text)) out.emplace_back(d.text, d.category);
    return out;
}

TEST(WordListNameTaggerTest, SentencesInFourLanguages) {
    using C = EntityCategory;
    using Names = std::vector<std::pair<std::u16string, EntityCategory>>;
    struct Case {
        const char16_t* text;
        Names expected;
    };
    const Case cases[] = {
        {u"Anna Kowalska from Siemens AG flew to Gdańsk.",
         {{u"Anna Kowalska", C::person}, {u"Siemens AG", C::organization}, {u"Gdańsk", C::location}}},
        {u"The Quick Brown Fox Report", {}},
        {u"Gestern hat Frau Anna Schmidt von der Deutschen Bank AG in München angerufen.",
         {{u"Anna Schmidt", C::person}, {u"Deutschen Bank AG", C::organization}, {u"München", C::location}}},
        {u"Marie Dubois travaille chez Renault SA à Lyon.",
         {{u"Marie Dubois", C::person}, {u"Renault SA", C::organization}, {u"Lyon", C::location}}},
        {u"Pani Maria Nowak z firmy Kowalski sp. z o.o. odwiedziła Kraków.",
         {{u"Maria Nowak", C::person}, {u"Kowalski sp. z o.o.", C::organization}, {u"Kraków", C::location}}},
        {u"Spenden gingen an Kinderhilfe gGmbH und Acme Widgets plc.",
         {{u"Kinderhilfe gGmbH", C::organization}, {u"Acme Widgets plc", C::organization}}},
        // A heading in title case: towns named like ordinary words are left alone.
        {u"Nice Reading For Everyone", {}},
        {u"We flew to Nice and drove to Reading.", {{u"Nice", C::location}, {u"Reading", C::location}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(unicode::toUtf8(c.text));
        EXPECT_EQ(names(c.text), c.expected);
    }
}

TEST(WordListNameTaggerTest, SpansCountUtf16UnitsAfterEmojiAndAccents) {
    const std::u16string text = u"\U0001F600 Zoë: Anna Kowalska visited Łódź.";
    const auto found = NamedEntityDetector().detect(text);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].span, (Span{8, 13}));
    EXPECT_EQ(found[0].text, u"Anna Kowalska");
    EXPECT_EQ(found[1].text, u"Łódź");
    EXPECT_EQ(found[1].span, (Span{static_cast<std::int64_t>(text.find(u"Łódź")), 4}));
}

// The tagger judges no word that begins with a small ASCII letter, a digit or an underscore: no such
// word is capitalised or in capitals, whatever follows.
TEST(WordListNameTaggerTest, WordsBeginningSmallAreNeitherCapitalisedNorUpper) {
    using Shape = PersonNames::Token::Shape;
    const std::u16string rests[] = {u"",       u"BC",         u"bc",           u"\u00C9COLE", u"\u0301X",   u"\u0301",
                                    u"\U0001D400", u"'NEIL",   u"-LUC",         u"\u2019S",    u"\xD800",    u"\u01C5",
                                    u"\u0130", u"\u0410\u0411", u"B\u0301C\u0301", u"1A",       u"_X",       u"\u00DF"};
    for (const char16_t first : std::u16string_view(u"az09_"))
        for (const std::u16string& rest : rests)
            for (const bool dot : {false, true}) {
                const Shape shape = PersonNames::shape(first + rest, dot);
                EXPECT_NE(shape, Shape::capitalised) << unicode::toUtf8(first + rest);
                EXPECT_NE(shape, Shape::upper) << unicode::toUtf8(first + rest);
            }
}

// Lines of ASCII and Latin letters take a quicker road to their words than other text; both must
// give the same names. A trailing " ±" (no word, no letter) sends the same line down the other road.
TEST(WordListNameTaggerTest, LatinLinesTagAsTheBreakIteratorWouldHaveThem) {
    static constexpr const char* pieces[] = {
        "Anna",  "Kowalska", "John",     "Smith", "O'Brien", "Grace", "Will",  "Paris",  "New",    "York",
        "Nice",  "Reading",  "Siemens",  "AG",    "GmbH",    "S.A.",  "sp.",   "z",      "o.o.",   "Ltd",
        "Inc.",  "& Co. KG", "Acme",     "the",   "met",     "in",    "Mr.",   "Dr.",    "e.g.",   "don't",
        "a_b",   "_",        "__x",      "x.1",   "1.x",     "12",    "1,234.56", "3;4", "1'2",  "v1.2",
        "U.S.A", "IBM",      "THE",      "Corp",  "SE",      "Sp",    "Kraków", "Łódź", "Müller", "Gdańsk",
        "Zoë",   "François", "Ewa",      "Wiśniewska", "ÉCOLE", "Straße", "l'Église", "É.U.", "Dąbrowski", "ß"};
    static constexpr const char* gaps[] = {" ", " ", " ", ", ", ". ", ":", "-", "'", ".", ",", ";", "\n",
                                           "  ", "\t", "(", ")", "\"", "_", "&", "/", "!"};
    std::uint64_t state = 7;
    const auto next = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return state >> 33;
    };
    const WordListNameTagger tagger;
    std::size_t tagged = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string line;
        const int words = 1 + static_cast<int>(next() % 9);
        for (int w = 0; w < words; ++w) {
            line += pieces[next() % std::size(pieces)];
            if (w + 1 < words) line += gaps[next() % std::size(gaps)];
        }
        const std::u16string text = unicode::fromUtf8(line);
        ASSERT_TRUE(WordListNameTagger::latinWords(text)) << line;
        ASSERT_FALSE(WordListNameTagger::latinWords(text + u" \u00B1")) << line;
        const auto quick = tagger.tag(text);
        EXPECT_EQ(quick, tagger.tag(text + u" \u00B1")) << line;
        tagged += quick.size();
    }
    EXPECT_GT(tagged, 1000u);
}

// The hand-read words equal the iterator's on every string of up to four units drawn from letters
// of each Latin block, digits and the marks that join or part words; and every unit below U+0250
// that it reads is read as the iterator reads it between letters and between digits.
TEST(WordListNameTaggerTest, LatinWordsEqualTheIteratorsOnEveryShortString) {
    const std::u16string alphabet = u"aZ\u00DF\u0142\u00C9\u01C5\u00AA19_@.',;: -\n";
    std::u16string text;
    std::size_t compared = 0;
    const auto compare = [&](const std::u16string& t) {
        const auto quick = WordListNameTagger::latinWords(t);
        if (!quick) return;
        ++compared;
        EXPECT_EQ(*quick, WordListNameTagger::iteratorWords(t)) << unicode::toUtf8(t);
    };
    for (std::size_t length = 1; length <= 4; ++length) {
        std::vector<std::size_t> digits(length, 0);
        while (true) {
            text.clear();
            for (std::size_t d : digits) text.push_back(alphabet[d]);
            compare(text);
            std::size_t k = 0;
            while (k < length && ++digits[k] == alphabet.size()) digits[k++] = 0;
            if (k == length) break;
        }
    }
    std::size_t readUnits = 0;
    for (char16_t c = 1; c < 0x250; ++c) {
        const std::u16string unit(1, c);
        readUnits += WordListNameTagger::latinWords(unit).has_value();
        for (const char* around : {"a%b", "1%2", "%", "a%", "%1", "x%.y", "%'%", "_%_"}) {
            std::u16string t;
            for (const char* p = around; *p; ++p) t += *p == '%' ? unit : std::u16string(1, static_cast<char16_t>(*p));
            compare(t);
        }
    }
    // All of ASCII and the letters of the Latin blocks; no marks, signs or other scripts.
    EXPECT_GT(readUnits, 0x7Fu + 350u);
    const std::u16string others[] = {u"e\u0301", u"a\u00ADb", u"l\u00B7l", u"\u00D7",     u"\u02B0",
                                     u"\u0410",  u"\U0001F600", u"a\u200Db", u"1\u00B2",   std::u16string(1, 0xD800)};
    for (const std::u16string& other : others)
        EXPECT_FALSE(WordListNameTagger::latinWords(other)) << unicode::toUtf8(other);
    EXPECT_GT(compared, 60000u);
}

// Trying only the forms that can begin with the two units after the separator ends a form where
// trying them all does: after every separator, on every pair of units from letters, marks and
// blanks, and on each form as written with its second unit swapped, cut short or run on.
TEST(WordListNameTaggerTest, LegalFormsEndAsTheWholeAlternationSays) {
    const std::u16string alphabet =
        u"ABCDEGHIKLNOPSUVZabcdegiklnoprstz .,&/()'-\t\u00E0\u00F3\u00DC\u0142\u00C9\u0301";
    const std::u16string forms[] = {
        u"GmbH & Co. KG", u"AG & Co KGaA", u"gGmbH", u"KGaA", u"UG (haftungsbeschr\u00E4nkt)", u"e. V.", u"e.K.",
        u"Sp. z o.o.", u"sp\u00F3\u0142ka z o.o.", u"Sp\u00F3\u0142ka z ograniczon\u0105 odpowiedzialno\u015Bci\u0105",
        u"sp. j.", u"Sp\u00F3\u0142ka jawna", u"S.K.A.", u"s.c.", u"S. \u00E0 r.l.", u"S.\u00E0.r.l.", u"S\u00E0rl",
        u"SARL", u"S.A.R.L.", u"SASU", u"S.A.S.", u"EURL", u"BVBA", u"SPRL", u"B. V.", u"N.V.", u"S.p.A.", u"SpA",
        u"S.r.l.", u"Srl", u"SRL", u"S.n.c.", u"S.a.s.", u"S.L.U.", u"SLU", u"S.A.U.", u"Ltda.", u"Co., Ltd.",
        u"Pty Ltd", u"Pte. Ltd.", u"Sdn Bhd", u"LTD.", u"Limited", u"LIMITED", u"PLC", u"plc", u"Plc", u"LLP",
        u"L.L.P.", u"LLC", u"L.L.C.", u"PLLC", u"P.C.", u"L.P.", u"Inc.", u"INC", u"Incorporated", u"Corp.",
        u"CORP", u"Corporation", u"DAC", u"CIC", u"Oyj", u"Oy", u"ASA", u"A/S", u"ApS", u"s.r.o.", u"a.s.",
        u"spol. s r.o.", u"Kft.", u"Zrt.", u"Nyrt.", u"d.o.o.", u"O\u00DC", u"K.K.", u"SE", u"OHG", u"eG", u"AB",
        u"AS", u"SA", u"SAS", u"BV", u"NV", u"SL", u"Kft", u"Zrt", u"& Co.", u"&Co"};
    std::vector<std::u16string> tails;
    for (char16_t a : alphabet) {
        for (char16_t b : alphabet) tails.push_back({a, b});
        tails.push_back({a});
    }
    for (const std::u16string& form : forms) {
        for (std::size_t cut = 1; cut <= form.size(); ++cut) tails.push_back(form.substr(0, cut));
        for (const char16_t* after : {u" 12", u"x", u" & Co. KG", u"."}) tails.push_back(form + after);
        for (char16_t b : alphabet) tails.push_back(form.substr(0, 1) + b + form.substr(std::min<std::size_t>(2, form.size())));
    }
    std::size_t ended = 0;
    for (const char16_t* separator : {u" ", u", ", u"", u" \t ", u","}) {
        for (const std::u16string& tail : tails) {
            const std::u16string text = u"Acme" + std::u16string(separator) + tail;
            const std::size_t end = WordListNameTagger::legalFormEndByAllForms(text, 4);
            EXPECT_EQ(WordListNameTagger::legalFormEnd(text, 4), end) << unicode::toUtf8(text);
            ended += end > 0;
        }
    }
    EXPECT_GT(ended, 500u);
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

// Long runs of capitalised words: every word is looked at a bounded number of times.
TEST(WordListNameTaggerTest, LongCapitalisedLinesStayLinear) {
    const NamedEntityDetector detector;
    for (const char* unit : {"Siemens ", "Siemens AG ", "THE ", "Anna ", "Gdańsk ", "Nowa Huta-", "Acme, "}) {
        SCOPED_TRACE(unit);
        const std::u16string line = longlines::repeated(unit);
        const double ms = longlines::fastestMilliseconds([&] { detector.detect(line); });
        EXPECT_LT(ms, longlines::boundMilliseconds);
    }
}

}  // namespace
}  // namespace tarnwick
