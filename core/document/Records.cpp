/*
 * Packs segment labels and hints into single 64-bit words and spells them back out on demand,
 * alongside the span arithmetic, text replacement, JSON forms and hashes of the same records. The
 * low bits of a word tell an inline value from a heap pointer, and zero means nothing is there.
 * Table cells refer to column names by number in a process-wide, reference-counted table, whose
 * lock is taken to assign or free a number but not to read a name. A packed hint stores no text,
 * so callers must pass the segment's text again to read it. Equality and hashing work on the
 * spelled-out values, so how a value is stored does not affect them.
 */
#include "core/document/Records.hpp"

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/document/StructureHints.hpp"
#include "core/document/Unicode.hpp"

namespace tarnwick {

std::string Span::description() const { return std::to_string(location) + "..<" + std::to_string(end()); }

std::int64_t saturatedEnd(const Span& span) {
    std::int64_t end = 0;
    // Overflow can only go the way the length points: a positive length passes the top, a negative
    // one the bottom.
    if (__builtin_add_overflow(span.location, span.length, &end)) return span.length > 0 ? INT64_MAX : INT64_MIN;
    return end;
}

std::optional<DetectionStrength> detectionStrengthFromRawValue(std::int64_t raw) {
    // The range is tested on the full 64-bit value, before the cast to a one-byte enum could wrap
    // it: 266 would otherwise become 10.
    if (raw < 10 || raw > 60 || raw % 10 != 0) return std::nullopt;
    return static_cast<DetectionStrength>(raw);
}

std::u16string_view clampedSubstring(std::u16string_view text, Span span) {
    const auto count = static_cast<std::int64_t>(text.size());
    const std::int64_t start = std::min(std::max<std::int64_t>(span.location, 0), count);
    // A negative length gives a stop equal to the start, hence an empty view. In a text of 5
    // units, a span at -2 of length 4 ends at 2 and yields the first two units.
    const std::int64_t stop = std::min(std::max(start, saturatedEnd(span)), count);
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(stop - start));
}

Detection Detection::fromSpan(Span span, std::u16string_view in, EntityCategory category, double confidence,
                              DetectionStrength strength, InternedText source, OptionalInternedText detail) {
    // Only the text is clamped; the span is stored as given, so it may still reach outside the
    // text.
    return Detection{.span = span,
                     .text = SharedText(clampedSubstring(in, span)),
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
    // Sorts pointers, so the caller's list stays untouched. At one location the shorter span goes
    // first, which puts an insertion ahead of a replacement; full ties keep the caller's order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Replacement* a, const Replacement* b) {
        if (a->span.location != b->span.location) return a->span.location < b->span.location;
        return a->span.length < b->span.length;
    });

    std::u16string out;
    out.reserve(text.size());
    std::int64_t cursor = 0;
    for (const Replacement* r : sorted) {
        // An overlapping span loses the part already consumed, but its text is still written. With
        // "abcdef", {1,3} to "X" and {2,4} to "Y", the second starts at 4 instead of 2 and the
        // result is "aXY".
        const std::int64_t start = std::min(std::max(r->span.location, cursor), n);
        const std::int64_t end = std::min(std::max(saturatedEnd(r->span), start), n);
        out.append(text.substr(static_cast<std::size_t>(cursor), static_cast<std::size_t>(start - cursor)));
        out.append(r->text);
        cursor = end;
    }
    out.append(text.substr(static_cast<std::size_t>(cursor)));
    // A span edge can fall between the two halves of a surrogate pair and leave one half alone in
    // the joined text.
    return unicode::repairSurrogates(out);
}

