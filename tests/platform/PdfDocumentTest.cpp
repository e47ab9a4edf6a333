// The PDF document: page geometry, text-layer lines and their boxes on the page picture (also on
// turned and cropped pages), form fields and notes, recognition of scanned pages and its
// failures, and encrypted files.

#include "platform/pdf/PdfDocument.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "PdfFixtures.hpp"
#include "core/document/Unicode.hpp"
#include "platform/recognition/TesseractRecognizer.hpp"

namespace tarnwick {
namespace {

using fixtures::HandPage;

// This recogniser succeeds with no lines, so a page handed to it gains no text and reports no
// failure. Tests that use it judge the text layer alone.
TextRecognition::Recognizer noText() {
    return [](std::shared_ptr<const Raster>, const TextRecognition::Run&) { return std::vector<GeometricLine>{}; };
}
// The 5 is the time limit in seconds; the time-out test passes 0.3 in the same place.
const TextRecognition noRecognition{5, noText()};

std::string utf8(const std::u16string& text) { return unicode::toUtf8(text); }

// The index is a position in segments(), not a page number: a page that yields no text has no
// segment. at() throws on a position past the end, which fails the test instead of reading stray
// memory.
std::string pageText(const MaskableDocument& document, std::size_t segment) {
    return utf8(document.segments().at(segment).text);
}

// Dark means mostly opaque with a mean channel value below 128: grey 127 sums to 381 and counts,
// grey 128 sums to 384 and does not. The bytes are promoted to int before the addition, so the sum
// cannot wrap.
bool dark(std::uint32_t pixel) {
    std::uint8_t r, g, b, a;
    Raster::unpack(pixel, r, g, b, a);
    return a > 128 && r + g + b < 3 * 128;
}

// Dark pixels of the picture inside `rect` (pixels, bottom-left origin).
int darkInside(const Raster& picture, const PixelRect& rect) {
    int count = 0;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            // Rows are stored from the top while rectangles count from the bottom, so y is
            // flipped, and the pixel's centre is tested: row 0 of a 1584-pixel picture lies at
            // 1583.5.
            const double px = x + 0.5, py = picture.height - y - 0.5;
            // The left and bottom edges are inside and the right and top ones outside, so two
            // rectangles that share an edge do not both count a pixel.
            if (px >= rect.minX() && px < rect.maxX() && py >= rect.minY() && py < rect.maxY() && dark(picture.row(y)[x]))
                ++count;
        }
    return count;
}

// Dark pixels of the picture that no line of the page covers (lines grown by `margin`).
int darkOutsideLines(const Raster& picture, const GeometricPage& page, double margin) {
    int count = 0;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            // Light pixels are dropped before the loop over the lines, which then runs for ink
            // alone.
            if (!dark(picture.row(y)[x])) continue;
            const double px = x + 0.5, py = picture.height - y - 0.5;
            bool covered = false;
            for (const auto& line : page.lines) {
                // A negative inset grows the rectangle on each side, so soft glyph edges just past
                // a line's bounds do not count as uncovered.
                const PixelRect r = line.bounds.insetBy(-margin);
                covered = covered || (px >= r.minX() && px < r.maxX() && py >= r.minY() && py < r.maxY());
            }
            if (!covered) ++count;
        }
    return count;
}

// Returns the smallest rectangle around the non-empty ones, or the null rectangle if there are
// none.
PixelRect unionOf(const std::vector<PixelRect>& rects) {
    PixelRect all = PixelRect::null();
    for (const auto& r : rects) {
        // An empty rectangle still has coordinates, and including it could stretch the union to a
        // place where nothing lies.
        if (r.isEmpty()) continue;
        // The first real rectangle replaces the null start value, whose own coordinates must not
        // enter the minimum and maximum.
        if (all.isNull()) {
            all = r;
            continue;
        }
        const double x = std::min(all.minX(), r.minX()), y = std::min(all.minY(), r.minY());
        // The constructor takes an origin and a size, so the far edges are turned back into width
        // and height.
        all = PixelRect(x, y, std::max(all.maxX(), r.maxX()) - x, std::max(all.maxY(), r.maxY()) - y);
    }
    return all;
}

// The process number keeps test programs running side by side from overwriting each other's files.
// Within one process the same name gives the same path again.
std::string tempPath(const std::string& name) { return testing::TempDir() + std::to_string(::getpid()) + "-" + name; }

