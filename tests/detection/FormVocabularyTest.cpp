/*
 * Checks how FormVocabulary drops, trims or caps detections made of form wording, through literal
 * tables and through two routes to one answer. Table tests place a detection with over, pass it
 * through the filter and compare its summary. Agreement tests ask a question once while a
 * guided::PlainSearchScope is alive and once without it, or set the filter against
 * decidedOneByOne, which judges detections singly against all words of the text. Several also
 * require a minimum number of hits, so that two empty answers cannot pass for agreement. Offsets
 * count UTF-16 units.
 */
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "core/detection/FormVocabulary.hpp"
#include "core/detection/GuidedSearch.hpp"
#include "core/detection/HeuristicLists.hpp"
#include "tests/detection/DetectionExpectations.hpp"
#include "tests/detection/TestSupport.hpp"

using namespace tarnwick;
using tarnwick::testing::over;
using tarnwick::testing::summaries;

namespace {

constexpr auto person = EntityCategory::person;
constexpr auto organization = EntityCategory::organization;
constexpr auto address = EntityCategory::address;
constexpr auto heuristic = DetectionStrength::heuristic;
constexpr auto model = DetectionStrength::model;
constexpr auto pattern = DetectionStrength::pattern;
constexpr auto validated = DetectionStrength::validated;
constexpr auto user = DetectionStrength::user;

// One row of the filter table. The part is placed at its first occurrence in the text, so a row
// about a later occurrence needs a longer part or another text. Name is only the message shown on
// failure.
struct FilterCase {
    const char* name;
    const char* text;
    const char* part;
    EntityCategory category;
    DetectionStrength strength;
    double confidence;
    std::vector<std::string> expected;  // summaries; empty when dropped
};

}  // namespace

