/*
 * Builds one UTF-16 string for a canvas to draw, maps segment spans to ranges of it, and maps
 * locations in placed text back to segments. When laid out from an outline, each segment's text is
 * recorded as a placement as it is appended. When aligned into a full text, the body is kept as
 * given and its segments are found through fragments, while text that does not count as shown
 * there follows as a laid-out tail. Replacements keep the number of units, so an offset within a
 * segment stays valid in its placement. Placements must stay in ascending location order for the
 * reverse lookup.
 */
#include "core/preview/CanvasText.hpp"

#include <algorithm>
#include <unordered_map>

namespace tarnwick {
namespace {

// Shared by makeAligned and alignedRange, so that a span is projected under the same limit when it
// is checked as shown and when it is looked up later.
constexpr std::int64_t gapLimit = 2;

// A span that sticks out is rejected, not clipped. In a placement at 10 of length 5, {2, 3}
// becomes {12, 3}, {3, 3} gives nothing because it ends at 6, and the empty span {5, 0} still fits
// at the end.
std::optional<Span> inPlacement(const CanvasText::Placement& p, Span span) {
    if (span.location < 0 || span.length < 0 || span.location + span.length > p.length) return std::nullopt;
    return Span{p.location + span.location, span.length};
}

}  // namespace

std::string_view CanvasText::name(Role role) {
    switch (role) {
        case Role::heading: return "heading";
        case Role::paragraph: return "paragraph";
        case Role::fieldLabel: return "fieldLabel";
        case Role::fieldValue: return "fieldValue";
        case Role::divider: return "divider";
        case Role::tableRow: return "tableRow";
    }
    return "paragraph";
}

// Swapping units one for one keeps every offset into the segment valid. "a\r\nb" stays four units
// long, and its CR LF pair shows one line break instead of two.
std::u16string CanvasText::singleLine(std::u16string_view text) {
    if (text.find_first_of(u"\r\n\u2029") == std::u16string_view::npos) return std::u16string(text);
    std::u16string out(text);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const char16_t u = text[i];
        if (u == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            out[i] = u'\u200B';
        else if (u == u'\r' || u == u'\n' || u == u'\u2029')
            out[i] = u'\u2028';
    }
    return out;
}

void CanvasText::append(std::u16string_view text, Role role) {
    if (text.empty()) return;
    const auto size = static_cast<std::int64_t>(text.size());
    // A run grows while the role stays the same, so consecutive paragraphs and their newlines form
    // one run. Empty text returns earlier, so no run has length 0.
    if (!runs.empty() && runs.back().role == role && runs.back().location + runs.back().length == length)
        runs.back().length += size;
    else
        runs.push_back(Run{length, size, role});
    string.append(text);
    length += size;
}

// The placement is recorded before the append because `length` is still the start of the text
// then. Empty text gets a placement of length 0 but no run. The first placement stays put when the
// segment is appended again.
void CanvasText::appendSegment(std::int64_t segmentID, std::u16string_view text, Role role) {
    const std::u16string line = singleLine(text);
    firstPlacement.emplace(segmentID, placements.size());
    segmentPlacements[segmentID].push_back(placements.size());
    placements.push_back(Placement{segmentID, length, static_cast<std::int64_t>(line.size())});
    append(line, role);
}

// Ends each block it emits with a newline. Breaks inside segment text have been replaced by
// appendSegment, so they don't end the block.
void CanvasText::layOut(const DocumentOutline& outline, const TextLookup& lookup) {
    using Kind = DocumentOutline::Block::Kind;
    for (const auto& block : outline.blocks) {
        switch (block.kind) {
            case Kind::heading:
                append(block.text, Role::heading);
                append(u"\n", Role::heading);
                break;
            case Kind::paragraph:
                // A segment without text drops the whole paragraph, newline included; a field
                // below likewise loses its label.
                if (const auto text = lookup(block.segmentID)) {
                    appendSegment(block.segmentID, *text, Role::paragraph);
                    append(u"\n", Role::paragraph);
                }
                break;
            case Kind::field:
                if (const auto text = lookup(block.segmentID)) {
                    append(block.text + u": ", Role::fieldLabel);
                    std::u16string value(*text);
                    // Tabs separate the cells of table rows, so a field value must not bring its
                    // own. One space for each tab keeps the value's length and offsets.
                    std::replace(value.begin(), value.end(), u'\t', u' ');
                    appendSegment(block.segmentID, value, Role::fieldValue);
                    append(u"\n", Role::fieldValue);
                }
                break;
            case Kind::table: {
                // Tabs are written even around cells that are absent or have no text, so later
                // cells keep their column: {4, null, 6} becomes the text of 4, two tabs, the text
                // of 6 and a newline.
                const auto row = [&](const std::vector<std::optional<std::int64_t>>& cells) {
                    for (std::size_t c = 0; c < cells.size(); ++c) {
                        if (c > 0) append(u"\t", Role::tableRow);
                        if (!cells[c]) continue;
                        if (const auto text = lookup(*cells[c])) appendSegment(*cells[c], *text, Role::tableRow);
                    }
                    append(u"\n", Role::tableRow);
                };
                row(block.table.header);
                for (const auto& cells : block.table.rows) row(cells);
                break;
            }
            case Kind::divider: append(u"\n", Role::divider); break;
        }
    }
}

CanvasText CanvasText::make(const DocumentOutline& outline, const TextLookup& lookup) {
    CanvasText text;
    text.layOut(outline, lookup);
    return text;
}

// The body gets neither runs nor placements; both describe only the tail. Paragraphs that fail the
// check below are repeated in the tail under a heading, after the other segments.
CanvasText CanvasText::makeAligned(std::u16string_view fullText,
                                   const std::vector<DocumentOutline::SegmentInfo>& paragraphs,
                                   const std::vector<DocumentOutline::SegmentInfo>& others,
                                   const std::map<std::int64_t, std::vector<Span>>& required) {
    std::vector<std::pair<std::int64_t, std::u16string_view>> pairs;
    pairs.reserve(paragraphs.size());
    for (const auto& p : paragraphs) pairs.emplace_back(p.id, p.text);

    CanvasText out;
    for (const auto& f : SegmentAlignment::align(pairs, fullText)) out.fragments[f.segmentID].push_back(f);
    // Puts each segment's fragments in the order of its own text before they are projected, here
    // and in later lookups.
    for (auto& [id, list] : out.fragments)
        std::stable_sort(list.begin(), list.end(),
                         [](const auto& a, const auto& b) { return a.segmentOffset < b.segmentOffset; });
    out.string = std::u16string(fullText);
    out.length = out.bodyLength = static_cast<std::int64_t>(fullText.size());

    std::vector<std::int64_t> notShown;
    static const std::vector<Span> none;
    for (const auto& p : paragraphs) {
        // Kept as an own copy because alignedRange checks its projections against this text after
        // the caller's views may be gone.
        out.segmentUnits[p.id] = std::u16string(p.text);
        const auto found = out.fragments.find(p.id);
        const auto requiredSpans = required.find(p.id);
        const auto& spans = requiredSpans == required.end() ? none : requiredSpans->second;
        static const std::vector<SegmentAlignment::Fragment> noFragments;
        const auto& placed = found == out.fragments.end() ? noFragments : found->second;
        // One required span that fails is enough to count the paragraph as not shown. Without
        // required spans, only the completeness check decides.
        bool shown = true;
        for (const Span& span : spans) {
            // A projection must show the segment's own text, not whatever words a fallback run landed on.
            const auto range = SegmentAlignment::project(span, placed, gapLimit, p.text);
            shown = range && SegmentAlignment::holdsText(fullText, *range, p.text, span);
            if (!shown) break;
        }
        if (shown && SegmentAlignment::isIncomplete(p.text, placed)) shown = false;
        if (!shown) notShown.push_back(p.id);
    }

    DocumentOutline rest = DocumentOutline::build(others);
    if (!notShown.empty()) {
        rest.blocks.push_back(DocumentOutline::Block::heading(u"Not shown on the page"));
        for (std::int64_t id : notShown) rest.blocks.push_back(DocumentOutline::Block::paragraph(id));
    }
    // The views point into the caller's segments, which outlive the layout below. If an id occurs
    // twice, the first text stays, and paragraphs come before the others.
    std::unordered_map<std::int64_t, std::u16string_view> texts;
    for (const auto& p : paragraphs) texts.emplace(p.id, p.text);
    for (const auto& o : others) texts.emplace(o.id, o.text);
    // Runs are not merged across the join with the body: start the tail as its own canvas text.
    CanvasText tail = make(rest, [&](std::int64_t id) -> std::optional<std::u16string_view> {
        const auto found = texts.find(id);
        if (found == texts.end()) return std::nullopt;
        return found->second;
    });
    // Tail locations count from 0 and are moved behind the body. `out.length` must still be the
    // body's length in both loops, so it is raised only afterwards.
    for (Run r : tail.runs) {
        r.location += out.length;
        out.runs.push_back(r);
    }
    for (Placement p : tail.placements) {
        p.location += out.length;
        // Placement indices are stored as positions in `out.placements`, so both maps must be
        // filled before the push.
        out.firstPlacement.emplace(p.segmentID, out.placements.size());
        out.segmentPlacements[p.segmentID].push_back(out.placements.size());
        out.placements.push_back(p);
    }
    out.string += tail.string;
    out.length += tail.length;
    return out;
}

// Finds a span in the body only. The text held at the projected range is compared with the
// segment's own, so a projection onto other words gives nothing. A canvas text from make() has no
// fragments and ends at the first check.
std::optional<Span> CanvasText::alignedRange(std::int64_t segmentID, Span span) const {
    const auto found = fragments.find(segmentID);
    if (found == fragments.end()) return std::nullopt;
    const auto units = segmentUnits.find(segmentID);
    std::optional<std::u16string_view> segment;
    if (units != segmentUnits.end()) segment = units->second;
    const auto range = SegmentAlignment::project(span, found->second, gapLimit, segment);
    if (!range) return std::nullopt;
    // Without the segment's text the projection cannot be checked; trust only a checked one.
    if (!segment || !SegmentAlignment::holdsText(std::u16string_view(string).substr(0, static_cast<std::size_t>(bodyLength)),
                                                 *range, *segment, span))
        return std::nullopt;
    return range;
}

// The body comes first, then the segment's first placement. If the span does not fit there, later
// placements are not tried.
std::optional<Span> CanvasText::firstRange(std::int64_t segmentID, Span span) const {
    if (const auto aligned = alignedRange(segmentID, span)) return aligned;
    const auto first = firstPlacement.find(segmentID);
    if (first == firstPlacement.end()) return std::nullopt;
    return inPlacement(placements[first->second], span);
}

// A paragraph repeated in the tail can still have parts aligned in the body, so one span may give
// a body range followed by a tail range.
std::vector<Span> CanvasText::ranges(std::int64_t segmentID, Span span) const {
    std::vector<Span> out;
    if (const auto aligned = alignedRange(segmentID, span)) out.push_back(*aligned);
    const auto indices = segmentPlacements.find(segmentID);
    if (indices == segmentPlacements.end()) return out;
    for (std::size_t i : indices->second)
        if (const auto range = inPlacement(placements[i], span)) out.push_back(*range);
    return out;
}

// With placements A at 0 of length 3 and B at 4 of length 2, location 5 gives B and offset 1,
// while 3 is a separator and gives nothing. Locations in an aligned body give nothing either,
// since placements start after it.
std::optional<std::pair<std::int64_t, std::int64_t>> CanvasText::position(std::int64_t location) const {
    const auto after = std::upper_bound(placements.begin(), placements.end(), location,
                                        [](std::int64_t l, const Placement& p) { return l < p.location; });
    // Placements of length 0 share a location with the next one; walk back past them.
    for (auto it = after; it != placements.begin();) {
        --it;
        if (location < it->location + it->length) return std::make_pair(it->segmentID, location - it->location);
        // The nearest placement with text ends before the location, and those further back end
        // earlier still, so the search can stop.
        if (it->length > 0) break;
    }
    return std::nullopt;
}

}  // namespace tarnwick
