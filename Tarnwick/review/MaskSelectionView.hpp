#pragma once
// Placeholder until this view is built.

#include <functional>
#include <string>
#include <QWidget>
#include "app/AppModel.hpp"

namespace tarnwick {

class MaskSelectionView : public QWidget {
public:
    MaskSelectionView(AppModel&, std::u16string, std::function<void()>, QWidget* parent = nullptr) : QWidget(parent) {}

};

}  // namespace tarnwick
