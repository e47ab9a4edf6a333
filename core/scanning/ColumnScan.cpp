/*
 * Finds sensitive cells in large tables by judging whole columns instead of sending each cell to
 * the document detectors. make picks the cells that take part, and scan then drives the rest: it
 * samples each column, sends the unclear samples to the detectors, and decides a method per column
 * from the statistics. Depending on the method, a column's cells get a detection by rule, go to a
 * second detector run together with the text outside these tables, or are left alone. Detections
 * gather in one list per segment, so statistics taken before a detector run are out of date after
 * it.
 */
#include "core/scanning/ColumnScan.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/detection/DetectionEngine.hpp"
#include "core/document/Unicode.hpp"
#include "core/scanning/HashedText.hpp"
#include "core/scanning/Scanner.hpp"

namespace tarnwick {

namespace {

// Judges one UTF-16 unit. Half of a surrogate pair cannot be classified by itself, so it counts as
// alphanumeric, and a character beyond the basic plane weighs two units. Marks count as well, so a
// decomposed accent is weighed along with its letter.
bool isAlphanumericUnit(char16_t c) {
    if (unicode::isSurrogate(c)) return true;
    if (c < 0x80) return unicode::isAsciiDigit(c) || unicode::isAsciiLetter(c);
    return unicode::isAlphabeticCategory(c) || unicode::isMark(c) || unicode::isNumberCategory(c);
}

// Stands between label and text in a cell's key, so that label "ab" with text "c" and label "a"
// with text "bc" stay different keys.
constexpr char16_t unitSeparator = 0x1F;

// A table row: the table's number and the row's.
struct HashOfRow {
    std::size_t operator()(const std::pair<std::size_t, std::int64_t>& row) const {
        std::size_t h = std::hash<std::size_t>{}(row.first);
        hashCombine(h, std::hash<std::int64_t>{}(row.second));
        return h;
    }
};

// Whether a trimmed value is one of the empty values, compared lower-cased in NFC. An ASCII value
// is its own NFC form and keeps its length when lower-cased, so a long one needs no look-up.
bool isEmptyValue(std::u16string_view value) {
    // Must be no shorter than the longest ASCII entry of emptyValues, which is seven units now
    // ("unknown", "ninguno", "nessuno"). A longer entry added there would never match until this
    // is raised.
    constexpr std::size_t longestAscii = 8;
    if (std::all_of(value.begin(), value.end(), [](char16_t c) { return c < 0x80; })) {
        if (value.size() > longestAscii) return false;
        std::u16string folded(value);
        for (char16_t& c : folded)
            if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
        return ColumnScan::emptyValues().count(folded) > 0;
    }
    return ColumnScan::emptyValues().count(unicode::nfc(unicode::lowercased(value))) > 0;
}

}  // namespace

// Entries must be lower-case and in NFC, because isEmptyValue folds the cell before the look-up. A
// cell holding just "0" counts as empty too and gets no detection from its column.
const std::set<std::u16string>& ColumnScan::emptyValues() {
    static const std::set<std::u16string> values = {
        u"-",    u"\u2013", u"\u2014", u"n/a",     u"na",    u"n.a.",   u"none",    u"null",  u"nil",
        u"unknown", u"?",   u"tbd",    u"brak",    u"keine", u"aucun",  u"ninguno", u"nessuno", u"0",
    };
    return values;
}

std::optional<std::u16string> ColumnScan::label(const TableLayout::Column& column) {
    if (!column.header) return std::nullopt;
    if (!column.key.starts_with(u'$')) return column.header;
    // A path-like key ("$.customers[*].address.city") shows the header's last step.
    const std::u16string_view header = *column.header;
    std::size_t end = header.size();
    // Walks back over empty steps. For the header "a.b." the first round finds nothing after the
    // last dot, the second returns "b"; a header made of dots alone ends with no label.
    while (end > 0) {
        const std::size_t dot = header.rfind(u'.', end - 1);
        const std::size_t start = dot == std::u16string_view::npos ? 0 : dot + 1;
        if (start < end) return std::u16string(header.substr(start, end - start));
        if (dot == std::u16string_view::npos) break;
        end = dot;
    }
    return std::nullopt;
}

// Measures which share of the text's alphanumeric units lies inside detections, overall and per
// category; spaces and punctuation count on neither side. In "Anna Nowak" a detection on "Anna"
// covers 4 of 9 units, about 0.44. Text with no alphanumeric unit returns early, which also keeps
// the division in share away from zero.
ColumnScan::Coverage ColumnScan::coverage(std::u16string_view text, const std::vector<Detection>& detections) {
    Coverage out;
    const auto size = static_cast<std::int64_t>(text.size());
    std::int64_t alphanumeric = 0;
    for (char16_t c : text) alphanumeric += isAlphanumericUnit(c) ? 1 : 0;
    if (alphanumeric == 0 || detections.empty()) return out;

    // Marks as running sums, so long or overlapping detections cost no more than short ones.
    std::vector<std::int32_t> overall(static_cast<std::size_t>(size) + 1, 0);
    std::map<EntityCategory, std::vector<std::int32_t>> byCategory;
    for (const auto& d : detections) {
        // Spans are clipped to the text, and one with nothing left is skipped before its category
        // gets an entry. An end equal to the size is valid, which is why the mark lists have one
        // slot more than the text.
        const std::int64_t start = std::max<std::int64_t>(d.span.location, 0);
        const std::int64_t end = std::min(saturatedEnd(d.span), size);
        if (start >= end) continue;
        auto& marks = byCategory[d.category];
        if (marks.empty()) marks.assign(static_cast<std::size_t>(size) + 1, 0);
        // Adds one where a span starts and takes one away just past its end. Spans 0-4 and 2-6
        // over "abcdefgh" give a depth above zero at positions 0 to 5, so the overlap counts once
        // and the share is 6 of 8, or 0.75.
        for (auto* m : {&overall, &marks}) {
            ++(*m)[static_cast<std::size_t>(start)];
            --(*m)[static_cast<std::size_t>(end)];
        }
    }
    auto share = [&](const std::vector<std::int32_t>& marks) {
        std::int64_t covered = 0;
        std::int32_t depth = 0;
        for (std::int64_t i = 0; i < size; ++i) {
            depth += marks[static_cast<std::size_t>(i)];
            if (depth > 0 && isAlphanumericUnit(text[static_cast<std::size_t>(i)])) ++covered;
        }
        return static_cast<double>(covered) / static_cast<double>(alphanumeric);
    };
    out.overall = share(overall);
    for (const auto& [category, marks] : byCategory) out.byCategory[category] = share(marks);
    return out;
}

// A rough plausibility test, not a validation: cellDetection uses it to lower the confidence of a
// cell, not to drop it. Letters, digits and characters are counted per grapheme, by its first
// scalar, so an accented letter counts once however it is encoded.
bool ColumnScan::looksLike(std::u16string_view value, EntityCategory category) {
    std::int64_t letters = 0;
    std::int64_t digits = 0;
    std::int64_t characters = 0;
    unicode::forEachGrapheme(value, [&](std::size_t start, std::size_t) {
        const char32_t c = unicode::scalarAt(value, start);
        if (unicode::isAlphabetic(c)) ++letters;
        if (unicode::isNumeric(c)) ++digits;
        ++characters;
        return true;
    });
    switch (category) {
        // A name has two letters or more, no digit, at most six pieces and at most 60 characters.
        // Only the plain space separates pieces, and a run of spaces counts as one gap. "Anna
        // Maria Nowak" has 14 letters in 3 pieces and passes; "Anna 2" fails on its digit.
        case EntityCategory::person: {
            std::int64_t pieces = 0;
            bool inPiece = false;
            for (char16_t c : value) {
                if (c == u' ') {
                    inPiece = false;
                } else if (!inPiece) {
                    inPiece = true;
                    ++pieces;
                }
            }
            return letters >= 2 && digits == 0 && pieces <= 6 && characters <= 60;
        }
        case EntityCategory::organization:
        case EntityCategory::location:
        case EntityCategory::address:
        case EntityCategory::businessAddress:
            return letters >= 2;
        case EntityCategory::email:
            return value.find(u'@') != std::u16string_view::npos;
        case EntityCategory::phone:
            // Counts digits rather than matching a format: "600 100 200" has 9 digits in 11
            // characters and passes, while a long sentence with six digits in it fails on its
            // length.
            return digits >= 6 && digits <= 15 && characters <= 25;
        case EntityCategory::url:
            return value.find_first_of(u"./") != std::u16string_view::npos;
        case EntityCategory::dateOfBirth:
        case EntityCategory::date:
        case EntityCategory::nationalID:
        case EntityCategory::creditCard:
        case EntityCategory::iban:
        case EntityCategory::accountNumber:
        case EntityCategory::ipAddress:
            return digits >= 1;
        case EntityCategory::secret:
        case EntityCategory::custom:
            return true;
    }
    return true;
}

// Builds the detection that a column's decision gives one cell, or nothing if the decision has no
// category, the cell is blank or holds an empty value, or the method adds none. The span takes in
// the whole trimmed value, even where a detector had found just a part of it.
std::optional<Detection> ColumnScan::cellDetection(std::u16string_view cellText,
                                                   const std::vector<Detection>& cellDetections,
                                                   const Decision& decision, std::u16string_view displayName) {
    if (!decision.category) return std::nullopt;
    const EntityCategory category = *decision.category;
    // Has to be a view into cellText, not a copy: the span's location below is the distance
    // between the two data pointers. For "  Anna " that gives location 2 and length 4.
    const std::u16string_view value = unicode::trimmedView(cellText);
    if (value.empty()) return std::nullopt;
    if (isEmptyValue(value)) return std::nullopt;
    // The trimmed value's own place in the cell, without the surrounding whitespace.
    const Span span{static_cast<std::int64_t>(value.data() - cellText.data()), static_cast<std::int64_t>(value.size())};

    std::u16string detail = u"Column \u201C";
    detail += displayName;
    detail += u"\u201D";
    double confidence = 0;
    switch (decision.method) {
        case ColumnDecision::Method::columnRule:
            // The column's share serves as confidence, capped at 0.9. A share of 0.95 gives 0.9,
            // and a cell that looks unlike the category gets at most 0.5.
            confidence = std::min(0.9, decision.confidence);
            if (!looksLike(value, category)) {
                confidence = std::min(0.5, confidence);
                detail += u" (doesn't look like the rest of the column)";
            }
            break;
        // Most cells of such a column passed their category's check, so the detection here is for
        // the exceptions. Only validated and user detections of that category count: a cell they
        // cover to 0.8 is already dealt with, while one with just a weaker match is still
        // reported, at confidence 0.5.
        case ColumnDecision::Method::validatedColumn: {
            std::vector<Detection> checked;
            for (const auto& d : cellDetections)
                if (d.category == category &&
                    (d.strength == DetectionStrength::validated || d.strength == DetectionStrength::user))
                    checked.push_back(d);
            if (coverage(cellText, checked).overall >= 0.8) return std::nullopt;
            detail += u" (didn't pass the ";
            detail += unicode::lowercased(placeholderLabel(category));
            detail += u" check)";
            confidence = 0.5;
            break;
        }
        // The remaining methods leave cells to the detectors or leave them alone, so no detection
        // comes from the column.
        default:
            return std::nullopt;
    }
    // The strength is structural, so this detection doesn't count as validated where validated
    // shares or coverage are worked out.
    return Detection{.span = span,
                     .text = value,
                     .confidence = confidence,
                     .source = std::u16string(ruleSource),
                     .detail = std::move(detail),
                     .category = category,
                     .strength = DetectionStrength::structural};
}

// Packs cells into chunks for the detectors. Cells with the same label and text are sent once,
// through the first of them, and the others are noted in duplicates so that mergeModelDetections
// can pass the results on. What is sent is grouped by table row, one layout line per row, and the
// rows fill chunks up to chunkCharacters.
ColumnScan::Chunks ColumnScan::buildChunks(const std::vector<Cell>& cells, const std::vector<Segment>& segments,
                                           const std::vector<TableLayout::Column>& columns,
                                           std::int64_t chunkCharacters, WorkerPool* pool) {
    Chunks out;
    std::vector<std::optional<std::u16string>> labels;
    labels.reserve(columns.size());
    for (const auto& c : columns) labels.push_back(label(c));
    // Rows are told apart by their table and number; tables by their names.
    std::vector<std::size_t> tableOf(columns.size());
    {
        std::map<std::u16string, std::size_t> tables;
        // The size is read before the insertion, so tables are numbered 0, 1, 2 in order of first
        // appearance, and a name seen before keeps its number. Columns without a table name share
        // one number.
        for (std::size_t c = 0; c < columns.size(); ++c)
            tableOf[c] = tables.emplace(columns[c].table.value_or(u""), tables.size()).first->second;
    }
    // Indices are used unchecked further down, so both passes over the cells must skip the ones
    // refused here. A refused cell appears neither in a chunk nor among the duplicates.
    const auto valid = [&](const Cell& cell) {
        return cell.first >= 0 && cell.first < static_cast<std::int64_t>(columns.size()) &&
               cell.second.index < segments.size();
    };

    // Each cell's key, its label and text in NFC, is its own: keys and their hashes are made side by side.
    std::vector<std::u16string> keys(cells.size());
    std::vector<std::size_t> hashes(cells.size());
    // Each worker writes only the slots of its own range, and both vectors already have their full
    // size, so no lock is needed. The grouping afterwards runs on one thread in cell order, which
    // keeps the chunks the same however the work was divided.
    WorkerPool::forRanges(pool, cells.size(), 256, [&](std::size_t from, std::size_t to) {
        std::u16string key;
        for (std::size_t c = from; c < to; ++c) {
            if (!valid(cells[c])) continue;
            const auto& [column, ref] = cells[c];
            key = labels[static_cast<std::size_t>(column)].value_or(u"");
            key += unitSeparator;
            key += segments[static_cast<std::size_t>(ref.index)].text;
            keys[c] = unicode::nfc(key);
            hashes[c] = std::hash<std::u16string_view>{}(keys[c]);
        }
    });

    std::unordered_map<HashedText, std::int64_t, HashOfText> representatives;
    representatives.reserve(cells.size());
    std::unordered_map<std::pair<std::size_t, std::int64_t>, std::size_t, HashOfRow> groupIndex;
    std::vector<std::vector<Cell>> groups;
    for (std::size_t c = 0; c < cells.size(); ++c) {
        const Cell& cell = cells[c];
        if (!valid(cell)) continue;
        const auto& [column, ref] = cell;
        // The key holds the label and not the column, so equal texts in two columns of the same
        // label share one representative, while the same text under another label is sent
        // separately. With "Anna" at segments 3 and 8, segment 3 is sent and duplicates[3] holds
        // 8. Meeting segment 3 again under the same key adds nothing.
        auto [it, created] = representatives.emplace(HashedText{keys[c], hashes[c]}, ref.index);
        if (!created) {
            if (it->second != ref.index) out.duplicates[it->second].push_back(ref.index);
            continue;
        }
        const std::pair<std::size_t, std::int64_t> row{tableOf[static_cast<std::size_t>(column)], ref.row};
        // Groups are numbered in the order their rows first appear, and the number doubles as the
        // position in groups, so it must be taken before the new group is added.
        auto [group, newGroup] = groupIndex.emplace(row, groups.size());
        if (newGroup) groups.emplace_back();
        groups[group->second].push_back(cell);
    }

    ModelChunk current;
    std::int64_t length = 0;
    for (auto& group : groups) {
        // Cells usually arrive column by column. Sorting puts a row's fields in column order, and
        // a stable sort keeps the given order where a row has two cells in one column.
        std::stable_sort(group.begin(), group.end(), [](const Cell& a, const Cell& b) { return a.first < b.first; });
        std::vector<ContextLayout::Field> line;
        std::int64_t cost = 0;
        for (const auto& [column, ref] : group) {
            const auto& label = labels[static_cast<std::size_t>(column)];
            const Segment& segment = segments[static_cast<std::size_t>(ref.index)];
            line.push_back(ContextLayout::Field{segment.id, label});
            // A field costs its text, its label and a flat 5. Label "City" with text "Berlin"
            // costs 6 + 4 + 5 = 15.
            cost += static_cast<std::int64_t>(segment.text.size()) +
                    static_cast<std::int64_t>(label ? label->size() : 0) + 5;
        }
        // A row is never split. With a limit of 100 and rows costing 60, 30 and 20, the first two
        // share a chunk at 90 and the third opens a new one, as 110 would be too much. The test
        // for a length above zero lets a row over the limit have a chunk to itself instead of
        // pushing out an empty one first.
        if (length > 0 && length + cost > chunkCharacters) {
            out.chunks.push_back(std::move(current));
            current = ModelChunk{};
            length = 0;
        }
        current.layout.lines.push_back(std::move(line));
        for (const auto& [column, ref] : group) current.indices.insert(ref.index);
        length += cost;
    }
    if (!current.layout.lines.empty()) out.chunks.push_back(std::move(current));
    return out;
}

// Adds each result to the list of the segment that was sent and to those of its copies. Detectors
// saw the representative alone, so without the copies a repeated value would be marked in one
// place only. Positions outside the lists are dropped.
void ColumnScan::mergeModelDetections(const std::map<std::int64_t, std::vector<Detection>>& results,
                                      const Duplicates& duplicates, HeldDetections& lists) {
    auto append = [&](std::int64_t position, const std::vector<Detection>& detections) {
        if (position < 0 || position >= static_cast<std::int64_t>(lists.size())) return;
        lists.append(static_cast<std::size_t>(position), detections);
    };
    for (const auto& [position, detections] : results) {
        append(position, detections);
        if (const auto it = duplicates.find(position); it != duplicates.end())
            for (std::int64_t copy : it->second) append(copy, detections);
    }
}

// Empty when no category reached a single sampled cell; callers treat that as a column without a
// candidate.
std::optional<std::pair<EntityCategory, double>> ColumnScan::Stats::topCategory() const {
    std::optional<std::pair<EntityCategory, double>> top;
    // The map runs in category order, so only a strictly larger share displaces an earlier one.
    for (const auto& [category, share] : categoryShare)
        if (!top || share > top->second) top = std::pair{category, share};
    return top;
}

// Chooses the tables and cells that take part and sorts them by column. Nothing comes back when
// the policy is off or no cell qualifies, so a ColumnScan made here has at least one column, and
// each of its columns has at least one cell.
std::optional<ColumnScan> ColumnScan::make(const TableLayout& layout, const std::vector<Segment>& segments,
                                           const TablePolicy& policy) {
    if (!policy.enabled) return std::nullopt;
    const auto rows = layout.rowCountsByTable();
    std::vector<bool> largeTable(layout.columns.size(), false);
    for (std::size_t c = 0; c < layout.columns.size(); ++c) {
        // Tables are looked up by name, with the empty string for columns that have none. A table
        // of exactly minimumRows rows already counts as large.
        const auto found = rows.find(layout.columns[c].table.value_or(u""));
        largeTable[c] = found != rows.end() && found->second >= policy.minimumRows;
    }
    // Readers mostly number their segments 0, 1, 2, ...: then an id is its position plus the
    // first id and needs no map. Otherwise the first segment of an id stands for it.
    const bool consecutive = std::all_of(segments.begin(), segments.end(), [&](const Segment& segment) {
        // The position comes from the segment's address, which works because all_of hands over
        // references into the vector itself. For an empty vector the lambda never runs, so front()
        // isn't touched, and the result is true; positionOf therefore tests for emptiness before
        // it calls front().
        return segment.id == segments.front().id + (&segment - segments.data());
    });
    std::unordered_map<std::int64_t, std::int64_t> positionOfID;
    if (!consecutive) {
        positionOfID.reserve(segments.size());
        for (std::size_t i = 0; i < segments.size(); ++i) positionOfID.emplace(segments[i].id, static_cast<std::int64_t>(i));
    }
    auto positionOf = [&](std::int64_t id) -> std::optional<std::int64_t> {
        if (consecutive) {
            if (segments.empty() || id < segments.front().id || id - segments.front().id >= static_cast<std::int64_t>(segments.size()))
                return std::nullopt;
            return id - segments.front().id;
        }
        const auto found = positionOfID.find(id);
        if (found == positionOfID.end()) return std::nullopt;
        return found->second;
    };

    // The segment position of a taking-part cell.
    const auto takingPart = [&](const TableLayout::Cell& cell) -> std::optional<std::int64_t> {
        // Both passes over the cells ask this, so the counts match what is stored later. Cells
        // that are refused, such as blank ones or those of small tables, don't mark their segment
        // in tableIndices, and scan sends unmarked segments with the text outside the large
        // tables.
        if (cell.column < 0 || cell.column >= static_cast<std::int64_t>(layout.columns.size())) return std::nullopt;
        if (!largeTable[static_cast<std::size_t>(cell.column)]) return std::nullopt;
        const auto position = positionOf(cell.segmentID);
        if (!position || unicode::trimmedView(segments[static_cast<std::size_t>(*position)].text).empty())
            return std::nullopt;
        return position;
    };
    // Counted first, so that each column's list is made at its size: grown one by one, the
    // lists of a large table would hold up to twice their cells.
    std::vector<std::size_t> counts(layout.columns.size(), 0);
    for (const auto& cell : layout.cells)
        if (takingPart(cell)) ++counts[static_cast<std::size_t>(cell.column)];
    if (std::all_of(counts.begin(), counts.end(), [](std::size_t n) { return n == 0; })) return std::nullopt;

    ColumnScan scan;
    scan.tableColumns = layout.columns;
    scan.policy = policy;
    scan.tableIndices.assign(segments.size(), false);
    // Columns without a cell get no entry, which keeps columns and cellsByColumn in step; scan
    // relies on that when it calls at().
    for (std::size_t c = 0; c < counts.size(); ++c)
        if (counts[c] > 0) scan.cellsByColumn[static_cast<std::int64_t>(c)].reserve(counts[c]);
    for (const auto& cell : layout.cells) {
        const auto position = takingPart(cell);
        if (!position) continue;
        scan.cellsByColumn[cell.column].emplace_back(*position, cell.row);
        scan.tableIndices[static_cast<std::size_t>(*position)] = true;
    }
    // Row order matters to sample, which picks evenly spaced positions and would otherwise not
    // spread over the table's height.
    const auto byRow = [](const CellRef& a, const CellRef& b) { return a.row < b.row; };
    for (auto& [column, cells] : scan.cellsByColumn) {
        // Readers mostly list cells row by row already.
        if (!std::is_sorted(cells.begin(), cells.end(), byRow)) std::stable_sort(cells.begin(), cells.end(), byRow);
        scan.columns.push_back(column);
    }
    return scan;
}

// Takes evenly spaced cells with the first and the last among them. For 10 cells and a sample size
// of 3 the positions are 0, 9 / 2 = 4 and 9. Since the sample is smaller than the column at that
// point, the steps are longer than one and no position repeats.
std::vector<ColumnScan::CellRef> ColumnScan::sample(std::int64_t column) const {
    const auto found = cellsByColumn.find(column);
    if (found == cellsByColumn.end()) return {};
    const auto& cells = found->second;
    const auto m = static_cast<std::int64_t>(cells.size());
    const std::int64_t s = policy.sampleSize;
    if (s >= m) return cells;
    if (s <= 0) return {};
    // A sample of one cannot be spread; it is the first cell.
    if (s == 1) return {cells.front()};
    std::vector<CellRef> out;
    out.reserve(static_cast<std::size_t>(s));
    for (std::int64_t i = 0; i < s; ++i) out.push_back(cells[static_cast<std::size_t>(i * (m - 1) / (s - 1))]);
    return out;
}

// Matches a value as a whole, as both anchors enclose all alternatives: numbers with an optional
// currency or unit, dates with an optional time, times, and yes-or-no words or marks. "1 250,00
// zł" and "12.03.2024 10:30" match, "Room 12" doesn't. Compiled once, on first use.
const Pattern& ColumnScan::structuredValuePattern() {
    static const Pattern pattern(
        uR"(^(?:[-+]?[$€£¥₹]?[ ]?[-+]?\d[\d ,.'’]*(?:[ ]?(?:%|[$€£¥₹]|[A-Z]{3}|zł|kr|pcs|szt\.?|kg|g|m|cm|mm|h|min))?|\d{1,4}[./\-]\d{1,2}[./\-]\d{1,4}(?:[ T]\d{1,2}:\d{2}(?::\d{2})?(?:\.\d+)?(?:Z|[+\-]\d{2}:?\d{2})?)?|\d{1,2}:\d{2}(?::\d{2})?|true|false|yes|no|y|n|tak|nie|ja|nein|oui|non|si|sí|x|✓|✔)$)",
        Pattern::caseInsensitive);
    return pattern;
}

// Works out what the column statistics need from one cell. It depends on the cell's current
// detections, so the facts hold only until that cell's list changes.
ColumnScan::CellFacts ColumnScan::cellFacts(std::u16string_view text, const std::vector<Detection>& found,
                                            const std::vector<std::u16string>& neverMask) {
    CellFacts facts;
    const std::vector<Detection> detections = DetectionEngine::refine(found, text, neverMask);
    const std::u16string_view value = unicode::trimmedView(text);
    for (const auto& piece : whitespaceSplit(value)) {
        ++facts.pieces;
        std::int64_t letters = 0;
        // A piece counts as a word from two letters on, and the walk ends there, since more
        // letters change nothing. "Flat 12 B" has three pieces but one word.
        unicode::forEachGrapheme(piece, [&](std::size_t start, std::size_t) {
            if (unicode::isAlphabetic(unicode::scalarAt(piece, start))) ++letters;
            return letters < 2;
        });
        if (letters >= 2) ++facts.words;
    }
    facts.characters = static_cast<std::int64_t>(unicode::graphemeCount(value));
    // Folded in case and NFC, so "Anna" and "ANNA" count as one distinct value.
    facts.distinctKey = unicode::nfc(unicode::lowercased(value));
    facts.structured = !value.empty() && facts.characters <= 40 && structuredValuePattern().foundIn(value);
    facts.touched = !detections.empty();

    const Coverage covered = coverage(text, detections);
    // Overall coverage joins all categories, while an entry in covering needs one category to
    // reach 0.8 by itself. In "Anna 600100200" a person on 4 and a phone on 9 of the 13 units give
    // 0.31 and 0.69: the cell is sensitive, yet no category covers it. Such cells are what can
    // lead decide to the mixed method.
    facts.sensitive = covered.overall >= 0.8;
    for (const auto& entry : covered.byCategory) {
        if (entry.second < 0.8) continue;
        const EntityCategory category = entry.first;
        // One validated or user detection of the category is enough, whichever detections did the
        // covering.
        const bool validated = std::any_of(detections.begin(), detections.end(), [&](const Detection& d) {
            return d.category == category &&
                   (d.strength == DetectionStrength::validated || d.strength == DetectionStrength::user);
        });
        facts.covering.emplace_back(category, validated);
    }
    return facts;
}

// Averages the facts of the sampled cells into shares between 0 and 1 and two means. Passing a
// cache lets columns that hold the same segment share its facts; it must not be carried over a
// change to the lists, or the old facts would be used again.
ColumnScan::Stats ColumnScan::computeStats(const std::vector<CellRef>& sample, const std::vector<Segment>& segments,
                                           const HeldDetections& lists,
                                           const std::vector<std::u16string>& neverMask, FactsCache* cache) const {
    Stats stats;
    const auto n = static_cast<std::int64_t>(sample.size());
    stats.count = n;
    // An empty sample leaves before the divisions by n below. decide recognises it by the count.
    if (n == 0) return stats;

    FactsCache local;
    FactsCache& known = cache ? *cache : local;
    std::int64_t pieceTotal = 0, wordTotal = 0, characterTotal = 0, structured = 0, touched = 0, sensitive = 0;
    std::map<EntityCategory, std::int64_t> categoryCount, validatedCount;
    // Holds views of the keys inside the cached facts, so those facts have to stay in place until
    // the distinct values are counted.
    std::unordered_set<std::u16string_view> distinct;
    for (const auto& cell : sample) {
        auto found = known.find(cell.index);
        if (found == known.end()) {
            const auto index = static_cast<std::size_t>(cell.index);
            found = known.emplace(cell.index, cellFacts(segments[index].text, lists.copy(index), neverMask)).first;
        }
        const CellFacts& facts = found->second;
        pieceTotal += facts.pieces;
        wordTotal += facts.words;
        characterTotal += facts.characters;
        distinct.insert(facts.distinctKey);
        structured += facts.structured ? 1 : 0;
        touched += facts.touched ? 1 : 0;
        sensitive += facts.sensitive ? 1 : 0;
        for (const auto& [category, validated] : facts.covering) {
            ++categoryCount[category];
            if (validated) ++validatedCount[category];
        }
    }
    const auto share = [n](std::int64_t count) { return static_cast<double>(count) / static_cast<double>(n); };
    for (const auto& [category, count] : categoryCount) stats.categoryShare[category] = share(count);
    for (const auto& [category, count] : validatedCount) stats.validatedShare[category] = share(count);
    stats.sensitiveShare = share(sensitive);
    stats.touchedShare = share(touched);
    // meanWords is taken from all pieces, numbers included; wordShare then tells how many of those
    // pieces are words. A column of blank values would have no pieces, hence the zero case there.
    stats.meanWords = share(pieceTotal);
    stats.meanLength = share(characterTotal);
    stats.distinctShare = share(static_cast<std::int64_t>(distinct.size()));
    stats.wordShare = pieceTotal == 0 ? 0 : static_cast<double>(wordTotal) / static_cast<double>(pieceTotal);
    stats.structuredShare = share(structured);
    return stats;
}

// Turns a column's statistics into a method. The tests run from the clearest case to the least
// clear and the first that fits wins, so their order is part of the rule: a later test may assume
// that the top category stayed below columnRuleShare.
ColumnScan::Decision ColumnScan::decide(std::int64_t column, const Stats& stats,
                                        const std::vector<Segment>& segments) const {
    using Method = ColumnDecision::Method;
    const double crs = policy.columnRuleShare;
    const auto top = stats.topCategory();
    const std::optional<EntityCategory> category = top ? std::optional(top->first) : std::nullopt;
    const double ts = top ? top->second : 0;

    if (stats.count <= 0) return {Method::notSensitive, std::nullopt, 1.0};
    // One category covers enough of the sample. With a columnRuleShare of 0.8, a column with
    // emails in 9 of 10 cells becomes validatedColumn if 8 of them are validated, and columnRule
    // if 5 are; the confidence is 0.9 either way.
    if (top && ts >= crs) {
        const auto validated = stats.validatedShare.find(top->first);
        const double vs = validated == stats.validatedShare.end() ? 0 : validated->second;
        return {vs >= crs ? Method::validatedColumn : Method::columnRule, category, ts};
    }
    // Prose: long by pieces or characters, varied, not mainly structured values, and made mostly
    // of words. The last two conditions keep out columns of long numbers or codes.
    if ((stats.meanWords >= 4 || stats.meanLength >= 30) && stats.distinctShare >= 0.3 &&
        stats.structuredShare < 0.5 && stats.wordShare >= 0.6)
        return {Method::freeText, category, ts};
    // Most cells are covered, but not by one category. A contact column with half emails and half
    // phones has a top share of 0.5 and a sensitive share of 1.0, so each cell is judged by
    // itself.
    if (stats.sensitiveShare >= crs) return {Method::mixed, category, stats.sensitiveShare};
    // From 20 sampled cells on, almost no findings is taken as evidence by itself, given short or
    // structured values. If the inner test fails, the else branch is not tried, and the column
    // falls through to modelEveryCell because its touched share is at most 0.02.
    if (stats.count >= 20 && stats.touchedShare <= 0.02) {
        if (stats.meanWords <= 3 || stats.structuredShare >= 0.9)
            return {Method::notSensitive, std::nullopt, 1 - stats.touchedShare};
    } else if (stats.structuredShare >= 0.9 && (!top || ts <= 0.1)) {
        // Also open to samples below 20 cells, but only for structured columns whose top category,
        // if there is one, covers at most a tenth.
        return {Method::notSensitive, std::nullopt, 1 - stats.touchedShare};
    }
    if (stats.touchedShare <= 0.02 || !top || ts <= 0) return {Method::modelEveryCell, category, ts};
    if (ts >= 0.5) return {Method::columnRule, category, ts};
    // A share above zero but below 0.5 is left. The size of the whole column settles it, each
    // position counted, repeats included. With modelChunkCharacters at 2000, up to 20000 units
    // still go to the detectors and anything above gets the column rule.
    std::int64_t total = 0;
    if (const auto found = cellsByColumn.find(column); found != cellsByColumn.end())
        for (const auto& cell : found->second)
            total += static_cast<std::int64_t>(segments[static_cast<std::size_t>(cell.index)].text.size());
    return {total > 10 * policy.modelChunkCharacters ? Method::columnRule : Method::modelEveryCell, category, ts};
}

// Runs the passes in a fixed order: sample, first detector run, decisions, then the work each
// decision asks for and a second detector run. Detections are added to lists as it goes, and the
// returned decisions stand in the order of columns. The numbers from and to bound the progress
// range given to the detectors.
std::vector<ColumnDecision> ColumnScan::scan(const Scanner& scanner, const std::vector<Segment>& segments,
                                             const ContextLayout* contextLayout,
                                             const std::vector<std::u16string>& neverMask, double from, double to,
                                             HeldDetections& lists, ScanRun& run) const {
    using Method = ColumnDecision::Method;
    WorkerPool& workers = scanner.pool ? *scanner.pool : *WorkerPool::shared();
    constexpr std::size_t cellBatch = 256;
    // The first detector run gets a fifth of the range: from 0 to 1 it ends at 0.2.
    const double mid = from + 0.2 * (to - from);
    const double crs = policy.columnRuleShare;
    const DetectorChunkBuilder builder(segments);
    // Joined texts only matter when a detector will read them: not once every detector was given
    // up. Each text copies its own segments, so they are made side by side.
    const auto anyDetectorLeft = [&] {
        // Asked anew each time, because a run can add to the skipped detectors.
        return std::any_of(run.detectors.begin(), run.detectors.end(), [&](const auto& detector) {
            return run.skipped.count(std::u16string(detector->identifier())) == 0;
        });
    };
    auto textsOf = [&](const std::vector<ModelChunk>& chunks, std::vector<DetectorChunk>& texts) {
        if (!anyDetectorLeft()) return;
        // New texts go behind those already present, and the vector is resized before the workers
        // start, so each fills its own slot and nothing moves under them.
        const std::size_t first = texts.size();
        texts.resize(first + chunks.size());
        workers.forEach(chunks.size(), [&](std::size_t k) {
            const auto& chunk = chunks[k];
            texts[first + k] =
                builder.part(&chunk.layout, std::vector<std::int64_t>(chunk.indices.begin(), chunk.indices.end()));
        });
    };

    // Sample pass.
    std::map<std::int64_t, std::vector<CellRef>> samples;
    std::vector<std::int64_t> sampleColumns;
    std::vector<std::int64_t> personColumns;
    bool anyUnclear = false;
    FactsCache before;
    for (std::int64_t column : columns) {
        auto& kept = samples[column] = sample(column);
        const auto top = computeStats(kept, segments, lists, neverMask, &before).topCategory();
        // Without any top category a column is unclear as soon as columnRuleShare is above zero.
        const bool unclear = top ? top->second < crs : crs > 0;
        if (unclear) {
            sampleColumns.push_back(column);
            anyUnclear = true;
        } else if (top && top->first == EntityCategory::person) {
            personColumns.push_back(column);
        }
    }
    // Clear person columns go along only when some column is unclear, and their names then share
    // lines with the unclear cells of the same rows. By themselves they cause no detector work
    // here.
    if (!anyUnclear) sampleColumns.clear();
    else sampleColumns.insert(sampleColumns.end(), personColumns.begin(), personColumns.end());
    std::sort(sampleColumns.begin(), sampleColumns.end());

    std::vector<Cell> items;
    for (std::int64_t column : sampleColumns)
        for (const auto& cell : samples[column]) items.emplace_back(column, cell);
    const Chunks sampled = buildChunks(items, segments, tableColumns, policy.modelChunkCharacters, &workers);
    run.recordPhase(u"columns");

    std::vector<DetectorChunk> texts;
    textsOf(sampled.chunks, texts);
    // From here on the facts in the first cache may be out of date, which is why the decisions use
    // a new one.
    mergeModelDetections(scanner.runDocumentDetectors(texts, from, mid, run), sampled.duplicates, lists);
    // Marks the segments packed in the sample pass, so the decision pass doesn't send them again.
    // Copies count too, as they received their representative's detections. They are gathered
    // first and marked afterwards, so the test on representatives sees the chunks' own marks
    // alone.
    std::vector<bool> scanned(segments.size(), false);
    for (const auto& chunk : sampled.chunks)
        for (std::int64_t index : chunk.indices) scanned[static_cast<std::size_t>(index)] = true;
    std::vector<std::int64_t> copies;
    for (const auto& [representative, duplicates] : sampled.duplicates)
        if (scanned[static_cast<std::size_t>(representative)]) copies.insert(copies.end(), duplicates.begin(), duplicates.end());
    for (std::int64_t index : copies) scanned[static_cast<std::size_t>(index)] = true;
    run.recordPhase(u"model");

    // Decision pass. Every column is judged on what was found before any column adds its own
    // detections, so a segment standing in many columns is judged once.
    FactsCache after;
    std::vector<Decision> judged;
    judged.reserve(columns.size());
    for (std::int64_t column : columns)
        judged.push_back(decide(column, computeStats(samples[column], segments, lists, neverMask, &after), segments));

    // A repeated cell lists its segment at many positions of a column: each segment is taken once
    // per column, at its first position. A bit per segment marks those taken; a column clears
    // its own marks after it.
    std::vector<bool> taken(segments.size(), false);
    const auto firstPositions = [&](const std::vector<CellRef>& cells) {
        std::vector<std::size_t> out;
        out.reserve(cells.size());
        for (std::size_t c = 0; c < cells.size(); ++c) {
            // For vector<bool> this is a proxy for the bit, not a copy, so setting mark writes
            // into taken. For segments 5, 5, 7 the result is positions 0 and 2.
            auto mark = taken[cells[c].index];
            if (mark) continue;
            mark = true;
            out.push_back(c);
        }
        for (const std::size_t c : out) taken[cells[c].index] = false;
        return out;
    };

    std::vector<ColumnDecision> decisions;
    std::vector<Cell> modelItems;
    for (std::size_t k = 0; k < columns.size(); ++k) {
        const std::int64_t column = columns[k];
        const Decision& decision = judged[k];
        const auto& cells = cellsByColumn.at(column);
        const std::vector<std::size_t> firsts = firstPositions(cells);
        const auto& info = tableColumns[static_cast<std::size_t>(column)];
        const std::u16string_view displayName = info.displayName();
        switch (decision.method) {
            case Method::mixed: {
                // Each cell is judged on its own; the cells go to the detectors in column order.
                std::vector<char> uncovered(firsts.size(), 0);
                // The flags are chars because workers may write neighbouring elements at the same
                // time, which the packed bits of a vector<bool> don't allow. Inside the lambda,
                // from and to are the batch's bounds and hide the progress range.
                workers.forRanges(firsts.size(), cellBatch, [&](std::size_t from, std::size_t to) {
                    for (std::size_t f = from; f < to; ++f) {
                        const auto index = static_cast<std::size_t>(cells[firsts[f]].index);
                        if (scanned[index]) continue;
                        // The cache is only read while the workers run. Sampled cells reuse their
                        // facts, whose sensitive flag stands for the same 0.8 limit that is
                        // applied to the other cells below.
                        const auto known = after.find(static_cast<std::int64_t>(index));
                        if (known != after.end()) {
                            uncovered[f] = !known->second.sensitive;
                            continue;
                        }
                        const auto& text = segments[index].text;
                        uncovered[f] =
                            coverage(text, DetectionEngine::refine(lists.copy(index), text, neverMask)).overall < 0.8;
                    }
                });
                // Collected on one thread after the workers are done, so the order of the cells
                // doesn't depend on their timing.
                for (std::size_t f = 0; f < firsts.size(); ++f)
                    if (uncovered[f]) modelItems.emplace_back(column, cells[firsts[f]]);
                break;
            }
            case Method::freeText:
            case Method::modelEveryCell:
                // Both methods send what the sample pass hasn't packed yet; they differ only in
                // the method that is reported.
                for (const std::size_t c : firsts)
                    if (!scanned[static_cast<std::size_t>(cells[c].index)]) modelItems.emplace_back(column, cells[c]);
                break;
            case Method::notSensitive:
                break;
            case Method::validatedColumn:
            case Method::columnRule: {
                // Made and added side by side: a cell's detection reads and joins its own list only,
                // and each segment is taken once per column.
                const CategorySet enabled = run.enabled;
                workers.forRanges(firsts.size(), cellBatch, [&](std::size_t from, std::size_t to) {
                    for (std::size_t f = from; f < to; ++f) {
                        const auto index = static_cast<std::size_t>(cells[firsts[f]].index);
                        auto detection = cellDetection(segments[index].text, lists.copy(index), decision, displayName);
                        // A category that isn't enabled adds no detection, though the column's
                        // decision still reports it.
                        if (detection && enabled.contains(detection->category))
                            lists.append(index, std::move(*detection));
                    }
                });
                break;
            }
        }
        ColumnDecision made;
        made.id = info.key;
        made.column = std::u16string(displayName);
        made.table = info.table;
        made.category = decision.category;
        made.confidence = decision.confidence;
        made.sampledRows = static_cast<std::int64_t>(samples[column].size());
        // Counts each position, whereas segmentIDs lists a repeated segment once, so the two can
        // differ in size.
        made.cellCount = static_cast<std::int64_t>(cells.size());
        made.method = decision.method;
        made.segmentIDs.reserve(firsts.size());
        for (const std::size_t c : firsts) made.segmentIDs.push_back(segments[static_cast<std::size_t>(cells[c].index)].id);
        decisions.push_back(std::move(made));
    }

    // The cells that still need the document detectors, and everything outside the large tables;
    // nothing to pack once every detector was given up.
    const bool detectorLeft = anyDetectorLeft();
    const Chunks remaining =
        detectorLeft ? buildChunks(modelItems, segments, tableColumns, policy.modelChunkCharacters, &workers) : Chunks{};
    texts.clear();
    if (detectorLeft) {
        std::vector<std::int64_t> outside;
        // Everything that make didn't mark goes into a single text laid out by contextLayout:
        // prose, small tables and blank cells. It is added before the remaining table chunks,
        // which textsOf appends behind it.
        for (std::size_t i = 0; i < segments.size(); ++i)
            if (!tableIndices[i]) outside.push_back(static_cast<std::int64_t>(i));
        if (!outside.empty()) texts.push_back(builder.part(contextLayout, outside));
    }
    textsOf(remaining.chunks, texts);
    run.recordPhase(u"columns");
    mergeModelDetections(scanner.runDocumentDetectors(texts, mid, to, run), remaining.duplicates, lists);
    return decisions;
}

}  // namespace tarnwick
