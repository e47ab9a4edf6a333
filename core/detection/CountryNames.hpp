#pragma once
// Country and region names in several languages, and the comparison key of terms.

#include <string>
#include <string_view>
#include <unordered_set>

namespace tarnwick {

namespace CountryNames {

// Lower-case names in NFC, so that canonically equivalent spellings are the same key.
const std::unordered_set<std::u16string>& names();
// True when `text`, trimmed of spaces and ,;:()"'“” and with one trailing full stop allowed,
// is a name of the list (at most 40 characters).
bool contains(std::u16string_view text);

}  // namespace CountryNames

// Trimmed of whitespace and punctuation, lower-cased, whitespace runs joined by one space, in NFC:
// "  ACME   Inc. " and "acme inc" share the key "acme inc".
std::u16string normalizedTermKey(std::u16string_view text);

}  // namespace tarnwick
