#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "core/preview/WordPagePolicy.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

const fs::path source = TARNWICK_SOURCE_DIR;
// Built from source, so it must stay below it: objects at namespace scope in one file are
// initialised in the order of their definitions.
const fs::path rendererFolder = source / "resources" / WordPagePolicy::resourceFolder;

// A file that can't be opened gives an empty string and no error, so callers that need the content
// have to check for that. Binary mode keeps the bytes exact for the comparisons below.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// An existing file is replaced. The temporary stream closes at the end of the statement, so the
// content is on disk before a script is started.
void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Scheme and host ignore case, but the path must equal a known name exactly. A port, a user, a
// query or a fragment rules the URL out, even when it is empty as in "renderer:" or "index.html?".
// Escapes are not decoded, so index%2Ehtml is not index.html.
TEST(WordPagePolicy, ResourceNamesComeOnlyFromExactRendererURLs) {
    struct Case {
        std::optional<std::string_view> url;
        std::optional<std::string_view> name;
    };
    const std::vector<Case> cases = {
        {"tarnwick-doc://renderer/index.html", "index.html"},
        {"TARNWICK-DOC://Renderer/index.html", "index.html"},
        {"tarnwick-doc://renderer/glue.js", "glue.js"},
        {"tarnwick-doc://renderer/docx-preview.min.js", "docx-preview.min.js"},
        {"tarnwick-doc://renderer/Index.html", std::nullopt},
        {"tarnwick-doc://renderer/js/glue.js", std::nullopt},
        {"tarnwick-doc://renderer/", std::nullopt},
        {"tarnwick-doc://renderer", std::nullopt},
        {"tarnwick-doc://renderer:80/index.html", std::nullopt},
        {"tarnwick-doc://renderer:/index.html", std::nullopt},
        {"tarnwick-doc://user@renderer/index.html", std::nullopt},
        {"tarnwick-doc://renderer/index.html?x=1", std::nullopt},
        {"tarnwick-doc://renderer/index.html?", std::nullopt},
        {"tarnwick-doc://renderer/index.html#top", std::nullopt},
        {"tarnwick-doc://other/index.html", std::nullopt},
        {"tarnwick-doc:/renderer/index.html", std::nullopt},
        {"https://renderer/index.html", std::nullopt},
        {"tarnwick-doc://renderer/document.docx", std::nullopt},
        {"tarnwick-doc://renderer/index%2Ehtml", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.url.value_or("(none)")));
        EXPECT_EQ(WordPagePolicy::resourceName(c.url), c.name);
    }
    EXPECT_EQ(WordPagePolicy::resourceName(WordPagePolicy::startURL), WordPagePolicy::pageName);

    EXPECT_TRUE(WordPagePolicy::isPageRequest(WordPagePolicy::startURL, true, true));
    // The URL alone is not enough: both flags must be true as well, and each is switched off once
    // here.
    EXPECT_FALSE(WordPagePolicy::isPageRequest(WordPagePolicy::startURL, false, true));
    EXPECT_FALSE(WordPagePolicy::isPageRequest(WordPagePolicy::startURL, true, false));
    EXPECT_FALSE(WordPagePolicy::isPageRequest("tarnwick-doc://renderer/glue.js", true, true));
    EXPECT_FALSE(WordPagePolicy::isPageRequest(std::nullopt, true, true));
}

TEST(WordPagePolicy, HandlesWordExtensionsInAnyCase) {
    for (std::u16string_view e : {u"docx", u"DOCX", u"Docm", u"dotx", u"dotm"}) EXPECT_TRUE(WordPagePolicy::handles(e));
    // The extension is not trimmed, so "docx " with a space at the end is refused.
    for (std::u16string_view e : {u"doc", u"odt", u"rtf", u"", u"docx "}) EXPECT_FALSE(WordPagePolicy::handles(e));
    EXPECT_EQ(WordPagePolicy::mimeType("page.css"), "text/css; charset=utf-8");
    // Unlike extensions, resource names are compared with their case.
    EXPECT_EQ(WordPagePolicy::mimeType("PAGE.css"), std::nullopt);
}

