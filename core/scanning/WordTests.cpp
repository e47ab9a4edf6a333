#include "core/scanning/WordTests.hpp"

#include "core/detection/FormVocabulary.hpp"
#include "core/detection/PersonNames.hpp"

namespace tarnwick {

const WordTests& WordTests::standard() {
    static const WordTests tests{
        [](std::u16string_view word) { return FormVocabulary::isCommonWord(word); },
        [](std::u16string_view word) { return PersonNames::isTitle(word); },
        [](std::vector<Detection> detections, std::u16string_view text) {
            return FormVocabulary::filter(std::move(detections), text);
        },
    };
    return tests;
}

}  // namespace tarnwick
