#pragma once
// Small helpers shared by the spreadsheet part readers: attributes of a start tag looked up by
// local name, and whole-text integers that never depend on the process locale.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/document/MarkupTokenizer.hpp"

namespace tarnwick::office {

// An optional "+" or "-" and ASCII digits, nothing else, within a signed 64-bit integer.
std::optional<std::int64_t> parseInteger(std::u16string_view text);

enum class Repeated : std::uint8_t { firstWins, lastWins };

// The attribute of a start tag with this local name; when several have it, the first or the last.
const MarkupTokenizer::Attribute* findAttribute(const MarkupTokenizer::Token& tag, std::string_view localName,
                                                Repeated repeated);

// That attribute's value with character references resolved; nothing when the tag has none.
std::optional<std::u16string> attributeText(std::string_view bytes, const MarkupTokenizer::Token& tag,
                                            std::string_view localName, Repeated repeated);

inline std::optional<std::int64_t> attributeInteger(std::string_view bytes, const MarkupTokenizer::Token& tag,
                                                    std::string_view localName, Repeated repeated) {
    const auto text = attributeText(bytes, tag, localName, repeated);
    return text ? parseInteger(*text) : std::nullopt;
}

inline std::string_view rangeText(std::string_view bytes, ByteRange range) {
    return bytes.substr(static_cast<std::size_t>(range.start), static_cast<std::size_t>(range.end - range.start));
}

}  // namespace tarnwick::office
