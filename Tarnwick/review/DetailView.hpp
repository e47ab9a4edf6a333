#pragma once
// The centre column: for the file selected in the list, by its status, a prompt to select one,
// the scanning progress, the review canvas, or why the file could not be opened.

#include <memory>
#include <string>

#include <QWidget>

#include "Tarnwick/shell/Desktop.hpp"
#include "Tarnwick/shell/ModelWatch.hpp"

namespace tarnwick {

class DetailView : public QWidget {
public:
    enum class Shown { none, scanning, review, failed };

    DetailView(Desktop& desktop, QWidget* parent = nullptr);

    Shown shown() const { return shown_; }
    // The view for the current state (an EmptyStateView, ScanningView or ReviewCanvas).
    QWidget* current() const { return current_; }

private:
    void evaluate();

    Desktop& desktop_;
    Shown shown_ = Shown::none;
    // What the current view was made for: the state, the file and, when failed, the message.
    std::optional<std::string> shownKey_;
    QWidget* current_ = nullptr;
    std::shared_ptr<FileItem> watched_;
    ModelWatch<AppModel::Field> modelWatch_;
    ModelWatch<FileItem::Field> itemWatch_;
};

}  // namespace tarnwick
