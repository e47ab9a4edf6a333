#pragma once
// Pure check functions on matched texts. None of them throws or keeps state; malformed input gives false.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// The letters, marks and numbers of `text` (general categories L, M, N), in order, unchanged.
std::u16string alphanumericKey(std::u16string_view text);

namespace Validators {

// Values of the ASCII digits in `text`, in order; everything else is skipped.
std::vector<int> digits(std::u16string_view text);
// alphanumericKey, then upper-cased.
std::u16string normalized(std::u16string_view text);
// Luhn mod-10 check; fewer than two digits fail.
bool luhn(const std::vector<int>& digits);
inline bool luhn(std::u16string_view text) { return luhn(digits(text)); }

// ---- Payment cards, IBANs and IP addresses ----

enum class CardBrand : std::uint8_t { visa, mastercard, amex, discover, jcb, diners, unionPay, maestro };

// The display name ("Visa", "American Express", ...).
std::u16string_view rawValue(CardBrand brand);
// Exactly one of the eight display names, case-sensitive.
std::optional<CardBrand> cardBrandFromRawValue(std::u16string_view raw);

// The brand that claims a number of 12 to 19 ASCII digits, decided by its leading digits and length.
std::optional<CardBrand> cardBrand(const std::vector<int>& digits);
inline std::optional<CardBrand> cardBrand(std::u16string_view text) { return cardBrand(digits(text)); }
// A brand claims it and the Luhn check passes.
bool isValidCard(std::u16string_view text);

// Full IBAN length by country code ("DE" -> 22); nothing for a country without IBANs.
std::optional<int> ibanLength(std::u16string_view countryCode);
// Letters and digits only, upper-cased; country length and ISO 7064 mod 97-10 check digits.
bool isValidIBAN(std::u16string_view text);

// Four dot-separated decimal parts 0-255, without leading zeros.
bool isValidIPv4(std::u16string_view text);
// Textual IPv6 with optional "::" compression, zone suffix and dotted-quad tail.
bool isValidIPv6(std::u16string_view text);

}  // namespace Validators
}  // namespace tarnwick