namespace {

// The numbered column names. A number's slot is made before the number is handed out and stays
// where it is, so that it is read without the lock; a name whose last holder lets go frees its
// number for the next name.
struct ColumnSlot {
    std::atomic<std::uint32_t> references{0};
    std::u16string name;
};
constexpr unsigned columnBlockBits = 10;
constexpr std::size_t columnBlockCount = std::size_t{1} << 10;
// Blocks are allocated as numbers first reach them and are never moved or freed, which keeps slot
// references valid while the table grows.
std::atomic<ColumnSlot*> columnBlocks[columnBlockCount];
// Never destroyed: a label may be let go of while the program ends.
struct ColumnNumbers {
    std::mutex lock;
    std::uint32_t count = 1;  // number 0 is none
    std::vector<std::uint32_t> free;
};
ColumnNumbers& columnNumbers() {
    static ColumnNumbers* numbers = new ColumnNumbers;
    return *numbers;
}

ColumnSlot& columnSlot(std::uint32_t number) {
    // The upper ten bits pick the block and the lower ten the slot: number 5000 is slot 904 of
    // block 4. The acquire pairs with the release store that publishes a block.
    return columnBlocks[number >> columnBlockBits].load(std::memory_order_acquire)[number & ((1u << columnBlockBits) - 1)];
}

}  // namespace

// Takes a freed number first, then the next unused one, and keeps the name itself once all are
// taken. Existing names are not searched: two columns built from the same name get two numbers, so
// sharing comes from copying one Column.
SegmentLocation::Column::Column(std::u16string_view name) {
    static_assert(columnBlockBits * 2 == columnBits);
    ColumnNumbers& numbers = columnNumbers();
    const std::lock_guard lock(numbers.lock);
    std::uint32_t number = 0;
    if (!numbers.free.empty()) {
        number = numbers.free.back();
        numbers.free.pop_back();
    } else if (numbers.count < (1u << columnBits)) {
        number = numbers.count++;
        const std::size_t block = number >> columnBlockBits;
        // Blocks are stored only under the lock, so a relaxed check is enough here; the release
        // store makes the new slots visible to readers that do not lock.
        if (!columnBlocks[block].load(std::memory_order_relaxed))
            columnBlocks[block].store(new ColumnSlot[std::size_t{1} << columnBlockBits], std::memory_order_release);
    } else {
        spelled_ = SharedText(name);
        return;
    }
    ColumnSlot& slot = columnSlot(number);
    slot.name = name;
    slot.references.store(1, std::memory_order_relaxed);
    number_ = number;
}

void SegmentLocation::Column::retain(std::uint32_t number) {
    // Relaxed order is enough because the caller already holds a reference, so the count cannot
    // reach zero meanwhile.
    if (number != 0) columnSlot(number).references.fetch_add(1, std::memory_order_relaxed);
}

