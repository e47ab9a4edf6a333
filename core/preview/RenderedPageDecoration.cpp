/*
 * Turns highlight marks and placeholder spans, given as offsets inside segments, into page ranges
 * and then into a script call. RenderedPageDecoration::make asks RenderedPage::ranges where each
 * span is shown and collects the results. The json method serialises that finished value without
 * changing it, and script wraps the JSON in the call the page receives.
 */
#include "core/preview/RenderedPageDecoration.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/document/Unicode.hpp"

namespace tarnwick {
namespace {

using Json = nlohmann::json;

// Each span becomes a two-number array, so a span at 5 with length 3 is written as [5,3]. An empty
// list still gives [] because the value starts out as an array.
Json pairs(const std::vector<Span>& spans) {
    Json out = Json::array();
    for (const Span& s : spans) out.push_back(Json::array({s.location, s.length}));
    return out;
}

// U+2028 and U+2029 end a line in older script engines; in JSON text they occur only inside strings.
void escapeLineSeparators(std::string& text) {
    static constexpr std::string_view lineSeparator = "\xE2\x80\xA8", paragraphSeparator = "\xE2\x80\xA9";
    // Both separators share their first two bytes, so the third decides. The replacement is plain
    // ASCII and cannot match again when the search resumes one byte further on.
    for (std::size_t at = text.find("\xE2\x80"); at != std::string::npos; at = text.find("\xE2\x80", at + 1)) {
        const std::string_view here = std::string_view(text).substr(at, 3);
        if (here == lineSeparator)
            text.replace(at, 3, "\\u2028");
        else if (here == paragraphSeparator)
            text.replace(at, 3, "\\u2029");
    }
}

}  // namespace

RenderedPageDecoration RenderedPageDecoration::make(const RenderedPage& page, const std::vector<HighlightMark>& marks,
                                                    const std::map<std::int64_t, std::vector<Span>>& placeholders,
                                                    const Look& look, const Title& title) {
    RenderedPageDecoration out;
    if (!page.extra.string.empty()) {
        Extra extra;
        extra.text = page.extra.string;
        for (const auto& run : page.extra.runs)
            extra.runs.push_back(Extra::Run{run.location, run.length, std::string(CanvasText::name(run.role))});
        out.extra = std::move(extra);
    }
    for (const HighlightMark& mark : marks) {
        std::vector<Span> ranges = page.ranges(mark.segmentID, mark.span);
        // A mark without a place is dropped before the look and title callbacks run for it.
        if (ranges.empty()) continue;
        out.marks.push_back(Mark{mark.findingID, mark.entityID, look(mark), title(mark), std::move(ranges)});
    }
    for (const auto& [segmentID, spans] : placeholders)
        for (const Span& span : spans)
            for (const Span& range : page.ranges(segmentID, span)) out.placeholders.push_back(range);
    // Ranges were gathered by segment id, which need not be page order. The stable sort keeps
    // ranges with equal locations in gathering order.
    std::stable_sort(out.placeholders.begin(), out.placeholders.end(),
                     [](const Span& a, const Span& b) { return a.location < b.location; });
    return out;
}

std::string RenderedPageDecoration::canvasLook(const HighlightMark& mark) {
    return mark.isLowConfidence ? "unsure" : "masked";
}

std::string RenderedPageDecoration::json() const {
    try {
        Json root = Json::object();  // keys sorted
        if (extra) {
            Json runs = Json::array();
            for (const auto& r : extra->runs) runs.push_back(Json::array({r.start, r.length, r.role}));
            root["extra"] = Json{{"runs", std::move(runs)}, {"text", unicode::toUtf8(extra->text)}};
        }
        Json list = Json::array();
        for (const Mark& m : marks) {
            Json mark = {{"c", m.c}, {"e", unicode::toUtf8(m.e)}, {"f", m.f}, {"r", pairs(m.r)}};
            if (m.t) mark["t"] = unicode::toUtf8(*m.t);
            list.push_back(std::move(mark));
        }
        root["marks"] = std::move(list);
        root["placeholders"] = pairs(placeholders);
        // The look classes come from the caller as bytes; repair rather than fail on them.
        std::string text = root.dump(-1, ' ', false, Json::error_handler_t::replace);
        // This has to follow dump, which would otherwise escape the inserted backslash and leave
        // the page with six literal characters.
        escapeLineSeparators(text);
        return text;
    } catch (const std::exception&) {
        // An empty object keeps the script a well-formed call when serialising fails.
        return "{}";
    }
}

std::string RenderedPageDecoration::script() const {
    return "tarnwick.decorate(" + json() + ")";
}

}  // namespace tarnwick
