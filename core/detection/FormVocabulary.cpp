#include "core/detection/FormVocabulary.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <functional>
#include <unordered_map>

#include "core/detection/GuidedSearch.hpp"
#include "core/detection/HeuristicLists.hpp"
#include "core/detection/WordLists.hpp"
#include "core/document/Pattern.hpp"
#include "core/document/Unicode.hpp"

namespace tarnwick::FormVocabulary {

namespace {

using heuristics::WordTable;

bool isAsciiText(std::u16string_view text) {
    return std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; });
}

std::u16string keyOf(std::u16string_view text) {
    std::u16string lower = unicode::lowercased(text);
    // Below U+0300 there are no combining marks and every character is its own NFC form.
    if (std::all_of(lower.begin(), lower.end(), [](char16_t c) { return c < 0x300; })) return lower;
    return unicode::nfc(lower);
}

bool isWordScalar(char32_t c) {
    if (c < 0x80) return unicode::isAsciiLetter(c) || unicode::isAsciiDigit(c);
    return unicode::isAlphabetic(c) || unicode::isNumeric(c) || unicode::isCombiningMark(c);
}

struct TransparentHash {
    using is_transparent = void;
    std::size_t operator()(std::u16string_view s) const { return std::hash<std::u16string_view>{}(s); }
};
using PhraseIndex = std::unordered_map<std::u16string, std::vector<Phrase>, TransparentHash, std::equal_to<>>;

void addPhrase(PhraseIndex& index, std::u16string_view entry, Kind kind, const WordTable& billTo) {
    std::vector<std::u16string> keys;
    for (Word& w : words(entry)) keys.push_back(std::move(w.key));
    if (keys.empty()) return;
    std::vector<Phrase>& list = index[keys.front()];
    for (const Phrase& p : list)
        if (p.words == keys && p.kind <= kind) return;
    list.push_back(Phrase{std::move(keys), kind, billTo.contains(entry)});
}

const PhraseIndex& phraseIndex() {
    static const PhraseIndex index = [] {
        PhraseIndex built;
        const WordTable billTo(heuristic_lists::billToPhrases);
        for (std::u16string_view e : heuristic_lists::labelPhrases) addPhrase(built, e, Kind::label, billTo);
        for (std::u16string_view e : heuristic_lists::genericWords) addPhrase(built, e, Kind::generic, billTo);
        for (auto& entry : built)
            std::stable_sort(entry.second.begin(), entry.second.end(),
                             [](const Phrase& a, const Phrase& b) { return a.words.size() > b.words.size(); });
        return built;
    }();
    return index;
}

// A one-hash Bloom filter over the index's first keys: "no" is certain, "maybe" needs the index.
class FirstKeyFilter {
public:
    explicit FirstKeyFilter(const PhraseIndex& index) {
        for (const auto& entry : index) {
            bits_.set(slot(entry.first));
            const std::u16string& key = entry.first;
            if (!key.empty() && key[0] < 0x80) lengthsByFirst_[key[0]] |= lengthBit(key.size());
        }
    }
    bool mayHold(std::u16string_view key) const { return bits_.test(slot(key)); }
    // The same for the key of an ASCII word, without making it: its units in lower case. Most
    // words already fail on their first unit and length, before any hash.
    bool mayHoldLowered(std::u16string_view asciiWord) const {
        if (asciiWord.empty()) return bits_.test(slot(asciiWord, true));
        char16_t first = asciiWord[0];
        if (first >= u'A' && first <= u'Z') first = static_cast<char16_t>(first + 32);
        if (first >= 0x80 || !(lengthsByFirst_[first] & lengthBit(asciiWord.size()))) return false;
        return bits_.test(slot(asciiWord, true));
    }

private:
    static std::size_t slot(std::u16string_view key, bool lower = false) {
        std::uint32_t h = 2166136261u;
        for (char16_t c : key) {
            if (lower && c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
            h = (h ^ c) * 16777619u;
        }
        return h >> 16;
    }
    // Bit n for a key of n units (63 for any longer one).
    static std::uint64_t lengthBit(std::size_t size) { return std::uint64_t{1} << std::min<std::size_t>(size, 63); }

    std::bitset<(1u << 16)> bits_;
    // By the first unit of a key below 0x80: the lengths of the keys beginning with it.
    std::array<std::uint64_t, 0x80> lengthsByFirst_{};
};

const FirstKeyFilter& firstKeys() {
    static const FirstKeyFilter filter(phraseIndex());
    return filter;
}

// The phrases of a key already in NFC.
std::span<const Phrase> phrasesOfKey(std::u16string_view key) {
    // Most words of running text start no phrase; a cheap hash of the key rules them out first.
    if (!firstKeys().mayHold(key)) return {};
    const PhraseIndex& index = phraseIndex();
    const auto it = index.find(key);
    if (it == index.end()) return {};
    return it->second;
}

const WordTable& capitalsOnlyWords() {
    static const WordTable set(heuristic_lists::capitalsOnlyWords);
    return set;
}

// Exact match of the whole text: ICU's "$" would also accept a final line break.
const Pattern& bicPattern() {
    static const Pattern pattern(u"[A-Z]{4}[A-Z]{2}[A-Z0-9]{2}(?:[A-Z0-9]{3})?");
    return pattern;
}

// What bicPattern asks of each unit: capitals for the first six, then capitals or ASCII digits.
bool hasBankCodeShape(std::u16string_view code) {
    if (code.size() != 8 && code.size() != 11) return false;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char16_t c = code[i];
        if (!((c >= u'A' && c <= u'Z') || (i >= 6 && c >= u'0' && c <= u'9'))) return false;
    }
    return true;
}

