#pragma once
// The byte-exact segment model: a reader cuts its source bytes into pieces of text that know
// which bytes they came from and how to write themselves back, groups them into segments and
// files those in a SegmentTable. Rendering turns the replacements of each segment into byte
// edits that rewrite exactly the touched pieces; every other byte is copied unchanged.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/document/DetectorContracts.hpp"
#include "core/document/Document.hpp"
#include "core/document/Records.hpp"
#include "core/document/TableLayout.hpp"
#include "core/document/TextDecoding.hpp"

namespace tarnwick {

class WorkerPool;

// How a new text for a piece is written back into the source bytes.
class PieceEncoding {
public:
    enum class Kind : std::uint8_t {
        markupAttribute,    // attribute value; escaped for its quote
        csvField,           // CSV or TSV field; quoted when needed
        wrappedMarkupText,  // prefix + escaped markup text + suffix
        verbatim,           // written as it is
        markupText,         // text between tags; escaped
        jsonString,         // the bytes inside a JSON string's quotes; escaped
        jsonNumber,         // a JSON number; a new text is written as a JSON string
        encodedWord,        // a mail header value; an RFC 2047 word when needed
        rtfText,            // RTF body text; escaped, non-ASCII as \uN
    };

    PieceEncoding() = default;
    static PieceEncoding markupAttribute(std::optional<std::uint8_t> quote);
    static PieceEncoding csvField(bool quoted, std::uint8_t delimiter);
    static PieceEncoding wrappedMarkupText(std::u16string prefix, std::u16string suffix);
    static PieceEncoding verbatim() { return PieceEncoding(Kind::verbatim); }
    static PieceEncoding markupText() { return PieceEncoding(Kind::markupText); }
    static PieceEncoding jsonString() { return PieceEncoding(Kind::jsonString); }
    static PieceEncoding jsonNumber() { return PieceEncoding(Kind::jsonNumber); }
    static PieceEncoding encodedWord() { return PieceEncoding(Kind::encodedWord); }
    // `unicodeSkip`: the \ucN in force; `afterControlWord`: the bytes follow a control word
    // that has no space delimiter, so a new text starting with a letter, digit, '-' or space
    // gets one.
    static PieceEncoding rtfText(std::uint8_t unicodeSkip, bool afterControlWord);

    Kind kind() const { return kind_; }
    // markupAttribute: the quote byte (' or "), absent for an unquoted value.
    std::optional<std::uint8_t> quote() const;
    // rtfText.
    std::uint8_t unicodeSkip() const { return delimiter_; }
    bool afterControlWord() const { return quoted_; }
    // csvField: whether the field was quoted, and the delimiter byte.
    bool quoted() const { return quoted_; }
    std::uint8_t delimiter() const { return delimiter_; }
    // wrappedMarkupText.
    std::u16string_view prefix() const;
    std::u16string_view suffix() const;

    // The source form of `text` for a piece of this kind.
    std::u16string encode(std::u16string_view text) const;

    friend bool operator==(const PieceEncoding& a, const PieceEncoding& b);

private:
    explicit PieceEncoding(Kind kind) : kind_(kind) {}

    Kind kind_ = Kind::verbatim;
    bool hasQuote_ = false;
    std::uint8_t quote_ = 0;
    bool quoted_ = false;
    std::uint8_t delimiter_ = 0;
    // Shared so that the many pieces of one spreadsheet part do not each copy the wrapper.
    std::shared_ptr<const std::pair<std::u16string, std::u16string>> wrapper_;
};

struct Piece;

// RFC 2047 encoded words for header values. The reading side is defined with the mail codecs
// (MailEncodings.cpp).
struct EncodedWord {
    // Some scalar lies outside U+0020...U+007E, or is "=" or "?".
    static bool needsEncoding(std::u16string_view text);
    // "=?UTF-8?B?" + base64 of the UTF-8 bytes + "?=" when needed; otherwise the text itself.
    static std::u16string encode(std::u16string_view text);

    // The text of one word (charset, "B"/"Q", encoded text); nothing when it does not decode.
    static std::optional<std::u16string> decode(std::u16string_view charset, char16_t letter,
                                                std::u16string_view text);
    // A header value (`valueRange` of `headerBytes`) line by line as plain runs and encoded
    // words; blanks between two encoded words belong to no piece.
    static std::vector<Piece> pieces(std::string_view headerBytes, ByteRange valueRange);
};

// One run of a segment's text.
struct Piece {
    // The source bytes the text came from; absent for text the reader inserted.
    std::optional<ByteRange> raw;
    std::u16string text;
    PieceEncoding encoding;
    // Where ` xml:space="preserve"` goes when the rewritten text starts or ends with white space.
    std::optional<std::int64_t> preserveSpaceInsertionPoint;

