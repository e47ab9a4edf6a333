/*
 * Adapts a classifier's labelled spans to detections: the label map gives the category and filters
 * out unmapped labels, and the fields set at construction are only read afterwards.
 */
#include "core/detection/TokenClassifierDetector.hpp"

#include <utility>

namespace tarnwick {

TokenClassifierDetector::TokenClassifierDetector(std::u16string identifier,
                                                 std::shared_ptr<const TokenClassifier> classifier,
                                                 std::map<std::u16string, EntityCategory> labelMap,
                                                 double minimumScore)
    : identifier_(std::move(identifier)),
      classifier_(std::move(classifier)),
      labelMap_(std::move(labelMap)),
      minimumScore_(minimumScore) {}

CategorySet TokenClassifierDetector::categories() const {
    CategorySet out;
    for (const auto& [label, category] : labelMap_) out.insert(category);
    return out;
}

std::vector<Detection> TokenClassifierDetector::detect(std::u16string_view text) const {
    std::vector<Detection> out;
    if (!classifier_) return out;
    std::vector<ClassifiedSpan> spans;
    try {
        spans = classifier_->classify(text);
    } catch (...) {
        return out;  // a classifier that fails finds nothing in this text
    }
    // Signed, so that a location past the end makes the subtraction below negative instead of
    // wrapping to a huge count.
    const auto n = static_cast<std::int64_t>(text.size());
    for (const auto& s : spans) {
        const auto category = labelMap_.find(s.label);
        if (category == labelMap_.end()) continue;
        // Negated rather than written as `<` so that a NaN score, which fails every comparison, is
        // dropped too.
        if (!(s.score >= minimumScore_)) continue;
        // Subtracting avoids the overflow that location + length could hit: with n = 10 and
        // location 8, length 2 passes and 3 is dropped.
        if (s.span.location < 0 || s.span.length <= 0 || s.span.length > n - s.span.location) continue;
        out.push_back(Detection::fromSpan(s.span, text, category->second, s.score, DetectionStrength::model,
                                          identifier_, s.label));
    }
    return out;
}

}  // namespace tarnwick
