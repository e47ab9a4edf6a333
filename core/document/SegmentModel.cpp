/*
 * Holds a document's text segments with the byte ranges they came from, and turns replacements in
 * the text into edits of those bytes. Readers add segments one by one or in batches, or open a
 * block of cell ids that threads fill and that is then closed; an id is also the index of its
 * segment. Pieces are packed into 16 bytes each, and what doesn't fit goes to shared extras. On
 * output, editsFor lays replacements over a segment's pieces, PieceEncoding puts the new text into
 * the source's notation, and byteEdits or applyEdits collects the result for one source. Contexts
 * are a flat list while segments are added and can later be settled into lines.
 */
#include "core/document/SegmentModel.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <functional>
#include <iterator>
#include <numeric>
#include <unordered_set>

#include "core/document/LargeVectors.hpp"
#include "core/document/MailEncodings.hpp"
#include "core/document/Unicode.hpp"
#include "core/document/WorkerPool.hpp"

namespace tarnwick {

// ---- PieceEncoding ----------------------------------------------------------------

PieceEncoding PieceEncoding::markupAttribute(std::optional<std::uint8_t> quote) {
    PieceEncoding e(Kind::markupAttribute);
    // Kept apart from the byte, so that a value without quotes differs from one whose quote byte
    // is 0. quote() reads quote_ only when this is set.
    e.hasQuote_ = quote.has_value();
    e.quote_ = quote.value_or(0);
    return e;
}

PieceEncoding PieceEncoding::csvField(bool quoted, std::uint8_t delimiter) {
    PieceEncoding e(Kind::csvField);
    e.quoted_ = quoted;
    e.delimiter_ = delimiter;
    return e;
}

PieceEncoding PieceEncoding::wrappedMarkupText(std::u16string prefix, std::u16string suffix) {
    PieceEncoding e(Kind::wrappedMarkupText);
    // Shared and const: copies of the encoding point to the same two strings, so copying one for
    // another cell doesn't copy the wrapper.
    e.wrapper_ = std::make_shared<const std::pair<std::u16string, std::u16string>>(std::move(prefix), std::move(suffix));
    return e;
}

PieceEncoding PieceEncoding::rtfText(std::uint8_t unicodeSkip, bool afterControlWord) {
    PieceEncoding e(Kind::rtfText);
    // delimiter_ and quoted_ serve this kind too, with another meaning than for a CSV field. Code
    // that reads them has to look at the kind first.
    e.delimiter_ = unicodeSkip;
    e.quoted_ = afterControlWord;
    return e;
}

std::optional<std::uint8_t> PieceEncoding::quote() const {
    if (!hasQuote_) return std::nullopt;
    return quote_;
}

// The view points into the shared pair, so it lasts as long as this encoding or some copy of it.
// Without a wrapper it is empty.
std::u16string_view PieceEncoding::prefix() const { return wrapper_ ? std::u16string_view(wrapper_->first) : std::u16string_view(); }
std::u16string_view PieceEncoding::suffix() const { return wrapper_ ? std::u16string_view(wrapper_->second) : std::u16string_view(); }

// Compares just the fields that the kind uses. pack() relies on this to see that a cell has the
// same wrapper as the one before it.
bool operator==(const PieceEncoding& a, const PieceEncoding& b) {
    if (a.kind_ != b.kind_) return false;
    switch (a.kind_) {
        case PieceEncoding::Kind::markupAttribute:
            return a.quote() == b.quote();
        case PieceEncoding::Kind::csvField:
        case PieceEncoding::Kind::rtfText:
            return a.quoted_ == b.quoted_ && a.delimiter_ == b.delimiter_;
        case PieceEncoding::Kind::wrappedMarkupText:
            return a.prefix() == b.prefix() && a.suffix() == b.suffix();
        default:
            // The remaining kinds have no parameters, so equal kinds are equal encodings.
            return true;
    }
}

namespace {

// Puts the text in quotes and doubles each quote inside: a"b becomes "a""b". The reserve covers
// the outer quotes; doubled ones may still make the string grow.
std::u16string csvQuoted(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size() + 2);
    out.push_back(u'"');
    for (const char16_t c : text) {
        if (c == u'"') out.push_back(u'"');
        out.push_back(c);
    }
    out.push_back(u'"');
    return out;
}

// The leading space separates it from what precedes it in the start tag. dropRepeatedPreserveSpace
// recognises the insertion by exactly this text.
constexpr std::string_view preserveSpaceAttribute = " xml:space=\"preserve\"";

// Pieces of one text element (split by a comment or a nested tag) share one insertion point;
// a second copy of the attribute would make the start tag ill-formed.
void dropRepeatedPreserveSpace(std::vector<ByteEdit>& edits) {
    std::unordered_set<std::int64_t> seen;
    std::erase_if(edits, [&seen](const ByteEdit& e) {
        // Only an insertion, that is an empty range, with the attribute's text is a candidate.
        // Other edits at the same position are kept.
        if (!e.range.empty() || e.replacement != preserveSpaceAttribute) return false;
        return !seen.insert(e.range.start).second;
    });
}

// Whether the piece needs more than some field of its stored form holds. `alone`: it is its
// segment's only piece, so it keeps no length.
bool overflowsStoredPiece(const Piece& piece, std::int64_t length, bool alone, unsigned startBits) {
    const ByteRange raw = piece.raw.value_or(ByteRange{});
    // A reversed range such as 10 to 4 comes out as -6 and is caught below as a negative size.
    const auto rawSize = static_cast<std::int64_t>(static_cast<std::uint64_t>(raw.end) - static_cast<std::uint64_t>(raw.start));
    // Both cases need an index into the extras. A lone piece can put it in its slot, but among
    // several pieces the slot already holds the length, so such a piece has to be stored wide.
    const bool numbered = piece.preserveSpaceInsertionPoint || piece.encoding.kind() == PieceEncoding::Kind::wrappedMarkupText;
    return raw.start < 0 || raw.start >= (INT64_C(1) << startBits) || rawSize < 0 || rawSize > INT64_C(0xFFFFFFFF) ||
           (!alone && (length < 0 || length > INT64_C(0xFFFFFFFF) || numbered));
}

// Whether SegmentTable::pack keeps something of a cell's piece aside (or may read what is there).
bool keepsAside(const Piece& piece, std::int64_t length, unsigned startBits) {
    // Must be true whenever pack() would touch the extras, since fillCell takes the lock on this
    // answer. Wrapped markup counts even when nothing gets added, because pack() compares it with
    // the last wrapper.
    return overflowsStoredPiece(piece, length, true, startBits) || piece.preserveSpaceInsertionPoint ||
           piece.encoding.kind() == PieceEncoding::Kind::wrappedMarkupText;
}

}  // namespace

std::u16string PieceEncoding::encode(std::u16string_view text) const {
    switch (kind_) {
        case Kind::markupAttribute:
            return xmlEscapedAttribute(text, quote());
        case Kind::csvField: {
            // A field that was quoted in the source stays quoted. An unquoted one gets quotes only
            // when its new text needs them: with a comma as delimiter, a,b becomes "a,b" while ab
            // stays as it is.
            if (quoted_) return csvQuoted(text);
            const char16_t delimiter = delimiter_;
            for (const char16_t c : text)
                if (c == delimiter || c == u'"' || c == u'\n' || c == u'\r') return csvQuoted(text);
            return std::u16string(text);
        }
        case Kind::wrappedMarkupText: {
            // The prefix and suffix are markup and go out as they are; only the text between them
            // is escaped.
            std::u16string out(prefix());
            out += xmlEscapedText(text);
            out += suffix();
            return out;
        }
        case Kind::verbatim:
            return std::u16string(text);
        case Kind::markupText:
            return xmlEscapedText(text);
        case Kind::jsonString:
            return jsonEscapedString(text);
        case Kind::jsonNumber:
            // The replacement need not be a number, so it becomes a JSON string. The quotes are
            // added here because a number has none in the source; jsonString adds none.
            return u"\"" + jsonEscapedString(text) + u"\"";
        case Kind::encodedWord:
            return EncodedWord::encode(text);
        case Kind::rtfText: {
            std::u16string out = rtfEscapedText(text, delimiter_);
            const char16_t first = out.empty() ? u'\\' : out.front();
            // After a control word, a letter would lengthen the word (\b and "old" would read as
            // \bold), a digit or minus would become its parameter, and a space would be swallowed
            // as its end. One extra space ends the word first. Empty output is treated as starting
            // with a backslash and gets none.
            const bool joins = (first < 0x80 && std::isalnum(static_cast<unsigned char>(first))) || first == u'-' || first == u' ';
            if (quoted_ && joins) out.insert(out.begin(), u' ');
            return out;
        }
    }
    return std::u16string(text);
}