// The label must end the window itself; "\z" keeps a line break between label and code out.
const Pattern& bicLabelPattern() {
    static const Pattern pattern(u"(?i)\\b(?:BIC|SWIFT)(?:[ /\\-]*(?:BIC|SWIFT|code))?\\b[^\\n]{0,12}\\z");
    return pattern;
}

bool isPhraseGapUnit(char16_t c) {
    switch (c) {
        case u' ': case u'\t': case u'\u00A0': case u'\'': case u'\u2019': case u'-': case u'/': case u'.':
        case u'\u00B0': case u'\u00BA':
            return true;
        default:
            return false;
    }
}

bool isPhraseGap(std::u16string_view text, std::int64_t from, std::int64_t to) {
    if (to - from > 3 || to < from) return false;
    for (std::int64_t i = from; i < to; ++i)
        if (!isPhraseGapUnit(text[static_cast<std::size_t>(i)])) return false;
    return true;
}

bool isAllCapitals(std::u16string_view text) { return unicode::uppercased(text) == text; }

bool isPersonOrganizationOrLocation(EntityCategory c) {
    return c == EntityCategory::person || c == EntityCategory::organization || c == EntityCategory::location;
}
bool isAddressCategory(EntityCategory c) {
    return c == EntityCategory::address || c == EntityCategory::businessAddress;
}

std::size_t letterCount(std::u16string_view text) {
    std::size_t count = 0;
    heuristics::forEachCharacter(text, [&](std::size_t start, std::size_t) {
        if (unicode::isAlphabetic(unicode::scalarAt(text, start))) ++count;
        return true;
    });
    return count;
}

bool everyCharacter(std::u16string_view text, bool (*test)(char32_t)) {
    bool all = true;
    heuristics::forEachCharacter(text, [&](std::size_t start, std::size_t) {
        all = test(unicode::scalarAt(text, start));
        return all;
    });
    return all;
}

bool isAllLowerCase(std::u16string_view text) { return unicode::lowercased(text) == text; }

// The detection's words: those lying wholly inside its span.
std::span<const Word> wordsInside(const std::vector<Word>& all, const Span& span) {
    const std::int64_t start = span.location;
    const std::int64_t end = saturatedEnd(span);
    auto first = std::lower_bound(all.begin(), all.end(), start,
                                  [](const Word& w, std::int64_t at) { return w.range.start < at; });
    auto last = first;
    while (last != all.end() && last->range.end <= end) ++last;
    return std::span<const Word>(all.data() + (first - all.begin()), static_cast<std::size_t>(last - first));
}

// The match that covers [start, end), if any (matches never overlap and are in text order).
bool coveredByMatch(const std::vector<Match>& matches, const TextRange& range, bool labelsOnly) {
    auto it = std::upper_bound(matches.begin(), matches.end(), range.start,
                               [](std::int64_t at, const Match& m) { return at < m.range.start; });
    if (it == matches.begin()) return false;
    --it;
    if (labelsOnly && it->kind != Kind::label) return false;
    return it->range.start <= range.start && it->range.end >= range.end;
}

bool gapHasAny(std::u16string_view text, std::int64_t from, std::int64_t to, std::u16string_view units) {
    for (std::int64_t i = from; i < to; ++i)
        if (units.find(text[static_cast<std::size_t>(i)]) != std::u16string_view::npos) return true;
    return false;
}

std::u16string decoded(std::u16string_view text, std::int64_t from, std::int64_t to) {
    return unicode::repairSurrogates(text.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)));
}

// Asked several times of each detection: without the saturating sum, which no span within the text needs.
bool liesWithin(const Span& span, std::size_t size) {
    const auto n = static_cast<std::int64_t>(size);
    return span.location >= 0 && span.length >= 0 && span.location <= n && span.length <= n - span.location;
}

// The end of a span that lies within the text.
std::int64_t endWithin(const Span& span) { return span.location + span.length; }

