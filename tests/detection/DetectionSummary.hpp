/*
 * Turns each detection into one line of text, so a test can compare a whole list of findings with
 * string literals and read the difference when it fails; summaries calls summary for each item in
 * order, and summary takes its strength word from strengthName.
 */
#pragma once
// Compact one-line form of detections for table-driven detector tests.

#include <cstdio>
#include <string>
#include <vector>

#include "core/document/Records.hpp"
#include "core/document/Unicode.hpp"

namespace tarnwick::testing {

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

// "<location>+<length> '<text>' <confidence> <strength> <detail>"
inline std::string summary(const Detection& d) {
    char confidence[16];
    // Two decimals, so 0.9 prints as 0.90 and smaller differences in confidence do not show.
    std::snprintf(confidence, sizeof confidence, "%.2f", d.confidence);
    std::string s = std::to_string(d.span.location) + "+" + std::to_string(d.span.length) + " '" +
                    unicode::toUtf8(d.text) + "' " + confidence + " " +
                    strengthName(d.strength);
    // Without a detail the line ends at the strength, with no trailing space.
    if (d.detail) s += " " + unicode::toUtf8(*d.detail);
    return s;
}

inline std::vector<std::string> summaries(const std::vector<Detection>& detections) {
    std::vector<std::string> out;
    for (const auto& d : detections) out.push_back(summary(d));
    return out;
}

}  // namespace tarnwick::testing
