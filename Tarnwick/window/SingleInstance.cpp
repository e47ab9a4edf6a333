/*
 * Decides at start whether this process serves later ones or passes its files on. claim() prepares
 * the folder, takes a lock, tries handOver() and, failing that, listens on the socket. In the
 * serving process, accept() gathers the bytes of a connection until the sender disconnects,
 * decode() turns them into paths, and deliver() passes them to the receiver or queues them until
 * setReceiver() supplies one. Connections are handled by signals, so nothing is accepted until the
 * event loop runs.
 */
#include "Tarnwick/window/SingleInstance.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QTimer>

#include "Tarnwick/shell/PlainText.hpp"

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

const QByteArray header = QByteArrayLiteral("tarnwick-open 1\n");
constexpr int connectMilliseconds = 1500;
// A client that connects and stays silent is dropped after this.
constexpr int readMilliseconds = 10000;

// The kernel supplies these credentials, so the client cannot choose them. A failed query counts
// as another user.
bool samePeerUser(qintptr descriptor) {
    struct ucred peer {};
    socklen_t length = sizeof(peer);
    if (getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return false;
    return peer.uid == getuid();
}

}  // namespace

SingleInstance::SingleInstance() = default;
SingleInstance::~SingleInstance() = default;

fs::path SingleInstance::defaultFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A relative value is ignored, as is one that is a link, not a directory or owned by someone
    // else. User 1000 then gets "/tmp/tarnwick-1000".
    if (runtime && *runtime == '/') {
        struct stat info {};
        if (lstat(runtime, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid())
            return fs::path(runtime) / "tarnwick";
    }
    return fs::path("/tmp") / ("tarnwick-" + std::to_string(getuid()));
}

bool SingleInstance::prepareFolder(const fs::path& folder) {
    // An existing folder is accepted here and checked below. Parents are not created, so a missing
    // one makes this fail.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat info {};
    // lstat: a link planted in a shared folder must not lead the socket elsewhere.
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid()) return false;
    // 077 covers the group and other bits: 0755 leaves 055 and is tightened to 0700, while 0700
    // leaves 0 and is kept.
    if ((info.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) return false;
    return true;
}

QByteArray SingleInstance::encode(const std::vector<fs::path>& files) {
    QByteArray message = header;
    for (const fs::path& file : files) {
        // Made absolute on the sending side, because the receiver may have a different working
        // directory. A path cannot contain a NUL, so the terminator is unambiguous.
        const std::string bytes = fs::absolute(file).lexically_normal().string();
        message.append(bytes.data(), static_cast<qsizetype>(bytes.size()));
        message.append('\0');
    }
    return message;
}

// A bare header is valid and gives an empty list, not nullopt, so a start without files still
// reaches the receiver.
std::optional<std::vector<fs::path>> SingleInstance::decode(const QByteArray& message) {
    if (!message.startsWith(header) || static_cast<std::size_t>(message.size()) > maximumMessageBytes) return std::nullopt;
    std::vector<fs::path> files;
    qsizetype start = header.size();
    // Entries beyond maximumFiles are ignored; those already read are kept. Skipped relative
    // entries do not count towards the limit.
    while (start < message.size() && files.size() < maximumFiles) {
        qsizetype end = message.indexOf('\0', start);
        // An entry without its terminator was cut short.
        if (end < 0) break;
        const std::string entry(message.constData() + start, static_cast<std::size_t>(end - start));
        start = end + 1;
        const fs::path file(entry);
        if (!file.is_absolute()) continue;
        files.push_back(file.lexically_normal());
    }
    return files;
}

// True means the bytes were written, not that the other side accepted them. The timeout applies to
// each wait, not to the whole transfer.
bool SingleInstance::handOver(const QString& socketPath, const std::vector<fs::path>& files) {
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(connectMilliseconds)) return false;
    socket.write(encode(files));
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(connectMilliseconds)) return false;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(connectMilliseconds);
    return true;
}

SingleInstance::Role SingleInstance::claim(const fs::path& folder, const std::vector<fs::path>& files) {
    if (!prepareFolder(folder)) return Role::alone;
    const QString socketPath = PlainText::fromPath(folder / "instance");
    // Two programs started together must not both find no server and both listen.
    QLockFile lock(PlainText::fromPath(folder / "instance.lock"));
    lock.setStaleLockTime(10000);
    // The lock is held until claim() returns, which covers the hand-over, the removal and the
    // listen. A second start waits here for up to 5 seconds and then finds the first one's socket.
    if (!lock.tryLock(5000)) return Role::alone;
    if (handOver(socketPath, files)) return Role::handedOver;
    // Nobody answers: a socket left behind by a program that ended.
    QLocalServer::removeServer(socketPath);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socketPath)) {
        delete server_;
        server_ = nullptr;
        return Role::alone;
    }
    connect(server_, &QLocalServer::newConnection, this, [this] { accept(); });
    return Role::first;
}

void SingleInstance::accept() {
    // One signal may stand for several waiting connections, so the queue is drained.
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!samePeerUser(socket->socketDescriptor())) {
            socket->abort();
            continue;
        }
        // Shared by the handlers below, which outlive this loop pass; the last of them to go frees
        // it.
        auto buffer = std::make_shared<QByteArray>();
        auto* deadline = new QTimer(socket);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, socket, [socket, buffer] {
            // Cleared before the abort, because the disconnected handler decodes what is left:
            // without the header nothing is delivered.
            buffer->clear();
            socket->abort();
        });
        deadline->start(readMilliseconds);
        connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer] {
            buffer->append(socket->readAll());
            if (static_cast<std::size_t>(buffer->size()) > maximumMessageBytes) {
                buffer->clear();
                socket->abort();
            }
        });
        // The sender closes its end once everything is written.
        connect(socket, &QLocalSocket::disconnected, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            if (auto files = decode(*buffer)) deliver(std::move(*files));
            buffer->clear();
        });
        // Bytes may have arrived, and the sender left, before the signals were connected.
        if (socket->bytesAvailable() > 0) buffer->append(socket->readAll());
        if (socket->state() == QLocalSocket::UnconnectedState) {
            if (auto files = decode(*buffer)) deliver(std::move(*files));
            buffer->clear();
        }
    }
}

void SingleInstance::deliver(std::vector<fs::path> files) {
    if (!receive_) {
        pending_.push_back(std::move(files));
        return;
    }
    receive_(std::move(files));
}

void SingleInstance::setReceiver(Receive receive) {
    receive_ = std::move(receive);
    // Moved out first, because deliver() appends to pending_ again when the new receiver is empty,
    // which must not happen to the list being walked.
    auto waiting = std::move(pending_);
    pending_.clear();
    for (auto& files : waiting) deliver(std::move(files));
}

}  // namespace tarnwick
