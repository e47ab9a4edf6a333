/*
 * Supplies the layout pieces the settings tabs are built from. A page holds sections in a scroll
 * area, a section holds rows in a framed group, and a keyed row list matches the widgets in a
 * layout to a list of keys. The keyed list shares its layout with its owner, so its rows take up
 * consecutive places from a given index and other widgets may follow them.
 */
#include "Tarnwick/settings/SettingsForm.hpp"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "Tarnwick/settings/TextStyle.hpp"
#include "Tarnwick/shell/PlainText.hpp"

namespace tarnwick {

QLabel* captionLabel(const QString& text, QWidget* parent) {
    QLabel* label = PlainText::label(text, parent);
    label->setWordWrap(true);
    TextStyle::apply(*label, TextStyle::Style::caption);
    TextStyle::secondary(*label);
    return label;
}

FormSection::FormSection(const QString& header, const QString& footer, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    if (!header.isEmpty()) {
        QLabel* title = PlainText::label(header, this);
        TextStyle::apply(*title, TextStyle::Style::headline);
        title->setContentsMargins(4, 0, 0, 0);
        layout->addWidget(title);
    }
    auto* group = new QFrame(this);
    group->setObjectName(QStringLiteral("formGroup"));
    // The selector names the object because QLabel is itself a QFrame: a plain QFrame rule would
    // draw a border around the labels in the rows as well.
    group->setStyleSheet(QStringLiteral(
        "QFrame#formGroup { background: palette(base); border: 1px solid palette(midlight); border-radius: 6px; }"));
    rows_ = new QVBoxLayout(group);
    rows_->setContentsMargins(12, 8, 12, 8);
    rows_->setSpacing(8);
    layout->addWidget(group);
    if (!footer.isEmpty()) {
        QLabel* note = captionLabel(footer, this);
        note->setContentsMargins(4, 0, 4, 0);
        layout->addWidget(note);
    }
    if (!header.isEmpty()) setAccessibleName(header);
}

void FormSection::addRow(QWidget* row) { rows_->addWidget(row); }

FormPage::FormPage(QWidget* parent) : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    sections_ = new QVBoxLayout(content);
    sections_->setContentsMargins(20, 16, 20, 16);
    sections_->setSpacing(18);
    // The stretch stays the last item and takes up the spare height, which keeps the sections at
    // the top.
    sections_->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll);
}

FormSection* FormPage::addSection(const QString& header, const QString& footer) {
    // Created without a parent; inserting it into the page's layout gives it one, and with that an
    // owner.
    auto* section = new FormSection(header, footer);
    addWidget(section);
    return section;
}

// Inserts just before the closing stretch. With two sections present the count is 3, so a third
// goes in at index 2.
void FormPage::addWidget(QWidget* widget) { sections_->insertWidget(sections_->count() - 1, widget); }

// A kept row is not rebuilt, so a key has to cover everything its row displays; otherwise a change
// would not show.
void KeyedRows::update(const std::vector<QString>& keys, const std::function<QWidget*(std::size_t index)>& make) {
    std::map<QString, QPointer<QWidget>> kept;
    std::vector<QWidget*> ordered;
    ordered.reserve(keys.size());
    for (std::size_t index = 0; index < keys.size(); ++index) {
        // A key listed twice gets one row, at its first position.
        if (kept.contains(keys[index])) continue;
        QPointer<QWidget> row;
        // The guarded pointer is null if the row was destroyed elsewhere, and the row is then made
        // afresh. The index given to make counts in keys, including any skipped duplicates.
        if (auto found = rows_.find(keys[index]); found != rows_.end() && found->second) row = found->second;
        if (!row) row = make(index);
        kept.emplace(keys[index], row);
        ordered.push_back(row);
    }
    for (auto& [key, row] : rows_)
        if (row && !kept.contains(key)) {
            // Deletion waits for the event loop, so the row is taken out and hidden now; otherwise
            // it would stay visible and shift the positions computed below.
            layout_.removeWidget(row);
            row->hide();
            // Later: the row's own button may be what asked for its removal.
            row->deleteLater();
        }
    rows_ = std::move(kept);
    for (std::size_t index = 0; index < ordered.size(); ++index) {
        const int at = first_ + static_cast<int>(index);
        // Only misplaced rows move, and a new row counts as misplaced because its index is -1.
        // Going from A, B, C to C, A, B moves C to the front, after which A and B are already in
        // place.
        if (layout_.indexOf(ordered[index]) != at) {
            layout_.removeWidget(ordered[index]);
            layout_.insertWidget(at, ordered[index]);
        }
    }
}

// Null for a key that is not listed and for a row that has since been destroyed.
QWidget* KeyedRows::row(const QString& key) const {
    const auto found = rows_.find(key);
    return found == rows_.end() ? nullptr : found->second.data();
}

}  // namespace tarnwick
