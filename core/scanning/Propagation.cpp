#include "core/scanning/Propagation.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bitset>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "core/detection/CountryNames.hpp"
#include "core/detection/DetectionEngine.hpp"
#include "core/detection/GuidedSearch.hpp"
#include "core/document/HeapControl.hpp"
#include "core/document/LargeVectors.hpp"
#include "core/document/Unicode.hpp"
#include "core/document/WorkerPool.hpp"

namespace tarnwick::Propagation {

namespace {

// Gives a container's memory back: assigning {} only empties it, keeping its room.
template <typename Container>
void freeAll(Container& container) {
    Container().swap(container);
}

struct UnitTables {
    std::bitset<0x10000> word;
    std::bitset<0x10000> digit;
};

// Word units: ASCII letters and digits, surrogates, and from U+0080 letters, marks and anything
// numeric; digits: units of a numeric type. The categories come from the character database range
// by range, the numeric type unit by unit: a map of the numeric types of every code point cost
// more than both tables.
void fillUnitTables(UnitTables& t) {
    u_enumCharTypes(
        [](const void* context, UChar32 start, UChar32 limit, UCharCategory type) -> UBool {
            auto& tables = *static_cast<UnitTables*>(const_cast<void*>(context));
            const bool word = (U_MASK(type) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_ND_MASK)) != 0;
            const bool digit = type == U_DECIMAL_DIGIT_NUMBER;
            for (UChar32 c = start; c < std::min<UChar32>(limit, 0x10000); ++c) {
                // A numeric value is there just where a numeric type is.
                if (digit || u_getNumericValue(c) != U_NO_NUMERIC_VALUE) {
                    tables.word[c] = tables.digit[c] = true;
                } else if (word) {
                    tables.word[c] = true;
                }
            }
            return limit < 0x10000;
        },
        &t);
    for (char32_t c = 0; c <= 0x7F; ++c) {
        t.word[c] = unicode::isAsciiDigit(c) || unicode::isAsciiLetter(c);
        t.digit[c] = unicode::isAsciiDigit(c);
    }
    for (char32_t c = 0xD800; c <= 0xDFFF; ++c) {
        t.word[c] = true;
        t.digit[c] = false;
    }
    t.word[separatorUnit] = false;
}

// Looked up on every unit the walks pass, so read without a guard there: filled on first use by
// the entry points that may reach them, rather than before main on every run.
UnitTables unitTables;
std::atomic<bool> unitTablesFilled{false};
std::once_flag unitTablesOnce;
const std::bitset<0x10000>& wordUnitTable = unitTables.word;
const std::bitset<0x10000>& digitUnitTable = unitTables.digit;

void needUnitTables() {
    if (unitTablesFilled.load(std::memory_order_acquire)) return;
    std::call_once(unitTablesOnce, [] {
        fillUnitTables(unitTables);
        unitTablesFilled.store(true, std::memory_order_release);
    });
}

bool wordUnit(char16_t unit) { return wordUnitTable[unit]; }

// Letters and digits meet at `at`: "org2", "Tel07700".
bool kindChangesAt(std::u16string_view text, std::size_t at) {
    return at > 0 && at < text.size() && wordUnit(text[at - 1]) && wordUnit(text[at]) &&
           digitUnitTable[text[at - 1]] != digitUnitTable[text[at]];
}

bool isWhitespaceUnit(char16_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Characters that glue a word to what precedes it (a host name, an address, an identifier).
bool isJoiner(char16_t c) { return c == u'.' || c == u'@' || c == u'_'; }

bool isAscii(std::u16string_view text) {
    return std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; });
}

char16_t asciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// Lower-case forms below U+0250 of units below U+0250: there lower-casing maps each unit to one
// unit on its own, and ASCII to ASCII (the root locale's full mapping differs from the simple one
// only for U+0130). Zero where that does not hold.
const std::array<char16_t, 0x250>& latinLowers() {
    static const std::array<char16_t, 0x250> table = [] {
        std::array<char16_t, 0x250> t{};
        for (char16_t u = 1; u < 0x250; ++u) {
            if (u == 0x130) continue;
            const std::u16string lowered = unicode::lowercased(std::u16string(1, u));
            if (lowered.size() == 1 && lowered[0] < 0x250) t[u] = lowered[0];
        }
        return t;
    }();
    return table;
}

const std::array<char16_t, 0x250>& latinLowerTable = latinLowers();

bool lowersUnitForUnit(char16_t c) { return c < 0x250 && latinLowerTable[c] != 0; }

// For units where lowersUnitForUnit holds.
char16_t latinLower(char16_t c) { return latinLowerTable[c]; }

// The lower-case form of a slice that may hold unpaired surrogates.
void lowercaseInto(std::u16string& out, std::u16string_view slice) {
    if (isAscii(slice)) {
        out.resize(slice.size());
        for (std::size_t i = 0; i < slice.size(); ++i) out[i] = asciiLower(slice[i]);
    } else {
        out = unicode::lowercased(unicode::repairSurrogates(slice));
    }
}

std::u16string lowercaseOf(std::u16string_view slice) {
    std::u16string out;
    lowercaseInto(out, slice);
    return out;
}

// Below U+0300 no unit joins a neighbour in a grapheme, but for a carriage return and its line feed.
bool standsAlone(char16_t c) { return c < 0x300 && c != u'\r'; }

// Whether a unit is whitespace; a surrogate is none.
bool isWhitespaceScalar(char16_t c) { return (c < 0xD800 || c > 0xDFFF) && unicode::isWhiteSpace(c); }

// whitespaceSplit as slices of the text, without the grapheme walk where no whitespace shares a
// grapheme with a neighbour: every unit beside a whitespace unit stands alone or is whitespace itself.
std::vector<std::u16string_view> wordViews(std::u16string_view text) {
    const bool ascii = isAscii(text);
    if (!ascii) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (!isWhitespaceScalar(text[i])) continue;
            const auto apart = [&](std::size_t k) { return standsAlone(text[k]) || isWhitespaceScalar(text[k]); };
            // A grapheme that begins with whitespace parts the words.
            if ((i > 0 && !apart(i - 1)) || (i + 1 < text.size() && !apart(i + 1))) return whitespaceSplitViews(text);
        }
    }
    const auto space = [ascii](char16_t c) {
        return ascii ? c == u' ' || (c >= 0x09 && c <= 0x0D) : isWhitespaceScalar(c);
    };
    std::vector<std::u16string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && space(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && !space(text[i])) ++i;
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

std::vector<std::u16string> words(std::u16string_view text) {
    const std::vector<std::u16string_view> views = wordViews(text);
    return std::vector<std::u16string>(views.begin(), views.end());
}

// unicode::graphemeCount, without the break iterator where every unit stands alone.
std::size_t graphemesOf(std::u16string_view text) {
    return std::all_of(text.begin(), text.end(), standsAlone) ? text.size() : unicode::graphemeCount(text);
}

std::u16string joinedWords(const std::vector<std::u16string>& words, char16_t separator) {
    std::u16string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i) out += separator;
        out += words[i];
    }
    return out;
}

void dropSuffix(std::u16string_view& word, std::u16string_view suffix) {
    if (word.size() >= suffix.size() && word.substr(word.size() - suffix.size()) == suffix)
        word.remove_suffix(suffix.size());
}

std::u16string_view trimmedPunctuation(std::u16string_view text) {
    std::size_t start = 0;
    std::size_t end = text.size();
    while (start < end) {
        std::size_t n = 0;
        if (!unicode::isPunctuation(unicode::scalarAt(text, start, &n))) break;
        start += n;
    }
    while (end > start) {
        std::size_t n = 0;
        if (!unicode::isPunctuation(unicode::scalarBefore(text, end, &n))) break;
        end -= n;
    }
    return text.substr(start, end - start);
}

// Capitalised, with a lower-case letter after the first character: "Smith", not "SMITH" or "smith".
bool isCapitalisedWord(std::u16string_view word) {
    if (word.empty() || !unicode::isUppercaseLetter(unicode::scalarAt(word, 0))) return false;
    std::size_t firstEnd = 1;
    if (word.size() > 1 && word[1] >= 0x80)
        unicode::forEachGrapheme(word, [&](std::size_t, std::size_t end) {
            firstEnd = end;
            return false;
        });
    for (std::size_t i = firstEnd; i < word.size();) {
        std::size_t n = 0;
        if (unicode::isLowercaseLetter(unicode::scalarAt(word, i, &n))) return true;
        i += n;
    }
    return false;
}

// Two or so letters, the first a capital: initials ("JS") or a short name ("Li").
bool isShortName(std::u16string_view word) {
    if (word.empty() || !unicode::isUppercaseLetter(unicode::scalarAt(word, 0))) return false;
    std::size_t letters = 0;
    for (std::size_t i = 0; i < word.size();) {
        std::size_t n = 0;
        const char32_t c = unicode::scalarAt(word, i, &n);
        if (!unicode::isAlphabeticCategory(c) && !unicode::isMark(c)) return false;
        letters += unicode::isMark(c) ? 0 : 1;
        i += n;
    }
    return letters >= 2;
}

// Length of the slice of `text` at `start` whose lower-case form is `piece`, when lower-casing
// changes its length (as for "İ", which becomes two units).
std::optional<std::size_t> resizedCaselessMatch(std::u16string_view text, std::size_t start,
                                                std::u16string_view piece) {
    std::size_t t = start;
    std::size_t lowered = 0;
    std::u16string scalar;
    while (lowered < piece.size() && t < text.size()) {
        std::size_t n = 0;
        const char32_t c = unicode::scalarAt(text, t, &n);
        scalar.clear();
        unicode::appendScalar(scalar, c >= 0xD800 && c <= 0xDFFF ? U'\uFFFD' : c);
        lowered += c < 0x80 ? 1 : unicode::lowercased(scalar).size();
        t += n;
    }
    if (lowered != piece.size() || t - start == piece.size()) return std::nullopt;
    if (lowercaseOf(text.substr(start, t - start)) != piece) return std::nullopt;
    return t - start;
}

}  // namespace

bool operator==(const Term& a, const Term& b) {
    return unicode::canonicallyEqual(a.text, b.text) && a.category == b.category && a.confidence == b.confidence &&
           a.isNamePart == b.isNamePart && a.isCaseSensitive == b.isCaseSensitive &&
           a.needsCapital == b.needsCapital && a.isCommonWord == b.isCommonWord && a.companions == b.companions &&
           a.spreads == b.spreads;
}

bool isWordUnit(char16_t unit) {
    needUnitTables();
    return wordUnit(unit);
}

bool isNameCategory(EntityCategory category) {
    return category == EntityCategory::person || category == EntityCategory::organization ||
           category == EntityCategory::location;
}

bool isNamePartStopWord(std::u16string_view word) {
    static constexpr std::array<std::u16string_view, 33> words = {
        u"The",      u"And",    u"For",    u"With",    u"From",     u"Dear",       u"Hello",   u"Patient",
        u"Client",   u"Doctor", u"Saint",  u"Street",  u"Road",     u"Avenue",     u"House",   u"Court",
        u"Hospital", u"Clinic", u"University", u"College", u"School", u"Company", u"Group",  u"Bank",
        u"Mrs",      u"Miss",   u"Prof",   u"Sir",     u"Dame",     u"Junior",     u"Senior",  u"Jnr",
        u"Snr"};
    return std::find(words.begin(), words.end(), word) != words.end();
}

