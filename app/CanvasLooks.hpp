#pragma once
// What the document canvases draw and how: the shared content record, the review state, the look
// of each highlight with its colours and tooltip, the styling of canvas text by role, and the
// blink that draws attention to a highlight. Colours and underlines are tokens the views map to
// their toolkit; lengths are pixels.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "app/FileItem.hpp"
#include "app/MainQueue.hpp"
#include "core/document/SheetGrid.hpp"
#include "core/preview/CanvasTable.hpp"
#include "core/preview/CanvasText.hpp"
#include "core/preview/HighlightMarks.hpp"

namespace tarnwick {

// Colours the canvases use. The fixed ones have sRGB values below; the label and text colours
// are the desktop's own; the placeholder colours have a light and a dark variant.
enum class ColorToken : std::uint8_t {
    ink,
    maskedFill,
    unsureFill,
    emphasisFill,
    text,
    secondaryLabel,
    tertiaryLabel,
    quaternaryLabel,
    placeholder,
    placeholderChip,
};

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The sRGB value of a fixed colour, or of a placeholder colour in the light or dark variant;
// nothing for the desktop's own colours.
std::optional<Rgb> colorValue(ColorToken color, bool dark = false);

enum class UnderlineStyle : std::uint8_t { none, dotted, dashed };

// The attributes a look gives a stretch of text; absent ones are not set.
struct TextAttributes {
    std::optional<ColorToken> background;
    std::optional<ColorToken> foreground;
    UnderlineStyle underline = UnderlineStyle::none;
    std::optional<ColorToken> underlineColor;
    friend bool operator==(const TextAttributes&, const TextAttributes&) = default;
};

enum class TextAttribute : std::uint8_t { background, underlineStyle, underlineColor };

// The review state a canvas draws.
struct HighlightState {
    std::set<std::u16string> excluded;
    std::optional<std::u16string> hoveredEntityID;
    std::optional<std::u16string> selectedEntityID;
    std::optional<ReviewFocus::Request> request;
    friend bool operator==(const HighlightState&, const HighlightState&) = default;
};

struct HighlightLook {
    HighlightStyle style = HighlightStyle::masked;
    bool emphasized = false;

    // Kept when the entity is excluded, else unsure when not confident, else masked; emphasized
    // when its entity is hovered or selected.
    static HighlightLook of(const HighlightMark& mark, const HighlightState& state);

    // The box colour for canvases that draw boxes; none for a kept look at rest.
    std::optional<ColorToken> fillColor() const;
    TextAttributes textAttributes() const;
    // What a text canvas clears from a highlight's range before it applies a new look.
    static constexpr std::array<TextAttribute, 3> clearedAttributeKeys{
        TextAttribute::background, TextAttribute::underlineStyle, TextAttribute::underlineColor};

    friend bool operator==(const HighlightLook&, const HighlightLook&) = default;
};

// "People: will become [PERSON_1]. Click to change." and its unsure and kept forms.
std::string highlightTooltip(const Entity* entity, const std::optional<std::u16string>& placeholder, HighlightStyle style);

enum class FontWeight : std::uint8_t { regular, medium, semibold };

// How canvas text of one role is set: the system font at `fontSize` pixels.
struct RoleStyle {
    double fontSize = 14;
    FontWeight weight = FontWeight::regular;
    ColorToken color = ColorToken::text;
    double lineHeightMultiple = 1.2;
    double spacingBefore = 0;
    double spacingAfter = 0;
    std::optional<double> kerning;
    // Left-aligned tab stops.
    std::vector<double> tabStops;
    double headIndent = 0;
    friend bool operator==(const RoleStyle&, const RoleStyle&) = default;
};

RoleStyle roleStyle(CanvasText::Role role);

// Drawn by the Word-page canvas; made by the canvas builder.
struct WordPageSource;

// What a canvas shows. Canvases redraw only when the key differs from the one they last drew.
struct CanvasContent {
    struct Text {
        CanvasText text;
    };
    struct Table {
        std::vector<CanvasTable> tables;
        std::map<std::int64_t, std::u16string> texts;
        // Column widths per table.
        std::vector<std::vector<double>> widths;
    };
    struct Pdf {
        std::filesystem::path file;
    };
    struct Image {
        std::filesystem::path file;
    };
    struct Message {
        std::string text;
    };
    struct WordPage {
        std::shared_ptr<const WordPageSource> source;
    };
    using Body = std::variant<Text, Table, Pdf, Image, Message, WordPage>;

    Body body;
    // The original view's highlights, in finding order.
    std::vector<HighlightMark> marks;
    // By finding id, for PDF pages and images.
    std::map<std::int64_t, std::vector<PageRegion>> regions;
    // Placeholders in each segment of a masked copy.
    std::map<std::int64_t, std::vector<Span>> placeholders;
    std::string key;
    // The width at which Word and OpenDocument text is laid out.
    std::optional<double> pageWidth;
    // Why a Word file is shown as text rather than as pages, when the pages were ruled out.
    std::optional<std::string> wordPageReason;
};

// The calls a canvas makes back, on the owning thread. `view` is the canvas's own widget, for
// the popover's anchor.
struct CanvasCallbacks {
    std::function<void(std::int64_t findingID, void* view, Rect rect)> activate;
    std::function<void(const std::u16string& text, void* view, Rect rect)> selectText;
    std::function<void(const std::optional<std::u16string>& entityID)> hover;
};

// The blink of a highlight: on, off, on, off at 0, 0.2, 0.4 and 0.6 s on the main queue; a newer
// flash silences what is left of an older one, and nothing runs once the flasher is gone.
class Flasher {
public:
    // `queue` must outlive the steps' delays.
    explicit Flasher(MainQueue& queue) : queue_(queue) {}
    void flash(std::function<void(bool on)> step);

private:
    MainQueue& queue_;
    std::shared_ptr<std::int64_t> generation_ = std::make_shared<std::int64_t>(0);
};

}  // namespace tarnwick
