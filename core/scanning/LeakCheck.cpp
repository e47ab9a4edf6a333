#include "core/scanning/LeakCheck.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "core/detection/DetectionEngine.hpp"
#include "core/document/HeapControl.hpp"
#include "core/document/Unicode.hpp"

namespace tarnwick::LeakCheck {

namespace {

// Answers whether any of a set of spans, ordered by location, overlaps a given span, in
// logarithmic time. Borrows the spans, which may stand inside larger records (`stride` bytes
// apart), and the running furthest ends.
class SpanView {
public:
    SpanView() = default;
    SpanView(const Span* first, std::size_t stride, std::size_t count, const std::int64_t* maxEnd)
        : first_(reinterpret_cast<const char*>(first)), stride_(stride), count_(count), maxEnd_(maxEnd) {}
    // Some span holds all of `span`.
    bool covers(Span span) const {
        const std::size_t n = before([&](const Span& s) { return s.location <= span.location; });
        return n != 0 && maxEnd_[n - 1] >= saturatedEnd(span);
    }
    bool overlaps(Span span) const {
        const std::int64_t end = saturatedEnd(span);
        // Spans starting before `end`; one of them overlaps when it ends after `span` starts.
        const std::size_t n = before([&](const Span& s) { return s.location < end; });
        return n != 0 && maxEnd_[n - 1] > span.location;
    }

private:
    const Span& at(std::size_t i) const { return *reinterpret_cast<const Span*>(first_ + i * stride_); }
    // The number of leading spans that `test` holds for.
    template <typename Test>
    std::size_t before(const Test& test) const {
        std::size_t lo = 0;
        std::size_t hi = count_;
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (test(at(mid))) lo = mid + 1;
            else hi = mid;
        }
        return lo;
    }

    const char* first_ = nullptr;
    std::size_t stride_ = sizeof(Span);
    std::size_t count_ = 0;
    const std::int64_t* maxEnd_ = nullptr;
};

// A fixed set of spans to ask SpanView's questions of.
class SpanIndex {
public:
    void add(Span span) { spans_.push_back(span); }
    void clear() {
        spans_.clear();
        maxEnd_.clear();
    }
    void seal() {
        std::sort(spans_.begin(), spans_.end(),
                  [](const Span& a, const Span& b) { return a.location < b.location; });
        maxEnd_.resize(spans_.size());
        std::int64_t best = std::numeric_limits<std::int64_t>::min();
        for (std::size_t i = 0; i < spans_.size(); ++i) maxEnd_[i] = best = std::max(best, saturatedEnd(spans_[i]));
    }
    SpanView view() const { return SpanView(spans_.data(), sizeof(Span), spans_.size(), maxEnd_.data()); }
    bool covers(Span span) const { return view().covers(span); }
    bool overlaps(Span span) const { return view().overlaps(span); }

private:
    std::vector<Span> spans_;
    std::vector<std::int64_t> maxEnd_;
};

// The spans of the findings, segment by segment. Findings come segment by segment, each segment's
// in text order: then their spans are read where they stand, else copied and sorted. The running
// furthest ends are worked out for one segment at a time, when it is asked for, rather than held
// for every finding.
class FindingSpans {
public:
    explicit FindingSpans(const std::vector<Finding>& findings) : count_(findings.size()) {
        const auto before = [](const auto& a, const auto& b) {
            if (a.first != b.first) return a.first < b.first;
            return a.second.location < b.second.location;
        };
        const auto entryOf = [](const Finding& f) { return std::pair(f.segmentID, f.detection.span); };
        if (std::is_sorted(findings.begin(), findings.end(),
                           [&](const Finding& a, const Finding& b) { return before(entryOf(a), entryOf(b)); })) {
            if (!findings.empty()) {
                first_ = &findings.front().detection.span;
                stride_ = sizeof(Finding);
                findings_ = findings.data();
            }
            return;
        }
        std::vector<std::pair<std::int64_t, Span>> entries;
        entries.reserve(findings.size());
        for (const auto& f : findings) entries.push_back(entryOf(f));
        std::sort(entries.begin(), entries.end(), before);
        spans_.reserve(entries.size());
        ids_.reserve(entries.size());
        for (const auto& e : entries) {
            ids_.push_back(e.first);
            spans_.push_back(e.second);
        }
        first_ = spans_.data();
    }
    // The spans of one segment; none when it has no findings. The view borrows `maxEnds`, which
    // the caller keeps for as long as it asks.
    SpanView of(std::int64_t segmentID, std::vector<std::int64_t>& maxEnds) const {
        std::size_t from = 0;
        for (std::size_t count = count_; count > 0;) {
            const std::size_t half = count / 2;
            if (idAt(from + half) < segmentID) {
                from += half + 1;
                count -= half + 1;
            } else {
                count = half;
            }
        }
        // Most segments have few findings: their end is stepped to.
        maxEnds.clear();
        std::int64_t best = std::numeric_limits<std::int64_t>::min();
        for (std::size_t i = from; i < count_ && idAt(i) == segmentID; ++i)
            maxEnds.push_back(best = std::max(best, saturatedEnd(spanAt(i))));
        if (maxEnds.empty()) return {};
        return SpanView(&spanAt(from), stride_, maxEnds.size(), maxEnds.data());
    }

private:
    std::int64_t idAt(std::size_t i) const { return findings_ ? findings_[i].segmentID : ids_[i]; }
    const Span& spanAt(std::size_t i) const {
        return *reinterpret_cast<const Span*>(reinterpret_cast<const char*>(first_) + i * stride_);
    }

