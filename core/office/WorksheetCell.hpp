#pragma once
// The cell elements of one worksheet part, each with what it says (address, type, style, value,
// formula) and the exact byte ranges of the element and its parts, so that a single cell can be
// rewritten byte for byte. Reading never fails: markup that does not fit is passed over.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/document/SheetGrid.hpp"
#include "core/document/TextDecoding.hpp"

namespace tarnwick {

struct WorksheetCell {
    struct Attribute {
        std::string name;        // as written, prefix included
        std::u16string value;    // as written between the quotes, references not resolved
        std::optional<std::uint8_t> quote;  // none for an unquoted value
        friend bool operator==(const Attribute&, const Attribute&) = default;
    };

    struct Formula {
        ByteRange element;  // the <f> element through its end tag, or the <f/> tag
        std::optional<std::u16string> text;  // none for <f/>
        std::optional<std::u16string> type;  // "shared", "array" ...
        std::optional<std::int64_t> sharedIndex;
        std::optional<std::u16string> ref;

        // Only points at the shared formula that the group's master cell holds.
        bool isSharedReference() const;
        friend bool operator==(const Formula&, const Formula&) = default;
    };

    using Names = std::set<std::string, std::less<>>;

    CellAddress address;
    ByteRange range;  // the whole element, or the empty-element tag
    std::string elementName;  // "c", "x:c"
    std::string prefix;       // "", "x:"
    std::vector<Attribute> attributes;
    std::int64_t style = 0;
    std::optional<std::u16string> type;   // t, references resolved
    std::optional<std::u16string> value;  // text of <v>, "" for <v/>
    std::optional<ByteRange> valueElement;
    std::optional<Formula> formula;
    std::optional<std::int64_t> inlineStart;  // the "<" of <is>

    // Every complete cell element of the part, in document order.
    static std::vector<WorksheetCell> read(std::string_view bytes);

    // The start tag again, without the attributes whose local names are dropped, with `extra`
    // before the ">". Kept attributes are written as stored; never an empty-element tag.
    std::u16string openingTag(const Names& dropping, std::u16string_view extra) const;
    // The texts around a new value that make this cell an inline-string cell.
    std::pair<std::u16string, std::u16string> inlineStringTags() const;

    friend bool operator==(const WorksheetCell&, const WorksheetCell&) = default;
};

}  // namespace tarnwick
