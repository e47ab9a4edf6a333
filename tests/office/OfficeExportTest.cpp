// Office packages from bytes on disk to verified masked copies through the facade.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "core/detection/DetectionEngine.hpp"
#include "core/office/OfficeDocument.hpp"
#include "core/office/OfficeFormats.hpp"
#include "core/scanning/Tarnwick.hpp"
#include "tests/office/OfficeTestSupport.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace officetest;

// Builds Office packages, text and tables in memory, writes each to disk under a name whose
// extension picks the format, and sends it through opening, scanning, masking and export. The
// result is then reopened as a ZIP package, sheet grid or plain text and compared with what
// masking should have left. All tests share one facade, while each OfficeFiles test works in a
// folder of its own. The package builders return parts in a set order, and many tests change a
// part by its index before packing it. A copy that still shows a masked item makes the export
// throw LeakCheck::Failure, which tests either expect or report.
const Tarnwick& facade() {
    // A function-local static is built on the first call, so the format registry and detectors are
    // set up once per process. Since the object is const and shared, one test cannot change
    // settings that another relies on.
    static const Tarnwick tarnwick(coreFormatRegistry(), DetectionEngine(DetectionEngine::standardDetectors()));
    return tarnwick;
}

// Default RenderOptions drop metadata, as the tests passing {} show by expecting blank creators
// and no thumbnail. This is the one setting in which authors, properties and thumbnails stay.
RenderOptions keepingMetadata() {
    RenderOptions options;
    options.removeMetadata = false;
    return options;
}

// A folder of its own per test, removed afterwards.
class OfficeFiles : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id separates test processes running at the same time, and the test name
        // separates tests within one process. Both are needed, because test runners often start
        // each test as its own process.
        folder_ = fs::temp_directory_path() / ("tarnwick-office-" + std::to_string(::getpid()) + "-" + info->name());
        // Process ids are reused, so a folder left behind by a run that was killed could carry the
        // same name. Clearing it first makes sure a test starts with an empty folder.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    // GoogleTest calls this after a failed assertion in the test body too, so an early return
    // through ASSERT or FAIL leaves no files behind.
    void TearDown() override { fs::remove_all(folder_); }

    // Writing to a real file is part of what is tested: opening starts from a path, and the
    // extension in the name decides which format reads the bytes. Writing the same name again in
    // one test replaces the earlier content, since an output stream truncates by default.
    fs::path write(const std::string& name, const Bytes& bytes) const {
        const fs::path file = folder_ / name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the path is handed back and opened for reading. Binary mode keeps newline bytes
        // inside ZIP data from being translated on platforms that do so.
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return file;
    }

    // Takes the full path a user's file takes: write, open, then exportCopy, which scans, plans,
    // renders and checks in one call. Exceptions pass through, so a caller that expects a refusal
    // goes through refusal(), and one that wants details catches LeakCheck::Failure itself.
    Tarnwick::Export exportFile(const std::string& name, const Bytes& bytes, const RenderOptions& render = {},
                                const MaskingOptions& options = {}) const {
        auto document = facade().open(write(name, bytes));
        return facade().exportCopy(*document, options, render);
    }

    // The refusal of the leak check, or "exported".
    std::string refusal(const std::string& name, const Bytes& bytes, const RenderOptions& render,
                        const MaskingOptions& options = {}) const {
        // Only the leak check's own failure becomes a result string. A DocumentError from opening,
        // for example, leaves this function and fails the test, so a broken fixture cannot pass
        // for a refusal.
        try {
            exportFile(name, bytes, render, options);
            return "exported";
        } catch (const LeakCheck::Failure& failure) {
            // Tests compare the whole message, so its wording is part of what they hold in place,
            // not just the fact that saving was refused.
            return failure.errorDescription();
        }
    }

    // Set in SetUp; write() must not be called before that, because it joins file names onto this
    // path.
    fs::path folder_;
};

// The copy holds the source's entries in their order and with their compression, less the
// removed ones; every entry keeps its bytes except the changed ones, which hold exactly the text given.
void expectCopy(const Bytes& source, const Bytes& copy, const std::set<std::string>& removed,
                const std::map<std::string, std::string>& changed) {
    // Both sides are unpacked first, so the comparison covers entries and their content, not the
    // compressed bytes, which may differ between two ways of packing the same data.
    ZipPackage before(source), after(copy);
    std::vector<ZipPackage::Entry> expected;
    // Each entry is taken by value so that its data can be swapped and then moved into the
    // expected list without touching the unpacked source.
    for (auto entry : before.entries) {
        // Removal is tested before change, so a path named in both sets counts as removed.
        if (removed.contains(entry.path)) continue;
        if (auto found = changed.find(entry.path); found != changed.end()) entry.data = toBytes(found->second);
        expected.push_back(std::move(entry));
    }
    // This has to be fatal, because the loop below indexes the copy's entries by the expected
    // count. In a helper function ASSERT returns from the helper only; the calling test goes on
    // with its next statement.
    ASSERT_EQ(after.entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(after.entries[i].path, expected[i].path);
        // Compression is compared per entry because some packages depend on it: an OpenDocument
        // file wants its mimetype entry uncompressed, and the index-by-index walk likewise holds
        // it in first place.
        EXPECT_EQ(after.entries[i].compressed, expected[i].compressed) << expected[i].path;
        EXPECT_EQ(after.entries[i].isDirectory, expected[i].isDirectory) << expected[i].path;
        // Comparing as text rather than as byte vectors makes GoogleTest print readable XML when
        // two parts differ.
        EXPECT_EQ(text(after.entries[i].data), text(expected[i].data)) << expected[i].path;
    }
}

// One name and one address in a sentence, so masking gives one label of each kind. The surname
// starts at character 14, which the MID(A2,14,5) formula further down relies on.
const std::string contactLine = "Contact Jane Smith at jane.smith@example.com.";
// Labels are numbered per kind, which is why both the person and the address are number 1.
const std::string maskedContactLine = "Contact [PERSON_1] at [EMAIL_1].";

// Tests reach these parts by index: 0 is the content types, 1 the root relationships, 2 the body,
// 3 the styles, 4 the core properties and 5 the thumbnail. Inserting a part anywhere but at the
// end would make them edit the wrong one.
std::vector<Part> wordLetter(const std::string& creator, const std::string& lastModifiedBy) {
    // The styles part has Smith as a style identifier, not as text. It has to come through
    // unchanged and must not count as a leak, otherwise no letter built here could be exported.
    // The second paragraph gives the surname alone, to show that it is tied to the full name
    // before it.
    return {
        {"[Content_Types].xml", contentTypes},
        {"_rels/.rels", rootRels},
        {"word/document.xml", wordBody("<w:p><w:r><w:t>" + contactLine + "</w:t></w:r></w:p>"
                                       "<w:p><w:r><w:rPr><w:i/></w:rPr><w:t>Smith will call back.</w:t></w:r></w:p>")},
        {"word/styles.xml", R"(<w:styles xmlns:w="x"><w:style w:styleId="Smith"/></w:styles>)", false},
        {"docProps/core.xml", coreProperties(creator, lastModifiedBy)},
        {"docProps/thumbnail.jpeg", "\xFF\xD8\xFF thumbnail bytes", false},
    };
}

// The lone surname in the second paragraph gets the same label as the full name, since both mean
// one person, and the italic run properties around it stay.
std::string maskedWordBody() {
    return wordBody("<w:p><w:r><w:t>" + maskedContactLine + "</w:t></w:r></w:p>"
                    "<w:p><w:r><w:rPr><w:i/></w:rPr><w:t>[PERSON_1] will call back.</w:t></w:r></w:p>");
}

// A removed thumbnail must also vanish from the content types and the root relationships, or the
// package would point to a part it no longer has. This is the exact text cut from the expected
// content types.
const std::string thumbnailOverride = R"(<Override PartName="/docProps/thumbnail.jpeg" ContentType="image/jpeg"/>)";

// The creator and the last editor both carry the masked surname here, so the default export has to
// blank them as well as mask the text. Every part not listed as changed must match the source byte
// for byte.
TEST_F(OfficeFiles, WordLetterChangesOnlyItsRunsAndMetadata) {
    const auto source = package(wordLetter("Jane Smith", "J. Smith"));
    // The last entry repeats the first in capitals, which shows that the extension is matched
    // without regard to case.
    for (const std::string extension : {"docx", "docm", "dotx", "dotm", "DOCX"}) {
        SCOPED_TRACE(extension);
        const auto made = exportFile("letter." + extension, source);
        expectCopy(source, made.bytes, {"docProps/thumbnail.jpeg"},
                   {{"word/document.xml", maskedWordBody()},
                    {"docProps/core.xml", coreProperties("", "")},
                    {"_rels/.rels", replaced(rootRels, thumbnailRelationship, "")},
                    {"[Content_Types].xml", replaced(contentTypes, thumbnailOverride, "")}});
        // Three occurrences are the full name, the address and the lone surname, all in the body.
        // The names in the core properties are removed as metadata and do not add to the count.
        EXPECT_EQ(made.plan.maskedOccurrenceCount, 3);
    }
}

TEST_F(OfficeFiles, MetadataStaysWhenAskedEvenWhenItNamesAMaskedPerson) {
    const auto neutral = package(wordLetter("Office Admin", "Office Admin"));
    // With metadata kept, the set of removed entries is empty: the thumbnail stays too, and so do
    // its content type and relationship. Only the body differs from the source.
    const auto made = exportFile("letter.docx", neutral, keepingMetadata());
    expectCopy(neutral, made.bytes, {}, {{"word/document.xml", maskedWordBody()}});

    // The author signs the letter: masked in the text, kept in the properties as the user asked.
    const auto signed_ = package(wordLetter("Jane Smith", "Office Admin"));
    // The creator is the very person masked in the text, yet the copy is made: metadata the user
    // chose to keep is not held against it.
    expectCopy(signed_, exportFile("letter.docx", signed_, keepingMetadata()).bytes, {},
               {{"word/document.xml", maskedWordBody()}});
    // The same letter under default options also passes the leak check, because the creator is
    // then blanked before the copy is read back.
    EXPECT_EQ(refusal("letter.docx", signed_, RenderOptions{}), "exported");
}

