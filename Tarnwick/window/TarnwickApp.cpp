/*
 * Wires one AppModel to the settings, the file panels and the main queue, shows it in a main
 * window and drives the picture-taking mode. parse turns the arguments into files and an optional
 * folder; launch, open and takeScreenshots then act on the built object. The windows reach the
 * model through the shared Desktop, so construction goes from model to window and the destructor
 * goes the other way. Pictures are taken in a chain of timer steps, each carrying its stage and
 * the time already waited.
 */
#include "Tarnwick/window/TarnwickApp.hpp"

#include <iostream>

#include <QApplication>
#include <QTimer>
#include <QVBoxLayout>

#include "Tarnwick/settings/SettingsView.hpp"
#include "Tarnwick/shell/PlainText.hpp"
#include "Tarnwick/window/AppIcon.hpp"
#include "Tarnwick/window/MainWindow.hpp"
#include "platform/PlatformSupport.hpp"

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

constexpr int warmUpMilliseconds = 1500;

// Queued counts as busy too: adding files only posts the start of their scan, so right afterwards
// a file is still waiting and the pictures would come too early.
bool isBusy(const FileItem& item) {
    const auto kind = item.status().kind;
    return kind == FileItem::Status::Kind::queued || kind == FileItem::Status::Kind::scanning;
}

}  // namespace

std::optional<TarnwickApp::Options> TarnwickApp::parse(const QStringList& arguments) {
    Options options;
    bool filesOnly = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (filesOnly) {
            options.files.push_back(PlainText::toPath(argument));
        } else if (argument == QLatin1String("--")) {
            // From here on a name such as -notes.txt is a file and no longer an unknown option.
            filesOnly = true;
        } else if (argument == QLatin1String("--screenshots") && i + 1 < arguments.size()) {
            // The folder is the next argument, whatever it starts with. As the last argument,
            // --screenshots has no folder, misses this branch and is refused by the next one.
            options.screenshots = PlainText::toPath(arguments[++i]);
        } else if (argument.startsWith(QLatin1Char('-'))) {
            return std::nullopt;
        } else {
            options.files.push_back(PlainText::toPath(argument));
        }
    }
    // Relative names are resolved against this process's working directory, so they still hold in
    // another process. From /home/u, a/../b.txt becomes /home/u/b.txt.
    for (fs::path& file : options.files) file = fs::absolute(file).lexically_normal();
    return options;
}

TarnwickApp::TarnwickApp() : settings_(SettingsFile::defaultLocation()) {
    auto runtime = PlatformSupport::makeModelRuntime();
    // Built before the runtime is moved into the services below, so that the model and this object
    // share one runtime.
    Tarnwick tarnwick = PlatformSupport::makeTarnwick(runtime);
    model_ = std::make_unique<AppModel>(AppServices{mainQueue_.queue(), panels_, settings_,
                                                    SystemInformation::read(PlatformSupport::hasLargeMemory()),
                                                    std::move(runtime), std::move(tarnwick), {}});
    desktop_ = std::make_unique<Desktop>(Desktop{*model_, mainQueue_.queue(), jobs_});
    window_ = std::make_unique<MainWindow>(*desktop_, [this] { openSettings(); });
    panels_.setParent(window_.get());

    // Covers later changes of the state; launch passes on the state at the start.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        model_->modelRuntime()->setAppIsFrontmost(state == Qt::ApplicationActive);
    });
}

// The windows work on the model, so they go before it; jobs_ is joined last.
TarnwickApp::~TarnwickApp() {
    settingsWindow_.reset();
    window_.reset();
    model_.reset();
    jobs_.joinAll();
}

void TarnwickApp::launch() {
    window_->show();
    model_->didLaunch(QGuiApplication::applicationState() == Qt::ApplicationActive);
    // Loads the model a moment after the window is up, unless there is a reason not to (the model decides).
    QTimer::singleShot(warmUpMilliseconds, this, [this] { model_->prewarm(); });
}

void TarnwickApp::open(const std::vector<fs::path>& files) {
    if (!files.empty()) model_->add(files);
    window_->bringToFront();
}

void TarnwickApp::openSettings() {
    // Built on first use and kept: closing the window hides it, and the next call shows the same
    // one.
    if (!settingsWindow_) {
        settingsWindow_ = std::make_unique<QWidget>();
        settingsWindow_->setWindowTitle(QStringLiteral("Tarnwick Settings"));
        settingsWindow_->setWindowIcon(AppIcon::icon());
        auto* layout = new QVBoxLayout(settingsWindow_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new SettingsView(*desktop_, settingsWindow_.get()));
    }
    settingsWindow_->show();
    settingsWindow_->raise();
    settingsWindow_->activateWindow();
}

void TarnwickApp::takeScreenshots(const fs::path& folder) {
    fs::create_directories(folder);
    screenshotStep(folder, 0, 0);
}

// Polls rather than blocks, so the window keeps drawing while the scans and previews finish.
void TarnwickApp::screenshotStep(const fs::path& folder, int stage, int waited) {
    constexpr int step = 100;
    constexpr int patience = 180000;
    // Views that build their content in the background get a moment to show it.
    constexpr int settle = 1500;
    auto again = [this, &folder](int nextStage, int nextWaited) {
        // The inner lambda copies folder, because the outer reference ends with this call while
        // the timer is still pending.
        QTimer::singleShot(step, this, [this, folder, nextStage, nextWaited] { screenshotStep(folder, nextStage, nextWaited); });
    };
    auto save = [this, &folder](const char* name) {
        const fs::path file = folder / name;
        if (window_->grab().save(PlainText::fromPath(file), "PNG"))
            std::cout << file.string() << std::endl;
        else
            std::cerr << file.string() << ": could not be saved\n";
    };
    const auto& files = model_->files();
    switch (stage) {
        case 0: {
            const bool busy = std::any_of(files.begin(), files.end(), [](const auto& item) { return isBusy(*item); });
            // After 180000 ms, which is 1800 polls of 100 ms, the pictures are taken with whatever
            // is done by then.
            if (busy && waited < patience) return again(0, waited + step);
            return again(1, 0);
        }
        case 1:
            if (waited < settle) return again(1, waited + step);
            if (files.empty()) {
                save("tarnwick-empty.png");
                QApplication::quit();
                return;
            }
            save("tarnwick-original.png");
            model_->setPreviewMode(PreviewMode::masked);
            return again(2, 0);
        case 2: {
            const auto selected = model_->selectedFile();
            // No selection, a file that failed or a preview error ends the wait, since no masked
            // preview would arrive.
            const bool waiting = selected && selected->status().kind == FileItem::Status::Kind::ready &&
                                 !selected->maskedPreviewError() &&
                                 (selected->isPreparingMaskedPreview() || !selected->maskedPreviewURL());
            if (waiting && waited < patience) return again(2, waited + step);
            return again(3, 0);
        }
        default:
            if (waited < settle) return again(3, waited + step);
            save("tarnwick-masked.png");
            QApplication::quit();
            return;
    }
}

}  // namespace tarnwick
