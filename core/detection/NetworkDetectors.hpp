#pragma once
// Rule detectors for e-mail addresses, web links and IP addresses.

#include <string>
#include <string_view>
#include <vector>

#include "core/detection/GuidedSearch.hpp"
#include "core/detection/RuleDetector.hpp"
#include "core/document/DetectorContracts.hpp"
#include "core/document/Pattern.hpp"

namespace tarnwick {

class EmailDetector final : public RuleDetector {
public:
    EmailDetector();
    EmailDetector(std::u16string identifier, CategorySet categories, Pattern pattern);

    std::vector<Detection> detect(std::u16string_view text) const override;

    const Pattern& pattern() const { return pattern_; }
    static const Pattern& defaultPattern();
    // The built-in pattern's match at `at`, worked out from the ASCII units around it.
    static guided::HandMatch addressAt(std::u16string_view text, std::size_t at);

private:
    Pattern pattern_;
};

class URLDetector final : public RuleDetector {
public:
    URLDetector();
    URLDetector(std::u16string identifier, CategorySet categories, Pattern pattern);

    std::vector<Detection> detect(std::u16string_view text) const override;

    const Pattern& pattern() const { return pattern_; }
    static const Pattern& defaultPattern();

private:
    Pattern pattern_;
    bool builtIn_ = false;  // the default pattern, for which the "://" / "www." pre-check is exact
};

class IPAddressDetector final : public RuleDetector {
public:
    IPAddressDetector();
    IPAddressDetector(std::u16string identifier, CategorySet categories, Pattern ipv4, Pattern ipv6);

    std::vector<Detection> detect(std::u16string_view text) const override;

    const Pattern& ipv4() const { return ipv4_; }
    const Pattern& ipv6() const { return ipv6_; }
    static const Pattern& defaultIPv4Pattern();
    // The built-in IPv4 pattern's match at `at`, worked out from the ASCII units around it.
    static guided::HandMatch ipv4At(std::u16string_view text, std::size_t at);
    static const Pattern& defaultIPv6Pattern();

private:
    Pattern ipv4_;
    Pattern ipv6_;
    bool builtIn_ = false;  // the default IPv6 pattern, whose dotted tail may fall back to a plain group
};

}  // namespace tarnwick
