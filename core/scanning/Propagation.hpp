#pragma once
// Finds further occurrences of confidently found texts (and of the parts of person names) as
// whole words, addresses and numbers also glued to a neighbour, through an index keyed by each
// term's lower-cased first word.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/document/Records.hpp"
#include "core/document/SharedText.hpp"
#include "core/scanning/WordTests.hpp"

namespace tarnwick {
class WorkerPool;
}

namespace tarnwick::Propagation {

inline constexpr std::u16string_view source = u"propagation";
inline constexpr std::u16string_view namePartDetail = u"Part of a name found elsewhere in this file";
inline constexpr double minimumConfidence = 0.5;
inline constexpr double namePartConfidenceCap = 0.7;
// Separates the words of a compiled entry.
inline constexpr char16_t separatorUnit = 0xFFFF;

struct Term {
    std::u16string text;
    EntityCategory category = EntityCategory::person;
    double confidence = 0;
    bool isNamePart = false;
    bool isCaseSensitive = false;
    // Occurrences begin with a capital: the one-word name "Dane", not the word "dane".
    bool needsCapital = false;
    // A name that is also a common word ("Will", "Mark"). Alone it counts only right after another
    // word of the same line, never where a sentence, line or field begins; as a name part only
    // right beside another part of the same name, one of `companions`.
    bool isCommonWord = false;
    // Masking finds it elsewhere too; false for a masked text that is only counted in the copy.
    // Beside the other flags, so that a term takes no room of its own for it.
    bool spreads = true;
    std::vector<std::u16string> companions = {};

    // The text compares by its NFC form.
    friend bool operator==(const Term& a, const Term& b);
};

struct Compiled {
    // An entry names its term and its units by place, so that the lists, which hold an entry per
    // term, make no string of their own.
    struct Entry {
        // In `terms`.
        std::uint32_t term = 0;
        // Its units are [start, start + length) of `units`: the words in UTF-16 with one
        // separatorUnit between them, lower-cased unless the term is a name part or case-sensitive.
        // 32 bits, as all the terms' units together are never that long.
        std::uint32_t start = 0;
        std::uint32_t length = 0;
        // Index of the first word unit in its units.
        std::uint32_t lead = 0;
        // An address or number (no name) may stand glued to its neighbours: beside an edge that is
        // no word unit it needs no boundary, and a letter may meet a digit (or a digit a letter).
        bool glues = false;
        // Its units are compared as they are: the term is a name part or case-sensitive.
        bool exact = false;
    };
    // The terms compiled, in their order; those without a word unit have no entry.
    std::vector<Term> terms;
    // The units of all the entries, one after another.
    std::u16string units;
    std::u16string_view unitsOf(const Entry& entry) const { return {units.data() + entry.start, entry.length}; }
    const Term& termOf(const Entry& entry) const { return terms[entry.term]; }
    // Lower-cased first word -> entries, longest first, whole texts before name parts.
    using FirstWordMap = std::unordered_map<std::u16string, std::vector<Entry>>;
    FirstWordMap byFirstWord;
    // The entries that glue, again, by the lower-cased run of letters or of digits their first word
    // begins with, in the same order: looked up where a word begins inside a run of word units.
    // They point into byFirstWord, so a Compiled is moved, never copied.
    std::unordered_map<std::u16string, std::vector<const Entry*>> byFirstPiece;
    // Of those, in the same order, the ones that may start right after a joiner ("." "@" "_"):
    // the entries with a joiner as their one unit before the first word, or with more units there.
    std::unordered_map<std::u16string, std::vector<const Entry*>> ledByFirstPiece;
    // One bit per hashed first word, so most words of a text are passed over without a lookup
    // in the large map; empty means every word is looked up.
    std::vector<std::uint64_t> firstWordBits;

    // For a first word that heads many entries (phone numbers with one prefix, a common given
    // name): its entries by their skeleton, the lower-cased letters and digits from the first word
    // on, up to the entry's first unit outside the Latin letters that lower-case one unit to one.
    // Up to the text's first such unit an occurrence shows its entry's units one for one, so only
    // entries whose whole skeleton begins the text's, or whose skeleton begins with it, need a try.
    struct Narrowing {
        struct Skeleton {
            std::uint32_t start;     // in `units`
            std::uint32_t length;
            std::uint32_t position;  // in the first word's list
            bool cut;                // ends before the entry does
        };
        std::size_t longestSkeleton = 0;
        // Units every skeleton begins with (the first word's, mostly), no more than the shortest
        // skeleton holds: the text is compared with them before any search of the sorted list.
        std::size_t shared = 0;
        // The skeletons' units, one after another.
        std::u16string units;
        // Sorted by their units.
        std::vector<Skeleton> skeletons;
        std::u16string_view unitsOf(const Skeleton& s) const { return std::u16string_view(units).substr(s.start, s.length); }
        // Entries with units outside ASCII before their first word, always tried.
        std::vector<std::uint32_t> always;
        std::size_t longestEntry = 0;