// ---- EncodedWord ------------------------------------------------------------------

bool EncodedWord::needsEncoding(std::u16string_view text) {
    // Surrogates are outside the printable ASCII range too, so code units suffice.
    return std::any_of(text.begin(), text.end(),
                       [](char16_t c) { return c < 0x20 || c > 0x7E || c == u'=' || c == u'?'; });
}

std::u16string EncodedWord::encode(std::u16string_view text) {
    // A = or ? alone is reason enough to encode, so text that looks like an encoded word itself
    // isn't passed through as one.
    if (text.empty() || !needsEncoding(text)) return std::u16string(text);
    // For example, "Zoë" is the bytes 5A 6F C3 AB in UTF-8 and becomes =?UTF-8?B?Wm/Dqw==?=. The
    // whole text goes into one encoded word, however long it is.
    return u"=?UTF-8?B?" + unicode::ascii(encodeBase64(unicode::toUtf8(text))) + u"?=";
}

// ---- PieceSegment -----------------------------------------------------------------

std::u16string PieceSegment::text() const {
    std::size_t size = 0;
    for (const Piece& p : pieces) size += p.text.size();
    std::u16string out;
    out.reserve(size);
    for (const Piece& p : pieces) out += p.text;
    return out;
}

// add() refuses a segment for which this is false: with no text that has a place in the source, a
// replacement would have nothing to change there.
bool PieceSegment::hasSourceText() const {
    return std::any_of(pieces.begin(), pieces.end(), [](const Piece& p) { return p.raw && !p.text.empty(); });
}

// ---- ByteEdit ---------------------------------------------------------------------

namespace {

ByteSource viewSource(std::string_view bytes) {
    // The bytes aren't copied: the source and its readers hold only the view, so the caller's
    // buffer has to outlive them.
    return ByteSource{static_cast<std::int64_t>(bytes.size()), [bytes] {
                          return ByteSource::Reader([bytes](std::uint8_t* out, std::int64_t from, std::int64_t to) {
                              std::memcpy(out, bytes.data() + from, static_cast<std::size_t>(to - from));
                          });
                      }};
}

// An edit is applied unless it starts inside the one applied before it or reaches past the end;
// a reversed range is as malformed as one past the end.
bool applies(const ByteRange& range, std::int64_t cursor, std::int64_t size) {
    // With the cursor at 5 and a size of 10, an insertion at 5 applies, while 4 to 6 and 9 to 11
    // are skipped.
    return range.start >= cursor && range.end <= size && range.end >= range.start;
}

// Writes the edits that apply from `cursor` on, and the bytes between them (read with `read`),
// at `out`; `out` and `cursor` move past what is written.
struct EditWriter {
    const ByteSource::Reader& read;
    std::int64_t size;
    std::int64_t cursor;
    std::uint8_t* out;

    void operator()(const ByteRange& range, std::string_view replacement) {
        // A skipped edit leaves `out` and `cursor` alone, so the source bytes it covers are copied
        // later like any others.
        if (!applies(range, cursor, size)) return;
        if (cursor < range.start) {
            read(out, cursor, range.start);
            out += range.start - cursor;
        }
        // An empty view may hold a null pointer, which memcpy must not be given even for a length
        // of 0.
        if (!replacement.empty()) std::memcpy(out, replacement.data(), replacement.size());
        out += replacement.size();
        cursor = range.end;
    }
};

// The bytes with the edits applied; `forEachEdit(visit)` visits them, as visit(range, bytes), in
// range order.
template <typename ForEachEdit>
Bytes applyInOrder(const ByteSource& bytes, ForEachEdit&& forEachEdit) {
    const std::int64_t size = bytes.size;
    // The copy is made at its exact size: callers often keep it until an export ends.
    std::size_t total = 0;
    std::int64_t cursor = 0;
    // The first of two passes only measures. The second must be given the same edits in the same
    // order, because the output has exactly the size counted here.
    forEachEdit([&](const ByteRange& range, std::string_view replacement) {
        if (!applies(range, cursor, size)) return;
        total += static_cast<std::size_t>(range.start - cursor) + replacement.size();
        cursor = range.end;
    });
    // The rest after the last applied edit. With 10 bytes, 2 to 4 replaced by three bytes and one
    // byte inserted at 6, the sum is 2 + 3, then 2 + 1, then 4, so 12.
    total += static_cast<std::size_t>(size - cursor);
    Bytes out;
    reserveLarge(out, total);
    out.resize(total);
    const ByteSource::Reader read = bytes.reader();
    EditWriter writer{read, size, 0, out.data()};
    forEachEdit([&writer](const ByteRange& range, std::string_view replacement) { writer(range, replacement); });
    if (writer.cursor < size) read(writer.out, writer.cursor, size);
    return out;
}

}  // namespace

Bytes ByteEdit::apply(const std::vector<ByteEdit>& edits, std::string_view bytes) {
    if (edits.empty()) return Bytes(bytes.begin(), bytes.end());
    return apply(edits, viewSource(bytes));
}

Bytes ByteEdit::apply(const std::vector<ByteEdit>& edits, const ByteSource& bytes) {
    // Pointers are sorted rather than the edits, which saves moving their strings and leaves the
    // caller's list as it was.
    std::vector<const ByteEdit*> sorted;
    sorted.reserve(edits.size());
    for (const ByteEdit& e : edits) sorted.push_back(&e);
    // At the same start the shorter range goes first. An insertion at 5 is then applied before a
    // replacement of 5 to 8; the other way round the cursor would be at 8 and the insertion would
    // be skipped. Equal ranges keep the order given.
    std::stable_sort(sorted.begin(), sorted.end(), [](const ByteEdit* a, const ByteEdit* b) {
        if (a->range.start != b->range.start) return a->range.start < b->range.start;
        return a->range.end < b->range.end;
    });
    return applyInOrder(bytes, [&](const auto& visit) {
        for (const ByteEdit* e : sorted) visit(e->range, e->replacement);
    });
}

// ---- SegmentTable -----------------------------------------------------------------

std::uint32_t SegmentTable::sourceIndex(std::string_view source) {
    // Segments of one source tend to follow each other, so the last answer is tried before the
    // lookup. The size check covers the table's first source.
    if (lastSource_ < sourceKeys_.size() && sourceKeys_[lastSource_] == source) return lastSource_;
    const auto found = sourceByKey_.find(source);
    if (found != sourceByKey_.end()) return lastSource_ = found->second;
    const auto index = static_cast<std::uint32_t>(sourceKeys_.size());
    // The new index is the position in both sourceKeys_ and sourceIndexes_, so the two must grow
    // together.
    sourceKeys_.emplace_back(source);
    sourceByKey_.emplace(std::string(source), index);
    sourceIndexes_.emplace_back();
    return lastSource_ = index;
}

const SegmentTable::SourceIndex* SegmentTable::findSource(std::string_view source) const {
    // Unlike sourceIndex, this doesn't register an unknown source; the result is then null.
    const auto found = sourceByKey_.find(source);
    return found == sourceByKey_.end() ? nullptr : &sourceIndexes_[found->second];
}

// Equal labels share one index, so a column's label is stored once and a context entry holds just
// a number.
std::int64_t SegmentTable::internLabel(std::u16string label) {
    const auto found = labelByText_.find(label);
    if (found != labelByText_.end()) return found->second;
    const auto index = static_cast<std::int64_t>(labels_.size());
    labels_.push_back(label);
    labelByText_.emplace(std::move(label), index);
    return index;
}

