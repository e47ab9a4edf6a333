#pragma once
// One row of the file list: the file's icon with its status badge, its name and its status line.

#include <memory>

#include <QWidget>

#include "Tarnwick/shell/ModelWatch.hpp"
#include "app/FileItem.hpp"

namespace tarnwick {

class StatusBadge;

// One line of plain text, shortened with "…" where it does not fit.
class ElidedLabel : public QWidget {
public:
    ElidedLabel(Qt::TextElideMode mode, QWidget* parent = nullptr);
    void setText(const QString& text);
    const QString& text() const { return text_; }
    QString shownText() const;
    void setColor(const QColor& color);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::TextElideMode mode_;
    QString text_;
    QColor color_;
};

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
