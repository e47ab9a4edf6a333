#pragma once
// How table-shaped documents describe their columns and cells, and the column-scan settings.

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/EntityCategory.hpp"

namespace tarnwick {

struct TableLayout {
    struct Column {
        std::u16string key;
        std::optional<std::u16string> header;
        std::u16string fallbackName;
        std::optional<std::u16string> table;

        // The header as stored when it has visible text, else the fallback name.
        std::u16string_view displayName() const;
        friend bool operator==(const Column&, const Column&) = default;
    };
    // One per table cell, so kept at 16 bytes: a table of 2^31 rows or columns would need many
    // times the memory of any computer it is opened on.
    struct Cell {
        std::int64_t segmentID = 0;
        std::int32_t column = 0;
        std::int32_t row = 0;
        friend bool operator==(const Cell&, const Cell&) = default;
    };
    static Cell cell(std::int64_t segmentID, std::int64_t column, std::int64_t row) {
        return Cell{segmentID, static_cast<std::int32_t>(column), static_cast<std::int32_t>(row)};
    }
    struct Entry {
        std::int64_t segmentID = 0;
        Column column;
        std::int64_t row = 0;
    };

    std::vector<Column> columns;
    std::vector<Cell> cells;

    // Nothing for an empty list; later entries with a known key reuse that column.
    static std::optional<TableLayout> fromEntries(const std::vector<Entry>& entries);
    // Distinct row numbers per table name (an unnamed table counts as "").
    std::map<std::u16string, std::int64_t> rowCountsByTable() const;

    friend bool operator==(const TableLayout&, const TableLayout&) = default;
};

struct TablePolicy {
    std::int64_t minimumRows = 100;
    std::int64_t sampleSize = 50;
    double columnRuleShare = 0.9;
    std::int64_t modelChunkCharacters = 2000;
    bool enabled = true;

    static TablePolicy defaultPolicy() { return TablePolicy{}; }
    // The column sample is spread by dividing by sampleSize - 1, so fewer than 2 is no policy.
    bool isValid() const { return sampleSize >= 2; }
    // The policy itself; throws std::invalid_argument when it is not valid.
    static TablePolicy validated(const TablePolicy& policy) {
        if (!policy.isValid()) throw std::invalid_argument("a table policy needs a sample size of at least 2");
        return policy;
    }
    static TablePolicy disabled() {
        TablePolicy p;
        p.enabled = false;
        return p;
    }
    friend bool operator==(const TablePolicy&, const TablePolicy&) = default;
};

struct ColumnDecision {
    enum class Method : std::uint8_t { validatedColumn, columnRule, mixed, freeText, notSensitive, modelEveryCell };

    std::u16string id;
    std::u16string column;
    std::optional<std::u16string> table;
    std::optional<EntityCategory> category;
    double confidence = 0;
    std::int64_t sampledRows = 0;
    std::int64_t cellCount = 0;
    Method method = Method::notSensitive;
    std::vector<std::int64_t> segmentIDs;

    bool readByModel() const { return method == Method::freeText || method == Method::modelEveryCell; }
    // One line such as "Email → all 1200 cells masked as EMAIL (50 sampled, 98%)".
    std::u16string description() const;

    friend bool operator==(const ColumnDecision&, const ColumnDecision&) = default;
};

std::string_view rawValue(ColumnDecision::Method method);
std::optional<ColumnDecision::Method> columnDecisionMethodFromRawValue(std::string_view raw);

}  // namespace tarnwick

template <>
struct std::hash<tarnwick::TableLayout::Column> {
    std::size_t operator()(const tarnwick::TableLayout::Column& c) const noexcept;
};
template <>
struct std::hash<tarnwick::ColumnDecision> {
    std::size_t operator()(const tarnwick::ColumnDecision& d) const noexcept;
};
