#pragma once
// Dates written right after a birth keyword ("DOB", "born on", "geboren", "data urodzenia", "né le"
// and their kin); reports the date alone.

#include <string>
#include <string_view>
#include <vector>

#include "core/detection/RuleDetector.hpp"
#include "core/document/DetectorContracts.hpp"
#include "core/document/Pattern.hpp"

namespace tarnwick {

class DateOfBirthDetector final : public RuleDetector {
public:
    DateOfBirthDetector();

    std::vector<Detection> detect(std::u16string_view text) const override;

private:
    Pattern pattern_;
};

}  // namespace tarnwick
