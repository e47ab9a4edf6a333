/*
 * Checks four built-in word lists in both of their shapes, the raw text and the WordSet built from
 * it, then the lookup machinery under them. The helpers split the text again on their own, so a
 * list test compares the set with a second reading of the same words instead of trusting the set's
 * own splitting. Form, order and size are checked list by list, then the overlaps between lists.
 * The later tests cover lookup by normal form, the shortcut for text below U+0300, the splitting
 * rules and first use from several threads.
 */
#include "core/detection/WordLists.hpp"

#include <gtest/gtest.h>
#include <unicode/normalizer2.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/detection/HeuristicText.hpp"
#include "core/document/Unicode.hpp"

namespace tarnwick {
namespace {

using unicode::toUtf8;

// Keeps empty pieces, so n separators give n + 1 pieces: "a  b" split at spaces gives "a", "" and
// "b". That empty piece is how entriesOf notices a double space. Empty text gives one empty piece.
std::vector<std::u16string> split(std::u16string_view text, char16_t separator) {
    std::vector<std::u16string> out;
    std::size_t start = 0;
    // The index runs one past the last character, so the end of the text closes the final piece
    // just as a separator would.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != separator) continue;
        // The piece is copied into its own string, so the result doesn't depend on the viewed
        // text.
        out.emplace_back(text.substr(start, i - start));
        start = i + 1;
    }
    return out;
}

// Entries in text order, checking the layout on the way: single spaces inside a line, a line
// feed after each line, no other separators.
std::vector<std::u16string> entriesOf(std::u16string_view text, std::size_t* lineCount) {
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.back(), u'\n');
    // The closing line feed is cut off first. Left in, it would add an empty last line, whose
    // single empty word would fail the check for double spaces. A blank line in the middle of the
    // text fails there for the same reason.
    const auto lines = split(text.substr(0, text.size() - 1), u'\n');
    *lineCount = lines.size();
    std::vector<std::u16string> entries;
    for (const auto& line : lines) {
        // The limit counts UTF-16 units and leaves out the line feed.
        EXPECT_LE(line.size(), 130u) << toUtf8(line);
        for (auto& word : split(line, u' ')) {
            EXPECT_FALSE(word.empty()) << "double space in: " << toUtf8(line);
            entries.push_back(std::move(word));
        }
    }
    return entries;
}

// Duplicates vanish here, so a repeated entry has to be caught in the ordering test. What this
// adds is the sorted, searchable form that std::set_intersection needs.
std::set<std::u16string> entrySet(std::u16string_view text) {
    std::size_t lines = 0;
    const auto entries = entriesOf(text, &lines);
    return {entries.begin(), entries.end()};
}

// Hyphens, digits and accented letters fail. An empty word would pass, but entriesOf has already
// reported those.
bool isAsciiLower(std::u16string_view w) {
    return std::all_of(w.begin(), w.end(), [](char16_t c) { return c >= u'a' && c <= u'z'; });
}

// One list seen from both sides. The text and the set are only referred to, and the sizes are
// fixed numbers, so editing a list means updating its row here.
struct ListCase {
    const char* name;
    std::u16string_view text;
    const WordSet& set;
    std::size_t size;
    std::size_t lines;  // 0: not fixed
};