// A workbook of one sheet: a header row of shared strings 0 and 1, then `rowTwo`; one comment.
std::vector<Part> workbook(const std::string& sharedStrings, const std::string& rowTwo, const std::string& comment) {
    // The calculation chain is named in three places: this override, relationship rId2 and the
    // part itself. An export that drops it has to change all three, so each is written here in a
    // form the tests can cut out exactly.
    const std::string types =
        R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="xml" ContentType="application/xml"/>)"
        R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
        R"(<Override PartName="/xl/calcChain.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml"/>)"
        R"(<Override PartName="/xl/comments1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.comments+xml"/></Types>)";
    const std::string relationships =
        R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
        R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
        R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/calcChain" Target="calcChain.xml"/>)"
        R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/></Relationships>)";
    // The order is used by index: 0 content types, 1 workbook, 2 its relationships, 3 the sheet, 4
    // shared strings, 5 comments, 6 calculation chain. The arguments are placed in the XML as they
    // come, so they must be well-formed fragments; sharedStrings is a run of si items counted from
    // 0, and the header row needs at least two of them.
    return {
        {"[Content_Types].xml", types},
        {"xl/workbook.xml",
         R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
         R"(<sheets><sheet name="Contacts" sheetId="1" r:id="rId1"/></sheets><calcPr calcId="191029"/></workbook>)"},
        {"xl/_rels/workbook.xml.rels", relationships},
        {"xl/worksheets/sheet1.xml",
         R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)"
         R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c></row><row r="2">)" +
             rowTwo + "</row></sheetData></worksheet>"},
        {"xl/sharedStrings.xml", R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)" + sharedStrings + "</sst>"},
        {"xl/comments1.xml",
         R"(<comments xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><authors><author>Reviewer</author></authors>)"
         R"(<commentList><comment ref="B2" authorId="0"><text><t>)" +
             comment + "</t></text></comment></commentList></comments>"},
        {"xl/calcChain.xml", R"(<calcChain xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><c r="B2" i="1"/></calcChain>)"},
    };
}

TEST_F(OfficeFiles, WorkbookFormulasOverMaskedCellsLoseTheirStaleResults) {
    // An empty item written as one tag still counts in the item positions.
    const std::string strings = "<si><t>Message</t></si><si><t>Letters</t></si><si/><si><t>" + contactLine + "</t></si>";
    // A2 is masked through its shared string; B2 and C2 read it, D2 does not. C2's stored
    // result holds the surname in capitals, which no scan of the text finds.
    const std::string rowTwo = R"(<c r="A2" t="s"><v>3</v></c><c r="B2" s="1"><f>LEN(A2)</f><v>44</v></c>)"
                               R"(<c r="C2" t="str" cm="1"><f>UPPER(MID(A2,14,5))</f><v>SMITH</v></c><c r="D2"><f>1+1</f><v>2</v></c>)";
    // The strings stand at 0 Message, 1 Letters, 2 the empty item and 3 the contact line, so A2
    // with value 3 reaches the contact line only if the empty item is counted.
    const auto parts = workbook(strings, rowTwo, "Checked.");
    const auto source = package(parts);
    for (const std::string extension : {"xlsx", "xlsm", "xltx", "xltm"}) {
        SCOPED_TRACE(extension);
        const auto made = exportFile("contacts." + extension, source);
        // B2 and C2 read masked A2, so their stored values go and C2 also loses its t="str", which
        // described that value; its cm attribute and both formulas stay. D2 keeps 2. With results
        // gone, the workbook asks for a full calculation on load and the old chain is dropped. The
        // comment author becomes Author because default options remove metadata.
        expectCopy(source, made.bytes, {"xl/calcChain.xml"},
                   {{"[Content_Types].xml",
                     replaced(parts[0].data,
                              R"(<Override PartName="/xl/calcChain.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml"/>)",
                              "")},
                    {"xl/workbook.xml", replaced(parts[1].data, R"(calcId="191029")", R"(calcId="191029" fullCalcOnLoad="1")")},
                    {"xl/_rels/workbook.xml.rels",
                     replaced(parts[2].data,
                              R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/calcChain" Target="calcChain.xml"/>)",
                              "")},
                    {"xl/worksheets/sheet1.xml",
                     replaced(replaced(parts[3].data, "<f>LEN(A2)</f><v>44</v>", "<f>LEN(A2)</f>"),
                              R"(<c r="C2" t="str" cm="1"><f>UPPER(MID(A2,14,5))</f><v>SMITH</v></c>)",
                              R"(<c r="C2" cm="1"><f>UPPER(MID(A2,14,5))</f></c>)")},
                    {"xl/sharedStrings.xml", replaced(parts[4].data, contactLine, maskedContactLine)},
                    {"xl/comments1.xml", replaced(parts[5].data, "Reviewer", "Author")}});
    }
}

// The counterpart of the test before: with nothing masked in a cell, stored results are still
// right and must survive, and the calculation chain and the workbook part must stay untouched.
TEST_F(OfficeFiles, MaskingOnlyACommentLeavesCellsAndCalculationAlone) {
    const std::string strings = "<si><t>Item</t></si><si><t>Count</t></si><si><t>Widgets</t></si>";
    // B2 reads A2, the string Widgets with seven letters, and since A2 does not change its stored
    // 7 has to stay.
    const std::string rowTwo = R"(<c r="A2" t="s"><v>2</v></c><c r="B2"><f>LEN(A2)</f><v>7</v></c>)";
    const auto parts = workbook(strings, rowTwo, contactLine);
    const auto source = package(parts);
    const auto made = exportFile("stock.xlsx", source);
    // The comments part differs in two ways, the masked line and the neutral author name. Any
    // other difference, such as a recalculation flag in the workbook, fails the comparison.
    expectCopy(source, made.bytes, {},
               {{"xl/comments1.xml", replaced(replaced(parts[5].data, contactLine, maskedContactLine), "Reviewer", "Author")}});
}

// The text starts with a space so that it can follow an element name directly. It declares every
// prefix the content and meta builders use, also of, which stands inside formula values such as
// of:=LEN and not on an element.
const std::string odfNamespaces =
    R"( xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0")"
    R"( xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0")"
    R"( xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" xmlns:meta="urn:oasis:names:tc:opendocument:xmlns:meta:1.0")"
    R"( xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2")";

// The body goes in without escaping, so callers pass finished XML and write quotation marks inside
// attribute values as entities.
std::string odfContent(const std::string& body) {
    return R"(<?xml version="1.0" encoding="UTF-8"?><office:document-content)" + odfNamespaces + "><office:body>" + body +
           "</office:body></office:document-content>";
}

// The title is there to show what metadata removal leaves: the expected part is odfMeta(""), where
// the creator is empty but the title Contacts is still in place.
std::string odfMeta(const std::string& creator) {
    return R"(<?xml version="1.0" encoding="UTF-8"?><office:document-meta)" + odfNamespaces +
           "><office:meta><dc:creator>" + creator + "</dc:creator><dc:title>Contacts</dc:title></office:meta></office:document-meta>";
}

// The mimetype argument is just the ending, such as spreadsheet or text; it is used both in the
// mimetype entry and in the manifest's root entry, which therefore agree.
std::vector<Part> openDocument(const std::string& mimetype, const std::string& body, const std::string& creator) {
    const std::string manifest =
        R"(<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0">)"
        R"(<manifest:file-entry manifest:full-path="/" manifest:media-type="application/vnd.oasis.opendocument.)" + mimetype + R"("/>)"
        R"(<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>)"
        R"(<manifest:file-entry manifest:full-path="Thumbnails/thumbnail.png" manifest:media-type="image/png"/></manifest:manifest>)";
    // OpenDocument packages carry mimetype as the first entry, uncompressed. Tests use the order
    // by index: 1 is the content, 2 the metadata and 5 the manifest. The thumbnail folder is an
    // entry of its own, so removing the picture means removing two entries.
    return {{"mimetype", "application/vnd.oasis.opendocument." + mimetype, false},
            {"content.xml", odfContent(body)},
            {"meta.xml", odfMeta(creator)},
            {"Thumbnails/", ""},
            {"Thumbnails/thumbnail.png", "\x89PNG thumbnail", false},
            {"META-INF/manifest.xml", manifest}};
}

// Must match the line in openDocument's manifest character for character, because the tests build
// the expected manifest by cutting this text out.
const std::string thumbnailEntry = R"(<manifest:file-entry manifest:full-path="Thumbnails/thumbnail.png" manifest:media-type="image/png"/>)";

TEST_F(OfficeFiles, OpenDocumentSpreadsheetKeepsFormulasOverMaskedCellsWithoutTheirValues) {
    // The second cell reads the masked first one, the third reads nothing. The formula needs the x
    // delimiter on its raw string, because its closing bracket is followed by a quotation mark,
    // which would end a plain raw string early.
    const std::string sheet =
        R"(<office:spreadsheet><table:table table:name="Contacts"><table:table-row>)"
        R"(<table:table-cell office:value-type="string"><text:p>)" + contactLine + R"(</text:p></table:table-cell>)"
        R"x(<table:table-cell table:formula="of:=LEN([.A1])" office:value-type="float" office:value="44"><text:p>44</text:p></table:table-cell>)x"
        R"(<table:table-cell office:value-type="float" office:value="3"><text:p>3</text:p></table:table-cell>)"
        R"(</table:table-row></table:table></office:spreadsheet>)";
    const auto parts = openDocument("spreadsheet", sheet, "Jane Smith");
    const auto source = package(parts);
    for (const std::string extension : {"ods", "ots"}) {
        SCOPED_TRACE(extension);
        const auto made = exportFile("contacts." + extension, source);
        ZipPackage copy(made.bytes);
        // The content is taken from the copy and checked piece by piece, then given to expectCopy
        // as its own expected value. That way the other entries are compared exactly, while the
        // precise form of the emptied formula cell stays open.
        const std::string content = text(*copy.dataAtPath("content.xml"));
        EXPECT_NE(content.find("<text:p>" + maskedContactLine + "</text:p>"), std::string::npos) << content;
        EXPECT_NE(content.find(R"x(table:formula="of:=LEN([.A1])")x"), std::string::npos) << content;
        // The old result stood twice, as office:value and as the paragraph shown. Searching for
        // the digits anywhere finds either one if it is left behind.
        EXPECT_EQ(content.find("44"), std::string::npos) << content;
        // The third cell proves that values are dropped only where a formula is involved with
        // masked data, not across the whole row.
        EXPECT_NE(content.find(R"(office:value="3"><text:p>3</text:p>)"), std::string::npos) << content;
        expectCopy(source, made.bytes, {"Thumbnails/", "Thumbnails/thumbnail.png"},
                   {{"content.xml", content},
                    {"meta.xml", odfMeta("")},
                    {"META-INF/manifest.xml", replaced(parts[5].data, thumbnailEntry, "")}});
    }
}

