/*
 * Turns the raw detections of a text into the final list through a fixed chain of steps:
 * vocabulary filter, person-name clean-up and extension, removal of never-mask terms and bare
 * country names, then overlap resolution. Each step takes the list over by move and hands on its
 * result, so nothing is kept between calls. Detections of user strength are exempt from both
 * removals made here.
 */
#include <string>
#include <unordered_set>

#include "core/detection/CountryNames.hpp"
#include "core/detection/DetectionEngine.hpp"
#include "core/detection/FormVocabulary.hpp"
#include "core/detection/PersonNames.hpp"
#include "core/document/Unicode.hpp"

namespace tarnwick {

namespace {

bool isPlaceOrOrganization(EntityCategory c) {
    return c == EntityCategory::organization || c == EntityCategory::location || c == EntityCategory::address ||
           c == EntityCategory::businessAddress;
}

// A place or organisation that is only a country name ("the Netherlands", "(Poland)").
bool isBareCountry(const Detection& d) {
    // Only the view is narrowed, so the detection keeps its full text: "The Netherlands" is looked
    // up as "Netherlands".
    std::u16string_view name = unicode::trimmedView(d.text);
    // Only T, H, E and the space themselves lower-case to "the ": compared unit by unit.
    if (name.size() >= 4 && (name[0] | 0x20) == u't' && (name[1] | 0x20) == u'h' && (name[2] | 0x20) == u'e' &&
        name[3] == u' ')
        name.remove_prefix(4);
    return CountryNames::contains(name);
}

}  // namespace

std::vector<Detection> DetectionEngine::refine(std::vector<Detection> detections, std::u16string_view text,
                                               const std::vector<std::u16string>& neverMask) {
    std::vector<Detection> refined = FormVocabulary::filter(std::move(detections), text);
    refined = PersonNames::cleanUp(std::move(refined));
    // Names are extended before the never-mask check, which therefore compares the extended text,
    // not the shorter one first found.
    refined = PersonNames::extendNames(std::move(refined), text);

    std::unordered_set<std::u16string> neverKeys;
    for (const std::u16string& term : neverMask) {
        std::u16string key = normalizedTermKey(term);
        // A term with an empty key is skipped, or it would remove detections whose own key is
        // empty.
        if (!key.empty()) neverKeys.insert(std::move(key));
    }
    if (!neverKeys.empty()) {
        std::erase_if(refined, [&](const Detection& d) {
            return d.strength != DetectionStrength::user && neverKeys.contains(normalizedTermKey(d.text));
        });
    }

    std::erase_if(refined, [](const Detection& d) {
        return d.strength != DetectionStrength::user && isPlaceOrOrganization(d.category) && isBareCountry(d);
    });

    // Comes last so that a detection due for removal cannot displace an overlapping one that
    // stays.
    return resolveOverlaps(std::move(refined));
}

std::vector<Detection> DetectionEngine::detectAndRefine(const Segment& segment, CategorySet enabled,
                                                        const std::vector<CustomTerm>& terms,
                                                        const std::vector<std::u16string>& neverMask) const {
    return refine(detectSegment(segment, enabled, terms), segment.text, neverMask);
}

}  // namespace tarnwick
