#pragma once
// Exact conversions of JSON numbers: a value the target type cannot hold is refused, never wrapped.

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

namespace tarnwick::json_numbers {

// A whole number within the range of T; nothing for any other value.
template <typename T>
std::optional<T> exactInteger(const nlohmann::json& value) {
    using Limits = std::numeric_limits<T>;
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(Limits::max())) return std::nullopt;
        return static_cast<T>(v);
    }
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if (v < static_cast<std::int64_t>(Limits::min()) || v > static_cast<std::int64_t>(Limits::max())) return std::nullopt;
        return static_cast<T>(v);
    }
    if (value.is_number_float()) {
        const double v = value.get<double>();
        if (!std::isfinite(v) || std::trunc(v) != v) return std::nullopt;
        if (v < static_cast<double>(Limits::min()) || v > static_cast<double>(Limits::max())) return std::nullopt;
        return static_cast<T>(v);
    }
    return std::nullopt;
}

// A number within the finite range of float (rounded to the nearest float); nothing otherwise.
inline std::optional<float> finiteFloat(const nlohmann::json& value) {
    if (!value.is_number()) return std::nullopt;
    const double v = value.get<double>();
    if (!std::isfinite(v) || std::fabs(v) > static_cast<double>(std::numeric_limits<float>::max())) return std::nullopt;
    return static_cast<float>(v);
}

}  // namespace tarnwick::json_numbers