        // Ranges of up to this many skeletons are stepped over unit by unit.
        inline static constexpr std::size_t linearRange = 8;
        static constexpr std::uint32_t noNode = ~std::uint32_t{0};
        // The skeletons after the next unit, one per unit, of a range longer than linearRange
        // once those ending there are passed: the text's units lead from range to range without a
        // search. Node 0 holds all the skeletons after the shared units; none when they are few.
        struct Step {
            char16_t unit;
            std::uint32_t lo;
            std::uint32_t hi;
            std::uint32_t node;  // the longer range's own steps, or noNode
        };
        struct Node {
            std::uint32_t first;  // in `steps`, sorted by unit
            std::uint32_t count;
        };
        std::vector<Node> nodes;
        std::vector<Step> steps;
    };
    std::unordered_map<std::u16string, Narrowing> narrowing;
    // Lists at least this long are narrowed.
    inline static constexpr std::size_t narrowedListSize = 16;

    // Each first word's list and narrowing again, found by the full hash whose low bits pick its
    // bit in firstWordBits: a walk hashes a word as it reads it, and finds the list by that hash
    // without making a key or hashing it anew. Points into byFirstWord and narrowing, whose nodes
    // stay put when moved.
    struct FirstWord {
        const FirstWordMap::value_type* list = nullptr;
        const Narrowing* narrowing = nullptr;
    };
    std::vector<FirstWord> firstWords;
    // One more than the place in firstWords, zero for none: a power of two of slots, at most half
    // full; empty until indexed.
    std::vector<std::uint32_t> firstWordSlots;

    Compiled() = default;
    Compiled(Compiled&&) = default;
    Compiled& operator=(Compiled&&) = default;
    Compiled(const Compiled&) = delete;
    Compiled& operator=(const Compiled&) = delete;

    // Fills firstWordBits and narrowing from byFirstWord.
    void index(WorkerPool* pool = nullptr);
    bool mayHaveFirstWord(std::u16string_view lowercasedWord) const;
};

// The words of a text (split at whitespace) joined by one space, lower-cased when asked, in NFC:
// the key under which terms and their occurrences are told apart.
std::u16string wordKey(std::u16string_view text, bool lowercase);
// The same into a buffer that callers reuse.
void wordKeyInto(std::u16string& key, std::u16string_view text, bool lowercase);

// Slots by the hash of their key. Where hashes meet, the caller tells whether a slot has the key,
// from the slot's term: no key is held, which took more room than the terms themselves.
class SlotIndex {
public:
    static constexpr std::uint32_t none = ~std::uint32_t{0};
    // The slot of the hash that `isKey(slot)` confirms, or none.
    template <typename IsKey>
    std::uint32_t find(std::size_t hash, const IsKey& isKey) const {
        return findTagged(tagOf(hash), isKey);
    }
    // The same by a tag the caller made of its hash.
    template <typename IsKey>
    std::uint32_t findTagged(std::uint32_t tag, const IsKey& isKey) const {
        if (cells_.empty()) return none;
        const std::size_t mask = cells_.size() - 1;
        for (std::size_t i = tag & mask; cells_[i].slot != none; i = (i + 1) & mask)
            if (cells_[i].tag == tag && isKey(cells_[i].slot)) return cells_[i].slot;
        return none;
    }
    // For a key not held yet.
    void insert(std::size_t hash, std::uint32_t slot) { insertTagged(tagOf(hash), slot); }
    // Calls `visit(tag, slot)` for each slot; a tag goes back in with insertTagged.
    template <typename Visit>
    void forEach(const Visit& visit) const {
        for (const Cell& c : cells_)
            if (c.slot != none) visit(c.tag, c.slot);
    }
    void insertTagged(std::uint32_t tag, std::uint32_t slot);
    void reserve(std::size_t count);
    std::size_t size() const { return size_; }
    // Gives the memory back.
    void clear();