    friend bool operator==(const Piece&, const Piece&) = default;
};

// A segment before it has an id.
struct PieceSegment {
    struct Context {
        std::int64_t line = 0;
        std::optional<std::u16string> label;
        friend bool operator==(const Context&, const Context&) = default;
    };
    struct TableCell {
        TableLayout::Column column;
        std::int64_t row = 0;
        friend bool operator==(const TableCell&, const TableCell&) = default;
    };

    std::vector<Piece> pieces;
    SegmentLocation location;
    std::vector<Detection> hints;
    // Segments of one source are numbered in ascending order of this key.
    std::int64_t order = 0;
    std::optional<std::int64_t> ordinal;
    std::optional<Context> context;
    std::optional<TableCell> tableCell;

    // The pieces' texts joined without separator; spans of replacements and hints index it.
    std::u16string text() const;
    // Some piece has source bytes and non-empty text.
    bool hasSourceText() const;

    friend bool operator==(const PieceSegment&, const PieceSegment&) = default;
};

// The bytes of a source that a document does not hold whole: `size` of them. A reader made by
// `reader()` writes any range of them, `read(out, from, to)`, to `out`; each reader is asked
// for ranges in ascending order and is used by one thread, but several may read at once.
struct ByteSource {
    using Reader = std::function<void(std::uint8_t* out, std::int64_t from, std::int64_t to)>;
    std::int64_t size = 0;
    std::function<Reader()> reader;
};

// Rewrites one range of a byte source (an empty range inserts before its offset).
struct ByteEdit {
    ByteRange range;
    std::string replacement;  // UTF-8 bytes

    // The bytes with the edits applied in range order; an edit that starts inside an earlier
    // applied one, or reaches past the end, is dropped whole.
    static Bytes apply(const std::vector<ByteEdit>& edits, std::string_view bytes);
    static Bytes apply(const std::vector<ByteEdit>& edits, const ByteSource& bytes);

    friend bool operator==(const ByteEdit&, const ByteEdit&) = default;
};

// The segments of one document and everything needed to write them back. Segments are
// numbered 0, 1, 2, ... in adding order across all of the document's byte sources.
class SegmentTable {
public:
    // Room for about this many more segments of one piece each, with contexts and table cells.
    void reserve(std::size_t segments);
    // Nothing (and no id used up) when the segment has no source text.
    std::optional<std::int64_t> add(PieceSegment segment, std::string_view source);
    // Sorts by order (stable), then adds each under `source`.
    void addAll(std::vector<PieceSegment> segments, std::string_view source);
    // The same for segments of one piece each whose texts are written already, texts[i] being
    // that of segments[i] (the pieces' own texts are not read): for a reader that decodes its
    // texts on several threads, each with a writer of its own.
    void addAll(std::vector<PieceSegment> segments, std::vector<SegmentText> texts, std::string_view source);
    static void sortByOrder(std::vector<PieceSegment>& segments);
    // Records a table cell for a segment added earlier, as if it had come with the segment (for
    // readers that know a segment's cell only after reading further); unknown ids are ignored.
    void addTableCell(std::int64_t id, PieceSegment::TableCell cell);
    // Adds a structural hint to a segment added earlier (a column's header read after its
    // cells); unknown ids are ignored.
    void addHint(std::int64_t id, Detection hint);

    // A table reader's cell: one piece, at most one hint, always a context. Its label and column
    // are numbers from addLabel and addColumn, so that a table of millions of cells neither
    // copies nor looks up a text per cell.
    struct CellSegment {
        // Its text is `text`, or the piece's own when `text` is empty: a reader filling cells
        // from several threads writes their texts into shared blocks (see SegmentText::Writer).
        Piece piece;
        SegmentLocation location;
        std::optional<Detection> hint;
        std::int64_t order = 0;
        std::int64_t line = 0;    // the context's line
        std::int64_t label = -1;  // the context's label, -1 for none
        std::int64_t column = -1;  // the table cell's column, -1 for no table cell
        std::int64_t row = 0;
        SegmentText text;
    };
    // The number of a context label for CellSegment::label; equal texts get the same number.
    std::int64_t addLabel(std::u16string label);
    // The number of a table column for CellSegment::column; a key given before keeps its first
    // description. Call it for a cell about to be added: the table layout exists from then on.
    std::int64_t addColumn(TableLayout::Column column);
    // The same as add() with a segment of that one piece, hint, context and table cell.
    std::optional<std::int64_t> addCell(CellSegment cell, std::string_view source);
    // Many cells filled from several threads at once: openCells takes `count` ids, the first of
    // which it returns, and makes room for them (on `pool` when given); fillCell fills the cell
    // of one of them (from any thread, each id once, a cell with source text, a column and no
    // wrapper); closeCells files their orders. The table ends as if addCell had added the cells
    // in id order.
    std::int64_t openCells(std::size_t count, std::string_view source, WorkerPool* pool = nullptr);
    void fillCell(std::int64_t id, CellSegment cell);
    void closeCells();