    std::size_t count_ = 0;
    // The first span and the distance to the next: inside the findings, or in spans_.
    const Span* first_ = nullptr;
    std::size_t stride_ = sizeof(Span);
    std::vector<Span> spans_;
    // The segment ids: those of the findings, in their order, or of spans_.
    const Finding* findings_ = nullptr;
    std::vector<std::int64_t> ids_;
};

bool sameTexts(const std::vector<std::u16string>& a, const std::vector<std::u16string>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const std::u16string& x, const std::u16string& y) {
        return unicode::canonicallyEqual(x, y);
    });
}

}  // namespace

bool operator==(const Leak& a, const Leak& b) {
    return a.category == b.category && unicode::canonicallyEqual(a.text, b.text) &&
           sameTexts(a.locations, b.locations) && a.count == b.count;
}

std::string_view phrase(EntityCategory category) {
    switch (category) {
        case EntityCategory::person: return "a name";
        case EntityCategory::organization: return "a company name";
        case EntityCategory::location: return "a place";
        case EntityCategory::email: return "an email address";
        case EntityCategory::phone: return "a phone number";
        case EntityCategory::address: return "an address";
        case EntityCategory::businessAddress: return "an address";
        case EntityCategory::dateOfBirth: return "a date of birth";
        case EntityCategory::date: return "a date";
        case EntityCategory::nationalID: return "an ID number";
        case EntityCategory::creditCard: return "a card number";
        case EntityCategory::iban: return "a bank account";
        case EntityCategory::accountNumber: return "an account or reference number";
        case EntityCategory::ipAddress: return "an IP address";
        case EntityCategory::url: return "a web link";
        case EntityCategory::secret: return "a key or password";
        case EntityCategory::custom: return "one of your terms";
    }
    return "an item";
}

