#pragma once
// Placeholder until this view is built.

#include <QWidget>
#include "Tarnwick/shell/Desktop.hpp"

namespace tarnwick {

class DetailView : public QWidget {
public:
    DetailView(Desktop&, QWidget* parent = nullptr) : QWidget(parent) {}

};

}  // namespace tarnwick
