/*
 * Cuts texts that carry a syntax of their own into pieces of plain text. Both public functions
 * split a source piece into units, one per character, scan these for codes or argument borders,
 * and let a Cutter emit what lies between. The scan thus compares decoded characters, while the
 * emitted ranges still cover whole references and whole UTF-8 sequences in the source. Separators
 * that have no source bytes go out as pieces without a range.
 */
#include "core/office/OfficeTextCodes.hpp"

#include <algorithm>

#include "core/document/TextDecoding.hpp"
#include "core/document/Unicode.hpp"

namespace tarnwick::office {

namespace {

// One character of a piece's source: its bytes (a character reference counts as one) and the
// character itself when it is ASCII, else 0.
struct Unit {
    ByteRange raw;
    char16_t ascii = 0;
};

bool takesReferences(const Piece& piece) {
    const auto kind = piece.encoding.kind();
    return kind == PieceEncoding::Kind::markupText || kind == PieceEncoding::Kind::markupAttribute;
}

// Has to hold before units is called, which dereferences the range unchecked and knows no escapes
// other than markup references.
bool readable(const Piece& piece) {
    return piece.raw && (takesReferences(piece) || piece.encoding.kind() == PieceEncoding::Kind::verbatim);
}

std::vector<Unit> units(std::string_view bytes, const Piece& piece) {
    std::vector<Unit> out;
    const bool references = takesReferences(piece);
    // A range that reaches past the bytes is cut short; one that starts there gives no units.
    const auto end = static_cast<std::size_t>(std::min<std::int64_t>(piece.raw->end, static_cast<std::int64_t>(bytes.size())));
    std::size_t i = static_cast<std::size_t>(piece.raw->start);
    while (i < end) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        std::size_t next = i + 1;
        char16_t ascii = c < 0x80 ? c : 0;
        if (c == '&' && references) {
            // Another "&", a space or the length limit ends the search, and the "&" then stands as
            // a unit of one byte. "&amp;" becomes one unit of five bytes whose character is "&".
            std::size_t j = i + 1;
            while (j < end && j < i + 34 && bytes[j] != ';' && bytes[j] != '&' && bytes[j] != ' ') ++j;
            if (j < end && bytes[j] == ';') {
                if (auto decoded = decodeEntity(unicode::fromUtf8(bytes.substr(i + 1, j - i - 1)), false)) {
                    next = j + 1;
                    // A reference to a character beyond ASCII, or to more than one, gets 0 and so
                    // never matches a code.
                    ascii = decoded->size() == 1 && (*decoded)[0] < 0x80 ? (*decoded)[0] : 0;
                }
            }
        } else if (c >= 0xC0) {
            while (next < end && (static_cast<unsigned char>(bytes[next]) & 0xC0) == 0x80) ++next;
        }
        // Units follow each other without gaps, so a run of them is one byte range. "é" (C3 A9) is
        // a single unit of two bytes, and no cut can fall inside it.
        out.push_back(Unit{{static_cast<std::int64_t>(i), static_cast<std::int64_t>(next)}, ascii});
        i = next;
    }
    return out;
}

// Collects the pieces of one source piece.
struct Cutter {
    // Source, units and output are references to the caller's objects, so a Cutter must not
    // outlive the loop pass that made it.
    std::string_view bytes;
    const Piece& source;
    const std::vector<Unit>& all;
    std::vector<Piece>& out;

    // The text of units [first, last).
    void text(std::size_t first, std::size_t last) {
        // Avoids empty pieces and keeps last - 1 from wrapping round when last is 0.
        if (first >= last) return;
        const ByteRange range{all[first].raw.start, all[last - 1].raw.end};
        out.push_back(Piece{range,
                            takesReferences(source) ? decodeMarkupText(bytes, range, false)
                                                    : unicode::fromUtf8(bytes.substr(static_cast<std::size_t>(range.start),
                                                                                     static_cast<std::size_t>(range.length()))),
                            source.encoding, std::nullopt});
    }
    void inserted(std::u16string_view text) {
        out.push_back(Piece{std::nullopt, std::u16string(text), PieceEncoding::verbatim(), std::nullopt});
    }
};

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool isHexOrSign(char16_t c) {
    return isDigit(c) || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f') || c == u'+' || c == u'-';
}

}  // namespace