// The stream is a temporary, so it is flushed and closed when the statement ends. The qpdf
// commands that open the file right afterwards depend on that.
void write(const std::string& path, const Bytes& data) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Stream-buffer iterators deliver raw bytes and skip no white space, which formatted reading would
// do. A file that cannot be opened gives an empty result.
Bytes read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The scale is at most 2 and falls for large pages: 3000 x 4000 points gets 1, making the longer
// side 4000 pixels. A side of 10000 points would need 0.4 for the same length, but the scale stops
// at 0.5 and the side becomes 5000.
TEST(PdfDocument, PageRasterKeepsTheLongerSideWithinTheBudgetAndTwoPixelsPerPoint) {
    struct Case {
        double width, height, scale;
        int pixelWidth, pixelHeight;
    };
    // The small sizes pin the rounding: 100.25 points at scale 2 is 200.5 and becomes 201 pixels,
    // while 0.2 points is 0.4 and still becomes 1, so a tiny page keeps at least one pixel each
    // way.
    for (const Case& c : std::vector<Case>{{612, 792, 2, 1224, 1584},
                                           {792, 612, 2, 1584, 1224},
                                           {3000, 4000, 1, 3000, 4000},
                                           {10000, 10000, 0.5, 5000, 5000},
                                           {0.5, 0.2, 2, 1, 1},
                                           {0.2, 0.2, 2, 1, 1},
                                           {100.25, 10, 2, 201, 20}}) {
        const PageRaster raster = PageRaster::make(c.width, c.height);
        EXPECT_EQ(raster.scale, c.scale) << c.width << " x " << c.height;
        EXPECT_EQ(raster.pixelWidth(), c.pixelWidth) << c.width << " x " << c.height;
        EXPECT_EQ(raster.pixelHeight(), c.pixelHeight) << c.width << " x " << c.height;
    }
}

// Rectangles laid out as poppler gives them: points, top-left origin, one per code point.
std::vector<ShownRect> rowOfRects(std::size_t count, double top, double width = 10, double height = 12) {
    std::vector<ShownRect> rects;
    // Neighbours share an edge: with the default width, three rectangles run from 10 to 20, 20 to
    // 30 and 30 to 40 points.
    for (std::size_t i = 0; i < count; ++i)
        rects.push_back({10 + width * static_cast<double>(i), top, 10 + width * static_cast<double>(i + 1), top + height});
    return rects;
}

// The three visible characters are counted over the whole page, not per line. One-letter lines
// therefore survive when the page has enough in total, and a page below the limit yields no lines
// at all.
TEST(PdfDocument, TextLayerLinesAreCutAtLineEndsAndNeedThreeVisibleCharacters) {
    const PageRaster raster = PageRaster::make(200, 100);  // 2 pixels per point
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    // A carriage return with its line feed ends one line, and a lone one ends a line too. Blank
    // lines disappear, but a kept line keeps its outer spaces, as " a " shows.
    for (const Case& c : std::vector<Case>{
             {"ab\r\ncd\re\n\n  \t\nfg", {"ab", "cd", "e", "fg"}},
             {" a \n b \n", {}},
             {" a \n b \nc", {" a ", " b ", "c"}},
             {"e\xCC\x81 \xC3\xA9\n", {}},  // two perceived characters, three code points
             {"x\fy\xE2\x80\xA8z\xE2\x80\xA9w", {"x", "y", "z", "w"}},
         }) {
        // Bytes of the form 10xxxxxx continue a character, so counting the others counts code
        // points, line ends included. The accented sample has 7 bytes but 5 code points, and needs
        // 5 rectangles to match.
        const auto points = static_cast<std::size_t>(std::count_if(c.text.begin(), c.text.end(), [](char b) { return (b & 0xC0) != 0x80; }));
        const auto lines = textLayerLines(c.text, rowOfRects(points, 20), raster);
        std::vector<std::string> texts;
        for (const auto& line : lines) texts.push_back(utf8(line.text));
        EXPECT_EQ(texts, c.lines) << c.text;
    }
}

// Replacement works byte by byte, not sequence by sequence: the encoded surrogate ED A0 80 becomes
// three U+FFFD. A zero byte is replaced as well, although it is valid UTF-8.
TEST(PdfDocument, TextLayerBytesOutsideUtf8AreOneReplacementCharacterEach) {
    const PageRaster raster = PageRaster::make(200, 100);
    struct Case {
        std::string bytes;
        std::u16string text;
    };
    // The literals are split because a hex escape takes in every hex digit that follows: without
    // the break, "\xA9" and "b" would merge into one escape. The sample with a zero byte passes
    // its length, or the string would end there.
    for (const Case& c : std::vector<Case>{
             {"a\xC3\xA9" "b\xE2\x82\xAC" "c\xF0\x9F\x98\x80" "d", u"a\u00E9b\u20ACc\U0001F600d"},
             {"ab\xC0\x80" "c", u"ab\uFFFD\uFFFDc"},                  // overlong
             {"ab\xED\xA0\x80" "c", u"ab\uFFFD\uFFFD\uFFFDc"},        // a surrogate
             {"ab\xF4\x90\x80\x80" "c", u"ab\uFFFD\uFFFD\uFFFD\uFFFDc"},  // above U+10FFFF
             {"ab\x80\xBF" "c", u"ab\uFFFD\uFFFDc"},                   // continuations alone
             {std::string("ab\0c", 4), u"ab\uFFFDc"},
             {"abc\xE2\x82", u"abc\uFFFD\uFFFD"},                      // cut off at the end
         }) {
        // No rectangles are passed, since a count that does not match the text costs the boxes but
        // not the text. Each sample holds a, b and c, which is enough visible characters for the
        // page to give a line.
        const auto lines = textLayerLines(c.bytes, {}, raster);
        ASSERT_EQ(lines.size(), 1u) << c.bytes;
        EXPECT_EQ(lines[0].text, c.text) << c.bytes;
    }
}

