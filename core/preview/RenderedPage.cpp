/*
 * Links a document's segments to the text of a rendered page. A JSON text map is decoded and
 * validated, then `RenderedPage::make` aligns segments with the map's regions and records where
 * each one appears. Segments that cannot be found there go into an extra text placed after the
 * page's text, so both share one line of positions. `ranges` and `text` work in these joined
 * positions and rely on the streams and instances `make` built, while `fallbackReason` tells
 * whether the match was too poor to use.
 */
#include "core/preview/RenderedPage.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "core/document/Unicode.hpp"

namespace tarnwick {
namespace {

using Json = nlohmann::json;
using Fragment = SegmentAlignment::Fragment;

// The JSON library counts unsigned numbers as integers too, so they are handled first with an
// upper bound and excluded from the second test. 9223372036854775808 is one above the signed
// maximum and throws instead of wrapping to a negative; fractions such as 1.5 throw as well.
std::int64_t integer(const Json& value, std::string_view key) {
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max())
        return static_cast<std::int64_t>(value.get<std::uint64_t>());
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    throw std::runtime_error("text map key \"" + std::string(key) + "\" is not a 64-bit integer");
}

// The result refers into `object`, so the parsed JSON must outlive it.
const Json& required(const Json& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end()) throw std::runtime_error("text map key \"" + std::string(key) + "\" is missing");
    return *found;
}

// An explicit null counts the same as an absent key; any other value that is not an integer still
// throws.
std::optional<std::int64_t> optionalInteger(const Json& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    return integer(*found, key);
}

const Json& object(const Json& value, std::string_view what) {
    if (!value.is_object()) throw std::runtime_error("text map " + std::string(what) + " is not an object");
    return value;
}

// The projection of a span through one instance, kept only when the stream shows the segment's own
// text there: a fallback run can land a span on other words.
std::optional<Span> project(const RenderedPage::Instance& instance, const std::vector<RenderedPage::Stream>& streams,
                            std::u16string_view segment, Span span) {
    const auto range = SegmentAlignment::project(span, instance.fragments, RenderedPage::gapLimit, segment);
    // The fragments hold positions in the stream this instance names, so `streams` must be the
    // list of the same page.
    if (!range || !SegmentAlignment::holdsText(streams[instance.stream].text, *range, segment, span))
        return std::nullopt;
    return range;
}

}  // namespace

// ---- RenderedText -----------------------------------------------------------------------------

RenderedText::Invalid RenderedText::Invalid::badVersion(std::int64_t received) {
    return Invalid(Reason::version, received,
                   "text map version " + std::to_string(received) + ", expected " + std::to_string(supportedVersion));
}

RenderedText::Invalid RenderedText::Invalid::badRegion(std::int64_t index) {
    return Invalid(Reason::region, index,
                   "text map region " + std::to_string(index) + " is out of order or out of bounds");
}

std::string_view RenderedText::rawValue(Kind kind) {
    switch (kind) {
        case Kind::body: return "body";
        case Kind::header: return "header";
        case Kind::footer: return "footer";
        case Kind::notes: return "notes";
    }
    return "body";
}

// Searches through `rawValue`, so each spelling is written once. A new kind has to be added to
// this list as well as to the switch, or `json` would write a name that `decode` rejects.
std::optional<RenderedText::Kind> RenderedText::kindFromRawValue(std::string_view raw) {
    for (Kind kind : {Kind::body, Kind::header, Kind::footer, Kind::notes})
        if (rawValue(kind) == raw) return kind;
    return std::nullopt;
}

