#include "core/document/CsvDocument.hpp"

#include <algorithm>
#include <array>

#include "core/document/StructureHints.hpp"
#include "core/document/Unicode.hpp"

namespace tarnwick {

namespace {

// Tab and the space separators; line breaks do not count.
bool isFieldSpace(char32_t c) { return c == U'\t' || (unicode::isSeparator(c) && c != 0x2028 && c != 0x2029); }

bool isBlankField(std::u16string_view text) {
    for (std::size_t i = 0, n = 0; i < text.size(); i += n)
        if (!isFieldSpace(unicode::scalarAt(text, i, &n))) return false;
    return true;
}

// Header texts repeat in the location and context label of every cell below them; a long
// one is shortened there so that the labels stay proportional to the cells.
std::u16string labelFromHeader(const std::u16string& header) {
    constexpr std::size_t longest = 128;
    if (header.size() <= longest) return header;
    std::size_t cut = longest;
    if (unicode::isLowSurrogate(header[cut]) && unicode::isHighSurrogate(header[cut - 1])) --cut;
    return header.substr(0, cut) + u"\u2026";
}

struct ColumnInfo {
    TableLayout::Column column;
    SharedText name;  // "column A"
    std::int64_t tableColumn = -1;  // its number in the table once a cell was added
};

}  // namespace

CSVFormat::CSVFormat() : BasicFormat("csv", "CSV and TSV", {"csv", "tsv", "tab"}) {}

std::uint8_t CSVFormat::detectDelimiter(std::string_view bytes) {
    static constexpr std::array<std::uint8_t, 4> candidates = {'\t', ',', ';', '|'};  // tie order
    std::array<std::int64_t, 4> counts{};
    bool inQuotes = false;
    const std::size_t limit = std::min<std::size_t>(bytes.size(), 8192);
    for (std::size_t i = 0; i < limit; ++i) {
        const auto b = static_cast<std::uint8_t>(bytes[i]);
        if (b == '"') {
            inQuotes = !inQuotes;
            continue;
        }
        if (inQuotes) continue;
        if (b == '\n') break;
        for (std::size_t k = 0; k < candidates.size(); ++k)
            if (b == candidates[k]) ++counts[k];
    }
    std::size_t best = 0;
    for (std::size_t k = 1; k < candidates.size(); ++k)
        if (counts[k] > counts[best]) best = k;
    return counts[best] == 0 ? ',' : candidates[best];
}

void CSVFormat::forEachRecord(std::string_view bytes, std::uint8_t delimiter,
                              const std::function<void(Record&)>& visit) {
    const std::size_t n = bytes.size();
    const char d = static_cast<char>(delimiter);
    const auto isBreak = [&](char c) { return c == d || c == '\n' || c == '\r'; };
    Record record;
    std::size_t c = 0;
    std::string collected;
    while (c != n) {
        std::size_t i;
        Cell cell;
        if (bytes[c] == '"') {
            collected.clear();
            i = c + 1;
            bool closed = false;
            while (i < n) {
                const std::size_t quote = bytes.find('"', i);
                if (quote == std::string_view::npos) {
                    collected.append(bytes.substr(i));
                    i = n;
                    break;
                }
                collected.append(bytes.substr(i, quote - i));
                if (quote + 1 < n && bytes[quote + 1] == '"') {
                    collected.push_back('"');
                    i = quote + 2;
                } else {
                    i = quote + 1;
                    closed = true;
                    break;
                }
            }
            if (!closed) i = n;
            while (i < n && !isBreak(bytes[i])) ++i;
            cell = Cell{{static_cast<std::int64_t>(c), static_cast<std::int64_t>(i)}, unicode::fromUtf8(collected), true};
        } else {
            i = c;
            while (i < n && !isBreak(bytes[i])) ++i;
            cell = Cell{{static_cast<std::int64_t>(c), static_cast<std::int64_t>(i)},
                        unicode::fromUtf8(bytes.substr(c, i - c)), false};
        }
        record.push_back(std::move(cell));
        if (i == n) break;
        if (bytes[i] == d) {
            c = i + 1;
            if (c == n) {
                const auto end = static_cast<std::int64_t>(n);
                record.push_back(Cell{{end, end}, u"", false});
                break;
            }
        } else {
            c = i + 1;
            if (bytes[i] == '\r' && c < n && bytes[c] == '\n') ++c;
            visit(record);
            record.clear();
        }
    }
    if (!record.empty()) visit(record);
}

std::vector<CSVFormat::Record> CSVFormat::records(std::string_view bytes, std::uint8_t delimiter) {
    std::vector<Record> out;
    forEachRecord(bytes, delimiter, [&](Record& record) { out.push_back(std::move(record)); });
    return out;
}

bool CSVFormat::looksLikeData(const std::vector<std::u16string>& texts) {
    for (const std::u16string& text : texts) {
        if (text.find(u'@') != std::u16string::npos) return true;
        int numerics = 0;
        for (std::size_t i = 0, n = 0; i < text.size(); i += n)
            if (unicode::isNumeric(unicode::scalarAt(text, i, &n)) && ++numerics > 3) return true;
    }
    return false;
}

std::u16string CSVFormat::columnName(std::int64_t index) {
    std::u16string letters;
    std::int64_t j = std::max<std::int64_t>(index, 0);
    while (true) {
        letters.insert(letters.begin(), static_cast<char16_t>(u'A' + j % 26));
        if (j <= 25) break;
        j = j / 26 - 1;
    }
    return u"column " + letters;
}

std::shared_ptr<MaskableDocument> CSVFormat::open(Bytes data, std::string_view extension) const {
    DecodedUtf8 decoded = decodeToUtf8(data);
    data = Bytes();
    std::string bytes = std::move(decoded.bytes);

    const std::uint8_t delimiter =
        (extension == "tsv" || extension == "tab") ? std::uint8_t('\t') : detectDelimiter(bytes);

    SegmentTable table;
    {
        // Every field ends at a delimiter, a line break or the end, and a non-blank one holds at
        // least one byte: room for that many segments is made at once. Delimiters and breaks
        // inside a quoted field end nothing, as the parser reads them.
        enum : std::uint8_t { ordinary, quote, end };
        std::array<std::uint8_t, 256> kinds{};
        kinds['"'] = quote;
        kinds[delimiter] = end;
        kinds['\n'] = end;
        const auto kindAt = [&](std::size_t i) { return kinds[static_cast<std::uint8_t>(bytes[i])]; };
        std::size_t ends = 0;
        bool fieldStart = true;
        bool inQuotes = false;
        bool closed = false;  // just after a closing quote; another quote is an escaped one
        for (std::size_t i = 0; i < bytes.size();) {
            if (inQuotes) {
                const std::size_t at = bytes.find('"', i);
                if (at == std::string::npos) break;
                inQuotes = false;
                closed = true;
                i = at + 1;
                continue;
            }
            switch (kindAt(i)) {
                case ordinary:
                    while (++i < bytes.size() && kindAt(i) == ordinary) {
                    }
                    break;
                case quote:
                    inQuotes = fieldStart || closed;
                    ++i;
                    break;
                default:
                    ++ends;
                    fieldStart = true;
                    closed = false;
                    ++i;
                    continue;
            }
            fieldStart = false;
            closed = false;
        }
        table.reserve(std::min(ends + 1, bytes.size() / 2 + 1));
    }
    std::vector<std::u16string> headers;
    std::vector<SharedText> headerLabels;
    std::vector<std::int64_t> headerLabelNumbers;  // the same, as the table's context labels
    std::vector<const StructureHintRule*> rules;
    std::vector<ColumnInfo> columns;
    bool firstRowIsData = false;
    std::int64_t row = -1;

    const auto columnInfo = [&](std::size_t j) -> ColumnInfo& {
        while (columns.size() <= j) {
            const std::size_t k = columns.size();
            ColumnInfo info;
            info.name = columnName(static_cast<std::int64_t>(k));
            info.column.key = u"csv:" + unicode::decimal(static_cast<std::int64_t>(k));
            if (k < headers.size() && !firstRowIsData) info.column.header = headers[k];
            info.column.fallbackName = info.name.str();
            info.column.fallbackName[0] = u'C';
            columns.push_back(std::move(info));
        }
        return columns[j];
    };

    forEachRecord(bytes, delimiter, [&](Record& record) {
        ++row;
        if (row == 0) {
            for (const Cell& cell : record) headers.push_back(cell.text);
            firstRowIsData = looksLikeData(headers);
            for (const std::u16string& header : headers) {
                std::u16string label = labelFromHeader(header);
                headerLabels.emplace_back(label);
                headerLabelNumbers.push_back(table.addLabel(std::move(label)));
                rules.push_back(structureHintRule(header));
            }
        }
        for (std::size_t j = 0; j < record.size(); ++j) {
            Cell& cell = record[j];
            if (isBlankField(cell.text)) continue;
            const bool hasHeader = row > 0 && j < headers.size();
            ColumnInfo& info = columnInfo(j);

            SegmentTable::CellSegment segment;
            segment.location = SegmentLocation::tableCell(row + 1, hasHeader ? headerLabels[j] : info.name);
            if (hasHeader) segment.hint = structureHint(rules[j], cell.text);
            segment.order = cell.raw.start;
            segment.line = row;
            segment.label = hasHeader ? headerLabelNumbers[j] : -1;
            if (row > 0 || firstRowIsData) {
                if (info.tableColumn < 0) info.tableColumn = table.addColumn(info.column);
                segment.column = info.tableColumn;
                segment.row = firstRowIsData ? row : row - 1;
            }
            segment.piece =
                Piece{cell.raw, std::move(cell.text), PieceEncoding::csvField(cell.quoted, delimiter), std::nullopt};
            table.addCell(std::move(segment), "");
        }
    });

    return TextBackedDocument::make(decoded.encoding, std::move(decoded.bom), std::move(bytes), std::move(table));
}

}  // namespace tarnwick
