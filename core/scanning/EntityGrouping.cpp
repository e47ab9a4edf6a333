#include "core/scanning/EntityGrouping.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <unordered_set>

#include "core/detection/DetectionEngine.hpp"
#include "core/detection/Validators.hpp"
#include "core/document/Document.hpp"
#include "core/document/HeapControl.hpp"
#include "core/document/Unicode.hpp"
#include "core/document/LargeVectors.hpp"

namespace tarnwick {

namespace {

bool isAsciiText(std::u16string_view text) {
    return std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; });
}

// The part of `parts` that a 32-bit hash falls to: a multiply, where a division would be taken
// for every item and every part that looks through all of them.
std::size_t partOfHash(std::uint32_t hash, std::size_t parts) {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(hash) * parts) >> 32);
}

}  // namespace

namespace CategoryUnifier {

namespace {

// Writes the vote key of `text` into `out`, whose room is used again; true when the key is ASCII.
bool writeVoteKey(std::u16string_view text, std::u16string& out) {
    // Most texts are ASCII, where the three steps come down to one pass: letters lower-cased,
    // digits kept, all else dropped.
    static constexpr auto kept = [] {
        std::array<char16_t, 0x80> units{};
        for (char16_t c = u'0'; c <= u'9'; ++c) units[c] = c;
        for (char16_t c = u'a'; c <= u'z'; ++c) units[c] = units[c - 32] = c;
        return units;
    }();
    out.resize(text.size());
    std::size_t n = 0;
    for (const char16_t c : text) {
        if (c >= 0x80) {
            out = alphanumericKey(unicode::lowercased(text));
            if (!unicode::isOwnNfc(out)) out = unicode::nfc(out);
            return false;
        }
        out[n] = kept[c];
        n += kept[c] != 0;
    }
    out.resize(n);
    return true;
}

// A detection's place in the vote: its key's hash, or 0 when its key is too short to vote. The
// keys themselves are not kept; where two hashes meet, their texts' keys are worked out again.
std::uint32_t voteHash(const std::u16string& key, bool ascii) {
    // A key has no more characters than units; an ASCII key, of letters and digits, has as many.
    if (key.size() < 3 || (!ascii && unicode::graphemeCount(key) < 3)) return 0;
    const auto hash = static_cast<std::uint32_t>(std::hash<std::u16string_view>{}(key));
    return hash == 0 ? 1 : hash;
}

}  // namespace

std::u16string voteKey(std::u16string_view text) {
    std::u16string out;
    writeVoteKey(text, out);
    return out;
}

std::vector<std::vector<Detection>> unify(std::vector<std::vector<Detection>> perSegment, WorkerPool* pool) {
    // The hashes of the vote keys in detection order, made side by side in runs of segments.
    const std::size_t segmentCount = perSegment.size();
    const std::size_t runs = WorkerPool::partCount(pool, segmentCount, 256, 4);
    const auto runStart = [&](std::size_t r) { return segmentCount * r / runs; };
    std::vector<std::size_t> runFirst(runs + 1, 0);
    for (std::size_t r = 0; r < runs; ++r) {
        runFirst[r + 1] = runFirst[r];
        for (std::size_t s = runStart(r); s < runStart(r + 1); ++s) runFirst[r + 1] += perSegment[s].size();
    }
    const std::size_t detectionCount = runFirst[runs];
    // Their categories go beside them, so that the tally reads the detections themselves only
    // for the few keys that more than one category claims.
    const std::unique_ptr<std::uint32_t[]> hashes(new std::uint32_t[detectionCount]);
    const std::unique_ptr<EntityCategory[]> categories(new EntityCategory[detectionCount]);
    WorkerPool::forEach(pool, runs, [&](std::size_t r) {
        std::u16string key;
        std::size_t at = runFirst[r];
        for (std::size_t s = runStart(r); s < runStart(r + 1); ++s)
            for (const Detection& d : perSegment[s]) {
                const bool ascii = writeVoteKey(d.text, key);
                categories[at] = d.category;
                hashes[at++] = voteHash(key, ascii);
            }
    });

    // A vote is a count and a strongest strength, neither of which depends on the order of the
    // detections. The keys are shared out among parts by their hashes, so each part tallies all
    // the votes of its keys and picks their winners on its own.
    // Most keys are claimed by one category only, whose vote is held in place; a key claimed by
    // more holds them all in a map. Each key is held by its hash as its first detection: a
    // detection of the same text is the same key; one of another text is keyed, and so is the
    // first, once, kept only then, as most keys have one spelling.
    struct KeyVotes {
        const Detection* first;
        std::unique_ptr<std::u16string> key;
        EntityCategory category;
        Vote vote;
        std::map<EntityCategory, Vote> all;
    };
    using Votes = std::unordered_multimap<std::uint32_t, KeyVotes>;
    // The few winning keys are held as texts, found by their hashes.
    struct Winner {
        std::u16string key;
        EntityCategory category;
    };
    using Winners = std::unordered_multimap<std::uint32_t, Winner>;
    const std::size_t parts = pool && detectionCount >= 4096 ? (pool->threadCount() + 1) * 2 : 1;
    const auto partOf = [&](std::uint32_t hash) { return partOfHash(hash, parts); };
    std::vector<Winners> partWinners(parts);
    auto tally = [&](std::size_t k) {
        // A hash that one category claims throughout holds no key of several categories, and so
        // no winner: only the detections of hashes of several categories are read and keyed.
        struct Claim {
            EntityCategory first;
            bool several;
        };
        std::unordered_map<std::uint32_t, Claim> claims;
        bool anySeveral = false;
        for (std::size_t at = 0; at < detectionCount; ++at) {
            const std::uint32_t hash = hashes[at];
            if (hash == 0 || partOf(hash) != k) continue;
            const auto [claim, added] = claims.try_emplace(hash, Claim{categories[at], false});
            if (!added && claim->second.first != categories[at] && !claim->second.several)
                anySeveral = claim->second.several = true;
        }
        if (!anySeveral) return;
        Votes votes;
        std::u16string key;
        // Every part looks through all the hashes, so only a hash of its own finds its detection:
        // the segments are stepped over up to it.
        std::size_t segment = 0;
        std::size_t segmentFirst = 0;
        for (std::size_t at = 0; at < detectionCount; ++at) {
            const std::uint32_t hash = hashes[at];
            if (hash == 0 || partOf(hash) != k || !claims.find(hash)->second.several) continue;
            while (at - segmentFirst >= perSegment[segment].size()) segmentFirst += perSegment[segment++].size();
            const Detection& d = perSegment[segment][at - segmentFirst];
            const auto [from, to] = votes.equal_range(hash);
            auto found = std::find_if(from, to, [&](const auto& held) { return held.second.first->text == d.text; });
            if (found == to) {
                writeVoteKey(d.text, key);
                found = std::find_if(from, to, [&](auto& other) {
                    KeyVotes& held = other.second;
                    if (!held.key) held.key = std::make_unique<std::u16string>(voteKey(held.first->text));
                    return *held.key == key;
                });
                if (found == to) found = votes.emplace(hash, KeyVotes{&d, nullptr, d.category, {}, {}});
            }
            KeyVotes& held = found->second;
            if (held.all.empty() && held.category != d.category) held.all.emplace(held.category, held.vote);
            Vote& vote = held.all.empty() ? held.vote : held.all[d.category];
            vote.strength = vote.count == 0 ? d.strength : std::max(vote.strength, d.strength);
            ++vote.count;
        }
        for (const auto& [hash, held] : votes) {
            const auto& byCategory = held.all;
            if (byCategory.size() < 2) continue;
            // The map runs in category order, so a tie keeps the earlier category.
            auto best = byCategory.begin();
            for (auto it = std::next(best); it != byCategory.end(); ++it) {
                const Vote& x = it->second;
                const Vote& y = best->second;
                if (x.strength > y.strength || (x.strength == y.strength && x.count > y.count)) best = it;
            }
            partWinners[k].emplace(hash, Winner{held.key ? *held.key : voteKey(held.first->text), best->first});
        }
    };
    WorkerPool::forEach(pool, parts, tally);
    const bool anyWinner =
        !std::all_of(partWinners.begin(), partWinners.end(), [](const Winners& w) { return w.empty(); });
    if (!anyWinner) return perSegment;

    WorkerPool::forEach(pool, runs, [&](std::size_t r) {
        std::u16string key;
        std::size_t at = runFirst[r];
        for (std::size_t s = runStart(r); s < runStart(r + 1); ++s)
            for (Detection& d : perSegment[s]) {
                const std::uint32_t hash = hashes[at++];
                if (hash == 0) continue;
                const auto [from, to] = partWinners[partOf(hash)].equal_range(hash);
                if (from == to) continue;
                writeVoteKey(d.text, key);
                for (auto it = from; it != to; ++it)
                    if (it->second.key == key) d.category = it->second.category;
            }
    });
    return perSegment;
}

}  // namespace CategoryUnifier