std::string message(const std::vector<Leak>& leaks) {
    std::int64_t total = 0;
    bool withoutLocations = false;
    for (const auto& l : leaks) {
        total += l.count;
        withoutLocations = withoutLocations || l.locations.empty();
    }
    const std::string countText = total == 1 ? "a masked item" : std::to_string(total) + " masked items";

    std::vector<std::string> items;
    for (std::size_t i = 0; i < leaks.size() && i < 4; ++i) {
        std::string item(phrase(leaks[i].category));
        if (!leaks[i].locations.empty()) {
            std::vector<std::string> locations;
            for (const auto& l : leaks[i].locations) locations.push_back(unicode::toUtf8(l));
            item += " (" + joinedList(locations) + ")";
        }
        items.push_back(std::move(item));
    }
    if (leaks.size() >= 5) items.emplace_back("more");
    const std::string list = joinedList(items);

    if (withoutLocations)
        return "Not saved: Tarnwick couldn\u2019t remove " + countText + " from the masked copy: " + list +
               ". Nothing was written.";
    const std::string pronoun = total == 1 ? "it" : "them";
    return "Not saved: " + countText + " would still be readable in the masked copy: " + list + ". Select " +
           pronoun + " in the review to mask " + pronoun + ", then export again.";
}

Failure::Failure(std::vector<Leak> leaks) : leaks_(std::move(leaks)), description_(message(leaks_)) {}

std::u16string termKey(std::u16string_view text) { return Propagation::wordKey(text, true); }

namespace {

void wordKeyInto(std::u16string& key, std::u16string_view text) { Propagation::wordKeyInto(key, text, true); }

}  // namespace

std::vector<Propagation::Term> maskedTerms(const ScanResult& scan, const FindingIDSet& maskedFindingIDs,
                                           const WordTests& tests, WorkerPool* pool) {
    Propagation::TermBuilder builder(scan.neverMask, tests);
    // What propagation found, it found by the terms of the detections it started from: those
    // are looked for, not the occurrence's own text, which masking never looked for. The masked
    // ones are listed in parts of the findings side by side, then joined in their order.
    const auto& findings = scan.findings;
    const std::size_t listParts = WorkerPool::partCount(pool, findings.size(), 4096, 2);
    std::vector<std::vector<const Detection*>> partMasked(listParts);
    WorkerPool::forEach(pool, listParts, [&](std::size_t k) {
        for (std::size_t i = findings.size() * k / listParts; i < findings.size() * (k + 1) / listParts; ++i) {
            const Finding& f = findings[i];
            if (f.detection.source != Propagation::source && maskedFindingIDs.contains(f.id))
                partMasked[k].push_back(&f.detection);
        }
    });
    std::vector<const Detection*> masked;
    if (listParts == 1) {
        masked = std::move(partMasked.front());
    } else {
        std::size_t total = 0;
        for (const auto& part : partMasked) total += part.size();
        masked.reserve(total);
        for (const auto& part : partMasked) masked.insert(masked.end(), part.begin(), part.end());
    }
    std::vector<std::vector<const Detection*>>().swap(partMasked);
    std::vector<char> whole;
    const std::vector<std::size_t> distinct =
        builder.addInOrder(masked, pool, &whole, Propagation::TermBuilder::Batch::last);
    Propagation::TermTable& table = builder.table();
    // The records and the merge's working tables are gone: their pages can serve what follows.
    releaseFreeMemory();

    // A masked item too unsure or too plain for the scan to look for elsewhere is still counted
    // in the copy, so a copy that shows it where it was replaced is caught; its other occurrences
    // in the source were never to be masked and are no gaps. The terms and keys are worked out on
    // the pool. A detection that gave its whole text's term has its own term's key there already.
    struct Own {
        Propagation::Term term;
        std::u16string key;
    };
    const std::size_t parts = WorkerPool::partCount(pool, distinct.size(), 1024, 4);
    std::vector<std::vector<Own>> own(parts);
    const auto workOut = [&](std::size_t k) {
        for (std::size_t n = distinct.size() * k / parts; n < distinct.size() * (k + 1) / parts; ++n) {
            if (whole[n]) continue;
            auto term = builder.ownTerm(*masked[distinct[n]]);
            if (!term) continue;
            std::u16string key = Propagation::TermTable::keyOf(*term);
            if (!table.find(key)) own[k].push_back({std::move(*term), std::move(key)});
        }
    };
    WorkerPool::forEach(pool, parts, workOut);
    // Moved in, in order, the first of a key only; the table grows once.
    std::size_t ownCount = 0;
    for (const auto& part : own) ownCount += part.size();
    table.reserve(table.terms().size() + ownCount);
    for (auto& part : own)
        for (auto& o : part) table.addNew(std::move(o.term), o.key);
    return builder.takeTerms();
}