// Throws on the first problem: the parser's own error for malformed JSON, a runtime error for a
// missing or mistyped key, and `Invalid` from the final check. A caller never receives a partly
// filled map.
RenderedText RenderedText::decode(std::string_view json) {
    const Json root = Json::parse(json.begin(), json.end());
    object(root, "root");
    RenderedText map;
    map.version = integer(required(root, "version"), "version");
    const Json& text = required(root, "text");
    if (!text.is_string()) throw std::runtime_error("text map key \"text\" is not a string");
    // Region positions count UTF-16 units of this converted text, not bytes of the JSON: "é" takes
    // two bytes in UTF-8 but one unit here.
    map.text = unicode::fromUtf8(text.get_ref<const std::string&>());
    const Json& regions = required(root, "regions");
    if (!regions.is_array()) throw std::runtime_error("text map key \"regions\" is not an array");
    map.regions.reserve(regions.size());
    for (const Json& r : regions) {
        object(r, "region");
        const Json& kind = required(r, "kind");
        const auto parsed = kind.is_string() ? kindFromRawValue(kind.get_ref<const std::string&>()) : std::nullopt;
        if (!parsed) throw std::runtime_error("text map region kind " + kind.dump() + " is not known");
        map.regions.push_back(Region{*parsed, integer(required(r, "start"), "start"),
                                     integer(required(r, "length"), "length"), optionalInteger(r, "page")});
    }
    map.pages = optionalInteger(root, "pages");
    map.blockedImages = optionalInteger(root, "blockedImages");
    // Must come last, since the bounds of the regions can be judged only once the text and all
    // regions are in place.
    map.validate();
    return map;
}

// Regions must be in order, must not overlap and must lie within the text; gaps are allowed. With
// 10 units, (0,4) and (6,4) pass, while (0,4) and (3,2) fail at index 1 because 3 lies before 4.
// `Stream::make` cuts the text by these numbers without checking them again.
void RenderedText::validate() const {
    if (version != supportedVersion) throw Invalid::badVersion(version);
    const auto size = static_cast<std::int64_t>(text.size());
    std::int64_t reached = 0;
    for (std::size_t i = 0; i < regions.size(); ++i) {
        const Region& r = regions[i];
        std::int64_t end = 0;
        // `reached` starts at zero, so the first test also rejects a negative start. The sum is
        // made with an overflow check because start and length come from input and could exceed 64
        // bits before being compared with the size.
        if (r.start < reached || r.length < 0 || __builtin_add_overflow(r.start, r.length, &end) || end > size)
            throw Invalid::badRegion(static_cast<std::int64_t>(i));
        reached = end;
    }
}

// Optional values are left out when unset, and `decode` reads a missing key as unset, so a valid
// map survives the round trip.
std::string RenderedText::json() const {
    Json root = Json::object();
    root["version"] = version;
    root["text"] = unicode::toUtf8(text);
    Json list = Json::array();
    for (const Region& r : regions) {
        Json region = {{"kind", rawValue(r.kind)}, {"start", r.start}, {"length", r.length}};
        if (r.page) region["page"] = *r.page;
        list.push_back(std::move(region));
    }
    root["regions"] = std::move(list);
    if (pages) root["pages"] = *pages;
    if (blockedImages) root["blockedImages"] = *blockedImages;
    return root.dump();
}

std::string RenderedText::notValidReason(const std::exception& error) {
    return std::string("the text map was not valid: ") + error.what();
}

// ---- RenderedPage -----------------------------------------------------------------------------

RenderedPage::Stream RenderedPage::Stream::make(const std::vector<RenderedText::Region>& regions,
                                                std::u16string_view units) {
    Stream stream;
    for (const auto& r : regions) {
        // A line break separates regions so that the words at their edges do not run together. It
        // belongs to no piece: regions (0,5) and (7,4) give pieces at stream positions 0 and 6,
        // and position 5 maps to nothing.
        if (!stream.text.empty()) stream.text.push_back(u'\n');
        stream.pieces.push_back(Piece{static_cast<std::int64_t>(stream.text.size()), r.start, r.length});
        stream.text.append(units.substr(static_cast<std::size_t>(r.start), static_cast<std::size_t>(r.length)));
    }
    // Cutting at region edges can split a surrogate pair. The pieces are already recorded, so the
    // repair has to keep the number of units the same.
    stream.text = unicode::repairSurrogates(stream.text);
    return stream;
}