// Slides and text documents: the contact line masked in place, every other byte kept.
TEST_F(OfficeFiles, PresentationsAndTextDocumentsMaskInPlace) {
    const std::string slide =
        R"(<p:sld xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main">)"
        R"(<p:cSld><p:spTree><p:sp><p:txBody><a:p><a:r><a:rPr lang="en-GB"/><a:t>)" + contactLine +
        R"(</a:t></a:r></a:p><a:p><a:r><a:t>Smith will call back.</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>)";
    const std::vector<Part> presentation = {
        {"[Content_Types].xml", contentTypes},
        {"_rels/.rels", rootRels},
        {"ppt/presentation.xml", R"(<p:presentation xmlns:p="p"/>)"},
        {"ppt/slides/slide1.xml", slide},
        {"docProps/thumbnail.jpeg", "\xFF\xD8\xFF thumbnail bytes", false},
    };
    // The same two paragraphs serve the text document and the OpenDocument slides, so one masked
    // version can be put in place for both.
    const std::string paragraphs = "<text:p>" + contactLine + "</text:p><text:p>Smith will call back.</text:p>";
    // This variable hides the helper function text() for the rest of the test, so bytes cannot be
    // turned into a string by that name here.
    const auto text = openDocument("text", "<office:text>" + paragraphs + "</office:text>", "Office Admin");
    // The creator is a neutral name and is still expected to be blanked, as metadata is removed
    // whether or not it names a masked person.
    const auto slides = openDocument(
        "presentation",
        R"(<office:presentation><draw:page draw:name="page1"><draw:frame><draw:text-box>)" + paragraphs +
            "</draw:text-box></draw:frame></draw:page></office:presentation>",
        "Office Admin");
    const std::string maskedParagraphs = "<text:p>" + maskedContactLine + "</text:p><text:p>[PERSON_1] will call back.</text:p>";
    // Each case is one source with every extension that shares its handling. The removed and
    // changed fields go straight to expectCopy.
    struct Case {
        std::vector<std::string> extensions;
        std::vector<Part> parts;
        std::set<std::string> removed;
        std::map<std::string, std::string> changed;
    };
    // The two OpenDocument cases list just their metadata change; the loop adds the content and
    // manifest changes, which are formed alike for both. The slide deck has no properties part, so
    // only its slide and the two places naming the thumbnail change.
    const Case cases[] = {
        {{"pptx", "pptm", "potx", "potm", "ppsx"},
         presentation,
         {"docProps/thumbnail.jpeg"},
         {{"ppt/slides/slide1.xml",
           replaced(replaced(slide, contactLine, maskedContactLine), "Smith will", "[PERSON_1] will")},
          {"_rels/.rels", replaced(rootRels, thumbnailRelationship, "")},
          {"[Content_Types].xml", replaced(contentTypes, thumbnailOverride, "")}}},
        {{"odt", "ott"}, text, {"Thumbnails/", "Thumbnails/thumbnail.png"}, {{"meta.xml", odfMeta("")}}},
        {{"odp", "otp"}, slides, {"Thumbnails/", "Thumbnails/thumbnail.png"}, {{"meta.xml", odfMeta("")}}},
    };
    for (const auto& c : cases) {
        const auto source = package(c.parts);
        auto changed = c.changed;
        // In an OpenDocument package part 1 is the content, while in the slide deck it is the root
        // relationships, so this path tells the two families apart. Index 5 is read only inside
        // this branch, where the manifest is known to stand there.
        if (c.parts[1].path == "content.xml") {
            changed["content.xml"] = replaced(c.parts[1].data, paragraphs, maskedParagraphs);
            changed["META-INF/manifest.xml"] = replaced(c.parts[5].data, thumbnailEntry, "");
        }
        for (const auto& extension : c.extensions) {
            SCOPED_TRACE(extension);
            expectCopy(source, exportFile("file." + extension, source).bytes, c.removed, changed);
        }
    }
}

// A masked item left readable anywhere a reader of the copy can see it refuses the copy.
TEST_F(OfficeFiles, MaskedItemsLeftOutsideTheTextRefuseTheCopy) {
    // The message names the kind of item and not the item itself, so showing or logging it does
    // not give the name away.
    const std::string refused =
        "Not saved: Tarnwick couldn\u2019t remove a masked item from the masked copy: a name. Nothing was written.";
    const std::string contactRow = R"(<c r="A2" t="s"><v>2</v></c>)";
    const std::string contactStrings = "<si><t>Message</t></si><si><t>Letters</t></si><si><t>" + contactLine + "</t></si>";
    // The body is replaced by the contact line plus whatever the case adds, so the name is masked
    // in the text and each case puts it in one further place.
    auto word = [](const std::string& extraBody, const std::string& creator) {
        auto parts = wordLetter(creator, "Office Admin");
        parts[2].data = wordBody("<w:p><w:r><w:t>" + contactLine + "</w:t></w:r></w:p>" + extraBody);
        return parts;
    };
    auto sheet = [&](const std::string& rowTwo) { return workbook(contactStrings, contactRow + rowTwo, "Checked."); };
    auto renamedSheet = sheet("");
    // Only the visible name of the sheet changes. No formula refers to it, so this case checks the
    // renaming alone.
    renamedSheet[1].data = replaced(renamedSheet[1].data, R"(name="Contacts")", R"(name="Jane Smith")");
    auto definedName = sheet("");
    // The defined name is itself the surname. It is an identifier that the export does not
    // rewrite, which is why the case using it expects a refusal.
    definedName[1].data = replaced(definedName[1].data, "</sheets>",
                                   R"(</sheets><definedNames><definedName name="Smith">Contacts!$A$2</definedName></definedNames>)");
    auto tableHeader = sheet("");
    // The column name in the table part repeats a header, and the export leaves it as it is, so
    // the person's name would stay readable there.
    tableHeader.push_back({"xl/tables/table1.xml",
                           R"(<table xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" id="1" name="Table1" displayName="Table1" ref="A1:A2">)"
                           R"(<tableColumns count="1"><tableColumn id="1" name="Jane Smith"/></tableColumns></table>)"});
    auto commented = word("", "Office Admin");
    commented.push_back({"word/comments.xml", std::string(R"(<w:comments )") + std::string(wordNS) +
                                                  R"(><w:comment w:id="0" w:author="Jane Smith" w:initials="JS"><w:p><w:r><w:t>Checked.</w:t></w:r></w:p></w:comment></w:comments>)"});
    auto tableFormula = sheet("");
    // This formula sits in the table part, not in a cell, and shows that formulas stored away from
    // the sheet are read back as well.
    tableFormula.push_back({"xl/tables/table1.xml",
                            R"(<table xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" id="1" name="Table1" displayName="Table1" ref="A1:B2">)"
                            R"(<tableColumns count="2"><tableColumn id="1" name="Contact"/><tableColumn id="2" name="Letters">)"
                            R"(<calculatedColumnFormula>IF(A2="Jane Smith",1,0)</calculatedColumnFormula></tableColumn></tableColumns></table>)"});
    auto customXml = word("", "Office Admin");
    // Custom XML has no text the export masks, so a name in it can only be noticed by reading the
    // finished copy.
    customXml.push_back({"customXml/item1.xml", "<root><owner>Jane Smith</owner></root>"});
    const std::string cellLine = R"(<table:table-cell office:value-type="string"><text:p>)" + contactLine + "</text:p></table:table-cell>";
    // The sheet name is a parameter because a person's name is acceptable there, being renamed,
    // but not in a formula's text, which the extra cell can hold.
    auto spreadsheet = [&](const std::string& name, const std::string& extraCell) {
        return openDocument("spreadsheet",
                            R"(<office:spreadsheet><table:table table:name=")" + name + R"("><table:table-row>)" + cellLine + extraCell +
                                "</table:table-row></table:table></office:spreadsheet>",
                            "Office Admin");
    };
    // The leading argument goes before the contact line, so a note can be placed ahead of the text
    // it belongs with.
    auto textDocument = [&](const std::string& before, const std::string& creator) {
        return openDocument("text", "<office:text>" + before + "<text:p>" + contactLine + "</text:p></office:text>", creator);
    };
    // This package has a single slide and neither content types nor relationships; the export is
    // expected to cope with that.
    auto slides = [&](const std::string& picture) {
        return std::vector<Part>{
            {"ppt/slides/slide1.xml",
             R"(<p:sld xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main">)"
             R"(<p:cSld><p:spTree><p:sp><p:txBody><a:p><a:r><a:t>)" + contactLine + "</a:t></a:r></a:p></p:txBody></p:sp>" + picture +
                 "</p:spTree></p:cSld></p:sld>"}};
    };
    // The outcome is either the word exported or the full refusal message, exactly the two kinds
    // of value refusal() returns.
    struct Case {
        std::string where;
        std::string file;
        std::vector<Part> parts;
        RenderOptions render;
        std::string outcome;
    };
    // The dividing line is whether the export rewrites the place. Cells, sheet names and, by
    // default, authors are changed, so those copies pass. Formula text, defined names, table
    // columns and custom XML stay as they are, so the name in them refuses the copy. Authors and
    // properties kept on request pass as well.
    const Case cases[] = {
        {"body only", "letter.docx", word("", "Office Admin"), {}, "exported"},
        {"custom XML part", "letter.docx", customXml, {}, refused},
        // Metadata kept is the user's choice, so the read-back leaves it out.
        {"document properties kept", "letter.docx", word("", "Jane Smith"), keepingMetadata(), "exported"},
        {"document properties removed", "letter.docx", word("", "Jane Smith"), {}, "exported"},
        {"comment author kept", "letter.docx", commented, keepingMetadata(), "exported"},
        {"comment author removed", "letter.docx", commented, {}, "exported"},
        {"cells only", "contacts.xlsx", sheet(""), {}, "exported"},
        {"formula text", "contacts.xlsx", sheet(R"(<c r="B2"><f>IF(A2="","Jane Smith","")</f></c>)"), {}, refused},
        {"sheet name", "contacts.xlsx", renamedSheet, {}, "exported"},
        {"defined name", "contacts.xlsx", definedName, {}, refused},
        {"table header", "contacts.xlsx", tableHeader, {}, refused},
        {"table column formula", "contacts.xlsx", tableFormula, {}, refused},
        {"cells only", "contacts.ods", spreadsheet("Contacts", ""), {}, "exported"},
        {"formula text", "contacts.ods", spreadsheet("Contacts", R"(<table:table-cell table:formula="of:=&quot;Jane Smith&quot;"/>)"), {},
         refused},
        {"sheet name", "contacts.ods", spreadsheet("Jane Smith", ""), {}, "exported"},
        {"document properties kept", "letter.odt", textDocument("", "Jane Smith"), keepingMetadata(), "exported"},
        {"document properties removed", "letter.odt", textDocument("", "Jane Smith"), {}, "exported"},
        {"note author kept", "letter.odt",
         textDocument("<text:p><office:annotation><dc:creator>Jane Smith</dc:creator><text:p>Checked.</text:p></office:annotation></text:p>",
                      "Office Admin"),
         keepingMetadata(), "exported"},
        {"text only", "deck.pptx", slides(""), {}, "exported"},
    };
    for (const auto& c : cases) {
        // Several cases share a description, such as cells only, so the file name is added to tell
        // which format failed.
        SCOPED_TRACE(c.file + ": " + c.where);
        EXPECT_EQ(refusal(c.file, package(c.parts), c.render), c.outcome);
    }
}

