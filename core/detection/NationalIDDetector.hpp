#pragma once
// Personal identification and social security numbers of eleven countries, each kind found by a
// pattern, confirmed by its check and graded by a label written before it.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/detection/RuleDetector.hpp"
#include "core/document/DetectorContracts.hpp"
#include "core/document/Pattern.hpp"

namespace tarnwick {

namespace guided {
class AsciiKeywords;
}

class NationalIDDetector final : public RuleDetector {
public:
    struct Rule {
        std::u16string detail;
        Pattern pattern;
        // Gets the whole matched text, separators included.
        bool (*validate)(std::u16string_view candidate) = nullptr;
        std::optional<Pattern> keyword;
        bool requiresKeyword = false;
        double confidence = 0;
        double confidenceWithKeyword = 0;
        // The check fails on any text without an ASCII digit, so such texts skip the rule.
        bool needsAsciiDigit = true;
        // True wherever a match of the pattern can start; the pattern is tried only there. It holds
        // only where an ASCII digit, an ASCII capital or a non-ASCII unit stands.
        bool (*mayStart)(std::u16string_view text, std::size_t at) = nullptr;
        // `mayStart` holds only where a run of ASCII digits begins or a non-ASCII unit stands.
        bool startsRun = false;
        // Every match lies within one stretch of units of kind `stretch` (see DigitStretch) and holds
        // at least `minDigits` digits; a text without such a stretch skips the rule.
        int stretch = 0;
        int minDigits = 0;
        // The most digits the pattern asks for in a row; a text without so long a run skips the rule.
        int minRun = 0;
        // ASCII capitals the pattern asks for: 1 for one anywhere, 2 for two side by side.
        int capitals = 0;
        // The most ASCII capitals and digits it asks for in a row.
        int minCodeRun = 0;
        // Beginnings one of which every match of `keyword` begins with; the label is tried only there.
        const guided::AsciiKeywords* labelStarts = nullptr;
        // Given the runs of ASCII digits (start, length) of a text whose digits are all ASCII: puts
        // into `starts`, ascending, the start of each sequence of them that has the digit groups of
        // the pattern.
        // Every match starts at one of them, so the pattern is tried only there.
        void (*groupStarts)(std::u16string_view text, const std::vector<std::pair<std::size_t, std::size_t>>& runs,
                            std::vector<std::size_t>& starts) = nullptr;
    };

    // Kinds of stretch: digits alone; digits, spaces and hyphens; digits, spaces, '-', '.', '+'
    // and ASCII capitals. A non-ASCII unit counts as a digit of every kind.
    enum DigitStretch { digitsOnly = 0, spacedDigits = 1, mixedDigits = 2 };

    // The fifteen standard rules, in their fixed order.
    NationalIDDetector();

    const std::vector<Rule>& rules() const { return rules_; }
    // Rule by rule in table order, each in text order; one number may be reported by several rules.
    std::vector<Detection> detect(std::u16string_view text) const override;

    // How far before a number its label may start, in code units.
    static constexpr std::size_t labelWindow = 60;

private:
    std::vector<Rule> rules_;
    // The shortest run of ASCII capitals and digits that a rule needing no ASCII digit asks for:
    // a text without an ASCII digit and without so long a run is tried by no rule.
    int digitFreeCodeRun_ = 0;
};

}  // namespace tarnwick
