#include "platform/pdf/PdfPictureWriter.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <unordered_map>

#include <unicode/ubidi.h>
#include <unicode/uchar.h>

#include "core/document/Unicode.hpp"

namespace tarnwick {
namespace {

// Object numbers fixed before any page is written: the catalog and the page tree.
constexpr int catalogObject = 1;
constexpr int pageTreeObject = 2;

// Font units per em of the invisible font; advance widths are in the same units.
constexpr int unitsPerEm = 1000;
constexpr int defaultAdvance = 500;
constexpr int spaceAdvance = 278;
// Glyph ids are 16-bit and glyph 0 is .notdef, so codes run from 1 to this.
constexpr std::uint32_t lastCode = 0xFFFE;

// Coordinates beyond this are outside what readers are required to handle.
constexpr double coordinateLimit = 32767;
// The largest page side most readers accept, in points.
constexpr double pageSideLimit = 14400;

constexpr std::string_view fontName = "TarnwickInvisible";

void appendNumber(std::string& out, double value) {
    if (std::isnan(value)) value = 0;
    value = std::clamp(value, -coordinateLimit, coordinateLimit);
    // Fixed notation: PDF numbers have no exponent.
    std::array<char, 32> buffer{};
    auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, 4);
    if (error != std::errc{}) {
        out += '0';
        return;
    }
    std::string_view text(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
    while (text.back() == '0') text.remove_suffix(1);
    if (text.back() == '.') text.remove_suffix(1);
    if (text == "-0") text = "0";
    out += text;
}

void appendInteger(std::string& out, std::uint64_t value) {
    std::array<char, 24> buffer{};
    auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    (void)error;
    out.append(buffer.data(), end);
}

// " N 0 R": an indirect reference, with the space that separates it from what comes before.
std::string reference(int number) { return ' ' + std::to_string(number) + " 0 R"; }

void appendHex4(std::string& out, std::uint32_t value) {
    static constexpr char digits[] = "0123456789ABCDEF";
    for (int shift = 12; shift >= 0; shift -= 4) out += digits[(value >> shift) & 0xF];
}

// East Asian wide characters and pictographs take a full em, marks and format characters
// none, everything else half. Only the spread of a line over its rectangle depends on it.
int advanceOf(char32_t c) {
    if (unicode::isMark(c) || c == 0x200B || c == 0x200C || c == 0x200D || c == 0xFE0F || c == 0xFE0E) return 0;
    const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) ||
                      (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
                      (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
                      (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
                      (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
    if (wide) return unitsPerEm;
    return c == u' ' ? spaceAdvance : defaultAdvance;
}

bool rightToLeft(char32_t c) {
    switch (u_charDirection(static_cast<UChar32>(c))) {
        case U_RIGHT_TO_LEFT:
        case U_RIGHT_TO_LEFT_ARABIC:
        case U_RIGHT_TO_LEFT_EMBEDDING:
        case U_RIGHT_TO_LEFT_OVERRIDE:
        case U_RIGHT_TO_LEFT_ISOLATE:
            return true;
        default:
            return false;
    }
}

// Text extraction takes shown text to be in display order and turns right-to-left runs back, so
// lines holding such runs are shown in display order (without mirroring, which it would not
// undo). Nothing when the line has no right-to-left text and is shown as it is.
std::optional<std::u16string> displayOrder(std::u16string_view text) {
    bool rightToLeftText = false;
    for (std::size_t i = 0; i < text.size() && !rightToLeftText;) {
        std::size_t length = 1;
        rightToLeftText = rightToLeft(unicode::scalarAt(text, i, &length));
        i += length;
    }
    if (!rightToLeftText) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    UBiDi* bidi = ubidi_openSized(static_cast<std::int32_t>(text.size()), 0, &status);
    std::u16string out(text.size(), u'\0');
    std::int32_t length = 0;
    if (U_SUCCESS(status)) {
        ubidi_setPara(bidi, text.data(), static_cast<std::int32_t>(text.size()), UBIDI_DEFAULT_LTR, nullptr, &status);
        length = ubidi_writeReordered(bidi, out.data(), static_cast<std::int32_t>(out.size()), 0, &status);
    }
    if (bidi) ubidi_close(bidi);
    if (U_FAILURE(status) || length != static_cast<std::int32_t>(text.size())) return std::nullopt;
    return out;
}

// The size and component count in a JPEG's frame header, so a picture is never described as
// something it is not; nothing when there is no frame header.
struct JpegFrame {
    int width = 0;
    int height = 0;
    int components = 0;
};
std::optional<JpegFrame> jpegFrame(std::string_view jpeg) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(jpeg[at]); };
    if (jpeg.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return std::nullopt;
    std::size_t at = 2;
    while (at + 4 <= jpeg.size()) {
        if (byte(at) != 0xFF) return std::nullopt;
        const unsigned char marker = byte(at + 1);
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        const std::size_t length = (std::size_t{byte(at + 2)} << 8) | byte(at + 3);
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (length < 8 || at + 2 + length > jpeg.size()) return std::nullopt;
            return JpegFrame{(byte(at + 7) << 8) | byte(at + 8), (byte(at + 5) << 8) | byte(at + 6), byte(at + 9)};
        }
        if (marker == 0xDA || marker == 0xD9 || length < 2) return std::nullopt;
        at += 2 + length;
    }
    return std::nullopt;
}

// ---- The glyph-less TrueType font ----------------------------------------------

void put16(std::string& out, std::uint32_t value) {
    out += static_cast<char>((value >> 8) & 0xFF);
    out += static_cast<char>(value & 0xFF);
}
void put32(std::string& out, std::uint32_t value) {
    put16(out, value >> 16);
    put16(out, value & 0xFFFF);
}

std::uint32_t tableChecksum(std::string_view data) {
    std::uint32_t sum = 0;
    for (std::size_t at = 0; at < data.size(); at += 4) {
        std::uint32_t word = 0;
        for (std::size_t i = 0; i < 4; ++i)
            word = (word << 8) | (at + i < data.size() ? static_cast<unsigned char>(data[at + i]) : 0u);
        sum += word;
    }
    return sum;
}

std::string nameTable() {
    struct Record {
        int id;
        std::string_view text;
    };
    const Record records[] = {{1, fontName}, {2, "Regular"}, {3, fontName}, {4, fontName}, {6, fontName}};
    std::string strings;
    std::string out;
    put16(out, 0);
    put16(out, std::size(records));
    put16(out, 6 + 12 * std::size(records));
    for (const auto& record : records) {
        put16(out, 3);       // Windows
        put16(out, 1);       // Unicode BMP
        put16(out, 0x409);   // English
        put16(out, record.id);
        put16(out, record.text.size() * 2);
        put16(out, strings.size());
        for (char c : record.text) put16(strings, static_cast<unsigned char>(c));
    }
    return out + strings;
}

// A TrueType font of empty glyphs, one per advance width (glyph 0, .notdef, first).
std::string invisibleFont(const std::vector<int>& advances) {
    const std::uint32_t glyphs = static_cast<std::uint32_t>(advances.size());
    const int widest = advances.empty() ? 0 : *std::max_element(advances.begin(), advances.end());

    std::string head;
    put32(head, 0x00010000);
    put32(head, 0x00010000);  // font revision
    put32(head, 0);           // checksum adjustment, set below
    put32(head, 0x5F0F3CF5);
    put16(head, 0x000B);  // baseline and left side bearing at 0, integer scaling
    put16(head, unitsPerEm);
    for (int i = 0; i < 4; ++i) put32(head, 0);  // created, modified
    for (int i = 0; i < 4; ++i) put16(head, 0);  // bounding box of no outlines
    put16(head, 0);  // mac style
    put16(head, 8);  // smallest readable size
    put16(head, 2);
    put16(head, 0);  // short loca offsets
    put16(head, 0);

    std::string hhea;
    put32(hhea, 0x00010000);
    put16(hhea, 800);
    put16(hhea, static_cast<std::uint16_t>(-200));
    put16(hhea, 0);
    put16(hhea, widest);
    for (int i = 0; i < 3; ++i) put16(hhea, 0);  // bearings and extent
    put16(hhea, 1);                              // caret slope rise
    for (int i = 0; i < 6; ++i) put16(hhea, 0);  // run, offset, reserved
    put16(hhea, 0);
    put16(hhea, glyphs);

    std::string maxp;
    put32(maxp, 0x00010000);
    put16(maxp, glyphs);
    for (int i = 0; i < 4; ++i) put16(maxp, 0);
    put16(maxp, 2);  // zones
    for (int i = 0; i < 8; ++i) put16(maxp, 0);

    std::string hmtx;
    for (int advance : advances) {
        put16(hmtx, advance);
        put16(hmtx, 0);
    }
    std::string loca(2 * (glyphs + 1), '\0');
    std::string glyf;

    // No character maps to a glyph: text is shown by glyph id through the PDF's identity map.
    std::string cmap;
    put16(cmap, 0);
    put16(cmap, 1);
    put16(cmap, 3);
    put16(cmap, 1);
    put32(cmap, 12);
    put16(cmap, 4);
    put16(cmap, 24);
    put16(cmap, 0);
    put16(cmap, 2);  // one segment
    put16(cmap, 2);
    put16(cmap, 0);
    put16(cmap, 0);
    put16(cmap, 0xFFFF);  // end
    put16(cmap, 0);
    put16(cmap, 0xFFFF);  // start
    put16(cmap, 1);       // delta
    put16(cmap, 0);       // range offset

    std::string post;
    put32(post, 0x00030000);
    put32(post, 0);
    put16(post, static_cast<std::uint16_t>(-100));
    put16(post, 50);
    for (int i = 0; i < 5; ++i) put32(post, 0);

    std::string os2;
    put16(os2, 4);
    put16(os2, defaultAdvance);
    put16(os2, 400);  // weight
    put16(os2, 5);    // width
    put16(os2, 0);    // embedding allowed
    for (int v : {650, 600, 0, 75, 650, 600, 0, 350, 50, 250}) put16(os2, v);  // sub- and superscripts, strikeout
    put16(os2, 0);                                                           // family class
    os2.append(10, '\0');                                                    // panose
    for (int i = 0; i < 4; ++i) put32(os2, 0);                               // unicode ranges
    os2 += "NONE";
    put16(os2, 0x40);  // regular
    put16(os2, 0x20);
    put16(os2, 0xFFFF);
    put16(os2, 800);
    put16(os2, static_cast<std::uint16_t>(-200));
    put16(os2, 0);
    put16(os2, 800);
    put16(os2, 200);
    put32(os2, 0);
    put32(os2, 0);
    put16(os2, 500);  // x height
    put16(os2, 700);  // cap height
    put16(os2, 0);
    put16(os2, 0x20);
    put16(os2, 0);

    const std::string name = nameTable();
    // In tag order, as the table directory requires.
    const std::pair<std::string_view, const std::string*> tables[] = {
        {"OS/2", &os2}, {"cmap", &cmap}, {"glyf", &glyf}, {"head", &head}, {"hhea", &hhea},
        {"hmtx", &hmtx}, {"loca", &loca}, {"maxp", &maxp}, {"name", &name}, {"post", &post}};
    const std::size_t count = std::size(tables);

    std::string font;
    put32(font, 0x00010000);
    put16(font, count);
    put16(font, 128);  // search range: 8 tables × 16
    put16(font, 3);
    put16(font, count * 16 - 128);
    std::size_t offset = 12 + 16 * count;
    std::size_t headOffset = 0;
    std::string body;
    for (const auto& [tag, table] : tables) {
        const std::string& data = *table;
        font += tag;
        put32(font, tableChecksum(data));
        put32(font, offset);
        put32(font, data.size());
        if (tag == "head") headOffset = offset;
        body += data;
        body.append((4 - data.size() % 4) % 4, '\0');
        offset = 12 + 16 * count + body.size();
    }
    font += body;
    const std::uint32_t adjustment = 0xB1B0AFBA - tableChecksum(font);
    for (int i = 0; i < 4; ++i) font[headOffset + 8 + i] = static_cast<char>((adjustment >> (24 - 8 * i)) & 0xFF);
    return font;
}

}  // namespace

struct PdfPictureWriter::State {
    Sink sink;
    std::uint64_t written = 0;
    // Two running FNV-1a hashes of everything written, for the file identifier.
    std::uint64_t hashA = 0xcbf29ce484222325ull;
    std::uint64_t hashB = 0x84222325cbf29ce4ull;
    std::vector<std::uint64_t> offsets{0, 0, 0};  // by object number; 0 is the free head
    std::vector<int> pages;
    int fontObject = 0;  // reserved when the first text is drawn
    bool finished = false;
    // Codes of the invisible font, one per distinct scalar in order of first use.
    std::unordered_map<char32_t, std::uint16_t> codes;
    std::vector<char32_t> scalars{0};  // by code; code 0 is .notdef

