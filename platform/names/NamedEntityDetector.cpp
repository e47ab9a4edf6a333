/*
 * Turns the names a tagger finds in a text into detections. Texts that cannot hold a reportable
 * name are turned away before the tagger runs, since tagging is the costly step. Each name that
 * comes back is then checked for range and content, and its kind and probability become a category
 * and a confidence.
 */
#include "platform/names/NamedEntityDetector.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/detection/HeuristicText.hpp"
#include "core/document/Unicode.hpp"
#include "platform/names/WordListNameTagger.hpp"

namespace tarnwick {

namespace {

EntityCategory categoryOf(TaggedName::Kind kind) {
    switch (kind) {
        case TaggedName::Kind::personalName:
            return EntityCategory::person;
        case TaggedName::Kind::organizationName:
            return EntityCategory::organization;
        // Leaves the switch for the shared return, so a value outside the enumerators also ends as
        // a location.
        case TaggedName::Kind::placeName:
            break;
    }
    return EntityCategory::location;
}

double confidenceOf(const std::optional<double>& probability) {
    const double value = probability.value_or(NamedEntityDetector::unratedConfidence);
    // std::clamp would hand NaN back unchanged, as every comparison with it is false.
    if (std::isnan(value)) return NamedEntityDetector::minimumConfidence;
    return std::clamp(value, NamedEntityDetector::minimumConfidence, 1.0);
}

// Whether the text holds a second grapheme: known at the first boundary, not after counting all.
bool severalGraphemes(std::u16string_view text) {
    if (heuristics::beginsWithTwoCharacters(text)) return true;
    std::size_t count = 0;
    unicode::forEachGrapheme(text, [&](std::size_t, std::size_t) { return ++count < 2; });
    return count >= 2;
}

bool changesInLowerCase(std::u16string_view text) {
    const bool ascii = std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; });
    // In ASCII only A to Z change, so "2024" counts as unchanged, like "anna".
    if (ascii) return std::any_of(text.begin(), text.end(), [](char16_t c) { return c >= u'A' && c <= u'Z'; });
    return unicode::lowercased(text) != text;
}

}  // namespace

// The null check lets detect() use tagger_ unchecked. source_ reads the member identifier_, as the
// parameter is already moved from; identifier_ must stay declared before it.
NamedEntityDetector::NamedEntityDetector(std::shared_ptr<const NameTagger> tagger, std::u16string identifier,
                                         CategorySet categories)
    : tagger_(tagger ? std::move(tagger) : std::make_shared<WordListNameTagger>()),
      identifier_(std::move(identifier)),
      source_(identifier_),
      categories_(categories) {}

std::vector<Detection> NamedEntityDetector::detect(std::u16string_view text) const {
    std::vector<Detection> out;
    // Most segments of a document are short or lower-case: no tagging for them.
    if (text.empty() || !heuristics::containsUppercase(text) || !severalGraphemes(text)) return out;
    const auto size = static_cast<std::int64_t>(text.size());
    for (const TaggedName& name : tagger_->tag(text)) {
        // Subtracting avoids overflow in location + length. With size 10 and length 4, location 6
        // passes and 7 is skipped.
        if (name.span.location < 0 || name.span.length <= 0 || name.span.location > size - name.span.length) continue;
        const std::u16string_view token = text.substr(static_cast<std::size_t>(name.span.location),
                                                      static_cast<std::size_t>(name.span.length));
        // The text passing these tests says nothing about a single name in it.
        if (!severalGraphemes(token) || !changesInLowerCase(token)) continue;
        out.push_back(Detection::fromSpan(name.span, text, categoryOf(name.kind), confidenceOf(name.probability),
                                          DetectionStrength::model, source_));
    }
    return out;
}

}  // namespace tarnwick
