// The desktop application: one window per user session; a later start hands its files over.

#include <iostream>

#include <QApplication>

#include "Tarnwick/canvases/web/LockedWebView.hpp"
#include "Tarnwick/window/AppIcon.hpp"
#include "Tarnwick/window/SingleInstance.hpp"
#include "Tarnwick/window/TarnwickApp.hpp"

using namespace tarnwick;

int main(int argc, char** argv) {
    // The web engine takes URL schemes only before the application object exists.
    LockedWeb::registerSchemes();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarnwick"));
    QApplication::setDesktopFileName(QStringLiteral("tarnwick"));
    QApplication::setWindowIcon(AppIcon::icon());

    const auto options = TarnwickApp::parse(QApplication::arguments().mid(1));
    if (!options) {
        std::cerr << TarnwickApp::usage;
        return 2;
    }

    // Pictures are taken by a program of their own, never handed to a window the user is working in.
    SingleInstance instance;
    if (!options->screenshots &&
        instance.claim(SingleInstance::defaultFolder(), options->files) == SingleInstance::Role::handedOver)
        return 0;

    TarnwickApp app;
    instance.setReceiver([&app](std::vector<std::filesystem::path> files) { app.open(files); });
    app.launch();
    if (!options->files.empty()) app.open(options->files);
    if (options->screenshots) app.takeScreenshots(*options->screenshots);
    return application.exec();
}