// An expected location shows how much was trimmed. In "Bill To: Varu Smith" the label, colon and
// space take 9 units, so the 10 units of the name are expected as 9+10; in "Delivery Address\n12
// High Street" the label and line break take 17, which gives 17+14. Rows that start at 0.5 lie
// below the 0.6 cap for common words, so a surviving detection keeps its confidence whether or not
// its word is common.
TEST(FormVocabulary, FilterDropsShortensAndCapsDetections) {
    const std::vector<FilterCase> cases = {
        {"label phrase only", "Invoice Date: 2024-05-01", "Invoice Date", organization, heuristic, 0.9, {}},
        {"label phrase from the model", "Invoice Date: 2024-05-01", "Invoice Date", organization, model, 0.9, {}},
        {"currency code", "Total 12.00 EUR", "EUR", organization, model, 0.9, {}},
        {"currency needs capitals", "Eur", "Eur", organization, model, 0.5, {"0+3 'Eur' 0.50 model"}},
        {"capitals-only label", "IVA 21%", "IVA", organization, model, 0.9, {}},
        {"given name Iva is no label", "Iva", "Iva", person, model, 0.5, {"0+3 'Iva' 0.50 model"}},
        {"bill to at line start", "Bill To: Varu Smith", "Bill To: Varu Smith", person, model, 0.9,
         {"9+10 'Varu Smith' 0.90 model"}},
        {"bill to mid-line without a colon", "Please Bill To Varu Smith", "Bill To Varu Smith", person, model, 0.9,
         {"7+18 'Bill To Varu Smith' 0.90 model"}},
        {"label then colon", "Sprzedawca: Jan Kowalski", "Sprzedawca: Jan Kowalski", person, model, 0.9,
         {"12+12 'Jan Kowalski' 0.90 model"}},
        {"one leading label word stays", "Sprzedawca Jan Kowalski", "Sprzedawca Jan Kowalski", person, model, 0.9,
         {"0+23 'Sprzedawca Jan Kowalski' 0.90 model"}},
        {"address keeps a label without separator", "Delivery Address 12 High Street", "Delivery Address 12 High Street",
         address, model, 0.9, {"0+31 'Delivery Address 12 High Street' 0.90 model"}},
        {"address label before a line break", "Delivery Address\n12 High Street", "Delivery Address\n12 High Street",
         address, model, 0.9, {"17+14 '12 High Street' 0.90 model"}},
        {"trailing label cut at a line break", "Varu Smith\nInvoice Number", "Varu Smith\nInvoice Number", person, model,
         0.9, {"0+10 'Varu Smith' 0.90 model"}},
        {"pattern strength is not trimmed", "Sprzedawca: Jan Kowalski", "Sprzedawca: Jan Kowalski", person, pattern, 0.9,
         {"0+24 'Sprzedawca: Jan Kowalski' 0.90 pattern"}},
        {"team name", "Customer Support Team", "Customer Support Team", person, model, 0.9, {}},
        {"bare legal form", "GmbH", "GmbH", organization, model, 0.9, {}},
        {"Co is no bare legal form for a person", "Co", "Co", person, model, 0.5, {"0+2 'Co' 0.50 model"}},
        {"bank code after a label", "BIC: DEUTDEFF", "DEUTDEFF", organization, model, 0.9, {}},
        {"bank code after a long label", "SWIFT code DEUTDEFF500", "DEUTDEFF500", organization, model, 0.9, {}},
        {"bank code without label", "Code DEUTDEFF", "DEUTDEFF", organization, model, 0.9,
         {"5+8 'DEUTDEFF' 0.90 model"}},
        {"bank label on the line before", "BIC:\nDEUTDEFF", "DEUTDEFF", organization, model, 0.9,
         {"5+8 'DEUTDEFF' 0.90 model"}},
        {"common word capped", "Apple", "Apple", person, model, 0.9, {"0+5 'Apple' 0.60 model Common word – check"}},
        {"common word at the cap is left alone", "Apple", "Apple", person, model, 0.6, {"0+5 'Apple' 0.60 model"}},
        {"validated is never judged", "Invoice Date", "Invoice Date", organization, validated, 0.9,
         {"0+12 'Invoice Date' 0.90 validated"}},
        {"user is never judged", "GmbH", "GmbH", organization, user, 1.0, {"0+4 'GmbH' 1.00 user"}},
        // Month and weekday names are no people, alone or in a date; a longer name keeps them.
        {"month in a German date", "Am 11. Mai 1956", "Mai", person, heuristic, 0.8, {}},
        {"month alone", "We met in May.", "May", person, heuristic, 0.6, {}},
        {"month in a French date", "née le 25 mai 1946", "mai", person, heuristic, 0.8, {}},
        {"month after a preposition", "Wir kommen im März.", "März", person, pattern, 0.8, {}},
        {"weekday", "Bis Donnerstag!", "Donnerstag", person, heuristic, 0.6, {}},
        {"Polish genitive in a date", "dnia 3 maja 2020", "maja", person, heuristic, 0.8, {}},
        {"short month in a date", "on 3 Jan 2020", "Jan", person, heuristic, 0.8, {}},
        {"month in a longer name", "May Smith", "May Smith", person, heuristic, 0.6, {"0+9 'May Smith' 0.60 heuristic"}},
        {"a title makes a longer name", "Dr. Mai", "Dr. Mai", person, pattern, 0.85, {"0+7 'Dr. Mai' 0.85 pattern"}},
        {"genitive alone is a name", "Pozdrawiam, Maja", "Maja", person, heuristic, 0.8,
         {"12+4 'Maja' 0.80 heuristic"}},
        {"short form alone is a name", "Thanks, Jan", "Jan", person, heuristic, 0.8, {"8+3 'Jan' 0.80 heuristic"}},
        {"month of another category", "Mai", "Mai", organization, model, 0.9, {"0+3 'Mai' 0.90 model"}},
        {"month in a name field", "Mai", "Mai", person, DetectionStrength::structural, 0.9,
         {"0+3 'Mai' 0.90 structural"}},
    };
    for (const FilterCase& c : cases) {
        // The filter takes a view of this string, and the positions in the detection refer to it,
        // so one converted copy serves both calls.
        const std::u16string text = u(c.text);
        const Detection d = over(text, c.part, c.category, c.strength, c.confidence);
        // A list of one, so each row is judged without neighbours. A dropped detection gives an
        // empty list, which equals the empty braces in the table.
        EXPECT_EQ(summaries(FormVocabulary::filter({d}, text)), c.expected) << c.name;
    }
}

