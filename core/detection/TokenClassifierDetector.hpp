#pragma once
// Runs any token classifier (a tagger that labels spans of a text) as a text detector.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/DetectorContracts.hpp"

namespace tarnwick {

class TokenClassifierDetector final : public Detector {
public:
    TokenClassifierDetector(std::u16string identifier, std::shared_ptr<const TokenClassifier> classifier,
                            std::map<std::u16string, EntityCategory> labelMap, double minimumScore);

    std::u16string_view identifier() const override { return identifier_; }
    // The categories the labels map to.
    CategorySet categories() const override;
    // One model detection per classified span with a known label, a score of at least the minimum and
    // a non-empty range inside the text, in the classifier's order. A classifier error gives nothing.
    std::vector<Detection> detect(std::u16string_view text) const override;

    const std::shared_ptr<const TokenClassifier>& classifier() const { return classifier_; }
    const std::map<std::u16string, EntityCategory>& labelMap() const { return labelMap_; }
    double minimumScore() const { return minimumScore_; }

private:
    std::u16string identifier_;
    std::shared_ptr<const TokenClassifier> classifier_;
    std::map<std::u16string, EntityCategory> labelMap_;
    double minimumScore_;
};

}  // namespace tarnwick