void SegmentTable::reserve(std::size_t segments) {
    reserveLarge(*segments_.list, segments_->size() + segments);
    reserveLarge(pieces_, pieces_.size() + segments);
    // As long as each segment has one piece there is no firstPiece_ list to reserve. The wanted
    // size is remembered for endPieces, which may have to start one.
    if (firstPiece_.empty()) idRoom_ = static_cast<std::size_t>(nextID_) + segments;
    else firstPiece_.reserve(firstPiece_.size() + segments);
    reserveLarge(contexts_, contexts_.size() + segments);
    if (tableLayout_) reserveLarge(tableLayout_->cells, tableLayout_->cells.size() + segments);
    else cellRoom_ = segments;
}

std::optional<std::int64_t> SegmentTable::add(PieceSegment segment, std::string_view source) {
    if (!segment.hasSourceText()) return std::nullopt;
    // A lone piece's text is the segment's text, so it is written directly, without building a
    // joined copy first.
    SegmentText text = segment.pieces.size() == 1 ? writer_->add(segment.pieces.front().text)
                                                  : writer_->add(segment.text());
    return addWritten(std::move(segment), std::move(text), source);
}

// Shared end of add() and the addAll that brings its texts along. The id, the segment and its
// pieces are added in step, because later lookups use the id as an index.
std::int64_t SegmentTable::addWritten(PieceSegment segment, SegmentText text, std::string_view source) {
    const std::int64_t id = nextID_++;
    for (const Piece& piece : segment.pieces) {
        // A lone piece is measured by the written text, since its own text need not be filled in
        // when the text comes separately. Several pieces each need their own length, by which the
        // joined text is cut up again later.
        const std::size_t length = segment.pieces.size() == 1 ? text.size() : piece.text.size();
        pieces_.push_back(pack(piece, static_cast<std::int64_t>(length), segment.pieces.size() == 1, extras_));
    }
    endPieces(segment.pieces.size());
    // Made before the next statement moves the text away, as the hints are built against it.
    SegmentHints hints = SegmentHints::of(std::move(segment.hints), text);
    segments_->push_back(Segment{id, std::move(text), std::move(segment.location), std::move(hints)});

    indexOrder(source, id, segment.order, segment.ordinal);

    if (segment.context) {
        const std::int64_t label = segment.context->label ? internLabel(std::move(*segment.context->label)) : -1;
        recordContext(id, segment.context->line, label);
    }
    if (segment.tableCell) addTableCell(id, std::move(*segment.tableCell));
    return id;
}

// firstPiece_[i] is where segment i's pieces begin, and one more entry closes the last. While the
// list is empty, segment i has exactly piece i, which spares a table an index per cell.
void SegmentTable::endPieces(std::size_t count) {
    if (firstPiece_.empty()) {
        if (count == 1) return;
        // The first segment of other than one piece: the ids before it had one each.
        const std::size_t before = pieces_.size() - count;
        // Writes out what was implied so far. If ids 0 and 1 had one piece each and id 2 brings
        // three, `before` is 2: the loop adds 0, 1, 2 and the last line of the method adds 5.
        firstPiece_.reserve(std::max(idRoom_, before + 1) + 1);
        for (std::size_t i = 0; i <= before; ++i) firstPiece_.push_back(i);
    }
    firstPiece_.push_back(pieces_.size());
}

void SegmentTable::indexOrder(std::string_view source, std::int64_t id, std::int64_t order,
                              std::optional<std::int64_t> ordinal) {
    const std::uint32_t s = sourceIndex(source);
    noteSource(id, s);
    fileOrder(s, id, order, ordinal);
}

void SegmentTable::noteSource(std::int64_t id, std::uint32_t source) {
    // Ids must arrive in ascending order here: a run is just its first id, and it reaches to the
    // start of the next run. sourceOf depends on that.
    if (sourceRuns_.empty() || sourceRuns_.back().second != source) sourceRuns_.emplace_back(id, source);
}

void SegmentTable::fileOrder(std::uint32_t source, std::int64_t id, std::int64_t order,
                             std::optional<std::int64_t> ordinal) {
    SourceIndex& index = sourceIndexes_[source];
    // When an ordinal is given twice, the later segment takes it over.
    if (ordinal) index.byOrdinal[*ordinal] = id;
    // Brings back the list if closeCells had dropped it; the checks below need it complete.
    orders(index);
    if (!index.paired) {
        if (index.orders.empty()) index.firstID = id;
        // The short form keeps only orders, the k-th belonging to firstID + k. With firstID 7 and
        // orders 10, 20, 30, order 20 is id 8. Id 10 with order 40 still fits, but an order of 25
        // or an id of 12 would make the source switch to pairs.
        if ((index.orders.empty() || index.orders.back() < order) &&
            id == index.firstID + static_cast<std::int64_t>(index.orders.size())) {
            index.orders.push_back(order);
            return;
        }
        index.byOrder.reserve(index.orders.size() + 1);
        for (std::size_t k = 0; k < index.orders.size(); ++k)
            index.byOrder.emplace_back(index.orders[k], index.firstID + static_cast<std::int64_t>(k));
        // Swapping with an empty vector gives the memory back, which clear() would not do.
        std::vector<std::int64_t>().swap(index.orders);
        index.paired = true;
    }
    auto& byOrder = index.byOrder;
    if (byOrder.empty() || byOrder.back().first < order) {
        byOrder.emplace_back(order, id);
    } else {
        // Keeps byOrder sorted, with one entry per order, for the binary search in idByOrder. A
        // repeated order is taken over by the later id, and the earlier one can no longer be found
        // by it.
        const auto at = std::lower_bound(byOrder.begin(), byOrder.end(), order,
                                         [](const auto& entry, std::int64_t o) { return entry.first < o; });
        if (at != byOrder.end() && at->first == order) at->second = id;
        else byOrder.insert(at, {order, id});
    }
}

// Undoes what closeCells saved: where the orders equal the starts of the pieces, only their count
// was kept, and the list is rebuilt from those starts. Call this before changing a source's
// orders.
std::vector<std::int64_t>& SegmentTable::orders(SourceIndex& index) const {
    if (index.orderedByStart > 0) {
        index.orders.resize(index.orderedByStart);
        for (std::size_t k = 0; k < index.orderedByStart; ++k)
            index.orders[k] = pieceStart(index.firstID + static_cast<std::int64_t>(k));
        index.orderedByStart = 0;
    }
    return index.orders;
}

std::int64_t SegmentTable::addLabel(std::u16string label) { return internLabel(std::move(label)); }

std::int64_t SegmentTable::addColumn(TableLayout::Column column) {
    if (!tableLayout_) {
        tableLayout_.emplace();
        reserveLarge(tableLayout_->cells, cellRoom_);
    }
    // A key seen before gives back its existing index, and the rest of the new column is dropped.
    // The index offered is the size before the push below, so the key map and the column list
    // agree.
    auto [at, inserted] = columnByKey_.try_emplace(column.key, static_cast<std::int64_t>(tableLayout_->columns.size()));
    if (inserted) tableLayout_->columns.push_back(std::move(column));
    return at->second;
}

std::optional<std::int64_t> SegmentTable::addCell(CellSegment cell, std::string_view source) {
    // The text may come already written or only in the piece. The check that follows then refuses
    // a cell without source bytes or without text, before an id is used up.
    if (cell.text.empty()) cell.text = writer_->add(cell.piece.text);
    if (!cell.piece.raw || cell.text.empty()) return std::nullopt;
    const std::int64_t id = nextID_++;
    pieces_.push_back(pack(cell.piece, static_cast<std::int64_t>(cell.text.size()), true, extras_));
    endPieces(1);
    SegmentHints hints = SegmentHints::of(std::move(cell.hint), cell.text);
    segments_->push_back(Segment{id, std::move(cell.text), std::move(cell.location), std::move(hints)});
    indexOrder(source, id, cell.order, std::nullopt);
    recordContext(id, cell.line, cell.label);
    // A negative column means the cell isn't placed in the table. Any other must come from
    // addColumn, which also created the layout used here.
    if (cell.column >= 0) tableLayout_->cells.push_back(TableLayout::cell(id, cell.column, cell.row));
    return id;
}