// Label trimming, in place; false when the detection is dropped.
bool trimLabels(Detection& detection, std::u16string_view text, std::span<const Word> own,
                const std::vector<Match>& matches) {
    const std::int64_t spanStart = detection.span.location;
    const std::int64_t spanEnd = saturatedEnd(detection.span);
    // Label matches overlapping the span.
    auto first = std::lower_bound(matches.begin(), matches.end(), spanStart,
                                  [](const Match& m, std::int64_t at) { return m.range.end <= at; });
    bool anyLabel = false;
    for (auto it = first; it != matches.end() && it->range.start < spanEnd; ++it)
        if (it->kind == Kind::label && it->range.end > it->range.start) anyLabel = true;
    if (!anyLabel || spanEnd <= spanStart) return true;

    auto covered = [&](const Word& w) {
        auto m = std::upper_bound(first, matches.end(), w.range.start,
                                  [](std::int64_t at, const Match& x) { return at < x.range.start; });
        if (m == first) return false;
        --m;
        return m->kind == Kind::label && m->range.start < spanEnd && m->range.end > spanStart &&
               m->range.start <= w.range.start && m->range.end >= w.range.end;
    };

    const std::size_t count = own.size();
    std::size_t s = 0;
    while (s < count && covered(own[s])) ++s;
    if (s == count) return false;
    std::size_t e = count - 1;
    while (covered(own[e])) --e;
    const EntityCategory category = detection.category;
    const bool pol = isPersonOrganizationOrLocation(category);

    if (s > 0 && !gapHasAny(text, own[s - 1].range.end, own[s].range.start, u"\n\r\t:\uFF1A")) {
        if (isAddressCategory(category) || (pol && s == 1)) s = 0;
    }
    const std::size_t lastWord = count - 1;
    if (e != lastWord && !gapHasAny(text, own[e].range.end, own[e + 1].range.start, u"\n\r\t")) {
        if (isAddressCategory(category) || (pol && e + 1 == lastWord)) e = lastWord;
    }
    if (s == 0 && e == lastWord) return true;

    const std::int64_t newStart = s == 0 ? spanStart : own[s].range.start;
    const std::int64_t newEnd = e == lastWord ? spanEnd : own[e].range.end;
    std::size_t characters = 0;
    bool letters = false;
    for (std::size_t i = s; i <= e; ++i) {
        characters += unicode::graphemeCount(own[i].text);
        letters = letters || unicode::containsLetter(own[i].text);
    }
    if (characters <= 1 || (pol && !letters)) return false;
    detection.span = Span{newStart, newEnd - newStart};
    detection.text = decoded(text, newStart, newEnd);
    return !isBareLegalForm(detection);
}

// Letters and digits below 0x80, by unit.
constexpr std::array<bool, 0x80> asciiWordUnits = [] {
    std::array<bool, 0x80> table{};
    for (char16_t c = 0; c < 0x80; ++c)
        table[c] = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
    return table;
}();

bool isAsciiWordUnit(char16_t c) { return asciiWordUnits[c]; }

char16_t asciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// A stretch [from, to) of the text that no word and no phrase reaches across.
struct Stretch {
    std::size_t from;
    std::size_t to;
};

// The text's words as places. ASCII words are lower-cased only when looked at; the others get
// their key once, up front.
class KeyedWords {
public:
    explicit KeyedWords(std::u16string_view text) : text_(text) {
        places_.reserve(text.size() / 6 + 1);
        add(0, text.size());
    }
    // Only the words of the given stretches, which are in text order.
    KeyedWords(std::u16string_view text, std::span<const Stretch> stretches) : text_(text) {
        std::size_t units = 0;
        for (const Stretch& s : stretches) units += s.to - s.from;
        places_.reserve(units / 6 + 1);
        for (const Stretch& s : stretches) add(s.from, s.to);
    }

    std::size_t size() const { return places_.size(); }
    TextRange range(std::size_t i) const { return TextRange{places_[i].start, places_[i].end}; }
    std::u16string_view written(std::size_t i) const {
        return text_.substr(static_cast<std::size_t>(places_[i].start),
                            static_cast<std::size_t>(places_[i].end - places_[i].start));
    }
    std::u16string key(std::size_t i) const {
        if (places_[i].key >= 0) return keys_[static_cast<std::size_t>(places_[i].key)];
        std::u16string lower(written(i));
        for (char16_t& c : lower) c = asciiLower(c);
        return lower;
    }
    bool keyIs(std::size_t i, std::u16string_view key) const {
        if (places_[i].key >= 0) return keys_[static_cast<std::size_t>(places_[i].key)] == key;
        const std::u16string_view w = written(i);
        if (w.size() != key.size()) return false;
        for (std::size_t k = 0; k < w.size(); ++k)
            if (asciiLower(w[k]) != key[k]) return false;
        return true;
    }
    std::span<const Phrase> phrasesAt(std::size_t i) const {
        if (places_[i].key >= 0) return phrasesOfKey(keys_[static_cast<std::size_t>(places_[i].key)]);
        const std::u16string_view w = written(i);
        // Most words start no phrase: the filter rules them out before their key is made.
        if (!firstKeys().mayHoldLowered(w)) return {};
        std::array<char16_t, 32> buffer;
        if (w.size() > buffer.size()) return phrasesOfKey(key(i));
        for (std::size_t k = 0; k < w.size(); ++k) buffer[k] = asciiLower(w[k]);
        return phrasesOfKey(std::u16string_view(buffer.data(), w.size()));
    }
    Word word(std::size_t i) const { return Word{range(i), key(i), written(i)}; }
    // The first word starting at or after `at`.
    std::size_t firstFrom(std::int64_t at) const {
        const auto it = std::lower_bound(places_.begin(), places_.end(), at,
                                         [](const Place& p, std::int64_t x) { return p.start < x; });
        return static_cast<std::size_t>(it - places_.begin());
    }

private:
    struct Place {
        std::int64_t start;
        std::int64_t end;
        std::int32_t key;  // index into keys_, or -1 for an ASCII word
    };

