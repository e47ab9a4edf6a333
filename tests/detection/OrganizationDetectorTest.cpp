#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "core/detection/OrganizationDetector.hpp"
#include "tests/detection/DetectionExpectations.hpp"
#include "tests/detection/TestSupport.hpp"

namespace tarnwick {
namespace {

using tarnwick::testing::summaries;
using ::testing::ElementsAreArray;

struct OrgCase {
    const char* input;
    std::vector<std::string> expected;
};

TEST(OrganizationDetector, FindsCompanyNamesByLegalForm) {
    const OrganizationDetector detector;
    const OrgCase cases[] = {
        {"Acme Widgets GmbH", {"0+17 'Acme Widgets GmbH' 0.90 pattern Company (GmbH)"}},
        // "from" is neither capitalised nor a joining word, so the name starts after it.
        {"Invoice from Acme Widgets Ltd.", {"13+17 'Acme Widgets Ltd.' 0.90 pattern Company (Ltd)"}},
        {"Dear Acme Widgets GmbH", {"5+17 'Acme Widgets GmbH' 0.90 pattern Company (GmbH)"}},
        {"Thanks Mr. Smith. Acme Logistics GmbH", {"18+19 'Acme Logistics GmbH' 0.90 pattern Company (GmbH)"}},
        {"Sold by: Acme Widgets Ltd", {"9+16 'Acme Widgets Ltd' 0.90 pattern Company (Ltd)"}},
        {"The Company Ltd", {}},
        {"2024 Ltd", {}},
        {"2024 Acme GmbH", {"0+14 '2024 Acme GmbH' 0.90 pattern Company (GmbH)"}},
        {"Acme AG", {"0+7 'Acme AG' 0.80 pattern Company (AG)"}},
        {"ACME AG", {}},
        {"Acme AG 2023", {}},
        {"ÄÖü AG", {"0+6 'ÄÖü AG' 0.80 pattern Company (AG)"}},  // a lower-case letter outside ASCII
        {"ÄÖÜ AG", {}},
        {"ACME GmbH", {"0+9 'ACME GmbH' 0.90 pattern Company (GmbH)"}},
        {"Acme GMBH", {}},
        {"Kowalski sp. z o.o.", {"0+19 'Kowalski sp. z o.o.' 0.90 pattern Company (sp. z o.o)"}},
        {"Dupont S.A.", {"0+11 'Dupont S.A.' 0.90 pattern Company (S.A)"}},
        // No space is needed before "S.": the name ends inside the word.
        {"DupontS.A.", {"0+10 'DupontS.A.' 0.90 pattern Company (S.A)"}},
        {"Müller & Söhne GmbH & Co. KG", {"0+28 'Müller & Söhne GmbH & Co. KG' 0.90 pattern Company (GmbH & Co. KG)"}},
        {"\u201eAlfa\u201d Sp. z o.o.", {"0+17 '\u201eAlfa\u201d Sp. z o.o.' 0.90 pattern Company (Sp. z o.o)"}},
        {"UAB Baltic Trade", {"0+16 'UAB Baltic Trade' 0.85 pattern Company"}},
        {"ООО Ромашка", {"0+11 'ООО Ромашка' 0.85 pattern Company"}},
        // One detection: the ambiguous "KG" reading has the same span and is dropped.
        {"Foo Bar GmbH & Co. KG", {"0+21 'Foo Bar GmbH & Co. KG' 0.90 pattern Company (GmbH & Co. KG)"}},
        // The name takes as many capitalised words as it can, earlier forms included.
        {"Acme Ltd and Beta GmbH", {"0+22 'Acme Ltd and Beta GmbH' 0.90 pattern Company (GmbH)"}},
        {"Acme Ltd; Beta GmbH",
         {"0+8 'Acme Ltd' 0.90 pattern Company (Ltd)", "10+9 'Beta GmbH' 0.90 pattern Company (GmbH)"}},
        {"Acme\nLtd", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        const std::u16string input = u(c.input);
        EXPECT_THAT(summaries(detector.detect(input), input), ElementsAreArray(c.expected)) << c.input;
    }
    EXPECT_EQ(detector.identifier(), u"rules.organization");
    EXPECT_EQ(detector.categories(), CategorySet{EntityCategory::organization});
}

TEST(OrganizationDetector, NameStartCutsLabelsSentenceEndsAndStopWords) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> start;
    };
    const Case cases[] = {
        {"Acme Widgets", 0},
        {"Invoice Acme", 8},
        {"To: Acme", 4},               // the colon is trimmed before the lookup
        {"Thanks Mr. Smith. Acme", 18},  // "Mr." is too short to end a sentence, "Smith." is not
        {"U.S. Acme", 0},              // an inner full stop: no sentence end
        {"Dear  Acme", 6},             // the empty word between two spaces is cut as well
        {"The Company", std::nullopt}, // "Company" alone is a stop word
        {"2024", std::nullopt},
        {"2024 Acme", 0},  // a number first, a letter later
        {"Foo", 0},
        {"and Acme", 4},
    };
    for (const auto& c : cases) {
        const std::u16string name = u(c.name);
        EXPECT_EQ(OrganizationDetector::nameStart(Span{0, static_cast<std::int64_t>(name.size())}, name), c.start)
            << c.name;
    }
    EXPECT_EQ(OrganizationDetector::distinctiveForms().size(), 77u);
    EXPECT_EQ(OrganizationDetector::ambiguousForms().size(), 16u);
    EXPECT_EQ(OrganizationDetector::leadingStopWords().size(), 131u);
    EXPECT_EQ(OrganizationDetector::leadingConnectors().size(), 10u);
}

TEST(OrganizationDetector, DropContainedDetectionsKeepsTheFirstOfEqualSpansAndNothingInside) {
    const auto d = [](std::int64_t location, std::int64_t length, EntityCategory category = EntityCategory::organization) {
        return Detection{.span = Span{location, length},
                         .text = u"",
                         .confidence = 0.5,
                         .source = u"t",
                         .detail = std::nullopt,
                         .category = category,
                         .strength = DetectionStrength::pattern};
    };
    struct Case {
        std::vector<Detection> input;
        std::vector<std::size_t> kept;  // indexes into input
    };
    const Case cases[] = {
        {{d(0, 10), d(0, 10)}, {0}},
        {{d(2, 3), d(0, 10)}, {1}},                 // inside a later one
        {{d(0, 10), d(2, 3), d(5, 10)}, {0, 2}},    // overlapping, not inside
        {{d(0, 5), d(0, 5, EntityCategory::nationalID)}, {0}},  // categories are not compared
        {{d(4, 2), d(0, 3), d(3, 4)}, {1, 2}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        std::vector<Detection> expected;
        for (std::size_t i : c.kept) expected.push_back(c.input[i]);
        EXPECT_EQ(dropContainedDetections(c.input), expected);
    }
}

// The detector skips positions where no match can start; a plain search with the same expression
// must find exactly the same detections on any text.
TEST(OrganizationDetector, GuidedSearchFindsWhatAPlainSearchFinds) {
    const OrganizationDetector detector;
    const Pattern plainDistinctive(detector.distinctive().expression());
    const Pattern plainAmbiguous(detector.ambiguous().expression());
    const std::vector<std::string> pieces = {
        "A", "S", "s", "p", ".", "-", " ", " ", "\t", "a", "Gmb", "H", "&", "C", "o", "\"", "„", "”", "1", ",",
        "K", "G", "L", "td", "z", "AG", "GmbH", "Ltd", "S.A.", "sp. z o.o.", "and", " de ", " & ", "Co.", "é", "Ö",
        " 2", "Acme", "ACME", "Sp.", "\n", "«", "»", "Inc", "'", "+", "AS", "SA", "Kft", "e.V.", "B.V.", "A/S",
        // Capitals, digits and marks beyond ASCII, one outside the BMP; joining words; tight forms.
        "Ж", "Łódź", "e\u0301", "\u0301", "\U0001D400", "\U0001D7CF", "\u0661", "’", "“", "\u00A0", " und ",
        " von ", " of ", "-", "y", "S.A", "o.o.", "Sp.z", "SAS", "LLC", "KG", " Co", "sp."};
    std::mt19937 random(20240611);
    std::size_t found = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string sample;
        const int count = 1 + static_cast<int>(random() % 24);
        for (int i = 0; i < count; ++i) sample += pieces[random() % pieces.size()];
        const std::u16string input = u(sample);
        for (bool ambiguous : {false, true}) {
            std::vector<Detection> guided, plain;
            const Pattern& builtIn = ambiguous ? detector.ambiguous() : detector.distinctive();
            const Pattern& copy = ambiguous ? plainAmbiguous : plainDistinctive;
            OrganizationDetector::collectLegalFormMatches(builtIn, ambiguous, input, 0.9, u"t", guided);
            OrganizationDetector::collectLegalFormMatches(copy, ambiguous, input, 0.9, u"t", plain);
            ASSERT_EQ(guided, plain) << sample << (ambiguous ? " (ambiguous)" : " (distinctive)");
            found += plain.size();
        }
    }
    EXPECT_GT(found, 300u);  // the samples do hold companies
}

// Both kinds of form are looked for in one walk over the name words, each kind going on after its
// own last match: names of both kinds that start together, end inside or overlap one another must
// come out as the two plain searches find them.
TEST(OrganizationDetector, BothFormKindsInOneWalkAsThePlainSearchesFindThem) {
    const OrganizationDetector detector;
    const std::vector<std::string> words = {
        "Acme", "Beta", "ACME", "Über", "\"Alfa\"", "x", "2024", "and", "&", "de", "The", "Dear", "GmbH", "AG", "SA",
        "S.A.", "Ltd", "KG", "SE", "Corp", "Kft", "& Co.", "GmbH & Co. KG", "sp. z o.o.", "Sp.", "Inc.", "AB",
        "e.V.", "AG-Nord", "Ltd.Beta"};
    const std::vector<std::string> gaps = {" ", " ", " ", " ", "", ", ", "  ", "\n", ". "};
    std::mt19937 random(20261218);
    std::vector<std::u16string> texts;
    for (int round = 0; round < 4000; ++round) {
        std::string sample = words[random() % words.size()];
        for (int i = static_cast<int>(random() % 16); i > 0; --i)
            sample += gaps[random() % gaps.size()] + words[random() % words.size()];
        texts.push_back(u(sample));
    }
    EXPECT_GE(tarnwick::testing::expectSameAsPlainSearch(detector, texts), 4000u);
}

// The prefixed names are looked for only in texts where a prefix's three units stand; the scan for
// them steps over units no prefix holds, so each prefix is tried at every offset and next to
// letters that start or end one.
TEST(OrganizationDetector, PrefixedNamesAtEveryOffsetAsThePlainSearchFindsThem) {
    const OrganizationDetector detector;
    std::vector<std::u16string> texts;
    for (const char* prefix : {"UAB", "SIA", "OOO", "ООО", "TOO", "ООO", "UA", "OO"})
        for (const char* before : {"", " ", "  ", "   ", "x ", "xy ", "xyz ", "O ", "OO ", "U ", "UU ", "TO ", "Ж ",
                                   "x", "O", "UU", "S", "A", "Ж"})
            for (const char* after : {" Baltic Trade", " Ромашка", "", " nord", "B Baltic", "O Nord"})
                texts.push_back(u(std::string(before) + prefix + after));
    EXPECT_GE(tarnwick::testing::expectSameAsPlainSearch(detector, texts), 150u);
}

// Long runs of capitalised words, where the search reuses the words of a run that held no name,
// and names whose last word is quoted, cut short before a form, or written beyond ASCII.
TEST(OrganizationDetector, NameRunsAsThePatternTakesThem) {
    const OrganizationDetector detector;
    const Pattern plainDistinctive(detector.distinctive().expression());
    const Pattern plainAmbiguous(detector.ambiguous().expression());
    const char* const texts[] = {
        "A B C D E F G H Acme GmbH",
        "Met 1 22 333 4444 55555 666666 7777777 Foo S.A. today",
        "Alpha Beta Gamma Delta Epsilon Zeta Eta Theta Iota Kappa Ltd and Lambda AG, Corp",
        "Alpha Beta Gamma Delta Epsilon Zeta & Eta Theta Sp. z o.o.",
        "„Alpha” „Beta” „Gamma” „Delta” „Epsilon” „Zeta” „Eta” GmbH",
        "Über Ärger Öl Ñandú Ωmega Жук Łąka Inc.",
        "Cafe\u0301 Ne\u0301ant Chez\u0301 SARL",
        "\U0001D400lpha \U0001D401eta \U0001D7CF2 \U0001D402 B.V.",
        "One Two Three Four Five Six Seven Eight Nine Ten ElevenS.A. TwelveSp.z o.o.",
        "Foo and Bar of Baz und Qux von Quux y Corge GmbH & Co. KG",
        "A1 B2 C3 D4 E5 F6 G7 H8 I9 J10 K11 AG",
        // A failed name's first word is skipped whole: quoted, beyond ASCII, holding marks and joins.
        "„x „Über” Straße «Ärger\u0301lich» zoo Nord-Süd+Co.&Söhne's Ltd. GmbH",
        "\U0001D400x.y-Z \u0661\u0662 Déjà-Vu.Inc & Co. KG ÉTÉ S.A.",
        // Below U+0800 and just past it: signs among letters, a title-case initial, marks, digits.
        "Ab×Cd Ef÷Gh \u01C5x \u01C4y Ωμέγα \u0531b \u07C0\u07C1 \u0800x \u0904y Zo\u0301\u0327e AG, Ltd",
    };
    for (const char* sample : texts) {
        const std::u16string input = u(sample);
        for (bool ambiguous : {false, true}) {
            std::vector<Detection> guided, plain;
            OrganizationDetector::collectLegalFormMatches(ambiguous ? detector.ambiguous() : detector.distinctive(),
                                                          ambiguous, input, 0.9, u"t", guided);
            OrganizationDetector::collectLegalFormMatches(ambiguous ? plainAmbiguous : plainDistinctive, ambiguous,
                                                          input, 0.9, u"t", plain);
            EXPECT_EQ(guided, plain) << sample << (ambiguous ? " (ambiguous)" : " (distinctive)");
        }
    }
}

}  // namespace
}  // namespace tarnwick