// Maps a stream range back to page positions, one span for each region it touches. With regions
// (0,5) and (7,4), the stream range 3 to 9 becomes (3,2) and (7,3); the separator between them is
// dropped.
std::vector<Span> RenderedPage::Stream::ranges(Span range) const {
    std::vector<Span> out;
    // Finds the first piece that ends after the range begins. This binary search works because
    // pieces are stored in stream order, so their ends never decrease.
    auto it = std::upper_bound(pieces.begin(), pieces.end(), range.location,
                               [](std::int64_t at, const Piece& p) { return at < p.streamStart + p.length; });
    for (; it != pieces.end() && it->streamStart < range.end(); ++it) {
        const std::int64_t from = std::max(range.location, it->streamStart);
        const std::int64_t to = std::min(range.end(), it->streamStart + it->length);
        if (to > from) out.push_back(Span{it->start + (from - it->streamStart), to - from});
    }
    return out;
}

// Sorts segments by kind, aligns each group with regions of its own kind, measures coverage of the
// body, and collects what was not shown into `extra`. The order is fixed: coverage and the shown
// test read the instances that alignment leaves behind.
RenderedPage RenderedPage::make(RenderedText rendered, const std::vector<Segment>& segments,
                                const std::map<std::int64_t, std::vector<Span>>& required,
                                SegmentAlignment::Budget budget) {
    RenderedPage page;
    page.rendered = std::move(rendered);
    // The extra text begins right where the page's text ends, so a position at or above this value
    // belongs to `extra`.
    page.extraOffset = static_cast<std::int64_t>(page.rendered.text.size());

    std::vector<const Segment*> body, headers, footers, notes, rest;
    for (const Segment& s : segments) {
        // A segment without a location gets an empty kind and lands in `rest`, which is never
        // searched for on the page and goes straight to the extra text.
        const std::u16string kind = DocumentOutline::locationKind(s.location ? std::u16string_view(*s.location) : u"");
        if (kind == u"Paragraph")
            body.push_back(&s);
        else if (kind == u"Header")
            headers.push_back(&s);
        else if (kind == u"Footer")
            footers.push_back(&s);
        else if (kind == u"Footnote" || kind == u"Endnote")
            notes.push_back(&s);
        else
            rest.push_back(&s);
    }
    using Regions = std::vector<RenderedText::Region>;
    std::map<RenderedText::Kind, Regions> regions;
    for (const auto& r : page.rendered.regions) regions[r.kind].push_back(r);

    // Joins the given regions into one stream, so a segment that continues in the next region can
    // still be matched as a whole. All calls draw on the same budget, so groups aligned earlier
    // may leave less for later ones.
    const auto alignGroup = [&](const std::vector<const Segment*>& group, const Regions& from) {
        if (group.empty() || from.empty()) return;
        Stream stream = Stream::make(from, page.units());
        std::vector<std::pair<std::int64_t, std::u16string_view>> pairs;
        pairs.reserve(group.size());
        for (const Segment* s : group) pairs.emplace_back(s->id, s->text);
        std::map<std::int64_t, std::vector<Fragment>> bySegment;
        for (const Fragment& f : SegmentAlignment::align(pairs, stream.text, &budget))
            bySegment[f.segmentID].push_back(f);
        if (bySegment.empty()) return;
        // Instances store an index and not a pointer, because `streams` grows with later groups
        // and may move its elements. A stream without a match is not stored.
        const std::size_t index = page.streams.size();
        page.streams.push_back(std::move(stream));
        for (auto& [id, list] : bySegment) {
            std::stable_sort(list.begin(), list.end(),
                             [](const Fragment& a, const Fragment& b) { return a.segmentOffset < b.segmentOffset; });
            page.instances[id].push_back(Instance{std::move(list), index});
        }
    };
    alignGroup(body, regions[RenderedText::Kind::body]);
    alignGroup(notes, regions[RenderedText::Kind::notes]);
    // Headers and footers are aligned with each region separately, since the same text may repeat
    // from page to page. A header shown in three regions can so get three instances, each in a
    // stream of its own.
    for (const auto& r : regions[RenderedText::Kind::header]) alignGroup(headers, Regions{r});
    for (const auto& r : regions[RenderedText::Kind::footer]) alignGroup(footers, Regions{r});
    page.alignmentStopped = budget.exhausted();

    // Kept for `ranges`, which must compare the segment's text with the stream long after
    // `segments` may be gone.
    for (const Segment& s : segments) page.segmentUnits[s.id] = s.text;

    static const std::vector<Instance> noInstances;
    const auto instancesOf = [&](std::int64_t id) -> const std::vector<Instance>& {
        const auto found = page.instances.find(id);
        return found == page.instances.end() ? noInstances : found->second;
    };

    std::int64_t total = 0, matched = 0;
    for (const Segment* s : body) {
        // One mark per unit, shared by all instances, so text that appears twice on the page is
        // counted once. Blank units are left out of both counts: 9 of 10 non-blank units found
        // gives 0.9.
        std::vector<bool> marked(s->text.size(), false);
        for (const Instance& instance : instancesOf(s->id)) SegmentAlignment::markCovered(marked, instance.fragments);
        for (std::size_t i = 0; i < s->text.size(); ++i) {
            if (SegmentAlignment::isBlankUnit(s->text[i])) continue;
            ++total;
            if (marked[i]) ++matched;
        }
    }
    // A body without visible text counts as fully covered, so it neither divides by zero nor
    // lowers the result.
    page.coverage = total == 0 ? 1.0 : static_cast<double>(matched) / static_cast<double>(total);

    static const std::vector<Span> noSpans;
    const auto shown = [&](const Segment* s) {
        const auto spans = required.find(s->id);
        return isShown(s->text, instancesOf(s->id), page.streams, spans == required.end() ? noSpans : spans->second);
    };
    std::vector<const Segment*> others;
    // Missing headers, footers and notes join `rest` in the outline, while missing body segments
    // are kept apart and listed under their own heading at the end.
    for (const auto* group : {&headers, &footers, &notes})
        for (const Segment* s : *group)
            if (!shown(s)) others.push_back(s);
    for (const Segment* s : body)
        if (!shown(s)) page.notShownSegmentIDs.push_back(s->id);
    others.insert(others.end(), rest.begin(), rest.end());
    // The groups were appended one after another, so sorting by id interleaves them again by
    // segment number before the outline is built.
    std::stable_sort(others.begin(), others.end(), [](const Segment* a, const Segment* b) { return a->id < b->id; });

    std::vector<DocumentOutline::SegmentInfo> infos;
    infos.reserve(others.size());
    for (const Segment* s : others) infos.push_back(DocumentOutline::SegmentInfo::of(*s));
    DocumentOutline outline = DocumentOutline::build(infos);
    if (!page.notShownSegmentIDs.empty()) {
        outline.blocks.push_back(DocumentOutline::Block::heading(std::u16string(notShownHeading)));
        for (std::int64_t id : page.notShownSegmentIDs) outline.blocks.push_back(DocumentOutline::Block::paragraph(id));
    }
    if (!outline.blocks.empty()) {
        std::unordered_map<std::int64_t, std::u16string_view> texts;
        for (const Segment& s : segments) texts.emplace(s.id, s.text);
        // The outline holds only ids, and this callback supplies each text. The map holds views
        // into `segments`, which is enough because they are used only during this call.
        page.extra = CanvasText::make(outline, [&](std::int64_t id) -> std::optional<std::u16string_view> {
            const auto found = texts.find(id);
            if (found == texts.end()) return std::nullopt;
            return found->second;
        });
    }
    return page;
}