    void add(std::size_t from, std::size_t to) {
        const std::u16string_view text = text_;
        std::size_t i = from;
        while (i < to) {
            std::size_t n = 1;
            if (text[i] < 0x80 ? !isAsciiWordUnit(text[i]) : !isWordScalar(unicode::scalarAt(text, i, &n))) {
                i += n;
                continue;
            }
            const std::size_t start = i;
            bool ascii = text[i] < 0x80;
            i += n;
            while (i < to) {
                if (text[i] < 0x80) {
                    if (!isAsciiWordUnit(text[i])) break;
                    ++i;
                    continue;
                }
                if (!isWordScalar(unicode::scalarAt(text, i, &n))) break;
                ascii = false;
                i += n;
            }
            std::int32_t key = -1;
            if (!ascii) {
                key = static_cast<std::int32_t>(keys_.size());
                keys_.push_back(keyOf(text.substr(start, i - start)));
            }
            places_.push_back(Place{static_cast<std::int64_t>(start), static_cast<std::int64_t>(i), key});
        }
    }

    std::u16string_view text_;
    std::vector<Place> places_;
    std::vector<std::u16string> keys_;
};

// A word list already built, seen the way KeyedWords is.
struct WordList {
    const std::vector<Word>& all;
    std::size_t size() const { return all.size(); }
    TextRange range(std::size_t i) const { return all[i].range; }
    std::u16string_view written(std::size_t i) const { return all[i].text; }
    bool keyIs(std::size_t i, std::u16string_view key) const { return all[i].key == key; }
    std::span<const Phrase> phrasesAt(std::size_t i) const { return phrases(all[i].key); }
};

// A key's length (31 for any longer) and first unit below 0x80, as one slot of 32 * 128.
std::size_t shapeOf(std::u16string_view key) { return (std::min<std::size_t>(key.size(), 31) << 7) | (key[0] & 0x7F); }

// Below 0x80, a unit that is no part of a word and that no phrase gap holds: no word and no
// phrase reaches across it.
bool isStretchEnd(char16_t c) { return c < 0x80 && !isAsciiWordUnit(c) && !isPhraseGapUnit(c); }

// Merged stretches, in text order, that hold the words of every judged detection and the word on
// either side of them. Each begins just after a stretch end (or at the text's start) and ends at
// one (or at the text's end), so the words and the phrase matches found in them are the ones the
// whole text has there. Each unit outside the detections is looked at about once.
std::vector<Stretch> stretchesOf(const std::vector<Detection>& detections, std::u16string_view text) {
    const auto judged = [&](const Detection& d) {
        return d.strength <= DetectionStrength::structural && liesWithin(d.span, text.size());
    };
    std::vector<Stretch> out;
    // One past an ASCII word unit that lies before the last stretch's end; 0 when none is known.
    std::size_t lastWord = 0;
    const auto take = [&](std::size_t start, std::size_t end) {
        const std::size_t floor = out.empty() ? 0 : out.back().to;
        // Back over at least one ASCII word unit (the word before, when the detection starts
        // inside a word or after a gap) to a stretch end. Starts are sorted: reaching the last
        // stretch means joining it.
        std::size_t from = start;
        bool word = false;
        while (from > floor) {
            const char16_t c = text[from - 1];
            if (c < 0x80 && isAsciiWordUnit(c)) word = true;
            else if (word && isStretchEnd(c)) break;
            --from;
        }
        const bool joins = !out.empty() && from <= floor;
        std::size_t to = floor;
        if (!joins || end >= lastWord) {
            // On past at least one ASCII word unit to a stretch end. Between `end` and the last
            // stretch's end there is no ASCII word unit, so the walk may start at the latter.
            std::size_t i = joins ? std::max(end, floor) : end;
            if (!joins) lastWord = 0;
            word = false;
            while (i < text.size()) {
                const char16_t c = text[i];
                if (c < 0x80 && isAsciiWordUnit(c)) {
                    word = true;
                    lastWord = i + 1;
                } else if (word && isStretchEnd(c)) {
                    break;
                }
                ++i;
            }
            to = i;
        }
        if (joins) out.back().to = std::max(out.back().to, to);
        else out.push_back(Stretch{from, to});
    };
    // Detections mostly come in text order; only others are sorted first.
    std::int64_t last = 0;
    bool inOrder = true;
    for (const Detection& d : detections) {
        if (!judged(d)) continue;
        inOrder = inOrder && d.span.location >= last;
        last = d.span.location;
    }
    if (inOrder) {
        for (const Detection& d : detections)
            if (judged(d))
                take(static_cast<std::size_t>(d.span.location), static_cast<std::size_t>(endWithin(d.span)));
        return out;
    }
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    for (const Detection& d : detections)
        if (judged(d))
            spans.emplace_back(static_cast<std::size_t>(d.span.location), static_cast<std::size_t>(endWithin(d.span)));
    std::sort(spans.begin(), spans.end());
    for (const auto& [start, end] : spans) take(start, end);
    return out;
}

