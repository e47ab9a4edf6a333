#pragma once
// Company names recognised by their legal form ("Acme Widgets GmbH", "Kowalski sp. z o.o.",
// "UAB Baltic Trade").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/detection/RuleDetector.hpp"
#include "core/document/DetectorContracts.hpp"
#include "core/document/Pattern.hpp"

namespace tarnwick {

// The list without every detection whose span lies inside another one's; of equal spans only the
// first survives. Kept detections stay in list order.
std::vector<Detection> dropContainedDetections(std::vector<Detection> detections);

class OrganizationDetector final : public RuleDetector {
public:
    OrganizationDetector();

    // Distinctive-form names (0.9), then ambiguous-form names (0.8), then prefixed names (0.85),
    // with contained duplicates dropped.
    std::vector<Detection> detect(std::u16string_view text) const override;

    // Name, separator and form, as groups 1 to 3.
    const Pattern& distinctive() const;
    const Pattern& ambiguous() const;
    // A prefix form and up to four capitalised words after it.
    const Pattern& prefixed() const;

    // The legal forms as expression fragments, in the order the alternation tries them.
    static const std::vector<std::u16string>& distinctiveForms();
    static const std::vector<std::u16string>& ambiguousForms();
    // Lower-cased words that never begin a company name, and the joining words cut likewise.
    static const std::vector<std::u16string>& leadingStopWords();
    static const std::vector<std::u16string>& leadingConnectors();

    // Appends one detection per usable match of a name-and-form pattern.
    static void collectLegalFormMatches(const Pattern& pattern, bool requireLowercase, std::u16string_view text,
                                        double confidence, std::u16string_view identifier,
                                        std::vector<Detection>& list);
    // Where the company name really begins inside the name group, or nothing when it holds none.
    static std::optional<std::int64_t> nameStart(Span nameRange, std::u16string_view text);

private:
    // collectLegalFormMatches for the detector's own patterns, by which one.
    static void collectBuiltInMatches(bool distinctive, bool requireLowercase, std::u16string_view text,
                                      double confidence, std::u16string_view identifier, std::vector<Detection>& list);
};

}  // namespace tarnwick
