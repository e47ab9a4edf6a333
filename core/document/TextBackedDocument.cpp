#include "core/document/TextBackedDocument.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "core/document/Unicode.hpp"
#include "core/document/WorkerPool.hpp"

namespace tarnwick {

TextBackedDocument::TextBackedDocument(TextEncoding encoding, Bytes bom, std::string utf8, SegmentTable table,
                                       bool markup)
    : encoding_(encoding), bom_(std::move(bom)), bytes_(std::move(utf8)), table_(std::move(table)), markup_(markup) {
    table_.settleContexts(WorkerPool::shared().get());
}

std::shared_ptr<TextBackedDocument> TextBackedDocument::makeTable(TextEncoding encoding, Bytes bom, std::string utf8,
                                                                  SegmentTable table,
                                                                  const std::vector<std::int64_t>& unspelled) {
    std::shared_ptr<TextBackedDocument> document(
        new TextBackedDocument(encoding, std::move(bom), std::move(utf8), std::move(table), false));
    document->holdAsCells(unspelled);
    return document;
}

std::shared_ptr<TextBackedDocument> TextBackedDocument::make(const DecodedText& decoded,
                                                             std::vector<PieceSegment> segments) {
    SegmentTable table;
    table.addAll(std::move(segments), "");
    return make(decoded.encoding, decoded.bom, unicode::toUtf8(decoded.string), std::move(table));
}

std::shared_ptr<TextBackedDocument> TextBackedDocument::make(TextEncoding encoding, Bytes bom, std::string utf8,
                                                             SegmentTable table, bool markup) {
    return std::shared_ptr<TextBackedDocument>(
        new TextBackedDocument(encoding, std::move(bom), std::move(utf8), std::move(table), markup));
}

const TableLayout* TextBackedDocument::tableLayout() const {
    const auto& layout = table_.tableLayout();
    return layout ? &*layout : nullptr;
}

ByteSource TextBackedDocument::paragraphBytes() const {
    const Paragraphs& p = *paragraphs_;
    const std::vector<Segment>& segments = table_.segments();
    return ByteSource{p.size, [&p, &segments] {
                          // Ranges come in ascending order, so each paragraph is encoded once per
                          // reader, when first reached.
                          return ByteSource::Reader([&p, &segments, encoded = std::make_shared<std::pair<std::size_t, std::string>>(
                                                                        SIZE_MAX, std::string())](
                                                        std::uint8_t* out, std::int64_t from, std::int64_t to) {
                              std::int64_t at = from;
                              while (at < to) {
                                  // The last paragraph starting at or before `at`, and the one after it.
                                  const auto next = static_cast<std::size_t>(
                                      std::upper_bound(p.starts.begin(), p.starts.end(), at) - p.starts.begin());
                                  if (next > 0) {
                                      const std::size_t i = next - 1;
                                      const std::int64_t end = p.starts[i] + (p.before[i + 1] - p.before[i]);
                                      if (at < end) {
                                          if (encoded->first != i) *encoded = {i, unicode::toUtf8(segments[i].text)};
                                          const std::int64_t stop = std::min(to, end);
                                          std::memcpy(out, encoded->second.data() + (at - p.starts[i]),
                                                      static_cast<std::size_t>(stop - at));
                                          out += stop - at;
                                          at = stop;
                                          continue;
                                      }
                                  }
                                  // Between paragraphs: every paragraph before `at` lies wholly before it.
                                  const std::int64_t gapEnd = next < p.starts.size() ? p.starts[next] : p.size;
                                  const std::int64_t stop = std::min(to, gapEnd);
                                  std::memcpy(out, p.between.data() + (at - p.before[next]), static_cast<std::size_t>(stop - at));
                                  out += stop - at;
                                  at = stop;
                              }
                          });
                      }};
}

namespace {

// Writes a cell's text as the bytes it was read from: in UTF-8, and for a quoted field in quotes
// with its inner quotes doubled. `out` has room for them; returns their end.
std::uint8_t* spellCell(std::u16string_view text, bool quoted, std::uint8_t* out) {
    if (quoted) *out++ = '"';
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Outside quotes, eight ASCII units at a time while there are: most cells are ASCII.
        if (!quoted) {
            for (; text.size() - i >= 8; i += 8, out += 8) {
                char16_t any = 0;
                for (std::size_t k = 0; k < 8; ++k) any |= text[i + k];
                if (any >= 0x80) break;
                for (std::size_t k = 0; k < 8; ++k) out[k] = static_cast<std::uint8_t>(text[i + k]);
            }
            if (i == text.size()) break;
        }
        const char16_t c = text[i];
        if (c < 0x80) {
            *out++ = static_cast<std::uint8_t>(c);
            if (quoted && c == U'"') *out++ = '"';
            continue;
        }
        std::size_t n = 0;
        out = unicode::writeUtf8(unicode::scalarAt(text, i, &n), out);
        i += n - 1;
    }
    if (quoted) *out++ = '"';
    return out;
}

}  // namespace