namespace EntityKey {

namespace {

void dropSuffix(std::u16string& word, std::u16string_view suffix) {
    if (word.size() >= suffix.size() && std::u16string_view(word).substr(word.size() - suffix.size()) == suffix)
        word.resize(word.size() - suffix.size());
}

bool isNameWordTrim(char16_t c) {
    return c == u',' || c == u';' || c == u':' || c == u'(' || c == u')' || c == u'"' || c == u'\u201C' || c == u'\u201D';
}

bool isBlank(char16_t c) {
    if (c < 0x80) return c == u' ' || (c >= u'\t' && c <= u'\r');
    return unicode::isWhiteSpace(c);
}

// The words of a text as nameWords gives them, as views. Below U+0300 every character is a
// grapheme of its own (a CR LF pair is blank either way), so such a text is split unit by unit;
// others are split by graphemes. An ASCII text is viewed as it is and lower-cased as its words
// are copied out; others are lower-cased first.
class NameWordViews {
public:
    explicit NameWordViews(std::u16string_view text) {
        if (isAsciiText(text)) {
            text_ = text;
            lowerOnCopy_ = true;
            return;
        }
        lowered_ = unicode::lowercased(text);
        text_ = lowered_;
        byGraphemes_ = !unicode::isOwnNfc(lowered_);
        if (byGraphemes_) pieces_ = whitespaceSplit(lowered_);
    }
    NameWordViews(const NameWordViews&) = delete;
    NameWordViews& operator=(const NameWordViews&) = delete;

