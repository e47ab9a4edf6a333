/*
 * Collects detections for a text and reduces overlapping ones to a list without overlaps.
 * Collecting runs the detectors that serve an enabled category, then adds detections supplied from
 * outside or by a segment's hints, then those of the user's terms; the raw list is returned as it
 * is. Resolving is a separate static step: it ranks the list, accepts detections from the highest
 * priority down, and merges, cuts or drops each one that meets an accepted span. Spans are
 * half-open ranges of UTF-16 units, and their arithmetic saturates, so extreme locations and
 * lengths do not wrap around.
 */
#include "core/detection/DetectionEngine.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>

#include "core/detection/CustomTermDetector.hpp"
#include "core/detection/GuidedSearch.hpp"
#include "core/document/Unicode.hpp"

namespace tarnwick {

namespace {

// The sign of b tells which way the result overflowed: taking a negative number from INT64_MAX
// stays at INT64_MAX, and taking 1 from INT64_MIN stays at INT64_MIN.
std::int64_t saturatedSub(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_sub_overflow(a, b, &out)) return b < 0 ? INT64_MAX : INT64_MIN;
    return out;
}

// Code-point order of two UTF-16 strings (plain code-unit order puts U+E000...U+FFFF after
// supplementary characters).
int compareCodePoints(std::u16string_view a, std::u16string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i] == b[i]) continue;
        // Swaps the two ranges at the top: U+E000 to U+FFFF move down to D800 to F7FF, and
        // surrogates move up to F800 to FFFF. U+FF01 weighs F701 and the lead surrogate D83D
        // weighs F83D, so the supplementary character comes later, as its code point does.
        auto weight = [](char16_t c) -> std::uint32_t {
            if (c >= 0xE000) return c - 0x800u;
            if (c >= 0xD800) return c + 0x2000u;
            return c;
        };
        return weight(a[i]) < weight(b[i]) ? -1 : 1;
    }
    // One string begins with the other, or they are equal; the shorter comes first.
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

// A NaN confidence ranks below every number, so the priority order stays a strict weak order.
int compareConfidence(double a, double b) {
    const bool aNaN = std::isnan(a);
    const bool bNaN = std::isnan(b);
    // Two NaN values count as equal, so the later criteria decide between them.
    if (aNaN || bNaN) return aNaN == bNaN ? 0 : (aNaN ? -1 : 1);
    if (a == b) return 0;
    return a > b ? 1 : -1;
}

// Positive when a wins, negative when b wins, 0 when neither does.
int comparePriority(const Detection& a, const Detection& b) {
    // A strong detection beats one that is not, whatever their lengths. Two strong ones of
    // different strength are settled by strength before length is looked at.
    const bool strongA = isStrong(a.strength);
    const bool strongB = isStrong(b.strength);
    if (strongA != strongB) return strongA ? 1 : -1;
    if (strongA && a.strength != b.strength) return a.strength > b.strength ? 1 : -1;
    // Between detections that are not strong, length outranks strength: a longer span wins over a
    // shorter one of greater strength. Strength, then confidence, decide only at equal length.
    if (a.span.length != b.span.length) return a.span.length > b.span.length ? 1 : -1;
    if (a.strength != b.strength) return a.strength > b.strength ? 1 : -1;
    if (int c = compareConfidence(a.confidence, b.confidence)) return c;
    // The remaining criteria just make the order definite: the earlier location, the lower
    // category value, then the source that sorts first, hence the minus sign. A tie in all of them
    // gives 0 and leaves the choice to input order.
    if (a.span.location != b.span.location) return a.span.location < b.span.location ? 1 : -1;
    if (a.category != b.category) return a.category < b.category ? 1 : -1;
    return -compareCodePoints(a.source.view(), b.source.view());
}

// Angle brackets are maths symbols to Unicode, but around an address they delimit like
// punctuation: a piece left as 'Jane Smith <' would swallow the bracket of '<jane@…>'.
bool isCutTrimmed(char16_t unit) {
    // Trimming goes unit by unit, so half of a surrogate pair must not be judged alone; keeping it
    // leaves supplementary characters whole.
    if (unicode::isSurrogate(unit)) return false;
    return unicode::isTrimSpace(unit) || unicode::isPunctuation(unit) || unit == u'<' || unit == u'>';
}

