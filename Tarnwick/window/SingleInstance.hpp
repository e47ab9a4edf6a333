#pragma once
// One running program per user: a later start hands the files it was given to the running one
// over a local socket and ends. The socket lives in a folder only the user may enter, and the
// running program takes nothing but absolute paths from a process of the same user.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QObject>

class QLocalServer;
class QLocalSocket;

namespace tarnwick {

class SingleInstance : public QObject {
public:
    enum class Role {
        // Another instance took the files: this one ends.
        handedOver,
        // This instance listens for later starts.
        first,
        // Neither worked (no safe folder, no socket): this instance runs on its own.
        alone,
    };
    using Receive = std::function<void(std::vector<std::filesystem::path>)>;

    // Caps what the server reads from one connection.
    static constexpr std::size_t maximumMessageBytes = 1 << 20;
    static constexpr std::size_t maximumFiles = 10000;

    SingleInstance();
    ~SingleInstance() override;

    // "$XDG_RUNTIME_DIR/tarnwick", else "/tmp/tarnwick-<uid>".
    static std::filesystem::path defaultFolder();
    // Makes the folder (mode 0700) when missing; true only when it is a real folder (not a link)
    // of this user that no one else may enter.
    static bool prepareFolder(const std::filesystem::path& folder);

    // Hands `files` (made absolute) to the instance listening in `folder`, or becomes that
    // instance. Files received before `setReceiver` wait for it.
    Role claim(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& files);
    void setReceiver(Receive receive);

    // The wire form: a header line, then each path's bytes followed by a NUL.
    static QByteArray encode(const std::vector<std::filesystem::path>& files);
    // Nothing unless the header is right; entries that are not absolute paths are dropped.
    static std::optional<std::vector<std::filesystem::path>> decode(const QByteArray& message);

private:
    static bool handOver(const QString& socket, const std::vector<std::filesystem::path>& files);
    void accept();
    void deliver(std::vector<std::filesystem::path> files);

    QLocalServer* server_ = nullptr;
    Receive receive_;
    std::vector<std::vector<std::filesystem::path>> pending_;
};

}  // namespace tarnwick
