/*
 * Joins a document's segments into one text for detectors that read the whole, and carries their
 * findings back to the segments. The constructor copies each segment's text unchanged and records
 * where it landed as a piece, while labels, separators and line breaks fall between the pieces.
 * Mapping back cuts a detection to the pieces it overlaps, so whatever it covers in between drops
 * out. Pieces are appended as the text grows and therefore stay sorted by location, which the
 * search in segmentDetections depends on.
 */
#include "core/document/DetectorContracts.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "core/document/Unicode.hpp"

namespace tarnwick {

void DetectionContext::report(double fraction) const {
    // NaN fails every comparison, so without its own test it would slip through both clamps.
    if (std::isnan(fraction) || fraction < 0) fraction = 0;
    if (fraction > 1) fraction = 1;
    if (progressHandler) progressHandler(fraction);
}

void DetectionContext::checkCancellation() const {
    // An empty handler means the run can't be cancelled; calling it untested would throw
    // std::bad_function_call.
    if (cancelled && cancelled()) throw CancellationError();
}

DetectorUnavailable::DetectorUnavailable(std::string notice, std::string reason)
    : notice_(std::move(notice)), reason_(std::move(reason)), description_(notice_ + " (" + reason_ + ")") {}

namespace {

// Trimming set for labels: Zs, Zl, Zp (no-break space included), tab, U+000A...U+000D and U+0085.
std::u16string_view trimLabel(std::u16string_view label) { return unicode::trimmedView(label); }

// Each of these is a single UTF-16 unit, so trimming by unit never splits a surrogate pair.
bool isMappingSpace(char16_t c) { return c == 0x09 || c == 0x0A || c == 0x0D || c == 0x20 || c == 0xA0; }

}  // namespace

DocumentText::DocumentText(const std::vector<Segment>& segments, const ContextLayout* layout,
                           const std::set<std::int64_t>* including) {
    std::unordered_map<std::int64_t, std::int64_t> positionOfID;
    positionOfID.reserve(segments.size());
    // With duplicate ids emplace keeps the first position; the later segments can't be reached
    // through the layout and are written by the closing loop.
    for (std::size_t i = 0; i < segments.size(); ++i) positionOfID.emplace(segments[i].id, static_cast<std::int64_t>(i));
    std::vector<bool> written(segments.size(), false);

    auto included = [&](std::int64_t position) { return !including || including->count(position) != 0; };
    if (!layout) {
        // Each segment and its line break: the text is made at its size rather than grown to twice it.
        std::size_t size = 0;
        for (std::size_t i = 0; i < segments.size(); ++i)
            if (included(static_cast<std::int64_t>(i))) size += segments[i].text.size() + 1;
        text_.reserve(size);
    }
    auto writeSegment = [&](std::int64_t position) {
        const std::u16string_view t = segments[static_cast<std::size_t>(position)].text;
        // Recorded before the append, while the size of the text is still this segment's start.
        pieces_.push_back(Piece{position, static_cast<std::int64_t>(text_.size()), static_cast<std::int64_t>(t.size())});
        text_ += t;
        written[static_cast<std::size_t>(position)] = true;
    };

    // Fields labelled Name and City with texts Ann and Rome give "Name: Ann | City: Rome" and a
    // line break, with pieces at 6 and 18.
    if (layout) {
        for (const auto& line : layout->lines) {
            bool any = false;
            for (const auto& field : line) {
                const auto found = positionOfID.find(field.segmentID);
                if (found == positionOfID.end() || !included(found->second)) continue;
                if (any) text_ += u" | ";
                if (field.label) {
                    std::u16string label(trimLabel(*field.label));
                    if (!label.empty()) {
                        // A line feed inside the label would break the row into two lines.
                        std::replace(label.begin(), label.end(), u'\n', u' ');
                        text_ += label;
                        text_ += u": ";
                    }
                }
                writeSegment(found->second);
                any = true;
            }
            if (any) text_.push_back(u'\n');
        }
    }
    // Without a layout this writes everything; with one, it adds the included segments that no
    // line named, each on its own line.
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const auto position = static_cast<std::int64_t>(i);
        if (written[i] || !included(position)) continue;
        writeSegment(position);
        text_.push_back(u'\n');
    }
}

std::map<std::int64_t, std::vector<Detection>> DocumentText::segmentDetections(
    const std::vector<Detection>& detections) const {
    std::map<std::int64_t, std::vector<Detection>> result;
    for (const Detection& detection : detections) {
        const std::int64_t start = detection.span.location;
        const std::int64_t stop = saturatedEnd(detection.span);
        // Finds the first piece ending after the detection's start. With pieces 6 to 9 and 18 to
        // 22, a detection from 7 to 20 becomes 1 to 3 in the first segment and 0 to 2 in the
        // second.
        auto it = std::upper_bound(pieces_.begin(), pieces_.end(), start,
                                   [](std::int64_t value, const Piece& p) { return value < p.end(); });
        for (; it != pieces_.end() && it->location < stop; ++it) {
            std::int64_t from = std::max(start, it->location) - it->location;
            std::int64_t to = std::min(it->end(), stop) - it->location;
            // Empty pieces and zero-length detections end here.
            if (to <= from) continue;
            const std::u16string_view segmentText = std::u16string_view(text_).substr(
                static_cast<std::size_t>(it->location), static_cast<std::size_t>(it->length));
            while (from < to && isMappingSpace(segmentText[static_cast<std::size_t>(from)])) ++from;
            while (to > from && isMappingSpace(segmentText[static_cast<std::size_t>(to - 1)])) --to;
            if (to <= from) continue;
            // The copy keeps the detection's other members; only span and text become local to the
            // segment.
            Detection local = detection;
            local.span = Span{from, to - from};
            local.text = segmentText.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
            result[it->segmentIndex].push_back(std::move(local));
        }
    }
    return result;
}

}  // namespace tarnwick

std::size_t std::hash<tarnwick::ClassifiedSpan>::operator()(const tarnwick::ClassifiedSpan& s) const noexcept {
    std::size_t h = std::hash<std::int64_t>{}(s.span.location);
    tarnwick::hashCombine(h, std::hash<std::int64_t>{}(s.span.length));
    tarnwick::hashCombine(h, std::hash<std::u16string>{}(s.label));
    tarnwick::hashCombine(h, tarnwick::hashDouble(s.score));
    return h;
}
