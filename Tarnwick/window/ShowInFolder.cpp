/*
 * Sends the file URIs to the file manager over the session bus, and falls back to opening the
 * first file's folder, either at once when there is no bus or later when the call's reply is an
 * error.
 */
#include "Tarnwick/window/ShowInFolder.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QStringList>
#include <QUrl>

#include "Tarnwick/shell/PlainText.hpp"

namespace tarnwick::ShowInFolder {

namespace {

void openFolder(const std::filesystem::path& file) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(PlainText::fromPath(file.parent_path())));
}

}  // namespace

void reveal(const std::vector<std::filesystem::path>& files) {
    if (files.empty()) return;
    QStringList uris;
    for (const auto& file : files) uris << QUrl::fromLocalFile(PlainText::fromPath(file)).toString(QUrl::FullyEncoded);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolder(files.front());
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("ShowItems"));
    call << uris << QString();
    // Asynchronous: a file manager that is slow to start must not hold up the window.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 10000));
    // The reply comes after this function has returned, so the first path is copied into the
    // handler. No reply within 10 seconds also counts as an error. The watcher has no parent and
    // deletes itself here.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, first = files.front()] {
                         if (watcher->isError()) openFolder(first);
                         watcher->deleteLater();
                     });
}

}  // namespace tarnwick::ShowInFolder
