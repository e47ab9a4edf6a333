/*
 * Loads a byte-level BPE tokenizer from tokenizer.json and turns UTF-16 text into token ids with
 * UTF-16 offsets. The constructor rejects unsupported models and fills the vocabulary, merge and
 * special-token tables, which encoding then only reads. encode cuts the text at special tokens,
 * splits the rest by the pattern and hands each piece to encodePiece, which converts it to UTF-8
 * and maps byte offsets back. pieceTokens answers from a cache guarded by a lock, or runs
 * bytePairMerge. The working buffers belong to one encode call.
 */
#include "model/BPETokenizer.hpp"

#include <algorithm>
#include <limits>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/document/Unicode.hpp"
#include "model/FileBytes.hpp"
#include "model/JsonNumbers.hpp"

namespace tarnwick {

using Json = nlohmann::json;

namespace {

// The cache is emptied as a whole when it reaches this many pieces.
constexpr std::size_t cacheLimit = 50'000;

// GPT-2's byte-to-character table: printable Latin-1 bytes stand for themselves, the
// other 68 bytes take U+0100 onwards in ascending byte order.
std::array<char32_t, 256> byteAlphabet() {
    std::array<char32_t, 256> table{};
    char32_t next = 0x100;
    for (int b = 0; b < 256; ++b) {
        const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
        // Bytes 0 to 32 become U+0100 to U+0120, so a space is U+0120. Byte 127 becomes U+0121 and
        // byte 173, the last one remapped, U+0143.
        table[static_cast<std::size_t>(b)] = printable ? static_cast<char32_t>(b) : next++;
    }
    return table;
}

// Appends one scalar in one to four bytes: U+0120 becomes C4 A0. Surrogates are not checked for
// here, so callers must replace them first, as encodePiece does.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Gives null for a missing key and also when `object` is no object, so lookups can be chained. A
// key whose value is JSON null still gives a pointer. The pointer lives only as long as the parsed
// document.
const Json* member(const Json& object, const char* name) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

bool isString(const Json* value, std::string_view expected) {
    return value && value->is_string() && value->get_ref<const std::string&>() == expected;
}

// The split expression of the pre-tokenizer sequence, or nothing when the shape is not the supported one.
const std::string* splitExpression(const Json& root) {
    const Json* pre = member(root, "pre_tokenizer");
    const Json* list = pre ? member(*pre, "pretokenizers") : nullptr;
    if (!list || !list->is_array()) return nullptr;
    const Json* split = nullptr;
    bool byteLevel = false;
    for (const Json& element : *list) {
        // One element that is not an object makes the whole list unsupported.
        if (!element.is_object()) return nullptr;
        const Json* type = member(element, "type");
        // The first Split element counts and later ones are ignored. ByteLevel may stand before or
        // after it.
        if (!split && isString(type, "Split")) split = &element;
        if (isString(type, "ByteLevel")) byteLevel = true;
    }
    if (!split || !byteLevel) return nullptr;
    const Json* pattern = member(*split, "pattern");
    const Json* regex = pattern ? member(*pattern, "Regex") : nullptr;
    // encode keeps matches and the text between them as separate pieces, which is what "Isolated"
    // asks for, so other behaviours are refused.
    if (!regex || !regex->is_string() || !isString(member(*split, "behavior"), "Isolated")) return nullptr;
    return &regex->get_ref<const std::string&>();
}

}  // namespace

// The text is built from detail_ because the parameter has already been moved from. This needs
// detail_ to be declared before description_.
BPETokenizer::LoadError::LoadError(Kind kind, std::string detail)
    : kind_(kind),
      detail_(std::move(detail)),
      description_((kind == Kind::unreadable ? "tokenizer.json unreadable: " : "tokenizer.json not supported: ") +
                   detail_) {}

BPETokenizer::BPETokenizer(std::string_view data) {
    // Parsing without exceptions gives a discarded value on bad JSON. `root` must outlive the
    // pointers taken below, which all point into it.
    const Json root = Json::parse(data.begin(), data.end(), nullptr, false);
    if (root.is_discarded() || !root.is_object()) throw LoadError::unreadable("not a JSON object");
    const Json* model = member(root, "model");
    if (!model || !model->is_object()) throw LoadError::unreadable("not a JSON object");

    if (!isString(member(*model, "type"), "BPE")) throw LoadError::unsupported("model type");
    // A normalizer given as JSON null means there is none and is accepted; anything else would
    // change the text before encoding.
    if (const Json* normalizer = member(root, "normalizer"); normalizer && !normalizer->is_null())
        throw LoadError::unsupported("normalizer");

    const std::string* expression = splitExpression(root);
    if (!expression) throw LoadError::unsupported("pre-tokenizer");
    std::string compileError;
    split_ = Pattern::tryCompile(unicode::fromUtf8(*expression), Pattern::none, &compileError);
    if (!split_) throw LoadError::unsupported("split pattern: " + compileError);

    const Json* vocab = member(*model, "vocab");
    if (!vocab || !vocab->is_object()) throw LoadError::unreadable("vocab");
    vocab_.reserve(vocab->size());
    for (auto it = vocab->begin(); it != vocab->end(); ++it) {
        // Entries that are not numbers are skipped, but a number that does not fit the id type
        // rejects the file.
        if (!it.value().is_number()) continue;
        const auto id = json_numbers::exactInteger<std::int32_t>(it.value());
        if (!id) throw LoadError::unreadable("vocab");
        vocab_.insert_or_assign(it.key(), *id);
    }

    const Json* ignore = member(*model, "ignore_merges");
    ignoreMerges_ = ignore && ignore->is_boolean() && ignore->get<bool>();

    const auto alphabet = byteAlphabet();
    for (std::size_t b = 0; b < 256; ++b) {
        appendUtf8(byteChars_[b], alphabet[b]);
        auto found = vocab_.find(byteChars_[b]);
        // Every byte needs a token of its own. bytePairMerge starts from these ids, so any input
        // can be encoded without an unknown token.
        if (found == vocab_.end()) throw LoadError::unsupported("missing byte token " + std::to_string(b));
        byteTokens_[b] = found->second;
    }

    const Json* merges = member(*model, "merges");
    if (!merges || !merges->is_array()) throw LoadError::unreadable("merges");
    // Ranks are array positions stored as std::int32_t, so a longer list could not be numbered.
    if (merges->size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw LoadError::unreadable("merges");
    merges_.reserve(merges->size());
    std::string left, right;
    for (std::size_t i = 0; i < merges->size(); ++i) {
        const Json& element = (*merges)[i];
        if (element.is_array() && element.size() == 2 && element[0].is_string() && element[1].is_string()) {
            left = element[0].get_ref<const std::string&>();
            right = element[1].get_ref<const std::string&>();
        } else if (element.is_string()) {
            const std::string& text = element.get_ref<const std::string&>();
            // The older form keeps a pair in one string: "a b" gives "a" and "b". The first blank
            // separates them, as the byte alphabet writes a space as U+0120.
            const auto blank = text.find(' ');
            if (blank == std::string::npos) continue;
            left.assign(text, 0, blank);
            right.assign(text, blank + 1);
        } else {
            continue;
        }
        auto l = vocab_.find(left);
        auto r = vocab_.find(right);
        auto joined = vocab_.find(left + right);
        // A merge is dropped unless both parts and the joined token have ids. Its position is
        // still used up, so later merges keep the rank of their place in the file.
        if (l == vocab_.end() || r == vocab_.end() || joined == vocab_.end()) continue;
        // The first occurrence of a pair keeps its rank.
        merges_.try_emplace(pairKey(l->second, r->second), Merge{static_cast<std::int32_t>(i), joined->second});
    }

    if (const Json* added = member(root, "added_tokens"); added && added->is_array()) {
        // Added tokens are read only when every element is an object; otherwise the whole list is
        // ignored.
        const bool allObjects = std::all_of(added->begin(), added->end(), [](const Json& e) { return e.is_object(); });
        if (allObjects) {
            for (const Json& token : *added) {
                const Json* content = member(token, "content");
                const Json* id = member(token, "id");
                // An empty content must never get in: it would be found at every position, and
                // encode would not move past it.
                if (!content || !content->is_string() || content->get_ref<const std::string&>().empty()) continue;
                if (!id || !id->is_number()) continue;
                const auto value = json_numbers::exactInteger<std::int32_t>(*id);
                if (!value) throw LoadError::unreadable("added_tokens");
                specials_.emplace_back(unicode::fromUtf8(content->get_ref<const std::string&>()), *value);
            }
        }
    }
    // Longest first, so that encode prefers the longer of two specials starting at the same place.
    // Equal lengths keep their order in the file.
    std::stable_sort(specials_.begin(), specials_.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

std::unique_ptr<BPETokenizer> BPETokenizer::fromFile(const std::filesystem::path& file) {
    std::string bytes;
    try {
        bytes = readFileBytes(file);
    } catch (const std::system_error& error) {
        // A failed read is reported as the same LoadError that the constructor throws for bad
        // content.
        throw LoadError::unreadable(error.code().message());
    }
    return std::make_unique<BPETokenizer>(bytes);
}

std::size_t BPETokenizer::cachedPieces() const {
    std::lock_guard lock(cacheLock_);
    return cache_.size();
}

// ---- Merge heap ---------------------------------------------------------------------

void BPETokenizer::MergeHeap::push(const Item& item) {
    items_.push_back(item);
    std::size_t k = items_.size() - 1;
    while (k > 0) {
        const std::size_t parent = (k - 1) / 2;
        if (!less(items_[k], items_[parent])) break;
        std::swap(items_[k], items_[parent]);
        k = parent;
    }
}

// Takes the front item, puts the last one in its place and lets it sink below its smaller child.
// The heap must not be empty. With a single item the copy is harmless and the loop ends at once.
BPETokenizer::MergeHeap::Item BPETokenizer::MergeHeap::pop() {
    const Item root = items_.front();
    items_.front() = items_.back();
    items_.pop_back();
    const std::size_t n = items_.size();
    std::size_t k = 0;
    for (;;) {
        const std::size_t l = 2 * k + 1;
        const std::size_t r = 2 * k + 2;
        std::size_t chosen = k;
        if (l < n && less(items_[l], items_[chosen])) chosen = l;
        if (r < n && less(items_[r], items_[chosen])) chosen = r;
        if (chosen == k) break;
        std::swap(items_[k], items_[chosen]);
        k = chosen;
    }
    return root;
}

// ---- Encoding -----------------------------------------------------------------------

// Buffers reused across the pieces of one encode call.
struct BPETokenizer::Scratch {
    std::string bytes;
    std::vector<std::int64_t> utf8Starts;
    std::vector<std::int64_t> utf16Starts;
    // The result of pieceTokens for the current piece. The next piece overwrites it, so
    // encodePiece copies it out straight away.
    std::vector<ByteToken> tokens;
    std::vector<std::int32_t> ids;
    std::vector<std::int64_t> starts, ends, prev, next;
    std::vector<bool> alive;
    MergeHeap heap;
    std::string whole;
};

std::vector<BPETokenizer::Token> BPETokenizer::encode(std::u16string_view text) const {
    std::vector<Token> out;
    encode(text, out);
    return out;
}

// Replaces the contents of `out`; an empty text leaves it empty. Token offsets count UTF-16 code
// units from the start of `text`.
void BPETokenizer::encode(std::u16string_view text, std::vector<Token>& out) const {
    out.clear();
    const std::size_t length = text.size();
    if (length == 0) return;
    out.reserve(length / 3 + 1);

    Scratch scratch;
    Pattern::Matcher matcher = split_->matcher(text);
    constexpr std::size_t npos = std::u16string_view::npos;
    // A second marker beside npos: npos means there is no further occurrence, `unsearched` that
    // nobody has looked yet.
    constexpr std::size_t unsearched = npos - 1;
    // Next occurrence of each special at or after the position it was last searched from;
    // positions only grow, so an occurrence stays valid until pos passes it.
    std::vector<std::size_t> nextAt(specials_.size(), unsearched);
    std::size_t nextOpener = specials_.empty() ? npos : unsearched;  // next "<|", kept the same way

    // Encodes a stretch without special tokens. Text that the pattern leaves unmatched becomes a
    // piece too, so nothing is lost: a pattern matching only letters splits "ab  cd" into "ab",
    // the two blanks and "cd". Empty matches add no piece.
    auto encodePlain = [&](std::size_t from, std::size_t to) {
        if (from >= to) return;
        matcher.setRegion(from, to);
        std::size_t previous = from;
        while (matcher.find()) {
            const Span match = matcher.range();
            const auto start = static_cast<std::size_t>(match.location);
            if (start > previous) encodePiece(text.substr(previous, start - previous), previous, scratch, out);
            if (match.length > 0) encodePiece(text.substr(start, match.length), start, scratch, out);
            previous = static_cast<std::size_t>(match.end());
        }
        if (previous < to) encodePiece(text.substr(previous, to - previous), previous, scratch, out);
    };

    std::size_t pos = 0;
    for (;;) {
        std::size_t found = npos;
        std::size_t which = 0;
        // Specials are searched for only while a "<|" lies ahead, so text without one costs a
        // single search.
        if (nextOpener == unsearched || (nextOpener != npos && nextOpener < pos)) nextOpener = text.find(u"<|", pos);
        if (nextOpener != npos) {
            for (std::size_t k = 0; k < specials_.size(); ++k) {
                if (nextAt[k] == unsearched || (nextAt[k] != npos && nextAt[k] < pos))
                    nextAt[k] = text.find(specials_[k].first, pos);
                // The earliest occurrence wins. The strict comparison keeps the first of several
                // at the same position, which is the longest after sorting.
                if (nextAt[k] < found) {
                    found = nextAt[k];
                    which = k;
                }
            }
        }
        encodePlain(pos, found == npos ? length : found);
        if (found == npos) return;
        const auto& special = specials_[which];
        // A special of 13 units found at 5 becomes one token from 5 to 18, and the search goes on
        // at 18. It never reaches the pattern or the merges.
        const std::size_t end = found + special.first.size();
        out.push_back(Token{special.second, static_cast<std::int64_t>(found), static_cast<std::int64_t>(end)});
        pos = end;
        if (pos >= length) return;
    }
}

// Encodes one piece and moves its offsets by `offset`, the piece's place in the text. The loop
// below tries the ASCII case and stops at the first other unit, after which the bytes are built
// anew.
void BPETokenizer::encodePiece(std::u16string_view piece, std::int64_t offset, Scratch& scratch,
                               std::vector<Token>& out) const {
    std::string& bytes = scratch.bytes;
    bytes.clear();
    // Most pieces are ASCII: one byte per code unit, so byte offsets are code-unit offsets.
    bool ascii = true;
    for (char16_t unit : piece) {
        if (unit >= 0x80) {
            ascii = false;
            break;
        }
        bytes.push_back(static_cast<char>(unit));
    }
    if (ascii) {
        pieceTokens(bytes, scratch);
        for (const ByteToken& token : scratch.tokens) out.push_back(Token{token.id, offset + token.start, offset + token.end});
        return;
    }

    // UTF-8 bytes of the piece, and where each scalar begins in UTF-8 and in UTF-16.
    auto& utf8Starts = scratch.utf8Starts;
    auto& utf16Starts = scratch.utf16Starts;
    bytes.clear();
    utf8Starts.clear();
    utf16Starts.clear();
    for (std::size_t i = 0; i < piece.size();) {
        std::size_t units = 1;
        char32_t c = unicode::scalarAt(piece, i, &units);
        // An unpaired surrogate has no UTF-8 form. It is encoded as the three bytes of U+FFFD but
        // still counts as one UTF-16 unit in the offsets.
        if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;  // unpaired surrogate
        utf8Starts.push_back(static_cast<std::int64_t>(bytes.size()));
        utf16Starts.push_back(static_cast<std::int64_t>(i));
        appendUtf8(bytes, c);
        i += units;
    }
    // End marks for both lists, so that index e + 1 below is valid for the last scalar as well.
    utf8Starts.push_back(static_cast<std::int64_t>(bytes.size()));
    utf16Starts.push_back(static_cast<std::int64_t>(piece.size()));
    const std::size_t scalars = utf8Starts.size() - 1;

    pieceTokens(bytes, scratch);
    // Index of the last scalar that begins at or before a byte.
    auto scalarOf = [&](std::int64_t byte) {
        // The end mark is left out of the search, so the result is always a real scalar. For
        // U+00E9 followed by "x" the starts are 0 and 2, and byte 1 gives scalar 0.
        auto it = std::upper_bound(utf8Starts.begin(), utf8Starts.begin() + static_cast<std::ptrdiff_t>(scalars), byte);
        return static_cast<std::size_t>(it - utf8Starts.begin()) - 1;
    };
    for (const ByteToken& token : scratch.tokens) {
        const std::size_t s = scalarOf(token.start);
        const std::size_t e = scalarOf(token.end - 1);
        // Offsets widen to whole scalars. If the two bytes of U+00E9 end up in separate tokens,
        // both report the same UTF-16 range, so neighbouring tokens may overlap.
        out.push_back(Token{token.id, offset + utf16Starts[s], offset + utf16Starts[e + 1]});
    }
}

// Leaves the tokens of `bytes` in scratch.tokens, with offsets counted from the start of the
// piece. That makes a cached entry usable wherever the piece occurs.
void BPETokenizer::pieceTokens(const std::string& bytes, Scratch& scratch) const {
    std::vector<ByteToken>& tokens = scratch.tokens;
    {
        std::lock_guard lock(cacheLock_);
        auto it = cache_.find(bytes);
        if (it != cache_.end()) {
            // Copied while the lock is held, since another thread may clear the cache right after.
            tokens.assign(it->second.begin(), it->second.end());
            return;
        }
    }
    tokens.clear();
    bool whole = false;
    if (ignoreMerges_) {
        scratch.whole.clear();
        // The vocabulary is keyed by the byte alphabet, not by raw bytes. The token's end still
        // counts raw bytes: " a" ends at 2, though its key is three bytes long.
        for (unsigned char b : bytes) scratch.whole += byteChars_[b];
        if (auto it = vocab_.find(scratch.whole); it != vocab_.end()) {
            tokens.push_back(ByteToken{it->second, 0, static_cast<std::int64_t>(bytes.size())});
            whole = true;
        }
    }
    if (!whole) bytePairMerge(bytes, scratch, tokens);
    {
        // The lock is not held while merging, so two threads may work out the same piece. Both get
        // the same tokens, and the later insert changes nothing.
        std::lock_guard lock(cacheLock_);
        if (cache_.size() >= cacheLimit) cache_.clear();
        cache_.insert_or_assign(bytes, tokens);
    }
}

// Merges neighbouring tokens in a linked list over arrays, starting with one token per byte. A
// merged token lives on at its left position and the right one is marked dead. Each merge can
// create two new neighbouring pairs, which are queued; outdated items stay in the heap and are
// skipped when popped.
void BPETokenizer::bytePairMerge(const std::string& bytes, Scratch& scratch, std::vector<ByteToken>& out) const {
    const auto n = static_cast<std::int64_t>(bytes.size());
    if (n == 0) return;
    auto& ids = scratch.ids;
    auto& starts = scratch.starts;
    auto& ends = scratch.ends;
    auto& prev = scratch.prev;
    auto& next = scratch.next;
    auto& alive = scratch.alive;
    const auto size = static_cast<std::size_t>(n);
    ids.resize(size);
    starts.resize(size);
    ends.resize(size);
    prev.resize(size);
    next.resize(size);
    // assign, not resize: flags left false by an earlier piece must be set again. The other arrays
    // are overwritten in full below.
    alive.assign(size, true);
    for (std::int64_t i = 0; i < n; ++i) {
        const auto k = static_cast<std::size_t>(i);
        ids[k] = byteTokens_[static_cast<unsigned char>(bytes[k])];
        starts[k] = i;
        ends[k] = i + 1;
        prev[k] = i - 1;
        next[k] = i + 1;
    }
    MergeHeap& heap = scratch.heap;
    heap.clear();
    for (std::int64_t i = 0; i + 1 < n; ++i) {
        const auto k = static_cast<std::size_t>(i);
        // Only pairs with a known merge are queued, along with the ids they had at that time.
        if (const Merge* m = merge(ids[k], ids[k + 1])) heap.push({m->rank, i, ids[k], ids[k + 1]});
    }
    while (!heap.empty()) {
        const MergeHeap::Item item = heap.pop();
        const auto p = static_cast<std::size_t>(item.position);
        // The item is outdated if either side has since been merged. In "abc", once "b" and "c"
        // are joined, ids[1] is no longer that of "b", so a queued pair of "a" and "b" at 0 is
        // dropped. If both ids still match, the merge still applies.
        if (!alive[p] || ids[p] != item.leftID) continue;
        const std::int64_t q = next[p];
        if (q >= n) continue;
        const auto qk = static_cast<std::size_t>(q);
        if (!alive[qk] || ids[qk] != item.rightID) continue;
        const Merge* m = merge(item.leftID, item.rightID);
        if (!m) continue;
        // Joining "b" and "c" in "abc" sets ends[1] to 3 and next[1] to 3 and marks position 2
        // dead. "a" is then paired with the new token just below.
        ids[p] = m->merged;
        ends[p] = ends[qk];
        alive[qk] = false;
        next[p] = next[qk];
        if (next[p] < n) prev[static_cast<std::size_t>(next[p])] = item.position;
        if (prev[p] >= 0) {
            const auto before = static_cast<std::size_t>(prev[p]);
            const std::int64_t r = next[before];
            if (r < n) {
                const auto rk = static_cast<std::size_t>(r);
                if (const Merge* left = merge(ids[before], ids[rk])) heap.push({left->rank, prev[p], ids[before], ids[rk]});
            }
        }
        if (next[p] < n) {
            const auto after = static_cast<std::size_t>(next[p]);
            if (const Merge* right = merge(ids[p], ids[after])) heap.push({right->rank, item.position, ids[p], ids[after]});
        }
    }
    // Position 0 is never absorbed, because a merge always keeps its left side. Following `next`
    // from there visits the surviving tokens in order, and together they cover every byte once.
    for (std::int64_t i = 0; i < n; i = next[static_cast<std::size_t>(i)]) {
        const auto k = static_cast<std::size_t>(i);
        out.push_back(ByteToken{ids[k], starts[k], ends[k]});
    }
}

}  // namespace tarnwick