void SegmentLocation::Column::release(std::uint32_t number) {
    if (number == 0) return;
    ColumnSlot& slot = columnSlot(number);
    // The acquire-release order makes the other holders' reads of the name happen before the last
    // holder empties it.
    if (slot.references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    ColumnNumbers& numbers = columnNumbers();
    const std::lock_guard lock(numbers.lock);
    // Swapping gives the string's memory back, which clear() need not do. The name must be emptied
    // before the number is offered for reuse.
    std::u16string().swap(slot.name);
    numbers.free.push_back(number);
}

// The reference is good only while the caller holds a reference to the number; after the last
// release the name is emptied and may be replaced.
const std::u16string& SegmentLocation::Column::name(std::uint32_t number) { return columnSlot(number).name; }

SegmentLocation::SegmentLocation(std::u16string text) {
    // The allocation's alignment leaves the two low bits zero, which is the tag for a spelled
    // text. The count starts at one, for this label.
    word_ = reinterpret_cast<std::uint64_t>(new Spelled{{1}, std::move(text)});
}

SegmentLocation SegmentLocation::tableCell(std::int64_t row, const Column& column) {
    const auto r = static_cast<std::uint64_t>(std::max<std::int64_t>(row, 0));
    // A row has 42 bits. A larger row, or a column without a number, falls back to a stored text
    // that reads the same; negative rows have already become 0.
    if (column.number_ == 0 || r >= (std::uint64_t{1} << (64 - rowShift))) {
        const std::u16string_view name = column.number_ != 0 ? std::u16string_view(Column::name(column.number_))
                                                              : column.spelled_.view();
        return SegmentLocation(u"Row " + unicode::decimal(static_cast<std::int64_t>(r)) + u", " + std::u16string(name));
    }
    // The label needs its own reference, given back by its destructor, as it may outlive the
    // Column it was made from.
    Column::retain(column.number_);
    SegmentLocation location;
    // Row 12 in column number 3 gives 12 << 22 | 3 << 2 | 3, which is 50331663.
    location.word_ = (r << rowShift) | (std::uint64_t{column.number_} << 2) | cellTag;
    return location;
}

SegmentLocation SegmentLocation::line(std::int64_t line) {
    if (line < 0 || line >= (INT64_C(1) << 61)) return SegmentLocation(u"Line " + unicode::decimal(line));
    SegmentLocation location;
    location.word_ = (static_cast<std::uint64_t>(line) << 2) | lineTag;
    return location;
}

std::u16string SegmentLocation::value() const {
    // Zero also carries the tag of a spelled text, so it must be ruled out before the word is used
    // as a pointer.
    if (word_ == 0) return {};
    if ((word_ & tagMask) == 0) return spelled()->text;
    if ((word_ & tagMask) == lineTag) return u"Line " + unicode::decimal(static_cast<std::int64_t>(word_ >> 2));
    const std::u16string number = unicode::decimal(static_cast<std::int64_t>(word_ >> rowShift));
    const std::u16string& name = Column::name(column());
    std::u16string out;
    out.reserve(4 + number.size() + 2 + name.size());
    out += u"Row ";
    out += number;
    out += u", ";
    out += name;
    return out;
}

namespace {

// A packed hint: bit 0 set, the rule's number in bits 1-4, the location in bits 5-34, the length
// in bits 35-63.
constexpr int ruleShift = 1;
constexpr int locationShift = 5;
constexpr int lengthShift = 35;
constexpr std::uint64_t ruleMask = 0xF;
// Both limits are exclusive: 30 bits for the location and 29 for the length.
constexpr std::uint64_t locationLimit = std::uint64_t{1} << (lengthShift - locationShift);
constexpr std::uint64_t lengthLimit = std::uint64_t{1} << (64 - lengthShift);

const InternedText& fieldHintSource() {
    static const InternedText source(u"structure.field");
    return source;
}

}  // namespace

SegmentHints::SegmentHints(std::vector<Detection> hints) {
    // An empty list allocates nothing and leaves the word zero, which is what empty() tests.
    if (!hints.empty()) word_ = reinterpret_cast<std::uint64_t>(new std::vector<Detection>(std::move(hints)));
}

SegmentHints::SegmentHints(const SegmentHints& other) : word_(other.word_) {
    // Each handle owns its list, so a copy duplicates it; a packed word is complete in itself.
    if (word_ != 0 && !packed()) word_ = reinterpret_cast<std::uint64_t>(new std::vector<Detection>(*other.list()));
}

void SegmentHints::release() {
    if (word_ != 0 && !packed()) delete list();
    word_ = 0;
}

SegmentHints SegmentHints::of(std::vector<Detection> hints, std::u16string_view text) {
    SegmentHints out;
    if (hints.size() == 1) out.word_ = pack(hints.front(), text);
    // A packed word has bit 0 set, so zero can only mean that packing was refused or not tried.
    if (out.word_ == 0) out = SegmentHints(std::move(hints));
    return out;
}

SegmentHints SegmentHints::of(std::optional<Detection> hint, std::u16string_view text) {
    if (!hint) return SegmentHints();
    SegmentHints out;
    out.word_ = pack(*hint, text);
    if (out.word_ == 0) {
        std::vector<Detection> list;
        list.push_back(std::move(*hint));
        out = SegmentHints(std::move(list));
    }
    return out;
}

// Packs a hint only if unpacked() can rebuild every field: strength and source are fixed,
// category, confidence and detail come from the rule, and the text from the span. Rule 2 at
// location 0 with length 5 gives 0x2800000005.
std::uint64_t SegmentHints::pack(const Detection& hint, std::u16string_view text) {
    if (hint.strength != DetectionStrength::structural || hint.source != fieldHintSource() || !hint.detail) return 0;
    if (hint.span.location < 0 || hint.span.length < 0) return 0;
    const auto location = static_cast<std::uint64_t>(hint.span.location);
    const auto length = static_cast<std::uint64_t>(hint.span.length);
    // The limits are checked first, so the sum cannot overflow, and the bounds are settled before
    // substr, which throws on a start past the end.
    if (location >= locationLimit || length >= lengthLimit || location + length > text.size()) return 0;
    if (text.substr(location, length) != hint.text) return 0;
    const std::vector<StructureHintRule>& rules = structureHintRules();
    // Four bits hold rule numbers 0 to 15; hints of later rules are kept whole.
    for (std::size_t k = 0; k < rules.size() && k <= ruleMask; ++k) {
        const StructureHintRule& rule = rules[k];
        if (rule.category == hint.category && rule.confidence == hint.confidence && rule.detail == *hint.detail)
            return 1 | (std::uint64_t{k} << ruleShift) | (location << locationShift) | (length << lengthShift);
    }
    return 0;
}

// Needs the same text the hint was packed against, since the span was checked only then; another
// text gives other words or makes substr throw.
Detection SegmentHints::unpacked(std::u16string_view text) const {
    const StructureHintRule& rule = structureHintRules()[(word_ >> ruleShift) & ruleMask];
    const Span span{static_cast<std::int64_t>((word_ >> locationShift) & (locationLimit - 1)),
                    static_cast<std::int64_t>(word_ >> lengthShift)};
    return Detection{.span = span,
                     .text = SharedText(text.substr(static_cast<std::size_t>(span.location), static_cast<std::size_t>(span.length))),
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
    // A packed hint is expanded here with its text, because a list holds whole detections. Every
    // later add copies the hints already held.
    std::vector<Detection> all = detections(text);
    all.push_back(std::move(hint));
    *this = SegmentHints(std::move(all));
}

std::string spanToJson(const Span& span) {
    return nlohmann::json{{"location", span.location}, {"length", span.length}}.dump();
}

std::optional<Span> spanFromJson(std::string_view json) {
    // With exceptions off, malformed input yields a discarded value, which is not an object and so
    // ends as nullopt below.
    const auto value = nlohmann::json::parse(json, nullptr, false);
    if (!value.is_object()) return std::nullopt;
    const auto location = value.find("location");
    const auto length = value.find("length");
    if (location == value.end() || length == value.end()) return std::nullopt;
    // A number written as 1.0 is refused too, as it parses as floating point.
    if (!location->is_number_integer() || !length->is_number_integer()) return std::nullopt;
    return Span{location->get<std::int64_t>(), length->get<std::int64_t>()};
}

std::string detectionStrengthToJson(DetectionStrength strength) { return std::to_string(rawValue(strength)); }

std::optional<DetectionStrength> detectionStrengthFromJson(std::string_view json) {
    const auto value = nlohmann::json::parse(json, nullptr, false);
    if (!value.is_number_integer()) return std::nullopt;
    return detectionStrengthFromRawValue(value.get<std::int64_t>());
}

// Detection's equality treats 0 and -0 as the same confidence, so both must reach one hash.
std::size_t hashDouble(double value) { return std::hash<double>{}(value == 0 ? 0.0 : value); }

}  // namespace tarnwick

using tarnwick::hashCombine;

std::size_t std::hash<tarnwick::Detection>::operator()(const tarnwick::Detection& d) const noexcept {
    std::size_t h = std::hash<tarnwick::Span>{}(d.span);
    hashCombine(h, std::hash<tarnwick::SharedText>{}(d.text));
    hashCombine(h, std::hash<tarnwick::EntityCategory>{}(d.category));
    hashCombine(h, tarnwick::hashDouble(d.confidence));
    hashCombine(h, static_cast<std::size_t>(tarnwick::rawValue(d.strength)));
    hashCombine(h, std::hash<std::u16string>{}(d.source.str()));
    // Hashing the presence first keeps a missing detail distinct from an empty one.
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
    hashCombine(h, std::hash<tarnwick::SharedText>{}(r.text));
    return h;
}
