#pragma once
// The "Detection" tab: one switch per category a scan looks for (all but the user's own terms).

#include <map>

#include "Tarnwick/settings/SettingsForm.hpp"
#include "Tarnwick/shell/ModelWatch.hpp"
#include "app/SettingsStore.hpp"

class QCheckBox;

namespace tarnwick {

class CategorySettingsView : public FormPage {
    Q_OBJECT
public:
    explicit CategorySettingsView(SettingsStore& settings, QWidget* parent = nullptr);

    QCheckBox* toggle(EntityCategory category) const;

private:
    void refresh();

    SettingsStore& settings_;
    std::map<EntityCategory, QCheckBox*> toggles_;
    ModelWatch<SettingsStore::Field> watch_;
};

// A row of a grouped form: a title (with a symbol when given) over a wrapped description, and a
// switch at the trailing edge named after the title.
QWidget* toggleRow(const QString& title, std::string_view symbol, const QString& description, QCheckBox*& toggle,
                   QWidget* parent);

}  // namespace tarnwick
