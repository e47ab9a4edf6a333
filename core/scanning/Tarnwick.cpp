#include "core/scanning/Tarnwick.hpp"

#include <utility>

namespace tarnwick {

Tarnwick::Tarnwick(FormatRegistry formats, DetectionEngine engine, TablePolicy tablePolicy)
    : formats(std::move(formats)), engine(std::move(engine)), tablePolicy(TablePolicy::validated(tablePolicy)) {}

std::shared_ptr<MaskableDocument> Tarnwick::open(const std::filesystem::path& file) const {
    // A folder or device is named as such, whatever its extension.
    checkRegularFile(file);
    return formats.open(file);
}

Scanner Tarnwick::scanner() const { return Scanner(engine, tablePolicy, documentDetectorStallTimeout); }

ScanResult Tarnwick::scan(const MaskableDocument& document, const MaskingOptions& options, ProgressCallback progress,
                          CancellationTest cancelled) const {
    return scanner().scanDocument(document, options, std::move(progress), std::move(cancelled));
}

Tarnwick::Export Tarnwick::exportCopy(const MaskableDocument& document, const MaskingOptions& options,
                                      const RenderOptions& renderOptions, CancellationTest cancelled) const {
    Export out;
    out.scan = scan(document, options, {}, std::move(cancelled));
    out.plan = MaskPlan::build(out.scan);
    Bytes rendered = document.render(out.plan.replacements, renderOptions);
    LeakCheck::verify(rendered, document, out.scan, out.plan, WordTests::standard(), WorkerPool::shared().get());
    out.bytes = std::move(rendered);
    return out;
}

}  // namespace tarnwick
