#pragma once
// Phone numbers found by libphonenumber's matcher, which checks each candidate against the
// numbering plan of its country. Street addresses have no such recogniser here: the address
// rules find them, and this detector reports none.

#include <string>
#include <string_view>
#include <vector>

#include "core/document/DetectorContracts.hpp"
#include "model/ModelLocator.hpp"

namespace tarnwick {

class PhoneDataDetector final : public Detector {
public:
    static constexpr std::u16string_view defaultIdentifier = u"apple.dataDetector";
    static constexpr double confidence = 0.85;
    // Fewer digits than this make no phone number; such texts never reach the matcher.
    static constexpr std::size_t minimumDigits = 7;
    static constexpr const char* fallbackRegion = "US";

    // `region`: the country assumed for numbers written without a country code (ISO 3166 two
    // letters); the territory of the process locale when empty.
    explicit PhoneDataDetector(std::string region = {},
                               std::u16string identifier = std::u16string(defaultIdentifier),
                               CategorySet categories = {EntityCategory::phone, EntityCategory::address});

    // The territory of the locale that LC_ALL, LC_CTYPE or LANG names (the first one set), as in
    // "en_GB.UTF-8"; the fallback region when it names none.
    static std::string localeRegion(const Environment& environment);

    std::u16string_view identifier() const override { return identifier_; }
    CategorySet categories() const override { return categories_; }
    // The matcher's numbers of at least seven digits, in text order.
    std::vector<Detection> detect(std::u16string_view text) const override;

    const std::string& region() const { return region_; }

private:
    std::string region_;
    std::u16string identifier_;
    CategorySet categories_;
};

}  // namespace tarnwick
