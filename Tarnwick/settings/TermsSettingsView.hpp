#pragma once
// The "Your Terms" tab: the user's always-mask terms with their categories and never-mask words,
// each list with an entry row. The store trims and drops blank and duplicate entries.

#include <array>
#include <optional>

#include "Tarnwick/settings/SettingsForm.hpp"
#include "Tarnwick/shell/ModelWatch.hpp"
#include "app/SettingsStore.hpp"

class QComboBox;
class QLineEdit;
class QPushButton;

namespace tarnwick {

class TermsSettingsView : public FormPage {
    Q_OBJECT
public:
    // Offered for a new always-mask term, in this order.
    static constexpr std::array<EntityCategory, 7> termCategories{
        EntityCategory::custom,  EntityCategory::person,          EntityCategory::organization,
        EntityCategory::location, EntityCategory::address,        EntityCategory::businessAddress,
        EntityCategory::nationalID};

    explicit TermsSettingsView(SettingsStore& settings, QWidget* parent = nullptr);

    void submitAlways();
    void submitNever();
    void removeAlways(const CustomTerm& term);
    void removeNever(const std::u16string& word);

    QLineEdit* alwaysField() const { return newAlways_; }
    QComboBox* alwaysCategory() const { return newAlwaysCategory_; }
    QPushButton* addAlwaysButton() const { return addAlways_; }
    QLineEdit* neverField() const { return newNever_; }
    QPushButton* addNeverButton() const { return addNever_; }

    // Whether the text holds anything but blanks (space separators and tabs).
    static bool hasContent(const QString& text);
    // "Other" for the user's own category, else the category's title.
    static QString categoryName(EntityCategory category);

private:
    void refresh();

    SettingsStore& settings_;
    FormSection* alwaysSection_;
    FormSection* neverSection_;
    std::optional<KeyedRows> alwaysRows_;
    std::optional<KeyedRows> neverRows_;
    QLineEdit* newAlways_;
    QComboBox* newAlwaysCategory_;
    QPushButton* addAlways_;
    QLineEdit* newNever_;
    QPushButton* addNever_;
    ModelWatch<SettingsStore::Field> watch_;
};

}  // namespace tarnwick