// The cap normally adds its own note, as the "common word capped" row shows. Here the confidence
// still falls from 0.9 to 0.6, but a detail that is already present must survive.
TEST(FormVocabulary, CommonWordCapKeepsAnExistingDetail) {
    const std::u16string text = u"Apple";
    Detection d = over(text, "Apple", organization, heuristic, 0.9);
    d.detail = u"From the tagger";
    const auto out = FormVocabulary::filter({d}, text);
    // Stops the test when the detection was dropped, since reading out[0] of an empty vector is
    // undefined.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_DOUBLE_EQ(out[0].confidence, 0.6);
    EXPECT_EQ(out[0].detail, u"From the tagger");
}

// Two reasons to skip judgement, side by side: the first span runs from 2 to 12 in a text of 4
// units, and the second fits but has validated strength. Its text, GmbH, would be dropped at model
// strength, so its survival shows that the strength decides. The order of the input is kept as
// well.
TEST(FormVocabulary, DetectionsOutsideTheTextPassUnchanged) {
    const std::u16string text = u"GmbH";
    const Detection past = makeDetection(2, 10, "GmbH and more", organization, model);
    const Detection strong = makeDetection(0, 4, "GmbH", organization, validated);
    EXPECT_EQ(FormVocabulary::filter({past, strong}, text), (std::vector<Detection>{past, strong}));
}

TEST(FormVocabulary, WordTests) {
    // Each word is put to both questions, so a row also fixes that a legal form is not counted as
    // a common word and the reverse.
    struct Case {
        const char* word;
        bool legalForm;
        bool common;
    };
    // Case and punctuation matter for the shortest form: "Co" and "co." count as legal forms but
    // bare "co" does not, while "ltd" counts in small letters. A possessive or brackets around
    // apple do not hide the common word, but a digit attached to it does.
    const std::vector<Case> cases = {
        {"Sp. z o.o.", true, false}, {"GmbH & Co. KG", true, false}, {"Co", true, false}, {"co.", true, false},
        {"co", false, false},        {"AG", true, false},            {"ltd", true, false}, {"Apple", false, true},
        {"Apple's", false, true},    {"(apple)", false, true},       {"Will", false, false}, {"to", false, false},
        {"apple2", false, false},    {"Baker", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormVocabulary::isLegalFormSuffix(u(c.word)), c.legalForm) << c.word;
        EXPECT_EQ(FormVocabulary::isCommonWord(u(c.word)), c.common) << c.word;
    }
    // A text is vocabulary when it is made up of form wording throughout: a legal form after a
    // label still qualifies, while a personal name does not.
    EXPECT_TRUE(FormVocabulary::isVocabulary(u"Invoice Total"));
    EXPECT_TRUE(FormVocabulary::isVocabulary(u"Bank Details Ltd"));
    EXPECT_FALSE(FormVocabulary::isVocabulary(u"Varu Kowalska"));
}

// The quick test of ASCII words answers as the plain one does: case, possessives, punctuation,
// length, a Kelvin sign that lowers to a common word, and words beyond ASCII.
TEST(FormVocabulary, CommonWordQuickTestAgreesWithThePlainOne) {
    const char* const words[] = {
        "Apple", "APPLES", "apple's", "Apple\u2019s", "(kitchen)", "Kitchen.", "\u212Aitchen", "Team", "Klaus Krüger",
        "Krüger Klaus", "Krüger", "Zoë", "ap-ple", "apple2", "Ab", "Due", "a\u0301pple", "kitchenkitchenkitchenkitchenkitchen",
        "Total\r\n", "\u0D4E-ab",
    };
    // Counts the words that the plain route calls common, for the check after the loop.
    std::size_t common = 0;
    for (const char* w : words) {
        const std::u16string word = u(w);
        bool plain = false;
        {
            // The block ends the scope before the next call. Without the braces both calls would
            // run in plain mode and the comparison would prove nothing.
            guided::PlainSearchScope scope;
            plain = FormVocabulary::isCommonWord(word);
        }
        EXPECT_EQ(FormVocabulary::isCommonWord(word), plain) << w;
        common += plain;
    }
    // At least 8 of the 20 words must be common, otherwise two routes that answer false to
    // everything would agree and pass.
    EXPECT_GE(common, 8u);
}

