#pragma once
// Cell-level building blocks of the column scan of large tables: how much of a cell the
// detections cover, the detection a decided column gives each cell, and the packing of cells
// that still need the document detectors into bounded chunks.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/document/DetectorContracts.hpp"
#include "core/document/Records.hpp"
#include "core/document/TableLayout.hpp"

namespace tarnwick {

struct ColumnScan {
    inline static constexpr std::u16string_view ruleSource = u"column.rule";

    struct CellRef {
        std::int64_t index = 0;  // position in the segment list
        std::int64_t row = 0;
        friend bool operator==(const CellRef&, const CellRef&) = default;
    };
    // A table cell: its column position and where its segment is.
    using Cell = std::pair<std::int64_t, CellRef>;

    struct ModelChunk {
        ContextLayout layout;  // one line per table row
        std::set<std::int64_t> indices;
        friend bool operator==(const ModelChunk&, const ModelChunk&) = default;
    };

    // Representative segment position -> positions of later cells with the same label and text.
    using Duplicates = std::map<std::int64_t, std::vector<std::int64_t>>;

    struct Chunks {
        std::vector<ModelChunk> chunks;
        Duplicates duplicates;
    };

    struct Coverage {
        std::map<EntityCategory, double> byCategory;
        double overall = 0;
    };

    // What a column was judged to be.
    struct Decision {
        ColumnDecision::Method method = ColumnDecision::Method::notSensitive;
        std::optional<EntityCategory> category;
        double confidence = 0;
    };

    // Cell values that stand for "no value" and never get a column-rule detection.
    static const std::set<std::u16string>& emptyValues();
    // The label a column's values are shown with in a chunk's text, or nothing.
    static std::optional<std::u16string> label(const TableLayout::Column& column);

    // Share of the text's letters, marks and digits (in UTF-16 units) that the detections cover.
    static Coverage coverage(std::u16string_view text, const std::vector<Detection>& detections);
    // Whether a trimmed cell value has the shape of the category's values.
    static bool looksLike(std::u16string_view value, EntityCategory category);
    // The detection a column-rule or validated column gives one cell, or nothing.
    static std::optional<Detection> cellDetection(std::u16string_view cellText,
                                                  const std::vector<Detection>& cellDetections,
                                                  const Decision& decision, std::u16string_view displayName);
    // Cells with a new label and text, grouped by table row and packed into chunks of at most
    // `chunkCharacters` estimated units (a longer row is a chunk of its own).
    static Chunks buildChunks(const std::vector<Cell>& cells, const std::vector<Segment>& segments,
                              const std::vector<TableLayout::Column>& columns, std::int64_t chunkCharacters);
    // Appends the detectors' results to their cells' lists and copies them to every duplicate.
    static void mergeModelDetections(const std::map<std::int64_t, std::vector<Detection>>& results,
                                     const Duplicates& duplicates, std::vector<std::vector<Detection>>& lists);
};

}  // namespace tarnwick
