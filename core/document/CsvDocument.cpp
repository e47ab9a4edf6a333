#include "core/document/CsvDocument.hpp"

#include <algorithm>
#include <array>

#include "core/document/StructureHints.hpp"
#include "core/document/Unicode.hpp"
#include "core/document/WorkerPool.hpp"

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

// Where one field lies: `content` is its text, still with doubled quotes when quoted.
struct FieldBytes {
    ByteRange raw;
    std::size_t contentBegin = 0;
    std::size_t contentEnd = 0;
    bool quoted = false;

    std::string_view content(std::string_view bytes) const {
        return bytes.substr(contentBegin, contentEnd - contentBegin);
    }
    // `scratch` holds the unquoted bytes meanwhile.
    std::u16string text(std::string_view bytes, std::string& scratch) const {
        std::u16string out;
        decode(bytes, scratch, out);
        return out;
    }
    // The same into `out`, whose room is reused.
    void decode(std::string_view bytes, std::string& scratch, std::u16string& out) const {
        const std::string_view in = content(bytes);
        if (!quoted || in.find('"') == std::string_view::npos) return unicode::fromUtf8(in, out);
        scratch.clear();
        for (std::size_t i = 0; i < in.size(); ++i) {
            scratch.push_back(in[i]);
            if (in[i] == '"') ++i;  // the second of a doubled quote
        }
        unicode::fromUtf8(scratch, out);
    }
    // Its raw bytes are its text in UTF-8, in quotes with inner quotes doubled when quoted:
    // not so with bytes after the closing quote, or without one.
    bool spelledByText() const {
        return !quoted || raw.end == static_cast<std::int64_t>(contentEnd) + 1;
    }
    // The same as isBlankField(text(...)), mostly without decoding.
    bool blank(std::string_view bytes) const {
        const std::string_view in = content(bytes);
        for (const char c : in) {
            if (c == ' ' || c == '\t') continue;
            if (static_cast<unsigned char>(c) < 0x80) return false;
            std::string scratch;
            return isBlankField(text(bytes, scratch));
        }
        return true;
    }
};

// Reads the record that starts at `c` (before the end), field by field; returns where the next
// one starts, or the end. Lenient: an unterminated quote runs to the end, and bytes after a
// closing quote belong to the field's raw range but not to its text.
template <typename OnField>
std::size_t parseRecord(std::string_view bytes, std::size_t c, char d, OnField&& onField) {
    const std::size_t n = bytes.size();
    const auto isBreak = [&](char b) { return b == d || b == '\n' || b == '\r'; };
    while (true) {
        FieldBytes field;
        std::size_t i;
        if (bytes[c] == '"') {
            field.quoted = true;
            field.contentBegin = c + 1;
            field.contentEnd = n;
            i = n;
            for (std::size_t from = c + 1; from < n;) {
                const std::size_t quote = bytes.find('"', from);
                if (quote == std::string_view::npos) break;
                if (quote + 1 < n && bytes[quote + 1] == '"') {
                    from = quote + 2;
                } else {
                    field.contentEnd = quote;
                    i = quote + 1;
                    break;
                }
            }
            while (i < n && !isBreak(bytes[i])) ++i;
        } else {
            i = c;
            while (i < n && !isBreak(bytes[i])) ++i;
            field.contentBegin = c;
            field.contentEnd = i;
        }
        field.raw = {static_cast<std::int64_t>(c), static_cast<std::int64_t>(i)};
        onField(field);
        if (i == n) return n;
        c = i + 1;
        if (bytes[i] == d) {
            if (c == n) {
                FieldBytes last;
                last.raw = {static_cast<std::int64_t>(n), static_cast<std::int64_t>(n)};
                last.contentBegin = last.contentEnd = n;
                onField(last);
                return n;
            }
            continue;
        }
        if (bytes[i] == '\r' && c < n && bytes[c] == '\n') ++c;
        return c;
    }
}

struct ColumnInfo {
    TableLayout::Column column;
    SegmentLocation::Column name;  // "column A"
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
    Record record;
    std::string collected;
    for (std::size_t c = 0; c != bytes.size(); record.clear()) {
        c = parseRecord(bytes, c, static_cast<char>(delimiter), [&](const FieldBytes& field) {
            record.push_back(Cell{field.raw, field.text(bytes, collected), field.quoted});
        });
        visit(record);
    }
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
    return openWith(std::move(data), extension, WorkerPool::shared().get(), 0);
}

