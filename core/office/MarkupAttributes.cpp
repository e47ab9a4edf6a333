/*
 * Attributes are matched by local name alone, so a namespace prefix makes no difference, and a
 * value is decoded only after its attribute has been found; integers are read digit by digit
 * without the locale.
 */
#include "core/office/MarkupAttributes.hpp"

#include "core/document/TextDecoding.hpp"

namespace tarnwick::office {

std::optional<std::int64_t> parseInteger(std::u16string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        text.remove_prefix(1);
    }
    // Turns away empty text and a lone sign, which the loop would otherwise read as 0.
    if (text.empty()) return std::nullopt;
    // Accumulated as a negative number, whose range reaches one further than the positive one.
    std::int64_t value = 0;
    for (const char16_t c : text) {
        if (c < u'0' || c > u'9') return std::nullopt;
        if (__builtin_mul_overflow(value, 10, &value) || __builtin_sub_overflow(value, c - u'0', &value))
            return std::nullopt;
    }
    if (negative) return value;
    // "9223372036854775808" without a minus gets this far as INT64_MIN, and negating that would
    // overflow.
    if (value == INT64_MIN) return std::nullopt;
    return -value;
}

// The result points into tag.attributes, so it must not outlive the tag; null means no match.
const MarkupTokenizer::Attribute* findAttribute(const MarkupTokenizer::Token& tag, std::string_view localName,
                                                Repeated repeated) {
    const MarkupTokenizer::Attribute* found = nullptr;
    for (const auto& attribute : tag.attributes) {
        if (MarkupTokenizer::localName(attribute.name) != localName) continue;
        found = &attribute;
        if (repeated == Repeated::firstWins) break;
    }
    return found;
}

std::optional<std::u16string> attributeText(std::string_view bytes, const MarkupTokenizer::Token& tag,
                                            std::string_view localName, Repeated repeated) {
    const auto* attribute = findAttribute(tag, localName, repeated);
    if (!attribute) return std::nullopt;
    return decodeMarkupText(bytes, attribute->valueRange, false);
}

}  // namespace tarnwick::office
