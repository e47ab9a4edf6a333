/*
 * Checks the on-disk store for preview files: names, numbered folders, removal, clean-up at start
 * and access rights. A file lies at root, launch, item, running number, name, and the folders are
 * made when a path is reserved. Each running instance has a lock file beside its launch folder,
 * which is how a later start tells leftovers from folders in use. The tests use the real file
 * system, and some fork a child process or need root to act as a second user.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "core/preview/PreviewFiles.hpp"

using namespace tarnwick;
namespace fs = std::filesystem;

namespace {

// A folder named after the running test, so tests do not share files. It is emptied first because
// a run that was killed leaves its folder behind. It must be created inside a test, as the name
// comes from the current test info.
struct Scratch {
    fs::path path;
    Scratch() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path = fs::temp_directory_path() / (std::string("tarnwick-previews-") + info->name());
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~Scratch() { fs::remove_all(path); }
};

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Uses lstat so that a symlink is not followed. The struct starts zeroed, so a missing path reads
// as mode 0 and fails the comparison. The mask strips the file type bits.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// Sorted because a directory iterator gives no fixed order. Dot files such as ".lock" are
// included.
std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(PreviewFiles, NamesBecomeOneShortEnoughPathComponent) {
    EXPECT_EQ(PreviewFiles::sanitized("."), "_");
    EXPECT_EQ(PreviewFiles::sanitized(".."), "_");
    EXPECT_EQ(PreviewFiles::sanitized(""), "_");
    EXPECT_EQ(PreviewFiles::sanitized("a/b:c"), "a_b_c");
    std::string longName;
    // The stem comes to 400 bytes, well over the 255 allowed for one name.
    for (int i = 0; i < 200; ++i) longName += "é";  // two bytes each
    const std::string cut = PreviewFiles::sanitized(longName + ".tarned.pdf");
    EXPECT_LE(cut.size(), 255u);
    EXPECT_TRUE(cut.ends_with(".pdf"));
    // Without ".pdf" the rest must be whole two-byte characters; an odd count would mean that one
    // was cut in half.
    EXPECT_EQ(cut.substr(0, cut.size() - 4).size() % 2, 0u);  // cut between characters
}

TEST(PreviewFiles, ReservationsAreNumberedAcrossItemsUnderAPrivateRoot) {
    Scratch scratch;
    const fs::path root = scratch.path / "missing" / "previews";
    PreviewFiles files(root, ".");
    EXPECT_EQ(files.sessionDirectory(), root / "_");
    EXPECT_FALSE(fs::exists(root / "_"));  // nothing made before the first reservation
    // The number runs on across items: item-b gets 3, not 1. The launch name "." has become "_",
    // so it cannot stand for the root itself.
    EXPECT_EQ(files.reserveURL("item-a", "a/b:c"), root / "_" / "item-a" / "1" / "a_b_c");
    EXPECT_EQ(files.reserveURL("item-a", "x.pdf"), root / "_" / "item-a" / "2" / "x.pdf");
    EXPECT_EQ(files.reserveURL("item-b", "y.pdf"), root / "_" / "item-b" / "3" / "y.pdf");
    for (const fs::path& folder : {root, root / "_", root / "_" / "item-a", root / "_" / "item-a" / "1"})
        EXPECT_EQ(modeOf(folder), 0700u) << folder;
    const fs::path saved = files.save("item-b", "z.pdf", bytes("masked"));
    EXPECT_EQ(saved, root / "_" / "item-b" / "4" / "z.pdf");
    // Folders are checked for 0700 and the file for 0600, so the file stays closed to others even
    // apart from its folders.
    EXPECT_EQ(modeOf(saved), 0600u);
}

TEST(PreviewFiles, RemovesSinglePreviewsItemsAndTheLaunch) {
    Scratch scratch;
    PreviewFiles files(scratch.path, "L");
    const fs::path a1 = files.save("a", "one.txt", bytes("1"));
    const fs::path a2 = files.save("a", "two.txt", bytes("2"));
    const fs::path b3 = files.save("b", "three.txt", bytes("3"));
    // A file directly in the launch folder has no numbered folder of its own; its removal must not
    // take the launch folder with it.
    const fs::path loose = files.sessionDirectory() / "loose.txt";
    std::ofstream(loose) << "x";
    const fs::path outside = scratch.path / "outside.txt";
    std::ofstream(outside) << "x";
    EXPECT_EQ(files.allFiles().size(), 4u);

    // Removing a preview takes its numbered folder too, here a/1, while a/2 of the same item
    // stays.
    files.remove(a1);
    EXPECT_FALSE(fs::exists(a1.parent_path()));
    EXPECT_TRUE(fs::exists(a2));
    // The two ".." steps lead from a/2 back to the launch folder, so the path means loose.txt and
    // counts as inside.
    files.remove(files.sessionDirectory() / "a" / "2" / ".." / ".." / "loose.txt");
    EXPECT_FALSE(fs::exists(loose));
    EXPECT_TRUE(fs::exists(files.sessionDirectory()));
    // A path outside the launch folder and the launch folder itself are both ignored by remove;
    // the latter goes through removeAll.
    files.remove(outside);
    files.remove(files.sessionDirectory());
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(files.sessionDirectory()));

    files.removeFolder("a");
    EXPECT_FALSE(fs::exists(files.sessionDirectory() / "a"));
    EXPECT_EQ(files.allFiles(), std::vector<fs::path>{b3});
    files.removeAll();
    EXPECT_FALSE(fs::exists(files.sessionDirectory()));
    EXPECT_TRUE(files.allFiles().empty());
    files.removeFolder("missing");  // silently nothing
}

TEST(PreviewFiles, StartUpClearsWhatEndedLaunchesLeftAndSparesRunningOnes) {
    Scratch scratch;
    // None of these has a lock held by a running instance, so the first start clears the folders
    // and the plain file alike.
    fs::create_directories(scratch.path / "old" / "x" / "1");
    std::ofstream(scratch.path / "old" / "x" / "1" / "f") << "x";
    std::ofstream(scratch.path / "junk") << "x";
    fs::create_directories(scratch.path / "C" / "kept");

    // Held by pointer so that the instance can be ended in the middle of the test with reset.
    auto a = std::make_unique<PreviewFiles>(scratch.path, "A");
    a->save("item", "a.txt", bytes("a"));
    EXPECT_EQ(entries(scratch.path), (std::vector<std::string>{".lock", "A", "A.lock"}));

    // A second instance leaves the first one's folder alone.
    auto b = std::make_unique<PreviewFiles>(scratch.path, "B");
    b->save("item", "b.txt", bytes("b"));
    EXPECT_EQ(entries(scratch.path), (std::vector<std::string>{".lock", "A", "A.lock", "B", "B.lock"}));
    EXPECT_EQ(a->allFiles().size(), 1u);

    // Once the first has ended (without tidying up), the next start removes its leftovers.
    a.reset();
    // The first start removed C, so it is made again. C saves nothing here and is still listed
    // below, so a start leaves an existing folder of its own name in place.
    fs::create_directories(scratch.path / "C" / "kept");
    PreviewFiles c(scratch.path, "C");
    EXPECT_EQ(entries(scratch.path), (std::vector<std::string>{".lock", "B", "B.lock", "C", "C.lock"}));
}

TEST(PreviewFiles, AKilledInstancesFolderGoesAtTheNextStart) {
    Scratch scratch;
    // The pipe tells the parent when the child has saved its file. Without it the second instance
    // might start before there is anything to spare.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Made after the fork, so the parent holds no copy of the descriptors that the child
        // opens.
        PreviewFiles files(scratch.path, "killed");
        files.save("item", "a.txt", bytes("a"));
        (void)!::write(ready[1], "x", 1);
        // Waits to be killed. SIGKILL runs no destructors, so folder and lock file stay behind as
        // after a crash.
        for (;;) ::pause();
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    {
        PreviewFiles running(scratch.path, "second");
        EXPECT_TRUE(fs::exists(scratch.path / "killed" / "item" / "1" / "a.txt"));  // it still runs
    }
    ::kill(child, SIGKILL);
    // The kill call just sends the signal; waiting makes sure the child has ended before the third
    // instance looks at its lock.
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    PreviewFiles next(scratch.path, "third");
    EXPECT_FALSE(fs::exists(scratch.path / "killed"));
    EXPECT_FALSE(fs::exists(scratch.path / "killed.lock"));
}

TEST(PreviewFiles, RefusesARootThatIsNotAPrivateFolderOfOurs) {
    Scratch scratch;
    fs::create_directories(scratch.path / "real");
    fs::create_symlink(scratch.path / "real", scratch.path / "link");
    // The link is refused although it points to an ordinary folder of ours.
    EXPECT_THROW(PreviewFiles(scratch.path / "link", "A"), fs::filesystem_error);
    std::ofstream(scratch.path / "file") << "x";
    EXPECT_THROW(PreviewFiles(scratch.path / "file", "A"), fs::filesystem_error);
    // A folder of ours that others may enter is narrowed.
    fs::create_directories(scratch.path / "open");
    ::chmod((scratch.path / "open").c_str(), 0777);
    PreviewFiles narrowed(scratch.path / "open", "A");
    EXPECT_EQ(modeOf(scratch.path / "open"), 0700u);

    // The checks above need no special rights and have already run by the time the test is skipped
    // here.
    if (::geteuid() != 0) GTEST_SKIP() << "a folder of another user needs a second uid: run the tests as root";
    fs::create_directories(scratch.path / "theirs");
    ASSERT_EQ(::chown((scratch.path / "theirs").c_str(), 65534, 65534), 0);
    EXPECT_THROW(PreviewFiles(scratch.path / "theirs", "A"), fs::filesystem_error);
}

TEST(PreviewFiles, AnotherUserCannotListOrReadPreviews) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs a second uid: run the tests as root to check this";
    Scratch scratch;
    ::chmod(scratch.path.c_str(), 0755);
    // The scratch folder is open to others, so a refusal must come from the preview folders
    // themselves.
    const fs::path root = scratch.path / "previews";
    PreviewFiles files(root, "A");
    const fs::path saved = files.save("item", "a.txt", bytes("secret"));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is changed first, since a process that has given up root may no longer change
        // it.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        DIR* listing = ::opendir(root.c_str());
        const int listed = listing ? 1 : 0;
        if (listing) ::closedir(listing);
        // Tries the exact path of the file, which would work without listing if the folders let
        // others pass. The child then leaves through _exit, so it does not run the Scratch
        // destructor and delete the parent's files.
        const int fd = ::open(saved.c_str(), O_RDONLY);
        ::_exit(listed || fd >= 0 ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: another user could list or read a preview; 2: setuid failed";
}

TEST(PreviewFiles, DefaultRootIsTheRuntimeFolderOnlyWhenItIsPrivate) {
    Scratch scratch;
    const char* oldRuntime = std::getenv("XDG_RUNTIME_DIR");
    const char* oldCache = std::getenv("XDG_CACHE_HOME");
    // Copies are needed because setenv may invalidate what getenv returned. The old pointers are
    // used later just to tell whether a variable was set.
    const std::string savedRuntime = oldRuntime ? oldRuntime : "";
    const std::string savedCache = oldCache ? oldCache : "";
    fs::create_directories(scratch.path / "run");
    ::chmod((scratch.path / "run").c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", (scratch.path / "run").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (scratch.path / "cache").c_str(), 1);
    EXPECT_EQ(PreviewFiles::defaultRoot(), scratch.path / "run" / "tarnwick" / "previews");
    ::chmod((scratch.path / "run").c_str(), 0755);
    // With 0755 others can enter the runtime folder, so the cache folder is used, the same as when
    // the variable is missing.
    EXPECT_EQ(PreviewFiles::defaultRoot(), scratch.path / "cache" / "tarnwick" / "previews");
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(PreviewFiles::defaultRoot(), scratch.path / "cache" / "tarnwick" / "previews");
    // If it was not set before, nothing is left to do, as it has just been unset.
    if (oldRuntime) ::setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
    if (oldCache)
        ::setenv("XDG_CACHE_HOME", savedCache.c_str(), 1);
    else
        ::unsetenv("XDG_CACHE_HOME");
}
