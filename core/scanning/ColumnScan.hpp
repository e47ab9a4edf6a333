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
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/document/DetectorContracts.hpp"
#include "core/document/Pattern.hpp"
#include "core/document/Records.hpp"
#include "core/document/TableLayout.hpp"
#include "core/scanning/HeldDetections.hpp"

namespace tarnwick {

struct Scanner;
struct ScanRun;
class WorkerPool;

// Judges each column of a large table from an evenly spaced sample of its cells: a column whose
// sample agrees on one category gives all its cells that category, and only the cells that still
// need it go through the document detectors. Built once per scan, after the rule detectors.
struct ColumnScan {
    inline static constexpr std::u16string_view ruleSource = u"column.rule";

    // A large table holds one per cell, so it is kept narrow: a segment position fits 32 bits
    // as long as the segments fit in memory, and the table layout keeps its rows in 32 bits.
    struct CellRef {
        std::uint32_t index = 0;  // position in the segment list
        std::int32_t row = 0;
        CellRef() = default;
        CellRef(std::int64_t index, std::int64_t row)
            : index(static_cast<std::uint32_t>(index)), row(static_cast<std::int32_t>(row)) {}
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

    // Statistics of one column sample.
    struct Stats {
        std::int64_t count = 0;
        // Share of sampled cells that the category covers to at least 0.8.
        std::map<EntityCategory, double> categoryShare;
        // Share of sampled cells counted in categoryShare that also hold a validated or user detection of it.
        std::map<EntityCategory, double> validatedShare;
        double sensitiveShare = 0;
        double touchedShare = 0;
        double meanWords = 0;
        double meanLength = 0;
        double distinctShare = 0;
        double wordShare = 0;
        double structuredShare = 0;

        // The category of the largest share; the earlier category wins a tie.
        std::optional<std::pair<EntityCategory, double>> topCategory() const;
    };

    // The columns of the layout (labels, display names, keys, tables).
    std::vector<TableLayout::Column> tableColumns;
    TablePolicy policy;
    // Column position -> its taking-part cells, by row.
    std::map<std::int64_t, std::vector<CellRef>> cellsByColumn;
    // The keys of cellsByColumn, ascending.
    std::vector<std::int64_t> columns;
    // One flag per segment position: the segment is a cell of cellsByColumn.
    std::vector<bool> tableIndices;

    // Nothing when the policy is disabled or no cell takes part: a taking-part cell lies in a
    // table of at least minimumRows distinct rows and has a segment with visible text.
    static std::optional<ColumnScan> make(const TableLayout& layout, const std::vector<Segment>& segments,
                                          const TablePolicy& policy);

    // What the statistics read from one cell's segment and its refined detections. A cell
    // repeated over a block stands in many positions with one segment, and is judged once.
    struct CellFacts {
        std::int64_t pieces = 0;
        std::int64_t words = 0;
        std::int64_t characters = 0;
        bool structured = false;
        bool touched = false;
        bool sensitive = false;
        std::u16string distinctKey;
        // The categories covering at least 0.8, each with whether a validated or user detection has it.
        std::vector<std::pair<EntityCategory, bool>> covering;
    };
    // Facts by segment position; valid while the detection lists stay as they are.
    using FactsCache = std::unordered_map<std::int64_t, CellFacts>;

    // Evenly spaced cells of the column, always its first and last.
    std::vector<CellRef> sample(std::int64_t column) const;
    static CellFacts cellFacts(std::u16string_view text, const std::vector<Detection>& detections,
                               const std::vector<std::u16string>& neverMask);
    // Over the refined detections of the sampled cells; only `cache` is written to.
    Stats computeStats(const std::vector<CellRef>& sample, const std::vector<Segment>& segments,
                       const HeldDetections& lists, const std::vector<std::u16string>& neverMask,
                       FactsCache* cache = nullptr) const;
    Decision decide(std::int64_t column, const Stats& stats, const std::vector<Segment>& segments) const;
    // A whole value that is a number, amount, numeric date, time or yes/no word.
    static const Pattern& structuredValuePattern();

    // Appends the column rules' and the document detectors' detections to `lists` (indexed by
    // segment position) and returns one decision per column. Throws only CancellationError.
    std::vector<ColumnDecision> scan(const Scanner& scanner, const std::vector<Segment>& segments,
                                     const ContextLayout* contextLayout, const std::vector<std::u16string>& neverMask,
                                     double progressFrom, double progressTo,
                                     HeldDetections& lists, ScanRun& run) const;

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
    // `chunkCharacters` estimated units (a longer row is a chunk of its own). With a pool, the
    // cells' keys are made on its threads.
    static Chunks buildChunks(const std::vector<Cell>& cells, const std::vector<Segment>& segments,
                              const std::vector<TableLayout::Column>& columns, std::int64_t chunkCharacters,
                              WorkerPool* pool = nullptr);
    // Appends the detectors' results to their cells' lists and copies them to every duplicate.
    static void mergeModelDetections(const std::map<std::int64_t, std::vector<Detection>>& results,
                                     const Duplicates& duplicates, HeldDetections& lists);
};

}  // namespace tarnwick