std::shared_ptr<MaskableDocument> CSVFormat::openWith(Bytes data, std::string_view extension, WorkerPool* pool,
                                                      std::size_t pieceBytes) {
    DecodedUtf8 decoded = decodeToUtf8(data);
    data = Bytes();
    std::string bytes = std::move(decoded.bytes);
    const std::size_t n = bytes.size();

    const std::uint8_t delimiter =
        (extension == "tsv" || extension == "tab") ? std::uint8_t('\t') : detectDelimiter(bytes);
    const char d = static_cast<char>(delimiter);

    // The first record decides the headers of all others, so it is read first and alone.
    std::vector<FieldBytes> firstRecord;
    const std::size_t rest = n == 0 ? 0 : parseRecord(bytes, 0, d, [&](const FieldBytes& f) { firstRecord.push_back(f); });
    std::string scratch;
    std::vector<std::u16string> headers;
    for (const FieldBytes& f : firstRecord) headers.push_back(f.text(bytes, scratch));
    const bool firstRowIsData = looksLikeData(headers);

    // The other records in pieces read in parallel, twice: once to count their cells and see
    // their columns, so that each piece knows its first row and id, then to fill the table.
    if (pieceBytes == 0)
        pieceBytes = (n - rest) / WorkerPool::partCount(pool, n - rest, std::size_t{1} << 18, 4) + 1;
    const std::vector<std::size_t> cuts = recordCuts(bytes, rest, delimiter, pieceBytes);
    const std::size_t pieceCount = cuts.size() - 1;
    struct PieceCount {
        std::size_t records = 0;
        std::size_t cells = 0;  // non-blank
        std::size_t width = 0;  // the most fields in a record
        std::vector<std::size_t> columns;  // of non-blank cells, in order of first appearance
    };
    std::vector<PieceCount> counts(pieceCount);
    WorkerPool::forEach(pool, pieceCount, [&](std::size_t k) {
        PieceCount& count = counts[k];
        const std::string_view piece(bytes.data(), cuts[k + 1]);
        std::vector<bool> seen;
        for (std::size_t c = cuts[k]; c != cuts[k + 1]; ++count.records) {
            std::size_t j = 0;
            c = parseRecord(piece, c, d, [&](const FieldBytes& f) {
                if (!f.blank(piece)) {
                    ++count.cells;
                    if (seen.size() <= j) seen.resize(j + 1);
                    if (!seen[j]) {
                        seen[j] = true;
                        count.columns.push_back(j);
                    }
                }
                ++j;
            });
            count.width = std::max(count.width, j);
        }
    });

    SegmentTable table;
    std::size_t cellCount = 0;
    for (const FieldBytes& f : firstRecord) cellCount += f.blank(bytes) ? 0 : 1;
    for (const PieceCount& count : counts) cellCount += count.cells;
    table.reserve(cellCount);

    std::vector<SegmentLocation::Column> headerLabels;
    std::vector<std::int64_t> headerLabelNumbers;  // the same, as the table's context labels
    std::vector<const StructureHintRule*> rules;
    for (const std::u16string& header : headers) {
        std::u16string label = labelFromHeader(header);
        headerLabels.emplace_back(std::u16string_view(label));
        headerLabelNumbers.push_back(table.addLabel(std::move(label)));
        rules.push_back(structureHintRule(header));
    }
    std::vector<ColumnInfo> columns;
    const auto columnInfo = [&](std::size_t j) -> ColumnInfo& {
        while (columns.size() <= j) {
            const std::size_t k = columns.size();
            ColumnInfo info;
            const std::u16string name = columnName(static_cast<std::int64_t>(k));
            info.name = SegmentLocation::Column(name);
            info.column.key = u"csv:" + unicode::decimal(static_cast<std::int64_t>(k));
            if (k < headers.size() && !firstRowIsData) info.column.header = headers[k];
            info.column.fallbackName = name;
            info.column.fallbackName[0] = u'C';
            columns.push_back(std::move(info));
        }
        return columns[j];
    };
    std::size_t width = firstRecord.size();
    for (const PieceCount& count : counts) width = std::max(width, count.width);
    if (width > 0) columnInfo(width - 1);

    // A cell of row `row` (0 for the first record) in field `j`; its column is already in the table.
    const auto cellSegment = [&](std::int64_t row, std::size_t j, const FieldBytes& f, SegmentText text) {
        const bool hasHeader = row > 0 && j < headers.size();
        const ColumnInfo& info = columns[j];
        SegmentTable::CellSegment segment;
        segment.location = SegmentLocation::tableCell(row + 1, hasHeader ? headerLabels[j] : info.name);
        if (hasHeader) segment.hint = structureHint(rules[j], text);
        segment.order = f.raw.start;
        segment.line = row;
        segment.label = hasHeader ? headerLabelNumbers[j] : -1;
        if (row > 0 || firstRowIsData) {
            segment.column = info.tableColumn;
            segment.row = firstRowIsData ? row : row - 1;
        }
        segment.piece = Piece{f.raw, {}, PieceEncoding::csvField(f.quoted, delimiter), std::nullopt};
        segment.text = std::move(text);
        return segment;
    };

    // The cells' texts go one after another into shared blocks: a heap block per cell would
    // cost more than most cells' text, and scatter the heap.
    SegmentText::Writer writer;
    std::u16string cellText;
    // The cells whose text does not spell their bytes out (see TextBackedDocument::makeTable).
    std::vector<std::int64_t> unspelled;
    for (std::size_t j = 0; j < firstRecord.size(); ++j) {
        const FieldBytes& f = firstRecord[j];
        if (f.blank(bytes)) continue;
        ColumnInfo& info = columns[j];
        if (firstRowIsData && info.tableColumn < 0) info.tableColumn = table.addColumn(info.column);
        f.decode(bytes, scratch, cellText);
        const std::optional<std::int64_t> id = table.addCell(cellSegment(0, j, f, writer.add(cellText)), "");
        if (id && !f.spelledByText()) unspelled.push_back(*id);
    }
    for (const PieceCount& count : counts)
        for (const std::size_t j : count.columns)
            if (columns[j].tableColumn < 0) columns[j].tableColumn = table.addColumn(columns[j].column);

    if (cellCount > table.segments().size()) {
        const std::int64_t firstID = table.openCells(cellCount - table.segments().size(), "", pool);
        std::vector<std::int64_t> firstRows(pieceCount, 1);
        std::vector<std::int64_t> firstIDs(pieceCount, firstID);
        std::vector<std::vector<std::int64_t>> pieceUnspelled(pieceCount);
        for (std::size_t k = 1; k < pieceCount; ++k) {
            firstRows[k] = firstRows[k - 1] + static_cast<std::int64_t>(counts[k - 1].records);
            firstIDs[k] = firstIDs[k - 1] + static_cast<std::int64_t>(counts[k - 1].cells);
        }
        WorkerPool::forEach(pool, pieceCount, [&](std::size_t k) {
            const std::string_view piece(bytes.data(), cuts[k + 1]);
            std::string collected;
            std::u16string decoded;
            SegmentText::Writer writer;
            std::int64_t id = firstIDs[k];
            std::int64_t row = firstRows[k];
            for (std::size_t c = cuts[k]; c != cuts[k + 1]; ++row) {
                std::size_t j = 0;
                c = parseRecord(piece, c, d, [&](const FieldBytes& f) {
                    if (!f.blank(piece)) {
                        f.decode(piece, collected, decoded);
                        if (!f.spelledByText()) pieceUnspelled[k].push_back(id);
                        table.fillCell(id++, cellSegment(row, j, f, writer.add(decoded)));
                    }
                    ++j;
                });
            }
        });
        table.closeCells();
        for (const std::vector<std::int64_t>& ids : pieceUnspelled) unspelled.insert(unspelled.end(), ids.begin(), ids.end());
    }

    return TextBackedDocument::makeTable(decoded.encoding, std::move(decoded.bom), std::move(bytes), std::move(table),
                                         unspelled);
}

std::vector<std::size_t> CSVFormat::recordCuts(std::string_view bytes, std::size_t from, std::uint8_t delimiter,
                                               std::size_t pieceBytes) {
    const std::size_t n = bytes.size();
    const char d = static_cast<char>(delimiter);
    std::vector<std::size_t> cuts{from};
    std::size_t next = from + std::max<std::size_t>(pieceBytes, 1);
    bool fieldStart = true;
    for (std::size_t i = from; i < n;) {
        const char b = bytes[i];
        if (b == '"' && fieldStart) {
            // A quoted field: on past its closing quote, or to the end without one.
            std::size_t quote = bytes.find('"', i + 1);
            while (quote != std::string_view::npos && quote + 1 < n && bytes[quote + 1] == '"')
                quote = bytes.find('"', quote + 2);
            if (quote == std::string_view::npos) break;
            i = quote + 1;
            fieldStart = false;
            continue;
        }
        ++i;
        fieldStart = b == d || b == '\n' || b == '\r';
        if (b == '\n' && i >= next && i < n) {
            cuts.push_back(i);
            next = i + pieceBytes;
        }
    }
    cuts.push_back(n);
    return cuts;
}

}  // namespace tarnwick
