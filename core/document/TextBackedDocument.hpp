#pragma once
// The document of every format whose whole file is one text (plain text, CSV, JSON, HTML), and
// the plain-text format that cuts such a file into paragraphs.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/Document.hpp"
#include "core/document/SegmentModel.hpp"
#include "core/document/TextDecoding.hpp"

namespace tarnwick {

class WorkerPool;

// Keeps the UTF-8 form of the file's text as its single byte source (key ""), and writes
// masked copies back in the file's own encoding and byte-order mark. Never changed after make.
class TextBackedDocument : public MaskableDocument {
public:
    // Files the piece segments (byte ranges into the UTF-8 form of `decoded.string`) in a new
    // table, sorted by order.
    static std::shared_ptr<TextBackedDocument> make(const DecodedText& decoded, std::vector<PieceSegment> segments);
    // For readers that already hold the UTF-8 bytes and filled the table themselves. For
    // `markup`, new characters the file's encoding cannot hold are written as character
    // references, so that the file keeps its encoding.
    static std::shared_ptr<TextBackedDocument> make(TextEncoding encoding, Bytes bom, std::string utf8,
                                                    SegmentTable table, bool markup = false);
    // For a table reader whose segments are cells of one piece each, following the bytes, and
    // whose cells' texts spell their source bytes out: in UTF-8, a quoted CSV field in quotes
    // with its inner quotes doubled. `unspelled` lists (ascending) the cells that do not, such
    // as a field with bytes after its closing quote. The bytes are then held once, as those
    // texts and the bytes between them.
    static std::shared_ptr<TextBackedDocument> makeTable(TextEncoding encoding, Bytes bom, std::string utf8,
                                                         SegmentTable table, const std::vector<std::int64_t>& unspelled);

    const std::vector<Segment>& segments() const override { return table_.segments(); }
    std::shared_ptr<const std::vector<Segment>> sharedSegments() const override { return table_.sharedSegments(); }
    std::vector<std::string> warnings() const override { return {}; }
    // Never fails; the options play no part.
    Bytes render(const ReplacementMap& replacements, const RenderOptions& options) const override;
    const ContextLayout* contextLayout() const override { return table_.settledContextLayout(); }
    const TableLayout* tableLayout() const override;
    // The text of any bytes, decoded as a file would be.
    std::optional<std::u16string> outputText(const Bytes& rendered) const override;
    // Decoded a piece at a time when the copy is well-formed UTF-8.
    std::optional<TextPieces> outputTextPieces(const Bytes& rendered) const override;

    // The UTF-8 form of the file's text (spelled out again for a plain text, which holds only
    // its paragraphs).
    std::string bytes() const;
    // The same as a source read in ascending ranges, without spelling it out whole.
    ByteSource byteSource() const;
    TextEncoding encoding() const { return encoding_; }
    const Bytes& bom() const { return bom_; }
    const SegmentTable& table() const { return table_; }

private:
    friend class PlainTextFormat;

    // A plain text in well-formed UTF-8 is held once, as its paragraphs' texts: its bytes are
    // those texts in UTF-8 with the blank lines kept here between them.
    struct Paragraphs {
        std::string between;  // the bytes outside every paragraph, in order
        std::vector<std::int64_t> starts;  // where paragraph (segment) i starts
        std::vector<std::int64_t> before;  // the paragraph bytes before paragraph i; all of them last
        std::int64_t size = 0;
    };

    // A table's bytes held once, as its cells' texts (spelled out again when read) and the bytes
    // between them: a table's cells hold most of its bytes.
    struct Cells {
        static constexpr std::size_t stride = 64;
        std::string between;  // the bytes outside every spelled cell, in order
        std::vector<std::int64_t> spelledBefore;  // the spelled cells' bytes before cell k * stride
        std::vector<bool> unspelled;  // per cell; empty when every cell is spelled
        std::int64_t size = 0;

        bool spelled(std::size_t i) const { return unspelled.empty() || !unspelled[i]; }
    };

    TextBackedDocument(TextEncoding encoding, Bytes bom, std::string utf8, SegmentTable table, bool markup);
    // The file's UTF-8 bytes spelled out from paragraphs_.
    ByteSource paragraphBytes() const;
    // The same from cells_.
    ByteSource cellBytes() const;
    // Trades bytes_ for cells_; keeps bytes_ when the cells do not follow them.
    void holdAsCells(const std::vector<std::int64_t>& unspelled);

    TextEncoding encoding_;
    Bytes bom_;
    std::string bytes_;  // empty when held as paragraphs or cells
    std::optional<Paragraphs> paragraphs_;
    std::optional<Cells> cells_;
    SegmentTable table_;  // its contexts settled
    bool markup_ = false;
};

// Plain text and Markdown: one segment per paragraph, located by its first line.
class PlainTextFormat : public BasicFormat {
public:
    PlainTextFormat();
    // Never fails; the extension plays no part.
    std::shared_ptr<MaskableDocument> open(Bytes data, std::string_view extension) const override;

    static std::shared_ptr<TextBackedDocument> makeDocument(const DecodedText& decoded);
    // Its bytes well-formed UTF-8, as decodeToUtf8 gives them.
    static std::shared_ptr<TextBackedDocument> makeDocument(DecodedUtf8 decoded);
    // The paragraphs of UTF-8 bytes: runs of lines separated by blank lines (only tabs, spaces,
    // carriage returns). Each keeps its lines' breaks and is labelled "Line <n>", counted from
    // `firstLine`. The paragraphs' texts are decoded on the pool.
    static std::vector<PieceSegment> segments(std::string_view bytes, std::int64_t firstLine, WorkerPool* pool);
    // The same on the shared pool.
    static std::vector<PieceSegment> segments(std::string_view bytes, std::int64_t firstLine);

private:
    // makeDocument of well-formed UTF-8 bytes held elsewhere; `owner`, when given, holds them and
    // gives them up.
    static std::shared_ptr<TextBackedDocument> makeDocument(std::string_view utf8, TextEncoding encoding, Bytes bom,
                                                            std::string* owner);
};

}  // namespace tarnwick
