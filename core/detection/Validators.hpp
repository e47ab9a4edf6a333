#pragma once
// Pure check functions on matched texts. None of them throws or keeps state; malformed input gives false.

#include <cstdint>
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

}  // namespace Validators
}  // namespace tarnwick
