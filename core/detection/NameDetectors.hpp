#pragma once
// Rule detectors for people's names: by their surroundings (titles, form labels, greetings,
// attendee lists) and by the name itself (a known given name or initials before a surname).

#include <string>
#include <string_view>
#include <vector>

#include "core/document/DetectorContracts.hpp"
#include "core/document/Pattern.hpp"

namespace tarnwick {

class NamePatternDetector final : public Detector {
public:
    NamePatternDetector();

    std::u16string_view identifier() const override { return identifier_; }
    CategorySet categories() const override { return categories_; }
    std::vector<Detection> detect(std::u16string_view text) const override;

private:
    void namesAfterTitles(std::u16string_view text, std::vector<Detection>& out) const;
    void labelledNames(const Pattern& pattern, double confidence, std::u16string_view detail, std::u16string_view text,
                       std::vector<Detection>& out) const;
    void attendeeInitials(std::u16string_view text, std::vector<Detection>& out) const;

    std::u16string identifier_ = u"rules.namePattern";
    CategorySet categories_{EntityCategory::person};
    Pattern labelled_;
    Pattern labelledUpper_;
    Pattern labelledSurnameFirst_;
    Pattern salutation_;
    Pattern attendees_;
};

class GivenNameDetector final : public Detector {
public:
    GivenNameDetector() = default;

    std::u16string_view identifier() const override { return identifier_; }
    CategorySet categories() const override { return categories_; }
    std::vector<Detection> detect(std::u16string_view text) const override;

private:
    std::u16string identifier_ = u"rules.givenName";
    CategorySet categories_{EntityCategory::person};
};

}  // namespace tarnwick