// Takes `count` ids at once and makes room for them in the lists, so that threads can fill the
// cells in any order with fillCell. closeCells must follow, as the orders aren't checked until
// then.
std::int64_t SegmentTable::openCells(std::size_t count, std::string_view source, WorkerPool* pool) {
    if (settled_) unsettleContexts();
    if (!tableLayout_) {
        tableLayout_.emplace();
        reserveLarge(tableLayout_->cells, cellRoom_);
    }
    // Remembers where the block starts in the lists that aren't indexed by id; fillCell adds the
    // cell's position in the block to these.
    open_ = OpenCells{nextID_, sourceIndex(source), contexts_.size(), tableLayout_->cells.size()};
    nextID_ += static_cast<std::int64_t>(count);
    // One piece per cell, and pieces_ hasn't grown yet: with 5 pieces so far and 3 cells, the
    // entries added are 6, 7 and 8.
    if (!firstPiece_.empty())
        for (std::size_t k = 0; k < count; ++k) firstPiece_.push_back(pieces_.size() + k + 1);
    // Orders that may go on the source's ascending list are written there at once.
    SourceIndex& index = sourceIndexes_[open_.source];
    orders(index);
    // The block may extend the short form only if its first id is the next one that form expects.
    // Whether the orders ascend isn't known until the cells are filled.
    open_.direct = !index.paired && (index.orders.empty() ||
                                     index.firstID + static_cast<std::int64_t>(index.orders.size()) == open_.firstID);
    if (open_.direct && index.orders.empty()) index.firstID = open_.firstID;
    open_.firstOrder = index.orders.size();
    // Default elements first, so that the threads only assign; the reserve made by the reader
    // keeps these from moving. Each list is sized on a thread of its own, as first touching
    // fresh memory is most of the work.
    if (count > 0) noteSource(open_.firstID, open_.source);
    // Each of the five jobs resizes one list that no other job touches, so they need no lock.
    WorkerPool::forEach(pool, 5, [&](std::size_t k) {
        switch (k) {
            case 0: segments_->resize(segments_->size() + count); break;
            case 1: pieces_.resize(pieces_.size() + count); break;
            case 2: contexts_.resize(contexts_.size() + count); break;
            case 3: tableLayout_->cells.resize(tableLayout_->cells.size() + count); break;
            default:
                if (open_.direct) resizeLarge(index.orders, open_.firstOrder + count);
                else openOrders_.assign(count, 0);
        }
    });
    // Taken after the resizing, which may have moved the list.
    open_.orders = open_.direct ? index.orders.data() + open_.firstOrder : openOrders_.data();
    return open_.firstID;
}

// May run on several threads for different ids, since each call writes to elements that belong to
// its own id. The id must come from the block opened last, and this isn't checked.
void SegmentTable::fillCell(std::int64_t id, CellSegment cell) {
    const auto k = static_cast<std::size_t>(id - open_.firstID);
    const auto i = static_cast<std::size_t>(id);
    // Makes the text on its own rather than through writer_, as addCell does, because the threads
    // would share that.
    if (cell.text.empty()) cell.text = SegmentText(cell.piece.text);
    const auto length = static_cast<std::int64_t>(cell.text.size());
    // Only a cell that keeps something aside touches the extras, under the lock.
    std::unique_lock<std::mutex> lock;
    if (keepsAside(cell.piece, length, StoredPiece::startBits)) lock = std::unique_lock(*extrasLock_);
    pieces_[firstPiece(i)] = pack(cell.piece, length, true, extras_);
    SegmentHints hints = SegmentHints::of(std::move(cell.hint), cell.text);
    segments_[i] = Segment{id, std::move(cell.text), std::move(cell.location), std::move(hints)};
    // Indexed by the position in the block, so the entries come out in ascending id order
    // whichever thread is first. contextOf searches by that order.
    contexts_[open_.firstContext + k] = ContextEntry{id, cell.line, cell.label};
    tableLayout_->cells[open_.firstTableCell + k] = TableLayout::cell(id, cell.column, cell.row);
    open_.orders[k] = cell.order;
}

void SegmentTable::closeCells() {
    if (open_.direct) {
        // Kept when they ascend all through, as fileOrder would have kept them; otherwise filed
        // one by one like any others.
        SourceIndex& index = sourceIndexes_[open_.source];
        auto& orders = index.orders;
        // The check starts one entry before the block, so the first new order is compared with the
        // last old one. With 10, 20 kept and a block of 20, 30, the pair 20, 20 is found and the
        // block is filed one by one.
        const auto from = orders.begin() + static_cast<std::ptrdiff_t>(open_.firstOrder > 0 ? open_.firstOrder - 1 : 0);
        if (std::adjacent_find(from, orders.end(), std::greater_equal<>()) == orders.end()) {
            // Cells ordered by where they start need no list of orders of their own.
            bool byStart = true;
            // Goes over the whole list and not just the new block, because the flag set below
            // speaks for all of the source's orders.
            for (std::size_t k = 0; k < orders.size() && byStart; ++k) {
                const std::int64_t id = index.firstID + static_cast<std::int64_t>(k);
                byStart = pieces_[firstPiece(static_cast<std::size_t>(id))].has(StoredPiece::hasRaw) &&
                          pieceStart(id) == orders[k];
            }
            if (byStart) {
                // From here on the count replaces the list: idByOrder reads the pieces' starts
                // directly, and orders() rebuilds the list if more segments come.
                index.orderedByStart = orders.size();
                std::vector<std::int64_t>().swap(orders);
            }
            return;
        }
        // The block's orders are set aside and the list is cut back to its old length, because
        // fileOrder judges the next id by the list's size.
        openOrders_.assign(orders.begin() + static_cast<std::ptrdiff_t>(open_.firstOrder), orders.end());
        orders.resize(open_.firstOrder);
    }
    // Also the way for a block that wasn't direct, whose orders fillCell wrote into openOrders_
    // from the start.
    for (std::size_t k = 0; k < openOrders_.size(); ++k)
        fileOrder(open_.source, open_.firstID + static_cast<std::int64_t>(k), openOrders_[k], std::nullopt);
    std::vector<std::int64_t>().swap(openOrders_);
}

void SegmentTable::addTableCell(std::int64_t id, PieceSegment::TableCell cell) {
    // An id that was never handed out is ignored, so no table cell can point past the segments.
    if (id < 0 || id >= nextID_) return;
    const std::int64_t column = addColumn(std::move(cell.column));
    tableLayout_->cells.push_back(TableLayout::cell(id, column, cell.row));
}

void SegmentTable::addHint(std::int64_t id, Detection hint) {
    if (id < 0 || id >= nextID_) return;
    Segment& segment = segments_[static_cast<std::size_t>(id)];
    segment.hints.add(std::move(hint), segment.text);
}

void SegmentTable::sortByOrder(std::vector<PieceSegment>& segments) {
    const auto byOrder = [](const PieceSegment& a, const PieceSegment& b) { return a.order < b.order; };
    if (std::is_sorted(segments.begin(), segments.end(), byOrder)) return;
    // Stable, so segments of equal order are added in the order given, and fileOrder lets the last
    // of them keep that order.
    std::stable_sort(segments.begin(), segments.end(), byOrder);
}

void SegmentTable::makeRoomFor(const std::vector<PieceSegment>& segments) {
    // The lists live as long as the document: grown by doubling, a long text's would keep up to
    // half their size unused. Readers that add in batches still grow them geometrically.
    std::size_t pieceCount = 0;
    for (const PieceSegment& segment : segments) pieceCount += segment.pieces.size();
    const auto makeRoom = [](auto& list, std::size_t more) {
        // An empty list gets exactly what is asked for, a filled one at least twice its size: with
        // 100 entries, room for 120 and 30 more to come, it reserves max(130, 200), so 200.
        if (list.capacity() - list.size() < more) reserveLarge(list, std::max(list.size() + more, 2 * list.size()));
    };
    makeRoom(*segments_.list, segments.size());
    makeRoom(pieces_, pieceCount);
}

void SegmentTable::addAll(std::vector<PieceSegment> segments, std::string_view source) {
    sortByOrder(segments);
    makeRoomFor(segments);
    for (PieceSegment& segment : segments) add(std::move(segment), source);
}

