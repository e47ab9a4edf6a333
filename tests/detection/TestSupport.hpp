/*
 * Turns UTF-8 literals into the UTF-16 text that detections carry, and turns detections back into
 * text a failing test can show. GoogleTest finds `PrintTo` by argument-dependent lookup, so it has
 * to stay in the namespace of `Detection`. The `testing` helpers flatten a detection to one line,
 * which lets a test compare a whole result list with a table of strings. None of the helpers keeps
 * state, so they can be called in any order.
 */
#pragma once
// Small helpers shared by the detection tests: UTF-8 literals in, readable detections out.

#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/document/Pattern.hpp"
#include "core/document/Records.hpp"
#include "core/document/Unicode.hpp"

namespace tarnwick {

// Malformed bytes do not fail here: `"a\xC3"` becomes `a` followed by U+FFFD.
inline std::u16string u(std::string_view utf8) { return unicode::fromUtf8(utf8); }

// `location` and `length` count UTF-16 units, not bytes of `text`: "Zoë" is four bytes but has
// length 3. The length is not checked against the text.
inline Detection makeDetection(std::int64_t location, std::int64_t length, std::string_view text,
                               EntityCategory category, DetectionStrength strength, double confidence = 0.8,
                               std::string_view source = "test") {
    // Designated initializers must follow the order in which `Detection` declares its members.
    return Detection{.span = Span{location, length},
                     .text = u(text),
                     .confidence = confidence,
                     .source = u(source),
                     .detail = std::nullopt,
                     .category = category,
                     .strength = strength};
}

// Readable failure output for detections.
inline void PrintTo(const Detection& d, std::ostream* os) {
    *os << "{" << d.span.location << "+" << d.span.length << " '" << unicode::toUtf8(d.text) << "' "
        << rawValue(d.category) << " " << rawValue(d.strength) << " " << d.confidence << " "
        << unicode::toUtf8(d.source);
    if (d.detail) *os << " (" << unicode::toUtf8(*d.detail) << ")";
    *os << "}";
}

// Every Unicode scalar value once, in order: for checking a character set against all of them.
inline std::u16string everyCodePoint() {
    // Ends up with 2,160,639 units: 63,487 for U+0001 to U+FFFF without surrogates, and two for
    // each of the 1,048,576 code points above.
    std::u16string all;
    for (char32_t c = 1; c <= 0x10FFFF; ++c) {
        // Surrogates are not scalar values, and U+DBFF followed by U+DC00 would read as one pair.
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        if (c < 0x10000) {
            all += static_cast<char16_t>(c);
        } else {
            // U+1F600 less 0x10000 is 0xF600, which splits into 0x3D and 0x200 and so gives D83D
            // DE00.
            all += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            all += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    return all;
}

// Where a pattern matches, as (location, length) pairs.
inline std::vector<std::pair<std::int64_t, std::int64_t>> matchedSpans(const Pattern& pattern, std::u16string_view text) {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (const auto& m : pattern.allMatches(text)) out.emplace_back(m.range().location, m.range().length);
    return out;
}

}  // namespace tarnwick

namespace tarnwick::testing {

inline const char* strengthName(DetectionStrength s) {
    // Without a `default`, compilers can warn when a new enumerator has no name here.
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

// Compact one-line form for table-driven tests:
// "<location>+<length> '<text>' <confidence> <strength> <detail>"
inline std::string summary(const Detection& d) {
    // Two decimals hide small differences: 0.4999 and 0.5 both print as "0.50". Category and
    // source are left out of the line, so a test that cares about them must check them separately.
    char confidence[16];
    std::snprintf(confidence, sizeof confidence, "%.2f", d.confidence);
    std::string s = std::to_string(d.span.location) + "+" + std::to_string(d.span.length) + " '" +
                    unicode::toUtf8(d.text) + "' " + confidence + " " +
                    strengthName(d.strength);
    if (d.detail) s += " " + unicode::toUtf8(*d.detail);
    return s;
}

// The same, and a mark where the text is not the span's text in `source`.
inline std::string summary(const Detection& d, std::u16string_view source) {
    std::string s = summary(d);
    if (d.text != clampedSubstring(source, d.span)) s += " [text differs from span]";
    return s;
}

// Keeps the order of the detections and sorts nothing, so expected lists must follow it too.
inline std::vector<std::string> summaries(const std::vector<Detection>& detections) {
    std::vector<std::string> out;
    for (const auto& d : detections) out.push_back(summary(d));
    return out;
}

inline std::vector<std::string> summaries(const std::vector<Detection>& detections, std::u16string_view source) {
    std::vector<std::string> out;
    for (const auto& d : detections) out.push_back(summary(d, source));
    return out;
}

}  // namespace tarnwick::testing
