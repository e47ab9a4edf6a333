#pragma once
// Rule detectors for people's names: by their surroundings (titles, form labels, greetings,
// attendee lists) and by the name itself (a known given name or initials before a surname).

#include <string>
#include <string_view>
#include <vector>

#include "core/detection/RuleDetector.hpp"
#include "core/document/DetectorContracts.hpp"
#include "core/document/Pattern.hpp"

namespace tarnwick {

class NamePatternDetector final : public RuleDetector {
public:
    NamePatternDetector();

    std::vector<Detection> detect(std::u16string_view text) const override;

private:
    void namesAfterTitles(std::u16string_view text, std::vector<Detection>& out) const;
    // `starts`, when given, holds every position where a match of the pattern can start.
    void labelledNames(const Pattern& pattern, double confidence, std::u16string_view detail, std::u16string_view text,
                       std::vector<Detection>& out, const std::vector<std::size_t>* starts = nullptr) const;
    void attendeeInitials(std::u16string_view text, std::vector<Detection>& out) const;

    InternedText source_;
    Pattern labelled_;
    Pattern labelledUpper_;
    Pattern labelledSurnameFirst_;
    Pattern salutation_;
    Pattern attendees_;
};

class GivenNameDetector final : public RuleDetector {
public:
    GivenNameDetector() : RuleDetector(u"rules.givenName", {EntityCategory::person}), source_(identifier_) {}

    std::vector<Detection> detect(std::u16string_view text) const override;

private:
    // Interned once: a table of many cells yields a name in nearly every row.
    InternedText source_;
};

}  // namespace tarnwick