bool isPropagatable(std::u16string_view text, EntityCategory category) {
    std::int64_t letters = 0;
    std::int64_t digits = 0;
    bool at = false;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] < 0x80) {
            // ASCII letters and digits are the only ones below U+0080.
            const char16_t c = text[i++];
            if (c == u'@')
                at = true;
            else if (unicode::isAsciiDigit(c))
                ++digits;
            else if (unicode::isAsciiLetter(c))
                ++letters;
            continue;
        }
        std::size_t n = 0;
        const char32_t c = unicode::scalarAt(text, i, &n);
        i += n;
        if (c == U'@')
            at = true;
        else if (unicode::isDecimalDigit(c))
            ++digits;
        else if (unicode::isAlphabeticCategory(c) || unicode::isMark(c))
            ++letters;
    }
    if (letters + digits < 4) return false;
    if (letters == 0) return digits >= 6;
    if (digits > 0 || at) return true;
    switch (category) {
        case EntityCategory::email:
        case EntityCategory::address:
        case EntityCategory::businessAddress:
        case EntityCategory::url:
        case EntityCategory::secret:
            return true;
        default:
            return false;
    }
}

namespace {

// Whitespace below U+0250 as words() splits at it.
// What joinLatinWords writes for each unit below U+0250, as written and lower-cased: the unit, its
// lower-case form, or one of these marks.
constexpr char16_t latinSpaceMark = 0xFFFF;
constexpr char16_t latinStopMark = 0xFFFE;

struct LatinKeyUnits {
    std::array<char16_t, 0x250> asWritten;
    std::array<char16_t, 0x250> lowered;
};

const LatinKeyUnits& latinKeyUnits() {
    static const LatinKeyUnits table = [] {
        LatinKeyUnits t{};
        for (char16_t c = 0; c < 0x250; ++c) {
            if (isWhitespaceScalar(c)) {
                t.asWritten[c] = t.lowered[c] = latinSpaceMark;
                continue;
            }
            t.asWritten[c] = c;
            t.lowered[c] = c < 0x80 ? asciiLower(c) : lowersUnitForUnit(c) ? latinLower(c) : latinStopMark;
        }
        return t;
    }();
    return table;
}

// The words of a text below U+0250 joined by `separator`, lower-cased when asked: what joinedWords
// of the (lower-cased) words gives, in NFC, without a string per word. There every unit stands
// alone, nothing composes, and lower-casing maps unit to unit where latinLower has a form; false,
// with `out` half written, where a unit lies above or has none. The result is never longer than
// the text: written in place, then cut to size.
bool joinLatinWords(std::u16string& out, std::u16string_view text, bool lowercase, char16_t separator) {
    out.resize(text.size());
    const std::array<char16_t, 0x250>& units = lowercase ? latinKeyUnits().lowered : latinKeyUnits().asWritten;
    char16_t* const begin = out.data();
    char16_t* o = begin;
    bool gap = false;
    for (char16_t c : text) {
        if (c >= 0x250) return false;
        const char16_t k = units[c];
        if (k == latinSpaceMark) {
            gap = o != begin;
            continue;
        }
        if (k == latinStopMark) return false;
        if (gap) *o++ = separator;
        gap = false;
        *o++ = k;
    }
    out.resize(static_cast<std::size_t>(o - begin));
    return true;
}

}  // namespace

void wordKeyInto(std::u16string& key, std::u16string_view text, bool lowercase) {
    if (joinLatinWords(key, text, lowercase, u' ')) return;
    key = joinedWords(words(text), u' ');
    if (lowercase) key = unicode::lowercased(key);
    key = unicode::nfc(key);
}

std::u16string wordKey(std::u16string_view text, bool lowercase) {
    std::u16string key;
    wordKeyInto(key, text, lowercase);
    return key;
}

std::u16string TermTable::keyOf(const Term& term) {
    std::u16string key;
    keyInto(key, term);
    return key;
}

void TermTable::keyInto(std::u16string& key, const Term& term) {
    keyInto(key, term.text, term.isNamePart, term.isCaseSensitive, term.isCommonWord);
}

void TermTable::keyInto(std::u16string& key, std::u16string_view text, bool isNamePart, bool isCaseSensitive,
                        bool isCommonWord) {
    wordKeyInto(key, text, !isNamePart && !isCaseSensitive);
    // Kept apart from the whole one-word name of the same text, which has a rule of its own.
    if (isNamePart && isCommonWord) key += u'\x1';
}

std::set<std::u16string> TermTable::neverKeys(const std::vector<std::u16string>& never) {
    std::set<std::u16string> keys;
    for (const auto& n : never) keys.insert(normalizedTermKey(n));
    return keys;
}

void TermTable::merge(Term term, const std::set<std::u16string>& neverKeys) {
    if (!neverKeys.empty() && neverKeys.count(normalizedTermKey(term.text))) return;
    const std::u16string key = keyOf(term);
    merge(std::move(term), key);
}

void SlotIndex::insertTagged(std::uint32_t tag, std::uint32_t slot) {
    if ((size_ + 1) * 2 > cells_.size()) reserve(size_ + 1);
    const std::size_t mask = cells_.size() - 1;
    std::size_t i = tag & mask;
    while (cells_[i].slot != none) i = (i + 1) & mask;
    cells_[i] = {tag, slot};
    ++size_;
}

void SlotIndex::reserve(std::size_t count) {
    std::size_t cells = std::max<std::size_t>(cells_.size(), 16);
    while (count * 2 > cells) cells *= 2;
    if (cells == cells_.size()) return;
    std::vector<Cell> old(cells, Cell{});
    old.swap(cells_);
    size_ = 0;
    for (const Cell& c : old)
        if (c.slot != none) insertTagged(c.tag, c.slot);
}

void SlotIndex::clear() {
    std::vector<Cell>().swap(cells_);
    size_ = 0;
}

bool TermTable::hasKey(const Term& term, std::u16string_view key) {
    thread_local std::u16string held;
    keyInto(held, term);
    return held == key;
}

std::size_t TermTable::merge(const Term& term, const std::u16string& key) {
    const std::size_t hash = hashOf(key);
    const std::size_t shard = shardOf(hash);
    const std::uint32_t slot = slotOf(shard, hash, key);
    if (slot != SlotIndex::none) {
        mergeAt(slot, term);
        return slot;
    }
    index_[shard].insert(hash, static_cast<std::uint32_t>(terms_.size()));
    terms_.push_back(term);
    return terms_.size() - 1;
}

bool TermTable::addNew(Term&& term, const std::u16string& key) {
    const std::size_t hash = hashOf(key);
    const std::size_t shard = shardOf(hash);
    if (slotOf(shard, hash, key) != SlotIndex::none) return false;
    index_[shard].insert(hash, static_cast<std::uint32_t>(terms_.size()));
    terms_.push_back(std::move(term));
    return true;
}

namespace {

// Merges a term that `Incoming` shows: its flags, companionCount(), companion(i) as a view and
// made(), the Term itself.
template <typename Incoming>
void mergeTerm(Term& held, const Incoming& term) {
    const bool keepHeld = held.confidence >= term.confidence() &&
                          ((!held.isNamePart && !held.isCaseSensitive) || term.isNamePart() || term.isCaseSensitive());
    // Whichever is kept matches wherever either would, so the order of the detections does not
    // decide what is found.
    const bool needsCapital = held.needsCapital && term.needsCapital();
    const auto holds = [](const std::vector<std::u16string>& list, std::u16string_view c) {
        return std::find(list.begin(), list.end(), c) != list.end();
    };
    const std::uint32_t count = term.companionCount();
    // A repeat of a held term, as most are, changes nothing but the capital.
    bool allHeld = true;
    for (std::uint32_t i = 0; i < count && allHeld; ++i) allHeld = holds(held.companions, term.companion(i));
    if (keepHeld && allHeld) {
        held.needsCapital = needsCapital;
        return;
    }
    std::vector<std::u16string> companions = held.companions;
    for (std::uint32_t i = 0; i < count; ++i)
        if (!holds(companions, term.companion(i))) companions.emplace_back(term.companion(i));
    if (!keepHeld) held = term.made();
    held.needsCapital = needsCapital;
    held.companions = std::move(companions);
}

struct FullTerm {
    const Term& t;
    double confidence() const { return t.confidence; }
    bool isNamePart() const { return t.isNamePart; }
    bool isCaseSensitive() const { return t.isCaseSensitive; }
    bool needsCapital() const { return t.needsCapital; }
    std::uint32_t companionCount() const { return static_cast<std::uint32_t>(t.companions.size()); }
    std::u16string_view companion(std::uint32_t i) const { return t.companions[i]; }
    const Term& made() const { return t; }
};

}  // namespace

void TermTable::mergeInto(Term& held, const Term& term) { mergeTerm(held, FullTerm{term}); }

const Term* TermTable::find(const std::u16string& key) const {
    const std::size_t hash = hashOf(key);
    const std::uint32_t slot = slotOf(shardOf(hash), hash, key);
    return slot == SlotIndex::none ? nullptr : &terms_[slot];
}

std::vector<Term> TermTable::takeTerms() {
    for (auto& index : index_) index.clear();
    return std::exchange(terms_, {});
}

TermBuilder::TermBuilder(const std::vector<std::u16string>& never, const WordTests& tests)
    : neverKeys_(TermTable::neverKeys(never)), tests_(tests) {}

TermBuilder::~TermBuilder() {
    if (!pool_) return;
    // A node or more per distinct detection and per key: freed side by side rather than one by
    // one on the caller.
    constexpr std::size_t termParts = 16;
    const std::size_t blocks = store_.blocks.size();
    const std::size_t tasks = blocks + knownShardCount + TermTable::shardCount + termParts;
    const std::size_t termCount = table_.terms_.size();
    try {
        pool_->forEach(tasks, [&](std::size_t task) {
            if (task < blocks) {
                freeAll(store_.blocks[task]);
                return;
            }
            const std::size_t k = task - blocks;
            if (k < knownShardCount) {
                dropRecords(known_[k]);
            } else if (k < knownShardCount + TermTable::shardCount) {
                table_.index_[k - knownShardCount].clear();
            } else {
                const std::size_t part = k - knownShardCount - TermTable::shardCount;
                for (std::size_t i = termCount * part / termParts; i < termCount * (part + 1) / termParts; ++i)
                    table_.terms_[i] = Term{};
            }
        });
    } catch (...) {
        // What is left is freed here.
    }
}

TermBuilder::KeyedTerm* TermBuilder::TermStore::append(std::vector<KeyedTerm>& terms) {
    // A block holds a few pages of terms; a record's terms are never split between two.
    constexpr std::size_t blockTerms = 256;
    if (blocks.empty() || blocks.back().capacity() - blocks.back().size() < terms.size()) {
        blocks.emplace_back();
        blocks.back().reserve(std::max(blockTerms, terms.size()));
    }
    std::vector<KeyedTerm>& block = blocks.back();
    const std::size_t at = block.size();
    for (KeyedTerm& t : terms) block.push_back(std::move(t));
    return block.data() + at;
}

void TermBuilder::TermStore::join(TermStore& other) {
    // The blocks' own buffers move with them.
    for (auto& block : other.blocks) blocks.push_back(std::move(block));
    freeAll(other.blocks);
}

TermBuilder::SignatureView TermBuilder::viewOf(const Detection& detection, std::size_t hash) {
    SignatureView signature{detection.text.view(), 0, hash, detection.category};
    static_assert(sizeof signature.confidenceBits == sizeof detection.confidence);
    std::memcpy(&signature.confidenceBits, &detection.confidence, sizeof signature.confidenceBits);
    return signature;
}

