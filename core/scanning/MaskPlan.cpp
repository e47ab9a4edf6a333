#include "core/scanning/MaskPlan.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/document/Unicode.hpp"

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

MaskPlan MaskPlan::build(const ScanResult& scan, const std::set<std::u16string>& excludedEntityIDs,
                         const std::set<std::int64_t>& excludedFindingIDs) {
    // Entity ids are compared by their NFC form, as everywhere else.
    std::unordered_set<std::u16string> excluded;
    for (const auto& id : excludedEntityIDs) excluded.insert(unicode::nfc(id));

    std::vector<const Entity*> kept;
    kept.reserve(scan.entities.size());
    for (const auto& e : scan.entities)
        if (!excluded.count(unicode::nfc(e.id))) kept.push_back(&e);
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Entity* a, const Entity* b) { return a->firstPosition < b->firstPosition; });

    MaskPlan plan;
    // Every replacement of one entity shares its placeholder text.
    std::unordered_map<std::u16string, SharedText> byKey;
    byKey.reserve(kept.size());
    // Findings of one segment come one after another: room for about as many lists as runs.
    std::size_t runs = 0;
    for (std::size_t i = 0; i < scan.findings.size(); ++i)
        if (i == 0 || scan.findings[i].segmentID != scan.findings[i - 1].segmentID) ++runs;
    plan.replacements.reserve(runs);
    std::array<std::int64_t, entityCategoryCount> counters{};
    for (const Entity* e : kept) {
        const auto number = ++counters[static_cast<std::size_t>(e->category)];
        auto [it, inserted] = plan.placeholders.emplace(e->id, placeholderText(e->category, number));
        if (inserted) byKey.emplace(unicode::nfc(e->id), SharedText(it->second));
    }

    // Findings of one segment come one after another: its list is looked up once.
    std::vector<Replacement>* list = nullptr;
    std::int64_t listSegment = 0;
    const auto& findings = scan.findings;
    for (std::size_t i = 0; i < findings.size(); ++i) {
        const Finding& f = findings[i];
        if (!excludedFindingIDs.empty() && excludedFindingIDs.count(f.id)) continue;
        // An ASCII id is its own NFC form.
        const bool ascii = std::all_of(f.entityID.begin(), f.entityID.end(), [](char16_t c) { return c < 0x80; });
        const auto it = ascii ? byKey.find(f.entityID.str()) : byKey.find(unicode::nfc(f.entityID));
        if (it == byKey.end()) continue;
        if (!list || listSegment != f.segmentID) {
            list = &plan.replacements[f.segmentID];
            listSegment = f.segmentID;
            // Sized for the rest of the segment's run, so that no list holds room it never uses.
            std::size_t run = 1;
            while (i + run < findings.size() && findings[i + run].segmentID == f.segmentID) ++run;
            list->reserve(list->size() + run);
        }
        list->push_back(Replacement{f.detection.span, it->second});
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