// Phrases are looked up by the key of their first word, so one key can return several entries.
// Their order is part of the contract checked here: for "total" the entry of three words comes
// first and the bare word last, which lets a lookup meet the longer label before the shorter one.
TEST(FormVocabulary, PhraseIndexKeepsTheFirstFormAndPutsLongestFirst) {
    // bill-to repeats bill to; generic "bank" never replaces a label starting with bank.
    const auto bill = FormVocabulary::phrases(u"bill");
    ASSERT_EQ(bill.size(), 1u);
    // The entry is marked as valid at the start of a line, in keeping with the filter row where a
    // mid-line "Bill To" without a colon is left in place.
    EXPECT_TRUE(bill[0].lineStart);
    const auto total = FormVocabulary::phrases(u"total");
    ASSERT_FALSE(total.empty());
    EXPECT_EQ(total.front().words.size(), 3u);
    EXPECT_EQ(total.back().words, std::vector<std::u16string>{u"total"});
    const auto bank = FormVocabulary::phrases(u"bank");
    // Exactly one entry for "bank" may consist of that word alone; the longer labels that begin
    // with it are not counted.
    std::size_t singles = 0;
    for (const auto& p : bank) singles += p.words.size() == 1;
    EXPECT_EQ(singles, 1u);
    // Precomposed and decomposed keys are the same key.
    EXPECT_FALSE(FormVocabulary::phrases(u"gotówka").empty());
    // Gotowka without its accent is no match, so the first hit is the second word, at 8. The third
    // word starts at 16 and spells its accented letter with two units, which makes it 8 units long
    // and its range 16 to 24, with the end exclusive. Ranges therefore refer to the text as
    // written, not to the normalised key.
    const auto m = FormVocabulary::matches(u"Gotowka Got\u00F3wka Goto\u0301wka");
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].range.start, 8);
    EXPECT_EQ(m[1].range, (FormVocabulary::TextRange{16, 24}));
}

namespace {

// The filter the plain way: every word of the text built and each detection decided on its own.
std::vector<Detection> decidedOneByOne(const std::vector<Detection>& detections, std::u16string_view text) {
    const auto all = FormVocabulary::words(text);
    const auto found = FormVocabulary::matches(text, all);
    std::vector<Detection> out;
    for (const Detection& d : detections) {
        // Spans are checked before decide is called, because one that is negative or runs past the
        // text has no words there to judge. The size is cast so that signed values are compared.
        const bool within = d.span.location >= 0 && d.span.length >= 0 &&
                            d.span.location + d.span.length <= static_cast<std::int64_t>(text.size());
        // Relies on the order of the DetectionStrength enumerators: structural itself is still
        // judged, and whatever ranks above it passes through as it came. Reordering the
        // enumerators would change who is judged.
        if (d.strength > DetectionStrength::structural || !within) {
            out.push_back(d);
        } else if (auto kept = FormVocabulary::decide(d, text, all, found)) {
            // An empty result means dropped. Otherwise the returned detection is stored instead of
            // d, since its span or confidence may have changed.
            out.push_back(*kept);
        }
    }
    return out;
}

// A detection to place in a text by first occurrence; its confidence is the default 0.9 of over.
struct Part {
    const char* text;
    EntityCategory category;
    DetectionStrength strength;
};

}  // namespace