TEST(WordPagePolicy, PolicyAndRuleListAreExact) {
    // The same string stands in index.html and is compared there by a later test, so a change to
    // the policy has to be made in the code, in that page and here.
    EXPECT_EQ(WordPagePolicy::contentSecurityPolicy(),
              "default-src 'none'; script-src 'self' tarnwick-doc:; style-src 'self' tarnwick-doc: 'unsafe-inline'; "
              "img-src blob: data:; font-src blob: data:; connect-src 'none'; media-src 'none'; object-src 'none'; "
              "frame-src 'none'; child-src 'none'; worker-src 'none'; manifest-src 'none'; form-action 'none'; "
              "base-uri 'none'");
    // Order matters in a content rule list: ignore-previous-rules cancels only what comes before
    // it. The block on everything must therefore stand first, followed by the exceptions for four
    // schemes.
    EXPECT_EQ(WordPagePolicy::contentRuleList(),
              R"([{"trigger":{"url-filter":".*"},"action":{"type":"block"}},)"
              R"({"trigger":{"url-filter":"^tarnwick-doc:"},"action":{"type":"ignore-previous-rules"}},)"
              R"({"trigger":{"url-filter":"^blob:"},"action":{"type":"ignore-previous-rules"}},)"
              R"({"trigger":{"url-filter":"^data:"},"action":{"type":"ignore-previous-rules"}},)"
              R"({"trigger":{"url-filter":"^about:"},"action":{"type":"ignore-previous-rules"}}])");
}