// "&LTotal&RPage &P" gives "Total", a line break, "Page " and a space. The first section adds no
// break because nothing has been emitted yet.
std::vector<Piece> headerFooterPieces(std::string_view bytes, const std::vector<Piece>& pieces) {
    std::vector<Piece> out;
    for (const auto& piece : pieces) {
        if (!readable(piece)) {
            out.push_back(piece);
            continue;
        }
        const auto all = units(bytes, piece);
        Cutter cut{bytes, piece, all, out};
        const std::size_t n = all.size();
        std::size_t runStart = 0;
        std::size_t i = 0;
        while (i < n) {
            if (all[i].ascii != u'&') {
                ++i;
                continue;
            }
            // The run before the code goes out first, so that a text inserted for the code lands
            // behind it.
            cut.text(runStart, i);
            // 0 stands for a missing or non-ASCII character and leads to the default case.
            const char16_t code = i + 1 < n ? all[i + 1].ascii : 0;
            std::size_t next = i + 2;
            switch (code) {
                // "R&&D" gives "R", an inserted "&" and "D"; the middle piece has no source range.
                case u'&': cut.inserted(u"&"); break;
                case u'L':
                case u'C':
                case u'R':
                    if (!out.empty()) cut.inserted(u"\n");
                    break;
                case u'P':
                case u'N':
                    // A page number may carry an offset: "&P+1".
                    if (next + 1 < n && (all[next].ascii == u'+' || all[next].ascii == u'-') && isDigit(all[next + 1].ascii)) {
                        // A digit is known to follow the sign. In "&P-Draft" there is none, so the
                        // hyphen stays part of the text.
                        next += 1;
                        while (next < n && isDigit(all[next].ascii)) ++next;
                    }
                    // Stands in for the number, so the words on either side do not run together.
                    cut.inserted(u" ");
                    break;
                case u'D':
                case u'T':
                case u'F':
                case u'A':
                case u'Z':
                case u'G': cut.inserted(u" "); break;
                case u'B':
                case u'I':
                case u'U':
                case u'E':
                case u'S':
                case u'X':
                case u'Y':
                case u'O':
                case u'H': break;
                case u'K':  // a colour: six hex digits, or a theme colour such as "01+050"
                    // The limit of six matters: in "&KFF0000Dean" the letters "D", "e" and "a"
                    // would pass as hex digits too.
                    for (std::size_t k = 0; k < 6 && next < n && isHexOrSign(all[next].ascii); ++k) ++next;
                    break;
                case u'"':  // a font: &"name,style"
                    while (next < n && all[next].ascii != u'"') ++next;
                    // Steps over the closing quote. Without one, the name has taken up the rest of
                    // the piece.
                    if (next < n) ++next;
                    break;
                default:
                    if (isDigit(code)) {  // a font size
                        while (next < n && isDigit(all[next].ascii)) ++next;
                    } else {
                        next = i + 1;  // a lone "&" is no code; what follows is text
                    }
                    break;
            }
            if (next > n) next = n;
            i = next;
            runStart = next;
        }
        // Emits the text after the last code, or the whole piece if it has no codes.
        cut.text(runStart, n);
    }
    return out;
}

// HYPERLINK "report" \o "tip" gives "report", a line break and "tip". Unlike in
// headerFooterPieces, a piece that cannot be scanned is dropped, not passed on.
std::vector<Piece> fieldArgumentPieces(std::string_view bytes, const std::vector<Piece>& pieces) {
    std::vector<Piece> out;
    for (const auto& piece : pieces) {
        if (!readable(piece)) continue;
        const auto all = units(bytes, piece);
        Cutter cut{bytes, piece, all, out};
        const std::size_t n = all.size();
        const auto blank = [&](std::size_t k) { return all[k].ascii == u' ' || all[k].ascii == u'\t' || all[k].ascii == u'\n' || all[k].ascii == u'\r'; };
        // Starts anew for each source piece, so the first word of each is taken as a field name
        // and left out.
        bool named = false;
        std::size_t i = 0;
        while (i < n) {
            if (blank(i)) {
                ++i;
                continue;
            }
            const bool quoted = all[i].ascii == u'"';
            std::size_t first = quoted ? i + 1 : i;
            std::size_t last = first;
            if (quoted) {
                // A backslash keeps the next character inside the quotes.
                while (last < n && all[last].ascii != u'"') last += all[last].ascii == u'\\' && last + 1 < n ? 2 : 1;
                last = std::min(last, n);
                i = last < n ? last + 1 : n;
            } else {
                while (last < n && !blank(last)) ++last;
                i = last;
            }
            // Testing quoted first keeps all[first] in range when a lone quote is the last unit.
            // It also lets a quoted text begin with a backslash and still count as an argument.
            const bool isSwitch = !quoted && all[first].ascii == u'\\';
            // Empty quotes add neither a piece nor a line break.
            if (named && !isSwitch && last > first) {
                if (!out.empty()) cut.inserted(u"\n");
                cut.text(first, last);
            }
            named = true;
        }
    }
    return out;
}

}  // namespace tarnwick::office
