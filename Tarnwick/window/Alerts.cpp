/*
 * Builds the message boxes and hands them back unshown. Buttons that the window must recognise
 * carry a role property, and the two lookup functions find them by it, so the labels can change
 * freely.
 */
#include "Tarnwick/window/Alerts.hpp"

#include <QAbstractButton>
#include <QPushButton>

#include "Tarnwick/shell/PlainText.hpp"

namespace tarnwick::Alerts {

namespace {

const char* const roleProperty = "tarnwickRole";

QMessageBox* alert(const QString& title, const std::string& text, QWidget* parent) {
    auto* box = new QMessageBox(parent);
    box->setIcon(QMessageBox::NoIcon);
    box->setWindowTitle(title);
    box->setText(title);
    box->setInformativeText(PlainText::fromUtf8(text));
    // Blocks only the parent window while the box is open.
    box->setWindowModality(Qt::WindowModal);
    PlainText::makePlain(*box);
    return box;
}

QAbstractButton* marked(const QMessageBox& box, const char* role) {
    // A button without the property yields an empty string and so matches neither role.
    for (QAbstractButton* button : box.buttons())
        if (button->property(roleProperty).toString() == QLatin1String(role)) return button;
    return nullptr;
}

}  // namespace

QMessageBox* exportResult(const AppModel::ExportMessage& message, QWidget* parent) {
    QMessageBox* box =
        alert(message.isError ? QStringLiteral("Export Problem") : QStringLiteral("Export Complete"), message.text, parent);
    box->setIcon(message.isError ? QMessageBox::Warning : QMessageBox::Information);
    // Without files there is no folder to show: the box gets a plain OK, and showInFolderButton
    // returns null for it.
    if (message.urls.empty()) {
        box->setStandardButtons(QMessageBox::Ok);
        return box;
    }
    QPushButton* show = box->addButton(QStringLiteral("Show in Folder"), QMessageBox::AcceptRole);
    show->setProperty(roleProperty, QStringLiteral("showInFolder"));
    QPushButton* done = box->addButton(QStringLiteral("Done"), QMessageBox::RejectRole);
    box->setDefaultButton(show);
    // Escape and closing the box count as Done.
    box->setEscapeButton(done);
    return box;
}

QAbstractButton* showInFolderButton(const QMessageBox& box) { return marked(box, "showInFolder"); }

QMessageBox* manualReview(const AppModel::ManualReviewRequest& request, QWidget* parent) {
    QMessageBox* box = alert(QStringLiteral("Export Without a Full Check?"), request.message, parent);
    box->setIcon(QMessageBox::Warning);
    QPushButton* anyway = box->addButton(QStringLiteral("Export Anyway"), QMessageBox::AcceptRole);
    anyway->setProperty(roleProperty, QStringLiteral("exportAnyway"));
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Return confirms the export, while Escape or closing the box cancels it.
    box->setDefaultButton(anyway);
    box->setEscapeButton(cancel);
    return box;
}

QAbstractButton* exportAnywayButton(const QMessageBox& box) { return marked(box, "exportAnyway"); }

}  // namespace tarnwick::Alerts
