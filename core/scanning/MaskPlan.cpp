#include "core/scanning/MaskPlan.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/document/Unicode.hpp"
#include "core/scanning/WorkerPool.hpp"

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
    if (ids_.empty() || ids_.back() < id) {
        ids_.push_back(id);
        return;
    }
    const auto at = std::lower_bound(ids_.begin(), ids_.end(), id);
    if (*at != id) ids_.insert(at, id);
}

namespace {

// std::stable_sort, in parts on the pool that are then merged pairwise.
template <typename T, typename Less>
void stableSort(std::vector<T>& items, Less less, WorkerPool* pool) {
    const std::size_t parts = WorkerPool::partCount(pool, items.size(), 4096, 1);
    if (parts == 1) {
        std::stable_sort(items.begin(), items.end(), less);
        return;
    }
    std::vector<std::size_t> bounds(parts + 1);
    for (std::size_t k = 0; k <= parts; ++k) bounds[k] = items.size() * k / parts;
    const auto at = [&](std::size_t k) { return items.begin() + static_cast<std::ptrdiff_t>(bounds[std::min(k, parts)]); };
    pool->forEach(parts, [&](std::size_t k) { std::stable_sort(at(k), at(k + 1), less); });
    std::vector<T> merged(items.size());
    for (std::size_t width = 1; width < parts; width *= 2) {
        pool->forEach((parts + 2 * width - 1) / (2 * width), [&](std::size_t p) {
            const std::size_t first = p * 2 * width;
            // Of equal items, those of the left part go first.
            std::merge(at(first), at(first + width), at(first + width), at(first + 2 * width),
                       merged.begin() + (at(first) - items.begin()), less);
        });
        items.swap(merged);
    }
}

}  // namespace

MaskPlan MaskPlan::build(const ScanResult& scan, const std::set<std::u16string>& excludedEntityIDs,
                         const std::set<std::int64_t>& excludedFindingIDs, WorkerPool* pool) {
    // Entity ids are compared by their NFC form, as everywhere else.
    std::unordered_set<std::u16string> excluded;
    for (const auto& id : excludedEntityIDs) excluded.insert(unicode::nfc(id));

    std::vector<const Entity*> kept;
    kept.reserve(scan.entities.size());
    for (const auto& e : scan.entities)
        if (!excluded.count(unicode::nfc(e.id))) kept.push_back(&e);
    stableSort(kept, [](const Entity* a, const Entity* b) { return a->firstPosition < b->firstPosition; }, pool);

    MaskPlan plan;
    // Numbers go in the order of the kept entities; texts and NFC ids are made side by side.
    std::vector<std::u16string> texts(kept.size());
    std::vector<std::u16string> keys(kept.size());
    {
        std::array<std::int64_t, entityCategoryCount> counters{};
        std::vector<std::int64_t> numbers(kept.size());
        for (std::size_t k = 0; k < kept.size(); ++k) numbers[k] = ++counters[static_cast<std::size_t>(kept[k]->category)];
        WorkerPool::forRanges(pool, kept.size(), 1024, [&](std::size_t from, std::size_t to) {
            for (std::size_t k = from; k < to; ++k) {
                texts[k] = placeholderText(kept[k]->category, numbers[k]);
                keys[k] = unicode::nfc(kept[k]->id);
            }
        });
    }
    // The first of equal ids takes the placeholder. Added in id order, each goes in at the end
    // of the map rather than down its tree.
    std::vector<std::pair<std::u16string_view, std::size_t>> byID(kept.size());
    for (std::size_t k = 0; k < kept.size(); ++k) byID[k] = {kept[k]->id, k};
    stableSort(byID, [](const auto& a, const auto& b) { return a.first < b.first; }, pool);
    std::vector<const std::u16string*> placed(kept.size(), nullptr);
    for (std::size_t n = 0; n < byID.size(); ++n) {
        const auto& [id, k] = byID[n];
        if (n > 0 && byID[n - 1].first == id) continue;
        placed[k] = &plan.placeholders.emplace_hint(plan.placeholders.end(), kept[k]->id, std::move(texts[k]))->second;
    }
    texts = {};
    // Every replacement of one entity shares its placeholder text.
    std::unordered_map<std::u16string, SharedText> byKey;
    byKey.reserve(kept.size());
    for (std::size_t k = 0; k < kept.size(); ++k)
        if (placed[k]) byKey.emplace(std::move(keys[k]), SharedText(*placed[k]));
    keys = {};

    // Each finding's placeholder, looked up side by side.
    const auto& findings = scan.findings;
    std::vector<const SharedText*> targets(findings.size(), nullptr);
    WorkerPool::forRanges(pool, findings.size(), 4096, [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            const Finding& f = findings[i];
            if (!excludedFindingIDs.empty() && excludedFindingIDs.count(f.id)) continue;
            // An ASCII id is its own NFC form.
            const bool ascii = std::all_of(f.entityID.begin(), f.entityID.end(), [](char16_t c) { return c < 0x80; });
            const auto it = ascii ? byKey.find(f.entityID.str()) : byKey.find(unicode::nfc(f.entityID));
            if (it != byKey.end()) targets[i] = &it->second;
        }
    });

    // Findings of one segment come one after another: room for about as many lists as runs.
    std::size_t runs = 0;
    for (std::size_t i = 0; i < findings.size(); ++i)
        if (i == 0 || findings[i].segmentID != findings[i - 1].segmentID) ++runs;
    plan.replacements.reserve(runs);
    // Findings of one segment come one after another: its list is looked up once.
    std::vector<Replacement>* list = nullptr;
    std::int64_t listSegment = 0;
    for (std::size_t i = 0; i < findings.size(); ++i) {
        const Finding& f = findings[i];
        if (!targets[i]) continue;
        if (!list || listSegment != f.segmentID) {
            list = &plan.replacements[f.segmentID];
            listSegment = f.segmentID;
            // Sized for the rest of the segment's run, so that no list holds room it never uses.
            std::size_t run = 1;
            while (i + run < findings.size() && findings[i + run].segmentID == f.segmentID) ++run;
            list->reserve(list->size() + run);
        }
        list->push_back(Replacement{f.detection.span, *targets[i]});
        // Findings come in id order, so each id goes at the end.
        plan.maskedFindingIDs.insert(f.id);
        ++plan.maskedOccurrenceCount;
    }
    const auto bySpan = [](const Replacement& a, const Replacement& b) {
        if (a.span.location != b.span.location) return a.span.location < b.span.location;
        return a.span.length < b.span.length;
    };
    for (auto& [segment, held] : plan.replacements)
        if (!std::is_sorted(held.begin(), held.end(), bySpan)) std::stable_sort(held.begin(), held.end(), bySpan);
    return plan;
}

}  // namespace tarnwick
