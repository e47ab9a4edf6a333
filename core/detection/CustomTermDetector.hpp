#pragma once
// Finds the user's own terms as whole words, case-insensitively, across any whitespace.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/document/DetectorContracts.hpp"
#include "core/document/Options.hpp"
#include "core/document/Pattern.hpp"

namespace tarnwick {

class CustomTermDetector final : public Detector {
public:
    explicit CustomTermDetector(std::vector<CustomTerm> terms);

    // The term as given (untrimmed) and the pattern of its text; nothing when the text is blank
    // or the pattern cannot be built.
    static std::optional<std::pair<CustomTerm, Pattern>> wholeWordPattern(const CustomTerm& term);

    std::u16string_view identifier() const override { return u"user.terms"; }
    // The categories of all terms, also of those that yield no pattern.
    CategorySet categories() const override { return categories_; }
    // Term by term, each in text order; overlaps and repeats are left to the engine.
    std::vector<Detection> detect(std::u16string_view text) const override;

    const std::vector<CustomTerm>& terms() const { return terms_; }
    const std::vector<std::pair<CustomTerm, Pattern>>& patterns() const { return patterns_; }

private:
    std::vector<CustomTerm> terms_;
    std::vector<std::pair<CustomTerm, Pattern>> patterns_;
    CategorySet categories_;
};

}  // namespace tarnwick
