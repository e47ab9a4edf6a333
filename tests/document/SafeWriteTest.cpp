/*
 * Writes real files and looks at what is left in the folder afterwards. The content first goes to
 * a temporary name in the target folder and then takes its final name, so the tests put links or
 * rival files at both kinds of name, or stop the write halfway. Listings are checked along with
 * contents, because a leftover temporary file shows only there. Cases that need their own file
 * system, or that end the process, run in a forked child which reports through a pipe.
 */
#include "core/document/SafeWrite.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "core/document/UncheckedContent.hpp"

namespace fs = std::filesystem;
using namespace tarnwick;

namespace {

class SafeWriteFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run side by side apart. Tests within one
        // process share the path, so it is emptied before use and again in TearDown.
        folder_ = fs::temp_directory_path() / ("tarnwick-safewrite-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "out");
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path write(const std::string& name, const std::string& content, mode_t mode = 0644) {
        const fs::path file = folder_ / name;
        // The unnamed stream is closed at the end of this statement, so the content is written
        // before the mode is set. Setting the mode with chmod afterwards allows a read-only
        // source, and the umask doesn't reduce it.
        std::ofstream(file, std::ios::binary) << content;
        ::chmod(file.c_str(), mode);
        return file;
    }
    static std::string read(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static std::set<std::string> names(const fs::path& folder) {
        std::set<std::string> out;
        for (const auto& entry : fs::directory_iterator(folder)) out.insert(entry.path().filename().string());
        return out;
    }
    // The span points into `text` and owns nothing. A literal passed here becomes a temporary
    // string that lasts until the end of the full expression, so the span has to be used within
    // that same call.
    static std::span<const std::uint8_t> bytes(const std::string& text) {
        return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
    }

    fs::path folder_;
};

// Runs `body` in a child process and returns how it ended and what it wrote to `report`.
struct ChildEnd {
    int status = 0;
    std::string report;
};
// If the pipe can't be made, the result is the default one: status 0 and an empty report.
template <typename Body>
ChildEnd inChild(Body body) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeEnds[0]);
        // The child leaves through _exit, so the fixture's TearDown doesn't delete the folder
        // under the parent and gtest's own reporting doesn't run twice. A body ended by a signal
        // never gets to write, and its report stays empty.
        const std::string report = body();
        [[maybe_unused]] const auto written = ::write(pipeEnds[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    ChildEnd end;
    char buffer[512];
    // read gives 0 once no process holds the writing end, which is why the parent closed its own
    // copy first. Emptying the pipe before waitpid keeps a child with a long report from blocking
    // on a full pipe.
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) end.report.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeEnds[0]);
    ::waitpid(pid, &end.status, 0);
    return end;
}

// An empty folder gives an empty string, which the failure test relies on. The order of the names
// is whatever the iterator yields.
std::string listing(const fs::path& folder) {
    std::string out;
    for (const auto& entry : fs::directory_iterator(folder)) out += entry.path().filename().string() + " ";
    return out;
}

TEST_F(SafeWriteFiles, NeverFollowsALinkPlantedAtATemporaryOrTargetName) {
    const fs::path source = write("notes.txt", "Jane Smith");
    const fs::path victim = write("victim.txt", "keep me");
    const fs::path out = folder_ / "out";
    // The copy's first name and the first temporary names the writer will try all point elsewhere.
    std::uint64_t next = 0;
    // The links are planted for \"notes.tarned 2.txt\" because the first name, without the number,
    // is taken by the link below.
    for (std::uint64_t n = 0; n < 3; ++n)
        fs::create_symlink(victim, out / SafeWrite::temporaryName("notes.tarned 2.txt", n, 255));
    // planted.txt doesn't exist, so this link dangles. A test for taken names that followed links
    // would call the name free.
    fs::create_symlink(folder_ / "planted.txt", out / "notes.tarned.txt");

    SafeWrite::Options options;
    // A counter instead of random numbers makes the temporary names predictable: 0, 1 and 2 meet
    // the planted links and 3 is free, hence four draws in all.
    options.random = [&] { return next++; };
    const fs::path copy = SafeWrite::writeNewFile(
        bytes("[PERSON_1]"),
        [&](const SafeWrite::TakenTest& taken) { return OutputNaming::availableMaskedURL(source, out, taken); },
        options);

    EXPECT_EQ(copy, out / "notes.tarned 2.txt");
    EXPECT_EQ(read(copy), "[PERSON_1]");
    EXPECT_FALSE(fs::is_symlink(copy));
    EXPECT_EQ(read(victim), "keep me");
    EXPECT_FALSE(fs::exists(folder_ / "planted.txt"));
    EXPECT_TRUE(fs::is_symlink(out / "notes.tarned.txt"));
    EXPECT_EQ(next, 4u);
    // Three links at temporary names, the link at the first name, and the copy. The fourth
    // temporary name is gone because it became the copy.
    EXPECT_EQ(names(out).size(), 5u) << listing(out);
}