template <typename Words>
std::vector<Match> findMatches(std::u16string_view text, const Words& all) {
    std::vector<Match> out;
    const WordTable& codes = currencyCodes();
    const WordTable& capitalsOnly = capitalsOnlyWords();
    const std::size_t count = all.size();
    std::size_t b = 0;
    while (b < count) {
        const TextRange range = all.range(b);
        const std::u16string_view written = all.written(b);
        if (written.size() == 3 && codes.contains(written)) {
            out.push_back(Match{range, Kind::currency});
            ++b;
            continue;
        }
        bool fitted = false;
        for (const Phrase& phrase : all.phrasesAt(b)) {
            const std::size_t n = phrase.words.size();
            if (count - b < n) continue;
            if (n == 1 && capitalsOnly.contains(phrase.words.front()) && !isAllCapitals(written)) continue;
            bool fits = true;
            for (std::size_t j = 1; j < n && fits; ++j)
                fits = all.keyIs(b + j, phrase.words[j]) &&
                       isPhraseGap(text, all.range(b + j - 1).end, all.range(b + j).start);
            if (!fits) continue;
            const TextRange last = all.range(b + n - 1);
            if (phrase.lineStart && !isLineStart(text, static_cast<std::size_t>(range.start)) &&
                !isLabelEnd(text, static_cast<std::size_t>(last.end)))
                continue;
            out.push_back(Match{TextRange{range.start, last.end}, phrase.kind});
            b += n;
            fitted = true;
            break;
        }
        if (!fitted) ++b;
    }
    return out;
}

}  // namespace

const WordTable& legalFormSuffixes() {
    static const WordTable set(heuristic_lists::legalFormSuffixes);
    return set;
}

const WordTable& connectors() {
    static const WordTable set(heuristic_lists::connectors);
    return set;
}

const WordTable& teamWords() {
    static const WordTable set(heuristic_lists::teamWords);
    return set;
}

const WordTable& currencyCodes() {
    static const WordTable set(heuristic_lists::currencyCodes);
    return set;
}

std::span<const Phrase> phrases(std::u16string_view firstKey) {
    return isAsciiText(firstKey) ? phrasesOfKey(firstKey) : phrasesOfKey(unicode::nfc(firstKey));
}

std::vector<std::u16string_view> singleWordPhrases() {
    std::vector<std::u16string_view> out;
    for (const auto& [key, list] : phraseIndex())
        if (std::any_of(list.begin(), list.end(), [](const Phrase& p) { return p.words.size() == 1; }))
            out.push_back(key);
    return out;
}

std::vector<Word> words(std::u16string_view text) {
    const KeyedWords keyed(text);
    std::vector<Word> out;
    out.reserve(keyed.size());
    for (std::size_t i = 0; i < keyed.size(); ++i) out.push_back(keyed.word(i));
    return out;
}

std::vector<Match> matches(std::u16string_view text) { return findMatches(text, KeyedWords(text)); }

std::vector<Match> matches(std::u16string_view text, const std::vector<Word>& all) {
    return findMatches(text, WordList{all});
}

bool isLineStart(std::u16string_view text, std::size_t offset) {
    std::size_t i = std::min(offset, text.size());
    while (i > 0) {
        switch (text[i - 1]) {
            case u'\n': case u'\r':
                return true;
            case u' ': case u'\t': case u'\u00A0': case u'-': case u'*': case u'\u2022': case u'(': case u'[':
            case u'|':
                --i;
                break;
            default:
                return false;
        }
    }
    return true;
}

bool isLabelEnd(std::u16string_view text, std::size_t offset) {
    std::size_t i = offset;
    while (i < text.size() && heuristics::isBlank(text[i])) ++i;
    if (i >= text.size()) return true;
    const char16_t c = text[i];
    return c == u':' || c == u'\uFF1A' || c == u'\n' || c == u'\r';
}

namespace {

bool legalFormSuffixOf(std::u16string_view word) {
    std::u16string letters;
    if (isAsciiText(word)) {
        // Most words asked about are names, of a length and first letter no form of ASCII letters
        // has: they need no look-up. Bit n of an entry: some form of n letters begins with its letter.
        static const std::array<std::uint64_t, 26> lengthsByFirst = [] {
            std::array<std::uint64_t, 26> out{};
            for (std::u16string_view e : heuristic_lists::legalFormSuffixes) {
                const bool letters = std::all_of(e.begin(), e.end(), [](char16_t c) { return c >= u'a' && c <= u'z'; });
                if (!e.empty() && e.size() < 64 && letters) out[e[0] - u'a'] |= std::uint64_t{1} << e.size();
            }
            return out;
        }();
        std::size_t count = 0;
        char16_t first = 0;
        for (char16_t c : word) {
            if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
            if (c < u'a' || c > u'z') continue;
            if (count++ == 0) first = c;
        }
        if (count == 0 || count >= 64 || !((lengthsByFirst[first - u'a'] >> count) & 1)) return false;
        for (char16_t c : word) {
            if (c >= u'A' && c <= u'Z') letters += static_cast<char16_t>(c + 32);
            else if (c >= u'a' && c <= u'z') letters += c;
        }
    } else {
        const std::u16string lower = unicode::lowercased(unicode::nfc(word));
        for (std::size_t i = 0; i < lower.size();) {
            std::size_t n = 0;
            const char32_t c = unicode::scalarAt(lower, i, &n);
            if (unicode::isAlphabetic(c)) letters.append(lower, i, n);
            i += n;
        }
    }
    if (letters.empty() || !legalFormSuffixes().contains(letters)) return false;
    if (unicode::graphemeCount(letters) > 2) return true;
    // Two-letter forms (co, kg, ag) only when written like one: with a capital or a dot.
    for (std::size_t i = 0; i < word.size();) {
        std::size_t n = 0;
        const char32_t c = unicode::scalarAt(word, i, &n);
        if (c == U'.' || unicode::isUppercase(c)) return true;
        i += n;
    }
    return false;
}

}  // namespace