TEST(WordLists, EachTextIsUniqueSortedLowerCaseNfcAndBuildsItsSet) {
    const ListCase cases[] = {
        {"commonWords", wordlist_text::commonWords(), commonWords(), 15000, 1145},
        {"givenNames", wordlist_text::givenNames(), givenNames(), 6678, 444},
        {"givenNameWords", wordlist_text::givenNameWords(), givenNameWords(), 134, 0},
        {"surnameWords", wordlist_text::surnameWords(), surnameWords(), 830, 0},
    };
    // Sums the sizes of the built sets: 15000 + 6678 + 134 + 830 = 22642.
    std::size_t total = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t lines = 0;
        const auto entries = entriesOf(c.text, &lines);
        EXPECT_EQ(entries.size(), c.size);
        if (c.lines) {
            EXPECT_EQ(lines, c.lines);
        }
        // With "not less than" as the test, adjacent_find stops at the first pair that is equal or
        // out of order, so one pass proves both uniqueness and sorting. The order is by UTF-16
        // unit, not by any language's alphabet.
        EXPECT_TRUE(std::adjacent_find(entries.begin(), entries.end(),
                                       [](const auto& a, const auto& b) { return !(a < b); }) ==
                    entries.end())
            << "not strictly ascending";
        for (const auto& w : entries) {
            EXPECT_EQ(unicode::lowercased(w), w) << toUtf8(w);
            EXPECT_EQ(unicode::nfc(w), w) << toUtf8(w);
            // Each entry being found shows that the set lacks nothing. Together with the equal
            // size below, and the entries being unique, it also shows that the set holds nothing
            // extra.
            EXPECT_TRUE(c.set.contains(w)) << toUtf8(w);
        }
        EXPECT_EQ(c.set.size(), c.size);
        total += c.set.size();
    }
    EXPECT_EQ(total, 22642u);
}

TEST(WordLists, CommonWordsHaveTheirFormLengthsAndEnds) {
    std::size_t lines = 0;
    const auto words = entriesOf(wordlist_text::commonWords(), &lines);
    // Word length to number of words. Size equals letters here because the entries are plain
    // ASCII.
    std::map<std::size_t, std::size_t> lengths;
    for (const auto& w : words) {
        EXPECT_TRUE(isAsciiLower(w)) << toUtf8(w);
        ++lengths[w.size()];
    }
    // The counts add up to the 15000 entries, so swapping a word for one of another length shows
    // even when the total stays right. No word is shorter than three letters, and the single one
    // of 18 is "disproportionately", looked up below.
    const std::map<std::size_t, std::size_t> expected = {
        {3, 562},  {4, 1378}, {5, 1969}, {6, 2344}, {7, 2541}, {8, 2119}, {9, 1627}, {10, 1116},
        {11, 697}, {12, 354}, {13, 191}, {14, 68},  {15, 25},  {16, 5},   {17, 3},   {18, 1}};
    EXPECT_EQ(lengths, expected);

    const std::vector<std::u16string> first = {u"abandon", u"abandoned", u"abandoning", u"abdomen",
                                               u"aber", u"abhorrent", u"abide"};
    const std::vector<std::u16string> last = {u"zero",   u"zip",    u"zombie", u"zombies",
                                              u"zone",   u"zoned",  u"zones",  u"zoning",
                                              u"zoo",    u"zoom",   u"zoomed"};
    // Stops the test if the list is too short, since the comparisons below step forward from the
    // start and back from the end without checking bounds.
    ASSERT_GE(words.size(), first.size() + last.size());
    EXPECT_TRUE(std::equal(first.begin(), first.end(), words.begin()));
    EXPECT_TRUE(std::equal(last.begin(), last.end(), words.end() - last.size()));

    // Frequent words of other languages, such as "und", "avec" and "jest", belong to the common
    // words too, not just English ones.
    for (const char16_t* w : {u"und", u"der", u"die", u"aber", u"ich", u"ist", u"pour", u"avec",
                              u"dans", u"para", u"jest", u"nicht", u"disproportionately",
                              u"hospital", u"apple", u"hello", u"please"})
        EXPECT_TRUE(commonWords().contains(w)) << toUtf8(w);
    // Months, weekdays, names and two-letter words stay out. "april" and "may" are in both
    // name-word lists, so adding them here would also break the test that keeps the lists apart.
    for (const char16_t* w : {u"january", u"february", u"march", u"april", u"may", u"june",
                              u"july", u"august", u"september", u"october", u"november",
                              u"december", u"monday", u"tuesday", u"wednesday", u"thursday",
                              u"friday", u"saturday", u"sunday", u"of", u"to", u"smith",
                              u"hopkins", u"kowalska", u"maria", u"john"})
        EXPECT_FALSE(commonWords().contains(w)) << toUtf8(w);
}

