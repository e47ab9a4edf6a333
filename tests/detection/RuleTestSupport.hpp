#pragma once
// Helpers for the rule-detector tests: UTF-8 literals in, one-line summaries of detections out.

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/Records.hpp"
#include "core/document/Unicode.hpp"

namespace tarnwick::ruletest {

inline std::u16string text(std::string_view utf8) { return unicode::fromUtf8(utf8); }

inline const char* strengthName(DetectionStrength s) {
    switch (s) {
        case DetectionStrength::heuristic: return "heuristic";
        case DetectionStrength::model: return "model";
        case DetectionStrength::pattern: return "pattern";
        case DetectionStrength::structural: return "structural";
        case DetectionStrength::validated: return "validated";
        case DetectionStrength::user: return "user";
    }
    return "?";
}

// "<location>+<length> '<text>' <confidence> <strength> <detail>"; checks that the text is the span's.
inline std::string summary(const Detection& d, std::u16string_view source) {
    char confidence[16];
    std::snprintf(confidence, sizeof confidence, "%.2f", d.confidence);
    std::string s = std::to_string(d.span.location) + "+" + std::to_string(d.span.length) + " '" +
                    unicode::toUtf8(d.text) + "' " + confidence + " " + strengthName(d.strength);
    if (d.detail) s += " " + unicode::toUtf8(*d.detail);
    if (d.text != clampedSubstring(source, d.span)) s += " [text differs from span]";
    return s;
}

inline std::vector<std::string> summaries(const std::vector<Detection>& detections, std::u16string_view source) {
    std::vector<std::string> out;
    for (const auto& d : detections) out.push_back(summary(d, source));
    return out;
}

}  // namespace tarnwick::ruletest
