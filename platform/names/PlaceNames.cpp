#include "platform/names/PlaceNames.hpp"

#include <unordered_set>

#include "core/detection/CountryNames.hpp"

namespace tarnwick::PlaceNames {

namespace {

// Views into the generated text: built once, never copied.
const std::unordered_set<std::u16string_view>& names() {
    static const std::unordered_set<std::u16string_view> set = [] {
        std::unordered_set<std::u16string_view> out;
        const std::u16string_view text = place_names::text();
        out.reserve(16384);
        for (std::size_t start = 0; start < text.size();) {
            std::size_t end = text.find(u'\n', start);
            if (end == std::u16string_view::npos) end = text.size();
            if (end > start) out.insert(text.substr(start, end - start));
            start = end + 1;
        }
        return out;
    }();
    return set;
}

std::u16string_view firstWord(std::u16string_view name) {
    const std::size_t end = name.find_first_of(u" -");
    return end == std::u16string_view::npos ? name : name.substr(0, end);
}

// Views too: the country names live as long as the program.
const std::unordered_set<std::u16string_view>& firstWords() {
    static const std::unordered_set<std::u16string_view> set = [] {
        std::unordered_set<std::u16string_view> out;
        for (const std::u16string_view name : names()) out.emplace(firstWord(name));
        for (const std::u16string& name : CountryNames::names()) out.emplace(firstWord(name));
        return out;
    }();
    return set;
}

}  // namespace

bool beginsSomeName(std::u16string_view lowerNFCWord) {
    return firstWords().count(lowerNFCWord) != 0;
}

bool contains(std::u16string_view lowerNFCName) { return names().count(lowerNFCName) != 0; }

}  // namespace tarnwick::PlaceNames
