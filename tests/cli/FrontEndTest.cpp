// Runs the real command-line program on files made here, the way a user or an attacker would.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "office/OfficeTestSupport.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tarnwick;

namespace {

// Binary mode keeps the bytes as they are on disk. A file that can't be opened gives an empty
// string, so a log that was not created compares like an empty one.
std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Holds the bare names of the folder's direct entries, hidden ones included, so a left-over
// temporary file shows up. A set makes comparisons independent of the order in which the directory
// is listed.
std::set<std::string> names(const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.insert(entry.path().filename().string());
    return out;
}

// `status` is the raw value from waitpid, not the exit code: on Linux an exit with code 1 is
// stored as 256. Take it apart with WIFEXITED and WEXITSTATUS or WIFSIGNALED and WTERMSIG;
// comparing it with 0 means a normal exit with code 0.
struct Ended {
    bool timedOut = false;
    int status = 0;
    std::string out;
    std::string err;
};

// Gives a test one folder for its sources and the program's copies and a second one for captured
// output. `start` forks the program and remembers its log paths, `finish` reaps it and reads those
// logs, and `run` does both. A process that was held has to be continued between the two.
class FrontEnd : public ::testing::Test {
protected:
    // The process id lets several test processes run side by side. Ids are reused, so folders left
    // by a crashed run are removed before new ones are made.
    void SetUp() override {
        const std::string id = std::to_string(::getpid());
        folder_ = fs::temp_directory_path() / ("tarnwick-cli-" + id);
        logs_ = fs::temp_directory_path() / ("tarnwick-cli-logs-" + id);
        fs::remove_all(folder_);
        fs::remove_all(logs_);
        fs::create_directories(folder_);
        fs::create_directories(logs_);
    }
    void TearDown() override {
        fs::remove_all(folder_);
        fs::remove_all(logs_);
    }

    // The unnamed stream is destroyed at the end of its statement, so the content is flushed and
    // the file closed before the mode changes. Calling chmod afterwards sets the exact mode,
    // whatever the umask took away at creation.
    fs::path write(const std::string& name, const std::string& content, mode_t mode = 0644) {
        const fs::path file = folder_ / name;
        std::ofstream(file, std::ios::binary) << content;
        ::chmod(file.c_str(), mode);
        return file;
    }

    // A Word file whose one embedded image makes the copy large, so writing it takes a while.
    fs::path wordFile(const std::string& name, std::size_t imageBytes) {
        auto parts = officetest::letter();
        parts.push_back({"word/media/image1.png", std::string(imageBytes, 'x'), false});
        const Bytes package = officetest::package(parts);
        return write(name, std::string(package.begin(), package.end()));
    }

