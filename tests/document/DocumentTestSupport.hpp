#pragma once
// Small helpers shared by the document tests.

#include <random>
#include <string>
#include <string_view>

#include "core/document/Document.hpp"
#include "core/document/Unicode.hpp"

namespace tarnwick::testing_support {

inline Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline std::string stringOf(const Bytes& b) { return std::string(b.begin(), b.end()); }

// UTF-16 bytes of a text, with a mark first unless told otherwise.
inline std::string utf16Bytes(std::u16string_view text, bool littleEndian, bool mark = true) {
    std::string out = !mark ? "" : littleEndian ? "\xFF\xFE" : "\xFE\xFF";
    for (const char16_t u : text) {
        const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
        out += littleEndian ? std::string{lo, hi} : std::string{hi, lo};
    }
    return out;
}

// Replaces the first occurrence of `needle` in any segment by `placeholder`.
inline ReplacementMap replacing(const MaskableDocument& document, std::u16string_view needle,
                                std::u16string_view placeholder) {
    for (const Segment& segment : document.segments()) {
        const auto at = segment.text.find(needle);
        if (at == std::u16string::npos) continue;
        return {{segment.id,
                 {Replacement{Span{static_cast<std::int64_t>(at), static_cast<std::int64_t>(needle.size())},
                              std::u16string(placeholder)}}}};
    }
    return {};
}

// Edits of about two in three segments at random spans that keep surrogate pairs whole, each
// replaced by `placeholder` or by nothing.
inline ReplacementLists randomEdits(const std::vector<Segment>& segments, std::mt19937& random,
                                    std::u16string_view placeholder) {
    ReplacementLists replacements;
    for (const Segment& segment : segments) {
        if (random() % 3 == 0) continue;
        const std::u16string& text = segment.text;
        std::size_t from = random() % (text.size() + 1);
        std::size_t to = from + random() % (text.size() - from + 1);
        if (from > 0 && from < text.size() && unicode::isLowSurrogate(text[from])) --from;
        if (to > 0 && to < text.size() && unicode::isLowSurrogate(text[to])) ++to;
        replacements[segment.id].push_back(
            Replacement{Span{static_cast<std::int64_t>(from), static_cast<std::int64_t>(to - from)},
                        random() % 2 ? SharedText(placeholder) : SharedText(u"")});
    }
    return replacements;
}

inline std::string renderWith(const MaskableDocument& document, const ReplacementMap& replacements) {
    return stringOf(document.render(replacements, RenderOptions{}));
}

}  // namespace tarnwick::testing_support
