#include "core/scanning/Tarnwick.hpp"

#include <new>
#include <utility>

namespace tarnwick {

Tarnwick::Tarnwick(FormatRegistry formats, DetectionEngine engine, TablePolicy tablePolicy)
    : formats(std::move(formats)), engine(std::move(engine)), tablePolicy(TablePolicy::validated(tablePolicy)) {}

namespace {

// The memory estimate refuses what cannot fit before it is read; should a run still find no
// memory left, it ends with the same message rather than an allocator's.
DocumentError outOfMemory() { return DocumentError::tooLarge("the memory ran out"); }

}  // namespace

std::shared_ptr<MaskableDocument> Tarnwick::open(const std::filesystem::path& file) const {
    // A folder or device is named as such, whatever its extension.
    checkRegularFile(file);
    try {
        return formats.open(file);
    } catch (const std::bad_alloc&) {
        throw outOfMemory();
    }
}

Scanner Tarnwick::scanner() const { return Scanner(engine, tablePolicy, documentDetectorStallTimeout); }

ScanResult Tarnwick::scan(const MaskableDocument& document, const MaskingOptions& options, ProgressCallback progress,
                          CancellationTest cancelled) const {
    return scanner().scanDocument(document, options, std::move(progress), std::move(cancelled));
}

Tarnwick::Export Tarnwick::exportCopy(const MaskableDocument& document, const MaskingOptions& options,
                                      const RenderOptions& renderOptions, CancellationTest cancelled) const {
    try {
        Export out;
        // The scan gives back what its phases freed, since a large table peaks at its grouping;
        // the render's freed memory is not given back: the leak check reuses it.
        out.scan = scan(document, options, {}, std::move(cancelled));
        WorkerPool* pool = WorkerPool::shared().get();
        // Neither the render nor the leak check reads the placeholders by entity: they are made
        // last, not held through the two largest steps.
        out.plan = MaskPlan::build(out.scan, {}, {}, pool, MaskPlan::Parts::withoutPlaceholders);
        releaseFreeMemory();
        Bytes rendered = document.render(out.plan.replacements, renderOptions);
        LeakCheck::verify(rendered, document, out.scan, out.plan, WordTests::standard(), pool);
        // The check's terms and tables are of other sizes than the placeholders: kept, their
        // pages would stay under the placeholders' own.
        releaseFreeMemory();
        out.plan.placeholders = MaskPlan::placeholdersOf(out.scan, {}, pool);
        out.bytes = std::move(rendered);
        return out;
    } catch (const std::bad_alloc&) {
        throw outOfMemory();
    }
}

}  // namespace tarnwick
