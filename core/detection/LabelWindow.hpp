#pragma once
// Labels written right before a value ("Tel.: ", "SSN "), looked for in a short window.

#include <cstddef>
#include <string_view>

#include "core/document/Pattern.hpp"

namespace tarnwick {

// True when `label` matches somewhere in the `width` code units of `text` before `position`.
// The window ends the searched text, so "$" in `label` means "right before the value". Word
// boundaries at the window's start look at the character before it, so the tail of a longer word
// ("Hotel") never passes for a label ("tel"). `mayStart`, when given, holds wherever a match of
// `label` can start; such a label must not use "^", "\A" or "\G".
bool labelBefore(const Pattern& label, std::u16string_view text, std::size_t position, std::size_t width,
                 bool (*mayStart)(std::u16string_view, std::size_t) = nullptr);

// At least one of U+0030...U+0039 in `text`.
bool containsAsciiDigit(std::u16string_view text);

}  // namespace tarnwick