TEST(PdfDocument, TextBoxesFollowTheCharactersAndSplitAtVisualLines) {
    const PageRaster raster = PageRaster::make(200, 100);
    // "abcdef" with "def" wrapped under "abc" by the layout, though in one piece of text.
    std::vector<ShownRect> rects = rowOfRects(3, 20);
    // The second row starts again at x = 10, 20 points lower, as wrapped text does.
    for (const auto& r : rowOfRects(3, 40)) rects.push_back(r);
    const auto lines = textLayerLines("abcdef", rects, raster);
    // The wrap alone does not cut the text: without a line-end character it stays one line, and
    // just its boxes are split.
    ASSERT_EQ(lines.size(), 1u);
    // y is flipped: the first row's top at 20 points is 200 - 40 = 160 pixels up.
    EXPECT_EQ(lines[0].boxes(Span{1, 1}), (std::vector<PixelRect>{PixelRect(40, 136, 20, 24)}));
    // The span is "bcd". "b" and "c" merge into one box from 20 to 40 points across, or 40 to 80
    // pixels. "d" lies 40 to 52 points down, so its lower edge is 200 - 104 = 96.
    EXPECT_EQ(lines[0].boxes(Span{1, 3}), (std::vector<PixelRect>{PixelRect(40, 136, 40, 24), PixelRect(20, 96, 20, 24)}));
    // The bounds enclose both rows: from 20 to 80 pixels across and from 96 to 160 up.
    EXPECT_EQ(lines[0].bounds, PixelRect(20, 96, 60, 64));
    // Rectangles that do not match the text place nothing: the page falls back to painting whole.
    const auto unplaced = textLayerLines("abcdef", rowOfRects(5, 20), raster);
    ASSERT_EQ(unplaced.size(), 1u);
    // Five rectangles for six code points leave no way to tell which one is missing, so no letter
    // gets a box.
    EXPECT_TRUE(unplaced[0].boxes(Span{0, 3}).empty());
    EXPECT_TRUE(unplaced[0].bounds.isEmpty());
    GeometricPage page{unplaced, raster.pixelBounds()};
    // A masked span without boxes claims the whole 400 x 200 picture. Returning nothing instead
    // would leave the text visible in the output.
    EXPECT_EQ(page.boxes(std::vector<Replacement>{Replacement{Span{0, 3}, u"[X]"}}, 0), std::vector<PixelRect>{raster.pixelBounds()});
}

// The ligature is one code point with one rectangle but becomes three letters of text, so letters
// and rectangles no longer pair up one to one: "office" has six letters and four rectangles.
TEST(PdfDocument, LigaturesAreSpelledOutWithTheirRectangleSplitAlongTheText) {
    const PageRaster raster = PageRaster::make(200, 100);
    // "oﬃce" across the page, and the same down the page (a page turned by 90 degrees).
    const std::string office = "o\xEF\xAC\x83" "ce";
    std::vector<ShownRect> across = {{10, 20, 20, 32}, {20, 20, 50, 32}, {50, 20, 60, 32}, {60, 20, 70, 32}};
    std::vector<ShownRect> down = {{10, 20, 22, 30}, {10, 30, 22, 60}, {10, 60, 22, 70}, {10, 70, 22, 80}};
    // Spelling out does not depend on placement, so the text is checked first without rectangles.
    const auto lines = textLayerLines(office + "\n" + office, {}, raster);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(utf8(lines[0].text), "office");
    std::vector<ShownRect> both = across;
    // The newline is a code point and needs a rectangle of its own. With it the count is 4 + 1 + 4
    // = 9; without it the counts would differ and neither word would be placed.
    both.push_back({70, 20, 70, 32});  // the line end
    both.insert(both.end(), down.begin(), down.end());
    const auto placed = textLayerLines(office + "\n" + office, both, raster);
    ASSERT_EQ(placed.size(), 2u);
    // "ffi" covers 20 to 50 points: "i" is its last third across, its lowest third down.
    EXPECT_EQ(placed[0].boxes(Span{3, 1}), (std::vector<PixelRect>{PixelRect(80, 136, 20, 24)}));
    // Down the page the ligature runs from 30 to 60 points. Its "i" takes 50 to 60, which puts the
    // lower edge at 200 - 120 = 80 pixels.
    EXPECT_EQ(placed[1].boxes(Span{3, 1}), (std::vector<PixelRect>{PixelRect(20, 80, 24, 20)}));
    EXPECT_EQ(placed[1].boxes(Span{1, 1}), (std::vector<PixelRect>{PixelRect(20, 120, 24, 20)}));
}

