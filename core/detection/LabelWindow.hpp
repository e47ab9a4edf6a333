#pragma once
// Labels written right before a value ("Tel.: ", "SSN "), looked for in a short window.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>

#include "core/detection/GuidedSearch.hpp"
#include "core/document/Pattern.hpp"

namespace tarnwick {

// True when `label` matches somewhere in the `width` code units of `text` before `position`.
// The window ends the searched text, so "$" in `label` means "right before the value". Word
// boundaries at the window's start look at the character before it, so the tail of a longer word
// ("Hotel") never passes for a label ("tel").
bool labelBefore(const Pattern& label, std::u16string_view text, std::size_t position, std::size_t width);

// The same, with `label` tried only where `mayStart(window, at)` holds, which it must wherever a
// match of `label` can start; such a label must not use "^", "\A" or "\G". The test is asked at
// every position of the window, so it is inlined here rather than called through a pointer.
template <typename MayStart>
bool labelBefore(const Pattern& label, std::u16string_view text, std::size_t position, std::size_t width,
                 MayStart&& mayStart) {
    if (guided::plainSearch()) return labelBefore(label, text, position, width);
    position = std::min(position, text.size());
    const std::size_t start = position > width ? position - width : 0;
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

// At least one of U+0030...U+0039 in `text`.
bool containsAsciiDigit(std::u16string_view text);

}  // namespace tarnwick
