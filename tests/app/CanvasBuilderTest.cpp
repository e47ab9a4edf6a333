/*
 * Checks what the review canvas shows for an original file and for its masked copy. The early
 * tests cover page width, text runs and page attributes on their own; the later ones build whole
 * canvases. Most originals use a hand-made scan from input(), so no detector is involved, while
 * the table and masked tests open real files through the platform's formats. A canvas body is one
 * of several alternatives, so each test first establishes which one it holds and then looks
 * inside.
 */
#include "app/CanvasBuilder.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/document/Unicode.hpp"
#include "platform/PlatformSupport.hpp"
#include "tests/app/AppTestSupport.hpp"
#include "tests/office/OfficeTestSupport.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// Serves only the segments it was given; rendering yields no bytes, so it can stand behind a
// canvas but not produce a copy.
class SegmentsStub final : public MaskableDocument {
public:
    explicit SegmentsStub(std::vector<Segment> segments) : segments_(std::move(segments)) {}
    const std::vector<Segment>& segments() const override { return segments_; }
    std::vector<std::string> warnings() const override { return {}; }
    Bytes render(const ReplacementMap&, const RenderOptions&) const override { return {}; }

private:
    std::vector<Segment> segments_;
};

void writeBytes(const fs::path& file, const Bytes& bytes) {
    // The temporary stream closes with this statement, so a file stamp read afterwards sees the
    // full size.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Segment paragraph(std::int64_t id, std::u16string text) {
    Segment segment;
    segment.id = id;
    segment.text = std::move(text);
    segment.location = u"Paragraph " + unicode::decimal(id);
    return segment;
}

// Every finding made here belongs to the same entity; the span counts from the start of its
// segment's text.
Finding finding(std::int64_t id, std::int64_t segment, Span span) {
    Finding f;
    f.id = id;
    f.segmentID = segment;
    f.detection.span = span;
    f.detection.confidence = 0.9;
    f.entityID = u"person:jane";
    return f;
}

// A scanned file as the review pane would hand it over.
CanvasBuilder::OriginalInput input(const fs::path& url, std::vector<Segment> segments,
                                   std::vector<Finding> findings = {}) {
    auto scan = std::make_shared<ScanResult>();
    // The segments are copied here and moved into the stub further down. In the other order the
    // scan would be left without text.
    scan->segments = SharedSegments(segments);
    scan->findings = std::move(findings);
    CanvasBuilder::OriginalInput in;
    in.url = url;
    in.scan = scan;
    in.box = DocumentBox::make(std::make_shared<SegmentsStub>(std::move(segments)));
    // The stamp is taken at this moment, so the file must already have its final content; a later
    // change makes the input stale.
    in.box.source = FileStamp::read(url);
    in.key = "original-K-1";
    return in;
}

TEST(CanvasBuilder, PageWidthIsPaperLessMarginsWithinLimits) {
    struct Case {
        std::optional<PageAttributes> attributes;
        double width;
    };
    // Width is paper less both margins, held between 360 and 720: 612 - 90 - 90 = 432, 300 - 144 =
    // 156 becomes 360, and 2000 - 20 = 1980 becomes 720. A missing margin counts as 72. Paper of
    // zero or less is treated as unknown and gives 468, not the lower limit.
    const Case cases[] = {
        {std::nullopt, 468},
        {PageAttributes{612, 90.0, 90.0}, 432},
        {PageAttributes{300, 72.0, 72.0}, 360},
        {PageAttributes{612, std::nullopt, std::nullopt}, 468},
        {PageAttributes{2000, 10.0, 10.0}, 720},
        {PageAttributes{0, 0.0, 0.0}, 468},
        {PageAttributes{-5, 0.0, 0.0}, 468},
    };
    for (const Case& c : cases) EXPECT_EQ(CanvasBuilder::pageWidth(c.attributes), c.width);
}

