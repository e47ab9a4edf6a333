/*
 * Binds the word heuristics to the detection library's lists, as one shared set built on first
 * use. Particles and given names are lower-cased here before the lookup, while the other callables
 * hand the word or text on as it came.
 */
#include "core/scanning/WordTests.hpp"

#include "core/detection/FormVocabulary.hpp"
#include "core/detection/PersonNames.hpp"
#include "core/document/Unicode.hpp"

namespace tarnwick {

const WordTests& WordTests::standard() {
    static const WordTests tests{
        [](std::u16string_view word) { return FormVocabulary::isCommonWord(word); },
        [](std::u16string_view word) { return PersonNames::isTitle(word); },
        [](std::u16string_view word) { return PersonNames::particles().contains(unicode::lowercased(word)); },
        [](std::u16string_view word) {
            return PersonNames::givenNameKind(unicode::lowercased(word)) == PersonNames::GivenNameKind::givenNameWord;
        },
        [](std::vector<Detection> detections, std::u16string_view text) {
            return FormVocabulary::filter(std::move(detections), text);
        },
    };
    return tests;
}

}  // namespace tarnwick