// The filter builds only the words its detections need; every answer must be the one that
// deciding each detection against all words gives.
TEST(FormVocabulary, FilterAgreesWithDecidingEachDetectionAlone) {
    struct Case {
        const char* text;
        std::vector<Part> parts;
    };
    // The search for a part respects case, so similar parts land in different places. In the
    // second text "Jan" is the one at 9, in a date, while "Jan 5" is at 37; "maja" is at 22 and
    // "Maja" at 28. Parts such as "owal" and "ski Bank" cut through words on purpose, so that
    // spans which do not meet word borders are compared too.
    const std::vector<Case> cases = {
        {"Invoice Date: 3 Jan 2020, Maja Kowalska and Jan Nowak met on 11. Mai 1956 in May.",
         {{"Invoice Date", organization, heuristic}, {"Jan", person, model}, {"Maja Kowalska", person, model},
          {"Jan Nowak", person, model}, {"Mai", person, model}, {"May", person, model}, {"2020", person, model}}},
        {"Met on 3 Jan, then 11 maja; Maja and Jan 5 stayed.",
         {{"Jan", person, model}, {"maja", person, model}, {"Maja", person, model}, {"Jan 5", person, model}}},
        {"Bill To: Varu Smith\nInvoice Number 42 Acme GmbH",
         {{"Bill To: Varu Smith", person, model}, {"Acme GmbH", organization, model}, {"GmbH", organization, model},
          {"Invoice Number 42 Acme", organization, model}, {"Varu Smith\nInvoice", person, heuristic}}},
        {"Kowalski Bank Handlowy", {{"owal", person, model}, {"ski Bank", organization, model}, {"K", person, model}}},
        {"Got\u00F3wka Goto\u0301wka: Zofia \u017B\u00F3\u0142\u0107, Stra\u00DFe 5, \u0130stanbul",
         {{"Zofia \u017B\u00F3\u0142\u0107", person, model}, {"Goto\u0301wka: Zofia", person, model},
          {"Stra\u00DFe 5", address, model}, {"\u0130stanbul", EntityCategory::location, model}}},
        {"Customer Service Team and Sales Team wrote to Anna Maria Schmidt",
         {{"Customer Service Team", person, model}, {"Sales Team", person, heuristic}, {"Anna Maria", person, model},
          {"Maria Schmidt", person, model}, {"Anna Maria Schmidt", person, DetectionStrength::structural}}},
        {"BIC: DEUTDEFF EUR 12 Eur IVA 21% Iva",
         {{"DEUTDEFF", organization, model}, {"EUR", organization, model}, {"Eur", organization, model},
          {"IVA", organization, model}, {"Iva", person, model}}},
        {"Supercalifragilisticexpialidociousandmorewordsthanthirtytwo Total Amount Due Apple",
         {{"Supercalifragilisticexpialidociousandmorewordsthanthirtytwo", person, model},
          {"Total Amount Due", organization, model}, {"Apple", organization, heuristic},
          {"Apple", organization, validated}}},
        // Only the text around judged detections is walked: a phrase begun words before a
        // detection, a date number past a comma, the parse of a run of phrases, far and unordered
        // detections must all come out as over the whole text.
        {"Notes: x. Total Amount Due Varu Smith, ok",
         {{"Amount Due Varu Smith", person, model}, {"Due Varu", person, model}}},
        {"Thank you for your business Varu Smith", {{"your business Varu Smith", person, model}}},
        {"Paid on 3, Jan; (maja) 11.\u00A0maja", {{"Jan", person, heuristic}, {"maja", person, heuristic}}},
        {"Sent Jan, 2020", {{"Jan", person, heuristic}}},
        {"Bill To Bill To Bill To Varu Smith",
         {{"To Bill To Varu Smith", person, model}, {"Bill To Varu", person, model}}},
        {"Invoice Number 42, Total 7 - Due: Anna Maria, Kraków, \u0141\u00F3d\u017A, Bank GmbH, Sales Team",
         {{"Sales Team", person, model}, {"Invoice Number 42", organization, model}, {"Bank GmbH", organization, model},
          {"\u0141\u00F3d\u017A", EntityCategory::location, model}, {"Total 7", organization, model},
          {"Kraków", person, model}}},
        {"Payment Terms of Acme Sp. z o.o. and of the Bank, Kowalski & Co, Ltd and Bank 12",
         {{"Terms of Acme Sp. z o.o.", organization, model}, {"Sp. z o.o. and of the Bank", organization, model},
          {"of the", person, model}, {"of the Bank", organization, model}, {"Kowalski & Co", organization, model},
          {"Ltd and Bank 12", EntityCategory::location, model}}},
        {"\u0141\u00F3d\u017A, \u017B\u00F3\u0142\u0107 Invoice Date Maja",
         {{"Invoice Date Maja", person, model}, {"\u017B\u00F3\u0142\u0107 Invoice", person, model}}},
    };
    // Also padded past the length below which the filter walks a text whole.
    std::u16string padding;
    // Adds 40 times 11 units, 440 in all. Each piece opens with a comma, so the last word of the
    // case is not joined to the padding.
    for (int i = 0; i < 40; ++i) padding += u", and so on";
    for (const Case& c : cases) {
        // Both strings live in the braced list until the loop ends, so views of the current text
        // stay valid throughout the body. The padding comes after the case, so each part keeps the
        // same first occurrence in both.
        for (const std::u16string& text : {u(c.text), u(c.text) + padding}) {
            std::vector<Detection> detections;
            for (const Part& p : c.parts) detections.push_back(over(text, p.text, p.category, p.strength));
            const auto size = static_cast<std::int64_t>(text.size());
            // Starts 2 units before the end and is 9 long, so it ends 7 units past the text. It
            // takes the branch that passes detections through, in the same list as judged ones.
            detections.push_back(makeDetection(size - 2, 9, "past the end", person, model));
            // Compares whole detections in order, so a changed span, confidence, detail or
            // position in the list fails, not just a missing item.
            EXPECT_EQ(FormVocabulary::filter(detections, text), decidedOneByOne(detections, text)) << c.text;
            // And each shortcut gives what the plain way gives.
            std::vector<Detection> plain;
            {
                // Here the reference itself is worked out in plain mode, which also covers
                // shortcuts that filter and decidedOneByOne share and that the comparison above
                // could not reveal.
                guided::PlainSearchScope scope;
                plain = decidedOneByOne(detections, text);
            }
            EXPECT_EQ(FormVocabulary::filter(detections, text), plain) << c.text;
            // Nor does a detection's answer depend on the others in the list: a caller may drop some first.
            std::vector<Detection> alone;
            // Each detection gets its own call, and the results are joined in input order. The
            // list can equal the reference only if no call needed another detection to reach its
            // answer. The non-const reference is what allows the element to be moved out of the
            // temporary result.
            for (const Detection& d : detections)
                for (Detection& kept : FormVocabulary::filter({d}, text)) alone.push_back(std::move(kept));
            EXPECT_EQ(alone, decidedOneByOne(detections, text)) << c.text;
            // The overload that walks the text itself must return the same ranges as the one
            // handed a complete word list.
            EXPECT_EQ(FormVocabulary::matches(text), FormVocabulary::matches(text, FormVocabulary::words(text))) << c.text;
        }
    }
}