    // Starts the program (behind `wrapper` when given); `beforeStart` runs once its process id is
    // known and before it runs.
    pid_t start(const std::vector<std::string>& arguments, const std::function<void(pid_t)>& beforeStart = {},
                const std::vector<std::string>& wrapper = {}) {
        // The pipe is a gate: the child blocks on it until the parent writes one byte. That leaves
        // the parent time to act on the process id before the program runs.
        int gate[2];
        if (::pipe(gate) != 0) return -1;
        // Both names take the same number, and the counter moves on with the second one. A run
        // that starts while another is held therefore doesn't overwrite its logs.
        const std::string out = (logs_ / ("out" + std::to_string(runs_))).string();
        const std::string err = (logs_ / ("err" + std::to_string(runs_++))).string();
        std::vector<std::string> all = wrapper;
        all.push_back(TARNWICK_CLI);
        all.insert(all.end(), arguments.begin(), arguments.end());
        // These pointers lead into the strings of `all`, so `all` must not change from here to the
        // exec. The null pointer ends the list for execvp.
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t pid = ::fork();
        // The child closes its copy of the write end, or it would wait forever if the parent died
        // before the go byte. Signals are set back to default because an ignored signal stays
        // ignored across exec, and the interrupt test expects SIGINT to end the program.
        if (pid == 0) {
            ::close(gate[1]);
            char go;
            // End of file here means that no go was given. `_exit` leaves without flushing the
            // output buffers copied from the test process, which would print their text twice. By
            // shell custom, 126 stands for a command that couldn't be run and 127 for one that
            // wasn't found.
            if (::read(gate[0], &go, 1) != 1) ::_exit(126);
            ::signal(SIGINT, SIG_DFL);
            ::signal(SIGTERM, SIG_DFL);
            if (!::freopen(out.c_str(), "w", stdout) || !::freopen(err.c_str(), "w", stderr)) ::_exit(126);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(gate[0]);
        // Runs in the parent while the child is still blocked on the gate. Exec keeps the process
        // id, so the id passed here is also the program's own, unless a wrapper forks.
        if (beforeStart) beforeStart(pid);
        [[maybe_unused]] const auto written = ::write(gate[1], "g", 1);
        ::close(gate[1]);
        outputs_[pid] = {out, err};
        return pid;
    }

    // Polls every 10 ms instead of blocking, so that the limit can be applied. A stopped child
    // counts as still running, so one left held is killed when the limit is reached. Call it once
    // per process: afterwards the id has been reaped and may be reused.
    Ended finish(pid_t pid, std::chrono::seconds limit = 240s) {
        Ended ended;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (::waitpid(pid, &ended.status, WNOHANG) == 0) {
            // SIGKILL also ends a stopped process, so the blocking wait that follows returns and
            // leaves no zombie. `status` then shows the kill.
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &ended.status, 0);
                ended.timedOut = true;
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        // The logs are read after the process has ended, when nothing more is added to them by it.
        ended.out = read(outputs_[pid].first);
        ended.err = read(outputs_[pid].second);
        return ended;
    }

    Ended run(const std::vector<std::string>& arguments, std::chrono::seconds limit = 240s) {
        return finish(start(arguments), limit);
    }

    // Starts a run on a large `source` and stops it as soon as a hidden file (its temporary copy)
    // appears in the folder. A run that ends first (a very busy machine) is tried again, its copy
    // removed; no process when none could be held.
    std::optional<pid_t> startHeldWhileWriting(const fs::path& source) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            // The watch is in place before the program starts, so its first file can't be missed;
            // events queue up until they are read. A new instance per attempt keeps events of an
            // earlier attempt from counting. IN_CLOEXEC keeps the descriptor out of the program.
            const int watch = ::inotify_init1(IN_CLOEXEC);
            if (watch < 0 || ::inotify_add_watch(watch, folder_.c_str(), IN_CREATE) < 0) return std::nullopt;
            // Closes the watch on every way out of the loop body, both when a held process is
            // returned and before the next attempt.
            const struct Closer {
                int fd;
                ~Closer() { ::close(fd); }
            } closer{watch};
            // On success the returned process is stopped, not ended. The caller has to send
            // SIGCONT and then call `finish`.
            const pid_t pid = start({source.string()});
            if (holdWhileWriting(pid, watch)) return pid;
            finish(pid);
            // Without this the next attempt would find the copy's name taken and save under a
            // second name, such as "big.tarned 2.docx". Everything but the source is removed, so
            // the folder must hold no other file that a test needs.
            for (const auto& name : names(folder_))
                if (folder_ / name != source) fs::remove(folder_ / name);
        }
        return std::nullopt;
    }

