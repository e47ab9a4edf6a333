#include "core/detection/Validators.hpp"


#include "core/document/Unicode.hpp"

namespace tarnwick {

std::u16string alphanumericKey(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t n = 0;
        const char32_t c = unicode::scalarAt(text, i, &n);
        if (unicode::isAlphabeticCategory(c) || unicode::isMark(c) || unicode::isNumberCategory(c))
            out.append(text.substr(i, n));
        i += n;
    }
    return out;
}

namespace Validators {

std::vector<int> digits(std::u16string_view text) {
    std::vector<int> out;
    out.reserve(text.size());
    for (char16_t c : text)
        if (c >= u'0' && c <= u'9') out.push_back(c - u'0');
    return out;
}

std::u16string normalized(std::u16string_view text) { return unicode::uppercased(alphanumericKey(text)); }

bool luhn(const std::vector<int>& digits) {
    if (digits.size() < 2) return false;
    int total = 0;
    bool doubled = false;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        int d = *it;
        if (doubled) {
            d *= 2;
            if (d > 9) d -= 9;
        }
        total += d;
        doubled = !doubled;
    }
    return total % 10 == 0;
}

}  // namespace Validators
}  // namespace tarnwick