TEST(PdfDocument, LigaturesInAFileAreSpelledOut) {
    // "X" reads as U+FB03 (ffi) through the font's ToUnicode map.
    HandPage page;
    page.content = "BT /F1 24 Tf 100 600 Td (Our oXce opens at nine) Tj ET\n";
    // Codes 20 to 57 and 59 to 7E stand for themselves. Code 58, the letter X, is left out of both
    // ranges and mapped on its own, so the other letters read normally.
    page.toUnicode =
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Ligature def\n"
        "1 begincodespacerange <00> <FF> endcodespacerange\n"
        "2 beginbfrange <20> <57> <0020> <59> <7E> <0059> endbfrange\n1 beginbfchar <58> <FB03> endbfchar\n"
        "endcmap CMapName currentdict /CMap defineresource pop end end";
    const auto document = PdfFormat(noRecognition).open(fixtures::handWrittenPdf({page}), "pdf");
    EXPECT_EQ(pageText(*document, 0), "Our office opens at nine");
    // The cast to a reference throws if the format returned another kind of document, so a wrong
    // type fails the test here.
    const auto& line = dynamic_cast<const PdfMaskableDocument&>(*document).page(0)->lines.at(0);
    // The three letters share the ligature's rectangle in thirds, left to right.
    const auto f = line.boxes(Span{5, 1}), i = line.boxes(Span{7, 1}), all = line.boxes(Span{5, 3});
    ASSERT_EQ(f.size(), 1u);
    ASSERT_EQ(i.size(), 1u);
    ASSERT_EQ(all.size(), 1u);
    // In "Our office" the ligature's letters are units 5 to 7. Each must take a third of the
    // width, the first starting at the left edge and the last ending at the right one.
    EXPECT_NEAR(f[0].width, all[0].width / 3, 0.01);
    EXPECT_NEAR(f[0].minX(), all[0].minX(), 0.01);
    EXPECT_NEAR(i[0].maxX(), all[0].maxX(), 0.01);
}

// The share of bad characters among the visible ones decides: three private-use characters beside
// "ab" make the text unreadable, two beside "abc" do not, and a single U+FFFD after a word is
// tolerated.
TEST(PdfDocument, TextOfPrivateUseOrReplacementCharactersIsUnreadable) {
    // The lines carry text alone; bounds and boxes stay empty because the judgement needs neither.
    auto lines = [](std::u16string text) { return std::vector<GeometricLine>{GeometricLine{std::move(text), {}, {}}}; };
    EXPECT_TRUE(isUnreadableText(lines(u"\uE041\uE042\uE043 ab")));
    EXPECT_TRUE(isUnreadableText(lines(u"\uFFFD\uFFFD\uFFFD \U000F0001")));
    EXPECT_FALSE(isUnreadableText(lines(u"\uE041\uE042 abc")));
    EXPECT_FALSE(isUnreadableText(lines(u"Invoice \uFFFD")));
}

// A two-page letter with a name, a phone number and an IBAN.
Bytes letter() {
    // After each text come its left edge, its baseline measured from the top, and the type size,
    // in points. The encryption test reuses this letter and relies on its two pages and the name
    // on the first.
    return fixtures::cairoPdf({fixtures::typedPage({{"Dear Johanna Kowalczyk,", 72, 100, 14},
                                                    {"please call me on +44 20 7946 0958 about the transfer.", 72, 130, 14},
                                                    {"The weather was lovely.", 72, 160, 14}}),
                               fixtures::typedPage({{"Pay to DE89 3704 0044 0532 0130 00 by Friday.", 72, 100, 14},
                                                    {"Kind regards, Tomasz Wiśniewski", 72, 130, 14}})});
}