namespace {

// Term keys in the order they first turn up, each with what has been counted for it. Parts of a
// text are tallied side by side, then merged in text order: the merged tally has its keys in the
// same order, with the same first texts, as one tally over the whole text.
template <typename Entry>
class KeyedTally {
public:
    // The entry of the key of `text`, made by `make` when new.
    template <typename Make>
    Entry& at(std::u16string_view text, const Make& make) {
        wordKeyInto(key_, text);
        bool created = false;
        return *entry(key_, make, created);
    }
    // The same for a text that outlives the tally: most occurrences repeat a text seen before,
    // whose key need not be worked out again.
    template <typename Make>
    Entry& atLasting(std::u16string_view text, const Make& make) {
        const auto [it, inserted] = byText_.try_emplace(text, 0);
        if (inserted) {
            Entry& held = at(text, make);
            it->second = static_cast<std::size_t>(&held - entries_.data());
        }
        return entries_[it->second];
    }
    // The entry of a key, made from `first` when new.
    Entry* merge(const std::u16string& key, const Entry& first, bool& created) {
        return entry(key, [&] { return first; }, created);
    }
    const Entry* find(const std::u16string& key) const {
        const auto it = byKey_.find(key);
        return it == byKey_.end() ? nullptr : &entries_[it->second];
    }
    const std::vector<std::u16string>& keys() const { return keys_; }
    std::vector<Entry>& entries() { return entries_; }
    const std::vector<Entry>& entries() const { return entries_; }

private:
    template <typename Make>
    Entry* entry(const std::u16string& key, const Make& make, bool& created) {
        auto it = byKey_.find(key);
        created = it == byKey_.end();
        if (created) {
            it = byKey_.emplace(key, entries_.size()).first;
            keys_.push_back(key);
            entries_.push_back(make());
        }
        return &entries_[it->second];
    }

    std::vector<std::u16string> keys_;
    std::vector<Entry> entries_;
    std::unordered_map<std::u16string, std::size_t> byKey_;
    std::unordered_map<std::u16string_view, std::size_t> byText_;
    std::u16string key_;
};

struct SourceCount {
    Tally tally;
    // NFC forms of tally.gapLocations, in the same order.
    std::vector<std::u16string> locationKeys;
    std::unordered_set<std::u16string> locationSet;