// Keys are the lower-cased NFC form of the word as written, also where the ASCII and Latin
// shortcuts apply.
TEST(FormVocabulary, WordKeysAreLowerCaseNfc) {
    // Starts with letters whose lower case or composition is special: a dotted capital I, a Greek
    // word ending in capital sigma, accents written as separate units, a capital digraph and the
    // Kelvin sign.
    std::u16string text = u"\u0130stanbul \u039F\u0394\u039F\u03A3 e\u0301t\u00E9 A\u030Angstr\u00F6m \u01C4em \u212Aelvin ";
    // Puts each of the 1920 values from 0x80 to 0x7FF between two ASCII letters, so that the
    // character is met inside a word. A value that is no word character merely splits its group
    // into two words.
    for (char16_t c = 0x80; c < 0x800; ++c) {
        text += u'A';
        text += c;
        text += u"b ";
    }
    const auto all = FormVocabulary::words(text);
    // Guards the loop below, which would pass without checking anything if the walk returned no
    // words.
    ASSERT_GT(all.size(), 1000u);
    // The expected key is worked out from the word's own text, lower-cased first and composed
    // after, because lowering can leave a letter followed by a separate mark.
    for (const auto& w : all) EXPECT_EQ(w.key, unicode::nfc(unicode::lowercased(w.text))) << unicode::toUtf8(w.text);
}

