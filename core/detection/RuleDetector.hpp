#pragma once
// What every rule detector carries: its identifier, which becomes the source of its detections,
// and the categories it can report.

#include <string>
#include <string_view>

#include "core/document/DetectorContracts.hpp"

namespace tarnwick {

class RuleDetector : public Detector {
public:
    std::u16string_view identifier() const override { return identifier_; }
    CategorySet categories() const override { return categories_; }

protected:
    RuleDetector(std::u16string identifier, CategorySet categories)
        : identifier_(std::move(identifier)), categories_(categories) {}

    std::u16string identifier_;
    CategorySet categories_;
};

}  // namespace tarnwick
