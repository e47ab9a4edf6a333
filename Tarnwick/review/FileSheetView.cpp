/*
 * Builds a fixed-size dialog around one file viewer and takes the viewer apart again when the
 * dialog goes. The constructor lays out header, divider and viewer, then loads the file. Done,
 * Return, Escape and the window's close button all reach done() through QDialog; it ends the
 * viewer and withdraws the model's request. The destructor covers a sheet destroyed without being
 * closed.
 */
#include "Tarnwick/review/FileSheetView.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "Tarnwick/shell/ElidedLabel.hpp"
#include "Tarnwick/shell/Palette.hpp"
#include "Tarnwick/shell/PlainText.hpp"
#include "Tarnwick/shell/Symbols.hpp"
#include "Tarnwick/viewer/FileViewer.hpp"

namespace tarnwick {

FileSheetView::FileSheetView(Desktop& desktop, AppModel::FileSheet sheet, QWidget* parent)
    : QDialog(parent), desktop_(desktop), sheet_(std::move(sheet)), viewer_(new FileViewer(desktop, this)),
      done_(new QPushButton(QStringLiteral("Done"), this)) {
    setFixedSize(900, 680);
    setWindowTitle(PlainText::fromUtf8(sheet_.title));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 12, 12, 12);
    auto* icon = new QLabel(this);
    icon->setPixmap(Symbols::pixmap("doc", palette().color(QPalette::WindowText), 16, devicePixelRatioF()));
    header->addWidget(icon);
    // Cut in the middle so both ends of a long name show.
    auto* title = new ElidedLabel(Qt::ElideMiddle, this);
    title->setText(PlainText::fromUtf8(sheet_.title));
    title->setToolTip(PlainText::toolTip(title->text()));
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    header->addWidget(title, 1);
    header->addSpacing(8);
    QLabel* note = PlainText::label(QString::fromUtf8(promise), this);
    QFont callout = note->font();
    // The bound of 1 keeps the size valid: a font set in pixels reports -1 points, so -1 - 1 = -2
    // becomes 1, while 13 points simply become 12.
    callout.setPointSizeF(std::max(1.0, callout.pointSizeF() - 1));
    note->setFont(callout);
    QPalette notePalette = note->palette();
    notePalette.setColor(QPalette::WindowText, Palette::color(ColorToken::secondaryLabel, notePalette));
    note->setPalette(notePalette);
    header->addWidget(note);
    done_->setDefault(true);
    done_->setAutoDefault(true);
    connect(done_, &QPushButton::clicked, this, &QDialog::accept);
    header->addWidget(done_);
    layout->addLayout(header);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setFixedHeight(1);
    QPalette dividerPalette = divider->palette();
    dividerPalette.setColor(QPalette::WindowText, Palette::separator(dividerPalette));
    divider->setPalette(dividerPalette);
    layout->addWidget(divider);

    layout->addWidget(viewer_, 1);
    viewer_->showFile(sheet_.url, desktop_.model.tarnwick());
    done_->setFocus();
}

// Also runs after a normal close, so dismantle() has to accept a second call. The viewer still
// exists here, since Qt deletes child widgets only after this body.
FileSheetView::~FileSheetView() { viewer_->dismantle(); }

void FileSheetView::done(int result) {
    viewer_->dismantle();
    // Members are used after this call, so a slot on the dialog's signals must not delete the
    // sheet directly.
    QDialog::done(result);
    // Only this sheet's own request is cleared: a newer one stays for its own sheet.
    const auto& current = desktop_.model.fileSheet();
    if (current && current->id == sheet_.id) desktop_.model.setFileSheet(std::nullopt);
}

}  // namespace tarnwick
