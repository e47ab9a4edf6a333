/*
 * Assembles the settings window from four pages in a tab widget. Three of them share the desktop
 * model's settings store, so a change made on one, such as restoring the defaults, reaches the
 * others through the store and not through this window.
 */
#include "Tarnwick/settings/SettingsView.hpp"

#include <QTabWidget>
#include <QVBoxLayout>

#include "Tarnwick/settings/CategorySettingsView.hpp"
#include "Tarnwick/settings/OutputSettingsView.hpp"
#include "Tarnwick/settings/TermsSettingsView.hpp"
#include "Tarnwick/settings/UpdateSettingsView.hpp"
#include "Tarnwick/shell/Symbols.hpp"

namespace tarnwick {

SettingsView::SettingsView(Desktop& desktop, QWidget* parent)
    : QWidget(parent),
      tabs_(new QTabWidget(this)),
      detection_(new CategorySettingsView(desktop.model.settings())),
      terms_(new TermsSettingsView(desktop.model.settings())),
      output_(new OutputSettingsView(desktop.model.settings())),
      updates_(new UpdateSettingsView) {
    setWindowTitle(QStringLiteral("Settings"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(tabs_);
    const QColor ink = palette().color(QPalette::WindowText);
    // The pages were created without a parent; adding each as a tab hands it to the tab widget,
    // which then owns it.
    tabs_->addTab(detection_, Symbols::icon("magnifyingglass", ink), QStringLiteral("Detection"));
    tabs_->addTab(terms_, Symbols::icon("text.badge.plus", ink), QStringLiteral("Your Terms"));
    tabs_->addTab(output_, Symbols::icon("doc.badge.gearshape", ink), QStringLiteral("Output"));
    tabs_->addTab(updates_, Symbols::icon("arrow.down.circle", ink), QStringLiteral("Updates"));
    // The window keeps this size however many terms are listed, because the form pages scroll
    // their content.
    setFixedSize(560, 520);
}

}  // namespace tarnwick
