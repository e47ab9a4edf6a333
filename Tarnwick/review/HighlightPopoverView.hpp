#pragma once
// Placeholder until this view is built.

#include <functional>
#include <memory>
#include <string>
#include <QWidget>
#include "app/AppModel.hpp"

namespace tarnwick {

class HighlightPopoverView : public QWidget {
public:
    HighlightPopoverView(AppModel&, std::shared_ptr<FileItem>, std::u16string, std::function<void()>, QWidget* parent = nullptr) : QWidget(parent) {}

};

}  // namespace tarnwick