TEST(WordLists, GivenNamesHaveTheirFormAndOrder) {
    std::size_t lines = 0;
    const auto names = entriesOf(wordlist_text::givenNames(), &lines);
    // Names are checked one UTF-16 unit at a time, so a letter outside a to z must be a single
    // unit from this string. A name written with a separate combining mark would fail.
    const std::u16string extraLetters = u"áãäçèéëíîïñóôöøúüăęěğıłńřśşšżșțị";
    const std::set<std::u16string> hyphenated = {u"varu-mariia", u"hye-jin", u"ji-woo",
                                                 u"min-jun", u"seo-yeon"};
    std::size_t beyondAscii = 0;
    std::set<std::u16string> withHyphen;
    for (const auto& n : names) {
        // The length limits count graphemes, which is what a reader sees as characters, not code
        // units.
        const std::size_t graphemes = unicode::graphemeCount(n);
        EXPECT_GE(graphemes, 3u) << toUtf8(n);
        EXPECT_LE(graphemes, 12u) << toUtf8(n);
        bool other = false;
        for (char16_t c : n) {
            if (c == u'-') continue;
            if (c >= u'a' && c <= u'z') continue;
            EXPECT_NE(extraLetters.find(c), std::u16string::npos) << toUtf8(n);
            other = true;
        }
        // Counts names, not letters: a name with two accented letters adds one.
        if (other) ++beyondAscii;
        if (n.find(u'-') != std::u16string::npos) withHyphen.insert(n);
    }
    EXPECT_EQ(beyondAscii, 176u);
    // The comparison is exact, so a new hyphenated name has to be added to the expected set as
    // well.
    EXPECT_EQ(withHyphen, hyphenated);

    const std::vector<std::u16string> first = {u"aaliyah", u"aarav", u"aaron", u"abbey", u"abbie",
                                               u"abby",    u"abdul", u"abdullah", u"abe",
                                               u"abebe",   u"abel",  u"abena", u"abigail"};
    // After the last ASCII entry come exactly the names with an accented initial.
    const std::vector<std::u16string> tail = {u"zyta",    u"álvaro",  u"élise",   u"íñigo",
                                              u"ömer",    u"özge",    u"özlem",   u"łucja",
                                              u"łucjan",  u"łukasz",  u"żaklina", u"żaneta",
                                              u"żanetta", u"żanna",   u"ștefan"};
    ASSERT_GE(names.size(), first.size() + tail.size());
    EXPECT_TRUE(std::equal(first.begin(), first.end(), names.begin()));
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), names.end() - tail.size()));

    for (const char16_t* n : {u"wei", u"hiroshi", u"kwame", u"priya", u"mehmet", u"ivan",
                              u"john", u"jan", u"mary", u"maria", u"ana", u"juan", u"iva"})
        EXPECT_TRUE(givenNames().contains(n)) << toUtf8(n);
}

// The given names are frequent names, never ordinary words or places of the languages around us:
// one such entry turns every "Sie" of a German letter into a person.
TEST(WordLists, GivenNamesAreFrequentNamesNotWordsOrPlaces) {
    // Each row states the expected answer, so both a lost name and a word or place that slips in
    // are reported.
    const struct {
        const char16_t* word;
        bool given;
    } cases[] = {
        {u"małgorzata", true}, {u"wojciech", true}, {u"józef", true},     {u"anna", true},
        {u"jan", true},        {u"maria", true},    {u"katarzyna", true}, {u"grażyna", true},
        {u"stanisław", true},  {u"piotr", true},    {u"thomas", true},    {u"peter", true},
        {u"pierre", true},     {u"giuseppe", true}, {u"lucía", true},     {u"daan", true},
        {u"jack", true},       {u"sofia", true},    {u"victoria", true},
        {u"sie", false},       {u"les", false},     {u"elle", false},     {u"hence", false},
        {u"alpha", false},     {u"saint", false},   {u"berlin", false},   {u"paris", false},
        {u"london", false},    {u"kenya", false},   {u"georgia", false},  {u"china", false},
        {u"india", false},     {u"israel", false},  {u"jordan", false},   {u"chad", false},
        {u"dawn", false},      {u"sam", false},
    };
    for (const auto& c : cases) EXPECT_EQ(givenNames().contains(c.word), c.given) << toUtf8(c.word);
    // Grace is a name and a word: only a given-name word.
    EXPECT_FALSE(givenNames().contains(u"grace"));
    EXPECT_TRUE(givenNameWords().contains(u"grace"));
}