    template <typename Each>
    void forEach(Each&& each) const {
        if (byGraphemes_) {
            for (const auto& piece : pieces_)
                if (const auto word = trimmedWord(piece); !word.empty()) each(word);
            return;
        }
        std::size_t at = 0;
        while (at < text_.size()) {
            while (at < text_.size() && isBlank(text_[at])) ++at;
            std::size_t end = at;
            while (end < text_.size() && !isBlank(text_[end])) ++end;
            if (const auto word = trimmedWord(text_.substr(at, end - at)); !word.empty()) each(word);
            at = end;
        }
    }

    // Appends a word that forEach gave, lower-cased.
    void append(std::u16string& out, std::u16string_view word) const {
        if (!lowerOnCopy_) {
            out += word;
            return;
        }
        const std::size_t start = out.size();
        out.resize(start + word.size());
        for (std::size_t i = 0; i < word.size(); ++i) {
            const char16_t c = word[i];
            out[start + i] = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
        }
    }

private:
    static std::u16string_view trimmedWord(std::u16string_view piece) {
        std::size_t from = 0;
        std::size_t to = piece.size();
        while (from < to && isNameWordTrim(piece[from])) ++from;
        while (to > from && isNameWordTrim(piece[to - 1])) --to;
        return piece.substr(from, to - from);
    }

