/*
 * Builds a switch for each category and keeps the switches in step with the settings store. A
 * click writes to the store, the store announces its options, and the watch then sets every switch
 * from the stored set. The same row builder also serves other settings pages.
 */
#include "Tarnwick/settings/CategorySettingsView.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "Tarnwick/shell/PlainText.hpp"
#include "Tarnwick/shell/Symbols.hpp"

namespace tarnwick {

// The switch comes back through the reference parameter, which is overwritten; the row owns it,
// and the caller connects it. An empty symbol leaves the title without an icon.
QWidget* toggleRow(const QString& title, std::string_view symbol, const QString& description, QCheckBox*& toggle,
                   QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 2, 0, 2);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(6);
    if (!symbol.empty()) {
        auto* icon = new QLabel(row);
        icon->setPixmap(Symbols::pixmap(symbol, row->palette().color(QPalette::WindowText), 16,
                                        parent ? parent->devicePixelRatioF() : 1.0));
        heading->addWidget(icon);
    }
    heading->addWidget(PlainText::label(title, row), 1);
    texts->addLayout(heading);
    texts->addWidget(captionLabel(description, row));
    layout->addLayout(texts, 1);
    toggle = new QCheckBox(row);
    toggle->setAccessibleName(title);
    layout->addWidget(toggle, 0, Qt::AlignVCenter);
    return row;
}

CategorySettingsView::CategorySettingsView(SettingsStore& settings, QWidget* parent)
    : FormPage(parent), settings_(settings) {
    FormSection* section =
        addSection(QStringLiteral("Look for"),
                   QStringLiteral("Terms you add yourself are always masked, even when their category is off."));
    for (EntityCategory category : allEntityCategories()) {
        // Custom terms get no switch, so looking that category up later yields null.
        if (category == EntityCategory::custom) continue;
        QCheckBox* toggle = nullptr;
        section->addRow(toggleRow(PlainText::fromUtf8(title(category)), symbolName(category),
                                  PlainText::fromUtf8(summary(category)), toggle, section));
        // Only a user's click emits this signal; setChecked does not. Refreshing the switches from
        // the store therefore never writes back to it.
        connect(toggle, &QCheckBox::clicked, this,
                [this, category](bool on) { settings_.setCategory(category, on); });
        toggles_.emplace(category, toggle);
    }
    // Other fields of the store do not affect these switches and are ignored.
    watch_ = ModelWatch<SettingsStore::Field>(settings_.observers(), [this](SettingsStore::Field field) {
        if (field == SettingsStore::Field::options) refresh();
    });
    refresh();
}

QCheckBox* CategorySettingsView::toggle(EntityCategory category) const {
    const auto found = toggles_.find(category);
    return found == toggles_.end() ? nullptr : found->second;
}

void CategorySettingsView::refresh() {
    const CategorySet& enabled = settings_.options().enabledCategories;
    // Switches are set one by one from the stored set, so a change made elsewhere, such as
    // restoring the defaults, shows here too.
    for (auto& [category, toggle] : toggles_) toggle->setChecked(enabled.contains(category));
}

}  // namespace tarnwick
