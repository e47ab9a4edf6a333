#include "core/scanning/MaskPlan.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>
#include <utility>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/document/LargeVectors.hpp"
#include "core/document/Unicode.hpp"
#include "core/scanning/HashedText.hpp"
#include "core/document/WorkerPool.hpp"

namespace tarnwick {

std::u16string placeholderText(EntityCategory category, std::int64_t number) {
    std::u16string out = u"[";
    out += placeholderLabel(category);
    out += u'_';
    out += unicode::decimal(number);
    out += u']';
    return out;
}

void FindingIDSet::insert(std::int64_t id) {
    if (runs_.empty() || runs_.back().last < id - 1) {
        runs_.push_back(Run{id, id});
    } else if (runs_.back().last == id - 1) {
        runs_.back().last = id;
    } else {
        // The first run that starts after the id, and the one before it.
        const auto after = std::upper_bound(runs_.begin(), runs_.end(), id,
                                            [](std::int64_t value, const Run& run) { return value < run.first; });
        const bool joinsBefore = after != runs_.begin() && std::prev(after)->last >= id - 1;
        if (joinsBefore && std::prev(after)->last >= id) return;
        const bool joinsAfter = after != runs_.end() && after->first == id + 1;
        if (joinsBefore && joinsAfter) {
            std::prev(after)->last = after->last;
            runs_.erase(after);
        } else if (joinsBefore) {
            std::prev(after)->last = id;
        } else if (joinsAfter) {
            after->first = id;
        } else {
            runs_.insert(after, Run{id, id});
        }
    }
    ++size_;
}

void FindingIDSet::insert(FindingIDSet&& other) {
    if (other.empty()) return;
    if (runs_.empty()) {
        *this = std::move(other);
        return;
    }
    if (runs_.back().last >= other.runs_.front().first) {
        for (const auto id : other) insert(id);
        return;
    }
    auto from = other.runs_.begin();
    if (runs_.back().last == from->first - 1) runs_.back().last = (from++)->last;
    runs_.insert(runs_.end(), from, other.runs_.end());
    size_ += other.size_;
}

bool FindingIDSet::contains(std::int64_t id) const {
    const auto after = std::upper_bound(runs_.begin(), runs_.end(), id,
                                        [](std::int64_t value, const Run& run) { return value < run.first; });
    return after != runs_.begin() && std::prev(after)->last >= id;
}

namespace {

// How many of `a` come before output position `i` in the stable merge of a[0, m) and b[0, n),
// where of equal items those of `a` go first.
template <typename It, typename Less>
std::size_t takenFromFirst(It a, std::size_t m, It b, std::size_t n, std::size_t i, const Less& less) {
    std::size_t lo = i > n ? i - n : 0;
    std::size_t hi = std::min(i, m);
    while (lo < hi) {
        const std::size_t j = lo + (hi - lo) / 2;
        // Taking j of `a` is too few while a[j] goes before the last of `b` taken.
        if (i - j > 0 && !less(b[i - j - 1], a[j])) lo = j + 1;
        else hi = j;
    }
    return lo;
}

// Whether the items are in order, looked at in parts on the pool.
template <typename T, typename Less>
bool isSorted(const std::vector<T>& items, const Less& less, WorkerPool* pool, std::size_t parts) {
    if (parts == 1) return std::is_sorted(items.begin(), items.end(), less);
    std::vector<char> sorted(parts);
    pool->forEach(parts, [&](std::size_t k) {
        // Each part also checks its last item against the next part's first.
        const auto from = items.begin() + static_cast<std::ptrdiff_t>(items.size() * k / parts);
        const auto to = items.begin() + static_cast<std::ptrdiff_t>(std::min(items.size(), items.size() * (k + 1) / parts + 1));
        sorted[k] = std::is_sorted(from, to, less);
    });
    return std::all_of(sorted.begin(), sorted.end(), [](char c) { return c != 0; });
}

// std::stable_sort, in parts on the pool that are then merged pairwise, each merge itself cut
// into pieces of its output side by side.
template <typename T, typename Less>
void stableSort(std::vector<T>& items, Less less, WorkerPool* pool) {
    const std::size_t parts = WorkerPool::partCount(pool, items.size(), 4096, 1);
    // Items often come in order already, and a stable sort leaves those as they are.
    if (isSorted(items, less, pool, parts)) return;
    if (parts == 1) {
        std::stable_sort(items.begin(), items.end(), less);
        return;
    }
    std::vector<std::size_t> bounds(parts + 1);
    for (std::size_t k = 0; k <= parts; ++k) bounds[k] = items.size() * k / parts;
    const auto at = [&](std::size_t k) { return bounds[std::min(k, parts)]; };
    pool->forEach(parts, [&](std::size_t k) {
        std::stable_sort(items.begin() + static_cast<std::ptrdiff_t>(at(k)),
                         items.begin() + static_cast<std::ptrdiff_t>(at(k + 1)), less);
    });
    std::vector<T> merged(items.size());
    for (std::size_t width = 1; width < parts; width *= 2) {
        // A pair of runs spans up to 2 * width parts' items: as many pieces of its output.
        const std::size_t pairs = (parts + 2 * width - 1) / (2 * width);
        const std::size_t pieces = 2 * width;
        pool->forEach(pairs * pieces, [&](std::size_t task) {
            const std::size_t first = task / pieces * 2 * width;
            const std::size_t piece = task % pieces;
            const std::size_t start = at(first);
            const std::size_t m = at(first + width) - start;
            const std::size_t n = at(first + 2 * width) - at(first + width);
            const auto a = items.begin() + static_cast<std::ptrdiff_t>(start);
            const auto b = a + static_cast<std::ptrdiff_t>(m);
            const std::size_t from = (m + n) * piece / pieces;
            const std::size_t to = (m + n) * (piece + 1) / pieces;
            const std::size_t aFrom = takenFromFirst(a, m, b, n, from, less);
            const std::size_t aTo = takenFromFirst(a, m, b, n, to, less);
            // Of equal items, those of the left run go first.
            std::merge(a + static_cast<std::ptrdiff_t>(aFrom), a + static_cast<std::ptrdiff_t>(aTo),
                       b + static_cast<std::ptrdiff_t>(from - aFrom), b + static_cast<std::ptrdiff_t>(to - aTo),
                       merged.begin() + static_cast<std::ptrdiff_t>(start + from), less);
        });
        items.swap(merged);
    }
}

// f() and g() at the same time on the pool, or one after the other without one.
template <typename F, typename G>
void together(WorkerPool* pool, F&& f, G&& g) {
    WorkerPool::forEach(pool, 2, [&](std::size_t k) {
        if (k == 0) f();
        else g();
    });
}

// The entities that are not excluded, in the order their placeholders are numbered.
std::vector<const Entity*> keptInOrder(const ScanResult& scan, const std::set<std::u16string>& excludedEntityIDs,
                                       WorkerPool* pool) {
    // Entity ids are compared by their NFC form, as everywhere else.
    std::unordered_set<std::u16string> excluded;
    for (const auto& id : excludedEntityIDs) excluded.insert(unicode::nfc(id));
    std::vector<const Entity*> kept;
    kept.reserve(scan.entities.size());
    for (const auto& e : scan.entities)
        if (excluded.empty() || !excluded.count(unicode::nfc(e.id))) kept.push_back(&e);
    stableSort(kept, [](const Entity* a, const Entity* b) { return a->firstPosition < b->firstPosition; }, pool);
    return kept;
}

std::vector<std::int64_t> numbersOf(const std::vector<const Entity*>& kept) {
    std::array<std::int64_t, entityCategoryCount> counters{};
    std::vector<std::int64_t> numbers(kept.size());
    for (std::size_t k = 0; k < kept.size(); ++k) numbers[k] = ++counters[static_cast<std::size_t>(kept[k]->category)];
    return numbers;
}

// The kept entities by id, each id once.
std::vector<std::pair<std::u16string_view, std::size_t>> byIDOrder(const std::vector<const Entity*>& kept,
                                                                   WorkerPool* pool) {
    std::vector<std::pair<std::u16string_view, std::size_t>> byID(kept.size());
    WorkerPool::forRanges(pool, kept.size(), 4096, [&](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to; ++k) byID[k] = {kept[k]->id, k};
    });
    stableSort(byID, [](const auto& a, const auto& b) { return a.first < b.first; }, pool);
    return byID;
}

// The first of equal ids takes the placeholder. The nodes, their texts made and allocated, come
// from parts of the id order side by side; one thread only links them into the tree, each at its
// end rather than down it.
template <typename TextOf>
std::map<std::u16string, std::u16string> placeholderMap(const std::vector<const Entity*>& kept,
                                                        const std::vector<std::pair<std::u16string_view, std::size_t>>& byID,
                                                        TextOf&& textOf, WorkerPool* pool) {
    using Map = std::map<std::u16string, std::u16string>;
    const std::size_t parts = WorkerPool::partCount(pool, byID.size(), 4096, 1);
    std::vector<std::vector<Map::node_type>> nodes(parts);
    WorkerPool::forEach(pool, parts, [&](std::size_t p) {
        Map part;
        for (std::size_t n = byID.size() * p / parts; n < byID.size() * (p + 1) / parts; ++n) {
            const auto& [id, k] = byID[n];
            if (n > 0 && byID[n - 1].first == id) continue;
            part.emplace_hint(part.end(), kept[k]->id, textOf(k));
        }
        nodes[p].reserve(part.size());
        while (!part.empty()) nodes[p].push_back(part.extract(part.begin()));
    });
    Map out;
    for (auto& part : nodes)
        for (auto& node : part) out.insert(out.end(), std::move(node));
    return out;
}

}  // namespace