TEST(CanvasBuilder, StyledRunsCoverTheTextWithLaterRunsWinning) {
    using Role = CanvasText::Role;
    CanvasText text;
    text.string = u"HEAD body label value";
    // The text has 21 characters. The gap from 4 to 10 becomes a paragraph run, the heading at 12
    // cuts the label from 5 characters to 2, and the last run is clipped from 50 to the 6 that
    // remain.
    text.runs = {{0, 4, Role::heading}, {10, 5, Role::fieldLabel}, {12, 3, Role::heading}, {15, 50, Role::fieldValue}};
    EXPECT_EQ(CanvasBuilder::styledRuns(text), (std::vector<CanvasBuilder::StyledRun>{{0, 4, Role::heading},
                                                                       {4, 6, Role::paragraph},
                                                                       {10, 2, Role::fieldLabel},
                                                                       {12, 3, Role::heading},
                                                                       {15, 6, Role::fieldValue}}));
    EXPECT_TRUE(CanvasBuilder::styledRuns(CanvasText{}).empty());
}

TEST(CanvasBuilder, PageAttributesComeFromTheDocumentsOwnPackage) {
    using namespace officetest;
    // Two sections: the body's own properties, last in the document, count.
    const Bytes word = package({{"word/document.xml",
                                 wordBody("<w:p><w:pPr><w:sectPr><w:pgSz w:w=\"16838\" w:h=\"11906\"/>"
                                          "<w:pgMar w:left=\"720\" w:right=\"720\"/></w:sectPr></w:pPr></w:p>"
                                          "<w:sectPr><w:pgSz w:w=\"12240\" w:h=\"15840\"/>"
                                          "<w:pgMar w:top=\"1440\" w:right=\"1800\" w:left=\"1800\"/></w:sectPr>")}});
    // Word gives these sizes in twentieths of a point: 12240 / 20 = 612 and 1800 / 20 = 90. The
    // landscape section before it must not be picked up.
    EXPECT_EQ(CanvasBuilder::pageAttributes(word, false), (PageAttributes{612, 90.0, 90.0}));
    const Bytes odt = package(
        {{"styles.xml",
          "<office:document-styles><office:automatic-styles><style:page-layout style:name=\"pm1\">"
          "<style:page-layout-properties fo:page-width=\"8.5in\" fo:page-height=\"11in\" fo:margin-left=\"1in\" "
          "fo:margin-right=\"25.4mm\"/></style:page-layout></office:automatic-styles></office:document-styles>"}});
    // Units are converted to points: 8.5 in is 8.5 * 72 = 612, and 25.4 mm is one inch, so 72.
    const auto attributes = CanvasBuilder::pageAttributes(odt, true);
    ASSERT_TRUE(attributes);
    EXPECT_DOUBLE_EQ(attributes->paperWidth, 612);
    EXPECT_DOUBLE_EQ(*attributes->leftMargin, 72);
    EXPECT_DOUBLE_EQ(*attributes->rightMargin, 72);
    // Neither an unreadable package nor a document without section properties yields attributes;
    // pageWidth() turns that absence into 468.
    EXPECT_FALSE(CanvasBuilder::pageAttributes(toBytes("not a zip"), false));
    EXPECT_FALSE(CanvasBuilder::pageAttributes(package({{"word/document.xml", wordBody("<w:p/>")}}), false));
}

TEST(CanvasBuilder, OriginalTextCarriesMarksAndTheSnapshotKeyFollowsTheScan) {
    testing::ScratchFolder scratch;
    const fs::path file = scratch.path / "letter.txt";
    writeBytes(file, officetest::toBytes("Dear Jane Doe"));
    FileItem item(file);
    EXPECT_FALSE(CanvasBuilder::originalInput(item));
    // "Dear " takes 5 characters, so the span from 5 with length 8 is exactly "Jane Doe".
    const CanvasBuilder::OriginalInput made = input(file, {paragraph(1, u"Dear Jane Doe")},
                                                    {finding(7, 1, Span{5, 8})});
    item.setBox(made.box);
    // A box alone is not enough: an input exists only once the item has both its box and its scan.
    EXPECT_FALSE(CanvasBuilder::originalInput(item));
    item.setScan(made.scan);
    const auto first = CanvasBuilder::originalInput(item);
    ASSERT_TRUE(first);
    std::string upper = item.id();
    // toupper() is undefined for negative values, so the character goes through unsigned char
    // first.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(first->key, "original-" + upper + "-" + std::to_string(item.scanRevision()));
    // The very same scan is set again, yet the key must change: it follows the item's scan
    // revision, not the scan's content.
    item.setScan(made.scan);
    EXPECT_NE(CanvasBuilder::originalInput(item)->key, first->key);

    const CanvasContent content = CanvasBuilder::makeOriginal(*first);
    const auto* text = std::get_if<CanvasContent::Text>(&content.body);
    ASSERT_TRUE(text);
    EXPECT_NE(text->text.string.find(u"Dear Jane Doe"), std::u16string::npos);
    ASSERT_EQ(content.marks.size(), 1u);
    EXPECT_EQ(content.marks[0].findingID, 7);
    EXPECT_EQ(content.key, first->key);
    EXPECT_FALSE(content.pageWidth);
    EXPECT_TRUE(content.placeholders.empty());

    // The finding points at segment 1, which is not there. The canvas falls back to a message and
    // drops the mark instead of failing on the lookup.
    const CanvasContent empty = CanvasBuilder::makeOriginal(input(file, {}, {finding(7, 1, Span{5, 8})}));
    ASSERT_TRUE(std::holds_alternative<CanvasContent::Message>(empty.body));
    EXPECT_EQ(std::get<CanvasContent::Message>(empty.body).text, "No readable text was found in this file.");
    EXPECT_TRUE(empty.marks.empty());
}

