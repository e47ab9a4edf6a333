/*
 * Exercises the hand-over between two starts of the program: claiming a folder makes an instance
 * the first, passes its paths to the one already running, or leaves it on its own. Both ends live
 * in one process, so the tests pump events after a later claim to let the message reach the
 * receiver, which is set beforehand. The message format and the folder's permissions are also
 * checked directly.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QLocalSocket>

#include "Tarnwick/shell/PlainText.hpp"
#include "Tarnwick/window/SingleInstance.hpp"
#include "tests/Tarnwick/DesktopTestSupport.hpp"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    // lstat looks at a link itself, not its target. The mask drops the file type bits, so a
    // private folder gives plain 0700.
    lstat(path.c_str(), &info);
    return info.st_mode & 0777;
}

TEST(SingleInstanceTest, ALaterStartHandsItsFilesToTheRunningOne) {
    DesktopHarness h;
    const fs::path folder = h.scratch.path / "instance";
    SingleInstance running;
    ASSERT_EQ(running.claim(folder, {}), SingleInstance::Role::first);
    EXPECT_EQ(modeOf(folder), 0700u);
    running.setReceiver([&](std::vector<fs::path> files) { h.model->add(files); });

    const fs::path letter = h.file("letter.txt", "Dear Alice");
    // The later start names the file relative to its own working folder.
    const fs::path before = fs::current_path();
    fs::current_path(letter.parent_path());
    SingleInstance later;
    // The relative name has to be resolved before claim returns, because the working folder is put
    // back right after it, ahead of any check that could end the test.
    const auto role = later.claim(folder, {"letter.txt"});
    fs::current_path(before);
    EXPECT_EQ(role, SingleInstance::Role::handedOver);
    ASSERT_TRUE(h.pump([&] { return !h.model->files().empty(); }));
    EXPECT_EQ(h.item(0)->url(), letter);
    h.model->clear();
    h.settle();
}

TEST(SingleInstanceTest, TheRunningOneTakesOnlyAbsolutePathsInAWellFormedMessage) {
    const QByteArray good = SingleInstance::encode({"/home/ann/a.txt", "/tmp/../tmp/b c.txt"});
    EXPECT_EQ(SingleInstance::decode(good), (std::vector<fs::path>{"/home/ann/a.txt", "/tmp/b c.txt"}));
    struct Case {
        const char* name;
        QByteArray message;
        std::optional<std::vector<fs::path>> files;
    };
    // Lengths are passed because the messages hold NUL bytes: "/etc/passwd" has 11 characters and
    // its NUL makes 12. A nullopt refuses the whole message, while a bad entry costs only itself.
    const std::vector<Case> cases{
        {"no header", QByteArray("/etc/passwd\0", 12), std::nullopt},
        {"other header", QByteArray("tarnwick-open 2\n/a\0", 19), std::nullopt},
        {"relative and empty entries dropped", QByteArray("tarnwick-open 1\nrel.txt\0\0/ok.txt\0", 33),
         std::vector<fs::path>{"/ok.txt"}},
        {"unterminated entry dropped", QByteArray("tarnwick-open 1\n/a.txt\0/b.t", 27), std::vector<fs::path>{"/a.txt"}},
        {"too large", QByteArray("tarnwick-open 1\n") + QByteArray(SingleInstance::maximumMessageBytes, 'a'), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SingleInstance::decode(c.message), c.files);
    }
}

TEST(SingleInstanceTest, TheSocketFolderIsPrivate) {
    DesktopHarness h;
    const fs::path open = h.scratch.path / "open";
    fs::create_directories(open);
    // The umask may have narrowed the new folder already, so the wide mode is set outright.
    chmod(open.c_str(), 0755);
    EXPECT_TRUE(SingleInstance::prepareFolder(open));
    EXPECT_EQ(modeOf(open), 0700u);

    // A link planted where the folder should be is refused, and the program runs on its own.
    const fs::path elsewhere = h.scratch.path / "elsewhere";
    fs::create_directories(elsewhere);
    const fs::path link = h.scratch.path / "link";
    fs::create_directory_symlink(elsewhere, link);
    EXPECT_FALSE(SingleInstance::prepareFolder(link));
    SingleInstance instance;
    EXPECT_EQ(instance.claim(link, {}), SingleInstance::Role::alone);
    // Had the link been followed, the socket would have appeared here.
    EXPECT_FALSE(fs::exists(elsewhere / "instance"));
}

TEST(SingleInstanceTest, ASilentOrMalformedClientAddsNothing) {
    DesktopHarness h;
    const fs::path folder = h.scratch.path / "instance";
    SingleInstance running;
    ASSERT_EQ(running.claim(folder, {}), SingleInstance::Role::first);
    std::vector<std::vector<fs::path>> received;
    // Each delivery is kept as its own list, so even an empty one from the bad client would be
    // noticed.
    running.setReceiver([&](std::vector<fs::path> files) { received.push_back(files); });
    QLocalSocket client;
    client.connectToServer(PlainText::fromPath(folder / "instance"));
    ASSERT_TRUE(client.waitForConnected(5000));
    client.write("GET / HTTP/1.0\r\n\r\n");
    client.waitForBytesWritten(5000);
    client.disconnectFromServer();
    // A good message after it still arrives, so the bad one was read and dropped.
    SingleInstance later;
    EXPECT_EQ(later.claim(folder, {"/tmp/x.txt"}), SingleInstance::Role::handedOver);
    ASSERT_TRUE(h.pump([&] { return !received.empty(); }));
    // Extra pumping gives a second, unwanted delivery time to show up before the exact comparison.
    h.pumpFor(0.1);
    EXPECT_EQ(received, (std::vector<std::vector<fs::path>>{{"/tmp/x.txt"}}));
}

}  // namespace
}  // namespace tarnwick::testing
