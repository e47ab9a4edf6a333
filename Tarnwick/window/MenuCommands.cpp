/*
 * Builds the menu bar and keeps its items in step with the model. The constructor creates the
 * actions, connects them to model calls and then starts watching the model; later changes arrive
 * through the watches or a menu's aboutToShow and end in refresh(), which reads the model afresh.
 * A file's status is announced by the file itself, so a second watch follows whichever file is
 * selected and moves when the selection does.
 */
#include "Tarnwick/window/MenuCommands.hpp"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>

namespace tarnwick {

// The bar is the QObject parent and deletes this object with itself. The handlers below keep a
// reference to the model, so the desktop must outlive the bar.
MenuCommands::MenuCommands(Desktop& desktop, QMenuBar& bar, std::function<void()> openSettings)
    : QObject(&bar), desktop_(desktop) {
    AppModel& model = desktop_.model;

    QMenu* file = bar.addMenu(QStringLiteral("&File"));
    openFiles_ = file->addAction(QStringLiteral("Open Files…"));
    openFiles_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    file->addSeparator();
    exportMasked_ = file->addAction(QStringLiteral("Export Masked Copy…"));
    exportMasked_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    file->addSeparator();
    settings_ = file->addAction(QStringLiteral("Settings…"));
    settings_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    settings_->setMenuRole(QAction::PreferencesRole);
    file->addSeparator();
    QAction* quit = file->addAction(QStringLiteral("Quit"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setMenuRole(QAction::QuitRole);

    QMenu* view = bar.addMenu(QStringLiteral("&View"));
    original_ = view->addAction(QStringLiteral("Original"));
    original_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_1));
    masked_ = view->addAction(QStringLiteral("Masked"));
    masked_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_2));
    // A first title; the refresh() that ends the constructor replaces it with the one that fits
    // the model.
    toggleDetections_ = view->addAction(QStringLiteral("Hide Detections"));
    toggleDetections_->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_0));
    view->addSeparator();

    QMenu* help = bar.addMenu(QStringLiteral("&Help"));
    howItWorks_ = help->addAction(QStringLiteral("How Tarnwick Works"));
    acknowledgements_ = help->addAction(QStringLiteral("Acknowledgements"));

    // The gate is checked again at the moment of use: an item is only ever as fresh as its last refresh.
    connect(openFiles_, &QAction::triggered, this, [&model] { model.openFiles(); });
    connect(exportMasked_, &QAction::triggered, this, [&model] {
        if (selectedFileIsReady(model)) model.exportSelected();
    });
    connect(original_, &QAction::triggered, this, [&model] {
        if (selectedFileIsReady(model)) model.setPreviewMode(PreviewMode::original);
    });
    connect(masked_, &QAction::triggered, this, [&model] {
        if (selectedFileIsReady(model)) model.setPreviewMode(PreviewMode::masked);
    });
    connect(toggleDetections_, &QAction::triggered, this,
            [&model] { model.setShowingInspector(!model.showingInspector()); });
    // An empty function is allowed: the item then stays enabled and does nothing.
    connect(settings_, &QAction::triggered, this, [openSettings = std::move(openSettings)] {
        if (openSettings) openSettings();
    });
    // Closing the windows, rather than quitting outright, sends them their close events, so a
    // window can still refuse.
    connect(quit, &QAction::triggered, this, [] { QApplication::closeAllWindows(); });
    connect(howItWorks_, &QAction::triggered, this, [&model] { model.setShowingHelp(true); });
    connect(acknowledgements_, &QAction::triggered, this, [&model] { model.setShowingAcknowledgements(true); });
    // Shortcuts work without a menu being opened, so this comes on top of the watches below and
    // cannot replace them.
    for (QMenu* menu : {file, view, help}) connect(menu, &QMenu::aboutToShow, this, [this] { refresh(); });

    modelWatch_ = ModelWatch<AppModel::Field>(model.observers(), [this](AppModel::Field field) {
        switch (field) {
            case AppModel::Field::files:
            case AppModel::Field::selectedFileID:
                followSelectedFile();
                refresh();
                break;
            case AppModel::Field::showingInspector:
                refresh();
                break;
            default:
                break;
        }
    });
    // The watch reports later changes, so a file that is already selected has to be picked up
    // here.
    followSelectedFile();
    refresh();
}

MenuCommands::~MenuCommands() = default;

bool MenuCommands::selectedFileIsReady(const AppModel& model) {
    const auto selected = model.selectedFile();
    return selected && selected->status().kind == FileItem::Status::Kind::ready;
}

void MenuCommands::followSelectedFile() {
    const std::shared_ptr<FileItem> selected = desktop_.model.selectedFile();
    // The files field can change while the selection stays the same; comparing pointers then keeps
    // the existing watch.
    if (selected == followed_) return;
    // The watch ends before followed_ is replaced, because that may release the last reference to
    // the file it observes.
    fileWatch_.reset();
    followed_ = selected;
    if (!followed_) return;
    fileWatch_ = ModelWatch<FileItem::Field>(followed_->observers(), [this](FileItem::Field field) {
        if (field == FileItem::Field::status) refresh();
    });
}

void MenuCommands::refresh() {
    const bool ready = selectedFileIsReady(desktop_.model);
    exportMasked_->setEnabled(ready);
    original_->setEnabled(ready);
    masked_->setEnabled(ready);
    toggleDetections_->setText(desktop_.model.showingInspector() ? QStringLiteral("Hide Detections")
                                                                 : QStringLiteral("Show Detections"));
}

}  // namespace tarnwick
