/*
 * Exercises the path of an office file through OfficeDocument: a ZIP package is opened under the
 * rules for its family, its text becomes numbered segments, replacements are given per segment,
 * render writes a masked copy and outputText reads that copy back. Most tests build a small
 * package in memory, run part of this path and then open the copy as a ZipPackage to compare its
 * parts. Others cover refusals, the memory limit, warnings, the rules that choose and label parts,
 * and the registry that maps file extensions to formats.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/document/Document.hpp"
#include "core/document/MemoryBudget.hpp"
#include "core/document/Unicode.hpp"
#include "core/document/ZipPackage.hpp"
#include "core/office/OfficeDocument.hpp"
#include "core/office/OfficeFormats.hpp"
#include "core/office/OfficePackageRules.hpp"
#include "tests/office/OfficeTestSupport.hpp"

using namespace tarnwick;

using namespace tarnwick::officetest;

// Follows one letter through the whole path. What counts is not just that the names go, but that
// the runs, their formatting, the other parts and the way each part is stored survive.
TEST(OfficeDocument, MaskedWordCopyChangesOnlyTheRunsAndTheMetadata) {
    auto bytes = package(letter());
    OfficeDocument document(bytes, OfficePackageRules::officeOpenXML());
    // Two body paragraphs and the title from the document properties. Replacements are matched to
    // segments by index, so the lines below rely on this count and order.
    ASSERT_EQ(document.segments().size(), 3u);
    EXPECT_EQ(utf8(document.segments()[0].text), "Contact Jane Smith at jane.smith@example.com.");
    EXPECT_EQ(utf8(*document.segments()[0].location), "Paragraph 1");
    EXPECT_EQ(utf8(document.segments()[2].text), "Call notes");
    EXPECT_EQ(utf8(*document.segments()[2].location), "Document properties 1");

    auto replacements = mask(document, {{u"jane.smith@example.com", u"[EMAIL_1]"}, {u"Jane Smith", u"[PERSON_1]"}, {u"Smith will", u"[PERSON_1] will"}});
    // The second paragraph's name only.
    replacements[1] = {{Span{0, 5}, u"[PERSON_1]"}};
    auto rendered = document.render(replacements, RenderOptions{});
    ZipPackage before(bytes), after(rendered);

    std::vector<std::string> paths;
    for (const auto& entry : after.entries) paths.push_back(entry.path);
    // The parts keep their order, and the thumbnail is gone from the list.
    EXPECT_EQ(paths, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "word/document.xml", "word/styles.xml",
                                               "docProps/core.xml"}));
    for (const auto& entry : after.entries) {
        const auto* original = before.dataAtPath(entry.path);
        ASSERT_NE(original, nullptr);
        // The null check above has to come first, because the result of this search is
        // dereferenced without comparing it to the end.
        auto source = std::find_if(before.entries.begin(), before.entries.end(), [&](const auto& e) { return e.path == entry.path; });
        // A part that was stored without compression must stay so, and the other way round, even
        // when its text has changed.
        EXPECT_EQ(entry.compressed, source->compressed) << entry.path;
        if (entry.path == "word/styles.xml") {
            EXPECT_EQ(entry.data, *original);
        }
    }
    std::string body = text(*after.dataAtPath("word/document.xml"));
    // The sentence is split over several runs. The token lands in the run where the name begins,
    // and the rest of the sentence stays in its own run with its own spacing.
    EXPECT_NE(body.find("<w:t xml:space=\"preserve\">Contact [PERSON_1]</w:t>"), std::string::npos) << body;
    EXPECT_NE(body.find("<w:t xml:space=\"preserve\"> at [EMAIL_1].</w:t>"), std::string::npos) << body;
    EXPECT_NE(body.find("<w:t>[PERSON_1] will call back.</w:t>"), std::string::npos) << body;
    EXPECT_NE(body.find("<w:rPr><w:b/></w:rPr>"), std::string::npos);

    std::string core = text(*after.dataAtPath("docProps/core.xml"));
    // The author fields are emptied and not removed, so the structure of the part stays the same.
    // The title is ordinary text that is scanned as a segment, so it is kept.
    EXPECT_NE(core.find("<dc:creator></dc:creator><cp:lastModifiedBy></cp:lastModifiedBy>"), std::string::npos) << core;
    EXPECT_NE(core.find("<dc:title>Call notes</dc:title>"), std::string::npos);

    std::string rels = text(*after.dataAtPath("_rels/.rels"));
    // A dropped part must also disappear from the relationships and the content types; a package
    // that still refers to a missing part can be reported as damaged.
    EXPECT_EQ(rels.find("thumbnail"), std::string::npos);
    EXPECT_NE(rels.find("Target=\"docProps/core.xml\""), std::string::npos);
    std::string types = text(*after.dataAtPath("[Content_Types].xml"));
    EXPECT_EQ(types.find("thumbnail"), std::string::npos);
    EXPECT_NE(types.find("/docProps/core.xml"), std::string::npos);

    // Reads the finished copy, not the document in memory, so a name left anywhere that the reader
    // looks would show up here.
    auto readBack = utf8(*document.outputText(rendered));
    EXPECT_NE(readBack.find("Contact [PERSON_1] at [EMAIL_1].\n[PERSON_1] will call back.\nCall notes"), std::string::npos) << readBack;
    EXPECT_EQ(readBack.find("Jane"), std::string::npos) << readBack;
}

TEST(OfficeDocument, WithoutReplacementsOrMetadataRemovalEveryPartStaysAsItWas) {
    auto bytes = package(letter());
    OfficeDocument document(bytes, OfficePackageRules::officeOpenXML());
    RenderOptions keep;
    // With this off and no replacements there is no reason to touch any part. The entries must
    // then be equal as a whole, in order as well as content.
    keep.removeMetadata = false;
    ZipPackage before(bytes), after(document.render({}, keep));
    EXPECT_EQ(after.entries, before.entries);
}

// Text that is not offered for masking can still hold a name, here an image description and a
// custom XML part. Reading it back is what makes such leftovers visible.
TEST(OfficeDocument, ReadBackShowsWhatTheCopyKeepsBesidesItsSegments) {
    auto parts = letter();
    // Index 2 is the document part of the sample letter, so its other parts stay in place.
    parts[2].data = wordBody(
        R"(<w:p><w:r><w:t>See the photo.</w:t></w:r><w:r><w:drawing><wp:docPr xmlns:wp="x" id="1" name="Picture 1" descr="Jane Smith at the gate"/></w:drawing></w:r></w:p>)");
    parts.push_back({"customXml/item1.xml", "<root><owner>Jane Smith</owner></root>"});
    auto bytes = package(parts);
    OfficeDocument document(bytes, OfficePackageRules::officeOpenXML());
    RenderOptions keep;
    keep.removeMetadata = false;
    auto kept = utf8(*document.outputText(document.render({}, keep)));
    EXPECT_NE(kept.find("Jane Smith at the gate"), std::string::npos) << kept;
    // The line break tells the owner element apart from the image description, which contains the
    // same name followed by more words.
    EXPECT_NE(kept.find("Jane Smith\n"), std::string::npos) << kept;
    // Metadata left in place by the user's choice is not read back.
    EXPECT_EQ(kept.find("J. Smith"), std::string::npos) << kept;
    // The title is a segment, so it appears although the rest of the metadata does not.
    EXPECT_NE(kept.find("Call notes"), std::string::npos) << kept;
}

// An encrypted office file is a compound file and not a ZIP package, so it gets a message about
// the password. The first three bytes alone are not enough for that and give the general ZIP
// error, as plain text does.
TEST(OfficeDocument, RefusesWhatIsNotAnOfficePackage) {
    Bytes compound = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 0, 0, 0, 0};
    const struct {
        Bytes data;
        std::string extension;
        std::string message;
    } cases[] = {
        {compound, "docx", "This file is password-protected. Remove the password, then try again."},
        {compound, "xlsx", "This file is password-protected. Remove the password, then try again."},
        {toBytes("PK but not really a zip archive"), "docx", "The file couldn't be read: not a valid ZIP package"},
        {toBytes("\xD0\xCF\x11"), "xlsx", "The file couldn't be read: not a valid ZIP package"},
        {toBytes("plain words"), "odt", "The file couldn't be read: not a valid ZIP package"},
    };
    for (const auto& c : cases) {
        const auto* format = coreFormatRegistry().formatForExtension(c.extension);
        ASSERT_NE(format, nullptr);
        try {
            format->open(c.data, c.extension);
            // Reached only if open returns instead of throwing. It records a failure without
            // leaving the loop, so the other cases still run.
            ADD_FAILURE() << c.extension << " opened";
        } catch (const DocumentError& error) {
            EXPECT_EQ(error.errorDescription(), c.message) << c.extension;
        }
    }
}

// A small package whose document part unpacks to many times its size is refused from the sizes
// its directory declares, before anything is inflated, when the memory left cannot hold the
// masking of what it unpacks to; the rendered copy is read back without that check.
TEST(OfficeDocument, RefusesAPackageTooLargeToMaskWhenUnpacked) {
    std::string paragraphs;
    // A paragraph takes 63 to 67 bytes, so reaching 2 MiB needs more than 31,000 of them. That is
    // well above the segment count checked below.
    for (int i = 0; paragraphs.size() < (2 << 20); ++i)
        paragraphs += "<w:p><w:r><w:t>Call Jane Smith about order " + std::to_string(i) + ".</w:t></w:r></w:p>";
    auto parts = letter();
    parts[2].data = wordBody(paragraphs);
    const Bytes docx = package(parts);
    std::uint64_t unpacked = 0;
    for (const auto& part : parts) unpacked += part.data.size();
    // Makes sure that the sample really shrinks to less than an eighth. Otherwise the limits below
    // could not tell the packed size from the unpacked one.
    ASSERT_LT(docx.size() * 8, unpacked);

    const OfficeOpenXMLFormat format;
    {
        // Enough for the packed file, not for the document part it unpacks to.
        const std::uint64_t room = MemoryBudget::need(parts[2].data.size()) - 1;
        const MemoryBudget::ScopedLimit limit(room);
        // Without this, the file could be refused for its packed size and the test would pass for
        // the wrong reason.
        ASSERT_LT(MemoryBudget::need(docx.size()), room);
        try {
            format.open(docx, "docx");
            ADD_FAILURE() << "opened";
        } catch (const DocumentError& error) {
            EXPECT_EQ(error.kind(), DocumentError::Kind::tooLarge);
            EXPECT_NE(error.errorDescription().find("too large to mask on this computer"), std::string::npos);
        }
    }
    // The lambda ends the limit as soon as the file is open, while the document lives on. This
    // time there is room for the parts together.
    const auto document = [&] {
        const MemoryBudget::ScopedLimit limit(MemoryBudget::need(unpacked));
        return format.open(docx, "docx");
    }();
    EXPECT_GT(document->segments().size(), 10000u);
    // Reading the copy back needs no second allowance.
    const MemoryBudget::ScopedLimit none(0);
    const auto text = document->outputText(document->render({}, RenderOptions{}));
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find(u"order 1000."), std::u16string::npos);
}

// Directory entries end in a slash and are not counted, so word/media/ adds nothing to the one
// image beside it. The image wording changes between one and several. In an OpenDocument file the
// preview of an embedded object counts as an image, while a thumbnail gives no warning, since it
// is not part of the content.
TEST(OfficeDocument, WarnsAboutImagesAndEmbeddedObjectsButNotDirectories) {
    const struct {
        bool openDocument;
        std::vector<std::string> paths;
        std::vector<std::string> warnings;
    } cases[] = {
        {false, {"word/media/", "word/media/image1.png", "word/embeddings/a.xlsx", "word/embeddings/b.docx"},
         {"This file contains 1 embedded image. Text inside images is not scanned and is kept as is.",
          "This file contains 2 embedded object(s), such as another document or spreadsheet. They are not scanned and are kept as is."}},
        {false, {"ppt/media/image1.png", "ppt/media/image2.png", "ppt/media/image3.emf"},
         {"This file contains 3 embedded images. Text inside images is not scanned and is kept as is."}},
        {true, {"Pictures/1.png", "ObjectReplacements/Object 1", "Object 1/content.xml"},
         {"This file contains 2 embedded images. Text inside images is not scanned and is kept as is."}},
        {true, {"Thumbnails/thumbnail.png"}, {}},
    };
    for (const auto& c : cases) {
        std::vector<Part> parts;
        // A path that ends in a slash gets no data, which makes it a directory entry; the others
        // need only some content to exist.
        for (const auto& path : c.paths) parts.push_back({path, path.back() == '/' ? "" : "x"});
        OfficeDocument document(package(parts), c.openDocument ? OfficePackageRules::openDocument() : OfficePackageRules::officeOpenXML());
        EXPECT_EQ(document.warnings(), c.warnings) << c.paths.front();
    }
}

// Two separate answers are checked for each path: the profile, which says how the part is read,
// and the label, which says what the user is shown. A part without a profile still gets a label.
TEST(OfficePackageRules, PartsAreReadAndLabelledByTheirPaths) {
    auto ooxml = OfficePackageRules::officeOpenXML();
    auto odf = OfficePackageRules::openDocument();
    // Turns a profile into a short name that the table can hold. The order matters: the shared
    // profiles are compared as a whole first, then the filter for links, and what remains is named
    // after an element it reads. The fallback takes the first attribute segment unchecked, so a
    // profile without paragraphs must have one.
    auto profileOf = [](const OfficePackageRules& rules, std::string_view path) -> std::string {
        auto p = rules.profile(path);
        if (!p) return "-";
        if (p == OfficePackageRules::wordRunProfile()) return "word";
        if (p == OfficePackageRules::drawingMLProfile()) return "drawing";
        if (p == OfficePackageRules::openDocumentTextProfile()) return "odf";
        if (p->attributeFilter) return "rels";
        if (p->paragraphs.empty()) return p->attributeSegments.front().element;
        return *p->paragraphs.begin();
    };
    // Labels are the start of a location, and a running number follows them later, which is why
    // some end in "text" or a comma. A path with no label of its own falls back to its file name,
    // as word/people.xml does, and in OpenDocument files to "Embedded object". The name may also
    // contain letters outside ASCII.
    const struct {
        bool openDocument;
        std::string path;
        std::string profile;
        std::string label;
    } cases[] = {
        {false, "word/document.xml", "word", "Paragraph"},
        {false, "word/header2.xml", "word", "Header"},
        {false, "word/commentsExtended.xml", "word", "Comment"},
        {false, "word/glossary/document.xml", "word", "document"},
        {false, "word/people.xml", "-", "people"},
        {false, "word/styles.xml", "-", "styles"},
        {false, "word/settings.xml", "docVar", "settings"},
        {false, "word/charts/chart1.xml", "p", "Chart"},
        {false, "xl/sharedStrings.xml", "si", "Cell text"},
        {false, "xl/comments1.xml", "text", "Comment"},
        {false, "xl/threadedComments/threadedComment1.xml", "text", "Comment"},
        {false, "xl/workbook.xml", "-", "workbook"},
        {false, "xl/worksheets/sheet2.xml", "evenFooter", "Page header/footer"},
        {false, "xl/worksheets/_rels/sheet1.xml.rels", "rels", "sheet1.xml"},
        {false, "docProps/core.xml", "category", "Document properties"},
        {false, "docProps/custom.xml", "property", "Document properties"},
        {false, "docProps/app.xml", "-", "Document properties"},
        {false, "ppt/slides/slide12.xml", "drawing", "Slide 12, text"},
        {false, "ppt/notesSlides/notesSlide3.xml", "drawing", "Speaker notes 3,"},
        {false, "ppt/slideLayouts/slideLayout1.xml", "drawing", "Slide template"},
        {false, "ppt/diagrams/data1.xml", "drawing", "data1"},
        {false, "ppt/diagrams/donn\u00e9es.xml", "drawing", "donn\u00e9es"},
        {false, "ppt/presentation.xml", "-", "presentation"},
        {false, "ppt/slides/slide1.bin", "-", "Slide 1, text"},
        {true, "content.xml", "odf", "Paragraph"},
        {true, "styles.xml", "odf", "Header/footer"},
        {true, "meta.xml", "description", "Document properties"},
        {true, "Object 1/content.xml", "odf", "Embedded object"},
        {true, "settings.xml", "-", "Embedded object"},
    };
    for (const auto& c : cases) {
        const auto& rules = c.openDocument ? odf : ooxml;
        EXPECT_EQ(profileOf(rules, c.path), c.profile) << c.path;
        EXPECT_EQ(utf8(rules.describe(c.path)), c.label) << c.path;
    }
}

// Feeds one package with links, a paragraph, a slide and a chart, and checks the text and location
// of each segment in package order.
TEST(OfficeDocument, WordAndPresentationMarkupBecomesTheTextAReaderSees) {
    // Only the external target is text for the user; the image path and the target marked as
    // internal are skipped.
    auto rels = std::string(R"(<Relationships xmlns="r"><Relationship Id="a" Target="https://example.com/jane" TargetMode="External"/>)") +
                R"(<Relationship Id="b" Target="media/image1.png"/><Relationship Id="c" Target="https://example.com/x" TargetMode="Internal"/></Relationships>)";
    // Tabs, breaks and non-breaking hyphens become characters, the soft hyphen disappears, and
    // text inside the paragraph properties is ignored. Deleted text and field instructions are
    // read, since they are still in the file, and each goes on a line of its own.
    auto body = wordBody(
        R"(<w:p><w:pPr><w:rPr><w:t>hidden</w:t></w:rPr></w:pPr><w:r><w:t>a</w:t><w:tab/><w:t>b</w:t><w:br/><w:t>c</w:t><w:noBreakHyphen/><w:softHyphen/><w:t>d</w:t></w:r>)"
        R"(<w:del><w:r><w:delText>gone</w:delText></w:r></w:del><w:r><w:instrText> HYPERLINK </w:instrText></w:r></w:p>)");
    // The middle paragraph is empty. It gives no segment but still takes a number, so the next
    // text is number 3 and the location matches the position on the slide.
    auto slide = std::string(R"(<p:sld xmlns:p="p" xmlns:a="a"><a:p><a:r><a:rPr lang="en"/><a:t>One</a:t></a:r><a:br/><a:r><a:t>Two</a:t></a:r><a:endParaRPr/></a:p>)") +
                 "<a:p></a:p><a:p><a:r><a:t>Three</a:t></a:r></a:p></p:sld>";
    // Cached strings are read, cached numbers are not, so 42 must not appear among the segments.
    auto chart = std::string(R"(<c:chartSpace xmlns:c="c"><c:strCache><c:pt idx="0"><c:v>North</c:v></c:pt></c:strCache>)") +
                 R"(<c:numCache><c:pt idx="0"><c:v>42</c:v></c:pt></c:numCache></c:chartSpace>)";
    OfficeDocument document(package({{"word/_rels/document.xml.rels", rels},
                                      {"word/document.xml", body},
                                      {"ppt/slides/slide7.xml", slide},
                                      {"ppt/charts/chart1.xml", chart}}),
                            OfficePackageRules::officeOpenXML());
    std::vector<std::string> seen;
    for (const auto& segment : document.segments()) seen.push_back(utf8(*segment.location) + ": " + utf8(segment.text));
    EXPECT_EQ(seen, (std::vector<std::string>{"Link or attribute: https://example.com/jane", "Paragraph 1: a\tb\nc-d\ngone\n HYPERLINK ",
                                              "Slide 7, text 1: One\nTwo", "Slide 7, text 3: Three", "Chart 1: North"}));
}

// Page header and footer codes stay byte for byte; only the text between them is read and masked.
TEST(OfficeDocument, WorksheetHeaderCodesStayWhileTheirTextIsMasked) {
    // Codes for font, size, colour and style read as nothing, a page number or date as one space,
    // and a new section as a line break. In the second row the line break, the space for the page,
    // " of " and the space for the page count give the text shown. Colour codes have a fixed
    // length, so FF0000 ends before the name begins. A code in the middle of a match is kept
    // behind the token.
    const struct {
        std::string header;  // as stored
        std::string text;    // as read
        std::string masked;  // as stored in the copy
    } cases[] = {
        {"&amp;Lmargaret@example.com", "margaret@example.com", "&amp;L[X]"},
        {R"(&amp;L&amp;"Arial,Bold"&amp;12margaret@example.com&amp;C&amp;P of &amp;N)", "margaret@example.com\n  of  ",
         R"(&amp;L&amp;"Arial,Bold"&amp;12[X]&amp;C&amp;P of &amp;N)"},
        {"&amp;RSmith &amp;&amp; margaret@example.com&amp;B", "Smith & margaret@example.com", "&amp;RSmith &amp;&amp; [X]&amp;B"},
        {"&amp;Cmargaret@&amp;Iexample.com&amp;I", "margaret@example.com", "&amp;C[X]&amp;I&amp;I"},
        {"&amp;KFF0000margaret@example.com&amp;D&amp;T", "margaret@example.com  ", "&amp;KFF0000[X]&amp;D&amp;T"},
        {"&amp;K01+050margaret@example.com", "margaret@example.com", "&amp;K01+050[X]"},
        {"&amp;P+1 margaret@example.com", "  margaret@example.com", "&amp;P+1 [X]"},
        {"&#38;Lmargaret@example.com", "margaret@example.com", "&#38;L[X]"},
        {"<![CDATA[&Lmargaret@example.com]]>", "margaret@example.com", "<![CDATA[&L[X]]]>"},
    };
    // The sheet is found through the workbook and its relationships, so both have to be present.
    // They also bring in the sheet's name as a second segment.
    const std::string workbook = R"(<workbook><sheets><sheet name="Staff" sheetId="1" r:id="rId1"/></sheets></workbook>)";
    const std::string rels = R"(<Relationships><Relationship Id="rId1" Type="x/worksheet" Target="worksheets/sheet1.xml"/></Relationships>)";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        // The same template builds the input and the expected output, so comparing the whole part
        // shows that nothing around the header has changed.
        const auto sheet = [](const std::string& header) {
            return "<worksheet><sheetData/><headerFooter><oddHeader>" + header + "</oddHeader></headerFooter></worksheet>";
        };
        OfficeDocument document(package({{"xl/workbook.xml", workbook}, {"xl/_rels/workbook.xml.rels", rels},
                                          {"xl/worksheets/sheet1.xml", sheet(c.header)}}),
                                OfficePackageRules::officeOpenXML());
        // The header, then the sheet's name.
        ASSERT_EQ(document.segments().size(), 2u);
        EXPECT_EQ(utf8(document.segments()[0].text), c.text);
        EXPECT_EQ(utf8(*document.segments()[0].location), "Page header/footer 1");
        ZipPackage copy(document.render(mask(document, {{u"margaret@example.com", u"[X]"}}), RenderOptions{}));
        EXPECT_EQ(text(*copy.dataAtPath("xl/worksheets/sheet1.xml")), sheet(c.masked));
    }
}

// A formula cell stores its last result beside the formula. Here that result is the name in
// capitals, which a search for the usual spelling can miss, so the copy drops stored results and
// keeps the formula. Plain numbers are not derived from anything and stay.
TEST(OfficeDocument, OpenDocumentCopiesLoseThumbnailsAndStaleFormulaValues) {
    auto manifest = std::string(R"(<manifest:manifest xmlns:manifest="m"><manifest:file-entry manifest:full-path="/" manifest:media-type="x"/>)") +
                    R"(<manifest:file-entry manifest:full-path="Thumbnails/thumbnail.png" manifest:media-type="image/png"/>)" +
                    R"(<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/></manifest:manifest>)";
    // The second cell needs a raw string with its own delimiter, because the formula ends in a
    // parenthesis and a quote, which would close a plain one.
    auto content = std::string(R"(<office:document-content xmlns:office="o" xmlns:table="t" xmlns:text="x"><office:body><office:spreadsheet>)") +
                   R"(<table:table table:name="People"><table:table-row>)"
                   R"(<table:table-cell office:value-type="string"><text:p>Jane Smith</text:p></table:table-cell>)"
                   R"x(<table:table-cell table:formula="of:=UPPER([.A1])" office:value-type="string" office:string-value="JANE SMITH"><text:p>JANE SMITH</text:p></table:table-cell>)x"
                   R"(<table:table-cell office:value-type="float" office:value="3"><text:p>3</text:p></table:table-cell>)"
                   "</table:table-row></table:table></office:spreadsheet></office:body></office:document-content>";
    auto meta = std::string(R"(<office:document-meta xmlns:office="o" xmlns:meta="m" xmlns:dc="d"><office:meta>)") +
                "<meta:initial-creator>Jane Smith</meta:initial-creator><dc:creator>Jane Smith</dc:creator><dc:title>Roster</dc:title></office:meta></office:document-meta>";
    // The mimetype part comes first and uncompressed, as the OpenDocument packaging rules require,
    // and the copy has to keep both.
    auto bytes = package({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet", false},
                          {"content.xml", content},
                          {"meta.xml", meta},
                          {"Thumbnails/", ""},
                          {"Thumbnails/thumbnail.png", "png"},
                          {"META-INF/manifest.xml", manifest}});
    auto format = coreFormatRegistry().formatForExtension("ods");
    auto document = format->open(bytes, "ods");
    // A spreadsheet opened through the registry also offers a grid of its cells.
    ASSERT_NE(document->sheetGrid(), nullptr);
    auto replacements = mask(*document, {{u"Jane Smith", u"[PERSON_1]"}});
    auto rendered = document->render(replacements, RenderOptions{});
    ZipPackage after(rendered);
    std::vector<std::string> paths;
    for (const auto& entry : after.entries) paths.push_back(entry.path);
    // Both the thumbnail and its directory entry are gone.
    EXPECT_EQ(paths, (std::vector<std::string>{"mimetype", "content.xml", "meta.xml", "META-INF/manifest.xml"}));
    EXPECT_FALSE(after.entries[0].compressed);
    std::string masked = text(*after.dataAtPath("content.xml"));
    EXPECT_NE(masked.find("of:=UPPER([.A1])"), std::string::npos) << masked;
    // Finds the capitals in the attribute as well as in the paragraph of the formula cell, so both
    // stored forms of the result have to be cleared.
    EXPECT_EQ(masked.find("SMITH"), std::string::npos) << masked;
    EXPECT_EQ(masked.find("Jane"), std::string::npos) << masked;
    EXPECT_NE(masked.find(R"(office:value="3")"), std::string::npos) << masked;
    // The manifest lists the parts of the package, so the entry for the dropped thumbnail has to
    // go with it.
    EXPECT_EQ(text(*after.dataAtPath("META-INF/manifest.xml")).find("Thumbnails"), std::string::npos);
    std::string scrubbed = text(*after.dataAtPath("meta.xml"));
    EXPECT_NE(scrubbed.find("<meta:initial-creator></meta:initial-creator><dc:creator></dc:creator><dc:title>Roster</dc:title>"),
              std::string::npos) << scrubbed;
    auto readBack = utf8(*document->outputText(rendered));
    EXPECT_EQ(readBack.find("Jane"), std::string::npos) << readBack;
    EXPECT_NE(readBack.find("[PERSON_1]"), std::string::npos) << readBack;
}

TEST(CoreFormats, ExtensionsFindTheirFormats) {
    // Extensions are looked up without regard to case, as XLSX shows, and an unknown one gives a
    // null pointer, written as "-" in the table. Related formats that look similar, such as xlsb,
    // are deliberately among the unknown ones.
    const auto& registry = coreFormatRegistry();
    std::vector<std::string> identifiers;
    for (const auto& format : registry.formats()) identifiers.emplace_back(format->identifier());
    // The order is part of the expectation, so a new format has to be added at its place here and
    // its extensions to the total below.
    EXPECT_EQ(identifiers, (std::vector<std::string>{"text", "csv", "json", "html", "email", "ooxml", "odf"}));
    EXPECT_EQ(registry.allFileExtensions().size(), 52u);
    const std::pair<std::string, std::string> cases[] = {
        {"dotm", "ooxml"}, {"potm", "ooxml"}, {"ppsx", "ooxml"}, {"XLSX", "ooxml"}, {"ott", "odf"}, {"odp", "odf"},
        {"tab", "csv"},    {"env", "text"},   {"tex", "text"},   {"geojson", "json"}, {"mhtml", "email"}, {"xhtml", "html"},
        {"ppsm", "-"},     {"xlsb", "-"},     {"odg", "-"},
    };
    for (const auto& [extension, identifier] : cases) {
        const auto* format = registry.formatForExtension(extension);
        EXPECT_EQ(format ? std::string(format->identifier()) : "-", identifier) << extension;
    }
    auto file = std::filesystem::temp_directory_path() / "tarnwick-office-test.xyz";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the registry opens it.
    std::ofstream(file) << "data";
    try {
        registry.open(file);
        ADD_FAILURE();
    } catch (const DocumentError& error) {
        // The message names the extension, so the user learns that the type is the problem and not
        // the content.
        EXPECT_EQ(error.errorDescription(), "Tarnwick can't open .xyz files yet.");
    }
    std::filesystem::remove(file);
}