TermBuilder::SignatureView TermBuilder::signatureOf(const Detection& detection) {
    SignatureView signature = viewOf(detection, 0);
    // The text's hash, mixed with the rest; the low bits pick the shard, the others the bucket.
    std::uint64_t mixed = (signature.confidenceBits ^ (static_cast<std::uint64_t>(detection.category) << 56)) *
                          0x9E3779B97F4A7C15ULL;
    mixed ^= mixed >> 29;
    signature.hash = std::hash<std::u16string_view>{}(signature.text) ^ mixed;
    return signature;
}

TermBuilder::Known* TermBuilder::findRecord(KnownShard& shard, const SignatureView& signature) {
    const std::uint32_t at = shard.index.findTagged(recordTag(signature.hash), [&](std::uint32_t place) {
        const Signature& held = shard.records[place].signature;
        return held.hash == signature.hash && held.confidenceBits == signature.confidenceBits &&
               held.category == signature.category && held.text.view() == signature.text;
    });
    return at == SlotIndex::none ? nullptr : &shard.records[at].known;
}

TermBuilder::Known& TermBuilder::newRecord(KnownShard& shard, const Detection& detection,
                                           const SignatureView& signature) {
    shard.index.insertTagged(recordTag(signature.hash), static_cast<std::uint32_t>(shard.records.size()));
    return shard.records
        .emplace_back(Record{Signature{detection.text, signature.confidenceBits, signature.hash, signature.category}, {}})
        .known;
}

void TermBuilder::dropRecords(KnownShard& shard) {
    freeAll(shard.records);
    shard.index.clear();
    shard.freshFrom = 0;
}

bool TermBuilder::add(const Detection& detection) { return addRecord(detection) != nullptr; }

TermBuilder::Known* TermBuilder::addRecord(const Detection& detection) {
    const SignatureView signature = signatureOf(detection);
    KnownShard& shard = shardOf(signature.hash);
    if (const Known* held = findRecord(shard, signature)) {
        // Keys keep their slots, so a repeated detection merges without looking its keys up.
        for (const auto& t : *held) mergeInto(table_.terms_[t.slot], t, signature.text);
        return nullptr;
    }
    Known& known = newRecord(shard, detection, signature);
    workOut(known, detection, store_, scratch_);
    std::u16string key;
    for (auto& t : known) {
        bool keyed = false;
        t.slot = heldSlot(table_.index_[t.shard], table_.terms_, t, signature.text, key, keyed);
        if (t.slot != SlotIndex::none) {
            mergeInto(table_.terms_[t.slot], t, signature.text);
        } else {
            t.slot = static_cast<std::uint32_t>(table_.terms_.size());
            table_.index_[t.shard].insert(TermTable::hashOfParts(t.tag, t.shard), t.slot);
            table_.terms_.push_back(t.term(signature.text));
        }
    }
    return &known;
}

void TermBuilder::workOut(Known& known, const Detection& detection, TermStore& store,
                          std::vector<KeyedTerm>& scratch) const {
    if (detection.confidence < minimumConfidence) return;
    termsOf(detection, scratch);
    known.whole = !scratch.empty() && !scratch.front().isNamePart;
    known.termCount = static_cast<std::uint32_t>(scratch.size());
    if (!scratch.empty()) known.terms = store.append(scratch);
    scratch.clear();
}

void TermBuilder::addAll(const std::vector<std::vector<Detection>>& lists, WorkerPool* pool) {
    // Counted, then listed, in parts of the lists side by side.
    const std::size_t parts = WorkerPool::partCount(pool, lists.size(), 4096, 2);
    std::vector<std::size_t> starts(parts + 1, 0);
    const auto range = [&](std::size_t k) {
        return std::pair(lists.size() * k / parts, lists.size() * (k + 1) / parts);
    };
    WorkerPool::forEach(pool, parts, [&](std::size_t k) {
        const auto [from, to] = range(k);
        std::size_t n = 0;
        for (std::size_t i = from; i < to; ++i)
            for (const auto& d : lists[i]) n += !(d.confidence < minimumConfidence);
        starts[k + 1] = n;
    });
    for (std::size_t k = 0; k < parts; ++k) starts[k + 1] += starts[k];
    std::vector<const Detection*> wanted;
    resizeLarge(wanted, starts.back(), pool);
    WorkerPool::forEach(pool, parts, [&](std::size_t k) {
        const auto [from, to] = range(k);
        std::size_t at = starts[k];
        for (std::size_t i = from; i < to; ++i)
            for (const auto& d : lists[i])
                if (!(d.confidence < minimumConfidence)) wanted[at++] = &d;
    });
    addInOrder(wanted, pool);
}

std::vector<std::size_t> TermBuilder::addInOrder(const std::vector<const Detection*>& detections, WorkerPool* pool,
                                                 std::vector<char>* whole, Batch batch) {
    const std::size_t count = detections.size();
    std::vector<std::size_t> firsts;
    if (whole) whole->clear();
    const std::size_t parts = WorkerPool::partCount(pool, count, 256, 4);
    if (parts == 1) {
        for (std::size_t i = 0; i < count; ++i)
            if (const Known* record = addRecord(*detections[i])) {
                firsts.push_back(i);
                if (whole) whole->push_back(record->whole);
            }
        if (batch == Batch::last) {
            for (auto& shard : known_) dropRecords(shard);
            freeAll(store_.blocks);
        }
        return firsts;
    }
    pool_ = pool;

    // Each detection's record. The detections are listed by the shard of their signature, each
    // shard's in order; a task per shard then finds or makes their records, and the first
    // detection to show a record is the one that makes it and works its terms out.
    // Each part hashes its detections and counts those of every shard, then lists them where the
    // counts place them. A detection's hash waits in the place its record takes after.
    union Target {
        std::size_t hash;
        Known* record;
    };
    std::unique_ptr<Target[]> targets(new Target[count]);
    std::vector<std::array<std::uint32_t, knownShardCount>> cursors(parts);
    pool->forEach(parts, [&](std::size_t k) {
        auto& counts = cursors[k];
        counts.fill(0);
        for (std::size_t i = count * k / parts; i < count * (k + 1) / parts; ++i) {
            const std::size_t hash = signatureOf(*detections[i]).hash;
            targets[i].hash = hash;
            ++counts[hash % knownShardCount];
        }
    });
    std::array<std::uint32_t, knownShardCount + 1> shardStart{};
    for (std::size_t s = 0, at = 0; s < knownShardCount; ++s) {
        shardStart[s] = static_cast<std::uint32_t>(at);
        for (auto& counts : cursors) at += std::exchange(counts[s], static_cast<std::uint32_t>(at));
        shardStart[s + 1] = static_cast<std::uint32_t>(at);
    }
    std::unique_ptr<std::uint32_t[]> byShard(new std::uint32_t[count]);
    pool->forEach(parts, [&](std::size_t k) {
        auto& next = cursors[k];
        for (std::size_t i = count * k / parts; i < count * (k + 1) / parts; ++i)
            byShard[next[targets[i].hash % knownShardCount]++] = static_cast<std::uint32_t>(i);
    });
    freeAll(cursors);

    // Each shard keeps the terms of the records it makes; the builder takes them over after.
    std::vector<TermStore> shardStores(knownShardCount);
    pool->forEach(knownShardCount, [&](std::size_t s) {
        KnownShard& shard = known_[s];
        shard.freshFrom = shard.records.size();
        std::vector<KeyedTerm> scratch;
        for (std::size_t n = shardStart[s]; n < shardStart[s + 1]; ++n) {
            const std::uint32_t i = byShard[n];
            const Detection& d = *detections[i];
            const SignatureView signature = viewOf(d, targets[i].hash);
            Known* record = findRecord(shard, signature);
            if (!record) {
                record = &newRecord(shard, d, signature);
                record->fresh = true;
                record->first = i;
                workOut(*record, d, shardStores[s], scratch);
            }
            targets[i].record = record;
        }
    });
    byShard.reset();
    for (auto& part : shardStores) store_.join(part);
    freeAll(shardStores);

    // Those that first showed their record.
    std::vector<std::vector<std::size_t>> partFirsts(parts);
    std::vector<std::vector<char>> partWhole(parts);
    pool->forEach(parts, [&](std::size_t k) {
        for (std::size_t i = count * k / parts; i < count * (k + 1) / parts; ++i)
            if (targets[i].record->fresh && targets[i].record->first == i) {
                partFirsts[k].push_back(i);
                if (whole) partWhole[k].push_back(targets[i].record->whole);
            }
    });
    for (std::size_t k = 0; k < parts; ++k) {
        firsts.insert(firsts.end(), partFirsts[k].begin(), partFirsts[k].end());
        if (whole) whole->insert(whole->end(), partWhole[k].begin(), partWhole[k].end());
    }
    freeAll(partFirsts);
    freeAll(partWhole);

    // After the last batch no record is asked again: each position names its record's place in
    // a list of where the records' terms stand, and the records go before the merge makes its
    // tables. The terms stay in their blocks.
    struct TermsOf {
        KeyedTerm* first;
        std::uint32_t count;
    };
    std::unique_ptr<TermsOf[]> recordTerms;
    std::unique_ptr<std::uint32_t[]> recordOf;
    if (batch == Batch::last) {
        std::array<std::size_t, knownShardCount + 1> recordBase{};
        for (std::size_t k = 0; k < knownShardCount; ++k) recordBase[k + 1] = recordBase[k] + known_[k].records.size();
        recordTerms.reset(new TermsOf[recordBase.back()]);
        pool->forEach(knownShardCount, [&](std::size_t k) {
            std::size_t ordinal = recordBase[k];
            for (auto& [signature, record] : known_[k].records) {
                record.ordinal = static_cast<std::uint32_t>(ordinal);
                recordTerms[ordinal++] = {record.terms, record.termCount};
            }
        });
        recordOf.reset(new std::uint32_t[count]);
        pool->forEach(parts, [&](std::size_t k) {
            for (std::size_t i = count * k / parts; i < count * (k + 1) / parts; ++i) recordOf[i] = targets[i].record->ordinal;
        });
        targets.reset();
        pool->forEach(knownShardCount, [&](std::size_t k) { dropRecords(known_[k]); });
        // Their pages, scattered among the terms', are given back rather than held beside the
        // merge's tables.
        releaseFreeMemory();
    }
    // The terms of the detection at a position, in its record or in the list; their slices are
    // of the detection's text.
    const auto termsAt = [&](std::size_t i) -> std::pair<KeyedTerm*, std::size_t> {
        if (batch != Batch::last) return {targets[i].record->terms, targets[i].record->termCount};
        const TermsOf& r = recordTerms[recordOf[i]];
        return {r.first, r.count};
    };

    // The merge in order, in shards of the keys. Each part lists the terms of its detections by
    // the shard of their key, in order, each as its place in the sequence of all the terms: its
    // detection's position and its own among the detection's terms. Each shard then merges its
    // terms as `add` would. A key new to the table is held in the shard at first, and the term
    // where it first turned up is marked. 32 bits hold any place: more detections would not fit
    // in memory.
    constexpr std::size_t shards = TermTable::shardCount;
    struct Place {
        std::uint32_t detection;
        std::uint32_t term;
    };
    std::vector<std::array<std::vector<Place>, shards>> contributions(parts);
    pool->forEach(parts, [&](std::size_t k) {
        for (std::size_t i = count * k / parts; i < count * (k + 1) / parts; ++i) {
            const auto [terms, n] = termsAt(i);
            for (std::size_t j = 0; j < n; ++j)
                contributions[k][terms[j].shard].push_back(
                    {static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j)});
        }
    });

    struct Local {
        std::vector<Term> terms;
        // Places in `terms`.
        SlotIndex byKey;
        std::vector<std::size_t> slots;
    };
    std::vector<Local> locals(shards);
    pool->forEach(shards, [&](std::size_t s) {
        Local& local = locals[s];
        std::u16string key;
        for (std::size_t k = 0; k < parts; ++k) {
            for (const Place& place : contributions[k][s]) {
                KeyedTerm& t = termsAt(place.detection).first[place.term];
                const std::u16string_view source = detections[place.detection]->text.view();
                if (t.slot == unresolved) {
                    // Worked out again rather than held by every record, and only where a held key
                    // has the same hash bits.
                    bool keyed = false;
                    t.slot = heldSlot(table_.index_[s], table_.terms_, t, source, key, keyed);
                    if (t.slot != SlotIndex::none) {
                        mergeInto(table_.terms_[t.slot], t, source);
                    } else {
                        const std::uint32_t at = heldSlot(local.byKey, local.terms, t, source, key, keyed);
                        if (at == SlotIndex::none) {
                            t.slot = localSlot | static_cast<std::uint32_t>(local.terms.size());
                            local.byKey.insert(TermTable::hashOfParts(t.tag, s),
                                               static_cast<std::uint32_t>(local.terms.size()));
                            local.terms.push_back(t.term(source));
                            t.opensKey = true;
                        } else {
                            t.slot = localSlot | at;
                            mergeInto(local.terms[at], t, source);
                        }
                    }
                } else {
                    mergeInto(t.slot & localSlot ? local.terms[t.slot & ~localSlot] : table_.terms_[t.slot], t, source);
                }
            }
            freeAll(contributions[k][s]);
        }
    });

    // New keys take their slots in the order they first turned up. That is at the first detection
    // of a record new to this batch, in `firsts`, where the merge marked the term: parts of those
    // count their marks, then hand the slots out in turn.
    const std::size_t base = table_.terms_.size();
    const std::size_t firstParts = WorkerPool::partCount(pool, firsts.size(), 1024, 4);
    std::vector<std::size_t> opened(firstParts + 1, 0);
    const auto forFirstsOf = [&](std::size_t k, const auto& visit) {
        for (std::size_t f = firsts.size() * k / firstParts; f < firsts.size() * (k + 1) / firstParts; ++f) {
            const auto [terms, n] = termsAt(firsts[f]);
            for (std::size_t j = 0; j < n; ++j)
                if (terms[j].opensKey) visit(terms[j]);
        }
    };
    pool->forEach(firstParts, [&](std::size_t k) { forFirstsOf(k, [&](const KeyedTerm&) { ++opened[k + 1]; }); });
    for (std::size_t k = 0; k < firstParts; ++k) opened[k + 1] += opened[k];
    const std::size_t added = opened.back();
    for (auto& local : locals) local.slots.resize(local.terms.size());
    pool->forEach(firstParts, [&](std::size_t k) {
        std::size_t slot = base + opened[k];
        forFirstsOf(k, [&](const KeyedTerm& t) { locals[t.shard].slots[t.slot & ~localSlot] = slot++; });
    });
    targets.reset();
    recordOf.reset();
    recordTerms.reset();
    // No record of the last batch is asked again: its terms go.
    if (batch == Batch::last) {
        if (!store_.blocks.empty())
            pool->forEach(store_.blocks.size(), [&](std::size_t b) { freeAll(store_.blocks[b]); });
        freeAll(store_.blocks);
    }

    // The keys into the index, then the records' terms to their slots; after the last batch the
    // records go instead, before the table's terms take their room.
    pool->forEach(shards, [&](std::size_t k) {
        Local& local = locals[k];
        auto& index = table_.index_[k];
        index.reserve(index.size() + local.byKey.size());
        local.byKey.forEach([&](std::uint32_t tag, std::uint32_t n) {
            index.insertTagged(tag, static_cast<std::uint32_t>(local.slots[n]));
        });
        local.byKey.clear();
    });
    pool->forEach(knownShardCount, [&](std::size_t k) {
        KnownShard& shard = known_[k];
        if (batch == Batch::last) {
            dropRecords(shard);
            return;
        }
        for (std::size_t n = shard.freshFrom; n < shard.records.size(); ++n) {
            Known& record = shard.records[n].known;
            record.fresh = false;
            for (KeyedTerm& t : record)
                if (t.slot & localSlot)
                    t.slot = static_cast<std::uint32_t>(locals[t.shard].slots[t.slot & ~localSlot]);
        }
        shard.freshFrom = shard.records.size();
    });

    // The table's list is made whole while the shards' lists still stand: after the last batch
    // the pages of the records and of the merge's list go back first.
    if (batch == Batch::last) releaseFreeMemory();
    resizeLarge(table_.terms_, base + added, pool);
    pool->forEach(shards, [&](std::size_t k) {
        Local& local = locals[k];
        for (std::size_t n = 0; n < local.terms.size(); ++n) table_.terms_[local.slots[n]] = std::move(local.terms[n]);
        freeAll(local.terms);
    });
    return firsts;
}