bool isLegalFormSuffix(std::u16string_view word) {
    if (isAsciiText(word) || guided::plainSearch()) return legalFormSuffixOf(word);
    // Beyond ASCII the answer costs a normalisation and a case mapping, and the same names come
    // back detection after detection: a bounded number of answers is kept per thread.
    thread_local std::unordered_map<std::u16string, bool, TransparentHash, std::equal_to<>> known;
    if (const auto found = known.find(word); found != known.end()) return found->second;
    const bool answer = legalFormSuffixOf(word);
    if (known.size() >= 1024) known.clear();
    known.emplace(word, answer);
    return answer;
}

bool isCommonWord(std::u16string_view word) {
    std::u16string_view w = heuristics::trimSpaceAndPunctuation(word);
    if (w.ends_with(u"'s")) w.remove_suffix(2);
    if (w.ends_with(u"\u2019s")) w.remove_suffix(2);
    // An ASCII unit after an ASCII unit (or first) starts a character; one that is no letter
    // makes the word no common word. Most names asked about fail here, on their space.
    const bool quick = !guided::plainSearch();
    bool ascii = true;
    for (std::size_t i = 0; quick && i < w.size(); ++i) {
        const char16_t c = w[i];
        if (c >= 0x80) {
            ascii = false;
        } else if (!unicode::isAsciiLetter(c) && (i == 0 || w[i - 1] < 0x80)) {
            return false;
        }
    }
    std::array<char16_t, 32> lower;
    if (quick && ascii && w.size() <= lower.size()) {
        // Only letters, each its own character.
        if (w.size() <= 2) return false;
        for (std::size_t i = 0; i < w.size(); ++i) lower[i] = asciiLower(w[i]);
        return commonWords().contains(std::u16string_view(lower.data(), w.size()));
    }
    if (unicode::graphemeCount(w) <= 2) return false;
    if (!everyCharacter(w, unicode::isAlphabetic)) return false;
    return commonWords().contains(unicode::lowercased(w));
}

bool isBareLegalForm(const Detection& detection) {
    switch (detection.category) {
        case EntityCategory::person:
            return isLegalFormSuffix(detection.text) && letterCount(detection.text) > 2;
        case EntityCategory::organization:
            return isLegalFormSuffix(detection.text);
        default:
            return false;
    }
}

bool isTeamName(std::span<const Word> own) {
    if (own.size() < 2 || !teamWords().contains(own.back().key)) return false;
    const PhraseIndex& index = phraseIndex();
    for (std::size_t i = 0; i + 1 < own.size(); ++i) {
        const std::u16string& key = own[i].key;
        if (!commonWords().contains(key) && !connectors().contains(key) && index.find(key) == index.end())
            return false;
    }
    return true;
}

namespace {

// Whether a key may be a legal form or a connector, by its length and first unit: one look that
// rules out most words before either table is asked.
bool mayBeFormOrConnector(std::u16string_view key) {
    static const auto shapes = [] {
        std::bitset<32 * 128> bits;
        for (const auto list : {std::span<const std::u16string_view>(heuristic_lists::legalFormSuffixes),
                                std::span<const std::u16string_view>(heuristic_lists::connectors)})
            for (std::u16string_view e : list) {
                const std::u16string key = unicode::nfc(e);
                if (!key.empty()) bits.set(shapeOf(key));
            }
        return bits;
    }();
    return key.empty() || shapes.test(shapeOf(key));
}

// isVocabularyOnly, with whether the detection is a bare legal form known (or worked out only when needed).
bool vocabularyOnly(const Detection& detection, std::span<const Word> own, const std::vector<Match>& matches,
                    std::optional<bool> bareLegalForm) {
    if (own.empty()) return false;
    const EntityCategory category = detection.category;
    bool anyVocabulary = false;
    for (const Word& w : own) {
        if (coveredByMatch(matches, w.range, false)) {
            anyVocabulary = true;
            continue;
        }
        const bool listed = guided::mayMatch(mayBeFormOrConnector(w.key));
        if (listed && legalFormSuffixes().contains(w.key) &&
            (unicode::graphemeCount(w.key) > 2 ||
             (category == EntityCategory::organization && !isAllLowerCase(w.text)))) {
            anyVocabulary = true;
            continue;
        }
        if (listed && connectors().contains(w.key)) continue;
        if (!isPersonOrganizationOrLocation(category)) return false;
        // The first unit starts the first character: an ASCII one must be a digit.
        if (guided::mayMatch(w.text[0] >= 0x80 || unicode::isAsciiDigit(w.text[0])) &&
            everyCharacter(w.text, unicode::isNumeric))
            continue;
        return false;
    }
    return anyVocabulary || (bareLegalForm ? *bareLegalForm : isBareLegalForm(detection));
}

}  // namespace

