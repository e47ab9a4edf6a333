#pragma once
// One row of the file list: the file's icon with its status badge, its name and its status line.

#include <memory>

#include <QWidget>

#include "Tarnwick/shell/ElidedLabel.hpp"
#include "Tarnwick/shell/ModelWatch.hpp"
#include "app/FileItem.hpp"

namespace tarnwick {

class StatusBadge;

class FileRow : public QWidget {
public:
    explicit FileRow(std::shared_ptr<FileItem> item, QWidget* parent = nullptr);
    ~FileRow() override;

    const std::shared_ptr<FileItem>& item() const { return item_; }
    StatusBadge& badge() { return *badge_; }
    ElidedLabel& nameLabel() { return *name_; }
    ElidedLabel& statusLabel() { return *status_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void placeBadge();

    std::shared_ptr<FileItem> item_;
    QWidget* icon_;
    StatusBadge* badge_;
    ElidedLabel* name_;
    ElidedLabel* status_;
    ModelWatch<FileItem::Field> watch_;
};

}  // namespace tarnwick
