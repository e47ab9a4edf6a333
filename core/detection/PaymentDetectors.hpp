#pragma once
// Rule detectors for payment card numbers and IBANs, both confirmed by their check digits.

#include <string>
#include <string_view>
#include <vector>

#include "core/detection/GuidedSearch.hpp"
#include "core/detection/RuleDetector.hpp"
#include "core/document/DetectorContracts.hpp"
#include "core/document/Pattern.hpp"

namespace tarnwick {

class PaymentCardDetector final : public RuleDetector {
public:
    PaymentCardDetector();
    PaymentCardDetector(std::u16string identifier, CategorySet categories, Pattern pattern);

    std::vector<Detection> detect(std::u16string_view text) const override;

    const Pattern& pattern() const { return pattern_; }
    static const Pattern& defaultPattern();
    // The built-in pattern's match at `at`, worked out from the ASCII units around it.
    static guided::HandMatch numberAt(std::u16string_view text, std::size_t at);

private:
    Pattern pattern_;
};

class IBANDetector final : public RuleDetector {
public:
    IBANDetector();
    IBANDetector(std::u16string identifier, CategorySet categories, Pattern pattern);

    std::vector<Detection> detect(std::u16string_view text) const override;

    const Pattern& pattern() const { return pattern_; }
    static const Pattern& defaultPattern();
    // The built-in pattern's match at `at`, worked out from the ASCII units around it.
    static guided::HandMatch candidateAt(std::u16string_view text, std::size_t at);

private:
    Pattern pattern_;
};

}  // namespace tarnwick
