#pragma once
// The "Updates" tab. This build is updated by its package and makes no network traffic, so the
// controls stay off and the footer says so.

#include "Tarnwick/settings/SettingsForm.hpp"

class QCheckBox;
class QPushButton;

namespace tarnwick {

class UpdateSettingsView : public FormPage {
    Q_OBJECT
public:
    explicit UpdateSettingsView(QWidget* parent = nullptr);

    QCheckBox* automaticToggle() const { return automatic_; }
    QPushButton* checkNowButton() const { return checkNow_; }

private:
    QCheckBox* automatic_;
    QPushButton* checkNow_;
};

}  // namespace tarnwick
