#pragma once
// Whole postal addresses as one detection: street lines, the postcode-and-town line and a country
// after it, stacked or run together on one line. A company name or a registration label nearby
// makes the block a business address.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/detection/OrganizationDetector.hpp"
#include "core/detection/RuleDetector.hpp"
#include "core/document/DetectorContracts.hpp"
#include "core/document/Pattern.hpp"

namespace tarnwick {

class AddressBlockDetector final : public RuleDetector {
public:
    // How much a postcode form proves on its own.
    enum class Strength : int { weak = 0, strong = 1 };

    struct AnchorPattern {
        Pattern pattern;
        Strength strength;
    };

    struct Anchor {
        Span range;
        Strength strength;
        friend bool operator==(const Anchor&, const Anchor&) = default;
    };

    AddressBlockDetector()
        : RuleDetector(u"rules.addressBlock", {EntityCategory::address, EntityCategory::businessAddress}) {}
    AddressBlockDetector(std::u16string identifier, CategorySet categories)
        : RuleDetector(std::move(identifier), categories) {}
    // Line by line, and within a line by anchor position.
    std::vector<Detection> detect(std::u16string_view text) const override;

    // Postcode-and-town forms, strong ones first, each searched on one line at a time.
    static const std::vector<AnchorPattern>& anchorPatterns();
    // A whole line that is a street line (or a premises or post-box line).
    static const Pattern& streetLinePattern();
    // A street part ending with a comma right before an anchor on the same line.
    static const Pattern& inlineStreetPattern();
    // A field label such as "Adres:" at the start of a line.
    static const Pattern& labelPattern();
    // A company-registration label anywhere in a line.
    static const Pattern& companyIDLabelPattern();
    // A separator and up to four capitalised words after an anchor; the words are group 1.
    static const Pattern& countryAfterPattern();
    static const OrganizationDetector& organizations();

    // Lines end at line feeds only; a carriage return before the line feed is left out.
    static std::vector<Span> lineRanges(std::u16string_view text);
    // The line without blanks at its ends and without a leading field label.
    static Span contentRange(std::u16string_view text, Span line);
    // Only blanks (no line breaks) stand between the line content's start and the anchor.
    static bool startsLineContent(std::u16string_view text, Span anchor, Span line);
    // A country name after an anchor ending at `anchorEnd`, on the rest of its line.
    static std::optional<Span> countryAfterAnchor(std::u16string_view text, std::int64_t anchorEnd,
                                                  std::int64_t lineEnd);
    // Whether the street-line pattern matches the whole line.
    static bool isStreetLine(std::u16string_view line);
    // Only white space, line breaks, commas and semicolons between the two positions.
    static bool isBlankBetween(std::u16string_view text, std::int64_t from, std::int64_t to);
    // Nothing but the anchor's text, perhaps repeated, and perhaps a country name on its line.
    static bool lineHoldsOnlyAnchor(std::u16string_view text, Span anchor, Span line);

    // Every match of every anchor pattern in one of the text's lines (positions in the text), in table
    // order and each pattern's matches left to right: what a plain search of each pattern over the
    // line's own text gives.
    static std::vector<Anchor> collectAnchors(std::u16string_view text, Span line);
    // The same for several lines of one text in turn, searched by one scanner as detection does.
    static std::vector<std::vector<Anchor>> collectAnchors(std::u16string_view text, const std::vector<Span>& lines);
    // Where the first match of the inline street pattern in `part` starts, as a plain search finds it.
    static std::optional<std::size_t> inlineStreetStart(std::u16string_view part);
};

}  // namespace tarnwick