void TextBackedDocument::holdAsCells(const std::vector<std::int64_t>& unspelled) {
    const std::size_t count = table_.segments().size();
    const auto size = static_cast<std::int64_t>(bytes_.size());
    Cells cells;
    cells.size = size;
    if (!unspelled.empty()) {
        cells.unspelled.resize(count);
        for (const std::int64_t id : unspelled)
            if (id >= 0 && static_cast<std::size_t>(id) < count) cells.unspelled[static_cast<std::size_t>(id)] = true;
    }
    // The cells must lie in order, apart, inside the bytes.
    cells.spelledBefore.reserve(count / Cells::stride + 1);
    std::int64_t total = 0;
    std::int64_t end = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (i % Cells::stride == 0) cells.spelledBefore.push_back(total);
        const ByteRange range = table_.firstPieceRange(i);
        if (range.start < end || range.end < range.start || range.end > size) return;
        if (cells.spelled(i)) total += range.length();
        end = range.end;
    }
    if (count % Cells::stride == 0) cells.spelledBefore.push_back(total);
    cells.between.resize(static_cast<std::size_t>(size - total));
    char* to = cells.between.data();
    std::int64_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (!cells.spelled(i)) continue;
        const ByteRange range = table_.firstPieceRange(i);
        std::memcpy(to, bytes_.data() + at, static_cast<std::size_t>(range.start - at));
        to += range.start - at;
        at = range.end;
    }
    std::memcpy(to, bytes_.data() + at, static_cast<std::size_t>(size - at));
    std::string().swap(bytes_);
    cells_ = std::move(cells);
}

ByteSource TextBackedDocument::cellBytes() const {
    // Each reader remembers the first cell that does not end before its last position, as ranges
    // come in ascending order: it walks on to the next position, or finds it by halving when far.
    struct Reader {
        const Cells* cells = nullptr;
        const SegmentTable* table = nullptr;
        std::size_t count = 0;
        std::size_t next = 0;
        ByteRange range;  // of cell `next`; empty at the end past the last cell
        std::int64_t spelledBefore = 0;  // the spelled cells' bytes before `next`
        std::size_t spelledCell = SIZE_MAX;  // the cell in `spelling`, for one read in parts
        std::string spelling;

        void moveTo(std::size_t i) {
            next = i;
            range = next < count ? table->firstPieceRange(next) : ByteRange{cells->size, cells->size};
        }
        void seek(std::int64_t at) {
            if (range.end > at) return;
            const auto endsBy = [&](std::size_t i) { return table->firstPieceRange(i).end <= at; };
            if (next + Cells::stride < count && endsBy(next + Cells::stride)) {
                std::size_t low = next + Cells::stride + 1;
                std::size_t high = count;
                while (low < high) {
                    const std::size_t middle = low + (high - low) / 2;
                    if (endsBy(middle)) low = middle + 1;
                    else high = middle;
                }
                spelledBefore = cells->spelledBefore[low / Cells::stride];
                moveTo(low / Cells::stride * Cells::stride);
            }
            while (next < count && range.end <= at) {
                if (cells->spelled(next)) spelledBefore += range.length();
                moveTo(next + 1);
            }
        }
        void operator()(std::uint8_t* out, std::int64_t from, std::int64_t to) {
            std::int64_t at = from;
            while (at < to) {
                seek(at);
                if (next < count && cells->spelled(next) && range.start <= at) {
                    const std::int64_t stop = std::min(to, range.end);
                    const SegmentText& text = table->segments()[next].text;
                    const bool quoted = table->firstPieceQuoted(next);
                    if (at == range.start && stop == range.end) {
                        [[maybe_unused]] const std::uint8_t* end = spellCell(text, quoted, out);
                        assert(end == out + range.length());
                    } else {
                        if (spelledCell != next) {
                            spelling.resize(static_cast<std::size_t>(range.length()));
                            spellCell(text, quoted, reinterpret_cast<std::uint8_t*>(spelling.data()));
                            spelledCell = next;
                        }
                        std::memcpy(out, spelling.data() + (at - range.start), static_cast<std::size_t>(stop - at));
                    }
                    out += stop - at;
                    at = stop;
                    continue;
                }
                // Between spelled cells; an unspelled cell's bytes are held there too.
                const std::int64_t stop = std::min(to, next < count && cells->spelled(next) ? range.start : range.end);
                std::memcpy(out, cells->between.data() + (at - spelledBefore), static_cast<std::size_t>(stop - at));
                out += stop - at;
                at = stop;
            }
        }
    };
    return ByteSource{cells_->size, [this] {
                          Reader reader;
                          reader.cells = &*cells_;
                          reader.table = &table_;
                          reader.count = table_.segments().size();
                          reader.moveTo(0);
                          return ByteSource::Reader(std::move(reader));
                      }};
}

