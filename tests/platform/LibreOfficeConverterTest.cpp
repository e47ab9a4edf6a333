// The LibreOffice runner with stand-in programs: what it is given, what it hands back, that a
// program over its time is killed with everything it started, and that nothing is left behind.

#include "platform/richtext/LibreOfficeConverter.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/richtext/RichTextDocument.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

class LibreOfficeConverterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name together keep parallel runs and different tests apart;
        // leftovers under the same name are cleared before use.
        folder_ = fs::temp_directory_path() / ("tarnwick-lo-test-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Writes body as an executable shell script and returns its path. The temporary stream closes
    // at the end of its statement, so the script is complete before it can be run. A second call
    // in one test replaces the first script.
    fs::path program(const std::string& body) {
        const fs::path file = folder_ / "soffice";
        std::ofstream(file) << "#!/bin/sh\n" << body;
        fs::permissions(file, fs::perms::owner_all);
        return file;
    }

    // Gives an empty string when the file can't be opened.
    std::string read(const fs::path& file) {
        std::ifstream in(file);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    fs::path folder_;
};

TEST_F(LibreOfficeConverterTest, ConvertsInAPrivateFolderThatIsRemovedAfterwards) {
    // Records its arguments and its folder's mode, then writes the output LibreOffice would.
    const fs::path log = folder_ / "log";
    // The script logs one argument per line, then shifts through them until only the last, the
    // input file, is left, noting the value after --outdir on the way. The folder's mode and path
    // are appended after the arguments, so the test finds them at the end of the log.
    const fs::path exe = program(
        "log='" + log.string() + "'\n"
        "printf '%s\\n' \"$@\" > \"$log\"\n"
        "while [ $# -gt 1 ]; do [ \"$1\" = --outdir ] && out=$2; shift; done\n"
        "stat -c %a \"$(dirname \"$1\")\" >> \"$log\"\n"
        "printf 'converted:' > \"$out/input.docx\"; cat \"$1\" >> \"$out/input.docx\"\n"
        "dirname \"$1\" >> \"$log\"\n");
    const LibreOfficeConverter converter(exe, std::chrono::seconds(20));
    const auto result = converter.convert(Bytes{'a', 'b'}, "doc", "docx", "MS Word 2007 XML");
    ASSERT_EQ(result.outcome, LibreOfficeConverter::Outcome::converted);
    EXPECT_EQ(std::string(result.bytes.begin(), result.bytes.end()), "converted:ab");

    std::vector<std::string> lines;
    std::istringstream in(read(log));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Stops here if the log is too short for the indexing from its end below.
    ASSERT_GE(lines.size(), 10u);
    // The converter picks the folder's name, so the test learns it from the log.
    const fs::path privateFolder = lines.back();
    EXPECT_EQ(lines[lines.size() - 2], "700");
    EXPECT_FALSE(fs::exists(privateFolder)) << privateFolder;
    const std::vector<std::string> expected = {
        "--headless", "--invisible", "--norestore", "--nologo", "--nodefault", "--nolockcheck",
        "-env:UserInstallation=file://" + (privateFolder / "profile").string(), "--convert-to",
        "docx:MS Word 2007 XML", "--outdir", (privateFolder / "out").string(), (privateFolder / "input.doc").string()};
    // Leaves out the mode and folder lines. The filter name contains spaces yet fills one line,
    // which shows that it was passed as a single argument.
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end() - 2), expected);
}

TEST_F(LibreOfficeConverterTest, AProgramOverItsTimeIsKilledWithItsChildren) {
    const fs::path childPid = folder_ / "child";
    // The background sleep is the child to be killed, and its id is saved for the check below; the
    // second sleep keeps the script itself running past the 700 ms limit.
    const fs::path exe = program("sleep 60 &\necho $! > '" + childPid.string() + "'\nsleep 60\n");
    const LibreOfficeConverter converter(exe, std::chrono::milliseconds(700));
    const auto started = std::chrono::steady_clock::now();
    const auto result = converter.convert(Bytes{'x'}, "doc", "docx", "MS Word 2007 XML");
    EXPECT_EQ(result.outcome, LibreOfficeConverter::Outcome::timedOut);
    // Both sleeps last 60 seconds, so returning within 10 means that the converter didn't wait for
    // them to end.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    const pid_t child = static_cast<pid_t>(std::stol(read(childPid)));
    // The child was killed with the group: it is gone, or a zombie waiting for init.
    const auto dead = [&] {
        // The line begins with id, name in brackets and state. Reading fails when the process no
        // longer exists, which counts as dead.
        std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
        std::string pid, name, state;
        return !(stat >> pid >> name >> state) || state == "Z";
    };
    bool gone = false;
    // A killed process may take a moment to disappear, so this looks up to 100 times, 20 ms apart,
    // about two seconds in all.
    for (int i = 0; i < 100 && !gone; ++i) {
        gone = dead();
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(gone);
}

TEST_F(LibreOfficeConverterTest, NoOutputOrNoProgramIsReported) {
    // Exit status 0 isn't enough: a program that leaves no output file counts as failed.
    EXPECT_EQ(LibreOfficeConverter(program("exit 0\n"), std::chrono::seconds(20)).convert(Bytes{'x'}, "doc", "docx", "f").outcome,
              LibreOfficeConverter::Outcome::failed);
    EXPECT_EQ(LibreOfficeConverter(std::nullopt, std::chrono::seconds(1)).convert(Bytes{'x'}, "doc", "docx", "f").outcome,
              LibreOfficeConverter::Outcome::notInstalled);
    // A path with nothing behind it is reported in the same way as no path at all.
    EXPECT_EQ(LibreOfficeConverter(folder_ / "missing", std::chrono::seconds(1)).convert(Bytes{'x'}, "doc", "docx", "f").outcome,
              LibreOfficeConverter::Outcome::notInstalled);

    // A .doc without LibreOffice says what is missing.
    const RichTextFormat format(LibreOfficeConverter(std::nullopt, std::chrono::seconds(1)));
    const Bytes compound = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 0, 0};
    try {
        format.open(compound, "doc");
        // Reached only if open returns without throwing; it records the failure and lets the test
        // go on.
        ADD_FAILURE() << "opened";
    } catch (const DocumentError& error) {
        EXPECT_EQ(error.kind(), DocumentError::Kind::unreadable);
        // The message uses the typographic apostrophe U+2019, so a plain one in the search text
        // would not match.
        EXPECT_NE(error.payload().find("LibreOffice, which isn\u2019t installed"), std::string::npos) << error.payload();
    }
}

}  // namespace
}  // namespace tarnwick