// Alt texts, link texts kept in attributes, field arguments, document variables and page
// header codes are masked where they stand; the markup and codes around them stay as they were.
TEST_F(OfficeFiles, TextsBesideTheRunsAreMaskedInPlace) {
    // Declares the prefix for wp:docPr; it is added to the inline element because the picture
    // cases are the only ones that need it.
    const std::string wp = R"(xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing")";
    auto word = [&](const std::string& extraBody) {
        auto parts = wordLetter("Office Admin", "Office Admin");
        parts[2].data = wordBody("<w:p><w:r><w:t>" + contactLine + "</w:t></w:r></w:p>" + extraBody);
        return parts;
    };
    auto settings = word("");
    // The variable's value is user text and is masked, while its name attribute, Client, is what
    // fields refer to and has to stay.
    settings.push_back({"word/settings.xml", "<w:settings " + std::string(wordNS) +
                                                 R"(><w:docVars><w:docVar w:name="Client" w:val="Jane Smith"/></w:docVars></w:settings>)"});
    const std::string contactRow = R"(<c r="A2" t="s"><v>2</v></c>)";
    const std::string contactStrings = "<si><t>Contact</t></si><si><t>Letters</t></si><si><t>" + contactLine + "</t></si>";
    auto sheet = [&](const std::string& afterCells) {
        auto parts = workbook(contactStrings, contactRow, "Checked.");
        // Headers, footers and links follow the cell data in a worksheet, so the fragment is put
        // directly after the closing sheetData tag.
        parts[3].data = replaced(parts[3].data, "</sheetData>", "</sheetData>" + afterCells);
        return parts;
    };
    auto drawing = sheet("");
    drawing.push_back({"xl/drawings/drawing1.xml",
                       R"(<xdr:wsDr xmlns:xdr="http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing"><xdr:oneCellAnchor><xdr:pic><xdr:nvPicPr>)"
                       R"(<xdr:cNvPr id="2" name="Picture 1" descr="Jane Smith at the gate"/></xdr:nvPicPr></xdr:pic></xdr:oneCellAnchor></xdr:wsDr>)"});
    const std::string slide =
        R"(<p:sld xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main">)"
        R"(<p:cSld><p:spTree><p:sp><p:txBody><a:p><a:r><a:t>)" + contactLine + "</a:t></a:r></a:p></p:txBody></p:sp>"
        R"(<p:pic><p:nvPicPr><p:cNvPr id="4" name="Picture 3" descr="Jane Smith" title="Photo of Jane Smith"/></p:nvPicPr></p:pic></p:spTree></p:cSld></p:sld>)";
    auto odf = [&](const std::string& mimetype, const std::string& body) { return openDocument(mimetype, body, "Office Admin"); };
    // Each case looks into one part for one fragment. The fragment includes markup around the
    // label, so a label in the right place with damaged markup still fails.
    struct Case {
        std::string where;
        std::string file;
        std::vector<Part> parts;
        std::string path;
        std::string masked;  // what the part must hold
    };
    // The footer shows a name split by a code: in Jane &BSmith the label replaces the first piece,
    // the bold code stays and the second piece becomes empty, giving [PERSON_1]&B. The doubled
    // ampersand and the size code after Sons remain. In the field, the address after mailto: and
    // the quoted tip are masked separately, with the quotation marks and the \o switch kept.
    const Case cases[] = {
        {"picture descriptions", "letter.docx",
         word("<w:p><w:r><w:drawing><wp:inline " + wp +
              R"(><wp:docPr id="1" name="Picture 1" descr="Jane Smith at the gate" title="Jane Smith"/>)"
              R"(<pic:cNvPr xmlns:pic="p" id="0" name="photo.jpg" descr="Jane Smith at the gate"/></wp:inline></w:drawing></w:r></w:p>)"),
         "word/document.xml",
         R"(descr="[PERSON_1] at the gate" title="[PERSON_1]"/><pic:cNvPr xmlns:pic="p" id="0" name="photo.jpg" descr="[PERSON_1] at the gate"/>)"},
        {"simple field", "letter.docx",
         word(R"(<w:p><w:fldSimple w:instr=" HYPERLINK &quot;mailto:jane.smith@example.com&quot; \o &quot;Write to Jane Smith&quot; ">)"
              R"(<w:r><w:t>Write</w:t></w:r></w:fldSimple></w:p>)"),
         "word/document.xml", R"(w:instr=" HYPERLINK &quot;mailto:[EMAIL_1]&quot; \o &quot;Write to [PERSON_1]&quot; ")"},
        {"document variable", "letter.docx", settings, "word/settings.xml", R"(<w:docVar w:name="Client" w:val="[PERSON_1]"/>)"},
        {"picture description", "deck.pptx", {{"ppt/slides/slide1.xml", slide}}, "ppt/slides/slide1.xml",
         R"(descr="[PERSON_1]" title="Photo of [PERSON_1]")"},
        {"page header and footer", "contacts.xlsx",
         sheet(R"(<headerFooter><oddHeader>&amp;L&amp;"Arial,Bold"jane.smith@example.com&amp;C&amp;P of &amp;N</oddHeader>)"
               R"(<oddFooter>&amp;RJane &amp;BSmith &amp;&amp; Sons&amp;12</oddFooter></headerFooter>)"),
         "xl/worksheets/sheet1.xml",
         R"(<oddHeader>&amp;L&amp;"Arial,Bold"[EMAIL_1]&amp;C&amp;P of &amp;N</oddHeader>)"
         R"(<oddFooter>&amp;R[PERSON_1]&amp;B &amp;&amp; Sons&amp;12</oddFooter>)"},
        {"link text and tip", "contacts.xlsx",
         sheet(R"(<hyperlinks><hyperlink ref="A2" r:id="rId9" display="jane.smith@example.com" tooltip="Mail Jane Smith"/></hyperlinks>)"),
         "xl/worksheets/sheet1.xml", R"(display="[EMAIL_1]" tooltip="Mail [PERSON_1]")"},
        {"picture description", "contacts.xlsx", drawing, "xl/drawings/drawing1.xml", R"(descr="[PERSON_1] at the gate")"},
        {"frame in a paragraph", "letter.odt",
         odf("text", "<office:text><text:p>" + contactLine +
                         R"(</text:p><text:p>See <draw:frame draw:name="Image1"><svg:title>Jane Smith</svg:title>)"
                         R"(<svg:desc>Jane Smith at the gate</svg:desc></draw:frame>here.</text:p></office:text>)"),
         "content.xml", "<svg:title>[PERSON_1]</svg:title><svg:desc>[PERSON_1] at the gate</svg:desc></draw:frame>here."},
        {"frame on a slide", "deck.odp",
         odf("presentation", R"(<office:presentation><draw:page draw:name="page1"><draw:frame><draw:text-box><text:p>)" + contactLine +
                                 R"(</text:p></draw:text-box></draw:frame><draw:frame><svg:desc>Jane Smith</svg:desc></draw:frame>)"
                                 "</draw:page></office:presentation>"),
         "content.xml", "<svg:desc>[PERSON_1]</svg:desc>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + ": " + c.where);
        Tarnwick::Export made;
        // A refused copy is recorded and the loop moves on, so one case does not hide the results
        // of those after it.
        try {
            made = exportFile(c.file, package(c.parts));
        } catch (const LeakCheck::Failure& failure) {
            ADD_FAILURE() << failure.errorDescription();
            continue;
        }
        const ZipPackage copy(made.bytes);
        const Bytes* part = copy.dataAtPath(c.path);
        // The pointer is used on the next line, so a part that is not in the copy has to stop the
        // test here.
        ASSERT_NE(part, nullptr);
        EXPECT_NE(text(*part).find(c.masked), std::string::npos) << text(*part);
    }
}