    std::u16string_view text_;
    bool lowerOnCopy_ = false;
    bool byGraphemes_ = false;
    std::u16string lowered_;
    std::vector<std::u16string> pieces_;
};

// The words joined by single spaces, in one string.
std::u16string joinedNameWords(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    const NameWordViews words(text);
    words.forEach([&](std::u16string_view word) {
        if (!out.empty()) out += u' ';
        words.append(out, word);
    });
    return out;
}

// Leading titles are dropped while two words or more are left, and a possessive off the last word.
// Each word is written out lower-cased and taken back when it is such a title.
std::u16string personKey(std::u16string_view text, const WordTests& tests) {
    const NameWordViews words(text);
    std::size_t count = 0;
    words.forEach([&](std::u16string_view) { ++count; });
    std::u16string out;
    out.reserve(text.size());
    std::size_t index = 0;
    bool leading = true;
    words.forEach([&](std::u16string_view word) {
        const std::size_t before = out.size();
        if (before > 0) out += u' ';
        const std::size_t start = out.size();
        words.append(out, word);
        if (leading && count - index >= 2 && tests.isTitle(std::u16string_view(out).substr(start)))
            out.resize(before);
        else
            leading = false;
        ++index;
    });
    // The last word is never a dropped title, so the key ends with it; no suffix holds a space.
    if (count > 0) {
        dropSuffix(out, u"'s");
        dropSuffix(out, u"\u2019s");
    }
    return out;
}

// The first user-perceived character of a word.
std::u16string firstCharacter(std::u16string_view word) {
    std::u16string out;
    unicode::forEachGrapheme(word, [&](std::size_t start, std::size_t end) {
        out.assign(word.substr(start, end - start));
        return false;
    });
    return out;
}

}  // namespace

std::vector<std::u16string> nameWords(std::u16string_view text) {
    std::vector<std::u16string> out;
    const NameWordViews words(text);
    words.forEach([&](std::u16string_view word) { words.append(out.emplace_back(), word); });
    return out;
}

std::u16string key(std::u16string_view text, EntityCategory category, const WordTests& tests) {
    const std::u16string_view trimmed = unicode::trimmedView(text);
    std::u16string out;
    switch (category) {
        case EntityCategory::person:
            out = personKey(trimmed, tests);
            break;
        case EntityCategory::phone:
            for (char16_t c : trimmed)
                if (c >= u'0' && c <= u'9') out += c;
            if (out.empty()) out = unicode::lowercased(trimmed);
            break;
        case EntityCategory::email:
        case EntityCategory::ipAddress:
            out = unicode::lowercased(trimmed);
            break;
        case EntityCategory::nationalID:
        case EntityCategory::creditCard:
        case EntityCategory::iban:
            if (isAsciiText(trimmed)) {
                // ASCII letters and digits are the only ones there.
                for (const char16_t c : trimmed)
                    if (c >= u'a' && c <= u'z') out += static_cast<char16_t>(c - 32);
                    else if ((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')) out += c;
            } else {
                out = unicode::uppercased(alphanumericKey(trimmed));
            }
            break;
        case EntityCategory::url:
            out = unicode::lowercased(trimmed);
            while (!out.empty() && out.back() == u'/') out.pop_back();
            break;
        case EntityCategory::secret:
            out = std::u16string(trimmed);
            break;
        default:
            out = joinedNameWords(trimmed);
            break;
    }
    if (unicode::isOwnNfc(out)) return out;
    return unicode::nfc(out);
}

std::optional<std::vector<std::u16string>> initials(std::u16string_view word) {
    std::vector<std::u16string> letters;
    std::size_t start = 0;
    while (start <= word.size()) {
        std::size_t dot = word.find(u'.', start);
        if (dot == std::u16string_view::npos) dot = word.size();
        const std::u16string_view piece = word.substr(start, dot - start);
        if (!piece.empty()) {
            if (letters.size() == 3 || unicode::graphemeCount(piece) != 1 ||
                !unicode::isAlphabetic(unicode::scalarAt(piece, 0)))
                return std::nullopt;
            letters.emplace_back(unicode::nfc(piece));
        }
        start = dot + 1;
    }
    if (letters.empty()) return std::nullopt;
    return letters;
}

PersonKey PersonKey::parse(std::u16string_view key) {
    PersonKey out;
    out.key = unicode::nfc(key);
    std::size_t start = 0;
    while (start < key.size()) {
        std::size_t space = key.find(u' ', start);
        if (space == std::u16string_view::npos) space = key.size();
        const std::u16string_view piece = key.substr(start, space - start);
        if (!piece.empty()) {
            if (auto letters = EntityKey::initials(piece))
                out.initials.insert(out.initials.end(), letters->begin(), letters->end());
            else
                out.words.insert(unicode::nfc(piece));
        }
        start = space + 1;
    }
    return out;
}

bool extends(const PersonKey& b, const PersonKey& a) {
    if (b.key == a.key) return false;
    if (a.words.empty() || b.words.size() < a.words.size()) return false;
    for (const auto& w : a.words)
        if (!b.words.count(w)) return false;
    const std::size_t aSize = a.words.size() + a.initials.size();
    const std::size_t bSize = b.words.size() + b.initials.size();
    if (a.initials.empty()) return bSize > a.words.size();

    std::vector<std::u16string> pool;
    for (const auto& w : b.words)
        if (!a.words.count(w)) pool.push_back(unicode::nfc(firstCharacter(w)));
    pool.insert(pool.end(), b.initials.begin(), b.initials.end());
    for (const auto& initial : a.initials) {
        auto it = std::find(pool.begin(), pool.end(), initial);
        if (it == pool.end()) return false;
        pool.erase(it);
    }
    return b.initials.size() < a.initials.size() || bSize > aSize;
}

std::unordered_map<std::u16string, std::u16string> mergePersons(const std::set<std::u16string>& keys) {
    std::vector<PersonKey> parsed;
    parsed.reserve(keys.size());
    std::unordered_set<std::u16string> seen;
    for (const auto& k : keys) {
        PersonKey p = PersonKey::parse(k);
        if (seen.insert(p.key).second) parsed.push_back(std::move(p));
    }
    // A key can only be extended by keys holding all of its words, so candidates come from the
    // keys that share its least common word.
    std::unordered_map<std::u16string, std::vector<std::size_t>> byWord;
    for (std::size_t i = 0; i < parsed.size(); ++i)
        for (const auto& w : parsed[i].words) byWord[w].push_back(i);

    std::unordered_map<std::u16string, std::u16string> merged;
    for (const auto& a : parsed) {
        if (a.words.empty()) continue;
        const std::vector<std::size_t>* pool = nullptr;
        for (const auto& w : a.words) {
            const auto& list = byWord[w];
            if (!pool || list.size() < pool->size()) pool = &list;
        }
        std::vector<const PersonKey*> candidates;
        for (std::size_t i : *pool)
            if (extends(parsed[i], a)) candidates.push_back(&parsed[i]);
        const PersonKey* maximal = nullptr;
        int maximalCount = 0;
        for (const PersonKey* c : candidates) {
            const bool extended = std::any_of(candidates.begin(), candidates.end(), [&](const PersonKey* d) {
                return d->key != c->key && extends(*d, *c);
            });
            if (!extended) {
                maximal = c;
                if (++maximalCount > 1) break;
            }
        }
        if (maximalCount == 1) merged.emplace(a.key, maximal->key);
    }
    return merged;
}

}  // namespace EntityKey

namespace EntityGrouping {

namespace {

constexpr std::int64_t positionStride = 1'000'000'000;

// Assigning {} to a container keeps its room; this gives it back.
template <typename Container>
void release(Container& held) {
    Container().swap(held);
}

bool isAscii(std::u16string_view text) {
    return std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; });
}

// The NFC forms of an entity's lists that grew long. Most entities keep short lists, and a tally
// holds an accumulator for each of its entities: only those that need the sets make them.
struct LongLists {
    std::unordered_set<std::u16string> variants;
    std::unordered_set<std::u16string> details;
    std::unordered_set<std::u16string> sources;
};
using KeysOf = std::unordered_set<std::u16string> LongLists::*;

// Appends `text` to `list` unless a canonically equal text is there already. Short lists are
// searched as they are; a long one gets a set of its NFC forms, `lists->*keysOf`.
template <typename Text>
void appendDistinct(std::vector<Text>& list, std::unique_ptr<LongLists>& lists, KeysOf keysOf, const Text& text) {
    constexpr std::size_t searched = 8;
    if (!lists || (lists.get()->*keysOf).empty()) {
        // Most texts repeat a spelling already held, which is found without normalising anything;
        // two ASCII texts are canonically equal only when they are the same.
        for (const auto& held : list)
            if (held == text) return;
        const bool ascii = isAscii(text);
        for (const auto& held : list)
            if (!(ascii && isAscii(held)) && unicode::canonicallyEqual(held, text)) return;
        list.push_back(text);
        if (list.size() > searched) {
            if (!lists) lists = std::make_unique<LongLists>();
            for (const auto& held : list) (lists.get()->*keysOf).insert(unicode::nfc(held));
        }
        return;
    }
    auto& keys = lists.get()->*keysOf;
    // An ASCII text is its own NFC form and needs no copy to look up.
    if (isAscii(text) && keys.count(std::u16string(std::u16string_view(text)))) return;
    if (keys.insert(unicode::nfc(text)).second) list.push_back(text);
}

// The word right after a person's name in its segment, when a single blank parts them and it is
// capitalised (a capital, then lower-case letters among the rest): the surname slot of a longer name.
std::u16string_view surnameAfter(std::u16string_view text, const Span& span) {
    std::size_t at = static_cast<std::size_t>(std::max<std::int64_t>(0, span.end()));
    if (at + 1 >= text.size() || (text[at] != u' ' && text[at] != u'\u00A0')) return {};
    ++at;
    std::size_t n = 0;
    if (!unicode::isUppercaseLetter(unicode::scalarAt(text, at, &n))) return {};
    std::size_t end = at + n;
    bool lower = false;
    while (end < text.size()) {
        const char32_t c = unicode::scalarAt(text, end, &n);
        if (!unicode::isAlphabetic(c) && c != U'-' && c != U'\'') break;
        lower = lower || unicode::isLowercaseLetter(c);
        end += n;
    }
    if (!lower) return {};
    return text.substr(at, end - at);
}

// A shorter name merges into a longer one unless its own surname, written right after it, is not
// one of the longer name's words: Grace before Baker is not Grace Kowalczyk.
bool keepsApart(std::u16string_view text, const Span& span, std::u16string_view mergedKey, const WordTests& tests) {
    const std::u16string_view next = surnameAfter(text, span);
    if (next.empty() || tests.isTitle(next)) return false;
    const std::u16string word = unicode::nfc(unicode::lowercased(next));
    for (const auto& w : EntityKey::nameWords(mergedKey))
        if (unicode::nfc(w) == word) return false;
    return true;
}

struct Accumulator {
    std::unique_ptr<LongLists> lists;
    std::size_t textCharacters = 0;
};

// An entity as its findings name it, before its id is spelled out: the category prefix and the
// key make the id, and no prefix holds a ':' but at its end, so equal pairs mean equal ids. The
// findings of a part of the segments point at one held key, whose text is then not read.
struct EntityName {
    const std::u16string* key;
    EntityCategory category;
    std::uint32_t hash;
    friend bool operator==(const EntityName& a, const EntityName& b) {
        return a.category == b.category && (a.key == b.key || *a.key == *b.key);
    }
};
struct HashOfName {
    std::size_t operator()(const EntityName& name) const { return name.hash; }
};

// A stored text, by where its units are, in a category.
struct TextInCategory {
    const char16_t* units;
    std::size_t size;
    EntityCategory category;
    friend bool operator==(const TextInCategory&, const TextInCategory&) = default;
};
struct HashOfTextInCategory {
    std::size_t operator()(const TextInCategory& t) const {
        return (reinterpret_cast<std::uintptr_t>(t.units) ^ t.size << 48) * 31 + static_cast<std::size_t>(t.category);
    }
};

}  // namespace

Grouped group(const std::vector<Segment>& segments, const std::vector<std::vector<Detection>>& perSegment,
              const WordTests& tests, WorkerPool* pool) {
    return group(segments, std::vector<std::vector<Detection>>(perSegment), tests, pool);
}

Grouped group(const std::vector<Segment>& segments, std::vector<std::vector<Detection>>&& perSegment,
              const WordTests& tests, WorkerPool* pool) {
    const std::size_t segmentCount = std::min(segments.size(), perSegment.size());
    auto forSegments = [&](const std::function<void(std::size_t, std::size_t)>& body) {
        WorkerPool::forRanges(pool, segmentCount, 32, body);
    };

    // A finding depends on its own detection and the person keys that merge, so findings are made
    // side by side; only the tally of the entities goes in order.
    // Findings hold their ids and their segments' ids in 32 bits, and so does the first id of
    // each segment (one per cell of a large table); a count beyond that is refused below.
    std::vector<std::uint32_t> firstID(segmentCount + 1, 0);
    std::size_t findingCount = 0;
    for (std::size_t s = 0; s < segmentCount; ++s) {
        findingCount += perSegment[s].size();
        firstID[s + 1] = static_cast<std::uint32_t>(findingCount);
        if (!perSegment[s].empty() && !Finding::fitsIn32Bits(segments[s].id))
            throw DocumentError::tooLarge("a part's number is out of range");
    }
    if (findingCount > 0 && !Finding::fitsIn32Bits(static_cast<std::int64_t>(findingCount - 1)))
        throw DocumentError::tooLarge("too many items were found");

    // The findings of an item mostly repeat one of a few spellings: equal texts of a part of the
    // segments come to share one stored text, kept to the end of the export. The copies are
    // freed before the findings' block: the allocator keeps the pages of such small blocks for
    // their own sizes, so they are handed back first, or the new block would come on top of them.
    const std::size_t keyParts = WorkerPool::partCount(pool, segmentCount, 256, 2);
    const auto partSegments = [&](std::size_t k) {
        return std::pair(segmentCount * k / keyParts, segmentCount * (k + 1) / keyParts);
    };
    WorkerPool::forEach(pool, keyParts, [&](std::size_t k) {
        std::unordered_map<std::u16string_view, const SharedText*> held;
        const auto [from, to] = partSegments(k);
        for (std::size_t s = from; s < to; ++s)
            for (Detection& d : perSegment[s])
                if (const auto [at, added] = held.try_emplace(d.text.view(), &d.text); !added) d.text = *at->second;
    });

    // Then the findings' block, while the detections are all the grouping holds: the detections
    // move into it and their lists (a slot per cell of a large table) are given up before the
    // keys below take their room.
    Grouped out;
    if (findingCount * sizeof(Finding) >= largeVectorBytes) releaseFreeMemory();
    resizeLarge(out.findings, findingCount, pool);
    forSegments([&](std::size_t from, std::size_t to) {
        for (std::size_t s = from; s < to; ++s) {
            const auto segmentID = static_cast<std::int32_t>(segments[s].id);
            for (std::size_t i = 0; i < perSegment[s].size(); ++i) {
                Finding& finding = out.findings[firstID[s] + i];
                finding.id = static_cast<std::int32_t>(firstID[s] + i);
                finding.segmentID = segmentID;
                finding.detection = std::move(perSegment[s][i]);
            }
            // What is left of the list is freed here, side by side, rather than by the caller.
            std::vector<Detection>().swap(perSegment[s]);
        }
    });
    release(perSegment);

    // The key each finding groups by, and a hash of key and category that picks the part that
    // tallies its entity. Keys repeat a great deal, so each part of the segments holds its
    // distinct ones once, with their hashes, and its findings point at them; the person keys
    // among them are gathered too, as only those are sorted in below.
    // Every slot is written below, on the threads that first touch its memory.
    std::unique_ptr<const std::u16string*[]> findingKeys(new const std::u16string*[findingCount]);
    std::unique_ptr<std::uint32_t[]> findingHashes(new std::uint32_t[findingCount]);
    // Their categories beside them, so that the entities are named without reading the findings.
    std::unique_ptr<EntityCategory[]> findingCategories(new EntityCategory[findingCount]);
    const auto hashOf = [](std::size_t keyHash, EntityCategory category) {
        return static_cast<std::uint32_t>(keyHash * 31 + static_cast<std::size_t>(category));
    };
    // Equal texts of a part share one stored text by now, and a key depends on its text and
    // category alone: a text met again in its category takes its key from the first, neither
    // spelled out nor hashed again.
    std::vector<std::unordered_map<std::u16string, std::size_t>> partKeys(keyParts);
    std::vector<std::unordered_set<std::u16string_view>> partPersons(keyParts);
    auto makeKeys = [&](std::size_t k) {
        auto& held = partKeys[k];
        std::unordered_map<TextInCategory, const std::pair<const std::u16string, std::size_t>*, HashOfTextInCategory> known;
        const auto [fromSegment, toSegment] = partSegments(k);
        for (std::size_t f = firstID[fromSegment]; f < firstID[toSegment]; ++f) {
            const Detection& d = out.findings[f].detection;
            const std::u16string_view text = d.text.view();
            auto& keyed = known[TextInCategory{text.data(), text.size(), d.category}];
            if (!keyed) {
                const auto [at, added] = held.try_emplace(EntityKey::key(text, d.category, tests));
                if (added) at->second = std::hash<std::u16string>{}(at->first);
                // Another category's text may have made the key first.
                if (d.category == EntityCategory::person) partPersons[k].insert(at->first);
                keyed = &*at;
            }
            findingKeys[f] = &keyed->first;
            findingHashes[f] = hashOf(keyed->second, d.category);
            findingCategories[f] = d.category;
        }
    };
    WorkerPool::forEach(pool, keyParts, makeKeys);
    // Each part holds most of the same few person keys: they are told apart as views, and only
    // the distinct ones are copied into the sorted set.
    std::unordered_set<std::u16string_view> distinctPersons = std::move(partPersons.front());
    for (std::size_t k = 1; k < partPersons.size(); ++k) {
        distinctPersons.insert(partPersons[k].begin(), partPersons[k].end());
        release(partPersons[k]);
    }
    release(partPersons);
    std::set<std::u16string> personKeys(distinctPersons.begin(), distinctPersons.end());
    release(distinctPersons);
    auto merged = EntityKey::mergePersons(personKeys);
    release(personKeys);

    // The findings of one entity then share one id text.
    if (!merged.empty())
        forSegments([&](std::size_t from, std::size_t to) {
            for (std::size_t s = from; s < to; ++s)
                for (std::size_t f = firstID[s]; f < firstID[s + 1]; ++f) {
                    const Detection& d = out.findings[f].detection;
                    if (d.category != EntityCategory::person) continue;
                    const std::u16string*& key = findingKeys[f];
                    if (auto it = merged.find(*key); it != merged.end() && !keepsApart(segments[s].text, d.span, it->second, tests)) {
                        key = &it->second;
                        findingHashes[f] = hashOf(std::hash<std::u16string>{}(*key), d.category);
                    }
                }
        });

    std::array<std::u16string, entityCategoryCount> prefixes;
    for (const EntityCategory c : allEntityCategories())
        prefixes[static_cast<std::size_t>(c)] = unicode::ascii(rawValue(c)) + u':';

    // Every finding of an entity falls to the same part, which names each of its findings' entity
    // by the entity's first finding. The entities are then numbered in the order of their first
    // findings, and each is made in its place from all its findings in order: sized exactly, the
    // entities are neither grown nor moved.
    const std::size_t parts = WorkerPool::partCount(pool, findingCount, 8192, 2);
    const auto inPart = [&](std::size_t f, std::size_t k) { return parts == 1 || partOfHash(findingHashes[f], parts) == k; };
    // Every slot is written below, on the threads that first touch its memory.
    std::unique_ptr<std::uint32_t[]> entityOf(new std::uint32_t[findingCount]);
    WorkerPool::forEach(pool, parts, [&](std::size_t k) {
        std::unordered_map<EntityName, std::uint32_t, HashOfName> firstByName;
        firstByName.reserve(findingCount / parts + 1);
        for (std::size_t f = 0; f < findingCount; ++f) {
            if (!inPart(f, k)) continue;
            const auto [slot, added] = firstByName.try_emplace(
                EntityName{findingKeys[f], findingCategories[f], findingHashes[f]}, static_cast<std::uint32_t>(f));
            entityOf[f] = slot->second;
        }
    });
    findingHashes.reset();
    findingCategories.reset();
    // A first finding names itself: the entities are numbered in one pass in finding order, each
    // later finding taking the number its first finding was given. The counts size the id lists.
    std::vector<std::uint32_t> counts;
    for (std::size_t f = 0; f < findingCount; ++f) {
        if (entityOf[f] == f) {
            entityOf[f] = static_cast<std::uint32_t>(counts.size());
            counts.push_back(0);
        } else {
            entityOf[f] = entityOf[entityOf[f]];
        }
        ++counts[entityOf[f]];
    }

    // Each entity's finding ids, in order, each list sized once.
    resizeLarge(out.entities, counts.size(), pool);
    WorkerPool::forRanges(pool, counts.size(), 4096, [&](std::size_t from, std::size_t to) {
        for (std::size_t j = from; j < to; ++j) out.entities[j].findingIDs.reserve(counts[j]);
    });
    for (std::size_t f = 0; f < findingCount; ++f) out.entities[entityOf[f]].findingIDs.push_back(out.findings[f].id);
    entityOf.reset();
    release(counts);

    // Then each entity is made from its findings in order, runs of the entities side by side: a
    // thread writes only its own entities.
    WorkerPool::forRanges(pool, out.entities.size(), 256, [&](std::size_t from, std::size_t to) {
        for (std::size_t j = from; j < to; ++j) {
            Entity& e = out.entities[j];
            const auto first = static_cast<std::size_t>(e.findingIDs.front());
            // The segment of the first finding: the last whose first id is not past it.
            const auto s = static_cast<std::size_t>(
                std::upper_bound(firstID.begin(), firstID.begin() + static_cast<std::ptrdiff_t>(segmentCount) + 1,
                                 static_cast<std::uint32_t>(first)) - firstID.begin() - 1);
            Finding& head = out.findings[first];
            const Detection& d = head.detection;
            // The id is spelled out once per entity, not once per finding.
            std::u16string entityID = prefixes[static_cast<std::size_t>(d.category)];
            entityID += *findingKeys[first];
            e.id = std::move(entityID);
            head.entityID = e.id;
            e.category = d.category;
            e.text = d.text;
            e.variants = {d.text};
            e.occurrenceCount = static_cast<std::int64_t>(e.findingIDs.size());
            e.confidence = d.confidence;
            if (d.detail) e.details = {*d.detail};
            e.sources = {d.source};
            e.firstPosition = static_cast<std::int64_t>(s) * positionStride + d.span.location;
            Accumulator acc;
            acc.textCharacters = unicode::graphemeCount(d.text);
            for (std::size_t i = 1; i < e.findingIDs.size(); ++i) {
                Finding& finding = out.findings[static_cast<std::size_t>(e.findingIDs[i])];
                const Detection& other = finding.detection;
                finding.entityID = e.id;
                e.confidence = std::max(e.confidence, other.confidence);
                appendDistinct(e.variants, acc.lists, &LongLists::variants, other.text);
                // A text of no more units than the longest one's characters cannot have more characters.
                if (other.text.size() > acc.textCharacters) {
                    if (const std::size_t n = unicode::graphemeCount(other.text); n > acc.textCharacters) {
                        e.text = other.text;
                        acc.textCharacters = n;
                    }
                }
                if (other.detail) appendDistinct(e.details, acc.lists, &LongLists::details, *other.detail);
                appendDistinct(e.sources, acc.lists, &LongLists::sources, other.source);
            }
        }
    });
    // The keys the findings were grouped by are not read again.
    findingKeys.reset();
    release(merged);
    WorkerPool::forRanges(pool, keyParts, 1, [&](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to; ++k) release(partKeys[k]);
    });
    return out;
}

}  // namespace EntityGrouping

}  // namespace tarnwick
