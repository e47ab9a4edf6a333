#include "core/document/Records.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/document/StructureHints.hpp"
#include "core/document/Unicode.hpp"

namespace tarnwick {

std::string Span::description() const { return std::to_string(location) + "..<" + std::to_string(end()); }

std::int64_t saturatedEnd(const Span& span) {
    std::int64_t end = 0;
    if (__builtin_add_overflow(span.location, span.length, &end)) return span.length > 0 ? INT64_MAX : INT64_MIN;
    return end;
}

std::optional<DetectionStrength> detectionStrengthFromRawValue(std::int64_t raw) {
    if (raw < 10 || raw > 60 || raw % 10 != 0) return std::nullopt;
    return static_cast<DetectionStrength>(raw);
}

std::u16string_view clampedSubstring(std::u16string_view text, Span span) {
    const auto count = static_cast<std::int64_t>(text.size());
    const std::int64_t start = std::min(std::max<std::int64_t>(span.location, 0), count);
    const std::int64_t stop = std::min(std::max(start, saturatedEnd(span)), count);
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(stop - start));
}

Detection Detection::fromSpan(Span span, std::u16string_view in, EntityCategory category, double confidence,
                              DetectionStrength strength, InternedText source, OptionalInternedText detail) {
    return Detection{.span = span,
                     .text = std::u16string(clampedSubstring(in, span)),
                     .confidence = confidence,
                     .source = source,
                     .detail = detail,
                     .category = category,
                     .strength = strength};
}

std::u16string Replacement::apply(std::span<const Replacement> replacements, std::u16string_view text) {
    const auto n = static_cast<std::int64_t>(text.size());
    std::vector<const Replacement*> sorted;
    sorted.reserve(replacements.size());
    for (const auto& r : replacements) sorted.push_back(&r);
    std::stable_sort(sorted.begin(), sorted.end(), [](const Replacement* a, const Replacement* b) {
        if (a->span.location != b->span.location) return a->span.location < b->span.location;
        return a->span.length < b->span.length;
    });

    std::u16string out;
    out.reserve(text.size());
    std::int64_t cursor = 0;
    for (const Replacement* r : sorted) {
        const std::int64_t start = std::min(std::max(r->span.location, cursor), n);
        const std::int64_t end = std::min(std::max(saturatedEnd(r->span), start), n);
        out.append(text.substr(static_cast<std::size_t>(cursor), static_cast<std::size_t>(start - cursor)));
        out.append(r->text);
        cursor = end;
    }
    out.append(text.substr(static_cast<std::size_t>(cursor)));
    return unicode::repairSurrogates(out);
}

SegmentLocation SegmentLocation::tableCell(std::int64_t row, SharedText column) {
    SegmentLocation location;
    location.text_ = std::move(column);
    location.row_ = std::max<std::int64_t>(row, 0);
    return location;
}

SegmentLocation SegmentLocation::line(std::int64_t line) {
    if (line < 0 || line > firstLine - INT64_MIN) return SegmentLocation(u"Line " + unicode::decimal(line));
    SegmentLocation location;
    location.row_ = firstLine - line;
    return location;
}

std::u16string SegmentLocation::value() const {
    if (row_ <= firstLine) return u"Line " + unicode::decimal(firstLine - row_);
    if (row_ < 0) return text_.str();
    const std::u16string number = unicode::decimal(row_);
    std::u16string out;
    out.reserve(4 + number.size() + 2 + text_.size());
    out += u"Row ";
    out += number;
    out += u", ";
    out += text_.str();
    return out;
}

namespace {

// A packed hint: bit 0 set, the rule's number in bits 1-4, the location in bits 5-34, the length
// in bits 35-63.
constexpr int ruleShift = 1;
constexpr int locationShift = 5;
constexpr int lengthShift = 35;
constexpr std::uint64_t ruleMask = 0xF;
constexpr std::uint64_t locationLimit = std::uint64_t{1} << (lengthShift - locationShift);
constexpr std::uint64_t lengthLimit = std::uint64_t{1} << (64 - lengthShift);

const InternedText& fieldHintSource() {
    static const InternedText source(u"structure.field");
    return source;
}

}  // namespace

SegmentHints::SegmentHints(std::vector<Detection> hints) {
    if (!hints.empty()) word_ = reinterpret_cast<std::uint64_t>(new std::vector<Detection>(std::move(hints)));
}

SegmentHints::SegmentHints(const SegmentHints& other) : word_(other.word_) {
    if (word_ != 0 && !packed()) word_ = reinterpret_cast<std::uint64_t>(new std::vector<Detection>(*other.list()));
}

void SegmentHints::release() {
    if (word_ != 0 && !packed()) delete list();
    word_ = 0;
}

SegmentHints SegmentHints::of(std::vector<Detection> hints, std::u16string_view text) {
    SegmentHints out;
    if (hints.size() == 1) out.word_ = pack(hints.front(), text);
    if (out.word_ == 0) out = SegmentHints(std::move(hints));
    return out;
}

SegmentHints SegmentHints::of(std::optional<Detection> hint, std::u16string_view text) {
    if (!hint) return SegmentHints();
    SegmentHints out;
    out.word_ = pack(*hint, text);
    if (out.word_ == 0) out = SegmentHints(std::vector<Detection>{std::move(*hint)});
    return out;
}