TEST(WordLists, MembershipsCrossOnlyBetweenTheTwoNameWordLists) {
    const auto common = entrySet(wordlist_text::commonWords());
    const auto given = entrySet(wordlist_text::givenNames());
    const auto nameWords = entrySet(wordlist_text::givenNameWords());
    const auto surnames = entrySet(wordlist_text::surnameWords());
    // std::set_intersection needs both inputs sorted by the same order, which two std::set objects
    // of one type guarantee. The words come back in that order.
    const auto shared = [](const std::set<std::u16string>& a, const std::set<std::u16string>& b) {
        std::vector<std::u16string> out;
        std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
        return out;
    };
    // Four lists form six pairs. Five of them must share nothing, and only the two name-word lists
    // may overlap.
    EXPECT_TRUE(shared(common, given).empty());
    EXPECT_TRUE(shared(common, nameWords).empty());
    EXPECT_TRUE(shared(common, surnames).empty());
    EXPECT_TRUE(shared(given, nameWords).empty());
    EXPECT_TRUE(shared(given, surnames).empty());
    const auto both = shared(nameWords, surnames);
    // These 78 words can be a given name or a surname, and they are counted once in each list.
    EXPECT_EQ(both.size(), 78u);
    for (const char16_t* w : {u"april", u"grace", u"will", u"young", u"may", u"lane", u"page"})
        EXPECT_NE(std::find(both.begin(), both.end(), w), both.end()) << toUtf8(w);
}

// Lookup neither folds case nor trims: "Hospital" and "hospital " are both missed, so callers must
// pass a lower-cased, bare word. It does bring the word to NFC first, which is why the decomposed
// spellings below are found.
TEST(WordLists, LookupIsExactOnLowerCasedWords) {
    struct Case {
        const WordSet& set;
        const char* setName;
        std::u16string word;
        bool member;
    };
    // A hyphenated name is one entry and isn't looked up by its parts: "varu" is a member and
    // "varu-mariia" is too, but "varu-lena" and the reversed "mariia-varu" are not.
    const Case cases[] = {
        {commonWords(), "common", u"will", false},
        {commonWords(), "common", u"grace", false},
        {commonWords(), "common", u"baker", false},
        {commonWords(), "common", u"wood", false},
        {commonWords(), "common", u"banks", false},
        {commonWords(), "common", u"hospital", true},
        {commonWords(), "common", u"Hospital", false},
        {commonWords(), "common", u"hospital ", false},
        {givenNameWords(), "givenNameWords", u"will", true},
        {givenNameWords(), "givenNameWords", u"grace", true},
        {givenNameWords(), "givenNameWords", u"baker", false},
        {surnameWords(), "surnameWords", u"baker", true},
        {surnameWords(), "surnameWords", u"wood", true},
        {givenNames(), "givenNames", u"varu-mariia", true},
        {givenNames(), "givenNames", u"varu", true},
        {givenNames(), "givenNames", u"mariia", true},
        {givenNames(), "givenNames", u"mariia-varu", false},
        {givenNames(), "givenNames", u"varu-lena", false},
        {givenNames(), "givenNames", u"Varu", false},
        {givenNames(), "givenNames", u"", false},
        {givenNames(), "givenNames", u"varu mariia", false},
        {givenNames(), "givenNames", u"\u00e1lvaro", true},
        {givenNames(), "givenNames", u"a\u0301lvaro", true},     // decomposed á
        {givenNames(), "givenNames", u"s\u0327tefan", false},    // s-cedilla is another letter
        {givenNames(), "givenNames", u"s\u0326tefan", true},     // s-comma-below
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.set.contains(c.word), c.member) << c.setName << ": " << toUtf8(c.word);
}

