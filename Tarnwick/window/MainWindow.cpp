/*
 * Hosts the content, menus and toolbar, and turns model state into dialogs. The watch maps changed
 * fields to refresh and sync methods; the sync methods compare the model with the dialog now open,
 * then open, close or replace it. A dialog closed by the user reports back to the model, so either
 * side can end it. File drags over the window are caught by an application-wide event filter and
 * go to handleDrag, which passes dropped files to the model.
 */
#include "Tarnwick/window/MainWindow.hpp"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>

#include "Tarnwick/help/AcknowledgementsView.hpp"
#include "Tarnwick/help/HowItWorksView.hpp"
#include "Tarnwick/review/CanvasModePicker.hpp"
#include "Tarnwick/review/ExportButton.hpp"
#include "Tarnwick/review/FileNotesButton.hpp"
#include "Tarnwick/review/FileSheetView.hpp"
#include "Tarnwick/shell/Palette.hpp"
#include "Tarnwick/shell/PlainText.hpp"
#include "Tarnwick/shell/Symbols.hpp"
#include "Tarnwick/window/Alerts.hpp"
#include "Tarnwick/window/AppIcon.hpp"
#include "Tarnwick/window/ContentView.hpp"
#include "Tarnwick/window/DropZoneView.hpp"
#include "Tarnwick/window/MenuCommands.hpp"
#include "app/LayoutMetrics.hpp"