// Looks at the first scalar of each grapheme and stops at the second hit. "J." has one letter and
// fails, "Al" passes.
bool hasTwoLettersOrNumbers(std::u16string_view text) {
    int count = 0;
    unicode::forEachGrapheme(text, [&](std::size_t start, std::size_t) {
        if (unicode::isLetterOrNumber(unicode::scalarAt(text, start))) ++count;
        return count < 2;
    });
    return count >= 2;
}

// Accepted detections keyed by location; they never overlap, so their ends ascend too.
using AcceptedMap = std::map<std::int64_t, Detection>;

// Returns the accepted entries that share at least one unit with span, in ascending order; spans
// that merely touch do not count. With [0,5) and [8,12) accepted, [4,9) hits both, while [5,8)
// hits neither. The iterators stay usable until their own entry is erased.
std::vector<AcceptedMap::iterator> overlapping(AcceptedMap& accepted, const Span& span) {
    std::vector<AcceptedMap::iterator> out;
    const std::int64_t start = span.location;
    const std::int64_t end = saturatedEnd(span);
    auto it = accepted.upper_bound(start);
    // Of the entries starting at or before start, only the last can reach past it, because
    // accepted spans do not overlap. One step back is therefore enough.
    if (it != accepted.begin()) {
        auto previous = std::prev(it);
        if (saturatedEnd(previous->second.span) > start) out.push_back(previous);
    }
    for (; it != accepted.end() && it->first < end; ++it) out.push_back(it);
    return out;
}

// Detections (all of positive length) that overlap only where they share the very same span:
// several detectors finding one name. Then the walk below keeps, of each span, the detection it
// takes first, the one of highest priority (the first in input order among equals), and drops the
// rest, as it drops a candidate inside an accepted one; the others stand alone and stay as they
// are. Most lists, those of a table cell or a short paragraph, are such: this gives the walk's
// result without it, or nothing when the detections overlap otherwise.
std::optional<std::vector<Detection>> keepOnePerSpan(std::vector<Detection>& detections) {
    // Sorting these small records leaves the detections in place, and index leads back to them.
    struct Extent {
        std::int64_t start;
        std::int64_t end;
        std::size_t index;
    };
    // Up to 16 detections are handled without a heap allocation for the records.
    std::array<Extent, 16> inPlace;
    std::vector<Extent> onHeap;
    Extent* extents = inPlace.data();
    if (detections.size() > inPlace.size()) {
        onHeap.resize(detections.size());
        extents = onHeap.data();
    }
    for (std::size_t i = 0; i < detections.size(); ++i)
        extents[i] = {detections[i].span.location, saturatedEnd(detections[i].span), i};
    Extent* const last = extents + detections.size();
    // The index comes last so that equal spans keep their input order, which the choice of the
    // best one below relies on.
    std::sort(extents, last, [](const Extent& a, const Extent& b) {
        if (a.start != b.start) return a.start < b.start;
        if (a.end != b.end) return a.end < b.end;
        return a.index < b.index;
    });
    const auto sameSpan = [](const Extent& a, const Extent& b) { return a.start == b.start && a.end == b.end; };
    std::size_t spans = detections.empty() ? 0 : 1;
    // Comparing neighbours is enough: when each span ends at or before the start of the next
    // different one, spans further apart cannot overlap either. [0,5) next to [0,8) fails, since 5
    // is greater than 0. Nothing has been moved yet when this loop gives up, so the caller can
    // still walk the full list.
    for (const Extent* e = extents; e != last && e + 1 != last; ++e) {
        if (!sameSpan(e[0], e[1])) {
            if (e[0].end > e[1].start) return std::nullopt;
            ++spans;
            continue;
        }
        // A dropped detection whose text is longer than its span leaves pieces beyond the span
        // that the walk may keep.
        for (const Extent* d : {e, e + 1})
            if (detections[d->index].text.size() > static_cast<std::uint64_t>(d->end - d->start)) return std::nullopt;
    }
    // Sized to what is kept: a scan holds these lists to its end, one per table cell.
    std::vector<Detection> out;
    out.reserve(spans);
    for (const Extent* e = extents; e != last;) {
        // Only a strictly higher priority replaces the best so far, so the first in input order
        // wins a tie, as it does after the stable sort of the walk.
        std::size_t best = e->index;
        const Extent* next = e + 1;
        for (; next != last && sameSpan(*next, *e); ++next)
            if (comparePriority(detections[next->index], detections[best]) > 0) best = next->index;
        out.push_back(std::move(detections[best]));
        e = next;
    }
    return out;
}

}  // namespace

