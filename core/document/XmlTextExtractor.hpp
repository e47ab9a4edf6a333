#pragma once
// Cutting one XML part into piece segments under a profile of element rules, and blanking out
// metadata elements and attributes. Elements and attributes are matched by local name.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/document/SegmentModel.hpp"

namespace tarnwick {

// The extraction rules of one kind of XML part; every name is a local name.
struct XMLTextProfile {
    using Names = std::set<std::string, std::less<>>;
    // Attribute local name to value (UTF-8 decoded, references left as written).
    using AttributeValues = std::unordered_map<std::string, std::u16string>;

    struct AttributeSegment {
        std::string element;  // "*" for every element
        std::string attribute;
        friend bool operator==(const AttributeSegment&, const AttributeSegment&) = default;
    };

    // Elements that make one segment each.
    Names paragraphs;
    // When present, text inside a paragraph is taken only inside these elements.
    std::optional<Names> textElements;
    // Elements that stand for a text of their own (a line break, a tab).
    std::map<std::string, std::u16string, std::less<>> breaks;
    // Elements whose text (nested elements included) is neither scanned nor rewritten.
    Names excluded;
    // Elements whose text is set apart from the text around it in its paragraph by a line break.
    Names separated;
    // Text elements that receive xml:space="preserve" when rewritten text gains edge white space.
    Names preserveSpace;
    // Attribute values that become segments of their own.
    std::vector<AttributeSegment> attributeSegments;
    // When present, an element's attribute segments are taken only when it accepts them.
    std::function<bool(const AttributeValues&)> attributeFilter;
    // When present, rewrites the pieces of a paragraph (attribute empty) or of an attribute
    // segment before they become a segment: for values with a syntax of their own, whose syntax
    // is left out of the pieces and so stays as it is.
    std::function<std::vector<Piece>(std::string_view bytes, std::string_view element, std::string_view attribute,
                                     std::vector<Piece> pieces)>
        refine;
    // First word of each paragraph segment's location.
    std::u16string locationLabel;
};

struct XMLTextExtractor {
    // The part's segments, sorted stably by order (the offset of the paragraph's start tag, or
    // of an attribute value). Paragraphs are numbered from 1 in closing order, empty ones too;
    // the number is the ordinal and ends the location.
    static std::vector<PieceSegment> extract(std::string_view bytes, const XMLTextProfile& profile);

    // Edits that replace the character data directly inside the named elements, and every
    // non-empty value of the named attributes (on `attributeElements` only, when given). The
    // new texts are written as given.
    static std::vector<ByteEdit> scrubEdits(std::string_view bytes,
                                            const std::map<std::string, std::u16string, std::less<>>& elements,
                                            const std::map<std::string, std::u16string, std::less<>>& attributes,
                                            const std::optional<std::set<std::string, std::less<>>>& attributeElements);
};

}  // namespace tarnwick