// A writer may keep the deleted end of one paragraph and the text of the next in one paragraph
// element; read apart, an address in the deleted text is found.
TEST_F(OfficeFiles, DeletedTextDoesNotRunIntoTheTextAfterIt) {
    auto parts = wordLetter("Office Admin", "Office Admin");
    // The deleted text ends in BS1 4DJ and the next run starts with Thank. Joined without a break
    // they would read BS1 4DJThank, where the postcode no longer ends at a word boundary and the
    // address could be passed over.
    parts[2].data = wordBody(
        R"(<w:p><w:r><w:t>Dear Jane,</w:t></w:r></w:p><w:p><w:pPr><w:rPr><w:del w:id="1" w:author="A"/></w:rPr></w:pPr>)"
        R"(<w:del w:id="2" w:author="A"><w:r><w:delText>Please send the keys to 14 Park Road, Bristol BS1 4DJ</w:delText></w:r></w:del>)"
        R"(<w:r><w:t>Thank you for your help.</w:t></w:r></w:p>)");
    const auto made = exportFile("letter.docx", package(parts));
    // The unpacked package is a temporary that lives until the end of this statement, long enough
    // for the part it points to to be copied into the string.
    const std::string body = text(*ZipPackage(made.bytes).dataAtPath("word/document.xml"));
    EXPECT_EQ(body.find("BS1 4DJ"), std::string::npos) << body;
    // Checks the other direction: finding the address must not take the start of the following
    // sentence with it.
    EXPECT_NE(body.find("<w:t>Thank you for your help.</w:t>"), std::string::npos) << body;
}

// Three grounds for refusal are told apart: a protected file, a file that is not a ZIP package,
// and an extension that no format claims.
TEST_F(OfficeFiles, WhatCannotBeOpenedSaysWhy) {
    Bytes compound = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    // The eight leading bytes followed by zeros are enough to get the password message. The
    // broken.pptx case below takes just the first seven of them and gets the ZIP message, so the
    // whole eight are needed.
    compound.resize(512, 0);
    const std::string encrypted = "This file is password-protected. Remove the password, then try again.";
    const std::string notZip = "The file couldn't be read: not a valid ZIP package";
    // The protected workbook in capitals checks case again, this time on the way to an error. An
    // empty file counts as an invalid package. For .xyz the message depends on the extension
    // alone, although the content would be readable as text.
    const struct {
        std::string file;
        Bytes data;
        std::string message;
    } cases[] = {
        {"protected.docx", compound, encrypted},
        {"protected.xlsx", compound, encrypted},
        {"Protected.XLSM", compound, encrypted},
        {"broken.docx", toBytes("PK\x03\x04 not really an archive"), notZip},
        {"broken.xlsx", toBytes("Name,Email\nJane,jane@example.com\n"), notZip},
        {"broken.ods", toBytes(""), notZip},
        {"broken.pptx", Bytes(compound.begin(), compound.begin() + 7), notZip},
        {"contacts.xyz", toBytes("Jane Smith"), "Tarnwick can't open .xyz files yet."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        try {
            facade().open(write(c.file, c.data));
            // Reached only when opening succeeded. It records a failure without throwing, so the
            // catch below does not pick it up.
            ADD_FAILURE() << "opened";
        } catch (const DocumentError& error) {
            // Other exception types are not caught, which holds the reader to reporting unreadable
            // input as a DocumentError with a message fit to show.
            EXPECT_EQ(error.errorDescription(), c.message);
        }
    }
}

// A plain TEST, because only the registry is asked and no file is written.
TEST(OfficeFormats, TheCoreListClaimsFiftyTwoExtensions) {
    const std::map<std::string, std::set<std::string>> expected = {
        {"text", {"txt", "text", "md", "markdown", "mdown", "rst", "org", "log", "srt", "vtt", "yaml", "yml", "toml", "ini",
                  "cfg", "conf", "env", "sql", "tex"}},
        {"csv", {"csv", "tsv", "tab"}},
        {"json", {"json", "jsonl", "ndjson", "geojson"}},
        {"html", {"html", "htm", "xhtml"}},
        {"email", {"eml", "emlx", "mht", "mhtml"}},
        {"ooxml", {"docx", "docm", "dotx", "dotm", "xlsx", "xlsm", "xltx", "xltm", "pptx", "pptm", "potx", "potm", "ppsx"}},
        {"odf", {"odt", "ods", "odp", "ott", "ots", "otp"}},
    };
    std::set<std::string> all;
    for (const auto& [identifier, extensions] : expected)
        for (const auto& extension : extensions) {
            const auto* format = facade().formats.formatForExtension(extension);
            // An extension nobody claims yields a null format, shown as a dash, so the failure
            // names the extension instead of crashing.
            EXPECT_EQ(format ? std::string(format->identifier()) : "-", identifier) << extension;
            all.insert(extension);
        }
    // The set drops duplicates, so this count also shows that no extension stands under two
    // formats: 19 text, 3 csv, 4 json, 3 html, 4 email, 13 ooxml and 6 odf make 52.
    EXPECT_EQ(all.size(), 52u);
    // The loop above proves that each listed extension is claimed; this equality proves the
    // reverse, that the registry claims none beyond the list.
    EXPECT_EQ(facade().formats.allFileExtensions(), all);
}

// Worksheet and OpenDocument table columns are read like CSV columns: a header that names the
// kind of data hints every cell under it, so a workbook is masked as the same rows in a CSV file.
TEST_F(OfficeFiles, SheetColumnsUnderNamedHeadersAreMaskedLikeCsvColumns) {
    // The towns are shared strings of the workbook, and each stands first in a column without a
    // field name: the hint of the city column must still reach them.
    const std::vector<std::string> towns = {"Kettering", "Stroud", "Berlin", "Ludlow", "Keswick", "Poznań"};
    // The same town goes under Office, which names no kind of data, and under City, which does, so
    // the two columns can be told apart by their headers only.
    std::vector<std::vector<std::string>> rows = {{"Birthday", "Office", "City", "Ref"}};
    for (int r = 0; r < 150; ++r) {
        char birthday[16];
        // Days stop at 28, so each date exists in whatever month it lands. Row 0 gives 1950-01-01
        // and row 149 gives 1999-06-10. The text is ten characters long and fits the buffer with
        // its ending zero.
        std::snprintf(birthday, sizeof birthday, "%04d-%02d-%02d", 1950 + r % 50, 1 + r % 12, 1 + r % 28);
        const std::string& town = towns[static_cast<std::size_t>(r) % towns.size()];
        rows.push_back({birthday, town, town, "R" + std::to_string(1000 + r)});
    }
    std::string csv, sheetRows, tableRows, strings;
    // Strings are written in the order of the towns list, which makes a town's position in that
    // list its shared string number.
    for (const auto& town : towns) strings += "<si><t>" + town + "</t></si>";
    for (std::size_t r = 0; r < rows.size(); ++r) {
        sheetRows += "<row r=\"" + std::to_string(r + 1) + "\">";
        tableRows += "<table:table-row>";
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            const std::string& value = rows[r][c];
            const auto town = std::find(towns.begin(), towns.end(), value);
            // The values hold no comma, quotation mark or line break, so they can be joined
            // without CSV quoting and split the same way afterwards.
            csv += (c > 0 ? "," : "") + value;
            // A town becomes a reference to a shared string, for example Berlin as 2, and anything
            // else is written into the cell itself. The column letter is counted from A, which
            // works for the four columns here and up to 26.
            sheetRows += "<c r=\"" + std::string(1, static_cast<char>('A' + c)) + std::to_string(r + 1) + "\"" +
                         (town != towns.end() ? " t=\"s\"><v>" + std::to_string(town - towns.begin()) + "</v></c>"
                                              : " t=\"inlineStr\"><is><t>" + value + "</t></is></c>");
            tableRows += R"(<table:table-cell office:value-type="string"><text:p>)" + value + "</text:p></table:table-cell>";
        }
        csv += "\n";
        sheetRows += "</row>";
        tableRows += "</table:table-row>";
    }
    auto xlsx = workbook(strings, "", "Checked.");
    // The whole sheet is replaced, since the header row from workbook() points to strings 0 and 1,
    // which are towns in this workbook.
    xlsx[3].data = R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)" + sheetRows +
                   "</sheetData></worksheet>";
    const auto ods = openDocument(
        "spreadsheet", R"(<office:spreadsheet><table:table table:name="People">)" + tableRows + "</table:table></office:spreadsheet>",
        "Office Admin");

    // The masked CSV fields row by row, and the masked cells of each copy in the same order.
    std::vector<std::string> expected;
    {
        const std::string masked = text(exportFile("people.csv", toBytes(csv)).bytes);
        std::size_t start = 0;
        // A field ends at a comma or a line break, so the fields come out row by row, in the order
        // the sheet cells are read below. The last line ends with a break, which closes its last
        // field too.
        for (std::size_t i = 0; i < masked.size(); ++i)
            if (masked[i] == ',' || masked[i] == '\n') {
                expected.push_back(masked.substr(start, i - start));
                start = i + 1;
            }
    }
    // 151 rows of four fields give 604. A label or value holding a comma would raise the number,
    // so this guards the splitting as well as the indexes used next.
    ASSERT_EQ(expected.size(), rows.size() * 4);
    // Field 4 is the first cell under the headers, a birthday, and field 6 is the city in the same
    // row. Without this check, two copies that both left everything unmasked would agree and pass.
    EXPECT_NE(expected[4].find("[DOB_"), std::string::npos) << expected[4];
    EXPECT_NE(expected[6].find("[LOCATION_"), std::string::npos) << expected[6];
    const struct {
        std::string file;
        Bytes source;
        OfficePackageRules rules;
    } cases[] = {
        {"people.xlsx", package(xlsx), OfficePackageRules::officeOpenXML()},
        {"people.ods", package(ods), OfficePackageRules::openDocument()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // The copy is read again with the rules of its own format, so its cells are taken from
        // what was really written and not from the plan.
        const OfficeDocument copy(exportFile(c.file, c.source).bytes, c.rules);
        ASSERT_NE(copy.sheetGrid(), nullptr);
        std::vector<std::string> cells;
        // A cell either points to a text segment, whose number serves as its index in the segment
        // list, or carries its text itself. Both kinds have to be collected, or the order would no
        // longer match the CSV fields.
        for (const auto& cell : copy.sheetGrid()->sheets.front().cells)
            cells.push_back(cell.segmentID ? utf8(copy.segments()[static_cast<std::size_t>(*cell.segmentID)].text) : utf8(*cell.text));
        // Equality covers the label numbers too: the same rows must give the same labels whether
        // they came from CSV, a workbook or an OpenDocument sheet.
        EXPECT_EQ(cells, expected);
    }
}