std::vector<Term> TermBuilder::takeTerms() {
    std::vector<Term> terms = std::exchange(table_.terms_, {});
    if (pool_) {
        pool_->forEach(TermTable::shardCount, [&](std::size_t k) { table_.index_[k].clear(); });
    } else {
        for (auto& index : table_.index_) index.clear();
    }
    return terms;
}

bool TermBuilder::isGivenNameWord(std::u16string_view word) const {
    return tests_.isGivenNameWord && tests_.isGivenNameWord(word);
}

std::optional<TermBuilder::KeyedTerm> TermBuilder::wholeTerm(const Detection& detection,
                                                            std::u16string_view name) const {
    if (!unicode::containsLetter(name)) return std::nullopt;
    const std::vector<std::u16string_view> nameWords = wordViews(name);
    // A lone particle ("von", "de") is a word of many names and of none.
    if (nameWords.size() == 1 && tests_.isParticle && tests_.isParticle(name)) return std::nullopt;
    KeyedTerm term;
    term.category = detection.category;
    term.confidence = detection.confidence;
    if (graphemesOf(name) < 3) {
        // Initials ("JS") and short names ("Li") only as written: letters, the first a capital.
        if (!isShortName(name)) return std::nullopt;
        term.isCaseSensitive = true;
        return term;
    }
    term.isCaseSensitive = tests_.isCommonWord(name);
    term.isCommonWord = term.isCaseSensitive || isGivenNameWord(name);
    term.needsCapital = !term.isCaseSensitive && nameWords.size() == 1 &&
                        unicode::isUppercaseLetter(unicode::scalarAt(name, 0));
    return term;
}

Term TermBuilder::KeyedTerm::term(std::u16string_view source) const {
    Term t{std::u16string(text.of(source)), category, confidence, isNamePart, isCaseSensitive};
    t.needsCapital = needsCapital;
    t.isCommonWord = isCommonWord;
    const std::uint32_t count = companionCount();
    t.companions.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) t.companions.emplace_back(companion(i, source));
    return t;
}

void TermBuilder::mergeInto(Term& held, const KeyedTerm& term, std::u16string_view source) {
    struct Shown {
        const KeyedTerm& t;
        std::u16string_view source;
        double confidence() const { return t.confidence; }
        bool isNamePart() const { return t.isNamePart; }
        bool isCaseSensitive() const { return t.isCaseSensitive; }
        bool needsCapital() const { return t.needsCapital; }
        std::uint32_t companionCount() const { return t.companionCount(); }
        std::u16string_view companion(std::uint32_t i) const { return t.companion(i, source); }
        Term made() const { return t.term(source); }
    };
    mergeTerm(held, Shown{term, source});
}

void TermBuilder::keyInto(std::u16string& key, const KeyedTerm& term, std::u16string_view source) {
    TermTable::keyInto(key, term.text.of(source), term.isNamePart, term.isCaseSensitive, term.isCommonWord);
}

std::uint32_t TermBuilder::heldSlot(const SlotIndex& index, const std::vector<Term>& terms, const KeyedTerm& term,
                                    std::u16string_view source, std::u16string& key, bool& keyed) {
    return index.find(TermTable::hashOfParts(term.tag, term.shard), [&](std::uint32_t at) {
        if (!keyed) keyInto(key, term, source);
        keyed = true;
        return TermTable::hasKey(terms[at], key);
    });
}

void TermBuilder::termsOf(const Detection& detection, std::vector<KeyedTerm>& out) const {
    out.clear();
    const std::u16string_view source = detection.text.view();
    const auto sliceOf = [&](std::u16string_view part) {
        return Slice{static_cast<std::uint32_t>(part.data() - source.data()), static_cast<std::uint32_t>(part.size())};
    };
    auto keep = [&](std::u16string_view text, KeyedTerm term) {
        if (!neverKeys_.empty() && neverKeys_.count(normalizedTermKey(text))) return;
        term.text = sliceOf(text);
        // Only its shard is kept: the buffer is the thread's, so that no key is allocated here.
        thread_local std::u16string key;
        keyInto(key, term, source);
        const std::size_t hash = TermTable::hashOf(key);
        term.shard = static_cast<std::uint8_t>(TermTable::shardOf(hash));
        term.tag = SlotIndex::tagOf(hash);
        out.push_back(std::move(term));
    };
    if (!isNameCategory(detection.category)) {
        const std::u16string_view text = unicode::trimmedView(source);
        if (isPropagatable(text, detection.category)) {
            KeyedTerm term;
            term.category = detection.category;
            term.confidence = detection.confidence;
            keep(text, std::move(term));
        }
        return;
    }

    const std::u16string_view name = unicode::trimmedView(source);
    if (auto whole = wholeTerm(detection, name)) keep(name, std::move(*whole));
    if (detection.category != EntityCategory::person || graphemesOf(name) < 3) return;

    const std::vector<std::u16string_view> nameWords = wordViews(name);
    std::size_t first = 0;
    while (nameWords.size() - first >= 2 && tests_.isTitle(nameWords[first])) ++first;
    if (nameWords.size() - first < 2) return;
    const double confidence = std::min(detection.confidence, namePartConfidenceCap);
    std::vector<std::u16string_view> parts;
    for (std::size_t i = first; i < nameWords.size(); ++i) {
        std::u16string_view word = nameWords[i];
        dropSuffix(word, u"'s");
        dropSuffix(word, u"\u2019s");
        word = trimmedPunctuation(word);
        if (graphemesOf(word) < 3 || !isCapitalisedWord(word) || isNamePartStopWord(word) ||
            (tests_.isParticle && tests_.isParticle(word)))
            continue;
        parts.push_back(word);
    }
    for (const auto part : parts) {
        KeyedTerm term;
        term.category = EntityCategory::person;
        term.confidence = confidence;
        term.isNamePart = true;
        // "Will" of "Will Smith" is masked beside "Smith", never in "Will you call?".
        if (tests_.isCommonWord(part) || isGivenNameWord(part)) {
            term.isCommonWord = true;
            std::vector<Slice> companions(1);
            for (const auto other : parts)
                if (other != part) companions.push_back(sliceOf(other));
            if (companions.size() > 1) {
                companions[0].start = static_cast<std::uint32_t>(companions.size() - 1);
                term.companions = std::make_unique<Slice[]>(companions.size());
                std::copy(companions.begin(), companions.end(), term.companions.get());
            }
        }
        keep(part, std::move(term));
    }
}