void SegmentTable::addAll(std::vector<PieceSegment> segments, std::vector<SegmentText> texts, std::string_view source) {
    // Positions are sorted instead of the segments, since texts[i] belongs to segments[i] and both
    // must be taken in the same order.
    std::vector<std::size_t> inOrder(segments.size());
    std::iota(inOrder.begin(), inOrder.end(), std::size_t{0});
    const auto byOrder = [&](std::size_t a, std::size_t b) { return segments[a].order < segments[b].order; };
    if (!std::is_sorted(inOrder.begin(), inOrder.end(), byOrder))
        std::stable_sort(inOrder.begin(), inOrder.end(), byOrder);
    makeRoomFor(segments);
    for (const std::size_t i : inOrder) {
        PieceSegment& segment = segments[i];
        // As add() would skip it.
        if (segment.pieces.size() != 1 || !segment.pieces.front().raw || i >= texts.size() || texts[i].empty()) continue;
        addWritten(std::move(segment), std::move(texts[i]), source);
    }
}

std::optional<std::string_view> SegmentTable::sourceOf(std::int64_t id) const {
    if (id < 0 || id >= nextID_) return std::nullopt;
    // Runs start at ascending ids: the last one at or before `id` holds it.
    auto run = sourceRuns_.end() - 1;
    // The last run is tried first, as it holds the newest ids. Otherwise the run before the first
    // later start is taken: with starts 0, 50 and 80, id 60 finds 80 and steps back to 50.
    if (run->first > id)
        run = std::upper_bound(sourceRuns_.begin(), sourceRuns_.end(), id,
                               [](std::int64_t i, const auto& r) { return i < r.first; }) - 1;
    return sourceKeys_[run->second];
}

std::optional<std::vector<Piece>> SegmentTable::pieces(std::int64_t id) const {
    if (id < 0 || id >= nextID_) return std::nullopt;
    const auto i = static_cast<std::size_t>(id);
    const std::u16string_view text = segments_[i].text;
    std::vector<Piece> out;
    std::size_t offset = 0;
    // A lone piece has no length of its own stored; its length is that of the segment's text.
    const bool alone = firstPiece(i + 1) - firstPiece(i) == 1;
    for (std::size_t k = firstPiece(i); k < firstPiece(i + 1); ++k) {
        const StoredPiece& p = pieces_[k];
        Piece piece;
        const auto length = static_cast<std::size_t>(extras_.length(p, alone, static_cast<std::int64_t>(text.size())));
        if (p.has(StoredPiece::hasRaw)) piece.raw = extras_.raw(p);
        // The pieces' texts lie end to end in the segment's text, so `offset` has to grow by each
        // length, in stored order.
        piece.text = std::u16string(text.substr(offset, length));
        piece.encoding = encodingOf(p, extras_);
        if (p.has(StoredPiece::hasInsertionPoint)) piece.preserveSpaceInsertionPoint = extras_.insertionPoint(p);
        offset += length;
        out.push_back(std::move(piece));
    }
    return out;
}

std::optional<std::int64_t> SegmentTable::idByOrder(std::string_view source, std::int64_t order) const {
    const SourceIndex* index = findSource(source);
    if (!index) return std::nullopt;
    // The three branches match the three forms that fileOrder and closeCells keep. This one
    // searches by bisection over the ids themselves, reading each piece's start, so the dropped
    // list needn't be rebuilt.
    if (index->orderedByStart > 0) {
        std::int64_t low = index->firstID;
        std::int64_t high = low + static_cast<std::int64_t>(index->orderedByStart);
        while (low < high) {
            const std::int64_t mid = low + (high - low) / 2;
            if (pieceStart(mid) < order) low = mid + 1;
            else high = mid;
        }
        // `low` is now the first id whose piece starts at or after the order, or one past the end.
        // Only an exact match counts.
        if (low == index->firstID + static_cast<std::int64_t>(index->orderedByStart) || pieceStart(low) != order)
            return std::nullopt;
        return low;
    }
    if (!index->paired) {
        const auto at = std::lower_bound(index->orders.begin(), index->orders.end(), order);
        if (at == index->orders.end() || *at != order) return std::nullopt;
        return index->firstID + (at - index->orders.begin());
    }
    const auto at = std::lower_bound(index->byOrder.begin(), index->byOrder.end(), order,
                                     [](const auto& entry, std::int64_t o) { return entry.first < o; });
    if (at == index->byOrder.end() || at->first != order) return std::nullopt;
    return at->second;
}

std::optional<std::int64_t> SegmentTable::idByOrdinal(std::string_view source, std::int64_t ordinal) const {
    const SourceIndex* index = findSource(source);
    if (!index) return std::nullopt;
    const auto found = index->byOrdinal.find(ordinal);
    if (found == index->byOrdinal.end()) return std::nullopt;
    return found->second;
}

void SegmentTable::recordContext(std::int64_t id, std::int64_t line, std::int64_t label) {
    // New entries go to the flat list, so contexts already settled into lines are turned back
    // first.
    if (settled_) unsettleContexts();
    contexts_.push_back(ContextEntry{id, line, label});
}

void SegmentTable::unsettleContexts() {
    // Back to the list, in ascending id order as it was given up.
    for (std::size_t l = 0; l < settled_->lines.size(); ++l)
        for (const ContextLayout::Field& field : settled_->lines[l])
            contexts_.push_back(ContextEntry{field.segmentID, contextLines_[l], field.label ? internLabel(field.label->string()) : -1});
    // The lines were walked in line order, which need not be id order. contextOf's binary search
    // and the stable sort in buildContextLayout both need the ids ascending.
    std::sort(contexts_.begin(), contexts_.end(),
              [](const ContextEntry& a, const ContextEntry& b) { return a.id < b.id; });
    settled_.reset();
    contextLines_.clear();
}

// Trades the flat list for the finished lines, so that the contexts aren't held twice. Calling it
// again does nothing until another context is added.
void SegmentTable::settleContexts(WorkerPool* pool) {
    if (!settled_) {
        if (contexts_.empty()) return;
        settled_ = buildContextLayout(&contextLines_, pool);
        settledInIDOrder_ = true;
        std::int64_t lastID = -1;
        for (const auto& line : settled_->lines) {
            // Holds as long as each line's first id comes after the last id of the line before.
            // Lines with ids 0 to 2 and 3 to 5 pass; ids 0, 2 followed by 1, 3 don't, and
            // contextOf must then look through the lines.
            settledInIDOrder_ = settledInIDOrder_ && line.front().segmentID > lastID;
            lastID = line.back().segmentID;
        }
        std::vector<ContextEntry>().swap(contexts_);
    }
}

std::optional<PieceSegment::Context> SegmentTable::contextOf(std::int64_t id) const {
    if (settled_) {
        const auto& lines = settled_->lines;
        const auto answer = [&](std::size_t l) -> std::optional<PieceSegment::Context> {
            const auto& fields = lines[l];
            const auto at = std::lower_bound(fields.begin(), fields.end(), id,
                                             [](const ContextLayout::Field& f, std::int64_t i) { return f.segmentID < i; });
            // An id can lie between a line's first and last without being in the line, so the
            // entry found has to match exactly.
            if (at == fields.end() || at->segmentID != id) return std::nullopt;
            PieceSegment::Context context{contextLines_[l], std::nullopt};
            if (at->label) context.label = at->label->string();
            return context;
        };
        if (settledInIDOrder_) {
            // Finds the first line that begins after the id; the line before it is the one that
            // could hold it.
            const auto after = std::upper_bound(lines.begin(), lines.end(), id,
                                                [](std::int64_t i, const auto& line) { return i < line.front().segmentID; });
            if (after == lines.begin()) return std::nullopt;
            return answer(static_cast<std::size_t>(after - lines.begin() - 1));
        }
        // Here the lines' id ranges interleave, so each line is searched in turn until one has the
        // id.
        for (std::size_t l = 0; l < lines.size(); ++l)
            if (auto found = answer(l)) return found;
        return std::nullopt;
    }
    const auto at = std::lower_bound(contexts_.begin(), contexts_.end(), id,
                                     [](const ContextEntry& e, std::int64_t i) { return e.id < i; });
    if (at == contexts_.end() || at->id != id) return std::nullopt;
    PieceSegment::Context context{at->line, std::nullopt};
    if (at->label >= 0) context.label = labels_[static_cast<std::size_t>(at->label)];
    return context;
}

// Gives back a copy of the settled layout, or builds one for this call without keeping it. Nothing
// comes back when there are no contexts.
std::optional<ContextLayout> SegmentTable::contextLayout() const {
    if (settled_) return settled_;
    if (contexts_.empty()) return std::nullopt;
    return buildContextLayout(nullptr, nullptr);
}