ByteSource TextBackedDocument::byteSource() const {
    if (paragraphs_) return paragraphBytes();
    if (cells_) return cellBytes();
    return ByteSource{static_cast<std::int64_t>(bytes_.size()), [this] {
                          return ByteSource::Reader([this](std::uint8_t* out, std::int64_t from, std::int64_t to) {
                              std::memcpy(out, bytes_.data() + from, static_cast<std::size_t>(to - from));
                          });
                      }};
}

std::string TextBackedDocument::bytes() const {
    if (!paragraphs_ && !cells_) return bytes_;
    const ByteSource source = byteSource();
    std::string out(static_cast<std::size_t>(source.size), '\0');
    if (!out.empty()) source.reader()(reinterpret_cast<std::uint8_t*>(out.data()), 0, source.size);
    return out;
}

Bytes TextBackedDocument::render(const ReplacementMap& replacements, const RenderOptions& options) const {
    (void)options;
    WorkerPool* pool = WorkerPool::shared().get();
    Bytes edited = paragraphs_ || cells_ ? table_.applyEdits(replacements, "", byteSource(), pool)
                                         : table_.applyEdits(replacements, "", bytes_, pool);
    if (encoding_ == TextEncoding::utf8 && isWellFormedUtf8(byteView(edited))) {
        // Decoding and encoding again would give these very bytes. The copy is kept until the
        // export ends, so the byte-order mark goes in front without growing it to twice its size.
        if (bom_.empty()) return edited;
        Bytes copy;
        copy.reserve(bom_.size() + edited.size());
        copy.insert(copy.end(), bom_.begin(), bom_.end());
        copy.insert(copy.end(), edited.begin(), edited.end());
        return copy;
    }
    std::u16string text = unicode::fromUtf8(byteView(edited));
    if (markup_ && (encoding_ == TextEncoding::windows1252 || encoding_ == TextEncoding::isoLatin1)) {
        // Only rewritten pieces can hold characters beyond the file's encoding (a reference the
        // reader resolved), and those lie in text and attribute values, where references are
        // read again.
        const auto fits = [this](std::u16string_view c) { return encodeStrictly(c, encoding_).has_value(); };
        text = referencingUnfit(text, fits);
    }
    return DecodedText::encode(text, encoding_, bom_);
}

std::optional<std::u16string> TextBackedDocument::outputText(const Bytes& rendered) const {
    return DecodedText::decode(rendered).string;
}

