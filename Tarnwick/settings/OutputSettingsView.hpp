#pragma once
// The "Output" tab: how masked copies are written, and restoring every setting to its default.

#include "Tarnwick/settings/SettingsForm.hpp"
#include "Tarnwick/shell/ModelWatch.hpp"
#include "app/SettingsStore.hpp"

class QCheckBox;
class QPushButton;
class QRadioButton;

namespace tarnwick {

class OutputSettingsView : public FormPage {
    Q_OBJECT
public:
    explicit OutputSettingsView(SettingsStore& settings, QWidget* parent = nullptr);

    // Every category on, no terms, and the default output options; asks nothing.
    void restoreDefaults();

    QCheckBox* removeMetadataToggle() const { return removeMetadata_; }
    QCheckBox* removeAttachmentsToggle() const { return removeAttachments_; }
    QRadioButton* blackBoxChoice() const { return blackBox_; }
    QRadioButton* blurChoice() const { return blur_; }
    QPushButton* restoreDefaultsButton() const { return restore_; }

private:
    void refresh();
    void change(const std::function<void(RenderOptions&)>& edit);

    SettingsStore& settings_;
    QCheckBox* removeMetadata_ = nullptr;
    QCheckBox* removeAttachments_ = nullptr;
    QRadioButton* blackBox_;
    QRadioButton* blur_;
    QPushButton* restore_;
    ModelWatch<SettingsStore::Field> watch_;
};

}  // namespace tarnwick