    // Alternates between two questions: has the program ended, and has a hidden file appeared?
    // Returns true with the process stopped, or false with it ended but not yet reaped.
    static bool holdWhileWriting(pid_t pid, int watch) {
        char buffer[4096];
        for (;;) {
            // With WNOHANG, waitid also returns 0 when the child is still running, so `si_pid` has
            // to tell the two apart and starts at zero. WNOWAIT leaves the ended child to be
            // reaped by `finish`.
            siginfo_t info = {};
            if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
                return false;
            // The 50 ms limit brings the loop back to the check above when no event comes, so a
            // run that ends without a hidden file isn't waited for endlessly.
            pollfd wait{watch, POLLIN, 0};
            if (::poll(&wait, 1, 50) <= 0) continue;
            const ssize_t n = ::read(watch, buffer, sizeof buffer);
            // One read can return several events of different lengths. An event is a header
            // followed by `len` bytes of name, padding included, so the next one starts after
            // both. A failed read gives -1 and skips the loop.
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // `len` is 0 when an event carries no name. SIGSTOP can't be caught or ignored, so
                // the program halts wherever it is in its writing.
                if (event->len > 0 && event->name[0] == '.') {
                    ::kill(pid, SIGSTOP);
                    return true;
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

    fs::path folder_;
    // Kept apart from `folder_` so that the captured output doesn't turn up when a test lists that
    // folder.
    fs::path logs_;
    int runs_ = 0;
    // Log paths by process id, standard output first and standard error second.
    std::map<pid_t, std::pair<std::string, std::string>> outputs_;
};

// All paths go to one run, which also shows that a refusal doesn't stop the files after it.
// "docs.txt" and "docs" are both folders, so a folder is reported as one with or without a known
// extension.
TEST_F(FrontEnd, RefusesWhatIsNotARegularFileAtOnceNamingItOncePerLine) {
    ASSERT_EQ(::mkfifo((folder_ / "x.txt").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", folder_ / "zero.txt");
    fs::create_directories(folder_ / "docs.txt");
    fs::create_directories(folder_ / "docs");
    write("notes", "Jane Smith");
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {(folder_ / "x.txt").string(), "The file couldn't be read: it is not a regular file"},
        {"/dev/zero", "The file couldn't be read: it is not a regular file"},
        {(folder_ / "zero.txt").string(), "The file couldn't be read: it is not a regular file"},
        {(folder_ / "docs.txt").string(), "The file couldn't be read: it is a folder"},
        {(folder_ / "docs").string(), "The file couldn't be read: it is a folder"},
        {(folder_ / "notes").string(), "Tarnwick can't open this kind of files yet."},
        {(folder_ / "gone.txt").string(), "No such file or directory"},
    };
    std::vector<std::string> arguments;
    std::string expected;
    // Arguments and expected lines grow together, so the messages must come in the order of the
    // arguments, one per path.
    for (const auto& c : cases) {
        arguments.push_back(c.path);
        expected += c.path + ": " + c.message + "\n";
    }
    const Ended ended = run(arguments, 120s);
    // A pipe without a writer and /dev/zero never reach an end, so a program that read them would
    // hang until the limit.
    ASSERT_FALSE(ended.timedOut) << "a pipe or device was read";
    EXPECT_EQ(ended.err, expected);
    EXPECT_TRUE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 1);
    // The five names made above and no others: a refused file leaves no copy.
    EXPECT_EQ(names(folder_), (std::set<std::string>{"x.txt", "zero.txt", "docs.txt", "docs", "notes"}));
}

TEST_F(FrontEnd, NeverWritesThroughALinkPlantedInTheFolder) {
    const fs::path source = write("notes.txt", "Call Jane Smith on jane.smith@example.com.\n");
    const fs::path outside = fs::path(logs_) / "victim.txt";
    std::ofstream(outside) << "keep me";
    // The copy's name points outside; so does the temporary name an earlier version chose.
    fs::create_symlink(logs_ / "planted.txt", folder_ / "notes.tarned.txt");
    // The planted names contain the program's process id, which is known once it has been forked.
    // The callback puts the links in place before the program can create anything.
    const pid_t pid = start({source.string()}, [&](pid_t started) {
        fs::create_symlink(outside, folder_ / (".notes.tarned.txt." + std::to_string(started) + ".part"));
        fs::create_symlink(outside, folder_ / (".notes.tarned 2.txt." + std::to_string(started) + ".part"));
    });
    const Ended ended = finish(pid);
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_EQ(read(outside), "keep me");
    // The planted link leads to a file that doesn't exist, so writing through it would have
    // created one here.
    EXPECT_FALSE(fs::exists(logs_ / "planted.txt"));
    EXPECT_TRUE(fs::is_symlink(folder_ / "notes.tarned.txt"));
    const fs::path copy = folder_ / "notes.tarned 2.txt";
    // `symlink_status` looks at the entry itself, so a link under the copy's name would fail even
    // if it led to a regular file.
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(copy)));
    EXPECT_EQ(read(copy).find("Jane"), std::string::npos);
    // `rfind` with position 0 can match at the very start and nowhere else, which makes it a
    // starts-with check.
    EXPECT_EQ(ended.out.rfind(source.string() + " -> " + copy.string() + "\n", 0), 0u) << ended.out;
}

TEST_F(FrontEnd, TwoRunsOnOneFileKeepTwoCopies) {
    const fs::path source = wordFile("big.docx", 48 << 20);
    // The first run is held while its copy is half written; the second saves its copy meanwhile.
    const auto first = startHeldWhileWriting(source);
    // Runs to its end while the first process is stopped, so the two overlap whatever the
    // machine's speed. Which run gets which name is left open; both copies have to exist in the
    // end.
    const Ended second = run({source.string()});
    EXPECT_TRUE(first) << "the first run ended before it wrote";
    if (first) {
        ::kill(*first, SIGCONT);
        const Ended ended = finish(*first);
        EXPECT_EQ(ended.status, 0) << ended.err;
    }
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(names(folder_), (std::set<std::string>{"big.docx", "big.tarned.docx", "big.tarned 2.docx"}));
    // Both copies come from one source, so a cut-off or mixed-up one would show in its size.
    EXPECT_EQ(fs::file_size(folder_ / "big.tarned.docx"), fs::file_size(folder_ / "big.tarned 2.docx"));
}

TEST_F(FrontEnd, InterruptedWhileWritingLeavesNoTemporaryFile) {
    const fs::path source = wordFile("big.docx", 48 << 20);
    const auto pid = startHeldWhileWriting(source);
    ASSERT_TRUE(pid) << "the run ended before it wrote";
    // The source and the hidden temporary file; no copy has its final name yet.
    EXPECT_EQ(names(folder_).size(), 2u);
    ::kill(*pid, SIGINT);
    ::kill(*pid, SIGCONT);
    // SIGINT was sent while the process was stopped and stayed pending until SIGCONT. In the other
    // order the program could finish its copy before the interrupt reached it.
    const Ended ended = finish(*pid);
    // The program has to die of the signal itself, not exit with a code, so that its caller can
    // tell it was interrupted.
    EXPECT_TRUE(WIFSIGNALED(ended.status) && WTERMSIG(ended.status) == SIGINT) << ended.status;
    EXPECT_EQ(names(folder_), std::set<std::string>{"big.docx"});
}

TEST_F(FrontEnd, KeepsNarrowPermissionsAndLongNamesAndWritesIntoAFolder) {
    // Child processes inherit the umask. Under 022 a file created in the usual way comes out as
    // 0644, so a copy with 0600 shows that the source's mode was kept; a stricter umask could hide
    // the difference.
    const mode_t saved = ::umask(022);
    const fs::path secret = write("private.txt", "Jane Smith\n", 0600);
    // The copy's name is 250 bytes long.
    const fs::path longName = write(std::string(250 - 11, 'n') + ".txt", "Jane Smith\n");
    fs::create_directories(folder_ / "out");
    const Ended beside = run({secret.string(), longName.string()});
    const Ended into = run({"--output", (folder_ / "out").string(), secret.string()});
    ::umask(saved);
    EXPECT_EQ(beside.status, 0) << beside.err;
    EXPECT_EQ(into.status, 0) << into.err;
    for (const fs::path& copy : {folder_ / "private.tarned.txt", folder_ / "out" / "private.tarned.txt"}) {
        SCOPED_TRACE(copy);
        struct stat info;
        ASSERT_EQ(::stat(copy.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    // The source's name has 239 + 4 = 243 bytes, and ".tarned.txt" adds 11 to 239, which makes
    // 250. Common Linux file systems allow 255, so a temporary name has just five bytes to spare
    // if it is built on the copy's name.
    const fs::path longCopy = folder_ / (std::string(250 - 11, 'n') + ".tarned.txt");
    EXPECT_TRUE(fs::is_regular_file(longCopy)) << beside.err;
    // Two sources, their two copies and "out".
    EXPECT_EQ(names(folder_).size(), 5u);
    EXPECT_EQ(names(folder_ / "out"), std::set<std::string>{"private.tarned.txt"});
}

TEST_F(FrontEnd, WriteErrorsSayWhyAndLeaveNothingBehind) {
    // The 512 KiB image doesn't fit into the 256k file system but fits into the 4m one, so there
    // the read-only mount is what fails.
    const fs::path source = wordFile("letter.docx", 512 * 1024);
    const fs::path out = folder_ / "out";
    fs::create_directories(out);
    const struct {
        const char* name;
        const char* mount;
        std::string reason;
    } cases[] = {
        {"read-only", "ro,size=4m", "the folder is read-only"},
        {"full", "size=256k", "the disk is full"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A small file system of its own, in user and mount namespaces; listed after the run.
        const std::vector<std::string> wrapper = {
            "unshare", "--user", "--map-root-user", "--mount", "sh", "-c",
            std::string("mount -t tmpfs -o ") + c.mount + " tmpfs \"$0\" || exit 125; \"$@\"; s=$?; ls -A \"$0\"; exit $s",
            out.string()};
        // For `sh -c`, the first argument after the script is $0, here the output folder, and the
        // command that `start` appends becomes "$@". The mount is gone once its namespace ends, so
        // the folder is listed inside the script, and `s` carries the program's exit code past
        // that listing.
        const Ended ended = finish(start({"--output", out.string(), source.string()}, {}, wrapper));
        if (WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 125)
            GTEST_SKIP() << "no user and mount namespaces here: " << ended.err;
        EXPECT_EQ(ended.err, source.string() + ": The copy couldn't be saved: " + c.reason + ".\n");
        // Covers two things: the program announced no copy, and `ls -A` found no file, hidden ones
        // included.
        EXPECT_EQ(ended.out, "");
        EXPECT_TRUE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 1);
    }
}

// The PDF, recognition and painting libraries are loaded by the first file that needs them: with
// stand-ins that cannot load on the library path the program still starts and masks text, and a
// PDF is refused for what is missing.
TEST_F(FrontEnd, LoadsThePdfLibrariesOnlyForAPdfAndRefusesItWhenTheyCannotLoad) {
    // The loader searches LD_LIBRARY_PATH before the system's folders, so it meets these text
    // files first. A program linked directly to one of them would fail to start, and the line for
    // the text file would be missing.
    const fs::path libraries = logs_ / "libraries";
    fs::create_directories(libraries);
    for (const char* name : {"libpoppler-glib.so.8", "libcairo.so.2", "libtesseract.so.5"})
        std::ofstream(libraries / name) << "not a library";
    const fs::path text = write("notes.txt", "Call Jane Smith on jane.smith@example.com.\n");
    // A header and an end marker with no objects between them. The expected message is about the
    // computer, not about this content.
    const fs::path pdf = write("letter.pdf", "%PDF-1.4\n%%EOF\n");
    const Ended ended =
        finish(start({text.string(), pdf.string()}, {}, {"env", "LD_LIBRARY_PATH=" + libraries.string()}));
    EXPECT_EQ(ended.err, pdf.string() + ": The file couldn't be read: this computer can't read PDF files\n");
    EXPECT_NE(ended.out.find(text.string() + " -> "), std::string::npos) << ended.out;
    EXPECT_TRUE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 1) << ended.status;
}

// More entities than one part counts, in two files of one run: the second is masked after the
// first one's result was freed.
TEST_F(FrontEnd, CountsEveryMaskedItemByCategoryInEachFile) {
    // The addresses run from client0 to client4999, so no two are the same and the count of 5000
    // has no repeats in it.
    std::string table = "Email\n";
    for (int i = 0; i < 5000; ++i) table += "client" + std::to_string(i) + "@example.com\n";
    const fs::path first = write("first.csv", table);
    const fs::path second = write("second.csv", table);
    const Ended ended = run({first.string(), second.string()});
    EXPECT_EQ(ended.status, 0) << ended.err;
    for (const auto& source : {first, second}) {
        const std::string counted = source.string() + ": 5000 item(s) masked, 5000 Email addresses\n";
        EXPECT_NE(ended.out.find(counted), std::string::npos) << ended.out;
    }
}

TEST_F(FrontEnd, PrintsEveryWarningWithItsFile) {
    const fs::path source = wordFile("letter.docx", 64);
    const Ended ended = run({source.string()});
    EXPECT_EQ(ended.status, 0) << ended.err;
    const std::string prefix = source.string() + ": ";
    // The leading line break requires the warning to start a line of its own, after at least one
    // other line.
    EXPECT_NE(ended.out.find("\n" + prefix +
                             "warning: This file contains 1 embedded image. Text inside images is not scanned and is "
                             "kept as is.\n"),
              std::string::npos)
        << ended.out;
    // Every line names its file, once.
    std::istringstream lines(ended.out);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(line.rfind(source.string(), 0), 0u) << line;
        // The search starts at 1 to pass over the name at the start. The copy's path on the "->"
        // line doesn't count as a repeat: "letter.tarned.docx" doesn't contain "letter.docx".
        EXPECT_EQ(line.find(source.string(), 1), std::string::npos) << line;
    }
}

}  // namespace