// Copies the pieces, so the result does not depend on text staying alive.
std::vector<std::u16string> whitespaceSplit(std::u16string_view text) {
    const std::vector<std::u16string_view> views = whitespaceSplitViews(text);
    return std::vector<std::u16string>(views.begin(), views.end());
}

// The views point into text, which has to outlive them. Leading, trailing and repeated white space
// yields no empty pieces: "  ACME  Inc " gives "ACME" and "Inc".
std::vector<std::u16string_view> whitespaceSplitViews(std::u16string_view text) {
    std::vector<std::u16string_view> pieces;
    std::size_t pieceStart = 0;
    bool inPiece = false;
    unicode::forEachGrapheme(text, [&](std::size_t start, std::size_t) {
        // A grapheme is judged by its first scalar, so CR LF counts as one space and a combining
        // mark stays with its base.
        const bool space = unicode::isWhiteSpace(unicode::scalarAt(text, start));
        if (space && inPiece) {
            pieces.push_back(text.substr(pieceStart, start - pieceStart));
            inPiece = false;
        } else if (!space && !inPiece) {
            pieceStart = start;
            inPiece = true;
        }
        return true;
    });
    // A last word with no white space after it is still open when the walk ends.
    if (inPiece) pieces.push_back(text.substr(pieceStart));
    return pieces;
}

DetectionEngine::DetectionEngine(std::vector<std::shared_ptr<const Detector>> detectors,
                                 std::vector<std::shared_ptr<const DocumentDetector>> documentDetectors)
    : detectors_(std::move(detectors)), documentDetectors_(std::move(documentDetectors)) {}

// Shared by both public entry points; forEachExtra receives a visitor and hands it detections to
// move from. The order of collection matters later, because resolveOverlaps settles complete ties
// by input order: detectors in their given order, then extras, then terms.
template <typename ForEachExtra>
std::vector<Detection> DetectionEngine::detectWith(std::u16string_view text, ForEachExtra&& forEachExtra,
                                                   CategorySet enabled, const std::vector<CustomTerm>& terms) const {
    std::vector<Detection> out;
    // Empty text yields nothing, not even the extras.
    if (text.empty()) return out;
    for (const auto& detector : detectors_) {
        // Null detectors are skipped. One that serves several categories may run for the sake of a
        // single enabled one, so its results are filtered again one by one.
        if (!detector || !detector->categories().intersects(enabled)) continue;
        for (Detection& d : detector->detect(text))
            if (enabled.contains(d.category)) out.push_back(std::move(d));
    }
    forEachExtra([&](Detection&& d) {
        if (enabled.contains(d.category)) out.push_back(std::move(d));
    });
    if (!terms.empty()) {
        // Term detections count whatever their category: the user asked for them by name.
        for (Detection& d : CustomTermDetector(terms).detect(text)) out.push_back(std::move(d));
    }
    return out;
}

std::vector<Detection> DetectionEngine::detect(std::u16string_view text,
                                               const std::vector<Detection>& extraDetections,
                                               CategorySet enabled, const std::vector<CustomTerm>& terms) const {
    const auto forEachExtra = [&](const auto& visit) {
        // Filtering before the copy saves copying detections that the visitor would reject anyway.
        for (const Detection& d : extraDetections)
            if (enabled.contains(d.category)) visit(Detection(d));
    };
    return detectWith(text, forEachExtra, enabled, terms);
}

