#include "core/scanning/ColumnScan.hpp"

#include <algorithm>
#include <unordered_map>

#include "core/document/Unicode.hpp"

namespace tarnwick {

namespace {

bool isAlphanumericUnit(char16_t c) {
    if (unicode::isSurrogate(c)) return true;
    if (c < 0x80) return unicode::isAsciiDigit(c) || unicode::isAsciiLetter(c);
    return unicode::isAlphabeticCategory(c) || unicode::isMark(c) || unicode::isNumberCategory(c);
}

constexpr char16_t unitSeparator = 0x1F;

}  // namespace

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
    while (end > 0) {
        const std::size_t dot = header.rfind(u'.', end - 1);
        const std::size_t start = dot == std::u16string_view::npos ? 0 : dot + 1;
        if (start < end) return std::u16string(header.substr(start, end - start));
        if (dot == std::u16string_view::npos) break;
        end = dot;
    }
    return std::nullopt;
}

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
        const std::int64_t start = std::max<std::int64_t>(d.span.location, 0);
        const std::int64_t end = std::min(saturatedEnd(d.span), size);
        if (start >= end) continue;
        auto& marks = byCategory[d.category];
        if (marks.empty()) marks.assign(static_cast<std::size_t>(size) + 1, 0);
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

std::optional<Detection> ColumnScan::cellDetection(std::u16string_view cellText,
                                                   const std::vector<Detection>& cellDetections,
                                                   const Decision& decision, std::u16string_view displayName) {
    if (!decision.category) return std::nullopt;
    const EntityCategory category = *decision.category;
    const std::u16string_view value = unicode::trimmedView(cellText);
    if (value.empty()) return std::nullopt;
    if (emptyValues().count(unicode::nfc(unicode::lowercased(value)))) return std::nullopt;
    // The trimmed value's own place in the cell, without the surrounding whitespace.
    const Span span{static_cast<std::int64_t>(value.data() - cellText.data()), static_cast<std::int64_t>(value.size())};

    std::u16string detail = u"Column \u201C";
    detail += displayName;
    detail += u"\u201D";
    double confidence = 0;
    switch (decision.method) {
        case ColumnDecision::Method::columnRule:
            confidence = std::min(0.9, decision.confidence);
            if (!looksLike(value, category)) {
                confidence = std::min(0.5, confidence);
                detail += u" (doesn't look like the rest of the column)";
            }
            break;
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
        default:
            return std::nullopt;
    }
    return Detection{span,       std::u16string(value),        category, confidence, DetectionStrength::structural,
                     std::u16string(ruleSource), std::move(detail)};
}

ColumnScan::Chunks ColumnScan::buildChunks(const std::vector<Cell>& cells, const std::vector<Segment>& segments,
                                           const std::vector<TableLayout::Column>& columns,
                                           std::int64_t chunkCharacters) {
    Chunks out;
    std::vector<std::optional<std::u16string>> labels;
    labels.reserve(columns.size());
    for (const auto& c : columns) labels.push_back(label(c));

    std::unordered_map<std::u16string, std::int64_t> representatives;
    std::unordered_map<std::u16string, std::size_t> groupIndex;
    std::vector<std::vector<Cell>> groups;
    for (const auto& cell : cells) {
        const auto [column, ref] = cell;
        if (column < 0 || column >= static_cast<std::int64_t>(columns.size()) || ref.index < 0 ||
            ref.index >= static_cast<std::int64_t>(segments.size()))
            continue;
        const auto& label = labels[static_cast<std::size_t>(column)];
        std::u16string key = label.value_or(u"");
        key += unitSeparator;
        key += segments[static_cast<std::size_t>(ref.index)].text;
        auto [it, created] = representatives.emplace(unicode::nfc(key), ref.index);
        if (!created) {
            if (it->second != ref.index) out.duplicates[it->second].push_back(ref.index);
            continue;
        }
        std::u16string rowKey = columns[static_cast<std::size_t>(column)].table.value_or(u"");
        rowKey += u'#';
        rowKey += unicode::decimal(ref.row);
        auto [group, newGroup] = groupIndex.emplace(std::move(rowKey), groups.size());
        if (newGroup) groups.emplace_back();
        groups[group->second].push_back(cell);
    }

    ModelChunk current;
    std::int64_t length = 0;
    for (auto& group : groups) {
        std::stable_sort(group.begin(), group.end(), [](const Cell& a, const Cell& b) { return a.first < b.first; });
        std::vector<ContextLayout::Field> line;
        std::int64_t cost = 0;
        for (const auto& [column, ref] : group) {
            const auto& label = labels[static_cast<std::size_t>(column)];
            const Segment& segment = segments[static_cast<std::size_t>(ref.index)];
            line.push_back(ContextLayout::Field{segment.id, label});
            cost += static_cast<std::int64_t>(segment.text.size()) +
                    static_cast<std::int64_t>(label ? label->size() : 0) + 5;
        }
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

void ColumnScan::mergeModelDetections(const std::map<std::int64_t, std::vector<Detection>>& results,
                                      const Duplicates& duplicates, std::vector<std::vector<Detection>>& lists) {
    auto append = [&](std::int64_t position, const std::vector<Detection>& detections) {
        if (position < 0 || position >= static_cast<std::int64_t>(lists.size())) return;
        auto& list = lists[static_cast<std::size_t>(position)];
        list.insert(list.end(), detections.begin(), detections.end());
    };
    for (const auto& [position, detections] : results) {
        append(position, detections);
        if (const auto it = duplicates.find(position); it != duplicates.end())
            for (std::int64_t copy : it->second) append(copy, detections);
    }
}

}  // namespace tarnwick
