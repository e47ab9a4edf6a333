/*
 * Works out how highlights and canvas text look, leaving the drawing to the views.
 * HighlightLook::of reduces a mark and the review state to a style and an emphasis flag, and the
 * fill, text colour and underline follow from those two alone. Colours stay tokens until
 * colorValue turns the fixed ones into sRGB. Flasher works over time instead: its queued steps
 * compare a shared counter to learn whether a newer flash has begun.
 */
#include "app/CanvasLooks.hpp"

#include "core/document/Unicode.hpp"

namespace tarnwick {

std::optional<Rgb> colorValue(ColorToken color, bool dark) {
    switch (color) {
        case ColorToken::ink:
            return Rgb{23, 24, 28};
        case ColorToken::maskedFill:
            return Rgb{255, 226, 122};
        case ColorToken::unsureFill:
            return Rgb{232, 196, 64};
        case ColorToken::emphasisFill:
            return Rgb{255, 197, 61};
        case ColorToken::placeholder:
            return dark ? Rgb{185, 197, 240} : Rgb{30, 49, 112};
        case ColorToken::placeholderChip:
            return dark ? Rgb{39, 48, 79} : Rgb{228, 232, 244};
        // Named one by one rather than under a default, so a compiler that checks enum switches
        // can point out a token added later.
        case ColorToken::text:
        case ColorToken::secondaryLabel:
        case ColorToken::tertiaryLabel:
        case ColorToken::quaternaryLabel:
            break;
    }
    return std::nullopt;
}

// An empty hovered or selected ID never equals the mark's ID, so with nothing pointed at no mark
// is emphasized.
HighlightLook HighlightLook::of(const HighlightMark& mark, const HighlightState& state) {
    return HighlightLook{highlightStyle(!state.excluded.contains(mark.entityID), mark.isLowConfidence),
                         mark.entityID == state.hoveredEntityID || mark.entityID == state.selectedEntityID};
}

std::optional<ColorToken> HighlightLook::fillColor() const {
    switch (style) {
        case HighlightStyle::masked:
            return emphasized ? ColorToken::emphasisFill : ColorToken::maskedFill;
        case HighlightStyle::unsure:
            return emphasized ? ColorToken::emphasisFill : ColorToken::unsureFill;
        case HighlightStyle::kept:
            break;
    }
    return emphasized ? std::optional(ColorToken::quaternaryLabel) : std::nullopt;
}

// The masked and unsure fills are the same in light and dark, so the text on them takes the
// equally fixed ink. A kept look sets no foreground of its own.
TextAttributes HighlightLook::textAttributes() const {
    switch (style) {
        case HighlightStyle::masked:
            return {fillColor(), ColorToken::ink, UnderlineStyle::none, std::nullopt};
        case HighlightStyle::unsure:
            return {fillColor(), ColorToken::ink, UnderlineStyle::dotted, ColorToken::ink};
        case HighlightStyle::kept:
            break;
    }
    return {fillColor(), std::nullopt, UnderlineStyle::dashed, ColorToken::tertiaryLabel};
}

// Without an entity or placeholder the masked form reads "Detected: will become a placeholder.
// Click to change."
std::string highlightTooltip(const Entity* entity, const std::optional<std::u16string>& placeholder, HighlightStyle style) {
    const std::string title = entity ? std::string(tarnwick::title(entity->category)) : "Detected";
    const std::string replacement = placeholder ? unicode::toUtf8(*placeholder) : "a placeholder";
    switch (style) {
        case HighlightStyle::masked:
            return title + ": will become " + replacement + ". Click to change.";
        case HighlightStyle::unsure:
            return title + ": Tarnwick is less sure. Will become " + replacement + ". Click to change.";
        case HighlightStyle::kept:
            break;
    }
    return title + ": kept as is. Click to change.";
}

RoleStyle roleStyle(CanvasText::Role role) {
    RoleStyle style;
    switch (role) {
        case CanvasText::Role::heading:
            style.fontSize = 11;
            style.weight = FontWeight::semibold;
            style.color = ColorToken::secondaryLabel;
            style.spacingBefore = 22;
            style.spacingAfter = 8;
            style.kerning = 0.6;
            break;
        case CanvasText::Role::paragraph:
            style.spacingAfter = 10;
            break;
        case CanvasText::Role::fieldLabel:
            style.fontSize = 12.5;
            style.weight = FontWeight::medium;
            style.color = ColorToken::secondaryLabel;
            style.spacingAfter = 5;
            break;
        case CanvasText::Role::fieldValue:
            style.spacingAfter = 5;
            break;
        case CanvasText::Role::divider:
            style.fontSize = 6;
            style.spacingAfter = 14;
            break;
        case CanvasText::Role::tableRow:
            // Stops at 160, 320 and so on up to 1920.
            for (int i = 1; i <= 12; ++i) style.tabStops.push_back(160.0 * i);
            style.spacingAfter = 2;
            break;
    }
    return style;
}

// Each call raises the counter, and its steps run only while the counter still holds their number.
// If a second flash starts 0.3 s after the first, the counter goes from 1 to 2, so the first one's
// steps due at 0.4 and 0.6 s do nothing. The steps hold the counter weakly; owning it would keep
// them running after the flasher is gone.
void Flasher::flash(std::function<void(bool on)> step) {
    const std::int64_t generation = ++*generation_;
    const std::weak_ptr<std::int64_t> current = generation_;
    const bool values[] = {true, false, true, false};
    for (int i = 0; i < 4; ++i) {
        queue_.postAfter(0.2 * i, [current, generation, step, on = values[i]] {
            const auto now = current.lock();
            if (now && *now == generation) step(on);
        });
    }
}

}  // namespace tarnwick