ContextLayout SegmentTable::buildContextLayout(std::vector<std::int64_t>* lineNumbers, WorkerPool* pool) const {
    const auto field = [this](const ContextEntry& e) {
        ContextLayout::Field f{e.id, std::nullopt};
        if (e.label >= 0) f.label = labels_[static_cast<std::size_t>(e.label)];
        return f;
    };
    if (std::is_sorted(contexts_.begin(), contexts_.end(),
                       [](const ContextEntry& a, const ContextEntry& b) { return a.line < b.line; })) {
        // In line order already (a table, row by row): each line is a run of the list, and the
        // runs are copied out in parallel.
        std::vector<std::size_t> starts;
        for (std::size_t i = 0; i < contexts_.size(); ++i)
            if (i == 0 || contexts_[i].line != contexts_[i - 1].line) starts.push_back(i);
        const std::size_t lines = starts.size();
        starts.push_back(contexts_.size());
        ContextLayout layout;
        layout.lines.resize(lines);
        // Number l in this list belongs to layout.lines[l]. contextOf reads it that way, so both
        // paths of this method must fill the two alike.
        if (lineNumbers) {
            lineNumbers->reserve(lineNumbers->size() + lines);
            for (std::size_t l = 0; l < lines; ++l) lineNumbers->push_back(contexts_[starts[l]].line);
        }
        const std::size_t parts = WorkerPool::partCount(pool, lines, 1024, 4);
        // The step is rounded up, so 10 lines in 4 parts are taken 3 at a time. Each range fills
        // its own lines and only reads the labels, so no lock is needed.
        WorkerPool::forRanges(pool, lines, (lines + parts - 1) / parts, [&](std::size_t begin, std::size_t end) {
            for (std::size_t l = begin; l < end; ++l) {
                auto& fields = layout.lines[l];
                fields.reserve(starts[l + 1] - starts[l]);
                for (std::size_t i = starts[l]; i < starts[l + 1]; ++i) fields.push_back(field(contexts_[i]));
            }
        });
        return layout;
    }
    // Entries are in ascending id order already; a stable sort by line keeps it within a line.
    std::vector<const ContextEntry*> sorted;
    sorted.reserve(contexts_.size());
    for (const ContextEntry& e : contexts_) sorted.push_back(&e);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const ContextEntry* a, const ContextEntry* b) { return a->line < b->line; });

    ContextLayout layout;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (i == 0 || sorted[i]->line != sorted[i - 1]->line) {
            // Sized once: a table has one line per row, and growing each would leave it half empty.
            std::size_t n = i + 1;
            while (n < sorted.size() && sorted[n]->line == sorted[i]->line) ++n;
            layout.lines.emplace_back().reserve(n - i);
            if (lineNumbers) lineNumbers->push_back(sorted[i]->line);
        }
        layout.lines.back().push_back(field(*sorted[i]));
    }
    return layout;
}

bool SegmentTable::hasReplacements(const ReplacementMap& replacements, std::string_view source) const {
    for (const auto& [id, list] : replacements) {
        if (list.empty()) continue;
        const auto s = sourceOf(id);
        if (s && *s == source) return true;
    }
    return false;
}

std::vector<ByteEdit> SegmentTable::byteEdits(const ReplacementMap& replacements, std::string_view source) const {
    std::vector<ByteEdit> edits;
    for (const auto& [id, list] : replacements) {
        if (list.empty()) continue;
        // An id the table doesn't know has no source and is passed over, just like one that
        // belongs to another source.
        const auto s = sourceOf(id);
        if (!s || *s != source) continue;
        const auto i = static_cast<std::size_t>(id);
        editsFor(list, segments_[i].text, pieces_.data() + firstPiece(i), firstPiece(i + 1) - firstPiece(i), extras_,
                 edits);
    }
    // The edits are in id order at this point, which need not be the order of the bytes.
    // ByteEdit::apply sorts them.
    dropRepeatedPreserveSpace(edits);
    return edits;
}

Bytes SegmentTable::applyEdits(const ReplacementMap& replacements, std::string_view source, std::string_view bytes,
                               WorkerPool* pool) const {
    return applyEdits(replacements, source, viewSource(bytes), pool);
}

Bytes SegmentTable::applyEdits(const ReplacementMap& replacements, std::string_view source, const ByteSource& bytes,
                               WorkerPool* pool) const {
    // The edits are made in id order, in parts on the pool. Where each edit starts after the one
    // before (a table: ids follow the bytes), that order is the one apply() sorts them into and
    // nothing repeats. Then each part writes its stretch of the copy, from its first edit to its
    // last, as it makes the edits, and the stretches go into the copy with the bytes between
    // them: a table has an edit for nearly every cell, and keeping them all until the copy is
    // written would cost more than the copy.
    const std::size_t count = static_cast<std::size_t>(nextID_);
    const auto listOf = [&](std::size_t i) -> ReplacementMap::List {
        const ReplacementMap::List list = replacements.listOf(static_cast<std::int64_t>(i));
        if (list.empty()) return list;
        const auto s = sourceOf(static_cast<std::int64_t>(i));
        return s && *s == source ? list : ReplacementMap::List();
    };
    const std::size_t parts = WorkerPool::partCount(pool, count, 4096, 4);
    const std::int64_t size = bytes.size;
    // A stretch is kept in blocks, so that it neither grows by copying nor leaves much room unused.
    constexpr std::size_t blockSize = std::size_t{64} << 10;
    // What one part of the ids yields: whether its edits were in byte order, where they begin and
    // end, and the output from its first applied edit to its last. The loop after the workers uses
    // this to place the stretch or to give up on the fast way.
    struct Part {
        bool any = false;
        bool ascending = true;
        std::int64_t firstStart = 0;
        std::int64_t lastStart = 0;
        // Applied from the start of the bytes on: the first applied edit's start and the last
        // one's end. The same edits apply from any cursor up to that start.
        bool applied = false;
        std::int64_t firstApplied = 0;
        std::int64_t appliedEnd = 0;
        std::vector<std::unique_ptr<std::uint8_t[]>> blocks;
        std::size_t length = 0;
        // Where the bytes before its stretch begin in the source and in the copy.
        std::int64_t from = 0;
        std::size_t at = 0;

        std::uint8_t* room(std::size_t& available) {
            // A new block is needed exactly when the earlier ones are full. With 70000 bytes kept,
            // two blocks of 65536 leave 61072 free, and writing goes on at offset 4464 of the
            // second.
            if (length == blocks.size() * blockSize) blocks.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(blockSize));
            available = blocks.size() * blockSize - length;
            return blocks.back().get() + (blockSize - available);
        }
        void append(const std::uint8_t* data, std::size_t n) {
            while (n > 0) {
                std::size_t available = 0;
                std::uint8_t* to = room(available);
                const std::size_t step = std::min(n, available);
                std::memcpy(to, data, step);
                length += step;
                data += step;
                n -= step;
            }
        }
        void appendSource(const ByteSource::Reader& read, std::int64_t from, std::int64_t to) {
            while (from < to) {
                std::size_t available = 0;
                std::uint8_t* at = room(available);
                const std::int64_t stop = std::min(to, from + static_cast<std::int64_t>(available));
                read(at, from, stop);
                length += static_cast<std::size_t>(stop - from);
                from = stop;
            }
        }
    };
    std::vector<Part> partList(parts);
    WorkerPool::forEach(pool, parts, [&](std::size_t k) {
        Part& part = partList[k];
        const ByteSource::Reader read = bytes.reader();
        // A part can't know where the one before it ends, so it counts from 0. The check after the
        // workers finds out whether its first applied edit lies behind that end.
        std::int64_t cursor = 0;
        const auto emit = [&](const ByteRange& range, std::string&& replacement) {
            // Two edits with the same start don't count as ascending: their order could need
            // sorting, or one could be a repeated attribute that has to be dropped.
            if (part.any) part.ascending = part.ascending && part.lastStart < range.start;
            else part.firstStart = range.start;
            part.any = true;
            part.lastStart = range.start;
            // Once the order is broken this part's output won't be used, so no more of it is made.
            if (!part.ascending || !applies(range, cursor, size)) return;
            // The bytes before the first applied edit stay out of the stretch, because where they
            // begin depends on the earlier parts. They are read when the copy is put together.
            if (!part.applied) part.firstApplied = range.start;
            else part.appendSource(read, cursor, range.start);
            part.applied = true;
            part.append(reinterpret_cast<const std::uint8_t*>(replacement.data()), replacement.size());
            cursor = range.end;
        };
        // The parts meet without a gap or overlap: 10 ids in 4 parts are split at 2, 5 and 7.
        for (std::size_t i = count * k / parts; i < count * (k + 1) / parts; ++i)
            if (const ReplacementMap::List list = listOf(i); !list.empty())
                editsFor(list, segments_[i].text, pieces_.data() + firstPiece(i), firstPiece(i + 1) - firstPiece(i),
                         extras_, emit);
        part.appliedEnd = cursor;
    });

    std::int64_t cursor = 0;
    std::size_t at = 0;
    const Part* last = nullptr;
    for (Part& part : partList) {
        part.from = cursor;
        part.at = at;
        if (!part.any) continue;
        // Gives up the stretches when a part was out of order, when its first edit doesn't start
        // after the last one before it, or when its first applied edit starts inside bytes already
        // replaced. The edits are then collected and sorted instead.
        if (!part.ascending || (last && last->lastStart >= part.firstStart) || (part.applied && part.firstApplied < cursor)) {
            // Frees the stretches before the slower way builds its own list of edits and the copy.
            partList.clear();
            return ByteEdit::apply(byteEdits(replacements, source), bytes);
        }
        last = &part;
        if (!part.applied) continue;
        // A part takes up the untouched bytes before it and its stretch. With the cursor at 100, a
        // first applied edit at 130 and a stretch of 50 bytes, `at` grows by 80.
        at += static_cast<std::size_t>(part.firstApplied - cursor) + part.length;
        cursor = part.appliedEnd;
    }
    const std::size_t total = at + static_cast<std::size_t>(size - cursor);

    // The copy is made at its exact size: callers often keep it until an export ends.
    Bytes out;
    reserveLarge(out, total, pool);
    out.resize(total);
    // Each part writes to its own section of the output, from part.at on, so the copying needs no
    // lock.
    WorkerPool::forEach(pool, parts, [&](std::size_t k) {
        Part& part = partList[k];
        if (!part.applied) return;
        std::uint8_t* to = out.data() + part.at;
        if (part.from < part.firstApplied) bytes.reader()(to, part.from, part.firstApplied);
        to += part.firstApplied - part.from;
        for (std::size_t b = 0; b < part.blocks.size(); ++b) {
            // All blocks but the last are full; the last holds what remains of the length.
            const std::size_t n = std::min(blockSize, part.length - b * blockSize);
            std::memcpy(to, part.blocks[b].get(), n);
            to += n;
            // Released as soon as it is copied, so the stretches shrink while the output is being
            // filled.
            part.blocks[b].reset();
        }
    });
    if (cursor < size) bytes.reader()(out.data() + at, cursor, size);
    return out;
}