    void emit(std::string_view bytes) {
        for (unsigned char c : bytes) {
            hashA = (hashA ^ c) * 0x100000001b3ull;
            hashB = (hashB ^ c) * 0x100000001b3ull;
        }
        sink(bytes);
        written += bytes.size();
    }

    int reserve() {
        offsets.push_back(0);
        return static_cast<int>(offsets.size() - 1);
    }

    // Starts object `number` in `out`, which is emitted after what has been written so far.
    void begin(std::string& out, int number) {
        offsets[number] = written + out.size();
        appendInteger(out, number);
        out += " 0 obj\n";
    }

    // A whole stream object of `data`, uncompressed, with `entries` added to its dictionary.
    void appendStream(std::string& out, int number, std::string_view data, std::string_view entries = {}) {
        begin(out, number);
        out += "<< /Length ";
        appendInteger(out, data.size());
        out += entries;
        out += " >>\nstream\n";
        out += data;
        out += "\nendstream\nendobj\n";
    }

    std::uint16_t codeOf(char32_t c) {
        if (auto found = codes.find(c); found != codes.end()) return found->second;
        if (scalars.size() > lastCode) return codeOf(0xFFFD);
        // The last code is kept for the replacement character so a full map still has one.
        if (scalars.size() == lastCode && c != 0xFFFD) return codeOf(0xFFFD);
        const auto code = static_cast<std::uint16_t>(scalars.size());
        codes.emplace(c, code);
        scalars.push_back(c);
        return code;
    }
};

PdfPictureWriter::PdfPictureWriter(Sink sink) : state_(std::make_unique<State>()) {
    state_->sink = std::move(sink);
    state_->emit("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
}

PdfPictureWriter::~PdfPictureWriter() = default;

namespace {

double pageSide(double value, double fallback) {
    if (!std::isfinite(value) || value <= 0) return fallback;
    return std::clamp(value, 1.0, pageSideLimit);
}

bool usable(const PdfRect& r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height) &&
           r.width > 0 && r.height > 0;
}

bool blank(std::u16string_view text) {
    return std::all_of(text.begin(), text.end(), [](char16_t c) { return c == u' ' || c == u'\t'; });
}

}  // namespace

void PdfPictureWriter::addPage(const PdfPicturePage& page) {
    State& s = *state_;
    if (s.finished) throw std::logic_error("PDF writer: page added after finish");
    const auto frame = jpegFrame(page.jpeg);
    if (!frame || page.pixelWidth <= 0 || page.pixelHeight <= 0 || (page.components != 1 && page.components != 3) ||
        frame->width != page.pixelWidth || frame->height != page.pixelHeight || frame->components != page.components)
        throw std::invalid_argument("PDF writer: the page picture is not the JPEG its page describes");

    const double width = pageSide(page.widthPoints, 612);
    const double height = pageSide(page.heightPoints, 792);

    std::string content;
    content += "q\n";
    appendNumber(content, width);
    content += " 0 0 ";
    appendNumber(content, height);
    content += " 0 0 cm\n/Im1 Do\nQ\n";
    bool hasText = false;
    for (const auto& line : page.lines) {
        const PdfRect& r = line.bounds;
        if (!usable(r) || blank(line.text)) continue;
        // On a turned page a line runs down or up the picture: its thickness is its width.
        const bool upright = line.quarterTurns % 2 == 0;
        const double thickness = upright ? r.height : r.width, extent = upright ? r.width : r.height;
        const double size = std::max(0.8 * std::min(thickness, coordinateLimit), 1.0);
        const std::optional<std::u16string> reordered = displayOrder(line.text);
        const std::u16string_view text = reordered ? std::u16string_view(*reordered) : std::u16string_view(line.text);
        std::string shown = "<";
        std::uint64_t advances = 0;
        for (std::size_t i = 0; i < text.size();) {
            std::size_t length = 1;
            char32_t c = unicode::scalarAt(text, i, &length);
            if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
            i += length;
            const std::uint16_t code = s.codeOf(c);
            appendHex4(shown, code);
            advances += advanceOf(s.scalars[code]);
        }
        shown += "> Tj\n";
        const double measured = static_cast<double>(advances) * size / unitsPerEm;
        const double scale = measured > 0 ? std::clamp(extent / measured, 1e-3, 1e4) : 1.0;
        if (!hasText) {
            if (s.fontObject == 0) s.fontObject = s.reserve();
            content += "BT\n3 Tr\n";
            hasText = true;
        }
        content += "/F1 ";
        appendNumber(content, size);
        content += " Tf\n";
        // The text matrix: the way the text advances (stretched to the line's length), the way
        // its glyphs stand, and the start of its baseline a fifth of the thickness in.
        const double lift = 0.2 * thickness;
        const double turns[4][6] = {{scale, 0, 0, 1, r.x, r.y + lift},
                                    {0, -scale, 1, 0, r.x + lift, r.y + r.height},
                                    {-scale, 0, 0, -1, r.x + r.width, r.y + r.height - lift},
                                    {0, scale, -1, 0, r.x + r.width - lift, r.y}};
        for (double v : turns[((line.quarterTurns % 4) + 4) % 4]) {
            appendNumber(content, v);
            content += ' ';
        }
        content += "Tm\n";
        content += shown;
    }
    if (hasText) content += "ET\n";

    const int pageObject = s.reserve();
    const int contentObject = s.reserve();
    const int imageObject = s.reserve();
    s.pages.push_back(pageObject);

    std::string out;
    s.begin(out, pageObject);
    out += "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ";
    appendNumber(out, width);
    out += ' ';
    appendNumber(out, height);
    out += "] /Resources << /XObject << /Im1";
    out += reference(imageObject);
    out += " >>";
    if (hasText) {
        out += " /Font << /F1";
        out += reference(s.fontObject);
        out += " >>";
    }
    out += " >> /Contents";
    out += reference(contentObject);
    out += " >>\nendobj\n";

    s.appendStream(out, contentObject, content);

    s.begin(out, imageObject);
    out += "<< /Type /XObject /Subtype /Image /Width ";
    appendInteger(out, static_cast<std::uint64_t>(page.pixelWidth));
    out += " /Height ";
    appendInteger(out, static_cast<std::uint64_t>(page.pixelHeight));
    out += page.components == 1 ? " /ColorSpace /DeviceGray" : " /ColorSpace /DeviceRGB";
    out += " /BitsPerComponent 8 /Filter /DCTDecode /Length ";
    appendInteger(out, page.jpeg.size());
    out += " >>\nstream\n";
    s.emit(out);
    s.emit(page.jpeg);
    s.emit("\nendstream\nendobj\n");
}

void PdfPictureWriter::finish() {
    State& s = *state_;
    if (s.finished) return;
    s.finished = true;
    std::string out;

    if (s.fontObject != 0) {
        const int descendant = s.reserve();
        const int descriptor = s.reserve();
        const int program = s.reserve();
        const int toUnicode = s.reserve();

        const std::string name(fontName);
        s.begin(out, s.fontObject);
        out += "<< /Type /Font /Subtype /Type0 /BaseFont /" + name + " /Encoding /Identity-H /DescendantFonts [" +
               reference(descendant) + " ] /ToUnicode" + reference(toUnicode) + " >>\nendobj\n";

        std::vector<int> advances;
        advances.reserve(s.scalars.size());
        for (char32_t c : s.scalars) advances.push_back(advanceOf(c));
        s.begin(out, descendant);
        out += "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /" + name +
               " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor" +
               reference(descriptor) + " /CIDToGIDMap /Identity /DW " + std::to_string(defaultAdvance) + " /W [";
        // Runs of consecutive codes whose width is not the default.
        for (std::size_t code = 1; code < advances.size();) {
            if (advances[code] == defaultAdvance) {
                ++code;
                continue;
            }
            out += ' ';
            appendInteger(out, code);
            out += " [";
            for (; code < advances.size() && advances[code] != defaultAdvance; ++code) {
                appendInteger(out, static_cast<std::uint64_t>(advances[code]));
                out += ' ';
            }
            out.back() = ']';
        }
        out += "] >>\nendobj\n";

        s.begin(out, descriptor);
        out += "<< /Type /FontDescriptor /FontName /" + name +
               " /Flags 4 /FontBBox [0 -200 1000 800] /ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700"
               " /StemV 80 /FontFile2" +
               reference(program) + " >>\nendobj\n";

        const std::string font = invisibleFont(advances);
        std::string length = " /Length1 ";
        appendInteger(length, font.size());
        s.appendStream(out, program, font, length);

        std::string cmap =
            "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
            "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
            "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
            "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
        // At most 100 entries per block.
        for (std::size_t first = 1; first < s.scalars.size(); first += 100) {
            const std::size_t last = std::min(first + 100, s.scalars.size());
            appendInteger(cmap, last - first);
            cmap += " beginbfchar\n";
            for (std::size_t code = first; code < last; ++code) {
                cmap += '<';
                appendHex4(cmap, static_cast<std::uint32_t>(code));
                cmap += "> <";
                const char32_t c = s.scalars[code];
                if (c > 0xFFFF) {
                    appendHex4(cmap, 0xD800 + ((c - 0x10000) >> 10));
                    appendHex4(cmap, 0xDC00 + ((c - 0x10000) & 0x3FF));
                } else {
                    appendHex4(cmap, c);
                }
                cmap += ">\n";
            }
            cmap += "endbfchar\n";
        }
        cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
        s.appendStream(out, toUnicode, cmap);
    }

    // Readers refuse a document without pages; an empty one gets a blank page.
    if (s.pages.empty()) {
        s.pages.push_back(s.reserve());
        s.begin(out, s.pages.back());
        out += "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << >> >>\nendobj\n";
    }

    s.begin(out, pageTreeObject);
    out += "<< /Type /Pages /Kids [";
    for (int page : s.pages) out += reference(page);
    out += " ] /Count ";
    appendInteger(out, s.pages.size());
    out += " >>\nendobj\n";

    s.begin(out, catalogObject);
    out += "<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    s.emit(out);
    out.clear();

    const std::uint64_t xref = s.written;
    out += "xref\n0 ";
    appendInteger(out, s.offsets.size());
    out += "\n0000000000 65535 f \n";
    for (std::size_t number = 1; number < s.offsets.size(); ++number) {
        std::array<char, 24> digits{};
        auto [end, error] = std::to_chars(digits.data(), digits.data() + digits.size(), s.offsets[number]);
        (void)error;
        out.append(10 - static_cast<std::size_t>(end - digits.data()), '0');
        out.append(digits.data(), end);
        out += " 00000 n \n";
    }
    // The identifier is a hash of the file's own bytes, so equal copies get equal identifiers.
    std::string id = "<";
    for (std::uint64_t part : {s.hashA, s.hashB})
        for (int shift = 48; shift >= 0; shift -= 16) appendHex4(id, static_cast<std::uint32_t>((part >> shift) & 0xFFFF));
    id += ">";
    out += "trailer\n<< /Size ";
    appendInteger(out, s.offsets.size());
    out += " /Root 1 0 R /ID [" + id + ' ' + id + "] >>\nstartxref\n";
    appendInteger(out, xref);
    out += "\n%%EOF\n";
    s.emit(out);
}

}  // namespace tarnwick
