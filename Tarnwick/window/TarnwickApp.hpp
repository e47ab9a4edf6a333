#pragma once
// The running application: the one model over the real services, the main window with its menus,
// the settings window, and the reactions to launch, activation and files handed over by later starts.

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QStringList>

#include "Tarnwick/shell/Desktop.hpp"
#include "Tarnwick/shell/QtMainQueue.hpp"
#include "Tarnwick/window/QtFilePanels.hpp"
#include "app/SettingsFile.hpp"

namespace tarnwick {

class MainWindow;

class TarnwickApp : public QObject {
public:
    struct Options {
        std::vector<std::filesystem::path> files;
        // Save pictures of the window into this folder and end, instead of running for a user.
        std::optional<std::filesystem::path> screenshots;
    };
    static constexpr const char* usage =
        "usage: Tarnwick [--screenshots FOLDER] [FILE...]\n"
        "Opens the files in the running Tarnwick window, or starts Tarnwick with them.\n"
        "  --screenshots FOLDER  scan the files, save pictures of the window (original and masked) into FOLDER, and quit\n";

    // The program's arguments without its name; nothing when they are not understood.
    static std::optional<Options> parse(const QStringList& arguments);

    // After the QApplication exists.
    TarnwickApp();
    ~TarnwickApp() override;

    // Shows the main window and runs the launch steps.
    void launch();
    // Files handed to the application: added, then the main window comes to the front.
    void open(const std::vector<std::filesystem::path>& files);
    void openSettings();
    // Waits until the files are scanned, saves the pictures, prints their paths and quits.
    void takeScreenshots(const std::filesystem::path& folder);

    AppModel& model() { return *model_; }
    MainWindow& window() { return *window_; }

private:
    void screenshotStep(const std::filesystem::path& folder, int stage, int waited);

    QtMainQueue mainQueue_;
    BackgroundJobs jobs_;
    QtFilePanels panels_;
    SettingsFile settings_;
    std::unique_ptr<AppModel> model_;
    std::unique_ptr<Desktop> desktop_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<QWidget> settingsWindow_;
};

}  // namespace tarnwick
