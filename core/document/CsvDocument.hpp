#pragma once
// Comma-, semicolon-, tab- and bar-separated files: every non-blank field is one segment, laid
// out as a table and hinted by its column header.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/Document.hpp"
#include "core/document/TextBackedDocument.hpp"

namespace tarnwick {

class WorkerPool;

class CSVFormat : public BasicFormat {
public:
    // One parsed field.
    struct Cell {
        ByteRange raw;  // quotes included, delimiter and line break excluded
        std::u16string text;
        bool quoted = false;
        friend bool operator==(const Cell&, const Cell&) = default;
    };
    using Record = std::vector<Cell>;

    CSVFormat();
    // Never fails; "tsv" and "tab" are read with the tab, other files with the sniffed delimiter.
    std::shared_ptr<MaskableDocument> open(Bytes data, std::string_view extension) const override;
    // The same, reading the records in pieces of about `pieceBytes` (0: a size that suits the
    // pool) on `pool`, or on the caller alone without one. The document does not depend on either.
    static std::shared_ptr<MaskableDocument> openWith(Bytes data, std::string_view extension, WorkerPool* pool,
                                                      std::size_t pieceBytes);
    // Where pieces of about `pieceBytes` from `from` (a record's start) to the end start: `from`,
    // then starts of records just after a line feed, then the end.
    static std::vector<std::size_t> recordCuts(std::string_view bytes, std::size_t from, std::uint8_t delimiter,
                                               std::size_t pieceBytes);

    // The most frequent of tab, comma, semicolon and bar in the first record (outside quotes);
    // ties to the smaller byte, the comma when none occurs.
    static std::uint8_t detectDelimiter(std::string_view bytes);
    // Lenient parsing: an unterminated quote runs to the end; bytes after a closing quote belong
    // to the field's raw range but not to its text.
    static std::vector<Record> records(std::string_view bytes, std::uint8_t delimiter);
    // The same, one record at a time.
    static void forEachRecord(std::string_view bytes, std::uint8_t delimiter, const std::function<void(Record&)>& visit);
    // Whether a first record is data rather than a header.
    static bool looksLikeData(const std::vector<std::u16string>& texts);
    // "column A", "column B", ... "column AA".
    static std::u16string columnName(std::int64_t index);
};

}  // namespace tarnwick
