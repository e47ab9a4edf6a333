#pragma once
// The small form behind the inspector's add button: a word or phrase the detection missed, its
// category, and whether it is saved for future files. Starts empty every time it opens.

#include <functional>

#include <QWidget>

#include "app/AppModel.hpp"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace tarnwick {

class AddTermView : public QWidget {
    Q_OBJECT
public:
    AddTermView(AppModel& model, std::function<void()> done, QWidget* parent = nullptr);

    // Adds the trimmed term and closes; a blank term does nothing and the form stays.
    void submit();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void updateMaskButton();

    AppModel& model_;
    std::function<void()> done_;
    QLineEdit* term_ = nullptr;
    QComboBox* category_ = nullptr;
    QCheckBox* remember_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* mask_ = nullptr;
};

}  // namespace tarnwick