std::optional<MaskableDocument::TextPieces> TextBackedDocument::outputTextPieces(const Bytes& rendered) const {
    const std::optional<std::string_view> utf8 = wellFormedUtf8Text(byteView(rendered));
    if (!utf8) return MaskableDocument::outputTextPieces(rendered);
    WorkerPool* pool = WorkerPool::shared().get();
    const std::size_t perRound = pool->threadCount() + 1;
    return TextPieces([text = *utf8, at = std::size_t{0}, pool, perRound,
                       slices = std::vector<std::string_view>(), decoded = std::vector<std::u16string>()](
                          std::u16string& out, std::size_t units) mutable {
        if (at >= text.size()) return false;
        // A byte gives at most one unit; a piece ends where a character begins. A large piece is
        // decoded in slices, a slice for each thread at a time, so that no second copy of it is held.
        const std::size_t last = std::min(text.size(), at + std::max<std::size_t>(units, 1));
        while (at < last) {
            slices.clear();
            while (at < last && slices.size() < perRound) {
                std::size_t end = std::min(last, at + (std::size_t{1} << 16));
                while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
                slices.push_back(text.substr(at, end - at));
                at = end;
            }
            decoded.resize(slices.size());
            WorkerPool::forEach(pool, slices.size(), [&](std::size_t k) { unicode::fromUtf8(slices[k], decoded[k]); });
            for (std::size_t k = 0; k < slices.size(); ++k) out += decoded[k];
        }
        return true;
    });
}

// ---- PlainTextFormat ---------------------------------------------------------------

namespace {

struct Paragraph {
    std::size_t start;
    std::size_t end;
    std::int64_t line;
};

// The paragraphs of UTF-8 bytes, in one pass over the lines.
std::vector<Paragraph> paragraphsOf(std::string_view bytes, std::int64_t firstLine) {
    std::vector<Paragraph> paragraphs;
    const std::size_t n = bytes.size();
    constexpr std::size_t none = std::string_view::npos;
    std::size_t open = none;  // where the paragraph being read starts
    std::int64_t openLine = 0;

    const auto close = [&](std::size_t end) {
        if (open == none) return;
        const std::size_t start = open;
        open = none;
        if (start < end) paragraphs.push_back({start, end, openLine});
    };

    std::int64_t line = 0;
    std::size_t lineStart = 0;
    while (true) {
        std::size_t lineEnd = bytes.find('\n', lineStart);
        const bool last = lineEnd == std::string_view::npos;
        lineEnd = last ? n : lineEnd + 1;
        bool blank = true;
        for (std::size_t i = lineStart; i < lineEnd; ++i) {
            const char c = bytes[i];
            if (c != '\t' && c != '\n' && c != '\r' && c != ' ') {
                blank = false;
                break;
            }
        }
        if (blank) {
            close(lineStart);
        } else if (open == none) {
            open = lineStart;
            openLine = line + firstLine;
        }
        if (last) break;
        lineStart = lineEnd;
        ++line;
    }
    close(n);
    return paragraphs;
}

// A paragraph's segment; its text, when empty, is kept elsewhere.
PieceSegment segmentOf(const Paragraph& p, std::u16string text) {
    PieceSegment segment;
    segment.pieces.push_back(Piece{ByteRange{static_cast<std::int64_t>(p.start), static_cast<std::int64_t>(p.end)},
                                   std::move(text), PieceEncoding::verbatim(), std::nullopt});
    segment.location = SegmentLocation::line(p.line);
    segment.order = static_cast<std::int64_t>(p.start);
    return segment;
}

}  // namespace

PlainTextFormat::PlainTextFormat()
    : BasicFormat("text", "Plain text and Markdown",
                  {"txt", "text", "md", "markdown", "mdown", "rst", "org", "log", "srt", "vtt", "yaml", "yml", "toml",
                   "ini", "cfg", "conf", "env", "sql", "tex"}) {}

std::shared_ptr<MaskableDocument> PlainTextFormat::open(Bytes data, std::string_view extension) const {
    (void)extension;
    // Text already in UTF-8 is read where it lies: a copy would be a second file's worth of fresh
    // pages, made on this thread while the others are still busy making the detectors.
    if (const std::optional<std::string_view> text = wellFormedUtf8Text(byteView(data))) {
        Bytes bom(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(data.size() - text->size()));
        return makeDocument(*text, TextEncoding::utf8, std::move(bom), nullptr);
    }
    DecodedUtf8 decoded = decodeToUtf8(data);
    data = Bytes();
    return makeDocument(std::move(decoded));
}

std::shared_ptr<TextBackedDocument> PlainTextFormat::makeDocument(const DecodedText& decoded) {
    // toUtf8 writes U+FFFD for an unpaired surrogate: its bytes are well-formed.
    return makeDocument(DecodedUtf8{unicode::toUtf8(decoded.string), decoded.encoding, decoded.bom});
}