    // The hash's bits above those that pick the table's shard; the low ones pick the cell.
    static std::uint32_t tagOf(std::size_t hash) { return static_cast<std::uint32_t>(hash >> 4); }

private:
    struct Cell {
        std::uint32_t tag = 0;
        std::uint32_t slot = none;
    };
    // A power of two, at most half full.
    std::vector<Cell> cells_;
    std::size_t size_ = 0;
};

// Terms keyed as the search would tell them apart: the words joined by one space, lower-cased
// unless the term is a name part or case-sensitive; a name part that needs a companion has a key
// of its own. Keeps insertion order.
class TermTable {
public:
    static std::u16string keyOf(const Term& term);
    // The same into a buffer that callers reuse.
    static void keyInto(std::u16string& key, const Term& term);
    // Never-mask texts to the keys under which `merge` drops terms.
    static std::set<std::u16string> neverKeys(const std::vector<std::u16string>& never);

    // Adds the term unless a never key names it or a held term of the same key is at least as
    // good: of no lower confidence and plain, or the newcomer is a name part or case-sensitive.
    // Either way the kept term matches wherever either would: companions are pooled, and a
    // capital is needed only when both need one.
    void merge(Term term, const std::set<std::u16string>& neverKeys = {});
    // The same with the term's key worked out already and the never keys checked; answers the
    // slot of the key, which stays the same for the life of the table.
    std::size_t merge(const Term& term, const std::u16string& key);
    // Adds the term under its key, worked out already, unless a term of that key is held; answers
    // whether it did.
    bool addNew(Term&& term, const std::u16string& key);
    // Room for this many terms in all, made at once.
    void reserve(std::size_t count) { terms_.reserve(count); }
    // Merges into the slot a key was given before.
    void mergeAt(std::size_t slot, const Term& term) { mergeInto(terms_[slot], term); }
    const Term* find(const std::u16string& key) const;
    const std::vector<Term>& terms() const { return terms_; }
    // Hands the terms over and leaves the table empty.
    std::vector<Term> takeTerms();

    // The keys are held in shards by their hash, so that a batch can look up and add the keys of
    // each shard side by side.
    static constexpr std::size_t shardCount = 16;
    static std::size_t hashOf(std::u16string_view key) { return std::hash<std::u16string_view>{}(key); }
    static std::size_t shardOf(std::size_t hash) { return hash % shardCount; }
    // A hash that SlotIndex and shardOf tell from `hash` no more than from the original.
    static std::size_t hashOfParts(std::uint32_t tag, std::size_t shard) { return std::size_t{tag} << 4 | shard; }

private:
    friend class TermBuilder;
    // What `mergeAt` does to the held term.
    static void mergeInto(Term& held, const Term& term);
    static void keyInto(std::u16string& key, std::u16string_view text, bool isNamePart, bool isCaseSensitive,
                        bool isCommonWord);

    // Whether the term at the slot has the key.
    bool holds(std::uint32_t slot, std::u16string_view key) const { return hasKey(terms_[slot], key); }
    // The slot of the term with the key in its hash's shard, or SlotIndex::none.
    std::uint32_t slotOf(std::size_t shard, std::size_t hash, std::u16string_view key) const {
        return index_[shard].find(hash, [&](std::uint32_t at) { return holds(at, key); });
    }
    static bool hasKey(const Term& term, std::u16string_view key);