std::map<std::u16string, std::u16string> MaskPlan::placeholdersOf(const ScanResult& scan,
                                                                   const std::set<std::u16string>& excludedEntityIDs,
                                                                   WorkerPool* pool) {
    const std::vector<const Entity*> kept = keptInOrder(scan, excludedEntityIDs, pool);
    const std::vector<std::int64_t> numbers = numbersOf(kept);
    return placeholderMap(kept, byIDOrder(kept, pool),
                          [&](std::size_t k) { return placeholderText(kept[k]->category, numbers[k]); }, pool);
}

MaskPlan MaskPlan::build(const ScanResult& scan, const std::set<std::u16string>& excludedEntityIDs,
                         const std::set<std::int64_t>& excludedFindingIDs, WorkerPool* pool, Parts parts) {
    const std::vector<const Entity*> kept = keptInOrder(scan, excludedEntityIDs, pool);

    MaskPlan plan;
    // The one text that all replacements of an entity share, numbered in the order of the kept
    // entities.
    std::vector<SharedText> shared(kept.size());
    const auto& findings = scan.findings;
    // Each finding's entity in `shared`, or `none`; entities are far fewer than 2^32. Every slot
    // is written below, on the threads that first touch its memory.
    constexpr std::uint32_t none = UINT32_MAX;
    std::unique_ptr<std::uint32_t[]> targets(new std::uint32_t[findings.size()]);
    {
        // The ids' NFC forms and their hashes are needed only to find each finding's text: they
        // are gone before the replacements are made, the largest list here.
        // An id that is its own NFC form is read where it is; others are normalised into `normal`.
        std::vector<std::u16string_view> keys(kept.size());
        std::vector<std::u16string> normal(kept.size());
        std::vector<std::size_t> hashes(kept.size());
        {
            const std::vector<std::int64_t> numbers = numbersOf(kept);
            WorkerPool::forRanges(pool, kept.size(), 1024, [&](std::size_t from, std::size_t to) {
                for (std::size_t k = from; k < to; ++k) {
                    shared[k] = SharedText(placeholderText(kept[k]->category, numbers[k]));
                    const std::u16string_view id = kept[k]->id;
                    if (unicode::isOwnNfc(id)) {
                        keys[k] = id;
                    } else {
                        normal[k] = unicode::nfc(id);
                        keys[k] = normal[k];
                    }
                    hashes[k] = std::hash<std::u16string_view>{}(keys[k]);
                }
            });
        }
        // The first of canonically equal ids gives its text to the findings of them all. The ids
        // are shared out among parts by their hashes; each part takes its ids in order.
        const std::size_t keyParts = WorkerPool::partCount(pool, kept.size(), 4096, 1);
        std::vector<std::unordered_map<HashedText, std::size_t, HashOfText>> byKey(keyParts);
        WorkerPool::forRanges(pool, keyParts, 1, [&](std::size_t from, std::size_t to) {
            for (std::size_t part = from; part < to; ++part) {
                byKey[part].reserve(kept.size() / keyParts + 1);
                for (std::size_t k = 0; k < kept.size(); ++k)
                    if (hashes[k] % keyParts == part) byKey[part].emplace(HashedText{keys[k], hashes[k]}, k);
            }
        });

        // Each finding's placeholder, looked up side by side.
        WorkerPool::forRanges(pool, findings.size(), 4096, [&](std::size_t from, std::size_t to) {
            std::u16string normal;
            for (std::size_t i = from; i < to; ++i) {
                const Finding& f = findings[i];
                targets[i] = none;
                if (!excludedFindingIDs.empty() && excludedFindingIDs.count(f.id)) continue;
                std::u16string_view key = f.entityID.view();
                if (!unicode::isOwnNfc(key)) key = normal = unicode::nfc(key);
                const std::size_t hash = std::hash<std::u16string_view>{}(key);
                const auto& part = byKey[hash % keyParts];
                if (const auto it = part.find(HashedText{key, hash}); it != part.end())
                    targets[i] = static_cast<std::uint32_t>(it->second);
            }
        });
    }

    // Findings of one segment come one after another. A run is a segment's masked findings with
    // no masked finding of another segment between them: its replacements go into one flat list,
    // at its place, and are sorted there; the map keeps that list. Parts of the findings count
    // their masked findings and runs, and then write them, side by side.
    const std::size_t findingParts = WorkerPool::partCount(pool, findings.size(), 4096, 1);
    const auto partBegin = [&](std::size_t k) { return findings.size() * k / findingParts; };
    struct PartCount {
        std::size_t items = 0;
        std::size_t runs = 0;
        // Whether its first masked finding goes on with the run of the last part that has any.
        bool joinsBefore = false;
        // Whether each of its runs is of a later segment than the one before.
        bool ascending = true;
        std::int64_t firstSegment = 0;
        std::int64_t lastSegment = 0;
    };
    std::vector<PartCount> counts(findingParts);
    // The masked ids of each part; findings come in id order, so each id goes at the end of its
    // part's set and each part's set after the last.
    std::vector<FindingIDSet> partIDs(findingParts);
    WorkerPool::forEach(pool, findingParts, [&](std::size_t k) {
        PartCount& count = counts[k];
        for (std::size_t i = partBegin(k); i < partBegin(k + 1); ++i) {
            if (targets[i] == none) continue;
            const std::int64_t segment = findings[i].segmentID;
            if (count.items == 0) count.firstSegment = segment;
            else count.ascending = count.ascending && segment >= count.lastSegment;
            count.runs += count.items == 0 || segment != count.lastSegment;
            count.lastSegment = segment;
            ++count.items;
            partIDs[k].insert(findings[i].id);
        }
    });
    // Where each part's runs and replacements begin.
    std::vector<std::size_t> runAt(findingParts + 1, 0);
    std::vector<std::size_t> itemAt(findingParts + 1, 0);
    bool ascending = true;
    std::int64_t firstSegment = 0;
    std::int64_t lastSegment = 0;
    {
        bool any = false;
        for (std::size_t k = 0; k < findingParts; ++k) {
            PartCount& count = counts[k];
            if (count.items != 0) {
                count.joinsBefore = any && count.firstSegment == lastSegment;
                count.runs -= count.joinsBefore;
                ascending = ascending && count.ascending && (!any || count.firstSegment >= lastSegment);
                if (!any) firstSegment = count.firstSegment;
                any = true;
                lastSegment = count.lastSegment;
            }
            runAt[k + 1] = runAt[k] + count.runs;
            itemAt[k + 1] = itemAt[k] + count.items;
        }
    }
    const std::size_t runCount = runAt[findingParts];
    const std::size_t itemCount = itemAt[findingParts];
    plan.maskedOccurrenceCount = static_cast<std::int64_t>(itemCount);
    for (auto& ids : partIDs) plan.maskedFindingIDs.insert(std::move(ids));
    partIDs = {};

    // The pages of a large list are made on the pool rather than one by one as it is filled.
    std::vector<std::int64_t> runIDs;
    resizeLarge(runIDs, runCount, pool);
    // Runs in segment order need no joining. When they are dense enough for the map to keep a
    // start for every segment between the first and the last, it lays them out in this list: it
    // is made with room for them.
    std::vector<std::size_t> itemStarts;
    if (ascending)
        if (const std::size_t room = ReplacementMap::denseStartsRoom(firstSegment, lastSegment, runCount); room != 0)
            reserveLarge(itemStarts, room, pool);
    resizeLarge(itemStarts, runCount + 1, pool);
    std::vector<Replacement> items;
    resizeLarge(items, itemCount, pool);
    WorkerPool::forEach(pool, findingParts, [&](std::size_t k) {
        std::size_t run = runAt[k];
        std::size_t item = itemAt[k];
        bool first = true;
        std::int64_t segment = 0;
        for (std::size_t i = partBegin(k); i < partBegin(k + 1); ++i) {
            if (targets[i] == none) continue;
            const std::int64_t id = findings[i].segmentID;
            if (first ? !counts[k].joinsBefore : id != segment) {
                runIDs[run] = id;
                itemStarts[run++] = item;
            }
            first = false;
            segment = id;
            items[item++] = Replacement{findings[i].detection.span, shared[targets[i]]};
        }
    });
    itemStarts[runCount] = itemCount;
    targets.reset();
    const auto bySpan = [](const Replacement& a, const Replacement& b) {
        if (a.span.location != b.span.location) return a.span.location < b.span.location;
        return a.span.length < b.span.length;
    };
    WorkerPool::forRanges(pool, runCount, 1024, [&](std::size_t from, std::size_t to) {
        for (std::size_t r = from; r < to; ++r) {
            const auto first = items.begin() + static_cast<std::ptrdiff_t>(itemStarts[r]);
            const auto last = items.begin() + static_cast<std::ptrdiff_t>(itemStarts[r + 1]);
            if (!std::is_sorted(first, last, bySpan)) std::stable_sort(first, last, bySpan);
        }
    });

    const bool withPlaceholders = parts == Parts::all;
    std::vector<std::pair<std::u16string_view, std::size_t>> byID;
    if (withPlaceholders) byID = byIDOrder(kept, pool);

    // The placeholders by id and the replacements by segment are two maps of their own, made at
    // the same time.
    together(
        pool,
        [&] {
            if (withPlaceholders)
                plan.placeholders =
                    placeholderMap(kept, byID, [&](std::size_t k) { return shared[k].string(); }, pool);
        },
        [&] {
            // A segment whose findings come in more than one run gets one list, sorted again.
            plan.replacements = ReplacementMap::fromRuns(std::move(runIDs), std::move(itemStarts), std::move(items),
                                                         ReplacementMap::Builder::Merged::bySpan);
        });
    return plan;
}

}  // namespace tarnwick
