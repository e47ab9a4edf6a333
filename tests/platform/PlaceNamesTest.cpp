// The place-name look-ups answer as plain hash sets of the generated list and the country names do.

#include "platform/names/PlaceNames.hpp"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

#include "core/detection/CountryNames.hpp"
#include "core/document/Unicode.hpp"

namespace tarnwick {
namespace {

// Compares the two PlaceNames look-ups with plain hash sets rebuilt from the same source text, so
// any disagreement shows as a wrong answer for one word. The newline-separated list gives the
// names, and those names together with the country names give the first words. Both look-ups are
// then asked about every entry, near misses and a few fixed words, and the hits are counted at the
// end.
TEST(PlaceNamesTest, LookUpsAnswerAsPlainSetsOfTheLists) {
    std::unordered_set<std::u16string> names;
    std::unordered_set<std::u16string> firstWords;
    // A name without a space or hyphen comes back whole, because substr accepts npos as its
    // length; u"new york" gives u"new".
    const auto firstWord = [](std::u16string_view name) { return std::u16string(name.substr(0, name.find_first_of(u" -"))); };
    const std::u16string_view text = place_names::text();
    for (std::size_t start = 0; start < text.size();) {
        // A last line without a newline makes find return npos, which min cuts to the text's size;
        // start then passes the end and the loop stops.
        const std::size_t end = std::min(text.find(u'\n', start), text.size());
        if (end > start) names.emplace(text.substr(start, end - start));
        start = end + 1;
    }
    for (const std::u16string& name : names) firstWords.insert(firstWord(name));
    // Country names go into the first words only, so contains() is not expected to know a country
    // that the list lacks.
    for (const std::u16string& name : CountryNames::names()) firstWords.insert(firstWord(name));
    ASSERT_GT(names.size(), 40000u);

    // Every entry and first word, and near misses of each: a unit less, a unit more, other case.
    std::unordered_set<std::u16string> asked{u"", u"a", u"\u00E9", u"e\u0301", u"\U0001F600", u"new", u"new york",
                                             u"gda\u0144sk", u"gdan\u0301sk", u"-", u" "};
    for (const auto* set : {&names, &firstWords})
        for (const std::u16string& word : *set) {
            asked.insert(word);
            if (!word.empty()) asked.insert(word.substr(0, word.size() - 1));
            asked.insert(word + u"s");
            asked.insert(word + u" ");
            asked.insert(unicode::uppercased(word));
        }
    std::size_t found = 0;
    for (const std::u16string& word : asked) {
        EXPECT_EQ(PlaceNames::contains(word), names.count(word) == 1) << unicode::toUtf8(word);
        EXPECT_EQ(PlaceNames::beginsSomeName(word), firstWords.count(word) == 1) << unicode::toUtf8(word);
        found += PlaceNames::contains(word);
    }
    // Asked is a set holding every name, so each name counts once and any false hit would raise
    // the total.
    EXPECT_EQ(found, names.size());
}

}  // namespace
}  // namespace tarnwick
