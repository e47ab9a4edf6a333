// The PDF picture writer: files qpdf finds clean, whose pictures, page sizes and hidden text the
// poppler tools read back exactly, with no document information; pages streamed to the sink as
// they come; and numbers that cannot be written kept out of the file.

#include "platform/pdf/PdfPictureWriter.hpp"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <regex>
#include <sstream>

#include "core/document/Unicode.hpp"
#include "platform/image/ImageCodecs.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// Builds small PDFs in memory through PdfPictureWriter, saves them to temporary files and lets
// command-line tools judge them. The path is pages to `written`, bytes to `PdfFile`, and its
// quoted path into a shell command for `run`, whose exit status, output and error text come back
// in a ToolRun. Text checks pass both the tool's output and the expected lines through `words`, so
// layout whitespace does not matter. Tests that need the tools skip themselves when one is absent;
// the refusal and streaming tests work on the writer and its bytes alone. A writer takes its pages
// first and `finish` last, and nothing may be added after that.
struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// The command goes through the shell with its error stream sent to a file, because popen gives
// back only one stream. The file name depends on the process alone, so two calls must not overlap;
// each one removes the file before it returns.
ToolRun run(const std::string& command) {
    const std::string errors = testing::TempDir() + "pdf-tool-" + std::to_string(::getpid()) + ".err";
    ToolRun result;
    if (FILE* pipe = ::popen((command + " 2>'" + errors + "'").c_str(), "r")) {
        char buffer[4096];
        // Appending by count keeps zero bytes in the output. The pipe is drained before pclose,
        // since a tool blocked on a full pipe would never exit.
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.out.append(buffer, n);
        const int status = ::pclose(pipe);
        // A tool ended by a signal has no exit code and stays at -1, as does a pipe that could not
        // be opened, so neither can pass for success.
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::ifstream in(errors, std::ios::binary);
    result.err.assign(std::istreambuf_iterator<char>(in), {});
    fs::remove(errors);
    return result;
}

// `command -v` is answered by the shell itself, so the tool is looked up without being run.
bool have(const std::string& tool) { return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0; }

// GTEST_SKIP returns from the function it stands in, so this has to be used directly in a test
// body; inside a helper it would leave only the helper.
#define REQUIRE_TOOLS()                                                                     \
    if (!have("qpdf") || !have("pdftotext") || !have("pdfimages") || !have("pdfinfo") ||   \
        !have("pdftoppm"))                                                                 \
    GTEST_SKIP() << "qpdf and poppler-utils are needed to read the written PDF back"

// Red grows with x and green with y, and the casts wrap at 256: row 86 gives 258, stored as 2. The
// pattern only has to be a real colour picture, as the tests compare sizes and bytes, not pixel
// values.
std::string rgbJpeg(int width, int height) {
    Raster raster(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            raster.row(y)[x] = Raster::pack(static_cast<std::uint8_t>(x * 2), static_cast<std::uint8_t>(y * 3), 90, 255);
    const Bytes bytes = codec::encodeJpeg(raster);
    return {bytes.begin(), bytes.end()};
}

// The project's encoder writes colour only; a grey picture is written with libjpeg here.
std::string greyJpeg(int width, int height) {
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    // The error handler has to be in place before jpeg_create_compress, which already reports its
    // problems through it.
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Starting from a null buffer and size zero makes libjpeg allocate the output itself and
    // enlarge it as needed. The caller then owns it and releases it with free.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    // The defaults are chosen from the input colour space, so that field is set first; grey input
    // gives a file with one component.
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row(static_cast<std::size_t>(width));
    while (info.next_scanline < info.image_height) {
        // A diagonal ramp that starts again when x plus the row reaches 64, as 64 * 4 = 256 wraps
        // to 0. `next_scanline` is moved on by jpeg_write_scanlines, which is what ends the outer
        // loop.
        for (int x = 0; x < width; ++x) row[x] = static_cast<unsigned char>((x + info.next_scanline) * 4);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // `buffer` and `size` are final only after jpeg_finish_compress, and the bytes are copied out
    // before the buffer is freed.
    std::string out(reinterpret_cast<char*>(buffer), size);
    std::free(buffer);
    return out;
}

// Runs the whole life of a writer: pages in order, then `finish`, which a readable file needs even
// when there are no pages. The sink appends to `out`, declared before the writer so that it
// outlives it.
std::string written(const std::vector<PdfPicturePage>& pages) {
    std::string out;
    PdfPictureWriter writer([&](std::string_view bytes) { out += bytes; });
    for (const auto& page : pages) writer.addPage(page);
    writer.finish();
    return out;
}

// Owns one temporary file for as long as the tools need it. Copying is deleted because the first
// copy destroyed would remove the file under the other.
class PdfFile {
public:
    explicit PdfFile(const std::string& bytes)
        : path_(testing::TempDir() + "picture-" + std::to_string(::getpid()) + "-" + std::to_string(++count_) + ".pdf") {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before a tool opens it.
        std::ofstream(path_, std::ios::binary) << bytes;
    }
    ~PdfFile() { fs::remove(path_); }
    PdfFile(const PdfFile&) = delete;
    PdfFile& operator=(const PdfFile&) = delete;
    std::string quoted() const { return "'" + path_ + "'"; }

private:
    std::string path_;
    // Counts files within the process; together with the process number it keeps names apart when
    // several exist at once.
    static inline int count_ = 0;
};

// Words of the text layer in order; the direction marks pdftotext puts around right-to-left
// runs are not part of the text.
std::vector<std::string> words(const std::string& utf8) {
    std::u16string text = unicode::fromUtf8(utf8);
    // The marks U+202A to U+202E are single UTF-16 units below the surrogates, so erasing units
    // one by one cannot split a pair.
    std::erase_if(text, [](char16_t c) { return c >= 0x202A && c <= 0x202E; });
    std::istringstream in(unicode::toUtf8(text));
    std::vector<std::string> out;
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

// The newline after each line keeps its last word from joining the first word of the next. Going
// through `words` treats the expected text just as the tool's output is treated.
std::vector<std::string> wordsOf(const std::vector<std::u16string>& lines) {
    std::string all;
    for (const auto& line : lines) all += unicode::toUtf8(line) + "\n";
    return words(all);
}

// The same number as first and last page limits the output to that page, and the closing "-" sends
// it to standard output, where `run` collects it.
ToolRun pageText(const PdfFile& file, int page) {
    return run("pdftotext -enc UTF-8 -f " + std::to_string(page) + " -l " + std::to_string(page) + " " + file.quoted() +
               " -");
}

// All three checks count: qpdf signals warnings by exit status as well as errors, and the message
// shows that the streams were decoded too.
void expectCleanCheck(const PdfFile& file) {
    const ToolRun check = run("qpdf --check " + file.quoted());
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("No syntax or stream encoding errors found"), std::string::npos) << check.out;
    EXPECT_EQ(check.err, "");
}

// The rectangle is in points with y measured upwards from the bottom of the page, so `y` is its
// lower edge.
PdfInvisibleLine line(std::u16string text, double x, double y, double width, double height) {
    return {std::move(text), {x, y, width, height}};
}

TEST(PdfPictureWriter, PagesReadBackWithTheirPicturesSizesAndExactText) {
    REQUIRE_TOOLS();
    const std::string letter = rgbJpeg(120, 150), wide = greyJpeg(160, 100), plain = rgbJpeg(90, 60);
    std::vector<PdfPicturePage> pages(3);
    pages[0] = {612, 792, letter, 120, 150, 3,
                {line(u"Dear [PERSON_1],", 72, 700, 100, 14),
                 line(u"Crème brûlée à Zürich, señor Łukasz Øre", 72, 680, 260, 14),
                 line(u"Call [PHONE_1] today", 72, 660, 130, 14)}};
    // The lone surrogate reads back as U+FFFD, the others exactly as given.
    pages[1] = {842, 595, wide, 160, 100, 1,
                {line(u"東京都の[ADDRESS_1]です", 40, 500, 170, 14),
                 line(u"Smile 😀 and \xD800 then 👩‍💻 done", 40, 470, 200, 14),
                 line(u"مرحبا بالعالم", 40, 440, 90, 14),
                 line(u"e\u0301te\u0301 cafe\u0301", 40, 410, 60, 14)}};
    // A line of blanks alone must leave no word behind: page 3 is expected to read back empty.
    pages[2] = {300, 200, plain, 90, 60, 3, {line(u" \t ", 10, 10, 100, 10)}};
    const std::string bytes = written(pages);
    const PdfFile file(bytes);

    expectCleanCheck(file);
    // Drawing loads the pictures and the embedded font.
    const ToolRun drawn = run("pdftoppm -r 10 " + file.quoted() + " >/dev/null");
    EXPECT_EQ(drawn.status, 0);
    EXPECT_EQ(drawn.err, "");

    const std::vector<std::vector<std::u16string>> expected = {
        {u"Dear [PERSON_1],", u"Crème brûlée à Zürich, señor Łukasz Øre", u"Call [PHONE_1] today"},
        {u"東京都の[ADDRESS_1]です", u"Smile 😀 and \uFFFD then 👩‍💻 done", u"مرحبا بالعالم", u"e\u0301te\u0301 cafe\u0301"},
        {}};
    for (int page = 1; page <= 3; ++page) {
        const ToolRun text = pageText(file, page);
        EXPECT_EQ(text.status, 0);
        EXPECT_EQ(text.err, "") << "poppler complained on page " << page;
        // Pages count from 1 for the tools and from 0 in `expected`.
        EXPECT_EQ(words(text.out), wordsOf(expected[page - 1])) << "page " << page;
    }

    const ToolRun images = run("pdfimages -list " + file.quoted());
    std::vector<std::string> rows;
    std::istringstream listing(images.out);
    for (std::string row; std::getline(listing, row);) {
        std::istringstream fields(row);
        std::string pageNumber, number, type, width, height, colour, components, bits, encoding;
        fields >> pageNumber >> number >> type >> width >> height >> colour >> components >> bits >> encoding;
        // The listing opens with a heading, whose third column reads "type", and a rule of dashes,
        // which has no third column; this test drops both.
        if (type == "image")
            rows.push_back(pageNumber + " " + width + "x" + height + " " + colour + " " + components + " " + bits + " " +
                           encoding);
    }
    // The encoding column shows that the pictures are still JPEG in the file, and the component
    // counts that grey stayed grey.
    EXPECT_EQ(rows, (std::vector<std::string>{"1 120x150 rgb 3 8 jpeg", "2 160x100 gray 1 8 jpeg",
                                              "3 90x60 rgb 3 8 jpeg"}));

    const ToolRun info = run("pdfinfo -f 1 -l 3 " + file.quoted());
    EXPECT_EQ(info.err, "");
    for (const char* size : {"Page    1 size:  612 x 792 pts", "Page    2 size:  842 x 595 pts", "Page    3 size:  300 x 200 pts"})
        EXPECT_NE(info.out.find(size), std::string::npos) << info.out;
    for (const char* field : {"Title:", "Author:", "Creator:", "Producer:", "Subject:", "Keywords:", "CreationDate:", "ModDate:"})
        EXPECT_EQ(info.out.find(field), std::string::npos) << field << " in\n" << info.out;
    // The raw bytes are searched as well, since pdfinfo would not mention an information
    // dictionary that is present but empty.
    EXPECT_EQ(bytes.find("/Info"), std::string::npos);
    EXPECT_EQ(bytes.find("Metadata"), std::string::npos);
}

// Selections land on the picture's words: each line's words run from the left edge of its
// rectangle to the right one, and stay inside it from top to bottom.
TEST(PdfPictureWriter, WordsSpanTheirLineRectangles) {
    REQUIRE_TOOLS();
    const std::string picture = rgbJpeg(20, 20);
    const PdfPicturePage page{612, 792, picture, 20, 20, 3,
                              {line(u"alpha beta gamma", 72, 700, 300, 20), line(u"東京 Tokyo 😀 x", 100.5, 600, 200, 12)}};
    const PdfFile file(written({page}));
    const ToolRun boxes = run("pdftotext -bbox " + file.quoted() + " -");
    EXPECT_EQ(boxes.err, "");
    // Edges as `pdftotext -bbox` gives them: in points, with y measured downwards from the top of
    // the page, the opposite of PdfRect.
    struct Word {
        double left, top, right, bottom;
        std::string text;
    };
    std::vector<Word> found;
    // The raw string needs its own delimiter because the pattern contains `)"`, which would end a
    // plain one. A negative coordinate does not match, so a word beyond the left or top edge shows
    // up as a wrong count.
    const std::regex word(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
    for (std::sregex_iterator it(boxes.out.begin(), boxes.out.end(), word), end; it != end; ++it)
        found.push_back({std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4]), (*it)[5]});
    // Three words on the first line and four on the second. This must stop the test on failure,
    // because the indexes below reach up to 6.
    ASSERT_EQ(found.size(), 7u) << boxes.out;
    // First and last word of each line, as indexes into `found`.
    const std::pair<std::size_t, std::size_t> lines[] = {{0, 2}, {3, 6}};
    for (std::size_t i = 0; i < page.lines.size(); ++i) {
        const PdfRect& r = page.lines[i].bounds;
        const auto [first, last] = lines[i];
        EXPECT_NEAR(found[first].left, r.x, 0.05) << found[first].text;
        EXPECT_NEAR(found[last].right, r.x + r.width, 0.05) << found[last].text;
        for (std::size_t w = first; w <= last; ++w) {
            // Turns the rectangle upside down to match the tool: the first line, at y 700 and 20
            // high, lies between 792 - 720 = 72 and 792 - 700 = 92 from the top.
            EXPECT_GE(found[w].top, 792 - (r.y + r.height) - 0.01) << found[w].text;
            EXPECT_LE(found[w].bottom, 792 - r.y + 0.01) << found[w].text;
        }
    }
}

// Hundreds of distinct characters, within and beyond the basic plane, each get their own code.
TEST(PdfPictureWriter, EveryDistinctCharacterReadsBackFromItsOwnCode) {
    REQUIRE_TOOLS();
    const std::string picture = rgbJpeg(40, 40);
    PdfPicturePage page{612, 792, picture, 40, 40, 3, {}};
    std::vector<std::u16string> texts;
    // Seven runs of 0x28 = 40 characters whose starts are at least 0x40 apart, so none overlap:
    // 280 distinct characters. Those from 0x1F600 up take two UTF-16 units each.
    for (char32_t first : {char32_t{0x4E00}, char32_t{0x4E40}, char32_t{0x4E80}, char32_t{0x4EC0}, char32_t{0x20000},
                           char32_t{0x20040}, char32_t{0x1F600}}) {
        std::u16string text;
        for (char32_t c = first; c < first + 0x28; ++c) unicode::appendScalar(text, c);
        texts.push_back(text);
        // The text is already in `texts`, so the first line sits at 740 and later ones 20 lower
        // each. The width allows 12 points a character, equal to the height.
        page.lines.push_back(line(text, 20, 760 - 20.0 * static_cast<double>(texts.size()), 0x28 * 12, 12));
    }
    const PdfFile file(written({page}));
    expectCleanCheck(file);
    const ToolRun text = pageText(file, 1);
    EXPECT_EQ(text.err, "");
    EXPECT_EQ(words(text.out), wordsOf(texts));
}

// Codes are 16-bit: once they run out, further characters read back as U+FFFD, never as
// another character.
TEST(PdfPictureWriter, CharactersBeyondTheLastCodeReadBackAsReplacements) {
    REQUIRE_TOOLS();
    constexpr char32_t first = 0x20000;
    // Fifteen lines of 4,400 characters. The character at index i is reckoned to get code i + 1,
    // so index 65,532 is the last with a code of its own and the remaining 467 share the
    // replacement.
    constexpr std::size_t distinct = 66'000, perLine = 4'400, lastCode = 0xFFFE;
    const std::string picture = rgbJpeg(20, 20);
    // Wide enough that no character is below the size poppler stops reading after 50,000 of.
    PdfPicturePage page{14400, 792, picture, 20, 20, 3, {}};
    std::u16string expected;
    for (std::size_t start = 0; start < distinct; start += perLine) {
        std::u16string text;
        for (std::size_t i = start; i < std::min(start + perLine, distinct); ++i) {
            unicode::appendScalar(text, first + static_cast<char32_t>(i));
            // Code 0xFFFE is kept for the replacement character.
            unicode::appendScalar(expected, i + 1 < lastCode ? first + static_cast<char32_t>(i) : U'\uFFFD');
        }
        page.lines.push_back(line(text, 10, 760 - 20.0 * static_cast<double>(page.lines.size()), 14'000, 10));
    }
    const PdfFile file(written({page}));
    expectCleanCheck(file);
    const ToolRun text = pageText(file, 1);
    EXPECT_EQ(text.err, "");
    std::string read;
    // Line and word breaks are dropped, so only the characters and their order are compared.
    for (const std::string& word : words(text.out)) read += word;
    // EXPECT_TRUE instead of EXPECT_EQ keeps about 260,000 bytes of text out of a failure message.
    EXPECT_TRUE(read == unicode::toUtf8(expected)) << "the text read back differs";
}

TEST(PdfPictureWriter, UnwritableNumbersNeverReachTheFile) {
    REQUIRE_TOOLS();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    const std::string picture = rgbJpeg(30, 30);
    struct Case {
        PdfRect bounds;
        bool drawn;
    };
    // A line is skipped when a coordinate or size is not finite, or when its width or height is
    // zero or negative. One partly off the page, absurdly large or vanishingly small is still
    // written, with its numbers brought into range.
    const Case cases[] = {
        {{10, 700, 100, 12}, true},     {{nan, 700, 100, 12}, false},   {{10, inf, 100, 12}, false},
        {{10, 700, nan, 12}, false},    {{10, 700, 100, -inf}, false},  {{10, 700, -100, 12}, false},
        {{10, 700, 100, 0}, false},     {{-5, -3, 100, 12}, true},      {{1e300, 700, 1e300, 1e300}, true},
        {{10, 700, 1e-12, 1e-12}, true}};
    // Neither side is usable, so the page falls back to 612 x 792.
    PdfPicturePage odd{nan, -inf, picture, 30, 30, 3, {}};
    // The width is cut to 14400 and the zero height replaced by 792: each side is settled by
    // itself.
    PdfPicturePage huge{1e9, 0, picture, 30, 30, 3, {}};
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string word = "case" + std::to_string(i);
        odd.lines.push_back({unicode::fromUtf8(word), cases[i].bounds});
        if (cases[i].drawn) expected.push_back(word);
    }
    const std::string bytes = written({odd, huge});
    const PdfFile file(bytes);
    expectCleanCheck(file);

    const ToolRun info = run("pdfinfo -f 1 -l 2 " + file.quoted());
    EXPECT_NE(info.out.find("Page    1 size:  612 x 792 pts"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Page    2 size:  14400 x 792 pts"), std::string::npos) << info.out;

    // Lines off the page are dropped by pdftotext, so only those on it are looked for.
    const std::vector<std::string> onPage = words(pageText(file, 1).out);
    for (const std::string& word : {std::string("case0"), std::string("case9")})
        EXPECT_NE(std::find(onPage.begin(), onPage.end(), word), onPage.end()) << word;

    // Every operand of the placement and text operators is a plain decimal within reach, and no
    // text matrix flattens its line to nothing.
    const std::regex operation(R"(\n([^\n]*) (Tm|Tf|cm)(?=\n))");
    // Rejects exponents, "nan", "inf" and a bare leading point: "1e300" and ".5" both fail.
    const std::regex number(R"(-?\d+(\.\d+)?)");
    int operations = 0;
    // The search reads the raw file, so it relies on page content being written uncompressed. The
    // lookahead leaves the closing newline unconsumed, so an operator on the very next line is
    // found too.
    for (std::sregex_iterator it(bytes.begin(), bytes.end(), operation), end; it != end; ++it, ++operations) {
        std::istringstream operands((*it)[1].str());
        std::vector<double> values;
        for (std::string operand; operands >> operand;) {
            // The font name before Tf is no number; skipping it makes the font size `values[0]`.
            if (operand.starts_with('/')) continue;
            // Has to stop the test here, because std::stod throws on text that is no number.
            ASSERT_TRUE(std::regex_match(operand, number)) << (*it)[0];
            values.push_back(std::stod(operand));
            EXPECT_LE(std::abs(values.back()), 32767) << (*it)[0];
        }
        // The first operand of Tm scales the text horizontally; at zero the line would have no
        // width, which the 1e-12 rectangle could cause through rounding.
        if ((*it)[2] == "Tm") {
            EXPECT_GT(values.at(0), 0) << (*it)[0];
        }
        if ((*it)[2] == "Tf") {
            EXPECT_GE(values.at(0), 1) << (*it)[0];
        }
    }
    // One placement per page and a size and a matrix per drawn line: the others are skipped.
    EXPECT_EQ(operations, 2 + 2 * static_cast<int>(expected.size()));
}

TEST(PdfPictureWriter, RefusesPicturesItCannotDescribe) {
    const std::string picture = rgbJpeg(8, 6), grey = greyJpeg(8, 6);
    // `cut` ends after 20 bytes, before the picture's size can be read; `notJpeg` keeps its length
    // and has only its first eight bytes replaced by a PNG signature.
    const std::string cut = picture.substr(0, 20), notJpeg = "\x89PNG\r\n\x1a\n" + picture.substr(8);
    // In order: no data, cut short, wrong format, zero width, negative height, sides swapped, then
    // component counts of 4 and 1 for a colour picture and 3 for a grey one. The declared numbers
    // have to agree with the JPEG itself.
    const PdfPicturePage cases[] = {{612, 792, {}, 8, 6, 3, {}},      {612, 792, cut, 8, 6, 3, {}},
                                    {612, 792, notJpeg, 8, 6, 3, {}}, {612, 792, picture, 0, 6, 3, {}},
                                    {612, 792, picture, 8, -1, 3, {}}, {612, 792, picture, 6, 8, 3, {}},
                                    {612, 792, picture, 8, 6, 4, {}}, {612, 792, picture, 8, 6, 1, {}},
                                    {612, 792, grey, 8, 6, 3, {}}};
    for (const auto& page : cases) {
        // A new writer for each case, so one refusal cannot influence the next.
        PdfPictureWriter writer([](std::string_view) {});
        // `page` refers into the array, so the subtraction gives the index of the failing case.
        EXPECT_THROW(writer.addPage(page), std::invalid_argument) << &page - cases;
    }
    PdfPictureWriter accepting([](std::string_view) {});
    // The grey picture refused above is accepted once it is declared with one component.
    EXPECT_NO_THROW(accepting.addPage({612, 792, grey, 8, 6, 1, {}}));
    PdfPictureWriter writer([](std::string_view) {});
    writer.finish();
    // Size and components match the picture here, so the refusal comes from adding after `finish`.
    EXPECT_THROW(writer.addPage({612, 792, picture, 8, 6, 3, {}}), std::logic_error);
}

TEST(PdfPictureWriter, AnEmptyDocumentGetsOneBlankPage) {
    REQUIRE_TOOLS();
    const PdfFile file(written({}));
    expectCleanCheck(file);
    const ToolRun info = run("pdfinfo " + file.quoted());
    EXPECT_EQ(info.err, "");
    // The newline in the pattern pins the count to exactly 1; without it 10 would match as well.
    EXPECT_NE(info.out.find("Pages:           1\n"), std::string::npos) << info.out;
}

// Each page is in the sink once added, and the cross-reference table points at every object.
TEST(PdfPictureWriter, StreamsEachPageAndIndexesEveryObject) {
    const std::string first = rgbJpeg(20, 20), second = rgbJpeg(30, 10);
    std::string out;
    PdfPictureWriter writer([&](std::string_view bytes) { out += bytes; });
    writer.addPage({612, 792, first, 20, 20, 3, {line(u"one", 10, 10, 30, 12)}});
    // Checked before the second page is added: the JPEG is already in the output, byte for byte.
    EXPECT_NE(out.find(first), std::string::npos);
    writer.addPage({612, 792, second, 30, 10, 3, {line(u"two", 10, 10, 30, 12)}});
    EXPECT_NE(out.find(second), std::string::npos);
    // The table can be written only when the offsets of all objects are known, so it must not
    // appear before `finish`.
    EXPECT_EQ(out.find("xref"), std::string::npos);
    writer.finish();

    // The last occurrence is the one that counts, and the number after its ten characters is the
    // table's byte offset in the file.
    const std::size_t startxref = out.rfind("startxref\n");
    ASSERT_NE(startxref, std::string::npos);
    const std::size_t table = std::stoul(out.substr(startxref + 10));
    ASSERT_EQ(out.compare(table, 7, "xref\n0 "), 0);
    std::istringstream entries(out.substr(table + 7));
    std::size_t count = 0;
    entries >> count;
    // From here on this variable hides the `line` helper, so pages have to be built above it.
    std::string line;
    // Takes the rest of the heading after the count, so the next read starts at the entry for
    // object 0.
    std::getline(entries, line);
    ASSERT_GT(count, 8u);
    for (std::size_t number = 0; number < count; ++number) {
        std::getline(entries, line);
        // Ten digits of offset, a blank, five of generation, a blank, the letter and a trailing
        // blank make 19. Readers find entries by multiplying, so one of another length would shift
        // those after it.
        ASSERT_EQ(line.size(), 19u) << line;  // 20 bytes with the newline
        // Entry 0 heads the list of free objects and points at no object.
        if (number == 0) continue;
        EXPECT_EQ(line.substr(10), " 00000 n ");
        const std::size_t offset = std::stoul(line.substr(0, 10));
        // The 6 is the length of " 0 obj": for object 12 the eight characters "12 0 obj" must
        // stand exactly at the offset.
        EXPECT_EQ(out.compare(offset, std::to_string(number).size() + 6, std::to_string(number) + " 0 obj"), 0)
            << "object " << number;
    }
    // The trailer's size counts entry 0 too, so it equals the table's count and is one more than
    // the highest object number.
    EXPECT_NE(out.find("/Size " + std::to_string(count) + " "), std::string::npos);
}

}  // namespace
}  // namespace tarnwick