TEST(CanvasBuilder, WordPageOnlyForFilesUpToTheLimitThatDidNotChange) {
    testing::ScratchFolder scratch;
    const std::vector<Segment> segments{paragraph(1, u"Jane Doe wrote this.")};
    const std::vector<Finding> findings{finding(3, 1, Span{0, 8})};
    const fs::path file = scratch.path / "big.docx";
    // Resizing an empty file gives the wanted length without writing 40 MB. input() comes last so
    // that its stamp records the new size.
    const auto sized = [&](std::uintmax_t size) {
        fs::remove(file);
        std::ofstream(file, std::ios::binary).close();
        fs::resize_file(file, size);
        return input(file, segments, findings);
    };

    // The limit is inclusive: 40,000,000 bytes still get a page, and one byte more, tested below,
    // gets text with a reason.
    const CanvasContent atLimit = CanvasBuilder::makeOriginal(sized(40'000'000));
    const auto* page = std::get_if<CanvasContent::WordPage>(&atLimit.body);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->source->data.size(), 40'000'000u);
    // The page carries a complete text canvas with it, so there is something to show if the page
    // can't be used.
    EXPECT_TRUE(std::holds_alternative<CanvasContent::Text>(page->source->fallback.body));
    EXPECT_EQ(page->source->fallback.pageWidth, 468);  // not a package: no page size of its own
    // Keyed by segment id, this holds the spans of the findings: here "Jane Doe", the first 8
    // characters of segment 1.
    EXPECT_EQ(page->source->required.at(1), (std::vector<Span>{Span{0, 8}}));
    EXPECT_EQ(atLimit.marks.size(), 1u);
    EXPECT_EQ(atLimit.key, "original-K-1");

    const CanvasContent over = CanvasBuilder::makeOriginal(sized(40'000'001));
    EXPECT_TRUE(std::holds_alternative<CanvasContent::Text>(over.body));
    EXPECT_EQ(over.wordPageReason, "the file is larger than 40 MB");

    // Grown since it was opened: its bytes are not what was scanned.
    CanvasBuilder::OriginalInput changed = sized(1000);
    // One byte of growth is enough to differ from the stamp, so the check does not hang on how
    // finely the file system records times.
    fs::resize_file(file, 1001);
    const CanvasContent stale = CanvasBuilder::makeOriginal(changed);
    EXPECT_TRUE(std::holds_alternative<CanvasContent::Text>(stale.body));
    EXPECT_EQ(stale.wordPageReason, std::string(CanvasBuilder::fileChangedReason));

    // OpenDocument text never gets a Word page.
    const fs::path odt = scratch.path / "note.odt";
    writeBytes(odt, officetest::toBytes("x"));
    const CanvasContent open = CanvasBuilder::makeOriginal(input(odt, segments, findings));
    EXPECT_TRUE(std::holds_alternative<CanvasContent::Text>(open.body));
    // "x" is not a package and has no page size to read, but the text still gets the default page
    // width.
    EXPECT_EQ(open.pageWidth, 468);
}

