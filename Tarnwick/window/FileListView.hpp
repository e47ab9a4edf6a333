#pragma once
// The sidebar of the review layout: the added files, one row each, bound to the model's selection,
// with a menu per row and a bar to add files or clear the list.

#include <memory>
#include <vector>

#include <QWidget>

#include "Tarnwick/shell/Desktop.hpp"
#include "Tarnwick/shell/ModelWatch.hpp"
#include "Tarnwick/window/ShowInFolder.hpp"

class QListWidget;
class QMenu;
class QPushButton;

namespace tarnwick {

class FileRow;

class FileListView : public QWidget {
public:
    FileListView(Desktop& desktop, RevealFiles reveal, QWidget* parent = nullptr);
    ~FileListView() override;

    QListWidget& list() { return *list_; }
    // The row showing the file with `id`, if listed.
    FileRow* row(const std::string& id) const;
    // The menu a row offers; the caller owns it.
    QMenu* contextMenu(const std::shared_ptr<FileItem>& item, QWidget* parent = nullptr);
    QPushButton& addButton() { return *add_; }
    QPushButton& clearButton() { return *clear_; }

private:
    void rebuild();
    void showSelection();
    void selectionChanged();

    Desktop& desktop_;
    RevealFiles reveal_;
    QListWidget* list_;
    QPushButton* add_;
    QPushButton* clear_;
    std::vector<std::string> shownIDs_;
    bool showing_ = false;
    ModelWatch<AppModel::Field> watch_;
};

}  // namespace tarnwick