// The lists look up words below U+0300 without normalising them: no character there changes under
// NFC, and no two of them compose.
TEST(WordLists, TextBelowU0300IsItsOwnNfc) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* composer = icu::Normalizer2::getNFCInstance(status);
    // Must stop the test on failure, because everything below calls through the composer. ICU owns
    // that instance, so it isn't deleted here.
    ASSERT_TRUE(U_SUCCESS(status));
    std::u16string all;
    for (char16_t c = 0; c < 0x300; ++c) {
        all.push_back(c);
        // Combining class 0 means that normalisation never reorders the character.
        EXPECT_EQ(composer->getCombiningClass(c), 0) << int(c);
        // Tries all 768 × 768 = 589,824 ordered pairs; composePair returns a negative value when
        // the two don't compose. ASSERT ends the test at the first pair that does, instead of
        // reporting thousands.
        for (char16_t d = 0; d < 0x300; ++d) ASSERT_LT(composer->composePair(c, d), 0) << int(c) << " " << int(d);
    }
    EXPECT_TRUE(unicode::isOwnNfc(all));
    EXPECT_EQ(unicode::nfc(all), all);
    // Passing false wraps the buffer without copying it and says that no terminator is relied on.
    // The explicit length matters too, since the text begins with U+0000.
    EXPECT_TRUE(composer->isNormalized(icu::UnicodeString(false, all.data(), static_cast<std::int32_t>(all.size())),
                                      status));
    // From U+0300 on the normaliser still decides.
    EXPECT_FALSE(unicode::isOwnNfc(u"a\u0300"));
    EXPECT_EQ(unicode::nfc(u"a\u0300"), u"\u00E0");
    // The Kelvin sign turns into a plain K under NFC with no combining mark anywhere, so looking
    // for marks alone would not be enough to skip normalising.
    EXPECT_EQ(unicode::nfc(u"\u212A"), u"K");
    EXPECT_TRUE(unicode::canonicallyEqual(u"\u00E0", u"a\u0300"));
    EXPECT_FALSE(unicode::canonicallyEqual(u"\u00E0", u"a"));
}

// A table answers as a set of the entries' NFC forms, asked with the NFC form of the word, whatever
// its length, first unit or normal form.
TEST(WordLists, WordTableAnswersAsASetOfNfcForms) {
    const std::u16string longest(40, u'x');
    // Mixes what could trip a table: composed and decomposed spellings, spaces and dots, a single
    // letter, a first character made of a surrogate pair, lengths of 31 and 40, and entries that
    // change under NFC, such as the Kelvin sign.
    const std::vector<std::u16string> entries = {
        u"gmbh", u"sp. z o.o.", u"\u00E9tablissement", u"e\u0301cole", u"\u00DFe", u"\u041E\u041E\u041E", u"a",
        u"\U0001D400b", std::u16string(31, u'y'), longest, u"\u212Aelvin", u"\u0101\u0300"};
    const heuristics::WordTable table(entries);
    // The plain model to compare with: a std::set of NFC forms. Expected answers are computed from
    // it, so a probe can be added without working out its result by hand.
    std::set<std::u16string> reference;
    for (const auto& e : entries) reference.insert(unicode::nfc(e));
    // Many probes are near misses: "gmbx" differs in the last letter, "gmb" is one shorter, 32
    // times y is one longer than an entry, and one differs from the 40-letter entry only at its
    // end. Others are the empty word and unpaired surrogates.
    std::vector<std::u16string> probes = {
        u"", u"gmbh", u"gmbH", u"gmbx", u"gmb", u"e\u0301tablissement", u"\u00E9cole", u"\u00E9colx", u"\u00DFe", u"sse",
        u"\u041E\u041E\u041E", u"\u041E\u041EO", u"a", u"b", u"\U0001D400b", u"\U0001D400c", std::u16string(31, u'y'),
        std::u16string(32, u'y'), longest, std::u16string(39, u'x') + u"y", u"Kelvin", u"\u212Aelvin", u"a\u0304\u0300",
        u"\u01E1", u"\xD800", u"gmbh\xDC00"};
    // Every entry is asked for again fully decomposed and must still be found.
    for (const auto& e : entries) probes.push_back(unicode::nfd(e));
    for (const auto& p : probes)
        EXPECT_EQ(table.contains(p), reference.count(unicode::nfc(p)) > 0) << toUtf8(p);
}