bool isVocabularyOnly(const Detection& detection, std::span<const Word> own, const std::vector<Match>& matches) {
    return vocabularyOnly(detection, own, matches, std::nullopt);
}

// Month and weekday names in English, German, French, Polish, Spanish, Italian and Dutch: a date's
// words, which a name list may also hold (May, Mai, Julio).
const heuristics::WordTable& calendarNames() {
    static const heuristics::WordTable set(std::initializer_list<std::u16string_view>{
        u"january", u"february", u"march", u"april", u"may", u"june", u"july", u"august", u"september",
        u"october", u"november", u"december", u"monday", u"tuesday", u"wednesday", u"thursday", u"friday",
        u"saturday", u"sunday",
        u"januar", u"jänner", u"februar", u"märz", u"mai", u"juni", u"juli", u"oktober", u"dezember",
        u"montag", u"dienstag", u"mittwoch", u"donnerstag", u"freitag", u"samstag", u"sonnabend", u"sonntag",
        u"janvier", u"février", u"mars", u"avril", u"juin", u"juillet", u"août", u"septembre", u"octobre",
        u"novembre", u"décembre", u"lundi", u"mardi", u"mercredi", u"jeudi", u"vendredi", u"samedi", u"dimanche",
        u"styczeń", u"luty", u"marzec", u"kwiecień", u"maj", u"czerwiec", u"lipiec", u"sierpień", u"wrzesień",
        u"październik", u"listopad", u"grudzień", u"poniedziałek", u"wtorek", u"środa", u"czwartek", u"piątek",
        u"sobota", u"niedziela",
        u"enero", u"febrero", u"marzo", u"abril", u"mayo", u"junio", u"julio", u"agosto", u"septiembre",
        u"setiembre", u"octubre", u"noviembre", u"diciembre", u"lunes", u"martes", u"miércoles", u"jueves",
        u"viernes", u"sábado", u"domingo",
        u"gennaio", u"febbraio", u"aprile", u"maggio", u"giugno", u"luglio", u"settembre", u"ottobre",
        u"dicembre", u"lunedì", u"martedì", u"mercoledì", u"giovedì", u"venerdì", u"sabato", u"domenica",
        u"januari", u"februari", u"maart", u"mei", u"augustus", u"maandag", u"dinsdag", u"woensdag",
        u"donderdag", u"vrijdag", u"zaterdag", u"zondag"});
    return set;
}

// Forms that stand for a month only inside a date: Polish genitives (maja is also a given name)
// and short forms (Jan is one too).
const heuristics::WordTable& calendarDateForms() {
    static const heuristics::WordTable set(std::initializer_list<std::u16string_view>{
        u"stycznia", u"lutego", u"marca", u"kwietnia", u"maja", u"czerwca", u"lipca", u"sierpnia", u"września",
        u"października", u"listopada", u"grudnia", u"jan", u"feb", u"mar", u"apr", u"jun", u"jul", u"aug",
        u"sep", u"sept", u"oct", u"nov", u"dec", u"jän", u"mär", u"okt", u"dez", u"janv", u"févr", u"avr",
        u"juil", u"déc", u"ene", u"abr", u"ago", u"dic", u"gen", u"mag", u"giu", u"lug", u"ott", u"mrt"});
    return set;
}

bool isNumberWord(const Word& w, std::size_t most) {
    return w.text.size() <= most && everyCharacter(w.text, unicode::isAsciiDigit);
}

// A person found as one month or weekday word: a name alone (in May, im März), or any form of
// it next to a day or year number (11. Mai 1956, 3 Jan 2020). A longer name such as May Smith
// stays.
bool isCalendarWord(const Detection& detection, std::span<const Word> own, const std::vector<Word>& all,
                    std::u16string_view text) {
    // A name field or column (structural) says it is a name whatever the word.
    if (detection.category != EntityCategory::person || detection.strength >= DetectionStrength::structural ||
        own.size() != 1)
        return false;
    const Word& word = own.front();
    if (letterCount(text.substr(static_cast<std::size_t>(detection.span.location),
                                static_cast<std::size_t>(detection.span.length))) != letterCount(word.text))
        return false;
    if (calendarNames().contains(word.key)) return true;
    if (!calendarDateForms().contains(word.key)) return false;
    const auto at = static_cast<std::size_t>(&word - all.data());
    // Only blanks and a full stop or comma between the word and the number.
    const auto closeBy = [&](std::int64_t from, std::int64_t to) {
        if (to - from > 3) return false;
        for (std::int64_t i = from; i < to; ++i) {
            const char16_t c = text[static_cast<std::size_t>(i)];
            if (c != u' ' && c != u'.' && c != u',' && c != u'\u00A0') return false;
        }
        return true;
    };
    if (at > 0 && isNumberWord(all[at - 1], 2) && closeBy(all[at - 1].range.end, word.range.start)) return true;
    return at + 1 < all.size() && isNumberWord(all[at + 1], 4) && closeBy(word.range.end, all[at + 1].range.start);
}

