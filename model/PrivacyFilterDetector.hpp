#pragma once
// The document detector that brings the on-device model into a scan.

#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/document/DetectorContracts.hpp"
#include "model/LabelSpace.hpp"
#include "model/PrivacyFilterRuntime.hpp"

namespace tarnwick {

class PrivacyFilterDetector final : public DocumentDetector {
public:
    static constexpr std::u16string_view sourceIdentifier = u"model.privacyFilter";
    static constexpr std::u16string_view detail = u"On-device model";
    static constexpr const char* notice = PrivacyFilterRuntime::notice;

    explicit PrivacyFilterDetector(std::shared_ptr<PrivacyFilterRuntime> runtime) : runtime_(std::move(runtime)) {}

    // The model's entity names and the categories they become; other names are ignored.
    static const std::vector<std::pair<std::u16string_view, EntityCategory>>& labelMap();
    static std::optional<EntityCategory> category(std::u16string_view entity);

    std::u16string_view identifier() const override { return sourceIdentifier; }
    CategorySet categories() const override;
    // The model's spans of the text as detections, in the model's order. Throws CancellationError
    // (also before the model is touched) or DetectorUnavailable (with `notice`).
    std::vector<Detection> detect(std::u16string_view text, const DetectionContext& context) const override;

    // Detections of spans found in `text`: spans with an entity outside the map, or not lying
    // within the text, are dropped.
    static std::vector<Detection> detections(std::u16string_view text, const std::vector<ModelSpan>& spans);

    const std::shared_ptr<PrivacyFilterRuntime>& runtime() const { return runtime_; }

private:
    std::shared_ptr<PrivacyFilterRuntime> runtime_;
};

}  // namespace tarnwick
