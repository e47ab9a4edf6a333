#pragma once
// Small builders shared by the preview tests.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/document/Records.hpp"
#include "core/preview/DocumentOutline.hpp"

namespace tarnwick::preview_testing {

inline Segment segment(std::int64_t id, std::u16string text, std::optional<std::u16string> location = std::nullopt) {
    Segment s;
    s.id = id;
    s.text = std::move(text);
    s.location = std::move(location);
    return s;
}

// Segments 1, 2, ... with the given location labels and texts "s1", "s2", ...
inline std::vector<Segment> labelled(const std::vector<std::optional<std::u16string>>& labels) {
    std::vector<Segment> out;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const auto id = static_cast<std::int64_t>(i + 1);
        out.push_back(segment(id, u"s" + std::u16string(1, static_cast<char16_t>(u'0' + id % 10)), labels[i]));
    }
    return out;
}

using Block = DocumentOutline::Block;

}  // namespace tarnwick::preview_testing
