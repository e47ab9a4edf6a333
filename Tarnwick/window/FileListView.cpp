/*
 * Keeps a list widget in step with the model's files and selection, in both directions. Buttons,
 * menu and clicks act on the model; its notifications come back through the watch to rebuild,
 * which adds and removes rows, and showSelection, which marks the chosen one. Each list entry
 * carries its file's id, the link between the two sides. While the view updates the list itself,
 * showing_ keeps selectionChanged from writing those changes back to the model.
 */
#include "Tarnwick/window/FileListView.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include "Tarnwick/shell/Palette.hpp"
#include "Tarnwick/shell/PlainText.hpp"
#include "Tarnwick/shell/Symbols.hpp"
#include "Tarnwick/window/FileRow.hpp"

namespace tarnwick {

namespace {
constexpr int idRole = Qt::UserRole + 1;
}

FileListView::FileListView(Desktop& desktop, RevealFiles reveal, QWidget* parent)
    : QWidget(parent), desktop_(desktop), reveal_(std::move(reveal)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QLabel(QStringLiteral("Files"), this);
    QFont headerFont = header->font();
    headerFont.setBold(true);
    headerFont.setPointSizeF(headerFont.pointSizeF() * 0.85);
    header->setFont(headerFont);
    header->setContentsMargins(14, 10, 14, 4);
    QPalette headerColours = header->palette();
    headerColours.setColor(QPalette::WindowText, Palette::color(ColorToken::secondaryLabel, palette()));
    header->setPalette(headerColours);
    column->addWidget(header);

    list_ = new QListWidget(this);
    list_->setAccessibleName(QStringLiteral("Files"));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->setSpacing(1);
    // A soft selection keeps the rows' own colours readable; the rows keep the accent of the palette.
    const QColor accent = Palette::accent(palette());
    list_->setStyleSheet(QStringLiteral("QListWidget::item:selected { background: rgba(%1, %2, %3, 56); border-radius: 5px; }")
                             .arg(accent.red())
                             .arg(accent.green())
                             .arg(accent.blue()));
    column->addWidget(list_, 1);

    auto* bar = new QWidget(this);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(14, 10, 14, 10);
    barRow->setSpacing(12);
    add_ = new QPushButton(Symbols::icon("plus", palette().color(QPalette::ButtonText)), QStringLiteral("Add Files…"), bar);
    add_->setFlat(true);
    clear_ = new QPushButton(QStringLiteral("Clear"), bar);
    clear_->setFlat(true);
    clear_->setToolTip(QStringLiteral("Remove all files from the list. Nothing is saved."));
    barRow->addWidget(add_, 0, Qt::AlignVCenter);
    barRow->addStretch(1);
    barRow->addWidget(clear_, 0, Qt::AlignVCenter);
    column->addWidget(bar);

    connect(add_, &QPushButton::clicked, this, [this] { desktop_.model.openFiles(); });
    connect(clear_, &QPushButton::clicked, this, [this] { desktop_.model.clear(); });
    connect(list_, &QListWidget::itemSelectionChanged, this, [this] { selectionChanged(); });
    // The position is in viewport coordinates, as itemAt and the mapping below expect. A click
    // beside the rows finds no entry and opens no menu.
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QListWidgetItem* entry = list_->itemAt(at);
        if (!entry) return;
        const std::string id = entry->data(idRole).toString().toStdString();
        for (const auto& item : desktop_.model.files()) {
            if (item->id() != id) continue;
            QMenu* menu = contextMenu(item, this);
            // popup returns at once, so the menu has to delete itself when it closes.
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(list_->viewport()->mapToGlobal(at));
            return;
        }
    });

    watch_ = ModelWatch<AppModel::Field>(desktop_.model.observers(), [this](AppModel::Field field) {
        // Rows first, selection second: a newly added file can only be selected once its row
        // exists.
        if (field == AppModel::Field::files) rebuild();
        if (field == AppModel::Field::files || field == AppModel::Field::selectedFileID) showSelection();
    });
    rebuild();
    showSelection();
}

FileListView::~FileListView() = default;

// Returns null for an unlisted id. The cast holds because rebuild sets only FileRow widgets. A
// later rebuild may delete the row, so the pointer should not be kept.
FileRow* FileListView::row(const std::string& id) const {
    for (int i = 0; i < list_->count(); ++i)
        if (list_->item(i)->data(idRole).toString().toStdString() == id)
            return static_cast<FileRow*>(list_->itemWidget(list_->item(i)));
    return nullptr;
}

