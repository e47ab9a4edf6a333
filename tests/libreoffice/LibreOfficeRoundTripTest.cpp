// Masked office copies opened by LibreOffice, a real client of the formats: every copy must open,
// show its placeholders and recalculated formulas, and hold none of the masked texts anywhere
// LibreOffice reads them (body, headers, comments, tracked changes, links, alt texts, fields,
// cells, page headers, charts, slides, speaker notes, metadata). Each file is masked twice: with
// its metadata removed, and with it kept, where only the kept metadata may still name people.
//
// The files come from scripts/make-office-fixtures.py, written by the usual Python writers.
// Each LibreOffice run gets a time limit and a private profile; runs happen one at a time.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/Unicode.hpp"
#include "core/document/ZipPackage.hpp"
#include "core/office/OfficeFormats.hpp"
#include "core/scanning/Tarnwick.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// The people of the fixture script.
struct Person {
    std::string name, email, phone, iban;
};
const Person jane{"Jane Smith", "jane.smith@example.com", "+44 20 7946 0958", "GB82 WEST 1234 5698 7654 32"};
const Person mark{"Mark Johnson", "mark.johnson@example.org", "+44 20 7946 0321", "DE89 3704 0044 0532 0130 00"};
const std::string author = "Robert Miller";  // in the metadata, as comment and change author, and signing the letters
// Words that must not survive anywhere, even split over formatting runs.
const std::vector<std::string> nameWords = {"Jane", "Smith", "Mark", "Johnson", "Robert", "Miller"};