    // The edits of every segment of `source` that has replacements; other entries are ignored.
    std::vector<ByteEdit> byteEdits(const ReplacementMap& replacements, std::string_view source) const;
    // ByteEdit::apply(byteEdits(replacements, source), bytes), the edits made on `pool` (on the
    // caller without one). Where the edits follow the bytes, the copy is written part by part
    // without holding them all.
    Bytes applyEdits(const ReplacementMap& replacements, std::string_view source, std::string_view bytes,
                     WorkerPool* pool) const;
    Bytes applyEdits(const ReplacementMap& replacements, std::string_view source, const ByteSource& bytes,
                     WorkerPool* pool) const;
    // Some segment of `source` has a non-empty list of replacements.
    bool hasReplacements(const ReplacementMap& replacements, std::string_view source) const;
    // The edits of one segment; `replacements` span its text.
    static std::vector<ByteEdit> pieceEdits(const std::vector<Replacement>& replacements, const PieceSegment& segment);

    // The recorded contexts as lines (ascending line, ascending id); nothing when none.
    std::optional<ContextLayout> contextLayout() const;
    // Builds the same once and keeps it, for a document that adds nothing more: the table's own
    // list of contexts is given up for it, so that the contexts are not held twice. A segment
    // added later with a context brings the list back.
    void settleContexts(WorkerPool* pool = nullptr);
    // The layout settleContexts() built; null before, or when there are no contexts.
    const ContextLayout* settledContextLayout() const { return settled_ ? &*settled_ : nullptr; }
    // The recorded table cells; absent when there are none. A column keeps the first
    // description given for its key.
    const std::optional<TableLayout>& tableLayout() const { return tableLayout_; }

    const std::vector<Segment>& segments() const { return *segments_.list; }
    std::shared_ptr<const std::vector<Segment>> sharedSegments() const { return segments_.list; }
    std::int64_t nextID() const { return nextID_; }
    std::optional<std::string_view> sourceOf(std::int64_t id) const;
    // The pieces of a segment, texts included.
    std::optional<std::vector<Piece>> pieces(std::int64_t id) const;
    std::optional<std::int64_t> idByOrder(std::string_view source, std::int64_t order) const;
    std::optional<std::int64_t> idByOrdinal(std::string_view source, std::int64_t ordinal) const;
    std::optional<PieceSegment::Context> contextOf(std::int64_t id) const;
    // The source bytes of the first piece of segment `id` (< segments().size()), empty when it
    // has none, and whether that piece is a quoted CSV field: read for every cell when a
    // document spells its bytes out from the cells' texts, so without building a Piece.
    ByteRange firstPieceRange(std::size_t id) const { return extras_.raw(pieces_[firstPiece(id)]); }
    bool firstPieceQuoted(std::size_t id) const {
        const StoredPiece& p = pieces_[firstPiece(id)];
        return p.encodingKind() == PieceEncoding::Kind::csvField && p.has(StoredPiece::quoted);
    }

private:
    // A piece without its text (the text is the piece's share of the segment text) and with its
    // encoding packed into a few bytes: a table has one of these per cell, so 16 bytes. A piece
    // alone in its segment has the segment's whole text, so its one free field holds the wrapper
    // or insertion number instead of the length. What does not fit is kept aside in PieceExtras:
    // a wrapped markup text's wrapper (once per distinct wrapper), an insertion point, starts of
    // 1 TiB or more, sizes of 4 Gi or more, and the wrapper of a piece that shares its segment.
    struct StoredPiece {
        enum Flag : std::uint8_t { hasRaw = 1, hasInsertionPoint = 2, hasQuote = 4, quoted = 8, wide = 16 };
        static constexpr unsigned startBits = 40;
        std::uint64_t rawStart : startBits = 0;  // wide: unused
        std::uint64_t kind : 4 = static_cast<std::uint64_t>(PieceEncoding::Kind::verbatim);
        std::uint64_t byte : 8 = 0;  // quote, delimiter or \ucN
        std::uint64_t flags : 8 = 0;
        std::uint32_t rawSize = 0;  // wide: the index of the sizes in PieceExtras::wide
        // Alone in its segment: the wrapper, or with an insertion point its index in
        // PieceExtras::insertions. Otherwise the length of its text. Wide: unused.
        std::uint32_t slot = 0;