TEST(PdfDocument, TypedLetterGivesOneSegmentPerPageWithRegionsOnTheWords) {
    const PdfFormat format(noRecognition);
    EXPECT_EQ(format.identifier(), "pdf");
    const auto document = format.open(letter(), "pdf");
    const auto& pdf = dynamic_cast<const PdfMaskableDocument&>(*document);
    ASSERT_EQ(document->segments().size(), 2u);
    // Ids count pages from 0, whereas the location shown to people counts from 1.
    EXPECT_EQ(document->segments()[0].id, 0);
    EXPECT_EQ(document->segments()[1].id, 1);
    EXPECT_EQ(document->segments()[0].location, u"Page 1");
    EXPECT_EQ(document->segments()[1].location, u"Page 2");
    EXPECT_EQ(pageText(*document, 0),
              "Dear Johanna Kowalczyk,\nplease call me on +44 20 7946 0958 about the transfer.\nThe weather was lovely.");
    EXPECT_NE(pageText(*document, 1).find("Tomasz Wiśniewski"), std::string::npos);
    // The picture warning is present even when the whole document was read and nothing is left
    // unchecked.
    EXPECT_EQ(document->warnings(), std::vector<std::string>{PdfMaskableDocument::pictureWarning});
    EXPECT_FALSE(document->uncheckedContent());
    EXPECT_EQ(pdf.raster(0).pixelWidth(), 1224);
    EXPECT_EQ(pdf.raster(0).pixelHeight(), 1584);

    // Every drawn mark lies on a line, and the name's region is where it is drawn.
    const auto picture = pdf.drawPage(0);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 1224);
    // Ink outside the lines would be text that no mask could reach, so the count must be exactly
    // zero within the 2-pixel margin.
    EXPECT_EQ(darkOutsideLines(*picture, *pdf.page(0), 2), 0);
    // find() gives a byte offset while spans count UTF-16 units. The two agree here because the
    // first page's text is pure ASCII.
    const auto name = pageText(*document, 0).find("Kowalczyk");
    // Regions are fractions of the page with y measured from the top, unlike the boxes further
    // down, which are pixels measured from the bottom.
    const auto regions = pdf.pageRegions(0, Span{static_cast<std::int64_t>(name), 9});
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].page, 0);
    // Baseline at 100 points of 792 from the top; 14-point type.
    EXPECT_NEAR(regions[0].y + regions[0].height, 100.0 / 792, 6.0 / 792);
    EXPECT_NEAR(regions[0].height, 14.0 / 792, 5.0 / 792);
    const auto boxes = pdf.page(0)->boxes(std::vector<Replacement>{Replacement{Span{static_cast<std::int64_t>(name), 9}, u"[PERSON_1]"}}, 0);
    ASSERT_EQ(boxes.size(), 1u);
    const PixelRect nameBox = boxes[0];
    EXPECT_GT(darkInside(*picture, nameBox), 500);
    // "Johanna" just left of it is not in the box.
    const auto first = pageText(*document, 0).find("Johanna");
    const auto johanna = pdf.page(0)->boxes(std::vector<Replacement>{Replacement{Span{static_cast<std::int64_t>(first), 7}, u"[X]"}}, 0);
    ASSERT_EQ(johanna.size(), 1u);
    // Neighbouring words may share one pixel column from rounding, but no more, or masking one
    // would eat into the other.
    EXPECT_LE(johanna[0].maxX(), nameBox.minX() + 1);
    // A page index past the end gives no regions rather than an error.
    EXPECT_TRUE(pdf.pageRegions(5, Span{0, 3}).empty());
}

// A page with text, a filled two-line form field and a free-text note, turned and cropped.
HandPage turnedFormPage(int rotate) {
    HandPage page;
    page.width = 600;
    page.height = 800;
    // The box is left, bottom, right and top in points. It leaves 500 x 600 points visible, which
    // makes a picture of 1000 x 1200 pixels at scale 2.
    page.crop = std::array<double, 4>{50, 100, 550, 700};
    page.rotate = rotate;
    page.content = "BT /F1 24 Tf 100 600 Td (Patient record) Tj ET\nBT /F1 18 Tf 100 560 Td (Seen by Dr Oyelaran) Tj ET\n"
                   // Outside the crop box: never shown, never read.
                   "BT /F1 18 Tf 100 740 Td (Hidden above) Tj ET\n";
    // The carriage return makes the field value two lines; in the page text it must turn into a
    // blank.
    page.fields.push_back({"name", "Anna\rKowalska", {100, 200, 300, 240}});
    page.notes.push_back({"Call Pieter back", {300, 400, 450, 430}});
    return page;
}

