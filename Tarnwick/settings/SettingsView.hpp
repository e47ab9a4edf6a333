#pragma once
// The settings window: what a scan looks for, the user's own terms, how copies are written, and
// updates. Every control writes straight into the settings store, which saves at once.

#include <QWidget>

#include "Tarnwick/shell/Desktop.hpp"

class QTabWidget;

namespace tarnwick {

class CategorySettingsView;
class OutputSettingsView;
class TermsSettingsView;
class UpdateSettingsView;

class SettingsView : public QWidget {
    Q_OBJECT
public:
    explicit SettingsView(Desktop& desktop, QWidget* parent = nullptr);

    QTabWidget* tabs() const { return tabs_; }
    CategorySettingsView* detection() const { return detection_; }
    TermsSettingsView* terms() const { return terms_; }
    OutputSettingsView* output() const { return output_; }
    UpdateSettingsView* updates() const { return updates_; }

private:
    QTabWidget* tabs_;
    CategorySettingsView* detection_;
    TermsSettingsView* terms_;
    OutputSettingsView* output_;
    UpdateSettingsView* updates_;
};

}  // namespace tarnwick