        bool has(Flag flag) const { return (flags & flag) != 0; }
        PieceEncoding::Kind encodingKind() const { return static_cast<PieceEncoding::Kind>(kind); }
        std::uint8_t value() const { return static_cast<std::uint8_t>(byte); }
    };
    struct PieceExtras {
        struct Sizes {
            std::int64_t start = 0;
            std::int64_t raw = 0;
            std::int64_t length = 0;
            std::uint32_t extra = 0;
        };
        struct Insertion {
            std::int64_t point = 0;
            std::uint32_t wrapper = 0;
        };
        std::vector<PieceEncoding> wrappers;
        std::vector<Sizes> wide;
        std::vector<Insertion> insertions;

        bool empty() const { return wrappers.empty() && wide.empty() && insertions.empty(); }
        std::int64_t start(const StoredPiece& p) const {
            return p.has(StoredPiece::wide) ? wide[p.rawSize].start : static_cast<std::int64_t>(p.rawStart);
        }
        ByteRange raw(const StoredPiece& p) const {
            const auto size = static_cast<std::uint64_t>(p.has(StoredPiece::wide) ? wide[p.rawSize].raw : p.rawSize);
            const std::int64_t begin = start(p);
            return {begin, static_cast<std::int64_t>(static_cast<std::uint64_t>(begin) + size)};
        }
        // `whole`: the length of the segment's text, which a piece alone in it has.
        std::int64_t length(const StoredPiece& p, bool alone, std::int64_t whole) const {
            if (alone) return whole;
            return p.has(StoredPiece::wide) ? wide[p.rawSize].length : p.slot;
        }
        std::uint32_t extra(const StoredPiece& p) const { return p.has(StoredPiece::wide) ? wide[p.rawSize].extra : p.slot; }
        std::int64_t insertionPoint(const StoredPiece& p) const { return insertions[extra(p)].point; }
        const PieceEncoding& wrapper(const StoredPiece& p) const {
            return wrappers[p.has(StoredPiece::hasInsertionPoint) ? insertions[extra(p)].wrapper : extra(p)];
        }
    };
    struct SourceIndex {
        // While the source's segments come with consecutive ids in ascending order (a table),
        // only the orders are kept: orders[k] is the order of id firstID + k.
        std::int64_t firstID = 0;
        std::vector<std::int64_t> orders;
        // Instead of `orders`, while each of these ids' order is where its piece's bytes start
        // (a table's cells): the number of ids.
        std::size_t orderedByStart = 0;
        bool paired = false;  // byOrder holds the index instead
        std::vector<std::pair<std::int64_t, std::int64_t>> byOrder;  // sorted by order
        std::unordered_map<std::int64_t, std::int64_t> byOrdinal;
    };
    struct ContextEntry {
        std::int64_t id = 0;
        std::int64_t line = 0;
        std::int64_t label = -1;  // position in labels_, -1 for none
    };

    // Appends the edits of one segment to `edits`; repeated ` xml:space` insertions are left to
    // the caller to drop.
    static void editsFor(std::span<const Replacement> replacements, std::u16string_view text,
                         const StoredPiece* pieces, std::size_t count, const PieceExtras& extras,
                         std::vector<ByteEdit>& edits);
    // The same, handing each edit to `emit(range, bytes)` in that order.
    template <typename Emit>
    static void editsFor(std::span<const Replacement> replacements, std::u16string_view text,
                         const StoredPiece* pieces, std::size_t count, const PieceExtras& extras,
                         Emit&& emit);
    static std::string encodedBytes(const StoredPiece& piece, std::u16string_view text, const PieceExtras& extras);
    // `extras` gains what the piece keeps aside (its wrapper unless it holds it already).
    // `alone`: the piece is its segment's only one, and `length` that segment's text length.
    static StoredPiece pack(const Piece& piece, std::int64_t length, bool alone, PieceExtras& extras);
    static PieceEncoding encodingOf(const StoredPiece& piece, const PieceExtras& extras);
    std::uint32_t sourceIndex(std::string_view source);
    const SourceIndex* findSource(std::string_view source) const;
    std::int64_t internLabel(std::u16string label);
    void recordContext(std::int64_t id, std::int64_t line, std::int64_t label);
    // Gives up the settled layout for the list of contexts again.
    void unsettleContexts();
    // From contexts_; `lineNumbers` (when given) gains each line's number.
    ContextLayout buildContextLayout(std::vector<std::int64_t>* lineNumbers, WorkerPool* pool) const;
    std::size_t firstPiece(std::size_t id) const { return firstPiece_.empty() ? id : firstPiece_[id]; }
    // Records where the pieces of a new segment end, once they are in pieces_.
    void endPieces(std::size_t count);
    // add() once the segment's text is written.
    std::int64_t addWritten(PieceSegment segment, SegmentText text, std::string_view source);
    // Room for the segments and pieces of a batch about to be added.
    void makeRoomFor(const std::vector<PieceSegment>& segments);
    void indexOrder(std::string_view source, std::int64_t id, std::int64_t order, std::optional<std::int64_t> ordinal);
    void fileOrder(std::uint32_t source, std::int64_t id, std::int64_t order, std::optional<std::int64_t> ordinal);
    // Ids from `id` on (the next one to be given) come from `source`.
    void noteSource(std::int64_t id, std::uint32_t source);
    // The source's list of orders, brought back when the pieces' starts stood in for it.
    std::vector<std::int64_t>& orders(SourceIndex& index) const;
    std::int64_t pieceStart(std::int64_t id) const { return extras_.start(pieces_[firstPiece(static_cast<std::size_t>(id))]); }