std::uint64_t SegmentHints::pack(const Detection& hint, std::u16string_view text) {
    if (hint.strength != DetectionStrength::structural || hint.source != fieldHintSource() || !hint.detail) return 0;
    if (hint.span.location < 0 || hint.span.length < 0) return 0;
    const auto location = static_cast<std::uint64_t>(hint.span.location);
    const auto length = static_cast<std::uint64_t>(hint.span.length);
    if (location >= locationLimit || length >= lengthLimit || location + length > text.size()) return 0;
    if (text.substr(location, length) != hint.text) return 0;
    const std::vector<StructureHintRule>& rules = structureHintRules();
    for (std::size_t k = 0; k < rules.size() && k <= ruleMask; ++k) {
        const StructureHintRule& rule = rules[k];
        if (rule.category == hint.category && rule.confidence == hint.confidence && rule.detail == *hint.detail)
            return 1 | (std::uint64_t{k} << ruleShift) | (location << locationShift) | (length << lengthShift);
    }
    return 0;
}

Detection SegmentHints::unpacked(std::u16string_view text) const {
    const StructureHintRule& rule = structureHintRules()[(word_ >> ruleShift) & ruleMask];
    const Span span{static_cast<std::int64_t>((word_ >> locationShift) & (locationLimit - 1)),
                    static_cast<std::int64_t>(word_ >> lengthShift)};
    return Detection{.span = span,
                     .text = std::u16string(text.substr(static_cast<std::size_t>(span.location), static_cast<std::size_t>(span.length))),
                     .confidence = rule.confidence,
                     .source = fieldHintSource(),
                     .detail = rule.detail,
                     .category = rule.category,
                     .strength = DetectionStrength::structural};
}

std::size_t SegmentHints::size() const {
    if (word_ == 0) return 0;
    return packed() ? 1 : list()->size();
}

std::vector<Detection> SegmentHints::detections(std::u16string_view text) const {
    std::vector<Detection> out;
    out.reserve(size());
    forEach(text, [&](Detection&& d) { out.push_back(std::move(d)); });
    return out;
}

void SegmentHints::add(Detection hint, std::u16string_view text) {
    if (word_ == 0) {
        *this = of(std::optional<Detection>(std::move(hint)), text);
        return;
    }
    std::vector<Detection> all = detections(text);
    all.push_back(std::move(hint));
    *this = SegmentHints(std::move(all));
}

std::string spanToJson(const Span& span) {
    return nlohmann::json{{"location", span.location}, {"length", span.length}}.dump();
}

std::optional<Span> spanFromJson(std::string_view json) {
    const auto value = nlohmann::json::parse(json, nullptr, false);
    if (!value.is_object()) return std::nullopt;
    const auto location = value.find("location");
    const auto length = value.find("length");
    if (location == value.end() || length == value.end()) return std::nullopt;
    if (!location->is_number_integer() || !length->is_number_integer()) return std::nullopt;
    return Span{location->get<std::int64_t>(), length->get<std::int64_t>()};
}

std::string detectionStrengthToJson(DetectionStrength strength) { return std::to_string(rawValue(strength)); }

std::optional<DetectionStrength> detectionStrengthFromJson(std::string_view json) {
    const auto value = nlohmann::json::parse(json, nullptr, false);
    if (!value.is_number_integer()) return std::nullopt;
    return detectionStrengthFromRawValue(value.get<std::int64_t>());
}

std::size_t hashDouble(double value) { return std::hash<double>{}(value == 0 ? 0.0 : value); }

}  // namespace tarnwick

using tarnwick::hashCombine;

std::size_t std::hash<tarnwick::Detection>::operator()(const tarnwick::Detection& d) const noexcept {
    std::size_t h = std::hash<tarnwick::Span>{}(d.span);
    hashCombine(h, std::hash<std::u16string>{}(d.text));
    hashCombine(h, std::hash<tarnwick::EntityCategory>{}(d.category));
    hashCombine(h, tarnwick::hashDouble(d.confidence));
    hashCombine(h, static_cast<std::size_t>(tarnwick::rawValue(d.strength)));
    hashCombine(h, std::hash<std::u16string>{}(d.source.str()));
    hashCombine(h, d.detail.has_value());
    if (d.detail) hashCombine(h, std::hash<std::u16string>{}(d.detail->str()));
    return h;
}

std::size_t std::hash<tarnwick::Segment>::operator()(const tarnwick::Segment& s) const noexcept {
    std::size_t h = std::hash<std::int64_t>{}(s.id);
    hashCombine(h, std::hash<std::u16string_view>{}(s.text));
    hashCombine(h, s.location.has_value());
    if (s.location) hashCombine(h, std::hash<std::u16string>{}(*s.location));
    hashCombine(h, s.hints.size());
    s.hints.forEach(s.text, [&](const tarnwick::Detection& d) { hashCombine(h, std::hash<tarnwick::Detection>{}(d)); });
    return h;
}

std::size_t std::hash<tarnwick::Replacement>::operator()(const tarnwick::Replacement& r) const noexcept {
    std::size_t h = std::hash<tarnwick::Span>{}(r.span);
    hashCombine(h, std::hash<std::u16string>{}(r.text));
    return h;
}