// The whole copy in lower case, every entry one after another.
std::string lowercasedEntries(const Bytes& copy) {
    std::string all;
    // The line break between entries keeps the end of one and the start of the next from forming a
    // word that stands in neither.
    for (const auto& entry : ZipPackage(copy).entries) all += text(entry.data) + "\n";
    // The cast to unsigned char is required, because tolower is undefined for the negative values
    // that bytes of non-ASCII text can have as plain char.
    for (char& c : all) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return all;
}

// A sheet named after a person is masked like any text, under a name spreadsheet applications
// accept, and every reference to it follows, so that the copy computes as the source did.
TEST_F(OfficeFiles, SheetsNamedAfterAPersonAreRenamedEverywhere) {
    const std::string strings = "<si><t>Message</t></si><si><t>Letters</t></si><si><t>" + contactLine + "</t></si>";
    // B2 works out to 7*2 plus the sum over Contacts!B1, which holds text and adds nothing, so 14.
    // It does not read the masked A2, and a renamed sheet computes the same, so the stored 14 has
    // to stay.
    const std::string rowTwo = R"(<c r="A2" t="s"><v>2</v></c><c r="B2"><f>'Jane Smith'!B1*2+SUM(Contacts!B1:B1)</f><v>14</v></c>)";
    auto xlsx = workbook(strings, rowTwo, "Checked.");
    // The second sheet uses rId4, since the first three ids are taken by the relationships
    // workbook() writes. The defined name Hours is neutral; only the sheet it refers to has a
    // person's name.
    xlsx[1].data = R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
                   R"(<sheets><sheet name="Contacts" sheetId="1" r:id="rId1"/><sheet name="Jane Smith" sheetId="2" r:id="rId4"/></sheets>)"
                   R"(<definedNames><definedName name="Hours">'Jane Smith'!$B$1</definedName></definedNames><calcPr calcId="191029"/></workbook>)";
    xlsx[2].data = replaced(xlsx[2].data, "</Relationships>",
                            R"(<Relationship Id="rId4" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet2.xml"/></Relationships>)");
    // A validation list and a link target refer to sheets outside cell formulas, each with its own
    // spelling of the reference, so both must follow the renaming.
    xlsx[3].data = replaced(xlsx[3].data, "</sheetData>",
                            R"(</sheetData><dataValidations count="1"><dataValidation type="list" sqref="C2"><formula1>'Jane Smith'!$A$1:$A$2</formula1></dataValidation></dataValidations>)"
                            R"(<hyperlinks><hyperlink ref="D2" location="'Jane Smith'!A1"/></hyperlinks>)");
    xlsx.push_back({"xl/worksheets/sheet2.xml",
                    R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData><row r="1">)"
                    R"(<c r="A1" t="inlineStr"><is><t>Hours</t></is></c><c r="B1"><v>7</v></c></row></sheetData></worksheet>)"});
    // The chart keeps a cached 7 beside its reference. Renaming changes the reference, while the
    // cache stays valid and is expected to remain.
    xlsx.push_back({"xl/charts/chart1.xml",
                    R"(<c:chartSpace xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart"><c:chart><c:plotArea><c:barChart><c:ser>)"
                    R"(<c:val><c:numRef><c:f>'Jane Smith'!$B$1</c:f><c:numCache><c:ptCount val="1"/><c:pt idx="0"><c:v>7</c:v></c:pt></c:numCache></c:numRef></c:val>)"
                    R"(</c:ser></c:barChart></c:plotArea></c:chart></c:chartSpace>)"});
    // The titles list has the sheet name twice, once alone and once inside a print area reference,
    // where it is quoted.
    xlsx.push_back({"docProps/app.xml",
                    R"(<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties" xmlns:vt="http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes">)"
                    R"(<HeadingPairs><vt:vector size="2" baseType="variant"><vt:variant><vt:lpstr>Worksheets</vt:lpstr></vt:variant><vt:variant><vt:i4>2</vt:i4></vt:variant></vt:vector></HeadingPairs>)"
                    R"(<TitlesOfParts><vt:vector size="3" baseType="lpstr"><vt:lpstr>Contacts</vt:lpstr><vt:lpstr>Jane Smith</vt:lpstr><vt:lpstr>'Jane Smith'!Print_Area</vt:lpstr></vt:vector></TitlesOfParts></Properties>)"});

    // As in the workbook, the formula reads the second sheet and not the masked cell beside it, so
    // its value 14 stays.
    const std::string cellRow = R"(<table:table-row><table:table-cell office:value-type="string"><text:p>)" + contactLine + "</text:p></table:table-cell>"
                                R"(<table:table-cell table:formula="of:=['Jane Smith'.B1]*2" office:value-type="float" office:value="14"><text:p>14</text:p></table:table-cell></table:table-row>)";
    auto ods = openDocument("spreadsheet",
                            R"(<office:spreadsheet><table:table table:name="Contacts">)" + cellRow +
                                R"(</table:table><table:table table:name="Jane Smith"><table:table-row><table:table-cell office:value-type="string"><text:p>Hours</text:p></table:table-cell>)"
                                R"(<table:table-cell office:value-type="float" office:value="7"><text:p>7</text:p></table:table-cell></table:table-row></table:table>)"
                                R"(<table:named-expressions><table:named-range table:name="Hours" table:base-cell-address="$'Jane Smith'.$B$1" table:cell-range-address="$'Jane Smith'.$B$1"/></table:named-expressions></office:spreadsheet>)",
                            "Office Admin");
    // The view settings hold the sheet name as the name of an entry and as the active table's
    // value. Both must follow, or the settings would refer to a sheet that is gone.
    ods.push_back({"settings.xml",
                   R"(<office:document-settings xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:config="urn:oasis:names:tc:opendocument:xmlns:config:1.0">)"
                   R"(<config:config-item-map-named config:name="Tables"><config:config-item-map-entry config:name="Jane Smith"><config:config-item config:name="CursorPositionX" config:type="int">1</config:config-item></config:config-item-map-entry></config:config-item-map-named>)"
                   R"(<config:config-item config:name="ActiveTable" config:type="string">Jane Smith</config:config-item></office:document-settings>)"});

    // Sheet names use round brackets, (PERSON_1), because spreadsheet applications such as Excel
    // do not accept square brackets in them. In references the name stays in single quotation
    // marks, since brackets would otherwise be read as part of the formula.
    const struct {
        std::string file;
        std::vector<Part> parts;
        std::vector<std::pair<std::string, std::string>> holds;  // part and text it must hold
    } cases[] = {
        {"hours.xlsx",
         xlsx,
         {{"xl/workbook.xml", R"x(<sheet name="(PERSON_1)" sheetId="2")x"},
          {"xl/workbook.xml", R"x(<definedName name="Hours">'(PERSON_1)'!$B$1</definedName>)x"},
          {"xl/worksheets/sheet1.xml", "<f>'(PERSON_1)'!B1*2+SUM(Contacts!B1:B1)</f><v>14</v>"},
          {"xl/worksheets/sheet1.xml", "<formula1>'(PERSON_1)'!$A$1:$A$2</formula1>"},
          {"xl/worksheets/sheet1.xml", R"x(location="'(PERSON_1)'!A1")x"},
          {"xl/charts/chart1.xml", "<c:f>'(PERSON_1)'!$B$1</c:f><c:numCache>"},
          {"docProps/app.xml", "<vt:lpstr>Contacts</vt:lpstr><vt:lpstr>(PERSON_1)</vt:lpstr><vt:lpstr>'(PERSON_1)'!Print_Area</vt:lpstr>"}}},
        {"hours.ods",
         ods,
         {{"content.xml", R"x(<table:table table:name="(PERSON_1)">)x"},
          {"content.xml", R"x(table:formula="of:=['(PERSON_1)'.B1]*2" office:value-type="float" office:value="14")x"},
          {"content.xml", R"x(table:base-cell-address="$'(PERSON_1)'.$B$1" table:cell-range-address="$'(PERSON_1)'.$B$1")x"},
          {"settings.xml", R"x(<config:config-item-map-entry config:name="(PERSON_1)">)x"},
          {"settings.xml", R"x(config:type="string">(PERSON_1)</config:config-item>)x"}}},
    };
    // Both settings must give the same results, also for the titles in docProps/app.xml: even when
    // metadata is kept, the sheet names listed there follow the renaming.
    for (const auto& c : cases)
        for (const bool keepMetadata : {false, true}) {
            SCOPED_TRACE(c.file + (keepMetadata ? " keeping metadata" : ""));
            const auto made = exportFile(c.file, package(c.parts), keepMetadata ? keepingMetadata() : RenderOptions{});
            const ZipPackage copy(made.bytes);
            for (const auto& [path, want] : c.holds) {
                const Bytes* data = copy.dataAtPath(path);
                ASSERT_NE(data, nullptr) << path;
                EXPECT_NE(text(*data).find(want), std::string::npos) << path << " lacks " << want << ":\n" << text(*data);
            }
            // The listed fragments show that known references were changed. This search over all
            // entries finds a reference nobody listed, and in lower case it also covers the
            // address and any spelling in capitals.
            const std::string all = lowercasedEntries(made.bytes);
            EXPECT_EQ(all.find("jane"), std::string::npos);
            EXPECT_EQ(all.find("smith"), std::string::npos);
        }
}