std::optional<Term> TermBuilder::ownTerm(const Detection& detection) const {
    const std::u16string_view text = unicode::trimmedView(detection.text.view());
    if (text.empty()) return std::nullopt;
    std::optional<Term> term;
    if (isNameCategory(detection.category))
        if (auto whole = wholeTerm(detection, text)) {
            whole->text = Slice{0, static_cast<std::uint32_t>(text.size())};
            term = whole->term(text);
        }
    // What gives no term of its own is still counted as written, so a copy that shows it once
    // more than the source does is caught.
    if (!term) term = Term{std::u16string(text), detection.category, detection.confidence, false,
                           isNameCategory(detection.category)};
    term->spreads = false;
    return term;
}

std::vector<Term> terms(const std::vector<Detection>& detections, const std::vector<std::u16string>& never,
                        const WordTests& tests) {
    TermBuilder builder(never, tests);
    for (const auto& d : detections) builder.add(d);
    return builder.table().terms();
}

namespace {

// The maps of the parts as one: their nodes move over, and the parts are freed.
template <typename Map>
Map joinedParts(std::vector<Map>& parts) {
    std::size_t size = 0;
    for (const auto& part : parts) size += part.size();
    Map joined = std::move(parts[0]);
    joined.reserve(size);
    for (std::size_t k = 1; k < parts.size(); ++k) joined.merge(parts[k]);
    std::vector<Map>().swap(parts);
    return joined;
}

// The end of the first word of an entry's units, which begins at `lead`.
std::size_t firstWordEnd(std::u16string_view units, std::size_t lead) {
    std::size_t end = lead;
    while (end < units.size() && wordUnit(units[end])) ++end;
    return end;
}

// The lower-cased first word: the entry's key in byFirstWord.
void firstWordInto(std::u16string& out, std::u16string_view units, std::size_t lead) {
    out.clear();
    lowercaseInto(out, units.substr(lead, firstWordEnd(units, lead) - lead));
}

// The lower-cased run of letters or of digits the first word begins with: a glueing entry's key in
// byFirstPiece.
void firstPieceInto(std::u16string& out, std::u16string_view units, std::size_t lead) {
    const std::size_t end = firstWordEnd(units, lead);
    std::size_t piece = lead + 1;
    while (piece < end && !kindChangesAt(units, piece)) ++piece;
    out.clear();
    lowercaseInto(out, units.substr(lead, piece - lead));
}

std::optional<Compiled> compileTerms(std::vector<Term> given, WorkerPool* pool) {
    if (given.empty()) return std::nullopt;
    needUnitTables();
    Compiled compiled;
    compiled.terms = std::move(given);
    const std::vector<Term>& terms = compiled.terms;
    // Each term's entry on the pool, in parts made by the workers themselves: one list of all the
    // terms, made before, would be filled element by element on this thread. The maps are filled
    // in the order of the terms.
    // The first word and a glueing entry's first piece are kept as their hashes only and worked
    // out again from the units where they are needed: all the records are alive at once, beside
    // the full-size lists they fill.
    struct Prepared {
        Compiled::Entry entry;
        // In its list, which holds its entries in the order of the terms.
        std::uint32_t position = 0;
        std::size_t keyHash = 0;
        std::vector<Compiled::Entry>* list = nullptr;
    };
    const std::size_t prepareParts = WorkerPool::partCount(pool, terms.size(), 1024, 4);
    std::vector<std::vector<Prepared>> prepared(prepareParts);
    // Each part's units; its entries' starts count from the part's first unit until the parts join.
    std::vector<std::u16string> partUnits(prepareParts);
    std::vector<std::size_t> gluedCounts(prepareParts, 0);
    const auto prepare = [&](std::size_t k) {
        const std::size_t from = terms.size() * k / prepareParts;
        const std::size_t to = terms.size() * (k + 1) / prepareParts;
        prepared[k].reserve(to - from);
        std::u16string& block = partUnits[k];
        // Units are mostly no more than the text (lower-casing may lengthen a few).
        std::size_t room = 0;
        for (std::size_t i = from; i < to; ++i) room += terms[i].text.size();
        block.reserve(room);
        std::u16string key;
        std::u16string units;
        for (std::size_t i = from; i < to; ++i) {
            const Term& term = terms[i];
            const bool lowercase = !term.isNamePart && !term.isCaseSensitive;
            if (!joinLatinWords(units, term.text, lowercase, separatorUnit)) {
                std::vector<std::u16string> termWords = words(term.text);
                if (lowercase)
                    for (auto& w : termWords) w = unicode::lowercased(w);
                units = joinedWords(termWords, separatorUnit);
            }
            std::size_t lead = 0;
            while (lead < units.size() && !wordUnit(units[lead])) ++lead;
            if (lead == units.size()) continue;
            Prepared& p = prepared[k].emplace_back();
            p.entry.term = static_cast<std::uint32_t>(i);
            p.entry.start = static_cast<std::uint32_t>(block.size());
            p.entry.length = static_cast<std::uint32_t>(units.size());
            p.entry.lead = static_cast<std::uint32_t>(lead);
            p.entry.glues = !isNameCategory(term.category);
            p.entry.exact = !lowercase;
            block += units;
            gluedCounts[k] += p.entry.glues;
            firstWordInto(key, units, lead);
            p.keyHash = std::hash<std::u16string>{}(key);
        }
    };
    WorkerPool::forEach(pool, prepareParts, prepare);
    // The parts' units joined into one block, each part's moved on by the units before it.
    std::vector<std::size_t> bases(prepareParts, 0);
    for (std::size_t k = 1; k < prepareParts; ++k) bases[k] = bases[k - 1] + partUnits[k - 1].size();
    compiled.units.resize(bases.back() + partUnits.back().size());
    WorkerPool::forEach(pool, prepareParts, [&](std::size_t k) {
        std::copy(partUnits[k].begin(), partUnits[k].end(), compiled.units.begin() + static_cast<std::ptrdiff_t>(bases[k]));
        freeAll(partUnits[k]);
        for (auto& p : prepared[k]) p.entry.start += static_cast<std::uint32_t>(bases[k]);
    });

    // The first-word map is made in parts that split the keys by hash, each part in the order of
    // the terms; the parts' nodes then move into one map, so the lists stay where they are. Each
    // entry learns its place in its list there, and the lists are filled by the parts of the
    // terms: a first word that heads most entries (a phone prefix) is not filled on one thread.
    // Glueing entries remember where they stand in their first word's list.
    struct Glued {
        std::size_t pieceHash;
        std::vector<Compiled::Entry>* list;
        std::uint32_t position;
        std::uint32_t term;
    };
    using EntryMap = std::unordered_map<std::u16string, std::vector<Compiled::Entry>>;
    const std::size_t parts = WorkerPool::partCount(pool, terms.size(), 4096, 1);
    std::vector<EntryMap> wordParts(parts);
    // By part of the terms, so in the order of the terms.
    std::vector<std::vector<Glued>> gluedParts(prepareParts);
    // Each list is made at its size; a very long one has its pages made on the pool first.
    // The same for the parts' lists of glueing entries.
    using ListSize = std::pair<std::vector<Compiled::Entry>*, std::size_t>;
    std::vector<std::vector<ListSize>> longLists(parts);
    WorkerPool::forEach(pool, parts, [&](std::size_t k) {
        std::unordered_map<std::vector<Compiled::Entry>*, std::size_t> sizes;
        std::u16string key;
        for (auto& part : prepared)
            for (auto& p : part) {
                if (p.keyHash % parts != k) continue;
                firstWordInto(key, compiled.unitsOf(p.entry), p.entry.lead);
                p.list = &wordParts[k][key];
                p.position = static_cast<std::uint32_t>(sizes[p.list]++);
            }
        for (const auto& [list, size] : sizes) {
            if (size * sizeof(Compiled::Entry) >= largeVectorBytes) longLists[k].emplace_back(list, size);
            else list->resize(size);
        }
    });
    for (std::size_t k = 0; k < parts; ++k)
        for (const auto& [list, size] : longLists[k]) resizeLarge(*list, size, pool);
    for (std::size_t k = 0; k < prepareParts; ++k) reserveLarge(gluedParts[k], gluedCounts[k], pool);
    freeAll(longLists);
    // Each part of the terms is let go once its entries are in their lists.
    const auto fill = [&](std::size_t k) {
        std::u16string piece;
        for (auto& p : prepared[k]) {
            auto& list = *p.list;
            if (p.entry.glues) {
                firstPieceInto(piece, compiled.unitsOf(p.entry), p.entry.lead);
                gluedParts[k].push_back({std::hash<std::u16string>{}(piece), &list, p.position, p.entry.term});
            }
            list[p.position] = p.entry;
        }
        std::vector<Prepared>().swap(prepared[k]);
    };
    WorkerPool::forEach(pool, prepareParts, fill);
    prepared.clear();
    compiled.byFirstWord = joinedParts(wordParts);
    if (compiled.byFirstWord.empty()) return std::nullopt;
    const auto before = [&terms](const Compiled::Entry& a, const Compiled::Entry& b) {
        if (a.length != b.length) return a.length > b.length;
        const Term& ta = terms[a.term];
        const Term& tb = terms[b.term];
        // A masked text the check only counts must not take an occurrence from a term that spreads.
        if (ta.spreads != tb.spreads) return ta.spreads;
        return !ta.isNamePart && tb.isNamePart;
    };
    // Each list is sorted through its positions, which tell the glueing entries where theirs went;
    // the sorted list is made at its exact size.
    std::vector<std::vector<Compiled::Entry>*> lists;
    std::unordered_map<const std::vector<Compiled::Entry>*, std::size_t> listIndex;
    for (auto& [key, list] : compiled.byFirstWord)
        if (list.size() > 1) {
            listIndex.emplace(&list, lists.size());
            lists.push_back(&list);
        }
    std::vector<std::vector<std::uint32_t>> newPositions(lists.size());
    const auto sortLists = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            auto& list = *lists[i];
            std::vector<std::uint32_t> order(list.size());
            for (std::uint32_t k = 0; k < order.size(); ++k) order[k] = k;
            std::stable_sort(order.begin(), order.end(),
                             [&](std::uint32_t a, std::uint32_t b) { return before(list[a], list[b]); });
            std::vector<Compiled::Entry> sorted;
            sorted.reserve(list.size());
            for (const std::uint32_t k : order) sorted.push_back(list[k]);
            list = std::move(sorted);
            auto& positions = newPositions[i];
            positions.resize(order.size());
            for (std::uint32_t k = 0; k < order.size(); ++k) positions[order[k]] = k;
        }
    };
    WorkerPool::forRanges(pool, lists.size(), 64, sortLists);

    // The first-piece map in parts that split the pieces by hash, each list in the order of the
    // terms; the parts' nodes then move into one map.
    using PieceMap = std::unordered_map<std::u16string, std::vector<const Compiled::Entry*>>;
    std::vector<PieceMap> pieceParts(parts);
    const auto fillPieces = [&](std::size_t k) {
        std::vector<Glued*> mine;
        for (auto& part : gluedParts)
            for (auto& g : part)
                if (g.pieceHash % parts == k) mine.push_back(&g);
        if (parts > 1) std::sort(mine.begin(), mine.end(), [](const Glued* a, const Glued* b) { return a->term < b->term; });
        std::u16string piece;
        for (Glued* g : mine) {
            std::uint32_t at = g->position;
            if (const auto it = listIndex.find(g->list); it != listIndex.end()) at = newPositions[it->second][at];
            const Compiled::Entry& entry = (*g->list)[at];
            firstPieceInto(piece, compiled.unitsOf(entry), entry.lead);
            pieceParts[k][piece].push_back(&entry);
        }
    };
    WorkerPool::forEach(pool, parts, fillPieces);
    std::vector<std::vector<Glued>>().swap(gluedParts);
    compiled.byFirstPiece = joinedParts(pieceParts);
    std::vector<std::pair<const std::u16string*, std::vector<const Compiled::Entry*>*>> pieceLists;
    pieceLists.reserve(compiled.byFirstPiece.size());
    for (auto& [key, list] : compiled.byFirstPiece) pieceLists.emplace_back(&key, &list);
    // Each list sorted, and the entries of it that may start right after a joiner, in the same order.
    std::vector<std::vector<const Compiled::Entry*>> led(pieceLists.size());
    const auto sortPieceLists = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            auto& list = *pieceLists[i].second;
            std::stable_sort(list.begin(), list.end(),
                             [&](const Compiled::Entry* a, const Compiled::Entry* b) { return before(*a, *b); });
            for (const Compiled::Entry* entry : list)
                if (entry->lead > 1 || (entry->lead == 1 && isJoiner(compiled.units[entry->start]))) led[i].push_back(entry);
        }
    };
    WorkerPool::forRanges(pool, pieceLists.size(), 64, sortPieceLists);
    for (std::size_t i = 0; i < pieceLists.size(); ++i)
        if (!led[i].empty()) compiled.ledByFirstPiece.emplace(*pieceLists[i].first, std::move(led[i]));
    compiled.index(pool);
    return compiled;
}

}  // namespace