// Two conditions must hold: one instance alone covers the segment completely, and each required
// span is found in some instance, not necessarily the same one. Without instances the first
// condition fails, so the segment counts as not shown.
bool RenderedPage::isShown(std::u16string_view text, const std::vector<Instance>& instances,
                           const std::vector<Stream>& streams, const std::vector<Span>& required) {
    const bool complete = std::any_of(instances.begin(), instances.end(), [&](const Instance& i) {
        return !SegmentAlignment::isIncomplete(text, i.fragments);
    });
    for (const Span& span : required) {
        const bool covered = std::any_of(instances.begin(), instances.end(), [&](const Instance& i) {
            return project(i, streams, text, span).has_value();
        });
        if (!covered) return false;
    }
    return complete;
}

std::optional<std::string> RenderedPage::fallbackReason() const {
    // Tested first, because coverage from an alignment that was cut short says little about the
    // page.
    if (alignmentStopped) return "the page's text took too long to match with the document";
    if (coverage >= minimumCoverage) return std::nullopt;
    // The cast cuts off the fraction, so a coverage of 0.456 is reported as 45%.
    return "only " + std::to_string(static_cast<std::int64_t>(coverage * 100)) +
           "% of the text could be matched on the page";
}

// Returns a span for each place the text appears, so one segment span can give several: one per
// instance, and more when it crosses regions. An instance whose stream shows other words there is
// skipped.
std::vector<Span> RenderedPage::ranges(std::int64_t segmentID, Span span) const {
    std::vector<Span> out;
    const auto found = instances.find(segmentID);
    const auto segment = segmentUnits.find(segmentID);
    if (found != instances.end() && segment != segmentUnits.end()) {
        const std::u16string_view page = units();
        for (const Instance& instance : found->second) {
            const auto range = project(instance, streams, segment->second, span);
            if (!range) continue;
            for (Span piece : streams[instance.stream].ranges(*range)) {
                // Line breaks at either end of a piece are trimmed so the range covers words only;
                // breaks in the middle stay. A piece made of nothing but line breaks disappears.
                std::int64_t from = piece.location, to = piece.end();
                while (from < to && page[static_cast<std::size_t>(from)] == u'\n') ++from;
                while (to > from && page[static_cast<std::size_t>(to - 1)] == u'\n') --to;
                if (to > from) out.push_back(Span{from, to - from});
            }
        }
    }
    // The extra text is asked only when the page gave nothing. Its positions start at zero, so
    // they are shifted: with 500 units of page text, (20,5) becomes (520,5).
    if (out.empty())
        if (const auto inExtra = extra.firstRange(segmentID, span))
            out.push_back(Span{inExtra->location + extraOffset, inExtra->length});
    return out;
}

std::optional<std::u16string> RenderedPage::text(std::int64_t location, std::int64_t length) const {
    const auto total = extraOffset + static_cast<std::int64_t>(extra.string.size());
    // Written as a subtraction so that location plus length cannot overflow before it is checked;
    // testing the length first keeps the difference from going negative. An empty range at the
    // very end is accepted and gives an empty string.
    if (location < 0 || length < 0 || length > total || location > total - length) return std::nullopt;
    std::u16string out;
    out.reserve(static_cast<std::size_t>(length));
    const std::int64_t end = location + length;
    if (location < extraOffset)
        out.append(units().substr(static_cast<std::size_t>(location),
                                  static_cast<std::size_t>(std::min(end, extraOffset) - location)));
    // A range may cross from the page's text into the extra text. With `extraOffset` 10, location
    // 8 and length 5, the first part takes units 8 and 9, then `from` is 0 and three units follow
    // from `extra`.
    if (end > extraOffset) {
        const std::int64_t from = std::max(location, extraOffset) - extraOffset;
        out.append(std::u16string_view(extra.string).substr(static_cast<std::size_t>(from),
                                                            static_cast<std::size_t>(end - extraOffset - from)));
    }
    return out;
}

}  // namespace tarnwick
