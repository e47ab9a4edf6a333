// The assembled facade: formats in registration order, the seventeen text detectors, the model
// detector only with a runtime; and the memory limit read from cgroup files.

#include "platform/PlatformSupport.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/office/OfficeFormats.hpp"
#include "model/PrivacyFilterDetector.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// Builds facades through PlatformSupport and compares what they hold, in order, with lists derived
// at run time from the core registry and the standard detectors. NamedFormat is a stub that
// contributes only an identifier and extensions: its open returns null, so the tests look formats
// up but open none of the stubs. The cgroup tests write a small tree of files into a temporary
// directory and pass its paths to cgroupMemoryLimit, which keeps their results independent of the
// host's own limits. Only the last test reads the real machine, and there it checks consistency
// and not a fixed size.
class NamedFormat final : public DocumentFormat {
public:
    NamedFormat(std::string identifier, std::set<std::string> extensions)
        : identifier_(std::move(identifier)), extensions_(std::move(extensions)) {}
    std::string_view identifier() const override { return identifier_; }
    std::string_view displayName() const override { return identifier_; }
    const std::set<std::string>& fileExtensions() const override { return extensions_; }
    std::shared_ptr<MaskableDocument> open(Bytes, std::string_view) const override { return nullptr; }

private:
    std::string identifier_;
    std::set<std::string> extensions_;
};

// Keeps registration order, so comparing the result with a list checks the order as well as the
// membership. The strings are copies and do not depend on the engine staying alive.
std::vector<std::u16string> identifiers(const DetectionEngine& engine) {
    std::vector<std::u16string> out;
    for (const auto& detector : engine.detectors()) out.emplace_back(detector->identifier());
    return out;
}

TEST(PlatformSupportTest, EngineHasTheRuleDetectorsThenTheTwoPlatformDetectors) {
    const Tarnwick facade = PlatformSupport::makeTarnwick(nullptr);
    std::vector<std::u16string> expected;
    for (const auto& detector : DetectionEngine::standardDetectors()) expected.emplace_back(detector->identifier());
    // The indexes 15 and 16 used below rest on this count: the two platform detectors come
    // straight after the fifteen standard ones, at 0 to 14.
    ASSERT_EQ(expected.size(), 15u);
    expected.emplace_back(u"apple.naturalLanguage");
    expected.emplace_back(u"apple.dataDetector");
    EXPECT_EQ(identifiers(facade.engine), expected);

    const auto& platform = facade.engine.detectors();
    EXPECT_EQ(platform[15]->categories(),
              (CategorySet{EntityCategory::person, EntityCategory::organization, EntityCategory::location}));
    EXPECT_EQ(platform[16]->categories(), (CategorySet{EntityCategory::phone, EntityCategory::address}));
    EXPECT_EQ(facade.tablePolicy, TablePolicy::defaultPolicy());
}

TEST(PlatformSupportTest, ModelDetectorOnlyWithARuntime) {
    EXPECT_TRUE(PlatformSupport::makeTarnwick(nullptr).engine.documentDetectors().empty());

    const auto runtime = std::make_shared<PrivacyFilterRuntime>(std::nullopt, std::nullopt,
                                                                PrivacyFilterRuntime::defaultConfiguration(nullptr), 0.0);
    const Tarnwick facade = PlatformSupport::makeTarnwick(runtime);
    ASSERT_EQ(facade.engine.documentDetectors().size(), 1u);
    // On a pointer, dynamic_cast gives null for a detector of another type, and the assertion then
    // ends the test before the pointer is used.
    const auto* model = dynamic_cast<const PrivacyFilterDetector*>(facade.engine.documentDetectors()[0].get());
    ASSERT_NE(model, nullptr);
    // Compares the shared pointers themselves: the detector must hold the very runtime passed in,
    // not one of its own.
    EXPECT_EQ(model->runtime(), runtime);
}

