/*
 * Builds one section with two rows, an unticked checkbox and a push button. Both are disabled and
 * no signal is connected, so the page only displays.
 */
#include "Tarnwick/settings/UpdateSettingsView.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>

namespace tarnwick {

UpdateSettingsView::UpdateSettingsView(QWidget* parent) : FormPage(parent) {
    FormSection* section = addSection(QStringLiteral("Updates"), QStringLiteral("Updates aren't set up in this build."));
    auto* automaticRow = new QWidget(section);
    // The holder's layout has zero margins, so the row adds no inset of its own around the
    // control.
    auto* automaticLayout = new QHBoxLayout(automaticRow);
    automaticLayout->setContentsMargins(0, 0, 0, 0);
    automatic_ = new QCheckBox(QStringLiteral("Check for updates automatically"), automaticRow);
    automatic_->setChecked(false);
    automatic_->setEnabled(false);
    automaticLayout->addWidget(automatic_);
    section->addRow(automaticRow);

    auto* checkRow = new QWidget(section);
    auto* checkLayout = new QHBoxLayout(checkRow);
    checkLayout->setContentsMargins(0, 0, 0, 0);
    checkNow_ = new QPushButton(QStringLiteral("Check Now"), checkRow);
    checkNow_->setEnabled(false);
    checkLayout->addWidget(checkNow_, 0, Qt::AlignVCenter);
    // The stretch takes the spare width, which keeps the button at its natural size on the left.
    checkLayout->addStretch(1);
    section->addRow(checkRow);
}

}  // namespace tarnwick
