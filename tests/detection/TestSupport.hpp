#pragma once
// Small helpers shared by the detection tests.

#include <ostream>
#include <string>
#include <string_view>

#include "core/document/Records.hpp"
#include "core/document/Unicode.hpp"

namespace tarnwick {

inline std::u16string u(std::string_view utf8) { return unicode::fromUtf8(utf8); }

inline Detection makeDetection(std::int64_t location, std::int64_t length, std::string_view text,
                               EntityCategory category, DetectionStrength strength, double confidence = 0.8,
                               std::string_view source = "test") {
    return Detection{Span{location, length}, u(text), category, confidence, strength, u(source), std::nullopt};
}

// Readable failure output for detections.
inline void PrintTo(const Detection& d, std::ostream* os) {
    *os << "{" << d.span.location << "+" << d.span.length << " '" << unicode::toUtf8(d.text) << "' "
        << rawValue(d.category) << " " << rawValue(d.strength) << " " << d.confidence << " "
        << unicode::toUtf8(d.source);
    if (d.detail) *os << " (" << unicode::toUtf8(*d.detail) << ")";
    *os << "}";
}

}  // namespace tarnwick
