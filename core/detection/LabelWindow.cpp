#include "core/detection/LabelWindow.hpp"

#include <algorithm>
#include <optional>

#include "core/detection/GuidedSearch.hpp"

namespace tarnwick {

bool labelBefore(const Pattern& label, std::u16string_view text, std::size_t position, std::size_t width,
                 bool (*mayStart)(std::u16string_view, std::size_t)) {
    position = std::min(position, text.size());
    const std::size_t start = position > width ? position - width : 0;
    if (mayStart && !guided::plainSearch()) {
        // A search tries each position of the window, stepping over whole characters from its start;
        // only those where a label can begin need a try.
        const std::u16string_view window = text.substr(0, position);
        std::optional<Pattern::Matcher> made;
        for (std::size_t at = start; at < position; ++at) {
            if (at > start && window[at] >= 0xDC00 && window[at] <= 0xDFFF && window[at - 1] >= 0xD800 &&
                window[at - 1] <= 0xDBFF)
                continue;
            if (!mayStart(window, at)) continue;
            if (!made) made.emplace(label.matcher(window));
            made->setRegion(at, position);
            made->useTransparentBounds(true);
            if (made->lookingAt()) return true;
        }
        return false;
    }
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