std::optional<Compiled> compile(const std::vector<Term>& terms, WorkerPool* pool) { return compileTerms(terms, pool); }

std::optional<Compiled> compile(std::vector<Term>&& terms, WorkerPool* pool) {
    return compileTerms(std::move(terms), pool);
}

std::optional<std::size_t> match(const Compiled& compiled, const Compiled::Entry& entry, std::u16string_view text,
                                 std::size_t start) {
    const std::u16string_view units = compiled.unitsOf(entry);
    const bool exact = entry.exact;
    const bool plain = guided::plainSearch();
    std::size_t t = start;
    std::size_t i = 0;
    std::u16string lowered;
    while (i < units.size()) {
        if (units[i] == separatorUnit) {
            if (t >= text.size() || !isWhitespaceUnit(text[t])) return std::nullopt;
            while (t < text.size() && isWhitespaceUnit(text[t])) ++t;
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        while (j < units.size() && units[j] != separatorUnit) ++j;
        const std::u16string_view piece(units.data() + i, j - i);
        i = j;
        const std::size_t n = piece.size();
        const bool fits = text.size() - t >= n;
        if (exact) {
            if (!fits || std::u16string_view(text.data() + t, n) != piece) return std::nullopt;
            t += n;
            continue;
        }
        if (fits && !plain) {
            // Latin letters that lower-case one unit to one: compared unit by unit, and no slice of
            // another length can lower-case to the piece. They are read once: a unit that differs
            // ends the match unless a later one may lower-case otherwise.
            const char16_t* slice = text.data() + t;
            std::size_t k = 0;
            while (k < n && lowersUnitForUnit(slice[k]) && latinLower(slice[k]) == piece[k]) ++k;
            if (k == n) {
                t += n;
                continue;
            }
            if (lowersUnitForUnit(slice[k]) && std::all_of(slice + k + 1, slice + n, lowersUnitForUnit))
                return std::nullopt;
        }
        if (fits) {
            const std::u16string_view slice = text.substr(t, n);
            bool same;
            if (isAscii(slice)) {
                same = true;
                for (std::size_t k = 0; k < n && same; ++k) same = asciiLower(slice[k]) == piece[k];
            } else {
                lowercaseInto(lowered, slice);
                same = lowered == piece;
            }
            if (same) {
                t += n;
                continue;
            }
            if (isAscii(slice) && isAscii(piece)) return std::nullopt;
        }
        const auto resized = resizedCaselessMatch(text, t, piece);
        if (!resized) return std::nullopt;
        t += *resized;
    }
    return t;
}

namespace {

constexpr std::size_t firstWordBitCount = std::size_t{1} << 20;

constexpr std::uint64_t firstWordHashSeed = 0xcbf29ce484222325ULL;
constexpr std::uint64_t firstWordHashStep(std::uint64_t h, char16_t c) { return (h ^ c) * 0x100000001b3ULL; }
constexpr std::size_t firstWordHashEnd(std::uint64_t h) {
    return static_cast<std::size_t>(h ^ (h >> 29)) & (firstWordBitCount - 1);
}

std::uint64_t firstWordFullHash(std::u16string_view word) {
    std::uint64_t h = firstWordHashSeed;
    for (char16_t c : word) h = firstWordHashStep(h, c);
    return h;
}

std::size_t firstWordHash(std::u16string_view word) { return firstWordHashEnd(firstWordFullHash(word)); }

// Where the probe for a full hash begins among `mask + 1` slots.
std::size_t firstWordSlotOf(std::uint64_t h, std::size_t mask) {
    return static_cast<std::size_t>((h * 0x9E3779B97F4A7C15ULL) >> 32) & mask;
}

}  // namespace

namespace {

// Fills the narrowing's nodes and steps, range by range from the one after the shared units.
void indexSteps(Compiled::Narrowing& n) {
    using Narrowing = Compiled::Narrowing;
    if (n.skeletons.size() <= Narrowing::linearRange || n.shared >= n.longestSkeleton) return;
    struct Pending {
        std::uint32_t node;
        std::uint32_t lo;
        std::uint32_t hi;
        std::size_t depth;
    };
    std::vector<Pending> pending{{0, 0, static_cast<std::uint32_t>(n.skeletons.size()), n.shared}};
    n.nodes.push_back({});
    while (!pending.empty()) {
        auto [node, lo, hi, depth] = pending.back();
        pending.pop_back();
        // Those that end here come first; every other one has a unit at `depth`.
        while (lo < hi && n.skeletons[lo].length == depth) ++lo;
        n.nodes[node].first = static_cast<std::uint32_t>(n.steps.size());
        for (std::uint32_t i = lo; i < hi;) {
            const char16_t unit = n.units[n.skeletons[i].start + depth];
            std::uint32_t j = i + 1;
            while (j < hi && n.units[n.skeletons[j].start + depth] == unit) ++j;
            n.steps.push_back({unit, i, j, Narrowing::noNode});
            i = j;
        }
        n.nodes[node].count = static_cast<std::uint32_t>(n.steps.size()) - n.nodes[node].first;
        for (std::uint32_t s = n.nodes[node].first; s < n.steps.size(); ++s) {
            Narrowing::Step& step = n.steps[s];
            if (step.hi - step.lo <= Narrowing::linearRange || depth + 1 >= n.longestSkeleton) continue;
            step.node = static_cast<std::uint32_t>(n.nodes.size());
            n.nodes.push_back({});
            pending.push_back({step.node, step.lo, step.hi, depth + 1});
        }
    }
}

}  // namespace

namespace {

// The skeletons in the order of their units, those with the same units in list order. All begin
// with the units of the list's first word; the four after those that all share, packed, settle
// most comparisons (a word unit is never 0, so a shorter skeleton packs below a longer one that
// goes on from it), and only equal packs compare the rest of their units.
void sortSkeletons(Compiled::Narrowing& n) {
    using Skeleton = Compiled::Narrowing::Skeleton;
    if (guided::plainSearch() || n.skeletons.empty()) {
        std::stable_sort(n.skeletons.begin(), n.skeletons.end(),
                         [&](const Skeleton& a, const Skeleton& b) { return n.unitsOf(a) < n.unitsOf(b); });
        return;
    }
    const std::u16string_view first = n.unitsOf(n.skeletons.front());
    std::size_t common = first.size();
    for (const Skeleton& s : n.skeletons) {
        const std::u16string_view units = n.unitsOf(s);
        common = std::min(common, units.size());
        std::size_t k = 0;
        while (k < common && units[k] == first[k]) ++k;
        common = k;
    }
    constexpr std::size_t packed = 4;
    const std::size_t rest = common + packed;
    struct Keyed {
        std::uint64_t lead;
        Skeleton skeleton;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(n.skeletons.size());
    for (const Skeleton& s : n.skeletons) {
        std::uint64_t lead = 0;
        for (std::size_t k = common; k < rest; ++k) lead = (lead << 16) | (k < s.length ? n.units[s.start + k] : 0u);
        keyed.push_back({lead, s});
    }
    std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
        if (a.lead != b.lead) return a.lead < b.lead;
        if (a.skeleton.length >= rest && b.skeleton.length >= rest) {
            const int c = n.unitsOf(a.skeleton).substr(rest).compare(n.unitsOf(b.skeleton).substr(rest));
            if (c != 0) return c < 0;
        }
        return a.skeleton.position < b.skeleton.position;
    });
    for (std::size_t i = 0; i < keyed.size(); ++i) n.skeletons[i] = keyed[i].skeleton;
}

}  // namespace

void Compiled::index(WorkerPool* pool) {
    needUnitTables();
    firstWordBits.assign(firstWordBitCount / 64, 0);
    narrowing.clear();
    // The bits are set bucket by bucket on the pool; the few long lists are noted for narrowing.
    std::mutex lock;
    std::vector<const std::pair<const std::u16string, std::vector<Entry>>*> longLists;
    WorkerPool::forRanges(pool, byFirstWord.bucket_count(), 4096, [&](std::size_t from, std::size_t to) {
        std::vector<const std::pair<const std::u16string, std::vector<Entry>>*> found;
        for (std::size_t b = from; b < to; ++b)
            for (auto it = byFirstWord.begin(b); it != byFirstWord.end(b); ++it) {
                const std::size_t bit = firstWordHash(it->first);
                std::atomic_ref(firstWordBits[bit / 64]).fetch_or(std::uint64_t{1} << (bit % 64),
                                                                 std::memory_order_relaxed);
                if (it->second.size() >= narrowedListSize) found.push_back(&*it);
            }
        const std::lock_guard guard(lock);
        longLists.insert(longLists.end(), found.begin(), found.end());
    });
    std::vector<std::pair<const std::vector<Entry>*, Narrowing*>> narrowed;
    for (const auto* list : longLists) narrowed.emplace_back(&list->second, &narrowing[list->first]);
    const auto fill = [&](std::size_t from, std::size_t to) {
        for (std::size_t j = from; j < to; ++j) {
            const std::vector<Entry>& entries = *narrowed[j].first;
            Narrowing& n = *narrowed[j].second;
            for (std::size_t i = 0; i < entries.size(); ++i) {
                const auto& entry = entries[i];
                const std::u16string_view units = unitsOf(entry);
                n.longestEntry = std::max(n.longestEntry, units.size());
                if (!isAscii(units.substr(0, entry.lead))) {
                    n.always.push_back(static_cast<std::uint32_t>(i));
                    continue;
                }
                Narrowing::Skeleton skeleton{static_cast<std::uint32_t>(n.units.size()), 0,
                                             static_cast<std::uint32_t>(i), false};
                for (std::size_t k = entry.lead; k < units.size() && !skeleton.cut; ++k) {
                    const char16_t c = units[k];
                    if (c == separatorUnit) continue;
                    if (!lowersUnitForUnit(c)) skeleton.cut = true;
                    else if (wordUnit(c)) n.units.push_back(latinLower(c));
                }
                skeleton.length = static_cast<std::uint32_t>(n.units.size() - skeleton.start);
                n.longestSkeleton = std::max<std::size_t>(n.longestSkeleton, skeleton.length);
                n.skeletons.push_back(skeleton);
            }
            sortSkeletons(n);
            if (!n.skeletons.empty()) {
                // In sorted order the first and the last skeleton share what all of them share.
                const std::u16string_view first = n.unitsOf(n.skeletons.front());
                const std::u16string_view last = n.unitsOf(n.skeletons.back());
                std::size_t shared = std::min(first.size(), last.size());
                for (const auto& s : n.skeletons) shared = std::min<std::size_t>(shared, s.length);
                std::size_t k = 0;
                while (k < shared && first[k] == last[k]) ++k;
                n.shared = k;
            }
            indexSteps(n);
        }
    };
    WorkerPool::forRanges(pool, narrowed.size(), 16, fill);

    std::size_t slots = 16;
    while (slots < 2 * byFirstWord.size()) slots *= 2;
    firstWordSlots.assign(slots, 0);
    firstWords.clear();
    firstWords.reserve(byFirstWord.size());
    const std::size_t mask = slots - 1;
    for (const auto& list : byFirstWord) {
        std::size_t i = firstWordSlotOf(firstWordFullHash(list.first), mask);
        while (firstWordSlots[i]) i = (i + 1) & mask;
        const auto n = list.second.size() >= narrowedListSize ? narrowing.find(list.first) : narrowing.end();
        firstWords.push_back({&list, n == narrowing.end() ? nullptr : &n->second});
        firstWordSlots[i] = static_cast<std::uint32_t>(firstWords.size());
    }
}

