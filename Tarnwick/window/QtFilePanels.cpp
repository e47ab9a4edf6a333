/*
 * Runs the open, save and folder choices as blocking dialogs. Each call builds a fresh QFileDialog
 * over the parent, applies the request through prepare(), sets its own file and accept modes, and
 * returns once the user is done. Cancelling is an ordinary result: an empty list from chooseFiles,
 * no value from the other two.
 */
#include "Tarnwick/window/QtFilePanels.hpp"

#include <QFileDialog>

#include "Tarnwick/shell/PlainText.hpp"

namespace tarnwick {

namespace {

// Empty prompt and start folder are skipped, which leaves the dialog's own button label and
// starting directory in place.
void prepare(QFileDialog& dialog, const PanelRequest& request) {
    dialog.setWindowTitle(PlainText::fromUtf8(request.title));
    if (!request.prompt.empty()) dialog.setLabelText(QFileDialog::Accept, PlainText::fromUtf8(request.prompt));
    if (!request.startFolder.empty()) dialog.setDirectory(PlainText::fromPath(request.startFolder));
}

}  // namespace

// Both spellings are listed for filters that match case: "pdf" and "Txt" give "Supported files
// (*.pdf *.PDF *.txt *.TXT)". The empty result tells chooseFiles to set no filter, so all files
// are offered.
QString QtFilePanels::nameFilter(const std::vector<std::string>& extensions) {
    if (extensions.empty()) return {};
    QStringList patterns;
    for (const std::string& extension : extensions) {
        const QString lower = PlainText::fromUtf8(extension).toLower();
        patterns << QStringLiteral("*.") + lower << QStringLiteral("*.") + lower.toUpper();
    }
    return QStringLiteral("Supported files (%1)").arg(patterns.join(QLatin1Char(' ')));
}

std::vector<std::filesystem::path> QtFilePanels::chooseFiles(const PanelRequest& request) {
    QFileDialog dialog(parent_);
    prepare(dialog, request);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (const QString filter = nameFilter(request.extensions); !filter.isEmpty()) dialog.setNameFilter(filter);
    std::vector<std::filesystem::path> chosen;
    if (dialog.exec() != QDialog::Accepted) return chosen;
    for (const QString& file : dialog.selectedFiles()) chosen.push_back(PlainText::toPath(file));
    return chosen;
}

std::optional<std::filesystem::path> QtFilePanels::chooseSaveLocation(const PanelRequest& request) {
    QFileDialog dialog(parent_);
    prepare(dialog, request);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // The proposed name is a suggestion the user can change, so callers must use the returned
    // path.
    if (!request.proposedName.empty()) dialog.selectFile(PlainText::fromUtf8(request.proposedName));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return PlainText::toPath(dialog.selectedFiles().front());
}

std::optional<std::filesystem::path> QtFilePanels::chooseFolder(const PanelRequest& request) {
    QFileDialog dialog(parent_);
    prepare(dialog, request);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return PlainText::toPath(dialog.selectedFiles().front());
}

}  // namespace tarnwick