    std::vector<Term> terms_;
    std::array<SlotIndex, shardCount> index_;
};

// Collects the terms of many detections into one table. A detection's terms depend only on its
// text, category and confidence, so repeated detections are worked out once. The scan and the
// leak check both make their terms here, so the check looks for just what masking masks.
class TermBuilder {
public:
    explicit TermBuilder(const std::vector<std::u16string>& never = {},
                         const WordTests& tests = WordTests::standard());
    ~TermBuilder();
    TermBuilder(const TermBuilder&) = delete;
    TermBuilder& operator=(const TermBuilder&) = delete;
    // True when no detection of the same text, category and confidence was added before.
    bool add(const Detection& detection);
    // Adds, in order, every detection of the lists not below the confidence for terms.
    void addAll(const std::vector<std::vector<Detection>>& lists, WorkerPool* pool);
    // Adds the detections in order, as `add` would one by one, and answers the positions of
    // those for which it would answer true. With a pool, the terms of distinct detections are
    // worked out side by side and merged in shards of their keys; the builder then frees its
    // tables there too, so the pool must outlive it. With `whole`, also tells for each of those
    // positions whether its detection gave its whole-text term, which has the key of its ownTerm.
    // After the `last` batch the builder no longer knows which detections it has seen, and the
    // memory of its records is given back before the table grows.
    enum class Batch { more, last };
    std::vector<std::size_t> addInOrder(const std::vector<const Detection*>& detections, WorkerPool* pool,
                                        std::vector<char>* whole = nullptr, Batch batch = Batch::more);
    // The whole-text term the detection would give at full confidence, as one that does not
    // spread; nothing when its text gives no term at all.
    std::optional<Term> ownTerm(const Detection& detection) const;
    TermTable& table() { return table_; }
    // Hands the table's terms over and leaves it empty.
    std::vector<Term> takeTerms();

private:
    // A slice of a detection's text. 32 bits, as no detection is that long.
    struct Slice {
        std::uint32_t start = 0;
        std::uint32_t length = 0;
        std::u16string_view of(std::u16string_view source) const { return source.substr(start, length); }
    };
    // A record's term, its text and companions as slices of the detection's text, which every
    // detection of the record shows alike: a string is made only for a term the table keeps. The
    // key is worked out again where it is needed, not held by each record.
    struct KeyedTerm {
        Slice text;
        double confidence = 0;
        // The companions' slices after one that holds their count; few terms have any.
        std::unique_ptr<Slice[]> companions;
        std::uint32_t slot = unresolved;
        // Of its key's hash, the bits the table's index keeps: the merge needs the key itself only
        // where a held key has the same ones. With `shard`, in the room the others leave.
        std::uint32_t tag = 0;
        EntityCategory category = EntityCategory::person;
        // The table shard of its key.
        std::uint8_t shard = 0;
        bool isNamePart = false;
        bool isCaseSensitive = false;
        bool needsCapital = false;
        bool isCommonWord = false;
        // Where a batch's merge first met its key, new to the table.
        bool opensKey = false;

        std::uint32_t companionCount() const { return companions ? companions[0].start : 0; }
        std::u16string_view companion(std::uint32_t i, std::u16string_view source) const {
            return companions[i + 1].of(source);
        }
        // The Term it stands for, in a detection that shows `source`.
        Term term(std::u16string_view source) const;
    };
    // Slots of keys new to the table in a batch are first shard-local: marked with this bit.
    static constexpr std::uint32_t localSlot = std::uint32_t{1} << 31;
    static constexpr std::uint32_t unresolved = ~std::uint32_t{0};
    // Terms in blocks that never move once made, so that a record points at its own: no list
    // of its own per record, and none copied out of the records after the last batch.
    struct TermStore {
        std::vector<std::vector<KeyedTerm>> blocks;
        // Moves the terms in, side by side; answers the first.
        KeyedTerm* append(std::vector<KeyedTerm>& terms);
        // Takes over the other's blocks.
        void join(TermStore& other);
    };
    // The terms of one signature. `first` and `fresh` serve a batch that adds it.
    struct Known {
        KeyedTerm* terms = nullptr;
        std::uint32_t termCount = 0;
        // 32 bits hold any position: more detections would not fit in memory.
        std::uint32_t first = 0;
        // In the last batch: its place among the records.
        std::uint32_t ordinal = 0;
        bool fresh = false;
        // The terms begin with the whole text's, not a name part.
        bool whole = false;
        KeyedTerm* begin() const { return terms; }
        KeyedTerm* end() const { return terms + termCount; }
    };
    // A detection's text, category and confidence, as records are told apart. The record holds
    // the detection's shared text rather than a copy; a lookup only views it.
    struct Signature {
        SharedText text;
        std::uint64_t confidenceBits = 0;
        std::size_t hash = 0;
        EntityCategory category = EntityCategory::person;
    };
    struct SignatureView {
        std::u16string_view text;
        std::uint64_t confidenceBits = 0;
        std::size_t hash = 0;
        EntityCategory category = EntityCategory::person;
    };
    struct Record {
        Signature signature;
        Known known;
    };
    // A batch gives each shard to one task at a time, which takes its detections in order: no
    // lock, and the first detection to show a record is the one that makes it.
    struct KnownShard {
        // Records stay where they are while others are added.
        std::deque<Record> records;
        // Places in `records`, by recordTag of their signature's hash.
        SlotIndex index;
        // The records from here on were added by the batch under way.
        std::size_t freshFrom = 0;
    };
    static constexpr std::size_t knownShardCount = 64;
    // The hash's bits above those that pick the shard.
    static std::uint32_t recordTag(std::size_t hash) { return static_cast<std::uint32_t>(hash / knownShardCount); }
    // The shard's record of the signature, or nothing.
    static Known* findRecord(KnownShard& shard, const SignatureView& signature);
    static Known& newRecord(KnownShard& shard, const Detection& detection, const SignatureView& signature);
    // Gives the shard's memory back.
    static void dropRecords(KnownShard& shard);