bool Compiled::mayHaveFirstWord(std::u16string_view lowercasedWord) const {
    if (firstWordBits.empty()) return true;
    const std::size_t bit = firstWordHash(lowercasedWord);
    return (firstWordBits[bit / 64] >> (bit % 64)) & 1u;
}

namespace {

// Spaces within a line; a tab or a line break parts fields and lines.
bool isInlineSpace(char16_t c) { return c == u' ' || c == 0xA0 || c == 0x202F; }

// Where the spaces of the same line before `at` begin; `at` itself when none precede it.
std::size_t spacesBefore(std::u16string_view text, std::size_t at) {
    while (at > 0 && isInlineSpace(text[at - 1])) --at;
    return at;
}

std::size_t spacesAfter(std::u16string_view text, std::size_t at) {
    while (at < text.size() && isInlineSpace(text[at])) ++at;
    return at;
}

// The whole word `word` ends at `at`, or starts there.
bool wordEndsAt(std::u16string_view text, std::size_t at, std::u16string_view word) {
    if (word.empty() || at < word.size() || text.substr(at - word.size(), word.size()) != word) return false;
    const std::size_t start = at - word.size();
    return start == 0 || !wordUnit(text[start - 1]);
}

bool wordStartsAt(std::u16string_view text, std::size_t at, std::u16string_view word) {
    if (word.empty() || text.size() - at < word.size() || text.substr(at, word.size()) != word) return false;
    const std::size_t end = at + word.size();
    return end == text.size() || !wordUnit(text[end]);
}

}  // namespace

bool fitsContext(const Term& term, std::u16string_view text, std::size_t start, std::size_t end) {
    needUnitTables();
    if (term.needsCapital) {
        std::size_t i = start;
        while (i < end && !wordUnit(text[i])) ++i;
        if (i == end || !unicode::isUppercaseLetter(unicode::scalarAt(text, i))) return false;
    }
    if (!term.isCommonWord) return true;
    const std::size_t before = spacesBefore(text, start);
    const std::size_t after = spacesAfter(text, end);
    if (!term.isNamePart) return before < start && before > 0 && wordUnit(text[before - 1]);
    // The neighbours are judged on what stands in the same line, so the text read back from a
    // copy, with its segments joined by line breaks, gives the same answers as each segment.
    for (const auto& companion : term.companions) {
        if (before < start && wordEndsAt(text, before, companion)) return true;
        if (after > end && wordStartsAt(text, after, companion)) return true;
    }
    return false;
}

Detection occurrence(std::u16string_view text, std::size_t start, std::size_t end, const Term& term) {
    const bool part = term.isNamePart;
    return Detection{.span = Span{static_cast<std::int64_t>(start), static_cast<std::int64_t>(end - start)},
                     .text = text.substr(start, end - start),
                     .confidence = term.confidence,
                     .source = std::u16string(source),
                     .detail = part ? OptionalInternedText(namePartDetail) : std::nullopt,
                     .category = term.category,
                     .strength = part ? DetectionStrength::heuristic : DetectionStrength::structural};
}

namespace {

// False only when the entry surely does not match at `start`: the unit after its first word
// cannot stand for the one after the text's word at [p, q). Frequent first words (a given name)
// head many entries, and most of them fail right there.
// `latinWord` tells whether every unit of [p, q) lower-cases one unit to one.
bool mayMatch(const Compiled& compiled, const Compiled::Entry& entry, std::u16string_view text, std::size_t start,
              std::size_t p, std::size_t q, bool latinWord) {
    const std::u16string_view units = compiled.unitsOf(entry);
    const std::size_t next = entry.lead + (q - p);
    if (next >= units.size()) return true;
    const char16_t u = units[next];
    const bool exact = entry.exact;
    // An exact match puts the entry's units over the text one for one. A caseless one does so
    // only where the text's units up to there lower-case one unit to one.
    if (!exact && !(latinWord && std::all_of(text.begin() + static_cast<std::ptrdiff_t>(start),
                                             text.begin() + static_cast<std::ptrdiff_t>(p), lowersUnitForUnit)))
        return true;
    if (q >= text.size()) return false;
    const char16_t t = text[q];
    auto same = [exact](char16_t inText, char16_t inEntry) {
        if (exact) return inText == inEntry;
        return !lowersUnitForUnit(inText) || latinLower(inText) == inEntry;
    };
    if (u != separatorUnit) return same(t, u);
    if (!isWhitespaceUnit(t)) return false;
    // The next word must begin with the entry's next word.
    std::size_t r = q;
    while (r < text.size() && isWhitespaceUnit(text[r])) ++r;
    if (r >= text.size()) return false;
    return same(text[r], units[next + 1]);
}

// The entries of a narrowed list that the text at `p` may show, in list order. The text's
// skeleton is taken up to its first unit that may not lower-case one unit to one, the end of the
// text, the longest skeleton's length, or a stretch longer than any entry could cover (whitespace
// between words may run longer than the one separator of an entry). An entry that matches there
// has a whole skeleton that begins the text's, or a skeleton that begins with the text's. The
// text's skeleton is read only as far as some entry's goes along with it.
// `known` units from `p` on are known to begin every skeleton (a word of Latin letters that heads
// the list begins them with its own units, lower-cased), and are not read again.
void narrowCandidates(const Compiled::Narrowing& narrowing, std::u16string_view text, std::size_t p,
                      std::size_t known, std::vector<std::uint32_t>& candidates) {
    constexpr auto linearRange = static_cast<std::ptrdiff_t>(Compiled::Narrowing::linearRange);
    const std::size_t longest = narrowing.longestSkeleton;
    const std::size_t reach = std::min(text.size(), p + 2 * narrowing.longestEntry + 64);
    candidates.clear();
    if (!narrowing.always.empty()) candidates.assign(narrowing.always.begin(), narrowing.always.end());
    // The skeletons in [lo, hi) begin with the text's first `length` units; the ones of just that
    // length come first.
    const auto& all = narrowing.skeletons;
    const char16_t* units = narrowing.units.data();
    auto lo = all.begin();
    auto hi = all.end();
    known = std::min(known, narrowing.shared);
    std::size_t at = p + known;
    // Within the shared units no skeleton ends and none is told from another: the text either
    // shows them all or rules every skeleton out.
    std::size_t length = known;
    bool textEnds = false;
    std::uint32_t node = narrowing.nodes.empty() ? Compiled::Narrowing::noNode : 0;
    for (; length < narrowing.shared; ++length) {
        while (at < reach && lowersUnitForUnit(text[at]) && !wordUnit(text[at])) ++at;
        if (at >= reach || !lowersUnitForUnit(text[at])) {
            textEnds = true;
            break;
        }
        if (latinLower(text[at++]) != units[lo->start + length]) {
            lo = hi;
            break;
        }
    }
    // One skeleton left is not followed to its end: its entry is tried, and the try rules it out
    // where the narrowing would have.
    for (; !textEnds && length < longest && hi - lo > 1; ++length) {
        // The text's next skeleton unit, if it has one.
        while (at < reach && lowersUnitForUnit(text[at]) && !wordUnit(text[at])) ++at;
        if (at >= reach || !lowersUnitForUnit(text[at])) break;
        const char16_t c = latinLower(text[at++]);
        for (; lo != hi && lo->length == length; ++lo)
            if (!lo->cut) candidates.push_back(lo->position);
        if (node != Compiled::Narrowing::noNode) {
            const auto& [first, count] = narrowing.nodes[node];
            const auto* steps = narrowing.steps.data() + first;
            const auto* step = std::lower_bound(steps, steps + count, c,
                                                [](const auto& s, char16_t unit) { return s.unit < unit; });
            if (step == steps + count || step->unit != c) {
                lo = hi;
                continue;
            }
            lo = all.begin() + step->lo;
            hi = all.begin() + step->hi;
            node = step->node;
            continue;
        }
        // Most ranges are down to a few skeletons after a unit or two: those are stepped over.
        if (hi - lo <= linearRange) {
            while (lo != hi && units[lo->start + length] < c) ++lo;
            auto end = lo;
            while (end != hi && units[end->start + length] == c) ++end;
            hi = end;
            continue;
        }
        lo = std::partition_point(lo, hi, [&](const auto& s) { return units[s.start + length] < c; });
        hi = std::partition_point(lo, hi, [&](const auto& s) { return units[s.start + length] == c; });
    }
    // Those that begin with the whole of the text's.
    for (; lo != hi; ++lo) candidates.push_back(lo->position);
    // Mostly a few, so sorted in place.
    if (candidates.size() <= 16) {
        for (std::size_t i = 1; i < candidates.size(); ++i)
            for (std::size_t j = i; j > 0 && candidates[j] < candidates[j - 1]; --j) std::swap(candidates[j], candidates[j - 1]);
    } else {
        std::sort(candidates.begin(), candidates.end());
    }
}

}  // namespace

