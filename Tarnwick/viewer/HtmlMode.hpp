#pragma once
// Placeholder until the web mode is built: no web view, so the file viewer falls back at once.

#include <filesystem>
#include <functional>

#include <QWidget>

#include "Tarnwick/shell/Desktop.hpp"

namespace tarnwick::HtmlMode {

// The sanitised page of `file` in a locked-down web view, or nothing when web views can't be used
// here; `fallback` runs later when the view fails (its content process ended, say).
inline QWidget* make(Desktop&, const std::filesystem::path& /*file*/, std::function<void()> /*fallback*/,
                     QWidget* /*parent*/) {
    return nullptr;
}

}  // namespace tarnwick::HtmlMode
