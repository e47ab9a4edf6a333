#pragma once
// Helpers for the rule-detector tests: UTF-8 literals in, one-line summaries of detections out.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/Records.hpp"
#include "core/document/Unicode.hpp"
#include "tests/detection/DetectionSummary.hpp"

namespace tarnwick::ruletest {

inline std::u16string text(std::string_view utf8) { return unicode::fromUtf8(utf8); }

// "<location>+<length> '<text>' <confidence> <strength> <detail>"; also checks that the text is the span's.
inline std::string summary(const Detection& d, std::u16string_view source) {
    std::string s = testing::summary(d);
    if (d.text != clampedSubstring(source, d.span)) s += " [text differs from span]";
    return s;
}

inline std::vector<std::string> summaries(const std::vector<Detection>& detections, std::u16string_view source) {
    std::vector<std::string> out;
    for (const auto& d : detections) out.push_back(summary(d, source));
    return out;
}

}  // namespace tarnwick::ruletest