    // What TermTable::mergeInto does with the term in a detection that shows `source`.
    static void mergeInto(Term& held, const KeyedTerm& term, std::u16string_view source);
    static void keyInto(std::u16string& key, const KeyedTerm& term, std::u16string_view source);
    // The slot among `terms` that `index` gives the term's key, or SlotIndex::none. The key is
    // worked out into `key`, once, only where a held key has the same hash bits; `keyed` tells
    // whether it has been.
    static std::uint32_t heldSlot(const SlotIndex& index, const std::vector<Term>& terms, const KeyedTerm& term,
                                  std::u16string_view source, std::u16string& key, bool& keyed);
    // Into `out`, which is cleared first.
    void termsOf(const Detection& detection, std::vector<KeyedTerm>& out) const;
    // `scratch` is a buffer the caller reuses.
    void workOut(Known& known, const Detection& detection, TermStore& store, std::vector<KeyedTerm>& scratch) const;
    // The detection's record when it is new, else nothing.
    Known* addRecord(const Detection& detection);
    static SignatureView signatureOf(const Detection& detection);
    // The same with its hash worked out before.
    static SignatureView viewOf(const Detection& detection, std::size_t hash);
    KnownShard& shardOf(std::size_t signatureHash) { return known_[signatureHash % knownShardCount]; }
    // The whole-text term of a name, its text `name` left for the caller to set.
    std::optional<KeyedTerm> wholeTerm(const Detection& detection, std::u16string_view name) const;
    bool isGivenNameWord(std::u16string_view word) const;

    std::set<std::u16string> neverKeys_;
    WordTests tests_;
    TermTable table_;
    std::array<KnownShard, knownShardCount> known_;
    // The records' terms.
    TermStore store_;
    std::vector<KeyedTerm> scratch_;
    WorkerPool* pool_ = nullptr;
};

bool isNameCategory(EntityCategory category);
// A text outside the name categories is worth looking for elsewhere: digits, an "@", or letters
// of a category that is letters by nature (an e-mail, address, link or secret), and enough of them.
bool isPropagatable(std::u16string_view text, EntityCategory category);
bool isWordUnit(char16_t unit);
bool isNamePartStopWord(std::u16string_view word);

// Search terms from detections of confidence 0.5 or more, minus the never-mask texts.
std::vector<Term> terms(const std::vector<Detection>& detections, const std::vector<std::u16string>& never = {},
                        const WordTests& tests = WordTests::standard());
// Nothing when no term has a word unit.
std::optional<Compiled> compile(const std::vector<Term>& terms, WorkerPool* pool = nullptr);
// The same, taking the terms over rather than copying them (one list fewer at the peak).
std::optional<Compiled> compile(std::vector<Term>&& terms, WorkerPool* pool = nullptr);
// Whole-word occurrences of the compiled terms, ordered by location then length, none overlapping.
std::vector<Detection> find(std::u16string_view text, const Compiled& compiled);
// Every whole-word match of the compiled terms, whatever stands around it, as start, end, the
// entry's term and whether `find` reports it (the neighbours fit the term), in text order. The
// leak check counts these, so that a source and its copy, where masked neighbours became
// placeholders, count alike.
using OccurrenceVisit = std::function<void(std::size_t start, std::size_t end, const Term& term, bool masked)>;
void forEachOccurrence(std::u16string_view text, const Compiled& compiled, const OccurrenceVisit& visit);
// The same, scanning from `from` as if nothing had been found before it and stopping before `to`
// (an occurrence may run on past `to`); answers the end of the last occurrence, or `from`. Right
// after a line break, this finds what the whole-text scan finds from there on, unless one of the
// latter's occurrences runs across `from`: no term starts with a line break.
std::size_t forEachOccurrenceFrom(std::u16string_view text, std::size_t from, std::size_t to, const Compiled& compiled,
                                  const OccurrenceVisit& visit);
// Whether masking takes a whole-word match of the term at [start, end): the letter case and the
// neighbours that the term's flags ask for.
bool fitsContext(const Term& term, std::u16string_view text, std::size_t start, std::size_t end);
// The detection `find` makes of one occurrence.
Detection occurrence(std::u16string_view text, std::size_t start, std::size_t end, const Term& term);
// End of the entry's match at `start`, or nothing.
std::optional<std::size_t> match(const Compiled& compiled, const Compiled::Entry& entry, std::u16string_view text,
                                 std::size_t start);

}  // namespace tarnwick::Propagation

template <>
struct std::hash<tarnwick::Propagation::Term> {
    std::size_t operator()(const tarnwick::Propagation::Term& t) const noexcept;
};
