#pragma once
// The small badge on a file's icon: a progress ring while the file waits or is scanned, then a
// symbol or a dot that tells what is left to do with it.

#include <memory>

#include <QWidget>

#include "Tarnwick/shell/ModelWatch.hpp"
#include "app/FileItem.hpp"

class QVariantAnimation;

namespace tarnwick {

class StatusBadge : public QWidget {
public:
    enum class Look { ring, failed, exported, uncheckedContent, unreviewed, nothing };

    static constexpr int side = 14;

    explicit StatusBadge(std::shared_ptr<FileItem> item, QWidget* parent = nullptr);
    ~StatusBadge() override;

    static Look lookOf(const FileItem& item);
    Look look() const { return lookOf(*item_); }
    // The progress as drawn, which follows the item's over a short animation.
    double shownProgress() const { return shown_; }

    QSize sizeHint() const override { return {side, side}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh(bool animate);

    std::shared_ptr<FileItem> item_;
    double shown_ = 0;
    QVariantAnimation* animation_;
    ModelWatch<FileItem::Field> watch_;
};

}  // namespace tarnwick
