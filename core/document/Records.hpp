#pragma once
// The shared value records: detections, segments and replacements.

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/document/EntityCategory.hpp"
#include "core/document/InternedText.hpp"
#include "core/document/SegmentText.hpp"
#include "core/document/SharedText.hpp"
#include "core/document/Span.hpp"

namespace tarnwick {

// Below this confidence a detection, finding or entity counts as unsure.
inline constexpr double lowConfidenceThreshold = 0.75;

// How a detection was made; ordered by raw value.
enum class DetectionStrength : std::uint8_t {
    heuristic = 10,
    model = 20,
    pattern = 30,
    structural = 40,
    validated = 50,
    user = 60,
};

inline constexpr int rawValue(DetectionStrength s) { return static_cast<int>(s); }
// Exactly 10, 20, ... 60; nothing otherwise.
std::optional<DetectionStrength> detectionStrengthFromRawValue(std::int64_t raw);
// structural, validated and user.
inline constexpr bool isStrong(DetectionStrength s) { return s >= DetectionStrength::structural; }

struct Detection {
    // The two four-byte texts and the two one-byte fields sit last, side by side, so that the
    // record packs to 48 bytes: scans hold a detection per finding, close to a million of them
    // for a 40 MB text. Its text is shared, as the findings of one item mostly repeat a few
    // spellings: copies hold one stored text.
    Span span;
    SharedText text;
    double confidence = 0;
    // Identifiers and details come from small fixed sets and repeat in every detection: stored once.
    InternedText source;
    OptionalInternedText detail;
    EntityCategory category = EntityCategory::person;
    DetectionStrength strength = DetectionStrength::heuristic;

    // A detection whose text is the part of `in` that `span` covers. A span that
    // reaches outside `in` is clamped to it rather than read out of bounds.
    static Detection fromSpan(Span span, std::u16string_view in, EntityCategory category, double confidence,
                              DetectionStrength strength, InternedText source,
                              OptionalInternedText detail = std::nullopt);

    bool isLowConfidence() const { return confidence < lowConfidenceThreshold; }

    friend bool operator==(const Detection&, const Detection&) = default;
};
static_assert(sizeof(Detection) <= 48);

// A segment's label, read like an optional text ("Line 3", "Row 12, Email"). A table labels each
// of its cells by row and column: such a label keeps the row number and the column's number and
// is spelled out when read, instead of being stored once per cell. One word: segments are kept
// by the million.
class SegmentLocation {
public:
    // A table column's name, held once for all the cells that name it. Names are numbered for
    // as long as some label holds them; a number comes free again after.
    class Column {
    public:
        Column() = default;
        explicit Column(std::u16string_view name);
        Column(const Column& other) : number_(other.number_), spelled_(other.spelled_) { retain(number_); }
        Column(Column&& other) noexcept
            : number_(std::exchange(other.number_, 0)), spelled_(std::move(other.spelled_)) {}
        Column& operator=(Column other) noexcept {
            std::swap(number_, other.number_);
            std::swap(spelled_, other.spelled_);
            return *this;
        }
        ~Column() { release(number_); }

    private:
        friend class SegmentLocation;
        static void retain(std::uint32_t number);
        static void release(std::uint32_t number);
        static const std::u16string& name(std::uint32_t number);

        std::uint32_t number_ = 0;  // 0 when no number was free
        SharedText spelled_;        // the name, when it has no number
    };

    SegmentLocation() = default;
    SegmentLocation(std::nullopt_t) {}
    SegmentLocation(std::u16string text);
    SegmentLocation(std::u16string_view text) : SegmentLocation(std::u16string(text)) {}
    SegmentLocation(const char16_t* text) : SegmentLocation(std::u16string(text)) {}
    SegmentLocation(std::optional<std::u16string> text) {
        if (text) *this = SegmentLocation(std::move(*text));
    }
    SegmentLocation(const SegmentLocation& other) : word_(other.word_) { retain(); }
    SegmentLocation(SegmentLocation&& other) noexcept : word_(std::exchange(other.word_, 0)) {}
    SegmentLocation& operator=(SegmentLocation other) noexcept {
        std::swap(word_, other.word_);
        return *this;
    }
    ~SegmentLocation() { release(); }

    // "Row <row>, <column>".
    static SegmentLocation tableCell(std::int64_t row, const Column& column);
    static SegmentLocation tableCell(std::int64_t row, SharedText column) {
        return tableCell(row, Column(column.view()));
    }
    // "Line <line>"; a text has one such label per paragraph, kept as the number alone.
    static SegmentLocation line(std::int64_t line);

    bool has_value() const { return word_ != 0; }
    explicit operator bool() const { return has_value(); }
    // The text; empty when there is none.
    std::u16string value() const;
    std::u16string operator*() const { return value(); }
    std::u16string value_or(std::u16string_view fallback) const {
        return has_value() ? value() : std::u16string(fallback);
    }
    std::optional<std::u16string> optional() const {
        return has_value() ? std::optional(value()) : std::nullopt;
    }
    operator std::optional<std::u16string>() const { return optional(); }

    // Holds the spelled-out text for `->`, as an optional's arrow would give it.
    struct Arrow {
        std::u16string text;
        const std::u16string* operator->() const { return &text; }
    };
    Arrow operator->() const { return Arrow{value()}; }

