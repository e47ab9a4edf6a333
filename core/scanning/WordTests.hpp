#pragma once
// The word heuristics that grouping, propagation and the leak check consult, passed in as
// callables so each caller can be given the detection library's lists or a small stand-in.

#include <functional>
#include <string_view>
#include <vector>

#include "core/document/Records.hpp"

namespace tarnwick {

struct WordTests {
    // A letters-only word of more than two characters found in the common-word list.
    std::function<bool(std::u16string_view)> isCommonWord;
    // A person-name title such as "Dr." (lower-cased, trailing full stops ignored).
    std::function<bool(std::u16string_view)> isTitle;
    // A name particle such as "von", "de" or "van", in any letter case; never a name on its own.
    std::function<bool(std::u16string_view)> isParticle;
    // A given name that is also an ordinary word ("Will", "Mark", "May"), in any letter case.
    std::function<bool(std::u16string_view)> isGivenNameWord;
    // Drops or downgrades form-label false positives among the detections of one text.
    std::function<std::vector<Detection>(std::vector<Detection>, std::u16string_view)> formFilter;

    // The detection library's form vocabulary and person-name lists.
    static const WordTests& standard();
};

}  // namespace tarnwick
