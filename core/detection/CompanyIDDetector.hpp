#pragma once
// Registration and tax numbers of businesses: EU VAT numbers, Polish NIP, REGON and KRS, UK company
// numbers, US EINs and German commercial register numbers.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/detection/GuidedSearch.hpp"
#include "core/detection/RuleDetector.hpp"
#include "core/document/DetectorContracts.hpp"
#include "core/document/Pattern.hpp"

namespace tarnwick {

class CompanyIDDetector final : public RuleDetector {
public:
    CompanyIDDetector();

    // Eight passes (VAT, NIP, labelled NIP, REGON, KRS, UK company, EIN, commercial register),
    // with detections inside another one's span dropped.
    std::vector<Detection> detect(std::u16string_view text) const override;

    const Pattern& vat() const { return vat_; }
    // A VAT or tax label ending right at the end of the searched window.
    const Pattern& vatKeyword() const { return vatKeyword_; }
    const Pattern& nip() const { return nip_; }
    const Pattern& nipLabelled() const { return nipLabelled_; }
    const Pattern& regon() const { return regon_; }
    const Pattern& krs() const { return krs_; }
    const Pattern& ukCompany() const { return ukCompany_; }
    const Pattern& ein() const { return ein_; }
    const Pattern& handelsregister() const { return handelsregister_; }
    // The built-in VAT pattern's match at `at`, worked out from the ASCII units around it.
    static guided::HandMatch vatAt(std::u16string_view text, std::size_t at);

private:
    Pattern vat_;
    Pattern vatKeyword_;
    Pattern nip_;
    Pattern nipLabelled_;
    Pattern regon_;
    Pattern krs_;
    Pattern ukCompany_;
    Pattern ein_;
    Pattern handelsregister_;
    // Whether each pass has its built-in pattern, which the start tests are made for; asked once.
    enum Pass { vatPass, nipPass, nipLabelledPass, regonPass, krsPass, ukCompanyPass, einPass, registerPass, passes };
    std::array<bool, passes> builtIn_ = {};
};

}  // namespace tarnwick
