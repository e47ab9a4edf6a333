#pragma once
// A centred symbol with a title, an optional description and an optional action button: what the
// review pane shows when there is no document to show.

#include <functional>
#include <string>

#include <QWidget>

class QLabel;
class QPushButton;

namespace tarnwick {

class EmptyStateView : public QWidget {
public:
    // Title and description are shown as they are.
    EmptyStateView(const std::string& symbol, const QString& title, const QString& description,
                   QWidget* parent = nullptr);

    void addAction(const QString& title, std::function<void()> action);

    QLabel& title() { return *title_; }
    QLabel& description() { return *description_; }
    // Null until an action is added.
    QPushButton* button() { return button_; }

private:
    QLabel* title_;
    QLabel* description_;
    QPushButton* button_ = nullptr;
};

}  // namespace tarnwick
