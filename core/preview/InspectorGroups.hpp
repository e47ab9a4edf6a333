#pragma once
// The inspector's groups of detected items (unsure ones first, then one group per category) and
// the summary line above them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/EntityCategory.hpp"
#include "core/scanning/ScanResult.hpp"

namespace tarnwick {

struct DetectionGroup {
    struct Kind {
        // No category: the unsure group.
        std::optional<EntityCategory> category;

        static Kind unsure() { return Kind{}; }
        static Kind of(EntityCategory c) { return Kind{c}; }
        bool isUnsure() const { return !category; }
        std::string_view id() const;
        std::string_view title() const;
        std::string_view symbolName() const;
        friend bool operator==(const Kind&, const Kind&) = default;
    };

    Kind kind;
    std::vector<std::u16string> entityIDs;

    std::string_view id() const { return kind.id(); }
    static std::vector<DetectionGroup> groups(const std::vector<Entity>& entities);

    friend bool operator==(const DetectionGroup&, const DetectionGroup&) = default;
};

struct ReviewSummary {
    static std::string text(std::int64_t masked, std::int64_t total);
};

}  // namespace tarnwick
