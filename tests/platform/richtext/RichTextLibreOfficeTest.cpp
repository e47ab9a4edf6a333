// Masked rich-text copies opened by LibreOffice: an RTF letter keeps the look of the text a
// placeholder replaces and loses its author and company (unless they are kept), and a Word
// 97-2003 file made from it by LibreOffice is masked to a Word 97-2003 file LibreOffice reads.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/scanning/Tarnwick.hpp"
#include "platform/PlatformSupport.hpp"
#include "platform/RtfLetter.hpp"
#include "platform/richtext/LibreOfficeConverter.hpp"
#include "platform/richtext/RichTextDocument.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

using test::rtfLetter;

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }
std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The cast to unsigned char matters because std::tolower is undefined for a negative char, which
// the bytes of non-ASCII text can be.
std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// LibreOffice's own conversion of `bytes`.
std::string converted(const Bytes& bytes, std::string_view from, std::string_view to, std::string_view filter) {
    const LibreOfficeConverter office(LibreOfficeConverter::findProgram(), std::chrono::minutes(5));
    const auto result = office.convert(bytes, from, to, filter);
    // A failed conversion is recorded without stopping the test, so the caller goes on with
    // whatever bytes came back and its own searches may then fail too.
    EXPECT_EQ(result.outcome, LibreOfficeConverter::Outcome::converted) << from << " to " << to;
    return textOf(result.bytes);
}

// Writes the bytes to a temporary file and returns what the `file` command prints about it. The
// process id in the name keeps test processes running side by side from overwriting each other. If
// the command cannot be started the result is empty, so a caller's search for a kind fails.
std::string fileKind(const Bytes& bytes) {
    const fs::path file = fs::temp_directory_path() / ("tarnwick-richtext-" + std::to_string(::getpid()) + ".doc");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // `file` reads the path.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    std::string out;
    if (FILE* pipe = ::popen(("file -b '" + file.string() + "'").c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        ::pclose(pipe);
    }
    fs::remove(file);
    return out;
}

class RichTextLibreOffice : public ::testing::Test {
protected:
    // A skip raised in SetUp keeps the test body from running, so machines without LibreOffice
    // report a skip and not a failure.
    void SetUp() override {
        if (!LibreOfficeConverter::findProgram()) GTEST_SKIP() << "LibreOffice is not installed";
    }
    const Tarnwick tarnwick_ = PlatformSupport::makeTarnwick(nullptr);
};

// The document is opened once and exported twice, first without metadata and then with it, so the
// second export also shows that the first left the document usable.
TEST_F(RichTextLibreOffice, MaskedRtfKeepsLookLosesMetadataAndEveryName) {
    const auto document = tarnwick_.formats.formatForExtension("rtf")->open(bytesOf(rtfLetter), "rtf");
    RenderOptions kept;
    // The default RenderOptions stand for the removing case below, so only the keeping case needs
    // its own object.
    kept.removeMetadata = false;
    for (const bool removeMetadata : {true, false}) {
        SCOPED_TRACE(removeMetadata ? "metadata removed" : "metadata kept");
        const auto made = tarnwick_.exportCopy(*document, MaskingOptions{}, removeMetadata ? RenderOptions{} : kept);

        const std::string html = converted(made.bytes, "rtf", "html", "HTML (StarWriter)");
        // The body's placeholder; the header's comes first.
        const auto at = html.find("[PERSON_1]", html.find("I met"));
        ASSERT_NE(at, std::string::npos) << html;
        // Takes up to 120 characters before the placeholder, where the formatting tags in force
        // should open. With the placeholder at 500 this is 380 to 499, and at 50 it is 0 to 49;
        // without the minimum the subtraction would wrap around.
        const std::string before = lowercased(html.substr(at - std::min<std::size_t>(at, 120), std::min<std::size_t>(at, 120)));
        EXPECT_NE(before.find("<b>"), std::string::npos) << before;
        EXPECT_NE(before.find("#ff0000"), std::string::npos) << before;

        // Flat XML holds content, page layout and metadata in one text, so plain string searches
        // reach all three.
        const std::string flat = converted(made.bytes, "rtf", "fodt", "OpenDocument Text Flat XML");
        // Link targets included.
        for (const std::string& text : {html, flat}) {
            EXPECT_EQ(lowercased(text).find("johanna"), std::string::npos);
            EXPECT_EQ(lowercased(text).find("kowalczyk"), std::string::npos);
        }
        // 8.2681 inches is about 210 mm, the width of A4, so the page size has to survive masking.
        EXPECT_NE(flat.find("page-width=\"8.2681in\""), std::string::npos);
        // Both sides are booleans: the name must be absent when metadata is removed and present
        // when it is kept.
        EXPECT_EQ(flat.find("Piotr Nowak") != std::string::npos, !removeMetadata);
        EXPECT_EQ(flat.find("Nowak Consulting") != std::string::npos, !removeMetadata);
    }
}

TEST_F(RichTextLibreOffice, WordFileIsMaskedToAWordFile) {
    const Bytes doc = bytesOf(converted(bytesOf(rtfLetter), "rtf", "doc", "MS Word 97"));
    // Confirms the input really is the binary container before it is masked, since the rest of the
    // test means nothing for another format.
    ASSERT_NE(fileKind(doc).find("Composite Document File"), std::string::npos);
    const auto document = tarnwick_.formats.formatForExtension("doc")->open(doc, "doc");
    const auto warnings = document->warnings();
    // Must stop the test here, because front() on an empty vector is undefined.
    ASSERT_FALSE(warnings.empty());
    EXPECT_EQ(warnings.front(),
              "Word 97\u20132003 files are rewritten by LibreOffice; complex layout, fields and embedded objects may be "
              "simplified. Save as .docx for best results.");

    const auto made = tarnwick_.exportCopy(*document, MaskingOptions{}, RenderOptions{});
    EXPECT_NE(fileKind(made.bytes).find("Composite Document File"), std::string::npos);
    const std::string html = converted(made.bytes, "doc", "html", "HTML (StarWriter)");
    EXPECT_NE(html.find("[PERSON_1]"), std::string::npos) << html;
    EXPECT_EQ(lowercased(html).find("johanna"), std::string::npos) << html;
    EXPECT_EQ(lowercased(html).find("kowalczyk"), std::string::npos);
    EXPECT_EQ(html.find("Piotr Nowak"), std::string::npos);

    // Reads the exported bytes back through the document itself, a second check that does not rest
    // on the HTML conversion.
    const auto read = document->outputText(made.bytes);
    ASSERT_TRUE(read);
    EXPECT_NE(read->find(u"[PERSON_1]"), std::u16string::npos);

    // A file that only claims to be one is refused after LibreOffice fails to read it.
    Bytes broken = doc;
    // Cuts the file to its first 600 bytes, so the signature at the start survives while most of
    // the content is gone.
    broken.resize(600);
    try {
        tarnwick_.formats.formatForExtension("doc")->open(broken, "doc");
        ADD_FAILURE() << "a cut-off .doc opened";
    } catch (const DocumentError& error) {
        EXPECT_EQ(error.payload(), "not a Word 97\u20132003 document");
    }
}

}  // namespace
}  // namespace tarnwick