TEST(PdfDocument, TurnedAndCroppedPagesPlaceTextFieldsAndNotesOnTheirPicture) {
    // -90 and 450 are the same turns as 270 and 90, and check that angles outside 0 to 359 are
    // normalised.
    for (int rotate : {0, 90, 180, 270, -90, 450}) {
        SCOPED_TRACE(rotate);
        const auto document = PdfFormat(noRecognition).open(fixtures::handWrittenPdf({turnedFormPage(rotate)}), "pdf");
        const auto& pdf = dynamic_cast<const PdfMaskableDocument&>(*document);
        // The remainder keeps the sign in C++, so 360 is added before the second one: -90 becomes
        // 270, and 270 % 180 is 90, a sideways page.
        const bool turned = ((rotate % 360) + 360) % 360 % 180 != 0;
        EXPECT_EQ(pdf.raster(0).pixelWidth(), turned ? 1200 : 1000);
        EXPECT_EQ(pdf.raster(0).pixelHeight(), turned ? 1000 : 1200);
        ASSERT_EQ(document->segments().size(), 1u);
        // The field's two lines become one; the field and the note follow the text (in poppler's
        // reading order, which on some turned pages starts at the lower line).
        const std::string text = pageText(*document, 0);
        EXPECT_TRUE(text == "Patient record\nSeen by Dr Oyelaran\nAnna Kowalska\nCall Pieter back" ||
                    text == "Seen by Dr Oyelaran\nPatient record\nAnna Kowalska\nCall Pieter back")
            << text;
        const auto picture = pdf.drawPage(0);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->width, pdf.raster(0).pixelWidth());
        const GeometricPage& page = *pdf.page(0);
        // Two typed lines, the field and the note make four; a fifth would mean the text outside
        // the crop box had been read.
        ASSERT_EQ(page.lines.size(), 4u);
        // Everything drawn is covered by some line, and every line covers something drawn.
        EXPECT_EQ(darkOutsideLines(*picture, page, 3), 0);
        for (const auto& line : page.lines) EXPECT_GT(darkInside(*picture, line.bounds), 100) << utf8(line.text);
        // A field is boxed whole whatever part of it is masked.
        const auto fieldStart = static_cast<std::int64_t>(page.lineStarts()[2]);
        // The span is "Kowalska", 5 units into the field and 8 long, yet the expected box is the
        // line's full bounds.
        EXPECT_EQ(page.boxes(std::vector<Replacement>{Replacement{Span{fieldStart + 5, 8}, u"[PERSON_1]"}}, 0), std::vector<PixelRect>{page.lines[2].bounds});
        // The doctor's name only: the boxes hold its ink and leave "Seen by Dr" clear.
        const auto start = static_cast<std::int64_t>(text.find("Seen by"));
        // "Seen by Dr " is 11 characters, so the name begins 11 units after the line's start; the
        // other span stops after 10, before the blank.
        const auto nameBoxes = page.boxes(std::vector<Replacement>{Replacement{Span{start + 11, 8}, u"[PERSON_2]"}}, 0);
        const auto restBoxes = page.boxes(std::vector<Replacement>{Replacement{Span{start, 10}, u"[X]"}}, 0);
        // The letters may come back as several boxes, so each group is joined before the ink is
        // counted and the overlap measured.
        const PixelRect name = unionOf(nameBoxes), rest = unionOf(restBoxes);
        EXPECT_GT(darkInside(*picture, name), 200);
        // A sliver of overlap below 30 square pixels is allowed, far less than a letter at this
        // size.
        EXPECT_TRUE(name.intersection(rest).isEmpty() || name.intersection(rest).width * name.intersection(rest).height < 30);
    }
}

TEST(PdfDocument, BrokenEmptyAndEncryptedFilesAreRefusedWithTheirMessages) {
    const PdfFormat format(noRecognition);
    const std::string text = "%PDF-1.7\nnot really";
    try {
        format.open(Bytes(text.begin(), text.end()), "pdf");
        // Reached just when open() did not throw; without it a file that opens by mistake would
        // pass unnoticed.
        ADD_FAILURE() << "opened";
    } catch (const DocumentError& error) {
        EXPECT_EQ(error, DocumentError::unreadable("not a valid PDF"));
    }
    const std::string plain = tempPath("plain.pdf"), locked = tempPath("locked.pdf"), owned = tempPath("owned.pdf");
    write(plain, letter());
    // qpdf must be installed. The arguments are the user password, the owner password and the key
    // length, and std::system waits, so the output is complete before it is read.
    ASSERT_EQ(std::system(("qpdf --encrypt secret owner 256 -- " + plain + " " + locked).c_str()), 0);
    ASSERT_EQ(std::system(("qpdf --encrypt '' owner 256 --print=none -- " + plain + " " + owned).c_str()), 0);
    try {
        format.open(read(locked), "pdf");
        ADD_FAILURE() << "opened";
    } catch (const DocumentError& error) {
        EXPECT_EQ(error, DocumentError::encrypted());
        EXPECT_EQ(error.errorDescription(), "This file is password-protected. Remove the password, then try again.");
    }
    const auto opened = format.open(read(owned), "pdf");
    // An owner password with a print restriction does not stop the reading: both pages and their
    // text must come through.
    ASSERT_EQ(opened->segments().size(), 2u);
    EXPECT_NE(pageText(*opened, 0).find("Johanna Kowalczyk"), std::string::npos);
    for (const auto& path : {plain, locked, owned}) std::remove(path.c_str());
}

