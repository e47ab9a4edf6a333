/*
 * Reads JSON in a single pass over its bytes and turns strings, data-like keys and long integers
 * into segments, then builds a document from them; input the scan refuses becomes plain text. Scan
 * keeps a stack of open containers and, beside it, two running path strings that are extended and
 * cut back in step with the stack. Segments are filed at once, while each value's path, row and
 * record number are noted. Table cells are handed out after the last byte, because whether the
 * input holds one top-level value or several decides how columns are named.
 */
#include "core/document/JsonDocument.hpp"

#include <unordered_map>

#include "core/document/StructureHints.hpp"
#include "core/document/Unicode.hpp"

namespace tarnwick {

JSONFormat::JSONFormat() : BasicFormat("json", "JSON", {"json", "jsonl", "ndjson", "geojson"}) {}

namespace {

// The scan reads a view of decoded.bytes, so the bytes may be moved into the document only after
// it has finished. A refused scan has changed nothing in decoded, which then goes whole to the
// plain text format.
std::shared_ptr<TextBackedDocument> documentOf(DecodedUtf8 decoded) {
    auto table = JSONScanner(decoded.bytes).scanTable();
    if (!table)
        return PlainTextFormat::makeDocument(std::move(decoded));
    return TextBackedDocument::make(decoded.encoding, std::move(decoded.bom), std::move(decoded.bytes), std::move(*table));
}

}  // namespace

std::shared_ptr<MaskableDocument> JSONFormat::open(Bytes data, std::string_view extension) const {
    (void)extension;
    DecodedUtf8 decoded = decodeToUtf8(data);
    data = Bytes();
    return documentOf(std::move(decoded));
}

std::shared_ptr<TextBackedDocument> JSONFormat::openDocument(const Bytes& data) { return documentOf(decodeToUtf8(data)); }

// ---- Paths --------------------------------------------------------------------------

std::vector<JSONScanner::PathComponent> JSONScanner::path(const std::vector<Container>& stack) {
    std::vector<PathComponent> out;
    for (const Container& c : stack) {
        if (!c.isObject) out.emplace_back(c.index);
        else if (c.key) out.emplace_back(*c.key);
    }
    return out;
}

std::u16string JSONScanner::pathString(const std::vector<Container>& stack) {
    std::u16string out = u"$";
    for (const Container& c : stack) {
        if (!c.isObject) {
            out += u'[';
            out += unicode::decimal(c.index);
            out += u']';
        } else if (c.key) {
            out += u'.';
            out += *c.key;
        }
    }
    return out;
}

// ---- Strings --------------------------------------------------------------------------

namespace {

std::optional<char16_t> hexUnit(std::string_view digits) {
    std::uint32_t value = 0;
    for (const char c : digits) {
        std::uint32_t d;
        if (c >= '0' && c <= '9') d = static_cast<std::uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f') d = static_cast<std::uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') d = static_cast<std::uint32_t>(c - 'A' + 10);
        else return std::nullopt;
        value = value * 16 + d;
    }
    return static_cast<char16_t>(value);
}

void appendUtf8(std::u16string& out, std::string_view run) {
    if (run.empty()) return;
    out += unicode::fromUtf8(run);
}

}  // namespace

// Copies whole runs between backslashes instead of single characters. A run ends at an ASCII quote
// or backslash, which cannot occur inside a multi-byte UTF-8 sequence, so no character is cut in
// two. Raw line breaks inside the string are accepted as text.
std::optional<std::pair<std::u16string, std::size_t>> JSONScanner::readString(std::string_view bytes, std::size_t quote) {
    const std::size_t n = bytes.size();
    std::u16string out;
    std::size_t i = quote + 1;
    while (true) {
        if (i >= n) return std::nullopt;
        const std::size_t p = bytes.find_first_of("\"\\", i);
        if (p == std::string_view::npos) return std::nullopt;
        appendUtf8(out, bytes.substr(i, p - i));
        if (bytes[p] == '"') return std::pair{unicode::repairSurrogates(out), p + 1};
        if (p + 1 >= n) return std::nullopt;
        const auto e = static_cast<std::uint8_t>(bytes[p + 1]);
        i = p + 2;
        switch (e) {
            case 'b': out.push_back(u'\b'); break;
            case 'f': out.push_back(u'\f'); break;
            case 'n': out.push_back(u'\n'); break;
            case 'r': out.push_back(u'\r'); break;
            case 't': out.push_back(u'\t'); break;
            case 'u': {
                if (p + 6 > n) return std::nullopt;
                const auto unit = hexUnit(bytes.substr(p + 2, 4));
                if (!unit) return std::nullopt;
                out.push_back(*unit);
                i = p + 6;
                break;
            }
            // The escapes for quote, backslash and slash have no case of their own: they land here
            // and yield the character after the backslash. For a multi-byte character the position
            // goes back to its lead byte, so that the next run holds it whole.
            default:
                // Any other character stands for itself; a multi-byte one is read as text.
                if (e < 0x80) out.push_back(static_cast<char16_t>(e));
                else i = p + 1;
        }
    }
}