    void addLocation(const std::u16string& location, std::u16string locationKey) {
        if (!locationSet.insert(locationKey).second) return;
        tally.gapLocations.push_back(location);
        locationKeys.push_back(std::move(locationKey));
    }
};

struct CopyCount {
    EntityCategory category;
    std::u16string text;
    std::int64_t count = 0;
};

// Counts the source occurrences of the terms in segments [from, to).
void countSource(const ScanResult& scan, std::size_t from, std::size_t to, const ReplacementMap& replacements,
                 const FindingSpans& findingSpans,
                 const Propagation::Compiled& compiled, const WordTests& tests, KeyedTally<SourceCount>& out) {
    auto counterFor = [&](std::u16string_view text, EntityCategory category) -> Tally& {
        return out.atLasting(text, [&] { return SourceCount{Tally{category, std::u16string(text), 0, 0, {}}, {}, {}}; })
            .tally;
    };

    struct Occurrence {
        std::size_t start;
        std::size_t end;
        const Propagation::Term* term;
        // Masking would have masked it: where it stands unmasked, it is a gap.
        bool masked;
    };
    std::vector<Occurrence> occurrences;
    SpanIndex replaced;
    std::vector<std::int64_t> coveredEnds;
    for (std::size_t s = from; s < to; ++s) {
        const Segment& segment = scan.segments[s];
        occurrences.clear();
        Propagation::forEachOccurrence(segment.text, compiled,
                                       [&](std::size_t start, std::size_t end, const Propagation::Term& term,
                                           bool masked) { occurrences.push_back({start, end, &term, masked}); });
        if (occurrences.empty()) continue;

        replaced.clear();
        if (const auto it = replacements.find(segment.id); it != replacements.end())
            for (const auto& r : it->second) replaced.add(r.span);
        replaced.seal();
        const SpanView covered = findingSpans.of(segment.id, coveredEnds);
        const std::u16string_view text = segment.text;

        // The filter judges each occurrence on its own and only ever shortens one, so an occurrence
        // that one replacement or finding holds entirely can never become a gap: only the others
        // are handed to it.
        std::vector<Detection> candidates;
        for (const auto& o : occurrences) {
            const Span span{static_cast<std::int64_t>(o.start), static_cast<std::int64_t>(o.end - o.start)};
            if (!replaced.overlaps(span)) ++counterFor(text.substr(o.start, o.end - o.start), o.term->category).remaining;
            if (o.masked && o.term->spreads && !replaced.covers(span) && !covered.covers(span))
                candidates.push_back(Propagation::occurrence(text, o.start, o.end, *o.term));
        }
        if (candidates.empty()) continue;
        for (const auto& o : tests.formFilter(std::move(candidates), text)) {
            if (replaced.overlaps(o.span) || covered.overlaps(o.span)) continue;
            SourceCount& c = out.at(o.text, [&] { return SourceCount{Tally{o.category, o.text.string(), 0, 0, {}}, {}, {}}; });
            ++c.tally.gaps;
            if (segment.location) c.addLocation(*segment.location, unicode::nfc(*segment.location));
        }
    }
}

// Counts the occurrences in [from, to) of a window of the copy, in parts that begin after a line
// break, into `seen`. A part is scanned on its own; when an occurrence found before it runs across
// its start, it is scanned again from that occurrence's end, as the scan of the whole copy would
// go on. Answers the end of the last occurrence, or `from`.
std::size_t countWindow(std::u16string_view copy, std::size_t from, std::size_t to,
                        const Propagation::Compiled& compiled, WorkerPool* pool, KeyedTally<CopyCount>& seen) {
    std::vector<std::size_t> starts{from};
    const std::size_t copyParts = WorkerPool::partCount(pool, to - from, 1 << 16, 4);
    for (std::size_t k = 1; k < copyParts; ++k) {
        const std::size_t at = copy.find(u'\n', std::max(starts.back(), from + (to - from) * k / copyParts));
        if (at == std::u16string_view::npos || at + 1 >= to) break;
        if (at + 1 > starts.back()) starts.push_back(at + 1);
    }
    starts.push_back(to);
    const std::size_t parts = starts.size() - 1;
    std::vector<KeyedTally<CopyCount>> partCounts(parts);
    std::vector<std::size_t> lastEnds(parts);
    auto scanPart = [&](std::size_t k, std::size_t begin) {
        partCounts[k] = {};
        lastEnds[k] = Propagation::forEachOccurrenceFrom(
            copy, begin, starts[k + 1], compiled,
            [&](std::size_t start, std::size_t end, const Propagation::Term& term, bool) {
                const std::u16string_view text = copy.substr(start, end - start);
                ++partCounts[k].atLasting(text, [&] { return CopyCount{term.category, std::u16string(text), 0}; }).count;
            });
    };
    WorkerPool::forEach(pool, parts, [&](std::size_t k) { scanPart(k, starts[k]); });
    for (std::size_t k = 1; k < parts; ++k) {
        if (lastEnds[k - 1] <= starts[k]) continue;
        if (lastEnds[k - 1] < starts[k + 1]) {
            scanPart(k, lastEnds[k - 1]);
        } else {
            partCounts[k] = {};
            lastEnds[k] = lastEnds[k - 1];
        }
    }
    for (const auto& part : partCounts)
        for (std::size_t i = 0; i < part.keys().size(); ++i) {
            bool created = false;
            CopyCount* held = seen.merge(part.keys()[i], part.entries()[i], created);
            if (!created) held->count += part.entries()[i].count;
        }
    return lastEnds.back();
}

// Counts the occurrences in the copy read back, holding a window of it at a time. A window ends
// after a line break and is held on past that far enough that every read of a match beginning
// before its end falls inside: as many word units as any entry and companion could cover, several
// times over, and then to the end of the run of word units reached.
KeyedTally<CopyCount> countCopy(const MaskableDocument::TextPieces& readBack, std::size_t windowUnits,
                                const Propagation::Compiled& compiled, WorkerPool* pool) {
    std::size_t longest = 0;
    for (const auto& [word, entries] : compiled.byFirstWord)
        for (const auto& entry : entries) {
            std::size_t companion = 0;
            for (const auto& c : compiled.termOf(entry).companions) companion = std::max(companion, c.size());
            longest = std::max<std::size_t>(longest, entry.length + companion);
        }
    const std::size_t margin = 4 * longest + 256;

    KeyedTally<CopyCount> seen;
    std::u16string window;
    bool ended = false;
    const auto readMore = [&](std::size_t units) { ended = ended || !readBack(window, units); };
    // Past a window's end the text is read in steps, so that the window holds not much more than
    // `windowUnits`; room for that is made once the text turns out to be longer than a step.
    const std::size_t step = std::min(windowUnits, std::size_t{1} << 16);
    readMore(step);
    if (!ended) window.reserve(windowUnits + 4 * step);
    // Where the next window's scan begins: past an occurrence that ran into it.
    std::size_t resume = 0;
    while (true) {
        while (!ended && window.size() < windowUnits) readMore(windowUnits - window.size());
        // The window's end: after the first line break from windowUnits on, or the end of the text.
        std::size_t end = window.size();
        for (std::size_t looked = std::min(windowUnits, window.size());;) {
            const std::size_t at = window.find(u'\n', looked);
            if (at != std::u16string::npos) {
                end = at + 1;
                break;
            }
            if (ended) {
                end = window.size();
                break;
            }
            looked = window.size();
            readMore(step);
        }
        // Held on past the end.
        for (std::size_t i = end, words = 0;;) {
            bool enough = false;
            for (; i < window.size() && !enough; ++i) {
                const bool word = Propagation::isWordUnit(window[i]);
                enough = words >= margin && !word;
                words += word;
            }
            if (enough || ended) break;
            readMore(step);
        }
        const bool last = ended && end == window.size();
        if (resume < end) resume = countWindow(window, resume, end, compiled, pool, seen);
        resume = resume > end ? resume - end : 0;
        if (last) break;
        window.erase(0, end);
    }
    return seen;
}

}  // namespace

