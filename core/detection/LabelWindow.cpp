#include "core/detection/LabelWindow.hpp"

namespace tarnwick {

bool labelBefore(const Pattern& label, std::u16string_view text, std::size_t position, std::size_t width) {
    position = std::min(position, text.size());
    const std::size_t start = position > width ? position - width : 0;
    // The text ends at `position`; transparent bounds let look-behind and \b see before `start`.
    Pattern::Matcher matcher = label.matcher(text.substr(0, position));
    matcher.setRegion(start, position);
    matcher.useTransparentBounds(true);
    return matcher.find();
}

bool containsAsciiDigit(std::u16string_view text) {
    return std::any_of(text.begin(), text.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

}  // namespace tarnwick