TEST_F(SafeWriteFiles, ReplacingSwapsInTheWholeFileAndNeverWritesThroughALink) {
    const fs::path victim = write("victim.txt", "keep me");
    const fs::path settings = folder_ / "out" / "settings.json";
    SafeWrite::Options options;
    options.permissionLimit = 0600;
    SafeWrite::replaceFile(settings, bytes("first"), options);
    SafeWrite::replaceFile(settings, bytes("second"), options);
    EXPECT_EQ(read(settings), "second");
    struct stat info {};
    ASSERT_EQ(::stat(settings.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    fs::remove(settings);
    fs::create_symlink(victim, settings);
    // The link itself has to be replaced, not the file it leads to, so victim.txt keeps its
    // content and settings.json becomes an ordinary file.
    SafeWrite::replaceFile(settings, bytes("third"), options);
    EXPECT_FALSE(fs::is_symlink(settings));
    EXPECT_EQ(read(settings), "third");
    EXPECT_EQ(read(victim), "keep me");
    EXPECT_EQ(names(folder_ / "out"), std::set<std::string>{"settings.json"});
}

TEST_F(SafeWriteFiles, ANameTakenWhileWritingGivesTheNextFreeName) {
    const fs::path source = write("notes.txt", "Jane Smith");
    int asked = 0;
    const fs::path copy = SafeWrite::writeNewFile(bytes("mine"), [&](const SafeWrite::TakenTest& taken) {
        // An empty folder argument puts the copy beside its source. The first answer is
        // notes.tarned.txt, which the rival then occupies; asked again, the taken test sees it and
        // the answer is \"notes.tarned 2.txt\".
        const fs::path name = OutputNaming::availableMaskedURL(source, {}, taken);
        // Another run saves its copy under the same name before this one renames.
        if (asked++ == 0) std::ofstream(name) << "theirs";
        return name;
    });
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(copy, folder_ / "notes.tarned 2.txt");
    EXPECT_EQ(read(folder_ / "notes.tarned.txt"), "theirs");
    EXPECT_EQ(read(copy), "mine");
    EXPECT_EQ(names(folder_), (std::set<std::string>{"notes.txt", "notes.tarned.txt", "notes.tarned 2.txt", "out"}));
}

TEST_F(SafeWriteFiles, CopyHasNoPermissionTheSourceLacks) {
    // A fixed umask makes the expected modes independent of the machine: each equals source &
    // 0644. So 0755 loses its execute bits and 0666 its write bits for group and others, while
    // 0444 gains nothing. The umask belongs to the whole process and is put back at the end.
    const mode_t saved = ::umask(022);
    const struct {
        mode_t source;
        mode_t copy;
    } cases[] = {{0600, 0600}, {0640, 0640}, {0644, 0644}, {0755, 0644}, {0444, 0444}, {0666, 0644}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const fs::path source = write("notes.txt", "Jane", c.source);
        const fs::path copy = SafeWrite::writeMaskedCopy(source, folder_ / "out", bytes("x"));
        struct stat info;
        ASSERT_EQ(::stat(copy.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, c.copy);
        // Both files go before the next row. An ordinary user couldn't open a source left at 0444
        // for writing again, and the copy's name has to be free.
        fs::remove(copy);
        fs::remove(source);
    }
    ::umask(saved);
}

TEST_F(SafeWriteFiles, LongNamesKeepTheTemporaryNameWithinTheLimit) {
    // 250 bytes for the copy's name, in two-byte characters so a cut could split one.
    std::string stem;
    while (stem.size() < 250 - 11) stem += "\u00e9";
    // The loop stops at 240 bytes and the cut to 239 leaves a lone lead byte, which the next line
    // turns into 'x'. With the 11 bytes of \".tarned.txt\" the copy's name has exactly 250.
    stem.resize(250 - 11);
    if ((static_cast<unsigned char>(stem.back()) & 0xC0) == 0xC0) stem.back() = 'x';
    const fs::path source = write(stem + ".txt", "Jane");
    const fs::path copy = SafeWrite::writeMaskedCopy(source, {}, bytes("masked"));
    EXPECT_EQ(copy.filename().string().size(), 250u);
    EXPECT_EQ(read(copy), "masked");
    EXPECT_EQ(names(folder_).size(), 3u) << listing(folder_);

    const std::string name = SafeWrite::temporaryName(copy.filename().string(), 7, 255);
    EXPECT_LE(name.size(), 255u);
    EXPECT_EQ(name.front(), '.');
    EXPECT_EQ(name.substr(name.size() - 5), ".part");
    // Cut between characters: the name before the random part is still whole UTF-8.
    const std::string kept = name.substr(1, name.size() - 15);
    // `kept` leaves out the leading dot and the last 14 bytes, which end in \".part\". In the full
    // name, the byte right after it must not be a continuation byte (10xxxxxx), or the cut would
    // have split a character.
    EXPECT_EQ(copy.filename().string().rfind(kept, 0), 0u);
    EXPECT_NE(static_cast<unsigned char>(copy.filename().string()[kept.size()]) & 0xC0, 0x80);
}

// A small file system of its own, in a user and mount namespace of a child process.
bool mountTmpfs(const fs::path& at, const char* options, unsigned long flags) {
    // Both ids are read before unshare, because inside a new user namespace without a mapping they
    // no longer read as the real ones.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    // The kernel lets an unprivileged process write gid_map only after setgroups has been denied,
    // so this order matters.
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
    std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    return ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("tmpfs", at.c_str(), "tmpfs", flags, options) == 0;
}

TEST_F(SafeWriteFiles, FailuresSayWhyAndLeaveNoTemporaryFile) {
    const fs::path source = write("notes.txt", "Jane");
    // 256 KiB can't fit in the 64k file system but would fit in the 1m one, so the read-only flag
    // alone makes that case fail.
    const std::string big(256 * 1024, 'x');
    const struct {
        const char* name;
        const char* options;
        unsigned long flags;
        const std::string* content;
        std::string message;
    } cases[] = {
        {"read-only", "size=1m", MS_RDONLY, &big, "The copy couldn't be saved: the folder is read-only."},
        {"full", "size=64k", 0, &big, "The copy couldn't be saved: the disk is full."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = folder_ / "out";
        const ChildEnd end = inChild([&]() -> std::string {
            if (!mountTmpfs(out, c.options, c.flags)) return "no namespace";
            std::string report;
            try {
                SafeWrite::writeMaskedCopy(source, out, bytes(*c.content));
                report = "written";
            } catch (const WriteError& error) {
                report = error.what();
            }
            // Listed in the child, as the mounted file system exists only in its namespace.
            // Nothing after the bar means that no temporary file stayed behind.
            return report + "|" + listing(out);
        });
        if (end.report == "no namespace") GTEST_SKIP() << "no user and mount namespaces here";
        EXPECT_EQ(end.report, c.message + "|");
    }

    try {
        SafeWrite::writeMaskedCopy(source, folder_ / "missing", bytes("x"));
        FAIL();
    } catch (const WriteError& error) {
        EXPECT_EQ(error.reason(), "the folder doesn't exist");
    }
}

TEST_F(SafeWriteFiles, ASignalThatEndsTheProcessTakesTheTemporaryFileAlong) {
    const fs::path source = write("notes.txt", "Jane");
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        const fs::path out = folder_ / "out";
        const ChildEnd end = inChild([&]() -> std::string {
            int asked = 0;
            // The first answer is taken by a rival file, which forces a second question; the
            // signal is raised there, before the final name is given.
            SafeWrite::writeNewFile(bytes("masked"), [&](const SafeWrite::TakenTest& taken) {
                const fs::path name = OutputNaming::availableMaskedURL(source, out, taken);
                // The second question comes with the temporary file complete in the folder.
                if (asked++ == 0) std::ofstream(name) << "theirs";
                else ::raise(signal);
                return name;
            });
            return "not stopped";
        });
        // The process must end by the signal itself, not by an ordinary exit, so that whoever
        // waits for it sees the true cause. A child that survives reports \"not stopped\".
        EXPECT_TRUE(WIFSIGNALED(end.status) && WTERMSIG(end.status) == signal) << end.report;
        EXPECT_EQ(names(out), std::set<std::string>{"notes.tarned.txt"});
        fs::remove(out / "notes.tarned.txt");
    }
}

}  // namespace