// A recogniser that counts its calls and answers each with one line near the top of the page,
// or fails or stalls on the call asked.
struct ScriptedRecognizer {
    // Shared, so the copies held by the recogniser and the test read the same count, and atomic,
    // so it may be raised on another thread.
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    // Receives the call's number, counted from 1, and may throw to make that call fail.
    std::function<void(int)> onCall;
    // Calls count from 1, so 0 means that no call stalls.
    int stallOn = 0;
    TextRecognition::Recognizer recognizer() const {
        // The fields are captured by value, so the returned function can outlive this object.
        // Changing onCall or stallOn afterwards has no effect on a recogniser already made.
        return [calls = calls, onCall = onCall, stallOn = stallOn](std::shared_ptr<const Raster> picture,
                                                                   const TextRecognition::Run& run) {
            const int call = ++*calls;
            if (onCall) onCall(call);
            // The wait ends when the run is told to stop, so a stalling script needs a time limit
            // or it would hang. The line still returned afterwards comes too late and must not
            // appear in the document.
            if (call == stallOn)
                while (!run.stopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // The origin is at the bottom, so on a page 1584 pixels high the line spans 1384 to
            // 1424.
            const PixelRect where(100, picture->height - 200.0, 400, 40);
            return std::vector<GeometricLine>{
                GeometricLine{u"Scanned line " + unicode::decimal(call), where, [where](Span) { return std::vector<PixelRect>{where}; }}};
        };
    }
};

// The words are part of a picture, not of a text layer, so each page has to go through
// recognition.
Bytes scannedPdf(int pages) {
    std::vector<std::function<void(cairo_t*)>> drawn;
    for (int i = 0; i < pages; ++i)
        drawn.push_back(fixtures::scannedPage({{"Page " + std::to_string(i + 1) + " of the scan", 72, 100, 14}}, 612, 792, 50));
    return fixtures::cairoPdf(drawn);
}

TEST(PdfDocument, TimeOutOnPageTwoOfFiveListsPagesTwoToFiveWithoutTryingThemAgain) {
    ScriptedRecognizer stalling;
    stalling.stallOn = 2;
    // The limit of 0.3 seconds keeps the test quick and appears in the message as "0 s", since
    // whole seconds are shown.
    const auto document = PdfFormat(TextRecognition{0.3, stalling.recognizer()}).open(scannedPdf(5), "pdf");
    // One time-out ends recognition for the file: pages 3 to 5 are listed as unchecked without a
    // call, which spares the user a full wait for each.
    EXPECT_EQ(stalling.calls->load(), 2);
    const UncheckedContent expected = UncheckedContent::scannedPages({2, 3, 4, 5}, true, "no answer within 0 s");
    EXPECT_EQ(document->uncheckedContent(), expected);
    EXPECT_EQ(document->warnings(),
              (std::vector<std::string>{expected.summary, PdfMaskableDocument::pictureWarning,
                                        "1 page(s) had no text layer and were read with OCR. Check the result carefully."}));
    ASSERT_EQ(document->segments().size(), 1u);
    EXPECT_EQ(pageText(*document, 0), "Scanned line 1");

    // Other failures let later pages be tried; the last failure is reported.
    ScriptedRecognizer failing;
    failing.onCall = [](int call) {
        if (call == 2 || call == 4) throw TextRecognition::Failure::failed("broken " + std::to_string(call));
    };
    const auto mixed = PdfFormat(TextRecognition{5, failing.recognizer()}).open(scannedPdf(5), "pdf");
    // Unlike a time-out, a failed page does not stop the rest, so all five are tried.
    EXPECT_EQ(failing.calls->load(), 5);
    EXPECT_EQ(mixed->uncheckedContent(), UncheckedContent::scannedPages({2, 4}, false, "broken 4"));
    ASSERT_EQ(mixed->segments().size(), 3u);
    // Pages 1, 3 and 5 were read. The third segment has id 4, the page's index, so ids keep their
    // gaps and are not positions in the list.
    EXPECT_EQ(mixed->segments()[2].id, 4);
    EXPECT_EQ(mixed->warnings()[2], "3 page(s) had no text layer and were read with OCR. Check the result carefully.");
}

TEST(PdfDocument, PagesWithTwoVisibleCharactersAreRecognisedAndWithThreeAreNot) {
    // Blanks do not count: "a  b" has four characters but two visible ones and goes to
    // recognition, while "abc" reaches the limit.
    for (const auto& [shown, recognised] : std::vector<std::pair<std::string, bool>>{{"a  b", true}, {"abc", false}}) {
        ScriptedRecognizer reader;
        HandPage page;
        page.content = "BT /F1 24 Tf 100 600 Td (" + shown + ") Tj ET\n";
        const auto document = PdfFormat(TextRecognition{5, reader.recognizer()}).open(fixtures::handWrittenPdf({page}), "pdf");
        EXPECT_EQ(reader.calls->load(), recognised ? 1 : 0) << shown;
        // The recognised line replaces the two stray characters instead of being added to them.
        EXPECT_EQ(pageText(*document, 0), recognised ? "Scanned line 1" : shown);
    }
}

TEST(PdfDocument, TextWithoutUsableUnicodeAndLargePicturesOnTypedPagesAreRecognisedToo) {
    // Shows "Mr Okafor" but its ToUnicode map says private-use characters.
    HandPage garbled;
    garbled.content = "BT /F1 24 Tf 100 600 Td (Mr Okafor) Tj ET\n";
    // Codes 21 to 7E map to U+E021 onwards, so "M", code 4D, reads as U+E04D. The page looks
    // normal when drawn, but its text layer is useless.
    garbled.toUnicode =
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Garbled def\n"
        "1 begincodespacerange <00> <FF> endcodespacerange\n"
        "1 beginbfrange <21> <7E> <E021> endbfrange\nendcmap CMapName currentdict /CMap defineresource pop end end";
    // A typed line above a photo that covers half the page.
    const Bytes photo = fixtures::cairoPdf({[](cairo_t* cr) {
        fixtures::typedPage({{"Identity check for the account", 72, 60, 14}})(cr);
        fixtures::scannedPage({{"Passport of Ingrid Solberg", 100, 300, 14}}, 612, 400, 50)(cr);
    }});
    ScriptedRecognizer reader;
    const TextRecognition recognition{5, reader.recognizer()};
    const auto read = PdfFormat(recognition).open(fixtures::handWrittenPdf({garbled}), "pdf");
    EXPECT_EQ(pageText(*read, 0), "Scanned line 1");
    const auto mixed = PdfFormat(recognition).open(photo, "pdf");
    // The number is 2 because the same recogniser already read the garbled page, and its counter
    // runs on across documents.
    EXPECT_EQ(pageText(*mixed, 0), "Identity check for the account\nScanned line 2");
    // A recognised line over the text layer's own words is not added twice.
    ScriptedRecognizer overlapping;
    const TextRecognition::Recognizer onText = [](std::shared_ptr<const Raster>, const TextRecognition::Run&) {
        // The box spans 90 to 130 pixels from the top, or 45 to 65 points, and so covers the typed
        // line.
        const PixelRect where(150, 1584 - 130, 300, 40);  // over the typed line at 60 points from the top
        return std::vector<GeometricLine>{GeometricLine{u"Identity check", where, {}}};
    };
    EXPECT_EQ(pageText(*PdfFormat(TextRecognition{5, onText}).open(photo, "pdf"), 0), "Identity check for the account");
    // Without recognition such pages are listed unchecked, and the typed text is still read.
    const auto unavailable =
        PdfFormat(TextRecognition{5, TextRecognition::alwaysFailing("no recognition data")}).open(photo, "pdf");
    // A page with a large picture counts as unchecked even though it has typed text, since words
    // inside the picture may have been missed. The false marks a failure other than a time-out.
    EXPECT_EQ(unavailable->uncheckedContent(), UncheckedContent::scannedPages({1}, false, "no recognition data"));
    EXPECT_EQ(pageText(*unavailable, 0), "Identity check for the account");
}

// This runs the real engine, which needs its language data installed. The limit is a generous 60
// seconds, so a slow machine does not turn into a failure.
TEST(PdfDocument, ScannedPageIsReadByTesseract) {
    const Bytes scan = fixtures::cairoPdf({fixtures::scannedPage({{"Invoice for Margarethe Lindqvist", 72, 120, 20}})});
    const auto document = PdfFormat(TextRecognition{60, tesseractRecognizer()}).open(scan, "pdf");
    ASSERT_EQ(document->segments().size(), 1u);
    EXPECT_NE(pageText(*document, 0).find("Margarethe Lindqvist"), std::string::npos) << pageText(*document, 0);
    EXPECT_EQ(document->warnings().back(), "1 page(s) had no text layer and were read with OCR. Check the result carefully.");
    const auto& pdf = dynamic_cast<const PdfMaskableDocument&>(*document);
    const auto picture = pdf.drawPage(0);
    ASSERT_TRUE(picture);
    const auto start = static_cast<std::int64_t>(pageText(*document, 0).find("Margarethe"));
    const auto boxes = pdf.page(0)->boxes(std::vector<Replacement>{Replacement{Span{start, 10}, u"[PERSON_1]"}}, 0);
    // Ink under the boxes shows that the engine's positions and the drawn page share one
    // coordinate system; a missing flip of y would land on blank paper.
    EXPECT_GT(darkInside(*picture, unionOf(boxes)), 300);
}

TEST(PdfDocument, HugePagesAreNotDrawn) {
    // At the smallest scale of 0.5 pixels per point this would be 225 megapixels.
    HandPage huge;
    huge.width = 30000;
    huge.height = 30000;
    huge.content = "BT /F1 240 Tf 100 600 Td (Huge page text) Tj ET\n";
    const auto document = PdfFormat(noRecognition).open(fixtures::handWrittenPdf({huge}), "pdf");
    const auto& pdf = dynamic_cast<const PdfMaskableDocument&>(*document);
    EXPECT_EQ(pdf.raster(0).scale, 0.5);
    // 30000 points at 0.5 is 15000 pixels a side, and 15000 x 15000 is 225,000,000.
    EXPECT_EQ(pdf.raster(0).pixelCount(), 225'000'000u);
    EXPECT_FALSE(pdf.drawPage(0));
    // Refusing to draw does not affect reading, so the text of such a page can still be searched.
    EXPECT_EQ(pageText(*document, 0), "Huge page text");
}

}  // namespace
}  // namespace tarnwick