TEST(CanvasBuilder, AnOutlineWithATableGivesOneTable) {
    testing::ScratchFolder scratch;
    const Tarnwick tarnwick = PlatformSupport::assemble(nullptr, PlatformSupport::formats());
    const auto built = [&](const std::string& name, const std::string& text) {
        const fs::path file = scratch.path / name;
        writeBytes(file, officetest::toBytes(text));
        const auto document = tarnwick.open(file);
        auto scan = std::make_shared<ScanResult>();
        // The scan is filled straight from the document's segments, as layout and grid are what
        // decide the outcome here.
        scan->segments = SharedSegments(document->segments());
        CanvasBuilder::OriginalInput in{file, scan, document->contextLayout(), document->sheetGrid(),
                                        DocumentBox::make(document), "original-T-1"};
        return CanvasBuilder::makeOriginal(in);
    };
    const CanvasContent table = built("people.csv", "name,city\nJane Doe,Leeds\nJohn Roe,York\n");
    const auto* tables = std::get_if<CanvasContent::Table>(&table.body);
    ASSERT_TRUE(tables);
    ASSERT_EQ(tables->tables.size(), 1u);
    ASSERT_EQ(tables->widths.size(), 1u);
    // There is one list of widths per table and one width per column, so the two must stay the
    // same length.
    EXPECT_EQ(tables->widths[0].size(), static_cast<std::size_t>(tables->tables[0].columnCount));
    EXPECT_FALSE(tables->texts.empty());
    // The same path with plain text has no table to show and stays text.
    EXPECT_TRUE(std::holds_alternative<CanvasContent::Text>(built("notes.txt", "Jane Doe\nlives in Leeds\n").body));
}

TEST(CanvasBuilder, MaskedTextShowsItsPlaceholdersAndAnUnreadableCopyAMessage) {
    testing::ScratchFolder scratch;
    const Tarnwick tarnwick = PlatformSupport::assemble(nullptr, PlatformSupport::formats());
    const fs::path copy = scratch.path / "letter.tarned.txt";
    writeBytes(copy, officetest::toBytes("Dear [PERSON_1], see [EMAIL_1] and [PERSON_2].\n"));
    // [PERSON_2] is in the copy but not in this list, so it must be left unmarked.
    const CanvasContent masked = CanvasBuilder::makeMasked(copy, tarnwick, {u"[PERSON_1]", u"[EMAIL_1]"}, "masked-k");
    ASSERT_TRUE(std::holds_alternative<CanvasContent::Text>(masked.body));
    EXPECT_TRUE(masked.marks.empty());
    EXPECT_EQ(masked.key, "masked-k");
    ASSERT_EQ(masked.placeholders.size(), 1u);
    // "Dear " puts the first placeholder at 5 with length 10; ", see " adds 6 more, so the second
    // starts at 21 with length 9.
    EXPECT_EQ(masked.placeholders.begin()->second, (std::vector<Span>{Span{5, 10}, Span{21, 9}}));

    const fs::path odd = scratch.path / "letter.tarned.unknownformat";
    writeBytes(odd, officetest::toBytes("x"));
    const CanvasContent refused = CanvasBuilder::makeMasked(odd, tarnwick, {}, "masked-odd");
    const auto* message = std::get_if<CanvasContent::Message>(&refused.body);
    ASSERT_TRUE(message);
    EXPECT_TRUE(message->text.starts_with("The masked copy can't be shown here: ")) << message->text;
    // Longer than the prefix means that a reason follows it.
    EXPECT_GT(message->text.size(), std::string(CanvasBuilder::maskedUnreadablePrefix).size());
    EXPECT_EQ(refused.key, "masked-odd");

    // This file is never written, so the PDF body must come from the path alone, without reading
    // the copy.
    const fs::path pdf = scratch.path / "scan.tarned.pdf";
    const CanvasContent picture = CanvasBuilder::makeMasked(pdf, tarnwick, {u"[PERSON_1]"}, "masked-pdf");
    ASSERT_TRUE(std::holds_alternative<CanvasContent::Pdf>(picture.body));
    EXPECT_EQ(std::get<CanvasContent::Pdf>(picture.body).file, pdf);
}

}  // namespace
}  // namespace tarnwick
