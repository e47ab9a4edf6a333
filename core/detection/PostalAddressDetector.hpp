#pragma once
// Pieces of a postal address that one line shows: street lines in English, continental, Germanic
// and French styles, UK postcodes, US state and ZIP code, and a Polish-style postcode with its town.

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/detection/GuidedSearch.hpp"
#include "core/document/DetectorContracts.hpp"
#include "core/document/Pattern.hpp"

namespace tarnwick {

class PostalAddressDetector final : public Detector {
public:
    struct Fields {
        std::u16string identifier = u"rules.address";
        CategorySet categories{EntityCategory::address};
        Pattern englishStreet = defaultEnglishStreet();
        Pattern continentalStreet = defaultContinentalStreet();
        Pattern germanicStreet = defaultGermanicStreet();
        Pattern frenchStreet = defaultFrenchStreet();
        Pattern ukPostcode = defaultUKPostcode();
        Pattern usStateZip = defaultUSStateZip();
        Pattern polishPostcode = defaultPolishPostcode();
    };

    PostalAddressDetector() : PostalAddressDetector(Fields{}) {}
    explicit PostalAddressDetector(Fields fields);

    std::u16string_view identifier() const override { return fields_.identifier; }
    CategorySet categories() const override { return fields_.categories; }
    // All matches of each pattern in field order, each pattern's in text order; overlaps are kept.
    std::vector<Detection> detect(std::u16string_view text) const override;

    const Fields& fields() const { return fields_; }

    static const Pattern& defaultEnglishStreet();
    static const Pattern& defaultContinentalStreet();
    static const Pattern& defaultGermanicStreet();
    static const Pattern& defaultFrenchStreet();
    static const Pattern& defaultUKPostcode();
    static const Pattern& defaultUSStateZip();
    static const Pattern& defaultPolishPostcode();

    // The UK postcode pattern's match at `at`, worked out from the ASCII units around it.
    static guided::HandMatch ukPostcodeAt(std::u16string_view text, std::size_t at);

private:
    Fields fields_;
    // Whether each field, and every field, holds its built-in pattern, whose shortcuts then apply.
    std::array<bool, 7> builtIn_{};
    bool allBuiltIn_ = true;
};

}  // namespace tarnwick
