#pragma once
// Telephone numbers in national and international styles: a broad candidate pattern, then rules that
// reject dates, time ranges, version numbers, numbers under another kind of label and unlikely
// digit runs, and grade the rest.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/detection/RuleDetector.hpp"
#include "core/document/DetectorContracts.hpp"
#include "core/document/Pattern.hpp"

namespace tarnwick {

class PhoneNumberDetector final : public RuleDetector {
public:
    PhoneNumberDetector();

    std::vector<Detection> detect(std::u16string_view text) const override;

    // Lengths of the runs of number characters in `candidate`, in order.
    static std::vector<int> digitGroups(std::u16string_view candidate);
    // Whether a number written with separators is grouped like a phone number.
    static bool isPlausibleGrouping(const std::vector<int>& groups, std::u16string_view candidate);
    // Whether a number written without separators (its ASCII digits) has a known phone shape.
    static bool isPlausibleBareNumber(std::u16string_view digits);

    // Whether a candidate is written like a date (digits in three groups of at most four, two and
    // four, joined by full stops, slashes or hyphens); nothing when it holds other units, which are
    // left to the pattern that says so.
    static std::optional<bool> isAsciiDate(std::u16string_view candidate);

    // The stretches of text that may be phone numbers, before any rule: a broad pattern's matches.
    static std::vector<Span> candidates(std::u16string_view text);

    // How far before a number its telephone keyword may start, in code units.
    static constexpr std::size_t keywordWindow = 40;

private:
    Pattern keyword_;
    Pattern otherLabel_;
    Pattern dateLike_;
    Pattern timeRangeLike_;
};

}  // namespace tarnwick