// Every phrase of the lists is found from its first word's key, precomposed or decomposed.
TEST(FormVocabulary, EveryListedPhraseIsFoundFromItsFirstWord) {
    // Takes a span so that the same check serves both lists.
    const auto check = [](std::span<const std::u16string_view> list) {
        for (std::u16string_view entry : list) {
            const auto words = FormVocabulary::words(entry);
            // An entry without words has no first word to look up, and front() on an empty vector
            // is undefined.
            if (words.empty()) continue;
            EXPECT_FALSE(FormVocabulary::phrases(words.front().key).empty()) << unicode::toUtf8(entry);
            // Repeats the lookup with the key taken apart into base letters and marks, so a caller
            // need not compose it first.
            EXPECT_FALSE(FormVocabulary::phrases(unicode::nfd(words.front().key)).empty()) << unicode::toUtf8(entry);
        }
    };
    check(heuristic_lists::labelPhrases);
    check(heuristic_lists::genericWords);
}

// The text's own word walk rules out most words before looking a phrase up; written as listed, in
// capitals and capitalised, between words that start none, it finds what the plain word list finds.
TEST(FormVocabulary, WordWalkFindsEveryListedPhraseAsTheWordListDoes) {
    std::u16string text;
    std::size_t entries = 0;
    for (const auto list : {std::span<const std::u16string_view>(heuristic_lists::labelPhrases),
                            std::span<const std::u16string_view>(heuristic_lists::genericWords)}) {
        for (std::u16string_view entry : list) {
            // Only a first letter from a to z is raised, by subtracting 32: a is 97 and becomes
            // 65, A. Entries that begin with another character stay as listed.
            std::u16string capitalised(entry);
            if (!capitalised.empty() && capitalised[0] >= u'a' && capitalised[0] <= u'z') capitalised[0] -= 32;
            // For an entry such as total this adds "total" on a line of its own, "TOTAL" before a
            // colon, "Total" after the filler Zq9, a word of 78 letters and finally "totals". The
            // entry thus appears at the start of a line and within one, and next to a very long
            // word and a near miss.
            text += std::u16string(entry) + u"\nx " + unicode::uppercased(entry) + u": Zq9 " + capitalised +
                    u"\nAbcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz " +
                    std::u16string(entry) + u"s\n";
            ++entries;
        }
    }
    const auto walked = FormVocabulary::matches(text);
    EXPECT_EQ(walked, FormVocabulary::matches(text, FormVocabulary::words(text)));
    // Two matches for each entry is a lower bound, there to reject two routes that agree on
    // finding little or nothing.
    EXPECT_GE(walked.size(), 2 * entries);
}

// Each listed form written in capitals is one, the longest too; a long name is none.
TEST(FormVocabulary, EveryListedLegalFormIsOneInCapitals) {
    // Reads the list itself, so a form added later is covered without a change here.
    for (std::u16string_view form : heuristic_lists::legalFormSuffixes)
        EXPECT_TRUE(FormVocabulary::isLegalFormSuffix(unicode::uppercased(form))) << unicode::toUtf8(form);
    EXPECT_TRUE(FormVocabulary::isLegalFormSuffix(u"Incorporated."));
    // Has the same 13 units as "Incorporated." above, so the two answers cannot come from length
    // alone: a final full stop is tolerated, an extra letter is not.
    EXPECT_FALSE(FormVocabulary::isLegalFormSuffix(u"Incorporateds"));
    EXPECT_FALSE(FormVocabulary::isLegalFormSuffix(u"Maria Kowalska-Nowak"));
}

