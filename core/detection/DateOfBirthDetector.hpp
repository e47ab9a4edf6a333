#pragma once
// Dates written right after a birth keyword ("DOB", "born on", "geboren", "data urodzenia", "né le"
// and their kin); reports the date alone.

#include <string>
#include <string_view>
#include <vector>

#include "core/document/DetectorContracts.hpp"
#include "core/document/Pattern.hpp"

namespace tarnwick {

class DateOfBirthDetector final : public Detector {
public:
    DateOfBirthDetector();

    std::u16string_view identifier() const override { return identifier_; }
    CategorySet categories() const override { return categories_; }
    std::vector<Detection> detect(std::u16string_view text) const override;

private:
    std::u16string identifier_ = u"rules.dateOfBirth";
    CategorySet categories_{EntityCategory::dateOfBirth};
    Pattern pattern_;
};

}  // namespace tarnwick