// A finding the user keeps may show in the copy as often as in the source, also where the
// part that holds it is read back besides its segments.
TEST_F(OfficeFiles, KeptFindingsMayStayWhereTheyStood) {
    auto titled = wordLetter("Office Admin", "Office Admin");
    // Puts the name into the title in the core properties, part 4. The title is kept when metadata
    // is removed, so the finding is still there to be seen in the copy.
    titled[4].data = replaced(titled[4].data, "Call notes", "Jane Smith notes");
    const std::string strings = "<si><t>Message</t></si><si><t>Letters</t></si><si><t>" + contactLine + "</t></si>";
    // The name stands in two cells: in A2 through the shared string, which is masked, and in C2
    // written directly, which the user keeps.
    const auto cached = workbook(strings, R"(<c r="A2" t="s"><v>2</v></c><c r="C2" t="inlineStr"><is><t>Jane Smith</t></is></c>)", "Checked.");
    const struct {
        std::string file;
        std::vector<Part> parts;
        std::string keptAt;  // location of the finding left unmasked
    } cases[] = {
        {"letter.docx", titled, "Document properties 1"},
        {"contacts.xlsx", cached, "Cell C2, Contacts"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // The steps of exportCopy are taken one at a time here, because the set of kept findings
        // has to be handed to the plan between scan and rendering.
        const auto document = facade().open(write(c.file, package(c.parts)));
        const auto scan = facade().scan(*document, MaskingOptions{});
        // Findings are chosen by the location a user would see, then passed on by id. One location
        // must give one finding; more would mean the case keeps something it did not intend.
        std::set<std::int64_t> kept;
        for (const auto& finding : scan.findings)
            if (const auto location = scan.location(finding); location && utf8(*location) == c.keptAt)
                kept.insert(finding.id);
        ASSERT_EQ(kept.size(), 1u);
        const auto plan = MaskPlan::build(scan, {}, kept);
        const auto rendered = document->render(plan.replacements, RenderOptions{});
        // The same name is masked elsewhere in the document, so it is both a masked item and a
        // kept one. The check passes only if the kept occurrence is allowed for by its number.
        EXPECT_NO_THROW(LeakCheck::verify(rendered, *document, scan, plan));
        // Masking it as well is still checked.
        const auto all = MaskPlan::build(scan);
        EXPECT_NO_THROW(LeakCheck::verify(document->render(all.replacements, RenderOptions{}), *document, scan, all));
    }
}

// A large file of everyday correspondence, made the same way each time: letters, tickets, HR notes
// and chats in English, German, French and Polish. The same people come back by full name, by
// title and surname and by given name alone, and names share their letters with ordinary words.
class Correspondence {
public:
    // The female flag selects the title and, in German and Polish letters, the form of the
    // greeting.
    struct Person {
        std::string given;
        std::string surname;
        bool female;
    };
    // Per language: English, German, French, Polish.
    static const std::vector<Person>& people(int language) {
        // Several names are also ordinary words: Will, Mark, May and Grace in English, dane and
        // roux in Polish and French. Others have a prefix, such as von Bergen. The language is
        // used as an index without a check, so it must be 0 to 3. The lists are static, so
        // references to a Person stay valid.
        static const std::vector<Person> lists[4] = {
            {{"Will", "Smith", false}, {"Mark", "Johnson", false}, {"May", "Collins", true}, {"Dane", "Whitaker", false},
             {"Grace", "Turner", true}, {"Oliver", "Bennett", false}},
            {{"Anna", "Hoffmann", true}, {"Klaus", "von Bergen", false}, {"Greta", "von Stein", true},
             {"Stefan", "Weber", false}, {"Petra", "Nguyen", true}, {"Sabine", "Kr\u00FCger", true}},
            {{"Camille", "Roux", true}, {"Pierre", "Legros", false}, {"Marie", "Dubois", true},
             {"Jean", "de Villiers", false}, {"Claire", "Martin", true}, {"Luc", "Bernard", false}},
            {{"Maja", "Kowalska", true}, {"Tomasz", "Nowak", false}, {"Agnieszka", "Wi\u015Bniewska", true},
             {"Piotr", "Zieli\u0144ski", false}, {"Katarzyna", "Lewandowska", true}, {"Marek", "W\u00F3jcik", false}},
        };
        return lists[language];
    }
    // Ordinary sentences that hold the words some names are made of; masking leaves them alone.
    static const std::vector<std::string>& plainSentences() {
        // Each sentence is counted in source and copy, so none may hold one of the listed people;
        // the words only look like names.
        static const std::vector<std::string> sentences = {
            "Will you call him back?", "Mark the date in your calendar.", "May I ask for the signed copy?",
            "We will send it on Friday and you may call us at any time.",
            "Zaktualizowali\u015Bmy dane w systemie.", "Anmeldung von Montag bis Freitag m\u00F6glich.",
            "Le roux est pr\u00EAt, dit le chef.", "Nous partons en mai.", "Spotkanie odb\u0119dzie si\u0119 w maju.",
        };
        return sentences;
    }

    // The same seed gives the same text, so a failure can be repeated exactly.
    explicit Correspondence(std::uint64_t seed) : state_(seed) {}

    // Adds whole texts until the size is reached, so the result can be longer than asked by up to
    // one text and its sentence. The two people may turn out to be the same one.
    std::string make(std::size_t bytes) {
        std::string out;
        while (out.size() < bytes) {
            const int language = static_cast<int>(below(4));
            const Person& a = pick(language);
            const Person& b = pick(language);
            // The number, from 10000 to 99999, is drawn even when the text is not a ticket. Every
            // pass therefore takes the same draws in the same order; adding or moving one changes
            // all the text after it.
            const int ticket = 10000 + static_cast<int>(below(90000));
            switch (below(4)) {
                case 0: out += letter(language, a, b); break;
                case 1: out += ticketText(language, a, b, ticket); break;
                case 2: out += hrNote(language, a, b); break;
                default: out += chat(language, a, b); break;
            }
            out += plainSentences()[below(plainSentences().size())] + "\n\n";
        }
        return out;
    }

    static std::string full(const Person& p) { return p.given + " " + p.surname; }

private:
    std::size_t below(std::size_t n) {
        // The state wraps around at 64 bits, which is defined for unsigned numbers and part of the
        // generator. Using only this arithmetic, and no standard distribution, gives the same
        // sequence with every standard library.
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        // The lowest bits of such a generator repeat after a few steps, so the upper 31 are used.
        // The bound n must not be zero, because of the remainder.
        return static_cast<std::size_t>(state_ >> 33) % n;
    }
    const Person& pick(int language) { return people(language)[below(people(language).size())]; }

    // Chooses by language and then by gender: language 1 with Greta von Stein gives Frau von
    // Stein.
    static std::string titled(int language, const Person& p) {
        static const char* titles[4][2] = {{"Mr", "Ms"}, {"Herr", "Frau"}, {"M.", "Mme"}, {"Pan", "Pani"}};
        return std::string(titles[language][p.female ? 1 : 0]) + " " + p.surname;
    }
    static std::string initials(const Person& p) {
        // Takes the last word of the surname, so Klaus von Bergen gives KB. For a surname of one
        // word rfind finds nothing, and adding 1 to npos wraps to 0, the start of the name. One
        // byte is one letter here, as all the listed names start with plain letters.
        return p.given.substr(0, 1) + p.surname.substr(p.surname.rfind(' ') + 1, 1);
    }
    static std::string email(const Person& p) {
        std::string local;
        // Letters outside ASCII and spaces are left out, so Sabine Krüger becomes sabine.krger and
        // Klaus von Bergen klaus.vonbergen. Such an address no longer contains the surname as
        // spelled, so it has to be found as an address.
        for (char c : p.given + "." + p.surname)
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.') local += static_cast<char>(std::tolower(c));
        return local + "@example.com";
    }

    // Names the first person by title and surname and then in full, and signs with the second. The
    // English letter also uses the given name alone right before may, so for May Collins it reads
    // May may write to.
    std::string letter(int language, const Person& a, const Person& b) {
        switch (language) {
            case 0:
                return "Dear " + titled(0, a) + ",\nthank you for your letter. " + full(a) +
                       " will receive the contract by Friday.\nIf anything is unclear, " + a.given +
                       " may write to " + email(b) + ".\nKind regards,\n" + full(b) + "\n";
            case 1:
                return std::string(a.female ? "Sehr geehrte " : "Sehr geehrter ") + titled(1, a) +
                       ",\nvielen Dank f\u00FCr Ihr Schreiben. Die Anmeldung von " + full(a) +
                       " ist eingegangen.\nMit freundlichen Gr\u00FC\u00DFen\n" + full(b) + "\n";
            case 2:
                return "Madame, Monsieur,\nnous avons bien re\u00E7u le dossier de " + titled(2, a) + ". " + full(a) +
                       " commencera lundi.\nVeuillez agr\u00E9er nos salutations distingu\u00E9es.\n" + full(b) + "\n";
            default:
                return std::string(a.female ? "Szanowna " : "Szanowny ") + titled(3, a) +
                       ",\ndzi\u0119kujemy za wiadomo\u015B\u0107. " + full(a) + " otrzyma odpowied\u017A w poniedzia\u0142ek.\nZ powa\u017Caniem\n" +
                       full(b) + "\n";
        }
    }
    // The English ticket puts a given name before will, so Will Smith gives Will will call back,
    // where just the first word is a name. The address in brackets belongs to the reporter.
    std::string ticketText(int language, const Person& a, const Person& b, int number) {
        const std::string id = "Ticket " + std::to_string(number);
        switch (language) {
            case 0:
                return id + ": the printer on the third floor will not print.\nReported by " + full(a) + " (" + email(a) +
                       "). " + titled(0, a) + " says the queue may be stuck.\nAssigned to " + full(b) + ". " + b.given +
                       " will call back.\n";
            case 1:
                return id + ": Der Drucker im zweiten Stock druckt nicht.\nGemeldet von " + full(a) + " (" + email(a) +
                       "). Zust\u00E4ndig: " + full(b) + ".\n";
            case 2:
                return id + " : l'imprimante ne fonctionne plus.\nSignal\u00E9 par " + full(a) + " (" + email(a) +
                       "). Pris en charge par " + full(b) + ".\n";
            default:
                return id + ": drukarka nie dzia\u0142a.\nZg\u0142osi\u0142(a) " + full(a) + " (" + email(a) +
                       "). Przypisano do: " + full(b) + ".\n";
        }
    }
    // The English note uses a surname alone, a given name alone and initials, next to ordinary
    // uses of will and may. The initials stand apart from the names they come from.
    std::string hrNote(int language, const Person& a, const Person& b) {
        switch (language) {
            case 0:
                return "HR note: " + full(a) + " will join the sales team. Manager: " + full(b) + ". " + b.surname +
                       " will work on the review.\nThe review may take place after three months; " + a.given +
                       " agreed.\nAttendees: " + initials(a) + ", " + initials(b) + "\nAction: " + initials(a) +
                       " to send the draft to " + initials(b) + ".\n";
            case 1:
                return "Personalnotiz: " + full(a) + " wechselt in den Vertrieb. Ansprechpartner ist " + titled(1, b) +
                       ".\n";
            case 2:
                return "Note RH : " + full(a) + " rejoint l'\u00E9quipe commerciale. Responsable : " + full(b) + ".\n";
            default:
                return "Notatka kadrowa: " + full(a) + " przechodzi do dzia\u0142u sprzeda\u017Cy. Prze\u0142o\u017Cony: " +
                       full(b) + ".\n";
        }
    }
    // Each speaker's full name starts a line and is followed by a colon, a place where a name has
    // no sentence around it.
    std::string chat(int language, const Person& a, const Person& b) {
        static const char* lines[4][2] = {
            {"can you send me the file? I will check it today.", "sure, I will send it in a minute."},
            {"kannst du mir die Datei schicken?", "ja, ich schicke sie gleich."},
            {"tu peux m'envoyer le fichier ?", "oui, je l'envoie tout de suite."},
            {"mo\u017Cesz przes\u0142a\u0107 plik?", "tak, zaraz wy\u015Bl\u0119."},
        };
        return "Chat with " + full(a) + " and " + full(b) + "\n" + full(a) + ": " + lines[language][0] + "\n" + full(b) +
               ": " + lines[language][1] + "\n";
    }

    // Changed by every draw, so the order of calls to below() decides the text.
    std::uint64_t state_;
};

// Everyday correspondence is saved, its names masked and its ordinary words left as they were.
TEST_F(OfficeFiles, LargeCorrespondenceIsSavedWithOnlyItsPeopleMasked) {
    // At least 2.5 million bytes, enough for each person and sentence to come up many times, which
    // makes the counts below meaningful.
    const std::string source = Correspondence(2026).make(2'500'000);
    // Declared outside the try block so that the copy can be examined after it.
    Tarnwick::Export made;
    try {
        made = exportFile("correspondence.txt", toBytes(source));
    } catch (const LeakCheck::Failure& failure) {
        std::string leaks;
        // The refusal message names only kinds of items, so the texts and their counts are added
        // here to show what was left. The people are invented, so printing them is harmless.
        for (const auto& l : failure.leaks()) leaks += " '" + utf8(l.text) + "' x" + std::to_string(l.count);
        FAIL() << failure.errorDescription() << leaks;
    }
    const std::string copy = text(made.bytes);
    auto count = [](const std::string& in, const std::string& what) {
        std::size_t n = 0;
        // Counting goes on after the whole match, so occurrences do not overlap. The text looked
        // for must not be empty, or the search would not move on.
        for (auto at = in.find(what); at != std::string::npos; at = in.find(what, at + what.size())) ++n;
        return n;
    };
    // Equal counts show that no ordinary sentence was altered, although it shares words with the
    // names.
    for (const auto& sentence : Correspondence::plainSentences())
        EXPECT_EQ(count(copy, sentence), count(source, sentence)) << sentence;
    for (int language = 0; language < 4; ++language)
        for (const auto& person : Correspondence::people(language)) {
            // Full names and surnames must be gone in every language. The search minds capitals,
            // so the ordinary roux does not count as Roux. Given names are not looked for alone,
            // because Will, Mark and May rightly remain in the sentences.
            EXPECT_EQ(count(copy, Correspondence::full(person)), 0u) << Correspondence::full(person);
            EXPECT_EQ(count(copy, person.surname), 0u) << person.surname;
        }
}

// A customer table: one-word name cells, and notes whose words share a name's letters.
TEST_F(OfficeFiles, CustomerTableIsSavedWithItsNotesUnchanged) {
    const std::vector<std::string> notes = {"Livraison en mai", "Sauce au roux", "Zaktualizowano dane",
                                            "Anmeldung von Montag", "Will call back", "May pay later"};
    // Names stand alone in their cells, with no sentence to show what they are; the column headers
    // are what marks them as names.
    std::string table = "id;first_name;last_name;email;note\n";
    for (int row = 0; row < 3000; ++row) {
        const auto& people = Correspondence::people(row % 4);
        // Row 5 takes language 1 and person 1, Klaus von Bergen, with note 5, May pay later.
        // Dividing by 4 moves to the next person once each language has had its turn.
        const auto& person = people[static_cast<std::size_t>(row / 4) % people.size()];
        table += std::to_string(1000 + row) + ";" + person.given + ";" + person.surname + ";customer" +
                 std::to_string(row) + "@example.com;" + notes[static_cast<std::size_t>(row) % notes.size()] + "\n";
    }
    std::string copy;
    try {
        copy = text(exportFile("customers.csv", toBytes(table)).bytes);
    } catch (const LeakCheck::Failure& failure) {
        FAIL() << failure.errorDescription();
    }
    std::size_t kept = 0;
    // The separator before and the line break after mean that only a complete, unchanged note
    // counts. Each row ends in one note, so all 3000 have to be found.
    for (const auto& note : notes)
        for (auto at = copy.find(";" + note + "\n"); at != std::string::npos; at = copy.find(";" + note + "\n", at + 1)) ++kept;
    EXPECT_EQ(kept, 3000u);
    // One surname per language is looked for. Roux with a capital cannot be confused with the note
    // Sauce au roux.
    for (const std::string surname : {"Smith", "Roux", "Hoffmann", "Kowalska"}) EXPECT_EQ(copy.find(surname), std::string::npos);
}

// A German business letter keeps every word but the personal data.
TEST_F(OfficeFiles, GermanBusinessLetterMasksOnlyPersonalData) {
    // Herr Weber comes up before his full name in the signature, and both must get one label.
    // Numbers follow first appearance, so Hoffmann is 1 and Weber 2. Capitalised German nouns such
    // as Betrag and Anmeldung must not be taken for names.
    const std::string letter =
        "Sehr geehrte Frau Hoffmann,\n"
        "bitte \u00FCberweisen Sie den offenen Betrag bis Ende des Monats. Die Anmeldung von Frau Hoffmann "
        "haben wir erhalten; Herr Weber meldet sich bei Ihnen.\n"
        "Bei Fragen erreichen Sie uns unter anna.hoffmann@example.de.\n"
        "Mit freundlichen Gr\u00FC\u00DFen\n"
        "Klaus Weber\n";
    const auto made = exportFile("brief.txt", toBytes(letter));
    // A title goes with the name it stands before.
    EXPECT_EQ(text(made.bytes),
              "Sehr geehrte [PERSON_1],\n"
              "bitte \u00FCberweisen Sie den offenen Betrag bis Ende des Monats. Die Anmeldung von [PERSON_1] "
              "haben wir erhalten; [PERSON_2] meldet sich bei Ihnen.\n"
              "Bei Fragen erreichen Sie uns unter [EMAIL_1].\n"
              "Mit freundlichen Gr\u00FC\u00DFen\n"
              "[PERSON_2]\n");
}

// A 2 KB spreadsheet whose one cell is repeated over the largest block the reader takes, a
// thousand rows of a thousand columns: the cell is judged once per column, and the copy keeps the
// repeats with the name masked. Work growing faster than the positions took hours of processor
// time here; it takes well under a second in an optimised build. Processor time, on every thread,
// is what is bounded: a busy machine stretches the wall clock, not that. The bounds leave room
// for sanitisers.
#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__)
constexpr double repeatedBlockBoundSeconds = 5;
#else
constexpr double repeatedBlockBoundSeconds = 60;
#endif

double processorSeconds() {
    // Starting from zeros means a failed call yields 0 and not random values.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    // Adds time spent in the program and in the system on its behalf, summed over all threads. It
    // counts from the start of the process, so a caller has to take the difference of two
    // readings.
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The two repeat counts of 1000 describe a million positions with a single cell element. Reading,
// judging and writing must work with the repeats and not spell them out.
TEST_F(OfficeFiles, ACellRepeatedOverAMillionPositionsIsMaskedQuickly) {
    const std::string sheet =
        R"(<office:spreadsheet><table:table table:name="Contacts"><table:table-row table:number-rows-repeated="1000">)"
        R"(<table:table-cell table:number-columns-repeated="1000" office:value-type="string"><text:p>Jane Smith</text:p>)"
        R"(</table:table-cell></table:table-row></table:table></office:spreadsheet>)";
    const Bytes source = package(openDocument("spreadsheet", sheet, "Office Admin"));
    // Proves that the source really is compact, so the time measured comes from the repeats and
    // not from the size of the file.
    ASSERT_LT(source.size(), 2048u);
    // The source is packed before the clock starts. If this test runs alone, the first use of
    // facade() falls inside the measured stretch, so setting up the detectors counts too.
    const double start = processorSeconds();
    const auto made = exportFile("block.ods", source);
    const double seconds = processorSeconds() - start;

    const std::string content = text(*ZipPackage(made.bytes).dataAtPath("content.xml"));
    // Both repeat attributes must still be there: a copy with the cells written out one by one
    // would be correct in content but vastly larger.
    EXPECT_NE(content.find(R"(table:number-rows-repeated="1000")"), std::string::npos) << content;
    EXPECT_NE(content.find(R"(table:number-columns-repeated="1000")"), std::string::npos) << content;
    EXPECT_NE(content.find("<text:p>[PERSON_1]</text:p>"), std::string::npos) << content;
    EXPECT_EQ(content.find("Jane"), std::string::npos) << content;
    // Every one of the 1000 columns is judged, but each from one segment and not from a thousand
    // rows. This pins the saving directly, apart from how fast the machine is.
    ASSERT_EQ(made.scan.columnDecisions.size(), 1000u);
    for (const auto& decision : made.scan.columnDecisions) ASSERT_EQ(decision.segmentIDs.size(), 1u);
    // Stands after the content checks, so a wrong copy is reported as such even when it was made
    // in time.
    EXPECT_LT(seconds, repeatedBlockBoundSeconds);
    std::printf("a cell repeated over 1000 x 1000 positions: opened and exported in %.2f s of processor time\n", seconds);
}

}  // namespace
}  // namespace tarnwick
