#pragma once
// Names of regions and towns in several languages (ISO 3166-2 subdivisions and a gazetteer of
// cities), for telling a place from other capitalised words.

#include <string_view>

namespace tarnwick {

namespace PlaceNames {

// `lowerNFCName` is lower-cased (root locale) and in NFC; exact match.
bool contains(std::u16string_view lowerNFCName);
// Some name of this list or of the country names begins with this word (lower case, NFC), up to a
// blank or hyphen: most capitalised words need no further look-up.
bool beginsSomeName(std::u16string_view lowerNFCWord);

}  // namespace PlaceNames

namespace place_names {
// The generated list: lower-case NFC names, one per line, sorted by code point.
std::u16string_view text();
}  // namespace place_names

}  // namespace tarnwick
