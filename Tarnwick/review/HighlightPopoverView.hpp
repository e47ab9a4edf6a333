#pragma once
// The popover of one detected item: mask it or keep it in this file, move its text to another
// category, or save it in the settings as always or never masked. Shows the item as the file
// has it now, so decisions taken elsewhere appear at once.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QWidget>

#include "Tarnwick/shell/ModelWatch.hpp"
#include "app/AppModel.hpp"

class QLabel;
class QMenu;
class QPushButton;
class QToolButton;

namespace tarnwick {

class PlaceholderChip;
class PopoverAction;
namespace PopoverStyle {
class ElidedLabel;
}

class HighlightPopoverView : public QWidget {
    Q_OBJECT
public:
    HighlightPopoverView(AppModel& model, std::shared_ptr<FileItem> item, std::u16string entityID,
                         std::function<void()> close, QWidget* parent = nullptr);

    // "Appears 4 times · Tarnwick is less sure (60%)", then the item's details.
    static QString caption(const Entity& entity);

protected:
    void changeEvent(QEvent* event) override;

private:
    void build();
    void refresh();
    void buildCategoryMenu(EntityCategory own);
    void recolor();
    void alwaysMask();
    void neverMask();

    AppModel& model_;
    std::shared_ptr<FileItem> item_;
    std::u16string entityID_;
    std::function<void()> close_;
    ModelWatch<FileItem::Field> watch_;

    QWidget* body_ = nullptr;
    QLabel* symbol_ = nullptr;
    PopoverStyle::ElidedLabel* text_ = nullptr;
    QLabel* arrow_ = nullptr;
    PlaceholderChip* chip_ = nullptr;
    QLabel* kept_ = nullptr;
    QPushButton* mask_ = nullptr;
    QPushButton* keep_ = nullptr;
    PopoverStyle::ElidedLabel* caption_ = nullptr;
    QToolButton* category_ = nullptr;
    QMenu* categoryMenu_ = nullptr;
    std::optional<EntityCategory> menuCategory_;
    PopoverAction* always_ = nullptr;
    PopoverAction* never_ = nullptr;
};

}  // namespace tarnwick
