#include "core/scanning/LeakCheck.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "core/detection/DetectionEngine.hpp"
#include "core/document/Unicode.hpp"

namespace tarnwick::LeakCheck {

namespace {

// Answers whether any of a fixed set of spans overlaps a given span, in logarithmic time.
class SpanIndex {
public:
    void add(Span span) { spans_.push_back(span); }
    void seal() {
        std::sort(spans_.begin(), spans_.end(),
                  [](const Span& a, const Span& b) { return a.location < b.location; });
        maxEnd_.resize(spans_.size());
        std::int64_t best = std::numeric_limits<std::int64_t>::min();
        for (std::size_t i = 0; i < spans_.size(); ++i) maxEnd_[i] = best = std::max(best, saturatedEnd(spans_[i]));
    }
    // Some span holds all of `span`.
    bool covers(Span span) const {
        const auto it = std::upper_bound(spans_.begin(), spans_.end(), span.location,
                                         [](std::int64_t l, const Span& s) { return l < s.location; });
        if (it == spans_.begin()) return false;
        return maxEnd_[static_cast<std::size_t>(it - spans_.begin()) - 1] >= saturatedEnd(span);
    }
    bool overlaps(Span span) const {
        const std::int64_t end = saturatedEnd(span);
        // Spans starting before `end`; one of them overlaps when it ends after `span` starts.
        const auto it = std::lower_bound(spans_.begin(), spans_.end(), end,
                                         [](const Span& s, std::int64_t e) { return s.location < e; });
        if (it == spans_.begin()) return false;
        return maxEnd_[static_cast<std::size_t>(it - spans_.begin()) - 1] > span.location;
    }

private:
    std::vector<Span> spans_;
    std::vector<std::int64_t> maxEnd_;
};

bool sameTexts(const std::vector<std::u16string>& a, const std::vector<std::u16string>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const std::u16string& x, const std::u16string& y) {
        return unicode::canonicallyEqual(x, y);
    });
}

struct Counter {
    Tally tally;
    std::unordered_set<std::u16string> locationKeys;
};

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

std::vector<Propagation::Term> maskedTerms(const ScanResult& scan, const std::set<std::int64_t>& maskedFindingIDs,
                                           const WordTests& tests) {
    Propagation::TermBuilder builder({}, tests);
    std::vector<const Detection*> distinct;
    auto add = [&](const Finding& f) {
        if (builder.add(f.detection)) distinct.push_back(&f.detection);
    };
    const bool ascending = std::adjacent_find(scan.findings.begin(), scan.findings.end(),
                                              [](const Finding& a, const Finding& b) { return a.id >= b.id; }) ==
                           scan.findings.end();
    if (ascending) {
        // Both run in id order: walk them side by side instead of looking every finding up.
        auto id = maskedFindingIDs.begin();
        for (const auto& f : scan.findings) {
            while (id != maskedFindingIDs.end() && *id < f.id) ++id;
            if (id == maskedFindingIDs.end()) break;
            if (*id == f.id) add(f);
        }
    } else {
        for (const auto& f : scan.findings)
            if (maskedFindingIDs.count(f.id)) add(f);
    }
    Propagation::TermTable& table = builder.table();

    // A masked item must be checked even when it is too unsure or too plain to be searched for
    // elsewhere by the scan: its own text becomes a term unless one with the same key exists.
    std::unordered_set<std::u16string> seen;
    for (const Detection* d : distinct) {
        std::u16string text = unicode::trimmed(d->text);
        if (text.empty() || !seen.insert(text + static_cast<char16_t>(d->category)).second) continue;
        const bool caseSensitive = Propagation::isNameCategory(d->category) && tests.isCommonWord(text);
        Propagation::Term term{std::move(text), d->category, d->confidence, false, caseSensitive};
        if (!table.find(Propagation::TermTable::keyOf(term))) table.merge(std::move(term));
    }
    return table.terms();
}

