/*
 * Turns a flat list of cell entries into numbered columns with compact cells that point at them by
 * index, and counts rows from those cells. It also gives a column decision its text forms: a
 * stable name for its method, which can be read back, and a one-line summary whose wording depends
 * on that method. The hashes at the end combine the same fields that the defaulted equality
 * operators compare, so equal values hash alike.
 */
#include "core/document/TableLayout.hpp"

#include <cmath>
#include <set>
#include <unordered_map>

#include "core/document/Records.hpp"
#include "core/document/Unicode.hpp"

namespace tarnwick {

std::u16string_view TableLayout::Column::displayName() const {
    // The test trims but the result doesn't, so a header " Name " comes back with its spaces. The
    // view points into this column's own strings and must not outlive or survive a change to them.
    if (header && !unicode::trimmedView(*header).empty()) return *header;
    return fallbackName;
}

std::optional<TableLayout> TableLayout::fromEntries(const std::vector<Entry>& entries) {
    if (entries.empty()) return std::nullopt;
    TableLayout layout;
    std::unordered_map<std::u16string, std::int64_t> positionOfKey;
    layout.cells.reserve(entries.size());
    for (const Entry& entry : entries) {
        // The size is taken before the push below, so it is the index the new column is about to
        // get: keys a, b, a give cells in columns 0, 1, 0. A repeated key keeps the header,
        // fallback name and table of its first entry.
        auto [it, inserted] = positionOfKey.try_emplace(entry.column.key, static_cast<std::int64_t>(layout.columns.size()));
        if (inserted) layout.columns.push_back(entry.column);
        layout.cells.push_back(cell(entry.segmentID, it->second, entry.row));
    }
    return layout;
}

std::map<std::u16string, std::int64_t> TableLayout::rowCountsByTable() const {
    // Sets make a row count once however many of its cells appear: cells in rows 4, 4 and 7 give
    // 2.
    std::map<std::u16string, std::set<std::int64_t>> rows;
    for (const Cell& cell : cells) {
        // Cells are a public field and may be filled without fromEntries, so an index outside the
        // columns is skipped rather than followed.
        if (cell.column < 0 || static_cast<std::size_t>(cell.column) >= columns.size()) continue;
        const auto& table = columns[static_cast<std::size_t>(cell.column)].table;
        rows[table ? *table : std::u16string()].insert(cell.row);
    }
    std::map<std::u16string, std::int64_t> counts;
    for (const auto& [table, set] : rows) counts.emplace(table, static_cast<std::int64_t>(set.size()));
    return counts;
}

namespace {
// Indexed by the enumerator's value in both directions, so the order and number of names must
// match Method.
constexpr std::string_view methodNames[] = {"validatedColumn", "columnRule",   "mixed",
                                            "freeText",        "notSensitive", "modelEveryCell"};
}

std::string_view rawValue(ColumnDecision::Method method) { return methodNames[static_cast<std::size_t>(method)]; }

std::optional<ColumnDecision::Method> columnDecisionMethodFromRawValue(std::string_view raw) {
    // The match is exact, case included.
    for (std::size_t i = 0; i < std::size(methodNames); ++i)
        if (methodNames[i] == raw) return static_cast<ColumnDecision::Method>(i);
    return std::nullopt;
}

std::u16string ColumnDecision::description() const {
    using unicode::decimal;
    const std::u16string tag = category ? std::u16string(placeholderLabel(*category)) : u"-";
    // A share becomes a whole percentage, so 0.976 shows as 98.
    const std::u16string pct = decimal(static_cast<std::int64_t>(std::round(confidence * 100)));
    const std::u16string cells = decimal(cellCount);
    const std::u16string sampled = decimal(sampledRows);
    const std::u16string head = column + u" \u2192 ";
    switch (method) {
        case Method::validatedColumn:
            return head + u"all " + cells + u" cells masked as " + tag + u" (checked per cell; " + sampled +
                   u" sampled, " + pct + u"%)";
        case Method::columnRule:
            return head + u"all " + cells + u" cells masked as " + tag + u" (" + sampled + u" sampled, " + pct + u"%)";
        case Method::mixed:
            return head + u"mixed sensitive values, masked cell by cell (" + sampled + u" sampled)";
        case Method::freeText:
            return head + u"free text, every cell read by the model (" + cells + u" cells)";
        case Method::notSensitive:
            return head + u"not sensitive, rules only (" + sampled + u" sampled, " + pct + u"% clean)";
        case Method::modelEveryCell:
            return head + u"unclear, every cell read by the model (" + cells + u" cells)";
    }
    // Reached only if method holds a value outside the enumerators.
    return head;
}

}  // namespace tarnwick

using tarnwick::hashCombine;

std::size_t std::hash<tarnwick::TableLayout::Column>::operator()(const tarnwick::TableLayout::Column& c) const noexcept {
    auto optionalHash = [](const std::optional<std::u16string>& s) {
        // The added 1 keeps a present string whose hash is 0 distinct from an absent one, which
        // gives 0.
        return s ? std::hash<std::u16string>{}(*s) * 31 + 1 : 0;
    };
    std::size_t h = std::hash<std::u16string>{}(c.key);
    hashCombine(h, optionalHash(c.header));
    hashCombine(h, std::hash<std::u16string>{}(c.fallbackName));
    hashCombine(h, optionalHash(c.table));
    return h;
}

std::size_t std::hash<tarnwick::ColumnDecision>::operator()(const tarnwick::ColumnDecision& d) const noexcept {
    std::size_t h = std::hash<std::u16string>{}(d.id);
    hashCombine(h, std::hash<std::u16string>{}(d.column));
    hashCombine(h, d.table ? std::hash<std::u16string>{}(*d.table) : 0);
    hashCombine(h, d.category ? std::hash<tarnwick::EntityCategory>{}(*d.category) : 0);
    hashCombine(h, tarnwick::hashDouble(d.confidence));
    hashCombine(h, std::hash<std::int64_t>{}(d.sampledRows));
    hashCombine(h, std::hash<std::int64_t>{}(d.cellCount));
    hashCombine(h, std::hash<std::string_view>{}(tarnwick::rawValue(d.method)));
    for (std::int64_t id : d.segmentIDs) hashCombine(h, std::hash<std::int64_t>{}(id));
    return h;
}
