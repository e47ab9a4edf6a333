#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace tarnwick {

// A range of UTF-16 code units in some text.
struct Span {
    std::int64_t location = 0;
    std::int64_t length = 0;

    constexpr std::int64_t end() const { return location + length; }
    // Each starts before the other ends; empty or touching spans do not overlap.
    constexpr bool overlaps(const Span& other) const {
        return other.location < end() && location < other.end();
    }
    constexpr bool contains(const Span& other) const {
        return other.location >= location && other.end() <= end();
    }
    // Half-open range form for diagnostics, e.g. "3..<7".
    std::string description() const;

    friend constexpr bool operator==(const Span&, const Span&) = default;
};

}  // namespace tarnwick

template <>
struct std::hash<tarnwick::Span> {
    std::size_t operator()(const tarnwick::Span& s) const noexcept {
        std::size_t h = std::hash<std::int64_t>{}(s.location);
        return h ^ (std::hash<std::int64_t>{}(s.length) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    }
};
