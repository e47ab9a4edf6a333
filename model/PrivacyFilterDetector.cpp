/*
 * Runs the on-device model over a text and turns the spans it reports into detections. The detect
 * method checks for cancellation, calls the model through the runtime and hands the resulting
 * spans to detections, which maps entity names to categories and discards spans that do not fit.
 * One label table feeds both that mapping and the set of categories the detector advertises, so
 * the two cannot disagree.
 */
#include "model/PrivacyFilterDetector.hpp"

#include <string>

namespace tarnwick {

const std::vector<std::pair<std::u16string_view, EntityCategory>>& PrivacyFilterDetector::labelMap() {
    static const std::vector<std::pair<std::u16string_view, EntityCategory>> map{
        {u"private_person", EntityCategory::person},   {u"private_address", EntityCategory::address},
        {u"private_email", EntityCategory::email},     {u"private_phone", EntityCategory::phone},
        {u"private_url", EntityCategory::url},         {u"private_date", EntityCategory::date},
        {u"account_number", EntityCategory::accountNumber}, {u"secret", EntityCategory::secret},
    };
    return map;
}

std::optional<EntityCategory> PrivacyFilterDetector::category(std::u16string_view entity) {
    for (const auto& [name, category] : labelMap())
        if (name == entity) return category;
    return std::nullopt;
}

CategorySet PrivacyFilterDetector::categories() const {
    CategorySet set;
    for (const auto& entry : labelMap()) set.insert(entry.second);
    return set;
}

std::vector<Detection> PrivacyFilterDetector::detections(std::u16string_view text, const std::vector<ModelSpan>& spans) {
    std::vector<Detection> out;
    out.reserve(spans.size());
    const auto length = static_cast<std::int64_t>(text.size());
    for (const ModelSpan& span : spans) {
        const std::optional<EntityCategory> mapped = category(span.entity);
        if (!mapped) continue;
        // A span reversed or starting before the text would make a negative or foreign range.
        if (span.start < 0 || span.end < span.start || span.end > length) continue;
        // Span takes a start and a length, while the model reports start and end: 5 to 9 becomes
        // Span{5, 4}. The bounds check above keeps the length from going negative.
        out.push_back(Detection::fromSpan(Span{span.start, span.end - span.start}, text, *mapped, span.score,
                                          DetectionStrength::model, std::u16string(sourceIdentifier),
                                          std::u16string(detail)));
    }
    return out;
}

std::vector<Detection> PrivacyFilterDetector::detect(std::u16string_view text, const DetectionContext& context) const {
    context.checkCancellation();
    std::vector<ModelSpan> spans;
    try {
        spans = runtime_->withModel(
            [&](PrivacyFilterModel& model) { return model.detect(text, std::nullopt, context); });
    } catch (const CancellationError&) {
        // Cancellation and unavailability pass through unchanged. These handlers must stay ahead
        // of the std::exception one, which would otherwise wrap a cancellation as an unavailable
        // detector.
        throw;
    } catch (const DetectorUnavailable&) {
        throw;
    } catch (const std::exception& error) {
        throw DetectorUnavailable(notice, error.what());
    } catch (...) {
        throw DetectorUnavailable(notice, "unknown error");
    }
    return detections(text, spans);
}

}  // namespace tarnwick
