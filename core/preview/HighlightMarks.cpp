/*
 * Reduces findings to the marks drawn over the text and picks their style, where being kept
 * outranks low confidence. It also finds placeholders in a masked text by pairing each "[" with
 * the next "]" and looking the piece up among the known ones.
 */
#include "core/preview/HighlightMarks.hpp"

#include <unordered_set>

namespace tarnwick {

HighlightMark HighlightMark::of(const Finding& finding) {
    return HighlightMark{finding.id, finding.entityID.string(), finding.segmentID, finding.detection.span,
                         finding.detection.isLowConfidence()};
}

std::vector<HighlightMark> HighlightMark::marks(const std::vector<Finding>& findings) {
    std::vector<HighlightMark> out;
    out.reserve(findings.size());
    for (const Finding& f : findings) out.push_back(of(f));
    return out;
}

HighlightStyle highlightStyle(bool masked, bool lowConfidence) {
    if (!masked) return HighlightStyle::kept;
    return lowConfidence ? HighlightStyle::unsure : HighlightStyle::masked;
}

std::vector<Span> PlaceholderFinder::ranges(std::u16string_view text, const std::vector<std::u16string>& placeholders) {
    std::vector<Span> out;
    if (placeholders.empty()) return out;
    // Holds views into `placeholders`, so looking up a piece of the text copies no string.
    const std::unordered_set<std::u16string_view> known(placeholders.begin(), placeholders.end());
    constexpr auto npos = std::u16string_view::npos;
    std::size_t position = 0;
    // The next "]" at or after the current "[", kept between steps: searching again from every "["
    // would be quadratic in a long run of "[".
    std::size_t close = 0;
    bool closeKnown = false;
    while (position < text.size()) {
        const std::size_t open = text.find(u'[', position);
        if (open == npos) break;
        if (!closeKnown || close < open) {
            close = text.find(u']', open);
            closeKnown = true;
        }
        if (close == npos) break;
        const std::size_t length = close - open + 1;
        // The length is tested first, so at most 40 units are hashed per "[", however far away the
        // "]" is.
        if (length <= longestPlaceholder && known.count(text.substr(open, length))) {
            out.push_back(Span{static_cast<std::int64_t>(open), static_cast<std::int64_t>(length)});
            position = close + 1;
        } else {
            // Moves by one unit only, since a placeholder may start inside the failed piece: in
            // "[[A]" the try at 0 fails and the one at 1 finds "[A]".
            position = open + 1;
        }
    }
    return out;
}

}  // namespace tarnwick
