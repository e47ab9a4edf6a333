#pragma once
// What the Word page is told to draw: the highlight of each finding, the placeholders of a masked
// copy and the extra text for what the page does not show, all in page coordinates, as compact
// JSON with sorted keys.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/document/Span.hpp"
#include "core/preview/HighlightMarks.hpp"
#include "core/preview/RenderedPage.hpp"

namespace tarnwick {

struct RenderedPageDecoration {
    struct Extra {
        struct Run {
            std::int64_t start = 0;
            std::int64_t length = 0;
            std::string role;
            friend bool operator==(const Run&, const Run&) = default;
        };
        std::u16string text;
        std::vector<Run> runs;
        friend bool operator==(const Extra&, const Extra&) = default;
    };

    struct Mark {
        std::int64_t f = 0;             // finding id
        std::u16string e;               // entity id
        std::string c;                  // look class
        std::optional<std::u16string> t;  // title
        std::vector<Span> r;            // page ranges
        friend bool operator==(const Mark&, const Mark&) = default;
    };

    using Look = std::function<std::string(const HighlightMark&)>;
    using Title = std::function<std::optional<std::u16string>(const HighlightMark&)>;

    std::optional<Extra> extra;
    std::vector<Mark> marks;
    std::vector<Span> placeholders;

    // Marks and placeholders the page cannot place are left out.
    static RenderedPageDecoration make(const RenderedPage& page, const std::vector<HighlightMark>& marks,
                                       const std::map<std::int64_t, std::vector<Span>>& placeholders,
                                       const Look& look, const Title& title);
    // "unsure" for a low-confidence mark, else "masked": the classes the Word-page canvas sends.
    static std::string canvasLook(const HighlightMark& mark);

    // Compact, sorted keys. Unpaired surrogates become U+FFFD, so one bad unit cannot cost the
    // page every highlight; U+2028 and U+2029 are escaped so that the text is also a script literal.
    std::string json() const;
    // The page call that hands the decoration over: tarnwick.decorate(<json>).
    std::string script() const;

    friend bool operator==(const RenderedPageDecoration&, const RenderedPageDecoration&) = default;
};

}  // namespace tarnwick