// Words beyond ASCII keep their answer per thread: asked again, after enough other names to clear
// what is kept, and in another case or composition, each answer is the one worked out afresh.
TEST(FormVocabulary, LegalFormAnswersBeyondAsciiAreTheFreshOnes) {
    const char* const words[] = {
        "Spółka z o.o.", "SPÓŁKA Z O.O.", "spo\u0301\u0142ka z o.o.", "Sp. z o.o. – Kraków", "OÜ", "o\u0308u\u0308",
        "Oü", "S\u00E0rl", "Sa\u0300rl", "UG (haftungsbeschränkt)", "Krüger", "Müller GmbH", "Łódź", "ĄĘ", "Ωmega",
        "\U0001D400G", "ÄG", "İnc", "Ltd\u00A0", "Société",
    };
    // Works out the answer in plain mode. The scope lives until the return value has been
    // computed, then ends, so the ordinary call in the loop is not affected.
    const auto fresh = [](const std::u16string& word) {
        guided::PlainSearchScope plain;
        return FormVocabulary::isLegalFormSuffix(word);
    };
    std::size_t forms = 0;
    // Round 0 asks each word for the first time, round 1 asks again straight away, and round 2
    // asks after 1500 other names have gone through.
    for (int round = 0; round < 3; ++round) {
        for (const char* w : words) {
            const std::u16string word = u(w);
            EXPECT_EQ(FormVocabulary::isLegalFormSuffix(word), fresh(word)) << w << " round " << round;
            // Counted in round 0 only, so each word adds at most one to the total.
            forms += round == 0 && fresh(word);
        }
        // The names contain a letter beyond ASCII and a running number, so each is a different
        // word of the kind whose answers are kept.
        for (int i = 0; i < 1500 * round; ++i) FormVocabulary::isLegalFormSuffix(u"Zoë " + u(std::to_string(i)));
    }
    EXPECT_GE(forms, 6u);
}

// A bank code is tried with its pattern only when every unit has the shape the pattern asks for.
TEST(FormVocabulary, BankCodeShapeRulesOutWhatThePatternWould) {
    // The seven that fit have six capitals, then two capitals or digits, then nothing or three
    // more of either. Several others have a fitting length but a wrong unit: "DEUTDEFF50 " has 11
    // units and ends in a space, and the last letter of "DEUTDE\U0001D400" takes two units, which
    // makes 8.
    const char* const codes[] = {
        "DEUTDEFF", "DEUTDEFF500", "DEUTDEF1", "DEUTDE1F", "DEUTD1FF", "DEUTDEFF5X0", "DEUTDEFF50", "DEUTDEFf",
        "Deutdeff", "DEUTDEFF50\u0661", "DEUTDEF\uFF21", "DEUTDEÄF", "DEUTDEFF50 ", "DEUT DEF", "AAAAAAAA",
        "ZZZZZZ99999", "DEUTDE\U0001D400", "DEUTDEFF5-0",
    };
    std::size_t found = 0;
    for (const char* c : codes) {
        const std::u16string code = u(c);
        const std::u16string text = u"BIC: " + code;
        for (const EntityCategory category : {person, organization}) {
            // "BIC: " takes 5 units, so the code starts at 5 and runs to the end of the text. The
            // length is taken from the converted string, as the UTF-8 form can have more bytes
            // than units.
            const Detection d = makeDetection(5, static_cast<std::int64_t>(code.size()), c, category, model);
            bool plain = false;
            {
                guided::PlainSearchScope scope;
                plain = FormVocabulary::isBankCode(d, text);
            }
            EXPECT_EQ(FormVocabulary::isBankCode(d, text), plain) << c;
            // Counts the plain answers, so the total below fixes what the pattern accepts as well
            // as the agreement of the two routes.
            found += plain;
        }
    }
    EXPECT_EQ(found, 2u * 7u);  // both categories of the seven codes of that shape
}