std::vector<Detection> DetectionEngine::detectSegment(const Segment& segment, CategorySet enabled,
                                                      const std::vector<CustomTerm>& terms) const {
    // Hints are produced against the segment's own text and go straight to the visitor, without a
    // list in between.
    const auto forEachHint = [&](const auto& visit) { segment.hints.forEach(segment.text, visit); };
    return detectWith(segment.text, forEachHint, enabled, terms);
}

// Decides two things in resolveOverlaps: whether overlapping detections of one category grow
// together, and whether a beaten detection may survive in pieces. In the other categories a
// detection that meets an accepted one is dropped whole.
bool DetectionEngine::isMergeable(EntityCategory category) {
    switch (category) {
        case EntityCategory::person:
        case EntityCategory::organization:
        case EntityCategory::location:
        case EntityCategory::address:
        case EntityCategory::businessAddress:
            return true;
        default:
            return false;
    }
}

// False for equals, as a sort comparator has to be.
bool DetectionEngine::isHigherPriority(const Detection& a, const Detection& b) { return comparePriority(a, b) > 0; }

std::vector<Detection> DetectionEngine::resolveOverlaps(std::vector<Detection> detections) {
    // Both paths below count on positive lengths; an empty span would overlap nothing and could
    // take up a location in the map.
    std::erase_if(detections, [](const Detection& d) { return d.span.length <= 0; });
    if (!guided::plainSearch()) {
        if (auto kept = keepOnePerSpan(detections)) return std::move(*kept);
    }
    // Highest priority first, so a later candidate can extend an accepted detection but not
    // displace it. Stability keeps complete ties in input order.
    std::stable_sort(detections.begin(), detections.end(), isHigherPriority);

    AcceptedMap accepted;
    for (Detection& candidate : detections) {
        const auto hits = overlapping(accepted, candidate.span);
        if (hits.empty()) {
            accepted.emplace(candidate.span.location, std::move(candidate));
            continue;
        }
        const bool mergeable = isMergeable(candidate.category);
        // With a single hit of the same category the two become one. Their union covers no unit
        // that neither covered before, so it cannot run into another accepted detection.
        if (hits.size() == 1 && mergeable && hits.front()->second.category == candidate.category) {
            const Detection& kept = hits.front()->second;
            if (kept.span.location <= candidate.span.location &&
                saturatedEnd(candidate.span) <= saturatedEnd(kept.span))
                continue;
            // kept refers into the map, so the merge has to be finished before that entry is
            // erased. The merged detection may start earlier and needs a new key.
            Detection merged = mergeSameCategory(kept, candidate);
            accepted.erase(hits.front());
            const std::int64_t location = merged.span.location;
            accepted.emplace(location, std::move(merged));
            continue;
        }
        if (!mergeable) continue;
        // What remains are several hits, or one of another category. If the location "London" at
        // [10,16) is accepted, the organization "Acme Ltd, London" at [0,16) keeps "Acme Ltd" at
        // [0,8).
        std::vector<Span> covered;
        covered.reserve(hits.size());
        for (const auto& hit : hits) covered.push_back(hit->second.span);
        for (Detection& piece : uncoveredPieces(candidate, covered)) {
            // Checked again because a text longer than its span can give pieces beyond that span,
            // where other detections may already be accepted.
            if (piece.span.length <= 0 || !overlapping(accepted, piece.span).empty()) continue;
            const std::int64_t location = piece.span.location;
            accepted.emplace(location, std::move(piece));
        }
    }

    std::vector<Detection> out;
    // The map is ordered by location, so the result comes out in text order.
    out.reserve(accepted.size());
    for (auto& entry : accepted) out.push_back(std::move(entry.second));
    return out;
}