std::shared_ptr<TextBackedDocument> PlainTextFormat::makeDocument(DecodedUtf8 decoded) {
    return makeDocument(decoded.bytes, decoded.encoding, std::move(decoded.bom), &decoded.bytes);
}

std::shared_ptr<TextBackedDocument> PlainTextFormat::makeDocument(std::string_view utf8, TextEncoding encoding, Bytes bom,
                                                                  std::string* owner) {
    assert(isWellFormedUtf8(utf8));
    const std::vector<Paragraph> found = paragraphsOf(utf8, 1);
    // The texts are decoded side by side in parts of about equal size, each written into shared
    // blocks of its own: filing them below copies nothing, and the blocks' fresh memory is first
    // touched on many threads instead of one.
    WorkerPool* pool = WorkerPool::shared().get();
    std::vector<PieceSegment> paragraphs(found.size());
    std::vector<SegmentText> texts(found.size());
    const std::size_t parts = WorkerPool::partCount(pool, utf8.size(), std::size_t{1} << 18, 2);
    WorkerPool::forEach(pool, parts, [&](std::size_t k) {
        const auto firstAt = [&](std::size_t part) {
            const std::size_t at = utf8.size() * part / parts;
            return static_cast<std::size_t>(
                std::lower_bound(found.begin(), found.end(), at, [](const Paragraph& p, std::size_t a) { return p.start < a; }) -
                found.begin());
        };
        SegmentText::Writer writer;
        std::u16string text;
        for (std::size_t i = firstAt(k), end = firstAt(k + 1); i < end; ++i) {
            const Paragraph& p = found[i];
            unicode::fromUtf8(std::string_view(utf8).substr(p.start, p.end - p.start), text);
            texts[i] = writer.add(text);
            paragraphs[i] = segmentOf(p, {});
        }
    });
    // Well-formed UTF-8 is what the paragraphs' texts encode back to, byte for byte: the file
    // need not be held a second time beside them.
    std::optional<TextBackedDocument::Paragraphs> held = TextBackedDocument::Paragraphs{};
    held->size = static_cast<std::int64_t>(utf8.size());
    held->starts.reserve(paragraphs.size());
    held->before.reserve(paragraphs.size() + 1);
    std::int64_t cursor = 0;
    std::int64_t inside = 0;
    for (const PieceSegment& paragraph : paragraphs) {
        const ByteRange raw = *paragraph.pieces.front().raw;
        held->between.append(utf8, static_cast<std::size_t>(cursor), static_cast<std::size_t>(raw.start - cursor));
        held->starts.push_back(raw.start);
        held->before.push_back(inside);
        inside += raw.end - raw.start;
        cursor = raw.end;
    }
    held->before.push_back(inside);
    held->between.append(utf8.substr(static_cast<std::size_t>(cursor)));
    held->between.shrink_to_fit();
    SegmentTable table;
    table.addAll(std::move(paragraphs), std::move(texts), "");
    std::string bytes;
    if (table.segments().size() == held->starts.size()) {
        // Assigning an empty string would keep the buffer.
        if (owner) std::string().swap(*owner);
    } else {
        held.reset();
        bytes = owner ? std::move(*owner) : std::string(utf8);
    }
    auto document = TextBackedDocument::make(encoding, std::move(bom), std::move(bytes), std::move(table));
    document->paragraphs_ = std::move(held);
    return document;
}

std::vector<PieceSegment> PlainTextFormat::segments(std::string_view bytes, std::int64_t firstLine) {
    return segments(bytes, firstLine, WorkerPool::shared().get());
}

std::vector<PieceSegment> PlainTextFormat::segments(std::string_view bytes, std::int64_t firstLine, WorkerPool* pool) {
    // The paragraphs are found in one pass over the lines; their texts, most of the work, are
    // decoded side by side.
    const std::vector<Paragraph> paragraphs = paragraphsOf(bytes, firstLine);
    std::vector<PieceSegment> out(paragraphs.size());
    WorkerPool::forRanges(pool, paragraphs.size(), 256, [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            const Paragraph& p = paragraphs[i];
            out[i] = segmentOf(p, unicode::fromUtf8(bytes.substr(p.start, p.end - p.start)));
        }
    });
    return out;
}

}  // namespace tarnwick