    friend bool operator==(const SegmentLocation& a, const SegmentLocation& b) { return a.optional() == b.optional(); }
    friend bool operator==(const SegmentLocation& a, std::u16string_view b) { return a.has_value() && a.value() == b; }
    friend bool operator==(const SegmentLocation& a, const std::u16string& b) { return a == std::u16string_view(b); }
    friend bool operator==(const SegmentLocation& a, const char16_t* b) { return a == std::u16string_view(b); }
    friend bool operator==(const SegmentLocation& a, const std::optional<std::u16string>& b) { return a.optional() == b; }
    friend bool operator==(const SegmentLocation& a, std::nullopt_t) { return !a.has_value(); }

private:
    // 0 for none. Low bits 00: a Spelled text's address; 01: a line, its number above the
    // tag; 11: a table cell, the row above the column's number.
    struct Spelled {
        std::atomic<std::uint32_t> references{1};
        std::u16string text;
    };
    static constexpr std::uint64_t tagMask = 3;
    static constexpr std::uint64_t lineTag = 1;
    static constexpr std::uint64_t cellTag = 3;
    static constexpr unsigned columnBits = 20;
    static constexpr unsigned rowShift = 2 + columnBits;

    std::uint64_t word_ = 0;

    Spelled* spelled() const { return reinterpret_cast<Spelled*>(word_); }
    std::uint32_t column() const { return static_cast<std::uint32_t>((word_ >> 2) & ((1u << columnBits) - 1)); }
    void retain() const {
        if (word_ == 0) return;
        if ((word_ & tagMask) == 0) spelled()->references.fetch_add(1, std::memory_order_relaxed);
        else if ((word_ & tagMask) == cellTag) Column::retain(column());
    }
    void release() {
        if (word_ == 0) return;
        if ((word_ & tagMask) == 0) {
            if (spelled()->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete spelled();
        } else if ((word_ & tagMask) == cellTag) {
            Column::release(column());
        }
    }
};
static_assert(sizeof(SegmentLocation) == 8);

// The hints a reader found for one segment. A table hints most cells of a column alike, from its
// header: one such hint (a field rule's detection over part of the segment's text) is kept in the
// handle itself as the rule's number and the span, and its text is read from the segment's text
// when asked for. Any other hints are kept whole.
class SegmentHints {
public:
    SegmentHints() = default;
    // Kept whole.
    SegmentHints(std::vector<Detection> hints);
    SegmentHints(std::initializer_list<Detection> hints) : SegmentHints(std::vector<Detection>(hints)) {}
    // The same hints of a segment with text `text`, packed when they can be.
    static SegmentHints of(std::vector<Detection> hints, std::u16string_view text);
    static SegmentHints of(std::optional<Detection> hint, std::u16string_view text);

    SegmentHints(const SegmentHints& other);
    SegmentHints(SegmentHints&& other) noexcept : word_(std::exchange(other.word_, 0)) {}
    SegmentHints& operator=(SegmentHints other) noexcept {
        std::swap(word_, other.word_);
        return *this;
    }
    ~SegmentHints() { release(); }

    bool empty() const { return word_ == 0; }
    std::size_t size() const;
    // The hints of the segment whose text is `text`, in the order they were given.
    std::vector<Detection> detections(std::u16string_view text) const;
    // The same, handed one at a time to `visit(Detection&&)`.
    template <typename Visit>
    void forEach(std::u16string_view text, Visit&& visit) const {
        if (word_ == 0) return;
        if (packed()) {
            visit(unpacked(text));
            return;
        }
        for (const Detection& d : *list()) visit(Detection(d));
    }
    // Adds a hint after the others.
    void add(Detection hint, std::u16string_view text);

private:
    // 0 for none; with the low bit set, a packed hint (rule, location, length); else a list.
    std::uint64_t word_ = 0;

    bool packed() const { return (word_ & 1) != 0; }
    std::vector<Detection>* list() const { return reinterpret_cast<std::vector<Detection>*>(word_); }
    Detection unpacked(std::u16string_view text) const;
    static std::uint64_t pack(const Detection& hint, std::u16string_view text);
    void release();
};

// A table holds one per cell: 40 bytes.
struct Segment {
    std::int64_t id = 0;
    SegmentText text;
    SegmentLocation location;
    SegmentHints hints;

    // hints.detections(text).
    std::vector<Detection> hintDetections() const { return hints.detections(text); }

    friend bool operator==(const Segment& a, const Segment& b) {
        return a.id == b.id && a.text == b.text && a.location == b.location &&
               a.hintDetections() == b.hintDetections();
    }
};
static_assert(sizeof(Segment) <= 40);

struct Replacement {
    Span span;
    // A masked copy repeats each placeholder wherever its item stood: the text is shared.
    SharedText text;

    // Applies the replacements to `text` in location order (see Replacement.cpp for the rules
    // on overlapping and out-of-range spans).
    static std::u16string apply(std::span<const Replacement> replacements, std::u16string_view text);

    friend bool operator==(const Replacement&, const Replacement&) = default;
};

// location + length without overflow (saturates), for spans from untrusted input.
std::int64_t saturatedEnd(const Span& span);

// The code units of `text` that `span` covers, clamped to the text; never fails.
std::u16string_view clampedSubstring(std::u16string_view text, Span span);

// JSON forms: Span as {"location": int, "length": int}; DetectionStrength as its raw integer.
std::string spanToJson(const Span& span);
std::optional<Span> spanFromJson(std::string_view json);
std::string detectionStrengthToJson(DetectionStrength strength);
std::optional<DetectionStrength> detectionStrengthFromJson(std::string_view json);

// Hash combining shared by the records' std::hash specialisations.
inline void hashCombine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}
// 0 and -0 hash alike.
std::size_t hashDouble(double value);

}  // namespace tarnwick

template <>
struct std::hash<tarnwick::Detection> {
    std::size_t operator()(const tarnwick::Detection& d) const noexcept;
};
template <>
struct std::hash<tarnwick::Segment> {
    std::size_t operator()(const tarnwick::Segment& s) const noexcept;
};
template <>
struct std::hash<tarnwick::Replacement> {
    std::size_t operator()(const tarnwick::Replacement& r) const noexcept;
};