// Expects two detections that overlap. Source, detail, category and strength come from the
// accepted one, whichever starts first. "Smith Jones" at [5,16) accepted and "Jane Smith" at
// [0,10) as candidate give "Jane Smith Jones" at [0,16).
Detection DetectionEngine::mergeSameCategory(const Detection& accepted, const Detection& candidate) {
    const bool candidateFirst = candidate.span.location < accepted.span.location;
    const Detection& first = candidateFirst ? candidate : accepted;
    const Detection& second = candidateFirst ? accepted : candidate;
    const std::int64_t firstEnd = saturatedEnd(first.span);
    const std::int64_t secondEnd = saturatedEnd(second.span);

    // fmax ignores a NaN when the other confidence is a number.
    Detection merged{.span = Span{first.span.location, saturatedSub(std::max(firstEnd, secondEnd), first.span.location)},
                     .text = first.text,
                     .confidence = std::fmax(accepted.confidence, candidate.confidence),
                     .source = accepted.source,
                     .detail = accepted.detail,
                     .category = accepted.category,
                     .strength = accepted.strength};
    // When the second ends inside the first, the first text already holds everything.
    if (secondEnd > firstEnd) {
        // Units of the second text that the first already has: 10 - 5 = 5 in the example above, so
        // " Jones" is appended. The clamp covers a text shorter than its span, and the repair a
        // cut through a surrogate pair.
        const std::int64_t overlap = saturatedSub(firstEnd, second.span.location);
        const auto skip = static_cast<std::size_t>(
            std::clamp<std::int64_t>(overlap, 0, static_cast<std::int64_t>(second.text.size())));
        merged.text = first.text.string() + unicode::repairSurrogates(std::u16string_view(second.text).substr(skip));
    }
    return merged;
}

// Marks the covered units of the candidate's text, then turns each unmarked run into a detection
// of its own. Offsets into the text are taken as offsets from the span's location.
std::vector<Detection> DetectionEngine::uncoveredPieces(const Detection& candidate, const std::vector<Span>& covered) {
    const std::u16string_view text = candidate.text;
    const auto count = static_cast<std::int64_t>(text.size());
    std::vector<bool> taken(text.size(), false);
    for (const Span& span : covered) {
        // Made relative to the candidate and clamped to its text, so covered spans may begin
        // before it or end after it. For a candidate at 100, a span at 110 of length 6 marks units
        // 10 to 15.
        const std::int64_t from = std::clamp<std::int64_t>(saturatedSub(span.location, candidate.span.location), 0, count);
        std::int64_t to = 0;
        if (__builtin_add_overflow(saturatedSub(span.location, candidate.span.location), span.length, &to))
            to = span.length > 0 ? INT64_MAX : INT64_MIN;
        to = std::clamp<std::int64_t>(to, 0, count);
        for (std::int64_t i = from; i < to; ++i) taken[static_cast<std::size_t>(i)] = true;
    }

    std::vector<Detection> pieces;
    std::size_t i = 0;
    while (i < text.size()) {
        if (taken[i]) {
            ++i;
            continue;
        }
        // The run is narrowed from both ends to lose separators left by the cut: "Acme Ltd, "
        // shrinks from 10 units to 8.
        std::size_t start = i;
        while (i < text.size() && !taken[i]) ++i;
        std::size_t end = i;
        while (start < end && isCutTrimmed(text[start])) ++start;
        while (end > start && isCutTrimmed(text[end - 1])) --end;
        if (start == end) continue;
        std::u16string piece = unicode::repairSurrogates(text.substr(start, end - start));
        // A single initial or stray digit is too little to stand as a detection.
        if (!hasTwoLettersOrNumbers(piece)) continue;
        std::int64_t location = 0;
        if (__builtin_add_overflow(candidate.span.location, static_cast<std::int64_t>(start), &location))
            location = INT64_MAX;
        // Length is counted in units of the candidate's text, not of the repaired piece, so the
        // span keeps matching the source text.
        pieces.push_back(Detection{.span = Span{location, static_cast<std::int64_t>(end - start)},
                                   .text = std::move(piece),
                                   .confidence = candidate.confidence,
                                   .source = candidate.source,
                                   .detail = candidate.detail,
                                   .category = candidate.category,
                                   .strength = candidate.strength});
    }
    return pieces;
}

}  // namespace tarnwick