    // The segments, handed to scan results without a copy; a copy of the table copies them.
    struct SegmentList {
        std::shared_ptr<std::vector<Segment>> list = std::make_shared<std::vector<Segment>>();
        SegmentList() = default;
        SegmentList(const SegmentList& other) : list(std::make_shared<std::vector<Segment>>(*other.list)) {}
        SegmentList(SegmentList&& other) : list(std::exchange(other.list, std::make_shared<std::vector<Segment>>())) {}
        SegmentList& operator=(SegmentList other) {
            std::swap(list, other.list);
            return *this;
        }
        std::vector<Segment>* operator->() const { return list.get(); }
        Segment& operator[](std::size_t i) const { return (*list)[i]; }
    };
    SegmentList segments_;
    // Writes the texts of segments added one at a time. A copied or moved table starts a writer
    // of its own; the texts written before stay shared.
    struct OwnWriter {
        SegmentText::Writer writer;
        OwnWriter() = default;
        OwnWriter(const OwnWriter&) {}
        OwnWriter& operator=(const OwnWriter&) { return *this; }
        SegmentText::Writer* operator->() { return &writer; }
    };
    OwnWriter writer_;
    std::vector<StoredPiece> pieces_;
    PieceExtras extras_;
    // Taken by fillCell for the rare cell that keeps something aside; shared by copies.
    std::shared_ptr<std::mutex> extrasLock_ = std::make_shared<std::mutex>();
    // Per id, with one extra end entry; empty while every segment has one piece (as in a table),
    // the piece of id i being piece i.
    std::vector<std::size_t> firstPiece_;
    std::size_t idRoom_ = 0;  // ids reserved for, should firstPiece_ be needed
    // The source of each id, as runs of ids with one source: (first id, source), ascending. A
    // table's cells are one run.
    std::vector<std::pair<std::int64_t, std::uint32_t>> sourceRuns_;
    std::vector<std::string> sourceKeys_;
    std::map<std::string, std::uint32_t, std::less<>> sourceByKey_;
    std::vector<SourceIndex> sourceIndexes_;
    std::uint32_t lastSource_ = 0;
    std::vector<ContextEntry> contexts_;  // ascending id; empty once settled
    std::optional<ContextLayout> settled_;
    std::vector<std::int64_t> contextLines_;  // the line of each settled line
    bool settledInIDOrder_ = false;  // the settled lines' ids ascend from line to line too
    std::vector<SharedText> labels_;
    std::unordered_map<std::u16string, std::int64_t> labelByText_;
    std::optional<TableLayout> tableLayout_;
    std::unordered_map<std::u16string, std::int64_t> columnByKey_;
    std::size_t cellRoom_ = 0;  // reserved for the table's cells before it exists
    // The cells between openCells and closeCells: their first id, source, where their contexts
    // and table cells start, and where their orders go: straight onto the source's list of
    // orders (`direct`, from firstOrder on) or into openOrders_.
    struct OpenCells {
        std::int64_t firstID = 0;
        std::uint32_t source = 0;
        std::size_t firstContext = 0;
        std::size_t firstTableCell = 0;
        bool direct = false;
        std::size_t firstOrder = 0;
        std::int64_t* orders = nullptr;
    };
    OpenCells open_;
    std::vector<std::int64_t> openOrders_;
    std::int64_t nextID_ = 0;
};

}  // namespace tarnwick