// Makes the edits of a segment that isn't in a table. It packs the pieces with extras of its own
// and goes through the same editsFor, so the result can't drift from that of a stored segment.
std::vector<ByteEdit> SegmentTable::pieceEdits(const std::vector<Replacement>& replacements, const PieceSegment& segment) {
    std::vector<StoredPiece> stored;
    PieceExtras extras;
    stored.reserve(segment.pieces.size());
    for (const Piece& piece : segment.pieces)
        stored.push_back(pack(piece, static_cast<std::int64_t>(piece.text.size()), segment.pieces.size() == 1, extras));
    const std::u16string text = segment.text();
    std::vector<ByteEdit> edits;
    editsFor(replacements, text, stored.data(), stored.size(), extras, edits);
    dropRepeatedPreserveSpace(edits);
    return edits;
}

SegmentTable::StoredPiece SegmentTable::pack(const Piece& piece, std::int64_t length, bool alone, PieceExtras& extras) {
    static_assert(sizeof(StoredPiece) == 16, "one per table cell");
    StoredPiece p;
    const ByteRange raw = piece.raw.value_or(ByteRange{});
    if (piece.raw) p.flags |= StoredPiece::hasRaw;
    // Wrapping arithmetic: even a reversed or extreme range comes back as it was given.
    const auto rawSize = static_cast<std::int64_t>(static_cast<std::uint64_t>(raw.end) - static_cast<std::uint64_t>(raw.start));
    const bool wide = overflowsStoredPiece(piece, length, alone, StoredPiece::startBits);
    if (!wide) {
        p.rawStart = static_cast<std::uint64_t>(raw.start);
        p.rawSize = static_cast<std::uint32_t>(rawSize);
        // The slot has two uses: among several pieces it holds the piece's length, while for a
        // lone one it takes an index into the extras at the end.
        if (!alone) p.slot = static_cast<std::uint32_t>(length);
    } else {
        p.flags |= StoredPiece::wide;
        // In a wide piece rawSize isn't a size but the position of its entry in extras.wide, which
        // has the real start, size and length.
        p.rawSize = static_cast<std::uint32_t>(extras.wide.size());
        extras.wide.push_back({raw.start, rawSize, length, 0});
    }
    std::uint32_t extra = 0;
    const PieceEncoding& e = piece.encoding;
    p.kind = static_cast<std::uint64_t>(e.kind());
    switch (e.kind()) {
        case PieceEncoding::Kind::markupAttribute:
            if (const auto quote = e.quote()) {
                p.byte = *quote;
                p.flags |= StoredPiece::hasQuote;
            }
            break;
        case PieceEncoding::Kind::csvField:
        case PieceEncoding::Kind::rtfText:
            // rtfText keeps its \ucN and control-word flag in the same two fields.
            p.byte = e.delimiter();
            if (e.quoted()) p.flags |= StoredPiece::quoted;
            break;
        case PieceEncoding::Kind::wrappedMarkupText:
            // The cells of one sheet part share their wrapper, and come one after another.
            if (extras.wrappers.empty() || !(extras.wrappers.back() == e)) extras.wrappers.push_back(e);
            extra = static_cast<std::uint32_t>(extras.wrappers.size() - 1);
            break;
        default:
            break;
    }
    if (piece.preserveSpaceInsertionPoint) {
        p.flags |= StoredPiece::hasInsertionPoint;
        // The insertion entry takes over the wrapper's index, and `extra` then points to the
        // insertion. A piece with both is read in two steps, from the piece to its insertion and
        // from there to its wrapper.
        extras.insertions.push_back({*piece.preserveSpaceInsertionPoint, extra});
        extra = static_cast<std::uint32_t>(extras.insertions.size() - 1);
    }
    // Among several pieces, one with an index to keep was made wide above, so a narrow one has
    // nothing to lose here.
    if (wide) extras.wide.back().extra = extra;
    else if (alone) p.slot = extra;
    return p;
}

// The reverse of pack(): a field or flag given a new meaning there has to be read the same way
// here.
PieceEncoding SegmentTable::encodingOf(const StoredPiece& p, const PieceExtras& extras) {
    switch (p.encodingKind()) {
        case PieceEncoding::Kind::markupAttribute:
            return PieceEncoding::markupAttribute(p.has(StoredPiece::hasQuote) ? std::optional(p.value()) : std::nullopt);
        case PieceEncoding::Kind::csvField:
            return PieceEncoding::csvField(p.has(StoredPiece::quoted), p.value());
        case PieceEncoding::Kind::rtfText:
            return PieceEncoding::rtfText(p.value(), p.has(StoredPiece::quoted));
        case PieceEncoding::Kind::wrappedMarkupText:
            return extras.wrapper(p);
        case PieceEncoding::Kind::verbatim:
            return PieceEncoding::verbatim();
        case PieceEncoding::Kind::markupText:
            return PieceEncoding::markupText();
        case PieceEncoding::Kind::jsonString:
            return PieceEncoding::jsonString();
        case PieceEncoding::Kind::jsonNumber:
            return PieceEncoding::jsonNumber();
        case PieceEncoding::Kind::encodedWord:
            return PieceEncoding::encodedWord();
    }
    return PieceEncoding::verbatim();
}

