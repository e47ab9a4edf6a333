#include "core/scanning/WordTests.hpp"

namespace tarnwick {

const WordTests& WordTests::standard() {
    // Until the vocabulary lists are part of the detection library nothing is a common word or a
    // title and the filter keeps every detection.
    static const WordTests tests{
        [](std::u16string_view) { return false; },
        [](std::u16string_view) { return false; },
        [](std::vector<Detection> detections, std::u16string_view) { return detections; },
    };
    return tests;
}

}  // namespace tarnwick
