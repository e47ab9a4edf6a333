#pragma once
// The main window: its content, toolbar, title and menus; the window-wide drop of files; and the
// sheets and alerts the model asks for, each shown while its model field is set and clearing the
// field when it goes.

#include <functional>
#include <optional>
#include <string>

#include <QDialog>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>

#include "Tarnwick/shell/Desktop.hpp"
#include "Tarnwick/shell/ModelWatch.hpp"
#include "Tarnwick/window/ShowInFolder.hpp"

class QLabel;
class QMimeData;
class QToolBar;
class QToolButton;

namespace tarnwick {

class ContentView;
class MenuCommands;

class MainWindow : public QMainWindow {
public:
    // `openSettings` shows the settings window.
    MainWindow(Desktop& desktop, std::function<void()> openSettings = {}, QWidget* parent = nullptr);
    ~MainWindow() override;

    ContentView& content() { return *content_; }
    MenuCommands& commands() { return *commands_; }
    QToolBar& toolbar() { return *toolbar_; }
    QToolButton& inspectorToggle() { return *inspectorToggle_; }
    // The selected file's folder, beside the toolbar's controls.
    QLabel& subtitle() { return *subtitle_; }

    // What is shown now, or none.
    QDialog* helpSheet() const { return help_; }
    QDialog* acknowledgementsSheet() const { return acknowledgements_; }
    QDialog* fileSheet() const { return fileSheet_; }
    QMessageBox* exportAlert() const { return exportAlert_; }
    QMessageBox* manualReviewAlert() const { return manualReviewAlert_; }

    // Replaces the file manager call (tests).
    void setRevealFiles(RevealFiles reveal);
    // Unminimised, raised and active.
    void bringToFront();

    // The local files among dragged items, in the order given.
    static std::vector<std::filesystem::path> droppedFiles(const QMimeData& data);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* makeToolbarContent();
    void refreshTitle();
    void refreshToggle();
    void syncSheets();
    void syncExportAlert();
    void syncManualReviewAlert();
    bool handleDrag(QEvent* event);

    Desktop& desktop_;
    RevealFiles reveal_;
    ContentView* content_;
    MenuCommands* commands_;
    QToolBar* toolbar_;
    QLabel* subtitle_;
    QToolButton* inspectorToggle_;
    std::filesystem::path home_;

    QPointer<QDialog> help_;
    QPointer<QDialog> acknowledgements_;
    QPointer<QDialog> fileSheet_;
    std::string fileSheetID_;
    QPointer<QMessageBox> exportAlert_;
    std::string exportAlertID_;
    QPointer<QMessageBox> manualReviewAlert_;
    std::string manualReviewID_;
    ModelWatch<AppModel::Field> watch_;
};

}  // namespace tarnwick