std::string SegmentTable::encodedBytes(const StoredPiece& piece, std::u16string_view text, const PieceExtras& extras) {
    const std::uint8_t delimiter = piece.value();
    // A delimiter from 0x80 up is more than one byte in UTF-8, so a comparison byte by byte would
    // miss it. Such fields take the general way, as do the other kinds.
    if (piece.encodingKind() != PieceEncoding::Kind::csvField || delimiter >= 0x80) return unicode::toUtf8(encodingOf(piece, extras).encode(text));
    // A CSV field straight to UTF-8: an ASCII delimiter, quote or line break is the same byte in
    // either form, so the quoting decision and the doubled quotes come out as encode() makes them.
    std::string bytes = unicode::toUtf8(text);
    const auto quotable = [delimiter](char c) {
        return c == static_cast<char>(delimiter) || c == '"' || c == '\n' || c == '\r';
    };
    // With a semicolon as delimiter, a,b is returned as it is, while a;b goes on to be quoted.
    if (!piece.has(StoredPiece::quoted) && std::none_of(bytes.begin(), bytes.end(), quotable)) return bytes;
    std::string quoted;
    quoted.reserve(bytes.size() + 2);
    quoted.push_back('"');
    for (const char c : bytes) {
        if (c == '"') quoted.push_back('"');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return quoted;
}

void SegmentTable::editsFor(std::span<const Replacement> replacements, std::u16string_view text,
                            const StoredPiece* pieces, std::size_t count, const PieceExtras& extras,
                            std::vector<ByteEdit>& edits) {
    editsFor(replacements, text, pieces, count, extras,
             [&edits](const ByteRange& range, std::string&& bytes) { edits.push_back(ByteEdit{range, std::move(bytes)}); });
}

// Calls emit with the new bytes of each piece that a replacement touches. A replacement across
// several pieces puts its text into one of them, its owner, and only removes text from the others:
// with pieces "Anna " and "Smith", replacing 0 to 10 by "X" makes the first "X" and the second
// empty.
template <typename Emit>
void SegmentTable::editsFor(std::span<const Replacement> replacements, std::u16string_view text,
                            const StoredPiece* pieces, std::size_t count, const PieceExtras& extras,
                            Emit&& emit) {
    if (replacements.empty() || count == 0) return;

    struct Sorted {
        const Replacement* replacement;
        std::int64_t start;
        std::int64_t end;
        std::size_t owner;  // piece index, or count for none
    };
    // Most segments are one table cell with one replacement: room for a few on the stack.
    constexpr std::size_t inPlace = 4;
    std::array<Sorted, inPlace> local;
    std::vector<Sorted> spilled;
    Sorted* sorted = local.data();
    if (replacements.size() > inPlace) {
        spilled.resize(replacements.size());
        sorted = spilled.data();
    }
    const std::size_t n = replacements.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Replacement& r = replacements[i];
        // The end is kept from falling before the start, so a negative length becomes an empty
        // span, which is skipped below. `count` as owner means none has been found yet.
        sorted[i] = {&r, r.span.location, std::max(saturatedEnd(r.span), r.span.location), count};
    }
    if (n > 1)
        std::stable_sort(sorted, sorted + n, [](const Sorted& a, const Sorted& b) {
            if (a.replacement->span.location != b.replacement->span.location)
                return a.replacement->span.location < b.replacement->span.location;
            return a.replacement->span.length < b.replacement->span.length;
        });

    // One piece spans the whole text and owns every replacement that reaches into it.
    std::vector<std::int64_t> starts;
    std::vector<std::int64_t> maxEnd;
    if (count > 1) {
        starts.assign(count + 1, 0);
        // Sums up the lengths, so piece k covers starts[k] to starts[k + 1]: lengths 5, 0 and 7
        // give 0, 5, 5, 12.
        for (std::size_t k = 0; k < count; ++k) starts[k + 1] = starts[k] + extras.length(pieces[k], false, 0);

        // Owner: the first piece with source bytes and text that shares a code unit with it.
        for (std::size_t i = 0; i < n; ++i) {
            Sorted& r = sorted[i];
            if (r.end <= r.start) continue;
            std::size_t k =
                static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end() - 1, r.start) - starts.begin());
            // The search gives the first piece that begins after the replacement does, so the one
            // before it is where the replacement begins.
            k = k == 0 ? 0 : k - 1;
            for (; k < count && starts[k] < r.end; ++k) {
                // A piece without source bytes can't show the text, so ownership passes to the
                // next one that the replacement reaches. If there is none, the text is not
                // written.
                if (pieces[k].has(StoredPiece::hasRaw) && starts[k + 1] > starts[k] && r.start < starts[k + 1]) {
                    r.owner = k;
                    break;
                }
            }
        }

        // Running maximum of replacement ends, to skip replacements that end before a piece.
        maxEnd.resize(n);
        // Ends need not ascend with the starts. For 0 to 20 and 2 to 4 the maximum stays 20, so
        // the long replacement isn't skipped too early because of the short one.
        for (std::size_t i = 0; i < n; ++i) maxEnd[i] = std::max(i == 0 ? INT64_MIN : maxEnd[i - 1], sorted[i].end);
    }

    std::size_t first = 0;
    std::int64_t pieceStart = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const StoredPiece& piece = pieces[k];
        const std::int64_t pieceEnd = pieceStart + extras.length(piece, count == 1, static_cast<std::int64_t>(text.size()));
        const std::int64_t start0 = pieceStart;
        // Moves on before the checks that may skip this piece, so the next one still starts in the
        // right place.
        pieceStart = pieceEnd;
        // maxEnd is filled only for several pieces. With one, `first` stays 0 and all replacements
        // are looked at.
        if (count > 1)
            while (first < n && maxEnd[first] <= start0) ++first;
        if (!piece.has(StoredPiece::hasRaw) || pieceEnd <= start0) continue;

        const std::u16string_view pieceText =
            text.substr(static_cast<std::size_t>(start0), static_cast<std::size_t>(pieceEnd - start0));
        std::u16string newText;
        bool touched = false;
        std::int64_t cursor = start0;
        for (std::size_t i = first; i < n && sorted[i].start < pieceEnd; ++i) {
            const Sorted& r = sorted[i];
            // Shorter replacements between `first` and here may end before this piece, and empty
            // ones change nothing.
            if (r.end <= r.start || r.end <= start0) continue;
            if (!touched) newText.reserve(pieceText.size() + r.replacement->text.size());
            touched = true;
            const std::int64_t start = std::max(r.start, start0);
            if (cursor < start)
                newText.append(pieceText.substr(static_cast<std::size_t>(cursor - start0),
                                                static_cast<std::size_t>(start - cursor)));
            // Where replacements overlap, both texts are written and the source text under either
            // is left out: in "abcdef", X for 1 to 3 and Y for 2 to 5 give "aXYf".
            if (count == 1 || r.owner == k) newText += r.replacement->text.view();
            // Doesn't move back for a replacement that lies inside an earlier, longer one, and
            // stops at the end of the piece.
            cursor = std::max(cursor, std::min(r.end, pieceEnd));
        }
        // A piece that no replacement reaches gets no edit, so its source bytes stay exactly as
        // they were.
        if (!touched) continue;
        newText.append(pieceText.substr(static_cast<std::size_t>(cursor - start0)));
        // A replacement may begin or end between the halves of a surrogate pair. The half left
        // over has no UTF-8 form and is repaired before encoding.
        if (std::any_of(newText.begin(), newText.end(), [](char16_t c) { return unicode::isSurrogate(c); }))
            newText = unicode::repairSurrogates(newText);
        // The edit covers the piece's whole byte range, as positions inside the text aren't mapped
        // to single bytes. The unchanged text around a replacement is therefore encoded anew as
        // well.
        emit(extras.raw(piece), encodedBytes(piece, newText, extras));

        // White space at either end of the new text calls for the attribute. It is emitted for
        // each such piece, so pieces that share an insertion point repeat it, and the callers have
        // to deal with the repeats.
        if (piece.has(StoredPiece::hasInsertionPoint) && !newText.empty()) {
            const bool leading = unicode::isWhiteSpace(unicode::scalarAt(newText, 0));
            const bool trailing = unicode::isWhiteSpace(unicode::scalarBefore(newText, newText.size()));
            if (leading || trailing)
                emit(ByteRange{extras.insertionPoint(piece), extras.insertionPoint(piece)}, std::string(preserveSpaceAttribute));
        }
    }
}

}  // namespace tarnwick