namespace tarnwick {

namespace {

// Shows a sheet over the window; `dismissed` runs once when the user closes it, not when the
// window closes it because its field was cleared.
template <typename Dialog>
void present(QPointer<Dialog>& slot, Dialog* dialog, std::function<void()> dismissed) {
    slot = dialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    QObject::connect(dialog, &QDialog::finished, dialog, [&slot, dialog, dismissed = std::move(dismissed)] {
        // A withdrawn dialog has already been removed from its slot, so it ends here and leaves
        // the model alone.
        if (slot != dialog) return;
        // Cleared before the callback, so that a sync set off by the callback finds no open dialog
        // and does not try to close this one again.
        slot = nullptr;
        dismissed();
    });
    dialog->open();
}

// Empties the slot before done, because done emits finished right away and the handler must see
// that the user did not close the dialog. The local QPointer notices if the dialog was deleted
// meanwhile, so deleteLater runs only on a live one.
template <typename Dialog>
void withdraw(QPointer<Dialog>& slot) {
    if (!slot) return;
    QPointer<Dialog> dialog = slot;
    slot = nullptr;
    dialog->done(QDialog::Rejected);
    if (dialog) dialog->deleteLater();
}

}  // namespace

MainWindow::MainWindow(Desktop& desktop, std::function<void()> openSettings, QWidget* parent)
    : QMainWindow(parent), desktop_(desktop), reveal_(ShowInFolder::reveal), home_(PlainText::toPath(QDir::homePath())) {
    setObjectName(QStringLiteral("main"));
    setWindowIcon(AppIcon::icon());
    // Looks up reveal_ at each call instead of copying it, so setRevealFiles also takes effect for
    // the file list built here.
    content_ = new ContentView(desktop_, [this](const std::vector<std::filesystem::path>& files) { reveal_(files); }, this);
    setCentralWidget(content_);
    commands_ = new MenuCommands(desktop_, *menuBar(), std::move(openSettings));

    toolbar_ = addToolBar(QStringLiteral("Review"));
    toolbar_->setMovable(false);
    toolbar_->setFloatable(false);
    // With the toggle disabled and the context menu blocked, the user cannot hide the toolbar from
    // a menu; refreshTitle decides whether it shows.
    toolbar_->toggleViewAction()->setEnabled(false);
    setContextMenuPolicy(Qt::NoContextMenu);
    toolbar_->addWidget(makeToolbarContent());

    resize(static_cast<int>(LayoutMetrics::windowDefaultWidth), static_cast<int>(LayoutMetrics::windowDefaultHeight));
    // Drags over any part of the window come here first, also over views that take drops of their own.
    setAcceptDrops(true);
    qApp->installEventFilter(this);

    AppModel& model = desktop_.model;
    watch_ = ModelWatch<AppModel::Field>(model.observers(), [this, &model](AppModel::Field field) {
        switch (field) {
            case AppModel::Field::files:
                refreshTitle();
                break;
            case AppModel::Field::selectedFileID:
            case AppModel::Field::previewMode:
                // Whatever a popover was about no longer shows.
                model.popovers().close();
                refreshTitle();
                break;
            case AppModel::Field::showingInspector:
                refreshToggle();
                break;
            case AppModel::Field::showingHelp:
            case AppModel::Field::showingAcknowledgements:
            case AppModel::Field::fileSheet:
                syncSheets();
                break;
            case AppModel::Field::exportMessage:
                syncExportAlert();
                break;
            case AppModel::Field::manualReviewRequest:
                syncManualReviewAlert();
                break;
            default:
                break;
        }
    });
    // Brings the window in line with whatever the model already holds, including dialogs requested
    // before the window existed.
    refreshTitle();
    refreshToggle();
    syncSheets();
    syncExportAlert();
    syncManualReviewAlert();
}

// The filter and the watch both call into this object, so they are cut off before its members are
// destroyed. The child widgets go later still, in the base destructor, and may cause events on
// their way.
MainWindow::~MainWindow() {
    qApp->removeEventFilter(this);
    watch_.reset();
}

QWidget* MainWindow::makeToolbarContent() {
    auto* bar = new QWidget();
    auto* grid = new QGridLayout(bar);
    grid->setContentsMargins(8, 2, 8, 2);
    // Equal side columns keep the mode picker in the middle of the bar.
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(2, 1);

    subtitle_ = PlainText::label(QString(), bar);
    QPalette colours = subtitle_->palette();
    colours.setColor(QPalette::WindowText, Palette::color(ColorToken::secondaryLabel, palette()));
    subtitle_->setPalette(colours);
    // Takes the label's text width out of the layout, so a long path cannot widen its column and
    // push the picker off centre.
    subtitle_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    grid->addWidget(subtitle_, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);

    grid->addWidget(new CanvasModePicker(desktop_, bar), 0, 1, Qt::AlignCenter);

    auto* actions = new QHBoxLayout();
    actions->setSpacing(6);
    actions->addStretch(1);
    actions->addWidget(new FileNotesButton(desktop_, bar));
    actions->addWidget(new ExportButton(desktop_, bar));
    inspectorToggle_ = new QToolButton(bar);
    inspectorToggle_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    inspectorToggle_->setAutoRaise(true);
    inspectorToggle_->setIcon(Symbols::icon("sidebar.trailing", palette().color(QPalette::ButtonText)));
    connect(inspectorToggle_, &QToolButton::clicked, this,
            [this] { desktop_.model.setShowingInspector(!desktop_.model.showingInspector()); });
    actions->addWidget(inspectorToggle_);
    grid->addLayout(actions, 0, 2);
    return bar;
}

void MainWindow::setRevealFiles(RevealFiles reveal) { reveal_ = std::move(reveal); }

void MainWindow::bringToFront() {
    // raise and activateWindow do not restore a minimised window.
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
}

void MainWindow::refreshTitle() {
    // Null when nothing is selected: the title falls back to the program's name and the path is
    // blank.
    const std::shared_ptr<FileItem> selected = desktop_.model.selectedFile();
    setWindowTitle(selected ? PlainText::fromPath(selected->url().filename()) : QStringLiteral("Tarnwick"));
    PlainText::setLabel(*subtitle_, selected ? PlainText::fromUtf8(selected->displayPath(home_)) : QString());
    toolbar_->setVisible(!desktop_.model.files().empty());
}

void MainWindow::refreshToggle() {
    const bool shown = desktop_.model.showingInspector();
    const QString title = shown ? QStringLiteral("Hide Detections") : QStringLiteral("Show Detections");
    inspectorToggle_->setText(title);
    inspectorToggle_->setAccessibleName(title);
    inspectorToggle_->setToolTip(shown ? QStringLiteral("Hide the detections list") : QStringLiteral("Show the detections list"));
}

void MainWindow::syncSheets() {
    AppModel& model = desktop_.model;
    // The slot test keeps a repeated notification from opening a second dialog. The cast lets
    // present deduce one dialog type from both arguments.
    if (model.showingHelp() && !help_) {
        present(help_, static_cast<QDialog*>(new HowItWorksView(desktop_, this)), [&model] { model.setShowingHelp(false); });
    } else if (!model.showingHelp()) {
        withdraw(help_);
    }
    if (model.showingAcknowledgements() && !acknowledgements_) {
        present(acknowledgements_, static_cast<QDialog*>(new AcknowledgementsView(desktop_, this)),
                [&model] { model.setShowingAcknowledgements(false); });
    } else if (!model.showingAcknowledgements()) {
        withdraw(acknowledgements_);
    }
    // Tied to the request: a new request replaces the sheet of an older one.
    const auto& sheet = model.fileSheet();
    if (fileSheet_ && (!sheet || sheet->id != fileSheetID_)) withdraw(fileSheet_);
    if (sheet && !fileSheet_) {
        fileSheetID_ = sheet->id;
        present(fileSheet_, static_cast<QDialog*>(new FileSheetView(desktop_, *sheet, this)),
                [&model, id = sheet->id] {
                    // The id was copied because the model may hold another request by the time
                    // this runs; only the request this sheet belonged to is cleared.
                    if (model.fileSheet() && model.fileSheet()->id == id) model.setFileSheet(std::nullopt);
                });
    }
}

// Withdraws an alert whose message is gone or replaced, then shows the current one. With message A
// open and B arriving, the ids differ, A is closed without touching the model, and B opens in its
// place. The same message reported twice changes nothing.
void MainWindow::syncExportAlert() {
    AppModel& model = desktop_.model;
    const auto& message = model.exportMessage();
    if (exportAlert_ && (!message || message->id != exportAlertID_)) withdraw(exportAlert_);
    if (!message || exportAlert_) return;
    exportAlertID_ = message->id;
    QMessageBox* box = Alerts::exportResult(*message, this);
    present(exportAlert_, box, [this, box, &model, shown = *message] {
        // The null test matters if no button was clicked and the box has no such button, since two
        // nulls would compare equal.
        if (box->clickedButton() && box->clickedButton() == Alerts::showInFolderButton(*box)) reveal_(shown.urls);
        if (model.exportMessage() && model.exportMessage()->id == shown.id) model.setExportMessage(std::nullopt);
    });
}

void MainWindow::syncManualReviewAlert() {
    AppModel& model = desktop_.model;
    const auto& request = model.manualReviewRequest();
    if (manualReviewAlert_ && (!request || request->id != manualReviewID_)) withdraw(manualReviewAlert_);
    if (!request || manualReviewAlert_) return;
    manualReviewID_ = request->id;
    QMessageBox* box = Alerts::manualReview(*request, this);
    present(manualReviewAlert_, box, [box, &model, shown = *request] {
        const bool current = model.manualReviewRequest() && model.manualReviewRequest()->id == shown.id;
        // The copy taken at opening is what gets confirmed, so the answer applies to the request
        // that was on screen. Any other way the user closes the box drops the request, if it is
        // still the current one.
        if (box->clickedButton() && box->clickedButton() == Alerts::exportAnywayButton(*box)) {
            model.confirmManualReview(shown);
        } else if (current) {
            model.setManualReviewRequest(std::nullopt);
        }
    });
}

// Keeps only URLs that name local files; web links and empty paths are skipped, so a mixed drag
// yields just the files. An empty result means there is nothing to take.
std::vector<std::filesystem::path> MainWindow::droppedFiles(const QMimeData& data) {
    std::vector<std::filesystem::path> files;
    if (!data.hasUrls()) return files;
    for (const QUrl& url : data.urls())
        if (url.isLocalFile() && !url.toLocalFile().isEmpty()) files.push_back(PlainText::toPath(url.toLocalFile()));
    return files;
}

// Returns true only when the event was used up, which keeps it from the view under the pointer.
// Drags without local files return false and go on to that view, which may take them itself.
bool MainWindow::handleDrag(QEvent* event) {
    DropZoneView& zone = content_->dropZone();
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both.
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (!drag->mimeData() || droppedFiles(*drag->mimeData()).empty()) return false;
            drag->acceptProposedAction();
            zone.setTargeted(true);
            return true;
        }
        case QEvent::DragLeave:
            zone.setTargeted(false);
            return false;
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            zone.setTargeted(false);
            const auto files = drop->mimeData() ? droppedFiles(*drop->mimeData()) : std::vector<std::filesystem::path>{};
            if (files.empty()) {
                drop->ignore();
                return false;
            }
            drop->acceptProposedAction();
            desktop_.model.add(files);
            return true;
        }
        default:
            return false;
    }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // The filter sees events for the whole application, so anything but a drag is passed on first.
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::DragLeave:
        case QEvent::Drop:
            break;
        default:
            return QMainWindow::eventFilter(watched, event);
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    // Dialogs and menus are windows of their own, so drags over them are left alone.
    if (!widget || widget->window() != this) return QMainWindow::eventFilter(watched, event);
    return handleDrag(event);
}

}  // namespace tarnwick