// ---- Scan ---------------------------------------------------------------------------------

namespace {

// Keys that read as data rather than as a field name: addresses, numbers, and words as people
// write them (a name used as a key, {"Jane Smith": {...}}: blanks, letters beyond ASCII, a
// capital first letter). Lower-case identifiers such as "name" or "first_name" cost no segment.
bool isDataKey(std::u16string_view key) {
    if (key.find(u'@') != std::u16string_view::npos) return true;
    // scalarAt reports through n how many units the character took, and the loop steps by that, so
    // a surrogate pair is judged as one character. For example, address1 counts as data because of
    // its digit, while firstName does not, since a capital matters in first place only.
    for (std::size_t i = 0, n = 0; i < key.size(); i += n) {
        const char32_t c = unicode::scalarAt(key, i, &n);
        if (unicode::isNumeric(c) || unicode::isWhiteSpace(c) || c >= 0x80) return true;
        if (i == 0 && unicode::isUppercaseLetter(c)) return true;
    }
    return false;
}

bool isNumberByte(char c) { return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E'; }

// A path with every index standing for all of them; nothing marks an index.
using WildPath = std::vector<std::optional<std::u16string>>;

// An index adds [*] without a dot, a key adds a dot unless it comes first: the path users, index,
// email gives users[*].email from 0 and email from 2.
std::u16string joined(const WildPath& path, std::size_t from) {
    std::u16string out;
    for (std::size_t i = from; i < path.size(); ++i) {
        if (!path[i]) {
            out += u"[*]";
        } else {
            if (!out.empty()) out += u".";
            out += *path[i];
        }
    }
    return out;
}

// The column of a value in a file of several top-level values.
TableLayout::Column recordsColumn(const WildPath& path) {
    // With records such as {"user":{"name":"x"}}, j is user.name, the key $[*].user.name and the
    // header user.name. A bare top-level string has an empty j, so it gets the key $[*] and no
    // header.
    const std::u16string j = joined(path, 0);
    TableLayout::Column column;
    column.key = j.empty() ? u"$[*]" : u"$[*]." + j;
    if (!j.empty()) column.header = j;
    column.fallbackName = u"Value";
    column.table = u"$";
    return column;
}

// The column of a value inside an array of a single top-level value; nothing outside arrays.
std::optional<TableLayout::Column> arrayColumn(const WildPath& path) {
    // k is the position of the outermost index. For $.users[0].email it is 1, which gives the
    // table $.users, the key $.users[*].email and the header email; further indexes below it stay
    // part of the header as [*].
    std::size_t k = 0;
    while (k < path.size() && path[k]) ++k;
    if (k == path.size()) return std::nullopt;
    std::u16string prefix = u"$";
    for (std::size_t i = 0; i < k; ++i) prefix += u"." + *path[i];
    const std::u16string suffix = joined(path, k + 1);
    TableLayout::Column column;
    column.key = prefix + u"[*]";
    if (!suffix.empty()) {
        column.key += u"." + suffix;
        column.header = suffix;
    }
    column.fallbackName = u"Value";
    column.table = std::move(prefix);
    return column;
}

// One pass over the bytes. The segments go either into a list or, to hold no second copy of
// them, straight into a table.
class Scan {
public:
    // One of list and table must be given: emit tries the table first and otherwise writes to the
    // list unchecked. The budget counts path characters, 32 per input byte plus 1,048,576, so a
    // 1,000-byte file may spend 1,080,576.
    Scan(std::string_view bytes, std::vector<PieceSegment>* list, SegmentTable* table)
        : bytes_(bytes), list_(list), table_(table),
          budget_(32 * static_cast<std::uint64_t>(bytes.size()) + (std::uint64_t(1) << 20)) {}

    // False when the input is not JSON by the scanner's rules.
    bool run();

private:
    // The offsets are the lengths of path_ and wild_ before this container added its own part, so
    // cutting back to them removes its key or index and whatever follows. An array opened at
    // $.users has pathOffset 7.
    struct Frame {
        JSONScanner::Container container;
        std::size_t pathOffset = 0;  // where this frame's part of path_ / wild_ begins
        std::size_t wildOffset = 0;
    };
    struct Value {
        std::int64_t target;  // position in the list, or segment id in the table
        std::size_t wild;
        std::int64_t row;  // index of the outermost array, -1 outside arrays
        std::int64_t record;
    };

    void push(bool isObject);
    void pop();
    void setIndex(Frame& frame, std::int64_t index);
    void setKey(Frame& frame, std::optional<std::u16string> key);
    // False when the paths of the file outgrow it (deeply nested or long-keyed values by the
    // hundred thousand would otherwise need memory quadratic in the file size).
    bool spend(std::size_t amount);
    bool emitValue(ByteRange raw, std::u16string text, PieceEncoding encoding, std::size_t order);
    // Files a segment; its list position or table id, nothing when the table drops it.
    std::optional<std::int64_t> emit(PieceSegment segment);
    std::size_t internWild();
    const StructureHintRule* ruleFor(const std::u16string& key);
    void setTableCells();

    std::string_view bytes_;
    std::vector<Frame> stack_;
    std::u16string path_ = u"$";
    // Identifies a column: i for each open array, k with length and text for each current key.
    // Values that differ merely in their indexes share it.
    std::u16string wild_;
    // Stack position of the outermost open array, SIZE_MAX while none is open; its index is the
    // row of the values inside it.
    std::size_t firstArray_ = SIZE_MAX;
    std::int64_t record_ = -1;
    std::vector<PieceSegment>* list_;
    SegmentTable* table_;
    std::int64_t made_ = 0;  // segments made so far, dropped ones included
    std::vector<Value> values_;
    std::unordered_map<std::u16string, std::size_t> wildIDs_;
    std::vector<WildPath> wildPaths_;
    std::unordered_map<std::u16string, const StructureHintRule*> rules_;
    std::uint64_t budget_;
    std::uint64_t spent_ = 0;
};

// spent_ only grows, so once the budget is exceeded each later call fails as well; a caller may
// ignore the result if a later check follows, as internWild does.
bool Scan::spend(std::size_t amount) {
    spent_ += amount;
    return spent_ <= budget_;
}

void Scan::push(bool isObject) {
    if (stack_.empty()) ++record_;
    Frame frame;
    frame.container.isObject = isObject;
    frame.container.expectsKey = isObject;
    // Both lengths are taken before the array's own part is appended below; taken later, the cuts
    // in setIndex and pop would leave the old index standing.
    frame.pathOffset = path_.size();
    frame.wildOffset = wild_.size();
    stack_.push_back(std::move(frame));
    if (!isObject) {
        if (firstArray_ == SIZE_MAX) firstArray_ = stack_.size() - 1;
        wild_ += u'i';
        setIndex(stack_.back(), 0);
    }
}

void Scan::pop() {
    const Frame& frame = stack_.back();
    // frame refers to the top of the stack, so the paths are cut back before pop_back ends its
    // life.
    path_.resize(frame.pathOffset);
    wild_.resize(frame.wildOffset);
    stack_.pop_back();
    // After the pop the stack's size equals the position the closed container had, so this holds
    // exactly when the outermost array was closed.
    if (firstArray_ == stack_.size()) firstArray_ = SIZE_MAX;
    if (!stack_.empty() && stack_.back().container.isObject) stack_.back().container.expectsKey = false;
}

void Scan::setIndex(Frame& frame, std::int64_t index) {
    frame.container.index = index;
    path_.resize(frame.pathOffset);
    path_ += u'[';
    path_ += unicode::decimal(index);
    path_ += u']';
}

// Without a key, the last member's part is cut off and the paths end at the object itself. A key
// ab adds .ab to path_ and k2:ab to wild_. The key is moved into the container last because the
// paths are built from it.
void Scan::setKey(Frame& frame, std::optional<std::u16string> key) {
    path_.resize(frame.pathOffset);
    wild_.resize(frame.wildOffset);
    if (key) {
        path_ += u".";
        path_ += *key;
        // Length-prefixed, so that no key can pass for another path.
        wild_ += u"k" + unicode::decimal(static_cast<std::int64_t>(key->size())) + u":" + *key;
    }
    frame.container.key = std::move(key);
}

std::size_t Scan::internWild() {
    // The new id is the position at which the path is pushed below, so ids index wildPaths_
    // directly. The path is built from the stack on the first meeting alone; later values of the
    // column cost one lookup.
    const auto [found, inserted] = wildIDs_.try_emplace(wild_, wildPaths_.size());
    if (inserted) {
        WildPath path;
        for (const Frame& frame : stack_) {
            if (!frame.container.isObject) path.emplace_back(std::nullopt);
            else if (frame.container.key) path.emplace_back(*frame.container.key);
        }
        wildPaths_.push_back(std::move(path));
        spend(2 * wild_.size());
    }
    return found->second;
}

const StructureHintRule* Scan::ruleFor(const std::u16string& key) {
    // Long keys match no rule; they are not worth remembering.
    if (key.size() > 64) return nullptr;
    const auto [found, inserted] = rules_.try_emplace(key, nullptr);
    if (inserted) found->second = structureHintRule(key);
    return found->second;
}

bool Scan::emitValue(ByteRange raw, std::u16string text, PieceEncoding encoding, std::size_t order) {
    JSONScanner::Container* top = stack_.empty() ? nullptr : &stack_.back().container;
    const bool keyed = top && top->isObject && top->key;

    PieceSegment segment;
    segment.location = path_;
    if (keyed) {
        if (auto hint = structureHint(ruleFor(*top->key), text)) segment.hints.push_back(std::move(*hint));
    }
    segment.order = static_cast<std::int64_t>(order);
    // made_ is still this segment's own number here, as emit raises it on filing.
    segment.context = PieceSegment::Context{made_, keyed ? top->key : std::nullopt};
    segment.pieces.push_back(Piece{raw, std::move(text), std::move(encoding), std::nullopt});
    if (!spend(path_.size() + (keyed ? top->key->size() : 0))) return false;

    // For $.users[3].tags[1] the row is 3, the index of the outermost array.
    const std::int64_t row = firstArray_ == SIZE_MAX ? -1 : stack_[firstArray_].container.index;
    const std::size_t wild = internWild();
    if (const auto target = emit(std::move(segment))) values_.push_back(Value{*target, wild, row, record_});
    if (top && top->isObject) top->expectsKey = false;
    return spent_ <= budget_;
}

// Counts dropped segments too, so the numbers in the contexts do not depend on what the table
// keeps. The result is the table's id or the list position, and setTableCells reads it back the
// same way.
std::optional<std::int64_t> Scan::emit(PieceSegment segment) {
    ++made_;
    if (table_) return table_->add(std::move(segment), "");
    list_->push_back(std::move(segment));
    return static_cast<std::int64_t>(list_->size() - 1);
}

bool Scan::run() {
    const std::size_t n = bytes_.size();
    std::size_t i = 0;
    while (i < n) {
        const char c = bytes_[i];
        switch (c) {
            // Colons are skipped like blanks: expectsKey alone tells a key from a value. It is set
            // when an object opens and after a comma, and cleared by the key or by a value.
            case '\t': case '\n': case '\r': case ' ': case ':':
                ++i;
                break;
            case '{':
            case '[':
                push(c == '{');
                ++i;
                break;
            case '}':
            case ']':
                if (stack_.empty()) return false;
                pop();
                ++i;
                break;
            case ',':
                if (!stack_.empty()) {
                    Frame& top = stack_.back();
                    if (top.container.isObject) {
                        setKey(top, std::nullopt);
                        top.container.expectsKey = true;
                    } else {
                        setIndex(top, top.container.index + 1);
                    }
                }
                ++i;
                break;
            case '"': {
                auto string = JSONScanner::readString(bytes_, i);
                if (!string) return false;
                // The range leaves out both quotes: for "ab" starting at byte 10, second is 14 and
                // the range runs from 11 up to 13.
                const ByteRange raw{static_cast<std::int64_t>(i + 1), static_cast<std::int64_t>(string->second - 1)};
                const std::size_t quote = i;
                i = string->second;
                if (!stack_.empty() && stack_.back().container.isObject && stack_.back().container.expectsKey) {
                    Frame& top = stack_.back();
                    const bool data = isDataKey(string->first);
                    std::optional<std::u16string> keyText;
                    if (data) keyText = string->first;
                    setKey(top, std::move(string->first));
                    top.container.expectsKey = false;
                    if (data) {
                        PieceSegment segment;
                        // setKey has already put the key on path_, so a key 2024 at the root reads
                        // $.2024 (key) here.
                        segment.location = path_ + u" (key)";
                        segment.order = static_cast<std::int64_t>(quote);
                        segment.context = PieceSegment::Context{made_, std::nullopt};
                        segment.pieces.push_back(Piece{raw, std::move(*keyText), PieceEncoding::jsonString(), std::nullopt});
                        if (!spend(segment.location->size())) return false;
                        emit(std::move(segment));
                    }
                } else {
                    if (stack_.empty()) ++record_;
                    if (!emitValue(raw, std::move(string->first), PieceEncoding::jsonString(), quote)) return false;
                }
                break;
            }
            case '-': case '0': case '1': case '2': case '3': case '4':
            case '5': case '6': case '7': case '8': case '9': {
                std::size_t end = i;
                std::size_t digits = 0;
                bool integral = true;
                while (end < n && isNumberByte(bytes_[end])) {
                    const char b = bytes_[end];
                    if (b >= '0' && b <= '9') ++digits;
                    if (b == '.' || b == 'e' || b == 'E') integral = false;
                    ++end;
                }
                if (stack_.empty()) ++record_;
                // Signs do not count as digits: 1234567 becomes a segment, -123456 has six digits
                // and does not, and 1234567.5 is not integral.
                if (digits >= 7 && integral) {
                    const std::string_view run = bytes_.substr(i, end - i);
                    if (!emitValue({static_cast<std::int64_t>(i), static_cast<std::int64_t>(end)}, unicode::ascii(run),
                                   PieceEncoding::jsonNumber(), i))
                        return false;
                } else if (!stack_.empty() && stack_.back().container.isObject) {
                    stack_.back().container.expectsKey = false;
                }
                i = end;
                break;
            }
            case 'f': case 'n': case 't': {
                std::size_t end = i;
                while (end < n && bytes_[end] >= 'a' && bytes_[end] <= 'z') ++end;
                const std::string_view literal = bytes_.substr(i, end - i);
                if (literal != "true" && literal != "false" && literal != "null") return false;
                if (stack_.empty()) ++record_;
                if (!stack_.empty() && stack_.back().container.isObject) stack_.back().container.expectsKey = false;
                i = end;
                break;
            }
            default:
                return false;
        }
    }
    if (!stack_.empty()) return false;
    setTableCells();
    return true;
}

void Scan::setTableCells() {
    // record_ counts from 0, so above 0 means at least two top-level values. Then each of them is
    // a row; with a single one, the elements of its outermost array are the rows and values
    // outside arrays get no cell.
    const bool severalRecords = record_ > 0;
    struct Known {
        bool computed = false;
        bool given = false;  // the full description went out already
        std::optional<TableLayout::Column> column;
    };
    std::vector<Known> columns(wildPaths_.size());
    for (const Value& value : values_) {
        Known& known = columns[value.wild];
        if (!known.computed) {
            const WildPath& path = wildPaths_[value.wild];
            known.column = severalRecords ? std::optional(recordsColumn(path)) : arrayColumn(path);
            known.computed = true;
        }
        if (!known.column) continue;
        // A table keeps the first description of a column key; its later cells need only the key.
        const bool keyOnly = table_ && known.given;
        PieceSegment::TableCell cell{keyOnly ? TableLayout::Column{known.column->key, {}, {}, {}} : *known.column,
                                     severalRecords ? value.record : value.row};
        known.given = true;
        if (table_) table_->addTableCell(value.target, std::move(cell));
        else (*list_)[static_cast<std::size_t>(value.target)].tableCell = std::move(cell);
    }
}

}  // namespace

// Segments gathered before a refusal are thrown away with the local list, so a caller sees a
// complete scan or nothing.
std::optional<std::vector<PieceSegment>> JSONScanner::scan() const {
    std::vector<PieceSegment> list;
    if (!Scan(bytes_, &list, nullptr).run()) return std::nullopt;
    return list;
}

std::optional<SegmentTable> JSONScanner::scanTable() const {
    SegmentTable table;
    if (!Scan(bytes_, nullptr, &table).run()) return std::nullopt;
    return table;
}

}  // namespace tarnwick
