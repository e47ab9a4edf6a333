#pragma once
// Check digits of business registration and tax numbers: EU VAT numbers country by country,
// the Polish NIP and REGON. Pure functions; malformed input is simply not valid.

#include <cstdint>
#include <string_view>
#include <vector>

namespace tarnwick::Validators {

// Sum of digit × weight position by position, over the shorter of the two lists.
std::int64_t weightedSum(const std::vector<int>& digits, const std::vector<int>& weights);

// Ten digits, not all alike, weighted check digit mod 11.
bool isValidNIP(std::u16string_view text);
// Nine or fourteen digits, not all alike, weighted check digit mod 11 mod 10.
bool isValidREGON(std::u16string_view text);

// A country without a rule here gives `none`, which callers treat differently from `invalid`.
enum class VATChecksum : std::uint8_t { valid, invalid, none };

// A VAT number with its two-letter country prefix, separators allowed.
VATChecksum vatChecksum(std::u16string_view text);

}  // namespace tarnwick::Validators
