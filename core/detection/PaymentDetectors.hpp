#pragma once
// Rule detectors for payment card numbers and IBANs, both confirmed by their check digits.

#include <string>
#include <string_view>
#include <vector>

#include "core/document/DetectorContracts.hpp"
#include "core/document/Pattern.hpp"

namespace tarnwick {

class PaymentCardDetector final : public Detector {
public:
    PaymentCardDetector();
    PaymentCardDetector(std::u16string identifier, CategorySet categories, Pattern pattern);

    std::u16string_view identifier() const override { return identifier_; }
    CategorySet categories() const override { return categories_; }
    std::vector<Detection> detect(std::u16string_view text) const override;

    const Pattern& pattern() const { return pattern_; }
    static const Pattern& defaultPattern();

private:
    std::u16string identifier_;
    CategorySet categories_;
    Pattern pattern_;
};

class IBANDetector final : public Detector {
public:
    IBANDetector();
    IBANDetector(std::u16string identifier, CategorySet categories, Pattern pattern);

    std::u16string_view identifier() const override { return identifier_; }
    CategorySet categories() const override { return categories_; }
    std::vector<Detection> detect(std::u16string_view text) const override;

    const Pattern& pattern() const { return pattern_; }
    static const Pattern& defaultPattern();

private:
    std::u16string identifier_;
    CategorySet categories_;
    Pattern pattern_;
};

}  // namespace tarnwick