bool isBankCode(const Detection& detection, std::u16string_view text) {
    switch (detection.category) {
        case EntityCategory::person:
        case EntityCategory::organization:
        case EntityCategory::location:
        case EntityCategory::accountNumber:
            break;
        default:
            return false;
    }
    // The code's whole shape first: eight or eleven units, four capitals in front.
    const std::u16string_view code = detection.text;
    if ((code.size() != 8 && code.size() != 11) || code[0] < u'A' || code[0] > u'Z' ||
        !guided::mayMatch(hasBankCodeShape(code)) || !bicPattern().matchesEntirely(code))
        return false;
    const std::int64_t end = std::clamp<std::int64_t>(detection.span.location, 0, static_cast<std::int64_t>(text.size()));
    const std::int64_t start = std::max<std::int64_t>(0, end - 40);
    return bicLabelPattern().foundIn(decoded(text, start, end));
}

bool isVocabulary(std::u16string_view text) {
    const Detection probe{.span = Span{0, static_cast<std::int64_t>(text.size())},
                          .text = text,
                          .confidence = 1.0,
                          .source = u"check",
                          .detail = std::nullopt,
                          .category = EntityCategory::organization,
                          .strength = DetectionStrength::model};
    const std::vector<Word> all = words(text);
    return isVocabularyOnly(probe, all, matches(text, all));
}

namespace {

// decide() in place: false when the detection is dropped; a kept one may be shortened or capped.
bool judge(Detection& detection, std::u16string_view text, const std::vector<Word>& all,
           const std::vector<Match>& matches) {
    if (!liesWithin(detection.span, text.size())) return true;
    const std::span<const Word> own = wordsInside(all, detection.span);
    if (isBareLegalForm(detection)) return false;
    if (detection.category == EntityCategory::person && isTeamName(own)) return false;
    if (vocabularyOnly(detection, own, matches, false)) return false;
    if (isBankCode(detection, text)) return false;
    if (isCalendarWord(detection, own, all, text)) return false;

    if (detection.strength == DetectionStrength::heuristic || detection.strength == DetectionStrength::model) {
        if (!trimLabels(detection, text, own, matches)) return false;
    }

    Detection& d = detection;
    if ((d.category == EntityCategory::person || d.category == EntityCategory::organization) &&
        (d.strength == DetectionStrength::heuristic || d.strength == DetectionStrength::model) &&
        d.confidence > commonWordConfidence && isCommonWord(d.text)) {
        d.confidence = commonWordConfidence;
        if (!d.detail) d.detail = u"Common word \u2013 check";
    }
    return true;
}

}  // namespace

std::optional<Detection> decide(const Detection& detection, std::u16string_view text, const std::vector<Word>& all,
                                const std::vector<Match>& matches) {
    Detection judged = detection;
    if (!judge(judged, text, all, matches)) return std::nullopt;
    return judged;
}

std::vector<Detection> filter(std::vector<Detection> detections, std::u16string_view text) {
    const bool anyJudged = std::any_of(detections.begin(), detections.end(), [](const Detection& d) {
        return d.strength < DetectionStrength::validated;
    });
    if (!anyJudged) return detections;

    // Only the stretches around judged detections are walked: away from them, no word or match
    // can change an answer. A short text (a table cell) is walked whole: finding its stretches
    // would cost as much as walking it.
    constexpr std::size_t shortText = 256;
    const Stretch whole{0, text.size()};
    const bool walkWhole = guided::plainSearch() || text.size() <= shortText;
    const std::vector<Stretch> stretches = walkWhole ? std::vector<Stretch>() : stretchesOf(detections, text);
    const KeyedWords keyed(text, walkWhole ? std::span<const Stretch>(&whole, 1) : std::span<const Stretch>(stretches));
    const std::vector<Match> found = findMatches(text, keyed);
    // Only the words of judged detections and one on either side are ever looked at: the
    // detection's own words and, for a calendar word, its neighbours.
    std::vector<char> wanted(keyed.size(), 0);
    std::size_t wantedCount = 0;
    for (const Detection& d : detections) {
        if (d.strength > DetectionStrength::structural || !liesWithin(d.span, text.size())) continue;
        const std::int64_t end = endWithin(d.span);
        std::size_t first = keyed.firstFrom(d.span.location);
        std::size_t last = first;
        while (last < keyed.size() && keyed.range(last).end <= end) ++last;
        if (first == last) continue;
        if (first > 0) --first;
        if (last < keyed.size()) ++last;
        for (std::size_t i = first; i < last; ++i) {
            wantedCount += wanted[i] == 0;
            wanted[i] = 1;
        }
    }
    std::vector<Word> all;
    all.reserve(wantedCount);
    for (std::size_t i = 0; i < keyed.size(); ++i)
        if (wanted[i]) all.push_back(keyed.word(i));
    std::vector<Detection> out;
    out.reserve(detections.size());
    for (Detection& d : detections) {
        if (d.strength <= DetectionStrength::structural && liesWithin(d.span, text.size())) {
            if (judge(d, text, all, found)) out.push_back(std::move(d));
        } else {
            out.push_back(std::move(d));
        }
    }
    return out;
}

}  // namespace tarnwick::FormVocabulary
