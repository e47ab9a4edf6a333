#pragma once
// The ordered blocks (headings, paragraphs, fields, tables, dividers) that the review canvases lay
// out, worked out from the segments' location labels and the document's context layout.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/DetectorContracts.hpp"
#include "core/document/Records.hpp"

namespace tarnwick {

// A segment's text by id, or nothing when the segment is unknown; what the canvases lay out from.
using SegmentTextLookup = std::function<std::optional<std::u16string_view>(std::int64_t)>;

struct DocumentOutline {
    struct Table {
        std::vector<std::optional<std::int64_t>> header;
        std::vector<std::vector<std::optional<std::int64_t>>> rows;
        friend bool operator==(const Table&, const Table&) = default;
    };

    struct Block {
        enum class Kind : std::uint8_t { heading, paragraph, field, table, divider };
        Kind kind = Kind::paragraph;
        std::u16string text;  // a heading's text or a field's label
        std::int64_t segmentID = 0;
        Table table;

        static Block heading(std::u16string text) { return Block{Kind::heading, std::move(text), 0, {}}; }
        static Block paragraph(std::int64_t id) { return Block{Kind::paragraph, {}, id, {}}; }
        static Block field(std::u16string label, std::int64_t id) { return Block{Kind::field, std::move(label), id, {}}; }
        static Block makeTable(Table table) { return Block{Kind::table, {}, 0, std::move(table)}; }
        static Block divider() { return Block{Kind::divider, {}, 0, {}}; }
        friend bool operator==(const Block&, const Block&) = default;
    };

    // One segment as the outline reads it; views into a segment that must outlive the info.
    struct SegmentInfo {
        std::int64_t id = 0;
        // Owned: a table cell's label is spelled out from its row and column when read.
        std::optional<std::u16string> location;
        std::u16string_view text;

        static SegmentInfo of(const Segment& segment);
        static std::vector<SegmentInfo> of(const std::vector<Segment>& segments);
    };

    enum class Role : std::uint8_t { paragraph, field, trailing };

    struct Placement {
        Role role = Role::paragraph;
        std::u16string key;
        std::optional<std::u16string> heading;
        std::optional<std::u16string> label;
        friend bool operator==(const Placement&, const Placement&) = default;
    };

    static constexpr std::u16string_view hiddenTextHeading = u"Links, properties and hidden text";

    std::vector<Block> blocks;

    static DocumentOutline build(const std::vector<SegmentInfo>& segments, const ContextLayout* layout = nullptr);
    // "Paragraph 12" -> "Paragraph"; a last word that is not a whole number stays.
    static std::u16string locationKind(std::u16string_view label);
    static Placement placement(std::optional<std::u16string_view> label);

    bool containsTable() const;
    std::vector<std::int64_t> segmentIDs() const;

    friend bool operator==(const DocumentOutline&, const DocumentOutline&) = default;
};

}  // namespace tarnwick
