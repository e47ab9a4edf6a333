#pragma once
// The tagger the application uses: runs of capitalised words, judged by the name and word lists of
// the rules, the legal forms of company names, country names and a list of regions and towns.
// Works the same for every language written with capitals.

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/names/NameTagger.hpp"

namespace tarnwick {

class WordListNameTagger final : public NameTagger {
public:
    static constexpr double organizationProbability = 0.9;
    static constexpr double personProbability = 0.85;
    static constexpr double placeProbability = 0.85;
    // One word naming a place that is also a given name ("Florence"), written in capitals only, or
    // standing first in its sentence.
    static constexpr double unsurePlaceProbability = 0.6;

    // A legal form after the name: "Siemens AG", "Kowalski sp. z o.o." (the organisation).
    // A listed given name and up to three further name words: "Anna Kowalska" (the person).
    // A run of up to four words that the place or country list holds: "Gdańsk" (the place).
    std::vector<TaggedName> tag(std::u16string_view text) const override;

    // The words of a text as [start, end) in UTF-16 units, as ICU's word-break iterator marks them
    // (runs of letters; not numbers, spaces or punctuation): `latinWords` reads ASCII and Latin
    // letters by hand and gives nothing for a text with anything else; `iteratorWords` asks the
    // iterator.
    static std::optional<std::vector<std::pair<std::size_t, std::size_t>>> latinWords(std::u16string_view text);
    static std::vector<std::pair<std::size_t, std::size_t>> iteratorWords(std::u16string_view text);

    // Where a legal form after the name word that ends at `position` ends, 0 for none:
    // `legalFormEnd` tries only the forms that can begin with the two units after the separator, as
    // tagging does; `legalFormEndByAllForms` tries them all.
    static std::size_t legalFormEnd(std::u16string_view text, std::size_t position);
    static std::size_t legalFormEndByAllForms(std::u16string_view text, std::size_t position);
};

}  // namespace tarnwick