// The web view cannot send response headers, so the page carries the policy itself and may load
// only the other five resources.
TEST(WordPageResources, PageCarriesThePolicyAndLoadsOnlyKnownResources) {
    // The page text is kept in a named variable because the match results hold iterators into it.
    const std::string page = readFile(rendererFolder / "index.html");
    std::smatch meta;
    ASSERT_TRUE(std::regex_search(page, meta,
                                  std::regex(R"re(<meta http-equiv="Content-Security-Policy" content="([^"]*)">)re")));
    EXPECT_EQ(meta[1].str(), WordPagePolicy::contentSecurityPolicy());
    // Nothing may load before the policy is in force.
    EXPECT_LT(static_cast<std::size_t>(meta.position(0)), page.find("<link"));

    std::set<std::string> loaded;
    // Needs a name of its own too, since the regex iterator keeps a pointer to the expression
    // while it runs.
    const std::regex reference(R"re((?:src|href)\s*=\s*"([^"]*)")re");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), reference); it != std::sregex_iterator(); ++it)
        loaded.insert((*it)[1].str());
    // Compared as a set, so order and repeats don't matter, but one additional src or href in the
    // page fails the test.
    EXPECT_EQ(loaded, (std::set<std::string>{"page.css", "qwebchannel.js", "jszip.min.js", "docx-preview.min.js",
                                             "glue.js"}));
    for (const auto& r : WordPagePolicy::mimeTypes) {
        // The bridge script is the one listed resource that is not expected as a file in the
        // renderer folder.
        if (r.name != WordPagePolicy::bridgeScript) {
            EXPECT_TRUE(fs::is_regular_file(rendererFolder / r.name)) << r.name << " is missing; run scripts/setup.sh";
        }
    }
}

// Runs a copy of scripts/setup.sh in its own tree, with every package reported as installed and
// an npm that packs whatever the test put into `packages`.
class SetupScript : public ::testing::Test {
protected:
    void SetUp() override {
        // The process ID keeps test processes that run at the same time apart. A folder left over
        // under the same ID is removed first.
        tree = fs::temp_directory_path() / ("tarnwick-setup-" + std::to_string(::getpid()));
        fs::remove_all(tree);
        writeFile(tree / "scripts" / "setup.sh", readFile(source / "scripts" / "setup.sh"));
        // The runtime is already in place, so only the renderer's scripts are fetched.
        const fs::path runtime = source / "resources" / "runtime" / "linux-x64" / "libonnxruntime.so.1";
        fs::create_directories(tree / "resources" / "runtime" / "linux-x64");
        fs::create_symlink(runtime, tree / "resources" / "runtime" / "linux-x64" / "libonnxruntime.so.1");
        // Answers the same for whatever package is asked about, so the script finds nothing left
        // to install.
        writeFile(tree / "bin" / "dpkg-query", "#!/bin/sh\necho 'install ok installed'\n");
        writeFile(tree / "bin" / "npm",
                  "#!/bin/sh\n"
                  "# npm pack --ignore-scripts --silent NAME@VERSION\n"
                  "wanted=\"$4\"; name=\"${wanted%@*}\"; version=\"${wanted##*@}\"\n"
                  "[ -d \"" + (tree / "packages").string() + "/$name\" ] || { echo \"npm: no $wanted\" >&2; exit 1; }\n"
                  "tar -czf \"$name-$version.tgz\" -C \"" + (tree / "packages").string() + "/$name\" package\n"
                  "echo \"$name-$version.tgz\"\n");
        // Newly written files are not executable, and the shell could not start them through PATH
        // without this.
        fs::permissions(tree / "bin" / "dpkg-query", fs::perms::owner_all);
        fs::permissions(tree / "bin" / "npm", fs::perms::owner_all);
    }
    // Removes the link to the runtime library but not its target, because remove_all does not
    // follow symbolic links.
    void TearDown() override { fs::remove_all(tree); }

    // A second call with the same names replaces the file, which lets a test change what the next
    // run receives.
    void package(const std::string& name, const std::string& file, const std::string& content) {
        writeFile(tree / "packages" / name / "package" / "dist" / file, content);
    }

    // Exit status; the error output goes to `errors`.
    int run() {
        // The tree's bin folder comes first in PATH, so its dpkg-query and npm are found before
        // the system's, while bash, tar and the rest still come from the usual places.
        const std::string command = "PATH='" + (tree / "bin").string() + ":'\"$PATH\" bash '" +
                                    (tree / "scripts" / "setup.sh").string() + "' >/dev/null 2>'" +
                                    (tree / "errors").string() + "'";
        const int status = std::system(command.c_str());
        errors = readFile(tree / "errors");
        // std::system returns a wait status on POSIX, not the exit code itself. A run ended by a
        // signal gives -1, which the tests count as a failure because it is not 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    fs::path tree;
    std::string errors;
};

// The runs share one tree and build on each other, so their order matters: first a refused
// package, then a good install, then runs without packages.
TEST_F(SetupScript, InstallsTheRendererScriptsOnlyWhenBothHashesMatch) {
    const std::string docxPreview = readFile(rendererFolder / "docx-preview.min.js");
    const std::string jszip = readFile(rendererFolder / "jszip.min.js");
    // An empty string means the file is missing in the source tree. The test needs the real
    // scripts, because the hashes only match their exact bytes.
    ASSERT_FALSE(docxPreview.empty()) << "run scripts/setup.sh first";
    ASSERT_FALSE(jszip.empty()) << "run scripts/setup.sh first";
    const fs::path installed = tree / "resources" / "DocxRenderer";

    // One changed byte in docx-preview: the run fails loudly and installs neither script.
    package("docx-preview", "docx-preview.min.js", docxPreview + " ");
    package("jszip", "jszip.min.js", jszip);
    EXPECT_NE(run(), 0);
    EXPECT_NE(errors.find("setup: docx-preview 0.4.1 does not hold the expected docx-preview.min.js"), std::string::npos)
        << errors;
    EXPECT_FALSE(fs::exists(installed / "docx-preview.min.js"));
    // The jszip package was correct in this run, yet it must not be installed alone: it is both
    // scripts or neither.
    EXPECT_FALSE(fs::exists(installed / "jszip.min.js"));

    // The pinned scripts are installed.
    package("docx-preview", "docx-preview.min.js", docxPreview);
    EXPECT_EQ(run(), 0) << errors;
    EXPECT_EQ(readFile(installed / "docx-preview.min.js"), docxPreview);
    EXPECT_EQ(readFile(installed / "jszip.min.js"), jszip);

    // Once in place they are not fetched again; a changed one is.
    fs::remove_all(tree / "packages");
    // With the packages gone, a fetch would fail, so success shows that the installed scripts were
    // accepted as they are.
    EXPECT_EQ(run(), 0) << errors;
    writeFile(installed / "jszip.min.js", "changed");
    EXPECT_NE(run(), 0);
    // The error names jszip, which shows that the altered file was noticed and a new copy
    // requested.
    EXPECT_NE(errors.find("npm: no jszip@3.10.1"), std::string::npos) << errors;
}

}  // namespace
}  // namespace tarnwick
