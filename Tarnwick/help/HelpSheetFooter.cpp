/*
 * Appends to the end of the layout it is given, so a sheet calls it after adding its content; the
 * sheet owns the widgets made here.
 */
#include "Tarnwick/help/HelpSheetFooter.hpp"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarnwick {

void finishHelpSheet(QDialog& sheet, QVBoxLayout& layout, const QSize& size) {
    auto* divider = new QFrame(&sheet);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout.addWidget(divider);
    auto* footer = new QWidget(&sheet);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(16, 16, 16, 16);
    row->addStretch(1);
    auto* done = new QPushButton(QStringLiteral("Done"), footer);
    done->setDefault(true);
    done->setAutoDefault(true);
    // Accepting also emits the dialog's finished signal, which a caller can use to delete the
    // sheet.
    QObject::connect(done, &QPushButton::clicked, &sheet, &QDialog::accept);
    row->addWidget(done);
    layout.addWidget(footer);
    sheet.setFixedSize(size);
}

}  // namespace tarnwick