TEST(PlatformSupportTest, FormatsFollowTheCoreFormatsAndReplaceOnesOfTheSameIdentifier) {
    const auto pdf = std::make_shared<NamedFormat>("pdf", std::set<std::string>{"pdf"});
    const auto image = std::make_shared<NamedFormat>("image", std::set<std::string>{"heif", "tif"});
    // Borrows the identifier of the first core format, whichever that is, to force a collision
    // without depending on its name.
    const auto plain = std::make_shared<NamedFormat>(std::string(coreFormatRegistry().formats().front()->identifier()),
                                                     std::set<std::string>{"txt"});
    const Tarnwick facade = PlatformSupport::assemble(nullptr, {pdf, image, plain});

    std::vector<std::string_view> expected;
    for (const auto& format : coreFormatRegistry().formats()) expected.push_back(format->identifier());
    expected.erase(expected.begin());  // the replaced one moves to the end
    // With n core formats the result has n - 1 + 3 entries. Core formats a, b, c would give b, c,
    // pdf, image, a: a replacement takes its place among the added formats, not that of the one it
    // replaces.
    expected.insert(expected.end(), {"pdf", "image", plain->identifier()});
    std::vector<std::string_view> actual;
    for (const auto& format : facade.formats.formats()) actual.push_back(format->identifier());
    EXPECT_EQ(actual, expected);

    // Upper-case "PDF" must match the stub's lower-case "pdf". Comparing addresses shows that the
    // registry returns the object handed in, not just one with an equal identifier.
    EXPECT_EQ(facade.formats.formatForExtension("PDF"), pdf.get());
    EXPECT_EQ(facade.formats.formatForExtension("heif"), image.get());
    EXPECT_EQ(facade.formats.formatForExtension("txt"), plain.get());
    // The application's facade adds the PDF and image formats, then rich text, after the core formats.
    const Tarnwick application = PlatformSupport::makeTarnwick(nullptr);
    EXPECT_EQ(application.formats.formats().size(), coreFormatRegistry().formats().size() + 3);
    const auto* pdfs = application.formats.formatForExtension("PDF");
    ASSERT_NE(pdfs, nullptr);
    EXPECT_EQ(pdfs->identifier(), "pdf");
    EXPECT_EQ(pdfs->displayName(), "PDF");
    // The core formats fill the indexes below their count, so this index is the first added
    // format.
    EXPECT_EQ(application.formats.formats()[coreFormatRegistry().formats().size()].get(), pdfs);
    const auto* images = application.formats.formatForExtension("png");
    ASSERT_NE(images, nullptr);
    EXPECT_EQ(images->identifier(), "image");
    EXPECT_EQ(images->displayName(), "Images (PNG, JPEG, HEIC, TIFF)");
    for (const char* extension : {"png", "jpg", "JPEG", "heic", "HEIF", "tiff", "tif"})
        EXPECT_EQ(application.formats.formatForExtension(extension), images) << extension;
    for (const char* extension : {"rtf", "doc", "RTF"}) {
        ASSERT_NE(application.formats.formatForExtension(extension), nullptr) << extension;
        EXPECT_EQ(application.formats.formatForExtension(extension)->identifier(), "rtf") << extension;
    }
}

// Gives each test its own directory tree standing in for a cgroup mount: root, user.slice and
// app.scope, one inside the other. The process id and the test name in the path keep test
// processes running side by side apart.
class CgroupFiles : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("tarnwick-cgroup-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what a run that ended before TearDown may have left under the same name, so no
        // old memory.max file can affect the result.
        fs::remove_all(root_);
        fs::create_directories(root_ / "user.slice" / "app.scope");
    }
    void TearDown() override { fs::remove_all(root_); }
    // The temporary stream closes at the end of the statement, so the content is on file before
    // the next call reads it. Opening truncates, which lets a test write the same file again with
    // a new limit. The parent directory must exist already.
    void write(const fs::path& relative, const std::string& content) const {
        std::ofstream(root_ / relative) << content;
    }

    fs::path root_;
};

TEST_F(CgroupFiles, SmallestLimitOfTheGroupAndItsAncestors) {
    write("self-cgroup", "0::/user.slice/app.scope\n");
    write("user.slice/app.scope/memory.max", "max\n");
    write("user.slice/memory.max", "8589934592\n");
    write("memory.max", "17179869184\n");
    // The group itself has no limit ("max"), its parent has 8 GiB and the root 16 GiB. The
    // smallest number along the path wins, so the parent's value is expected although the group's
    // own file names none.
    EXPECT_EQ(PlatformSupport::cgroupMemoryLimit(root_ / "self-cgroup", root_), 8589934592ULL);

    write("user.slice/memory.max", "max\n");
    write("memory.max", "max\n");
    // With "max" at each level there is no number to report, and the answer is an empty optional,
    // not zero or a huge value.
    EXPECT_EQ(PlatformSupport::cgroupMemoryLimit(root_ / "self-cgroup", root_), std::nullopt);

    // cgroup v1 only: no "0::" line.
    write("self-cgroup", "4:memory:/user.slice\n");
    EXPECT_EQ(PlatformSupport::cgroupMemoryLimit(root_ / "self-cgroup", root_), std::nullopt);
}

TEST(PlatformSupportTest, LargeMemoryIsMoreThanEightGibibytes) {
    // The bound is exclusive: 8 * 2^30 = 8589934592 bytes do not count as large, one byte more
    // does.
    EXPECT_FALSE(ModelResidencyPolicy::isLargeMemory(8589934592ULL));
    EXPECT_TRUE(ModelResidencyPolicy::isLargeMemory(8589934593ULL));
    EXPECT_EQ(PlatformSupport::hasLargeMemory(), ModelResidencyPolicy::isLargeMemory(PlatformSupport::physicalMemoryBytes()));
    EXPECT_GT(PlatformSupport::physicalMemoryBytes(), 0u);
}

}  // namespace
}  // namespace tarnwick
