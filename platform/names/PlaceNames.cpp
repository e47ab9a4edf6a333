#include "platform/names/PlaceNames.hpp"

#include <unordered_set>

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

}  // namespace

bool contains(std::u16string_view lowerNFCName) { return names().count(lowerNFCName) != 0; }

}  // namespace tarnwick::PlaceNames