std::vector<Leak> leaks(const ScanResult& scan, const ReplacementMap& replacements,
                        const FindingIDSet& maskedFindingIDs, const std::optional<std::u16string>& readBack,
                        const WordTests& tests, WorkerPool* pool) {
    if (!readBack) return leaks(scan, replacements, maskedFindingIDs, nullptr, defaultWindowUnits, tests, pool);
    const std::u16string_view whole = *readBack;
    const MaskableDocument::TextPieces pieces = [whole, at = std::size_t{0}](std::u16string& out,
                                                                            std::size_t units) mutable {
        if (at >= whole.size()) return false;
        const std::size_t n = std::min(std::max<std::size_t>(units, 1), whole.size() - at);
        out.append(whole.substr(at, n));
        at += n;
        return true;
    };
    return leaks(scan, replacements, maskedFindingIDs, &pieces, defaultWindowUnits, tests, pool);
}

std::vector<Leak> leaks(const ScanResult& scan, const ReplacementMap& replacements,
                        const FindingIDSet& maskedFindingIDs, const MaskableDocument::TextPieces* readBack,
                        std::size_t windowUnits, const WordTests& tests, WorkerPool* pool) {
    // The finding spans are made once the terms are: the terms' working lists are gone by then.
    const std::optional<Propagation::Compiled> compiled =
        Propagation::compile(maskedTerms(scan, maskedFindingIDs, tests, pool), pool);
    if (!compiled) return {};
    // Findings out of order are copied into spans, which take pages that the term list left free;
    // the rest of those go back. Copied after they went back, each page would be faulted in anew.
    std::optional<FindingSpans> spans(std::in_place, scan.findings);
    releaseFreeMemory();
    const FindingSpans& findingSpans = *spans;

    // The source, in parts of whole segments.
    const std::size_t segmentCount = scan.segments.size();
    const std::size_t sourceParts = WorkerPool::partCount(pool, segmentCount, 256, 4);
    std::vector<KeyedTally<SourceCount>> partTallies(sourceParts);
    auto countPart = [&](std::size_t k) {
        countSource(scan, segmentCount * k / sourceParts, segmentCount * (k + 1) / sourceParts, replacements,
                    findingSpans, *compiled, tests, partTallies[k]);
    };
    WorkerPool::forEach(pool, sourceParts, countPart);
    KeyedTally<SourceCount> source = std::move(partTallies.front());
    for (std::size_t k = 1; k < sourceParts; ++k) {
        const auto& part = partTallies[k];
        for (std::size_t i = 0; i < part.keys().size(); ++i) {
            const SourceCount& add = part.entries()[i];
            bool created = false;
            SourceCount* held = source.merge(part.keys()[i], add, created);
            if (created) continue;
            held->tally.remaining += add.tally.remaining;
            held->tally.gaps += add.tally.gaps;
            for (std::size_t l = 0; l < add.tally.gapLocations.size(); ++l)
                held->addLocation(add.tally.gapLocations[l], add.locationKeys[l]);
        }
    }
    partTallies.clear();
    // Only the source needed them; the copy's scan can have their room.
    spans.reset();

    std::vector<Leak> out;
    for (const auto& c : source.entries())
        if (c.tally.gaps > 0) out.push_back(Leak{c.tally.category, c.tally.text, c.tally.gapLocations, c.tally.gaps});

    if (readBack) {
        const KeyedTally<CopyCount> seen = countCopy(*readBack, std::max<std::size_t>(windowUnits, 1), *compiled, pool);
        for (std::size_t i = 0; i < seen.keys().size(); ++i) {
            const CopyCount& s = seen.entries()[i];
            const SourceCount* held = source.find(seen.keys()[i]);
            if (held && held->tally.gaps > 0) continue;
            const std::int64_t expected = held ? held->tally.remaining : 0;
            if (s.count > expected) out.push_back(Leak{s.category, s.text, {}, s.count - expected});
        }
    }

    // Category names as text, then texts by Unicode scalar order of their NFC forms.
    std::vector<std::pair<std::string, Leak>> keyed;
    keyed.reserve(out.size());
    for (auto& l : out) keyed.emplace_back(unicode::toUtf8(unicode::nfc(l.text)), std::move(l));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        const auto ca = rawValue(a.second.category);
        const auto cb = rawValue(b.second.category);
        if (ca != cb) return ca < cb;
        return a.first < b.first;
    });
    out.clear();
    for (auto& [sortKey, l] : keyed) out.push_back(std::move(l));
    return out;
}

void verify(const Bytes& rendered, const MaskableDocument& document, const ScanResult& scan, const MaskPlan& plan,
            const WordTests& tests, WorkerPool* pool) {
    const std::optional<MaskableDocument::TextPieces> text = document.outputTextPieces(rendered);
    auto found = leaks(scan, plan.replacements, plan.maskedFindingIDs, text ? &*text : nullptr, defaultWindowUnits,
                       tests, pool);
    if (!found.empty()) throw Failure(std::move(found));
}

}  // namespace tarnwick::LeakCheck
