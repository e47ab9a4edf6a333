#pragma once
// The file viewer's web mode: an HTML file, sanitised, in a locked-down web view that runs no
// script and loads nothing but the page itself (served through the program's own scheme, so a
// large page isn't cut off).

#include <filesystem>
#include <functional>

#include <QWidget>

#include "Tarnwick/shell/Desktop.hpp"

namespace tarnwick::HtmlMode {

// The bytes of an HTML file the web mode reads at most.
inline constexpr std::int64_t readLimit = 4'000'000;

// The sanitised page of `file` in a locked-down web view, or nothing when web views can't be used
// here; `fallback` runs later when the view fails (its content process ended, say).
QWidget* make(Desktop& desktop, const std::filesystem::path& file, std::function<void()> fallback, QWidget* parent);

}  // namespace tarnwick::HtmlMode
