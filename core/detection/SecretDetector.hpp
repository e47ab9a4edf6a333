#pragma once
// Credentials in text: private-key blocks, published API-key and token formats, bearer tokens,
// passwords in URLs, and values assigned to password, token or key settings.

#include <string>
#include <string_view>
#include <vector>

#include "core/detection/RuleDetector.hpp"
#include "core/document/DetectorContracts.hpp"
#include "core/document/Pattern.hpp"

namespace tarnwick {

class SecretDetector final : public RuleDetector {
public:
    // A credential format distinctive enough to need no context.
    struct Known {
        std::u16string detail;
        Pattern pattern;
        int group = 0;  // the capture group that becomes the detection; 0 for the whole match
    };

    SecretDetector();

    // The known formats row by row (0.97, validated), then assigned values (0.85, pattern).
    std::vector<Detection> detect(std::u16string_view text) const override;

    const std::vector<Known>& known() const { return known_; }
    // Key name (group 1) and value (group 2).
    const Pattern& assignment() const { return assignment_; }

    // Key names whose values are taken whatever they look like.
    static const std::vector<std::u16string>& passwordKeys();
    // Texts that mark a value as a placeholder.
    static const std::vector<std::u16string>& placeholderValues();
    // Shannon entropy in bits per character (extended grapheme cluster).
    static double entropy(std::u16string_view text);

private:
    std::vector<Known> known_;
    // For each row of known_, its row in the default table, when it is that row.
    std::vector<std::size_t> defaultRows_;
    // Every row is a row of the default table, so the shortest a match can be is known.
    bool allDefault_ = false;
    // For each row, the fewest units its matches take (none known for a row not in the default
    // table); and the rows in the order of those counts.
    std::vector<std::size_t> shortest_;
    std::vector<std::size_t> rowsByShortest_;
    Pattern assignment_;
};

}  // namespace tarnwick
