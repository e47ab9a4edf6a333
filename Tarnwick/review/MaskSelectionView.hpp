#pragma once
// The popover for text the user selected in a document: one row per category the term can be
// masked as, and whether it is saved for future files or kept to this window's files.

#include <functional>
#include <string>

#include <QWidget>

#include "app/AppModel.hpp"

class QCheckBox;
class QLabel;

namespace tarnwick {

class MaskSelectionView : public QWidget {
    Q_OBJECT
public:
    MaskSelectionView(AppModel& model, std::u16string term, std::function<void()> close, QWidget* parent = nullptr);

    void chooseCategory(EntityCategory category);

protected:
    void changeEvent(QEvent* event) override;

private:
    void recolor();

    AppModel& model_;
    std::u16string term_;
    std::function<void()> close_;
    QLabel* symbol_ = nullptr;
    QLabel* explanation_ = nullptr;
    QCheckBox* remember_ = nullptr;
};

}  // namespace tarnwick