std::string utf8(const std::u16string& text) { return unicode::toUtf8(text); }

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const fs::path& file, std::string_view bytes) {
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs a shell command with its output in `log`; answers its exit status.
int run(const std::string& command, const fs::path& log) {
    const int status = std::system((command + " >" + quoted(log.string()) + " 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// The character data of an XML text, tags dropped and the predefined entities resolved, so that
// text split over elements reads as one.
std::string characterData(std::string_view xml) {
    std::string out;
    out.reserve(xml.size());
    bool inTag = false;
    for (std::size_t i = 0; i < xml.size(); ++i) {
        const char c = xml[i];
        if (inTag) {
            inTag = c != '>';
        } else if (c == '<') {
            inTag = true;
        } else if (c == '&') {
            static const std::pair<std::string_view, char> entities[] = {
                {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
            bool done = false;
            for (const auto& [entity, character] : entities)
                if (xml.substr(i, entity.size()) == entity) {
                    out += character;
                    i += entity.size() - 1;
                    done = true;
                    break;
                }
            if (!done) out += c;
        } else {
            out += c;
        }
    }
    return out;
}

// A flat OpenDocument file without what a copy keeps as metadata: the document properties and
// the authors of comments and changes.
std::string withoutMetadata(std::string xml) {
    const auto cut = [&](std::string_view open, std::string_view close) {
        for (auto at = xml.find(open); at != std::string::npos; at = xml.find(open, at)) {
            const auto end = xml.find(close, at);
            if (end == std::string::npos) break;
            xml.erase(at, end + close.size() - at);
        }
    };
    cut("<office:meta>", "</office:meta>");
    cut("<dc:creator>", "</dc:creator>");
    return xml;
}

std::string asciiLowercased(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool containsWord(std::string_view text, std::string_view word) {
    const auto isLetter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; };
    for (auto at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
        const bool before = at > 0 && isLetter(text[at - 1]);
        const bool after = at + word.size() < text.size() && isLetter(text[at + word.size()]);
        if (!before && !after) return true;
    }
    return false;
}

using CsvRows = std::vector<std::vector<std::string>>;

CsvRows parseCsv(std::string_view text) {
    CsvRows rows(1, std::vector<std::string>(1));
    bool inQuotes = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inQuotes) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                rows.back().back() += '"';
                ++i;
            } else if (c == '"') {
                inQuotes = false;
            } else {
                rows.back().back() += c;
            }
        } else if (c == '"') {
            inQuotes = true;
        } else if (c == ',') {
            rows.back().emplace_back();
        } else if (c == '\n') {
            rows.emplace_back(1);
        } else if (c != '\r') {
            rows.back().back() += c;
        }
    }
    while (!rows.empty() && rows.back().size() == 1 && rows.back().front().empty()) rows.pop_back();
    return rows;
}

// "E2" → the cell of a parsed CSV, or a note saying it is missing.
std::string cellOf(const CsvRows& rows, const std::string& address) {
    const auto column = static_cast<std::size_t>(address[0] - 'A');
    const auto row = static_cast<std::size_t>(std::stoi(address.substr(1)) - 1);
    if (row >= rows.size() || column >= rows[row].size()) return "<no cell " + address + ">";
    return rows[row][column];
}

struct MaskedCopy {
    std::string fixture;  // file name in the fixture folder
    fs::path file;        // the masked copy, named <stem>-<extension>[-kept].<extension>
    bool keptMetadata = false;
    Tarnwick::Export made;

    std::string output(const fs::path& folder, const std::string& extension) const {
        return readFile(folder / (file.stem().string() + "." + extension));
    }
    std::string placeholderOf(const std::string& original) const {
        for (const auto& entity : made.scan.entities)
            for (const auto& variant : entity.variants)
                if (utf8(variant.string()) == original) return utf8(made.plan.placeholders.at(entity.id.string()));
        return "<no placeholder for " + original + ">";
    }
    std::vector<std::string> maskedTexts() const {
        std::vector<std::string> texts;
        for (const auto& entity : made.scan.entities)
            for (const auto& variant : entity.variants) texts.push_back(utf8(variant.string()));
        return texts;
    }
    std::string entityList() const {
        std::string list;
        for (const auto& entity : made.scan.entities) {
            list += "  " + utf8(made.plan.placeholders.at(entity.id.string())) + ":";
            for (const auto& variant : entity.variants) list += " '" + utf8(variant.string()) + "'";
            list += "\n";
        }
        return list;
    }
};

class LibreOfficeRoundTrip : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = fs::temp_directory_path() / ("tarnwick-libreoffice-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "fixtures");
        fs::create_directories(folder_ / "masked");
        fs::create_directories(folder_ / "converted");
        if (run("command -v soffice", folder_ / "which.log") != 0) {
            problem_ = "LibreOffice (soffice) is not installed; scripts/setup.sh installs libreoffice-writer-nogui, "
                       "libreoffice-calc-nogui and libreoffice-impress-nogui";
            return;
        }
        const fs::path log = folder_ / "fixtures.log";
        if (run("/usr/bin/python3 " + quoted(TARNWICK_OFFICE_FIXTURE_SCRIPT) + " " + quoted((folder_ / "fixtures").string()),
                log) != 0) {
            problem_ = "the fixture script failed:\n" + readFile(log);
            return;
        }
        // A new profile counts as an upgrade, after which LibreOffice runs its graphics self-test at
        // every start (half a minute on a busy machine); mark the profile as made by this version.
        const std::string version = officeVersion();
        fs::create_directories(folder_ / "profile" / "user");
        writeFile(folder_ / "profile" / "user" / "registrymodifications.xcu",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                  "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" "
                  "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
                  "<item oor:path=\"/org.openoffice.Setup/Product\"><prop oor:name=\"ooSetupLastVersion\" "
                  "oor:op=\"fuse\"><value>" +
                      version + "</value></prop></item>\n</oor:items>\n");
    }
    static void TearDownTestSuite() { fs::remove_all(folder_); }

    void SetUp() override {
        if (!problem_.empty()) GTEST_FAIL() << problem_;
    }

    // "7.4" for LibreOffice 7.4.7.2.
    static std::string officeVersion() {
        const fs::path log = folder_ / "version.log";
        run("timeout -k 10 120 soffice --version", log);
        const std::string text = readFile(log);
        const auto start = text.find_first_of("0123456789");
        if (start == std::string::npos) return "";
        const auto firstDot = text.find('.', start);
        if (firstDot == std::string::npos) return "";
        const auto end = text.find_first_not_of("0123456789", firstDot + 1);
        return text.substr(start, end - start);
    }

    // The copy of a fixture, with its metadata removed and with it kept.
    static std::vector<MaskedCopy> mask(const std::string& fixture) { return {mask(fixture, false), mask(fixture, true)}; }

    static MaskedCopy mask(const std::string& fixture, bool keepMetadata) {
        static const Tarnwick tarnwick(coreFormatRegistry(), DetectionEngine(DetectionEngine::standardDetectors()));
        const fs::path source = folder_ / "fixtures" / fixture;
        const std::string extension = source.extension().string().substr(1);
        const std::string name = source.stem().string() + "-" + extension + (keepMetadata ? "-kept" : "") + "." + extension;
        MaskedCopy copy{fixture, folder_ / "masked" / name, keepMetadata, {}};
        const auto document = tarnwick.open(source);
        RenderOptions render;
        render.removeMetadata = !keepMetadata;
        try {
            copy.made = tarnwick.exportCopy(*document, MaskingOptions{}, render);
        } catch (const LeakCheck::Failure& failure) {
            ADD_FAILURE() << fixture << (keepMetadata ? " (metadata kept)" : "") << ": copy refused: " << failure.errorDescription();
        }
        writeFile(copy.file, std::string_view(reinterpret_cast<const char*>(copy.made.bytes.data()), copy.made.bytes.size()));
        return copy;
    }

    // Converts the copies in one LibreOffice run; a copy that does not open has no output.
    static void convert(const std::vector<MaskedCopy>& copies, const std::string& target, const std::string& extension) {
        std::string command = "timeout -k 15 300 soffice --headless --norestore -env:UserInstallation=file://" +
                              quoted((folder_ / "profile").string()) + " --convert-to " + quoted(target) +
                              " --outdir " + quoted((folder_ / "converted").string());
        for (const auto& copy : copies) command += " " + quoted(copy.file.string());
        const fs::path log = folder_ / ("convert-" + extension + ".log");
        const int status = run(command, log);
        EXPECT_NE(status, 124) << "LibreOffice did not finish converting to " << extension << "; killed";
        EXPECT_EQ(status, 0) << "LibreOffice failed converting to " << extension << ":\n" << readFile(log);
        for (const auto& copy : copies) {
            const fs::path out = folder_ / "converted" / (copy.file.stem().string() + "." + extension);
            EXPECT_TRUE(fs::exists(out) && fs::file_size(out) > 0)
                << "LibreOffice could not convert the masked " << copy.fixture << " to " << extension << " (status "
                << status << "):\n"
                << readFile(log);
        }
    }

    // No masked text, original datum or name word anywhere in the output, read raw or as
    // character data; in a copy that keeps its metadata, anywhere outside it.
    static void expectNothingMaskedIn(const MaskedCopy& copy, const std::string& extension) {
        std::string raw = copy.output(folder_ / "converted", extension);
        if (copy.keptMetadata) raw = withoutMetadata(std::move(raw));
        const std::string text = characterData(raw);
        std::vector<std::string> gone = copy.maskedTexts();
        for (const Person& p : {jane, mark}) gone.insert(gone.end(), {p.name, p.email, p.phone, p.iban});
        gone.push_back(author);
        for (const auto& original : gone)
            EXPECT_TRUE(raw.find(original) == std::string::npos && text.find(original) == std::string::npos)
                << copy.fixture << " as " << extension << " shows " << original;
        // In any letter case: formulas store upper-cased copies too.
        const std::string lower = asciiLowercased(text);
        for (const auto& word : nameWords)
            EXPECT_FALSE(containsWord(lower, asciiLowercased(word))) << copy.fixture << " as " << extension << " shows " << word;
    }

    // Every datum of both people shows as its placeholder.
    static void expectPlaceholdersIn(const MaskedCopy& copy, const std::string& extension) {
        const std::string text = characterData(copy.output(folder_ / "converted", extension));
        for (const Person& p : {jane, mark})
            for (const auto& original : {p.name, p.email, p.phone, p.iban}) {
                const std::string placeholder = copy.placeholderOf(original);
                EXPECT_NE(text.find(placeholder), std::string::npos)
                    << copy.fixture << " as " << extension << " lacks " << placeholder << " for " << original
                    << "\nentities:\n"
                    << copy.entityList() << "output:\n"
                    << text;
            }
    }

    // Texts that LibreOffice must have read from the copy, so that the checks above cover them.
    static void expectTextsIn(const MaskedCopy& copy, const std::string& extension, const std::vector<std::string>& texts) {
        const std::string text = characterData(copy.output(folder_ / "converted", extension));
        for (const auto& want : texts)
            EXPECT_NE(text.find(want), std::string::npos) << copy.fixture << " as " << extension << " lacks " << want;
    }

    static std::string packagePart(const MaskedCopy& copy, const std::string& path) {
        const ZipPackage package(copy.made.bytes);
        const Bytes* data = package.dataAtPath(path);
        return data ? std::string(data->begin(), data->end()) : std::string();
    }

    static inline fs::path folder_;
    static inline std::string problem_;
};

TEST_F(LibreOfficeRoundTrip, TextDocuments) {
    std::vector<MaskedCopy> copies;
    for (const std::string fixture : {"letter.docx", "letter.odt"})
        for (auto& copy : mask(fixture)) copies.push_back(std::move(copy));
    convert(copies, "txt:Text (encoded):UTF8", "txt");
    convert(copies, "fodt", "fodt");
    for (const auto& copy : copies) {
        SCOPED_TRACE(copy.file.filename().string());
        expectPlaceholdersIn(copy, "txt");
        expectNothingMaskedIn(copy, "txt");
        expectNothingMaskedIn(copy, "fodt");
        std::vector<std::string> texts = {"Prepared for " + copy.placeholderOf(jane.name)};  // the page header
        if (copy.fixture.ends_with(".odt")) texts.push_back("Confirmed with " + copy.placeholderOf(mark.name));  // a comment
        if (copy.fixture.ends_with(".docx"))  // a comment, a tracked insertion and a picture's title
            texts.insert(texts.end(), {"Check with " + copy.placeholderOf(jane.name), "Approved by " + copy.placeholderOf(mark.name),
                                       "Photo of " + copy.placeholderOf(jane.name)});
        expectTextsIn(copy, "fodt", texts);
        expectTextsIn(copy, "txt", {copy.placeholderOf(author)});  // the signature
    }
}

TEST_F(LibreOfficeRoundTrip, Spreadsheets) {
    struct Case {
        std::string fixture;
        std::string formulaPart;                    // the sheet part of the masked package
        std::vector<std::string> storedFormulas;    // as the masked package must still hold them
        std::vector<std::pair<std::string, std::string>> staleResults;  // part and result it must not keep
        std::vector<std::string> flatFormulas;      // as LibreOffice writes them after reading the copy
        std::map<std::string, std::string> cells;  // CSV values; "len:" + text stands for its length
    };
    const std::string janeEmail = "len:" + jane.email, markEmail = "len:" + mark.email;
    const std::vector<Case> cases = {
        {"staff-openpyxl.xlsx",
         "xl/worksheets/sheet1.xml",
         {"<f>LEN(B2)</f>", "<f>SUM(E2:E3)</f>"},
         {},
         {"of:=LEN([.B2])", "of:=SUM([.E2:.E3])"},
         {{"E2", janeEmail}, {"E3", markEmail}, {"E4", "sum:E2:E3"}, {"F2", jane.name}, {"F3", jane.name}}},
        {"staff-xlsxwriter.xlsx",
         "xl/worksheets/sheet1.xml",
         {"<f>LEN(B2)</f>", "<f>SUM(G2:G3)</f>"},
         {{"xl/worksheets/sheet1.xml", "<v>22</v>"},
          {"xl/worksheets/sheet1.xml", "<v>24</v>"},
          {"xl/worksheets/sheet1.xml", "JANE SMITH"},
          {"xl/charts/chart1.xml", "<c:v>22</c:v>"}},
         {"of:=LEN([.B2])", "of:=SUM([.G2:.G3])", "of:=[$&apos;sheet:mark&apos;.B2]*2",
          "of:=LEN([.A3])+[$&apos;sheet:mark&apos;.B2]"},
         {{"E2", janeEmail}, {"E3", markEmail}, {"F2", "contact:jane"}, {"G4", "100000"}, {"H2", jane.name},
          {"I2", "16"}, {"I3", "len+8:" + mark.name}, {"I4", "24"}}},
        {"staff.ods",
         "content.xml",
         {"table:formula=\"of:=LEN([.B2])\""},
         {{"content.xml", "office:value=\"22\""}, {"content.xml", "office:value=\"24\""}, {"content.xml", "JANE SMITH"}},
         {"of:=LEN([.B2])", "of:=[&apos;sheet:mark&apos;.B2]*2", "of:=LEN([.A3])+[&apos;sheet:mark&apos;.B2]"},
         {{"E2", janeEmail}, {"E3", markEmail}, {"F2", jane.name}, {"G2", "16"}, {"G3", "len+8:" + mark.name}, {"H2", "24"}}},
    };
    std::vector<MaskedCopy> copies;
    for (const auto& c : cases)
        for (auto& copy : mask(c.fixture)) copies.push_back(std::move(copy));
    convert(copies, "csv:Text - txt - csv (StarCalc):44,34,76,1", "csv");
    convert(copies, "fods", "fods");
    for (std::size_t i = 0; i < copies.size(); ++i) {
        const Case& c = cases[i / 2];
        const MaskedCopy& copy = copies[i];
        SCOPED_TRACE(copy.file.filename().string());
        expectPlaceholdersIn(copy, "csv");
        expectNothingMaskedIn(copy, "csv");
        expectNothingMaskedIn(copy, "fods");
        if (c.fixture == "staff-openpyxl.xlsx")  // a comment and the page header
            expectTextsIn(copy, "fods", {"Checked by " + copy.placeholderOf(jane.name), "Contact " + copy.placeholderOf(mark.email)});

        const std::string part = packagePart(copy, c.formulaPart);
        for (const auto& formula : c.storedFormulas) EXPECT_NE(part.find(formula), std::string::npos) << formula;
        for (const auto& [path, result] : c.staleResults)
            EXPECT_EQ(packagePart(copy, path).find(result), std::string::npos) << path << " keeps " << result;
        // The sheet named after a person is renamed, under a name LibreOffice accepts, in the
        // formulas that read it too; its old name is nowhere in the copy, in any letter case.
        std::string sheetName = copy.placeholderOf(mark.name);
        for (char& ch : sheetName) ch = ch == '[' ? '(' : ch == ']' ? ')' : ch;
        const std::string flat = copy.output(folder_ / "converted", "fods");
        for (std::string formula : c.flatFormulas) {
            if (const auto at = formula.find("sheet:mark"); at != std::string::npos) formula.replace(at, 10, sheetName);
            EXPECT_NE(flat.find(formula), std::string::npos) << formula;
        }
        if (c.fixture != "staff-openpyxl.xlsx") {
            EXPECT_NE(flat.find("table:name=\"" + sheetName + "\""), std::string::npos) << sheetName;
        }
        // Kept metadata may still name the author; the sheet's own name words may stand nowhere.
        for (const auto& entry : ZipPackage(copy.made.bytes).entries) {
            const std::string lower = asciiLowercased(std::string(entry.data.begin(), entry.data.end()));
            for (const auto& word : nameWords) {
                if (copy.keptMetadata && author.find(word) != std::string::npos) continue;
                EXPECT_FALSE(containsWord(lower, asciiLowercased(word))) << entry.path << " holds " << word;
            }
        }

        // The formulas reading masked cells are recalculated from the placeholders.
        const CsvRows rows = parseCsv(copy.output(folder_ / "converted", "csv"));
        const auto lengthOf = [&](const std::string& original) { return copy.placeholderOf(original).size(); };
        for (const auto& [address, want] : c.cells) {
            std::string expected = want;
            if (want.starts_with("len:")) expected = std::to_string(lengthOf(want.substr(4)));
            if (want.starts_with("len+8:")) expected = std::to_string(lengthOf(want.substr(6)) + 8);
            if (want == "sum:E2:E3") expected = std::to_string(lengthOf(jane.email) + lengthOf(mark.email));
            if (want == "contact:jane") expected = copy.placeholderOf(jane.name) + " <" + copy.placeholderOf(jane.email) + ">";
            if (want == jane.name) expected = copy.placeholderOf(jane.name);
            EXPECT_EQ(cellOf(rows, address), expected) << address;
        }
    }
}

TEST_F(LibreOfficeRoundTrip, Presentations) {
    std::vector<MaskedCopy> copies;
    for (const std::string fixture : {"contacts.pptx", "contacts.odp"})
        for (auto& copy : mask(fixture)) copies.push_back(std::move(copy));
    convert(copies, "fodp", "fodp");
    for (const auto& copy : copies) {
        SCOPED_TRACE(copy.file.filename().string());
        expectPlaceholdersIn(copy, "fodp");
        expectNothingMaskedIn(copy, "fodp");
        if (copy.fixture.ends_with(".pptx"))  // the speaker notes and a picture's description
            expectTextsIn(copy, "fodp", {"Remind " + copy.placeholderOf(mark.name) + " to call " + copy.placeholderOf(jane.name),
                                         copy.placeholderOf(mark.name) + " at his desk"});
    }
}

}  // namespace
}  // namespace tarnwick