std::vector<Leak> leaks(const ScanResult& scan, const ReplacementMap& replacements,
                        const std::set<std::int64_t>& maskedFindingIDs, const std::optional<std::u16string>& readBack,
                        const WordTests& tests) {
    const auto compiled = Propagation::compile(maskedTerms(scan, maskedFindingIDs, tests));
    if (!compiled) return {};

    std::unordered_map<std::int64_t, SpanIndex> findingSpans;
    for (const auto& f : scan.findings) findingSpans[f.segmentID].add(f.detection.span);
    for (auto& [id, index] : findingSpans) index.seal();
    const SpanIndex none;

    std::vector<Counter> counters;
    std::unordered_map<std::u16string, std::size_t> byKey;
    std::u16string key;
    auto counterFor = [&](std::u16string_view text, EntityCategory category) -> Counter& {
        wordKeyInto(key, text);
        auto it = byKey.find(key);
        if (it == byKey.end()) {
            it = byKey.emplace(key, counters.size()).first;
            counters.push_back(Counter{Tally{category, std::u16string(text), 0, 0, {}}, {}});
        }
        return counters[it->second];
    };

    struct Occurrence {
        std::size_t start;
        std::size_t end;
        const Propagation::Term* term;
    };
    std::vector<Occurrence> occurrences;
    for (const auto& segment : scan.segments) {
        occurrences.clear();
        Propagation::forEachOccurrence(segment.text, *compiled,
                                       [&](std::size_t start, std::size_t end, const Propagation::Term& term) {
                                           occurrences.push_back({start, end, &term});
                                       });
        if (occurrences.empty()) continue;

        SpanIndex replaced;
        if (const auto it = replacements.find(segment.id); it != replacements.end())
            for (const auto& r : it->second) replaced.add(r.span);
        replaced.seal();
        const auto found = findingSpans.find(segment.id);
        const SpanIndex& covered = found == findingSpans.end() ? none : found->second;
        const std::u16string_view text = segment.text;

        // The filter judges each occurrence on its own and only ever shortens one, so an occurrence
        // that one replacement or finding holds entirely can never become a gap: only the others
        // are handed to it.
        std::vector<Detection> candidates;
        for (const auto& o : occurrences) {
            const Span span{static_cast<std::int64_t>(o.start), static_cast<std::int64_t>(o.end - o.start)};
            if (!replaced.overlaps(span)) ++counterFor(text.substr(o.start, o.end - o.start), o.term->category).tally.remaining;
            if (!replaced.covers(span) && !covered.covers(span))
                candidates.push_back(Propagation::occurrence(text, o.start, o.end, *o.term));
        }
        if (candidates.empty()) continue;
        for (const auto& o : tests.formFilter(std::move(candidates), text)) {
            if (replaced.overlaps(o.span) || covered.overlaps(o.span)) continue;
            Counter& c = counterFor(o.text, o.category);
            ++c.tally.gaps;
            if (segment.location && c.locationKeys.insert(unicode::nfc(*segment.location)).second)
                c.tally.gapLocations.push_back(*segment.location);
        }
    }

    std::vector<Leak> out;
    std::unordered_set<std::u16string> reported;
    for (const auto& [key, index] : byKey) {
        const Tally& t = counters[index].tally;
        if (t.gaps > 0) reported.insert(key);
    }
    for (const auto& c : counters)
        if (c.tally.gaps > 0) out.push_back(Leak{c.tally.category, c.tally.text, c.tally.gapLocations, c.tally.gaps});

    if (readBack) {
        struct Seen {
            EntityCategory category;
            std::u16string text;
            std::int64_t count = 0;
        };
        std::vector<std::pair<std::u16string, Seen>> seen;
        std::unordered_map<std::u16string, std::size_t> seenIndex;
        const std::u16string_view copy = *readBack;
        Propagation::forEachOccurrence(copy, *compiled,
                                       [&](std::size_t start, std::size_t end, const Propagation::Term& term) {
                                           const std::u16string_view text = copy.substr(start, end - start);
                                           wordKeyInto(key, text);
                                           auto it = seenIndex.find(key);
                                           if (it == seenIndex.end()) {
                                               it = seenIndex.emplace(key, seen.size()).first;
                                               seen.emplace_back(key, Seen{term.category, std::u16string(text), 0});
                                           }
                                           ++seen[it->second].second.count;
                                       });
        for (const auto& [seenKey, s] : seen) {
            if (reported.count(seenKey)) continue;
            const auto held = byKey.find(seenKey);
            const std::int64_t expected = held == byKey.end() ? 0 : counters[held->second].tally.remaining;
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
            const WordTests& tests) {
    const std::optional<std::u16string> text = document.outputText(rendered);
    auto found = leaks(scan, plan.replacements, plan.maskedFindingIDs, text, tests);
    if (!found.empty()) throw Failure(std::move(found));
}

}  // namespace tarnwick::LeakCheck
