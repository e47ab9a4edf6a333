#include "Tarnwick/help/HelpSheetFooter.hpp"

#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>

namespace tarnwick {

QWidget* helpSheetFooter(QDialog& sheet) {
    auto* footer = new QWidget(&sheet);
    auto* layout = new QHBoxLayout(footer);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->addStretch(1);
    auto* done = new QPushButton(QStringLiteral("Done"), footer);
    done->setDefault(true);
    done->setAutoDefault(true);
    QObject::connect(done, &QPushButton::clicked, &sheet, &QDialog::accept);
    layout->addWidget(done);
    return footer;
}

}  // namespace tarnwick