namespace {

// The unit after an entry's match ending at `e` lets it stand there: no word goes on (a glueing
// entry may end in a unit that is no word unit, or where a letter meets a digit), and no address
// or host name runs on.
bool endFits(const Compiled& compiled, const Compiled::Entry& entry, std::u16string_view text, std::size_t e) {
    if (e >= text.size()) return true;
    if (entry.glues && !wordUnit(compiled.unitsOf(entry).back())) return true;
    const char16_t next = text[e];
    if (wordUnit(next)) return entry.glues && kindChangesAt(text, e);
    if (next == u'@' || next == u'_') return false;
    return !(next == u'.' && e + 1 < text.size() && wordUnit(text[e + 1]));
}

// The first m in [from, q) where a letter meets a digit, or q; every unit of [from - 1, q) is a word unit.
std::size_t nextKindChange(std::u16string_view text, std::size_t from, std::size_t q) {
    std::size_t m = from;
    while (m < q && digitUnitTable[text[m - 1]] == digitUnitTable[text[m]]) ++m;
    return m;
}

// The list of entries whose lower-cased first word is `word`. A word of Latin letters that
// lower-case one unit to one (as unicode::lowercased then does too) is hashed as lower-cased
// while it is read, and copied into `key` only when it may head a list.
Compiled::FirstWordMap::const_iterator firstWordList(const Compiled& compiled, std::u16string_view word,
                                                    std::u16string& key) {
    if (!compiled.firstWordBits.empty()) {
        std::uint64_t h = firstWordHashSeed;
        bool latin = true;
        for (const char16_t c : word) {
            if (!lowersUnitForUnit(c)) {
                latin = false;
                break;
            }
            h = firstWordHashStep(h, latinLower(c));
        }
        if (latin) {
            const std::size_t bit = firstWordHashEnd(h);
            if (!((compiled.firstWordBits[bit / 64] >> (bit % 64)) & 1u)) return compiled.byFirstWord.end();
            key.resize(word.size());
            for (std::size_t i = 0; i < word.size(); ++i) key[i] = latinLower(word[i]);
            return compiled.byFirstWord.find(key);
        }
    }
    lowercaseInto(key, word);
    return compiled.mayHaveFirstWord(key) ? compiled.byFirstWord.find(key) : compiled.byFirstWord.end();
}

// The walk of the search. Masking takes at each word start the first entry that matches and fits
// its context. Counting takes the first entry that matches, whatever stands around it, so that a
// text and the copy made of it count alike, and tells whether masking would take that occurrence.
// Where no entry is taken at the start of a run of word units, glueing entries are tried where a
// letter meets a digit inside it, and at its start when their first word does not fill the run or
// when a joiner precedes it (their leading units may hold the joiner).
// A run of word units read once at its start: where it ends, whether all its units lower-case one
// unit to one, the full first-word hash of them lower-cased (while they do), and whether a letter
// meets a digit inside it.
struct Run {
    std::size_t end = 0;
    std::uint64_t hash = firstWordHashSeed;
    bool latin = true;
    bool kindChanges = false;
};

// ASCII word units lower-cased, zero for the other ASCII units.
constexpr std::array<char16_t, 0x80> asciiWordLowers = [] {
    std::array<char16_t, 0x80> t{};
    for (char16_t c = u'0'; c <= u'9'; ++c) t[c] = c;
    for (char16_t c = u'a'; c <= u'z'; ++c) t[c] = t[c - 32] = c;
    return t;
}();

inline Run readRun(std::u16string_view text, std::size_t p) {
    Run run;
    const std::size_t size = text.size();
    // A letter meets a digit somewhere in the run when it holds both.
    std::size_t digits = 0;
    std::size_t q = p;
    for (; q < size; ++q) {
        const char16_t c = text[q];
        if (c < 0x80) {
            const char16_t lower = asciiWordLowers[c];
            if (!lower) break;
            if (run.latin) run.hash = firstWordHashStep(run.hash, lower);
            digits += static_cast<char16_t>(c - u'0') < 10;
            continue;
        }
        if (!wordUnit(c)) break;
        if (run.latin) {
            if (lowersUnitForUnit(c)) run.hash = firstWordHashStep(run.hash, latinLower(c));
            else run.latin = false;
        }
        digits += digitUnitTable[c];
    }
    run.end = q;
    run.kindChanges = digits != 0 && digits != q - p;
    return run;
}

// The list and narrowing of the lower-cased first word of `run` at `p`, found by its hash, or null.
// `key` is a buffer the caller reuses.
const Compiled::FirstWord* firstWordOf(const Compiled& compiled, std::u16string_view text, std::size_t p,
                                       const Run& run, std::u16string& key) {
    const std::u16string_view word = text.substr(p, run.end - p);
    std::uint64_t h = run.hash;
    if (!run.latin) {
        lowercaseInto(key, word);
        h = firstWordFullHash(key);
    }
    const std::size_t bit = firstWordHashEnd(h);
    if (!((compiled.firstWordBits[bit / 64] >> (bit % 64)) & 1u)) return nullptr;
    const std::size_t mask = compiled.firstWordSlots.size() - 1;
    for (std::size_t i = firstWordSlotOf(h, mask);; i = (i + 1) & mask) {
        const std::uint32_t slot = compiled.firstWordSlots[i];
        if (!slot) return nullptr;
        const Compiled::FirstWord& held = compiled.firstWords[slot - 1];
        const std::u16string& listed = held.list->first;
        if (listed.size() != word.size() && run.latin) continue;
        if (!run.latin) {
            if (listed == key) return &held;
            continue;
        }
        std::size_t k = 0;
        while (k < word.size() && latinLower(word[k]) == listed[k]) ++k;
        if (k == word.size()) return &held;
    }
}

template <typename Visit>
std::size_t walk(std::u16string_view text, std::size_t from, std::size_t to, const Compiled& compiled, bool counting,
                 const Visit& visit) {
    needUnitTables();
    const std::size_t size = text.size();
    // Words are looked up by the hash taken while they are read, unless only the plain lookup is asked for.
    const bool hashed = !compiled.firstWordSlots.empty() && !compiled.firstWordBits.empty() && !guided::plainSearch();
    to = std::min(to, size);
    std::size_t p = from;
    std::size_t lastEnd = from;
    std::u16string key;
    std::vector<std::uint32_t> candidates;
    // The occurrence taken at a start: its span, its term and whether masking takes it.
    const Term* taken = nullptr;
    std::size_t takenStart = 0;
    std::size_t takenEnd = 0;
    bool masked = false;
    // Whether the units of [latinFrom, latinTo) all lower-case one unit to one, worked out once for
    // all the entries tried there.
    std::size_t latinFrom = 0;
    std::size_t latinTo = 0;
    bool latin = false;
    // Tries an entry whose first word (or first piece) covers [word, wordEnd) of the text.
    const auto tryEntry = [&](const Compiled::Entry& entry, std::size_t word, std::size_t wordEnd) {
        if (entry.lead > word) return;
        const std::size_t s = word - entry.lead;
        // A leading non-word part may not reach back into the previous occurrence.
        if (s < lastEnd) return;
        if (entry.lead != 0 && !entry.glues && s != 0 && (wordUnit(text[s - 1]) || isJoiner(text[s - 1]))) return;
        if (taken && s != takenStart) return;
        if (latinFrom != word || latinTo != wordEnd) {
            latinFrom = word;
            latinTo = wordEnd;
            latin = std::all_of(text.begin() + static_cast<std::ptrdiff_t>(word),
                                text.begin() + static_cast<std::ptrdiff_t>(wordEnd), lowersUnitForUnit);
        }
        if (!mayMatch(compiled, entry, text, s, word, wordEnd, latin)) return;
        const auto end = match(compiled, entry, text, s);
        if (!end) return;
        const std::size_t e = *end;
        if (taken && e != takenEnd) return;
        if (!endFits(compiled, entry, text, e)) return;
        const Term& term = compiled.termOf(entry);
        masked = fitsContext(term, text, s, e);
        if (!masked && !counting) return;
        if (!taken || masked) taken = &term;
        takenStart = s;
        takenEnd = e;
        // Counting goes on only to learn whether another entry of the same span is masked.
    };
    const auto take = [&] {
        visit(takenStart, takenEnd, *taken, masked);
        lastEnd = takenEnd;
    };
    while (p < to) {
        if (!wordUnit(text[p])) {
            ++p;
            continue;
        }
        taken = nullptr;
        masked = false;
        const bool runStart = p == 0 || !wordUnit(text[p - 1]);
        const bool joined = p != 0 && isJoiner(text[p - 1]);
        // Whether a letter meets a digit inside the run, once it is known.
        std::optional<bool> kindChanges;
        std::size_t q = p;
        Run run;
        if (runStart && !joined && hashed) {
            run = readRun(text, p);
            q = run.end;
            kindChanges = run.kindChanges;
            latinFrom = p;
            latinTo = q;
            latin = run.latin;
        } else {
            while (q < size && wordUnit(text[q])) ++q;
        }
        if (runStart && !joined) {
            const std::vector<Compiled::Entry>* entries = nullptr;
            const Compiled::Narrowing* narrowing = nullptr;
            if (hashed) {
                if (const auto* held = firstWordOf(compiled, text, p, run, key)) {
                    entries = &held->list->second;
                    narrowing = held->narrowing;
                }
            } else if (const auto list = firstWordList(compiled, text.substr(p, q - p), key);
                       list != compiled.byFirstWord.end()) {
                entries = &list->second;
                // Only long lists are narrowed: a short one needs no second lookup.
                if (list->second.size() >= Compiled::narrowedListSize)
                    if (const auto narrowed = compiled.narrowing.find(key); narrowed != compiled.narrowing.end())
                        narrowing = &narrowed->second;
            }
            if (narrowing) narrowCandidates(*narrowing, text, p, hashed && run.latin ? q - p : 0, candidates);
            if (entries) {
                const std::size_t tries = narrowing ? candidates.size() : entries->size();
                for (std::size_t n = 0; n < tries && !masked; ++n)
                    tryEntry((*entries)[narrowing ? candidates[n] : n], p, q);
            }
            if (taken) {
                take();
                p = std::max(p + 1, takenEnd);
                continue;
            }
        }
        if (!compiled.byFirstPiece.empty()) {
            // At the run's start a piece shorter than the run, or a joiner before it, leaves something
            // to try; inside the run, every place where a letter meets a digit.
            std::size_t k = p;
            if (runStart) {
                if (!joined && !(kindChanges ? *kindChanges : nextKindChange(text, p + 1, q) != q)) k = q;
            } else if (!kindChangesAt(text, p)) {
                k = nextKindChange(text, p + 1, q);
            }
            while (k < q && k < to && !taken) {
                const std::size_t m = nextKindChange(text, k + 1, q);
                lowercaseInto(key, text.substr(k, m - k));
                const bool wordStart = k == p && runStart;
                // Where a joiner precedes the run only entries whose leading units may hold it can start.
                const auto& map = wordStart && joined ? compiled.ledByFirstPiece : compiled.byFirstPiece;
                if (const auto list = map.find(key); list != map.end()) {
                    for (std::size_t n = 0; n < list->second.size() && !masked; ++n) {
                        const Compiled::Entry& entry = *list->second[n];
                        // An entry that starts with a word unit needs a boundary where the run starts.
                        if (wordStart && joined && entry.lead == 0) continue;
                        if (wordStart && joined && entry.lead == 1 && compiled.units[entry.start] != text[k - 1]) continue;
                        if (!wordStart && entry.lead != 0) continue;
                        tryEntry(entry, k, m);
                    }
                }
                if (!taken) k = m;
            }
            if (taken) {
                take();
                p = std::max(k + 1, takenEnd);
                continue;
            }
        }
        p = q;
    }
    return lastEnd;
}

}  // namespace

void forEachOccurrence(std::u16string_view text, const Compiled& compiled, const OccurrenceVisit& visit) {
    walk(text, 0, text.size(), compiled, true, visit);
}

std::size_t forEachOccurrenceFrom(std::u16string_view text, std::size_t from, std::size_t to, const Compiled& compiled,
                                  const OccurrenceVisit& visit) {
    return walk(text, from, to, compiled, true, visit);
}

std::vector<Detection> find(std::u16string_view text, const Compiled& compiled) {
    // Occurrences never overlap, so they come out ordered by location.
    std::vector<Detection> found;
    walk(text, 0, text.size(), compiled, false, [&](std::size_t start, std::size_t end, const Term& term, bool) {
        found.push_back(occurrence(text, start, end, term));
    });
    return found;
}

}  // namespace tarnwick::Propagation

std::size_t std::hash<tarnwick::Propagation::Term>::operator()(const tarnwick::Propagation::Term& t) const noexcept {
    std::size_t h = std::hash<std::u16string>{}(tarnwick::unicode::nfc(t.text));
    tarnwick::hashCombine(h, static_cast<std::size_t>(t.category));
    tarnwick::hashCombine(h, tarnwick::hashDouble(t.confidence));
    tarnwick::hashCombine(h, t.isNamePart ? 1 : 2);
    tarnwick::hashCombine(h, t.isCaseSensitive ? 3 : 4);
    return h;
}
