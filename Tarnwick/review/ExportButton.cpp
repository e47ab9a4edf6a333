/*
 * Offers export of the selected file on the button itself and on the first menu entry, and export
 * of the reviewed files on the second; all three just call the model. The watch runs refresh(),
 * which recounts the files and updates texts and enabled states. The colours are separate:
 * restyle() derives them from the palette, once at construction and again when the palette
 * changes.
 */
#include "Tarnwick/review/ExportButton.hpp"

#include <algorithm>

#include <QEvent>
#include <QMenu>

#include "Tarnwick/shell/Palette.hpp"
#include "Tarnwick/shell/Symbols.hpp"

namespace tarnwick {

ExportButton::ExportButton(Desktop& desktop, QWidget* parent)
    : QToolButton(parent),
      model_(desktop.model),
      exportSelected_(new QAction(QStringLiteral("Export Masked Copy…"), this)),
      exportAll_(new QAction(this)),
      watch_(model_, [this] { refresh(); }) {
    setText(QStringLiteral("Export"));
    setAccessibleName(QStringLiteral("Export"));
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // This mode splits the control: the main part emits clicked and exports at once, while the
    // arrow beside it opens the menu.
    setPopupMode(QToolButton::MenuButtonPopup);
    setFocusPolicy(Qt::StrongFocus);
    auto* menu = new QMenu(this);
    menu->addAction(exportSelected_);
    menu->addAction(exportAll_);
    setMenu(menu);
    connect(this, &QToolButton::clicked, this, [this] { model_.exportSelected(); });
    connect(exportSelected_, &QAction::triggered, this, [this] { model_.exportSelected(); });
    connect(exportAll_, &QAction::triggered, this, [this] { model_.exportAll(); });
    restyle();
    refresh();
}

void ExportButton::refresh() {
    const auto& files = model_.files();
    const auto isReady = [](const auto& item) { return item->status().kind == FileItem::Status::Kind::ready; };
    const auto reviewed = std::count_if(files.begin(), files.end(),
                                        [&](const auto& item) { return isReady(item) && item->hasBeenReviewed(); });
    // Files that are not ready enter neither count. With one reviewed, one ready but unread and
    // one still scanning, the menu says 1 and the tip mentions 1 file left out.
    const auto unreviewed = std::count_if(files.begin(), files.end(),
                                          [&](const auto& item) { return isReady(item) && !item->hasBeenReviewed(); });
    exportAll_->setText(QStringLiteral("Export All Reviewed (%1)…").arg(reviewed));
    exportAll_->setEnabled(reviewed != 0);
    QString tip = QStringLiteral("Save a masked copy. The original is not changed.");
    if (unreviewed > 0)
        tip += QStringLiteral(" %1 file(s) not reviewed yet are left out of Export All.").arg(unreviewed);
    setToolTip(tip);
    setEnabled(selectedReadyFile(model_) != nullptr);
}

// The prominent style: accent fill with the text and symbol in the highlighted-text colour.
void ExportButton::restyle() {
    // setPalette() below sends a PaletteChange to this same widget before it returns. The flag
    // makes changeEvent() ignore it; without the flag restyle() would call itself again.
    restyling_ = true;
    QPalette colours = palette();
    const QColor accent = Palette::accent(colours);
    const QColor onAccent = colours.color(QPalette::HighlightedText);
    // The disabled look stays the desktop's own.
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        colours.setColor(group, QPalette::Button, accent);
        colours.setColor(group, QPalette::ButtonText, onAccent);
    }
    setPalette(colours);
    // The icon is drawn in a fixed colour, so it has to be made again whenever the palette
    // changes.
    setIcon(Symbols::icon("square.and.arrow.up", onAccent));
    setAutoRaise(false);
    restyling_ = false;
}

void ExportButton::changeEvent(QEvent* event) {
    QToolButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && !restyling_) restyle();
}

}  // namespace tarnwick