// Only U+0020 and the line feed separate words. A carriage return or tab stays part of its word,
// so a text with CRLF line ends would yield "alpha\r", which a search for "alpha" misses.
TEST(WordLists, WordSetSplitsOnlyAtSpacesAndLineFeeds) {
    struct Case {
        std::u16string text;
        std::set<std::u16string> words;
    };
    const Case cases[] = {
        {u"", {}},
        {u" \n \n", {}},
        {u"  alpha  beta\n\ngamma\n", {u"alpha", u"beta", u"gamma"}},
        {u"alpha\r\nbeta", {u"alpha\r", u"beta"}},
        {u"alpha\tbeta Gamma alpha", {u"alpha\tbeta", u"Gamma", u"alpha"}},
    };
    for (const auto& c : cases) {
        const WordSet set = wordSet(c.text);
        // Equal size plus every expected word found means that the sets are the same. Runs of
        // separators therefore add no empty member.
        EXPECT_EQ(set.size(), c.words.size()) << toUtf8(c.text);
        for (const auto& w : c.words) EXPECT_TRUE(set.contains(w)) << toUtf8(w);
    }
    // Building the set keeps the case as written, so the list texts must already be in lower case.
    EXPECT_FALSE(wordSet(u"Gamma").contains(u"gamma"));
    // Neighbouring entries never add up to a member.
    const WordSet pair = wordSet(u"alpha beta\ngamma");
    for (const char16_t* w : {u"alpha beta", u"beta\ngamma", u"alpha ", u" beta", u"alph", u"lpha"})
        EXPECT_FALSE(pair.contains(w)) << toUtf8(w);
}

TEST(WordLists, TotalSize) {
    // Shared words count once per list here. With the 78 that are in both name-word lists, the
    // four hold 22642 - 78 = 22564 different words.
    const std::size_t total =
        commonWords().size() + givenNames().size() + givenNameWords().size() + surnameWords().size();
    EXPECT_EQ(total, 22642u);
}

TEST(WordLists, ConcurrentFirstUseBuildsEachSetOnce) {
    // Sized up front and never grown, so each of the 8 threads can write its own four slots
    // without a lock.
    std::vector<const WordSet*> seen(8 * 4);
    {
        // The inner scope matters: std::jthread joins on destruction, so every slot is written
        // before the comparison below reads it.
        std::vector<std::jthread> threads;
        // The index is captured by value, because the loop changes it while threads are already
        // running.
        for (std::size_t t = 0; t < 8; ++t)
            threads.emplace_back([&seen, t] {
                seen[t * 4 + 0] = &commonWords();
                seen[t * 4 + 1] = &givenNames();
                seen[t * 4 + 2] = &givenNameWords();
                seen[t * 4 + 3] = &surnameWords();
                EXPECT_TRUE(commonWords().contains(u"hospital"));
                EXPECT_TRUE(givenNames().contains(u"varu"));
            });
    }
    // Thread 0 is the reference. Equal addresses mean that every thread was given the same set
    // object, not an equal copy.
    for (std::size_t t = 1; t < 8; ++t)
        for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(seen[t * 4 + k], seen[k]);
}

}  // namespace
}  // namespace tarnwick