QMenu* FileListView::contextMenu(const std::shared_ptr<FileItem>& item, QWidget* parent) {
    auto* menu = new QMenu(parent);
    // A weak pointer, so that an open menu does not keep a file alive; an action chosen after the
    // file is gone does nothing.
    std::weak_ptr<FileItem> weak = item;
    menu->addAction(QStringLiteral("Show Original in Folder"), this, [this, weak] {
        if (const auto file = weak.lock()) reveal_({file->url()});
    });
    // Offered only if a copy had been exported when the menu was built. The path is captured by
    // value, so this action works without the item.
    if (const auto& exported = item->exportedURL())
        menu->addAction(QStringLiteral("Show Masked Copy in Folder"), this, [this, copy = *exported] { reveal_({copy}); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Remove from List"), this, [this, weak] {
        if (const auto file = weak.lock()) desktop_.model.remove(file);
    });
    return menu;
}

// Edits the list in place until it matches the model: first drops rows whose file is gone, then
// walks the files in order and inserts what is missing. With A, B, C shown and C, A, B wanted,
// position 0 finds C at 2, deletes it and inserts a new C in front; A and B then match and keep
// their widgets. An unchanged id sequence returns early.
void FileListView::rebuild() {
    std::vector<std::string> ids;
    for (const auto& item : desktop_.model.files()) ids.push_back(item->id());
    if (ids == shownIDs_) return;
    // Rows are matched to files by id, so a row that stays keeps its widget.
    showing_ = true;
    // Backwards, as taking an entry out shifts the ones after it. takeItem hands over ownership,
    // hence the delete.
    for (int i = list_->count() - 1; i >= 0; --i) {
        const std::string id = list_->item(i)->data(idRole).toString().toStdString();
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) delete list_->takeItem(i);
    }
    const auto& files = desktop_.model.files();
    for (std::size_t at = 0; at < files.size(); ++at) {
        const QString id = QString::fromStdString(files[at]->id());
        const int row = static_cast<int>(at);
        if (row < list_->count() && list_->item(row)->data(idRole).toString() == id) continue;
        int found = -1;
        // Entries above this row are already in place, so the search starts below it.
        for (int i = row + 1; i < list_->count(); ++i)
            if (list_->item(i)->data(idRole).toString() == id) found = i;
        if (found >= 0) {
            // Moved: a taken item loses its widget, so it is made anew.
            delete list_->takeItem(found);
        }
        auto* entry = new QListWidgetItem();
        entry->setData(idRole, id);
        list_->insertItem(row, entry);
        auto* rowView = new FileRow(files[at]);
        // Zero width lets the row fill the view without asking for sideways scrolling; only the
        // height counts.
        entry->setSizeHint(QSize(0, rowView->sizeHint().height()));
        entry->setData(Qt::AccessibleTextRole, PlainText::fromPath(files[at]->url().filename()));
        // Works only for an entry already in the list, so it comes after insertItem.
        list_->setItemWidget(entry, rowView);
    }
    shownIDs_ = std::move(ids);
    showing_ = false;
}

void FileListView::showSelection() {
    // Selecting from code fires the same signal as a click, and this flag tells them apart. An
    // early return added below would have to reset it.
    showing_ = true;
    const auto& selected = desktop_.model.selectedFileID();
    QListWidgetItem* chosen = nullptr;
    for (int i = 0; i < list_->count() && selected; ++i)
        if (list_->item(i)->data(idRole).toString().toStdString() == *selected) {
            chosen = list_->item(i);
            break;
        }
    if (chosen) {
        list_->setCurrentItem(chosen);
        chosen->setSelected(true);
    } else {
        list_->clearSelection();
    }
    showing_ = false;
}

void FileListView::selectionChanged() {
    if (showing_) return;
    const QList<QListWidgetItem*> chosen = list_->selectedItems();
    if (chosen.isEmpty()) {
        desktop_.model.setSelectedFileID(std::nullopt);
    } else {
        desktop_.model.setSelectedFileID(chosen.front()->data(idRole).toString().toStdString());
    }
}

}  // namespace tarnwick
