/*
 * Turns HTML into segments in one pass over its tokens and wraps them, with the decoded bytes, as
 * a document. Text and CDATA gather in a run that inline tags leave open and other tags, comments
 * and raw text close. Attribute values met while a run is open wait until it has been handed over,
 * so that segments reach the visitor in ascending order of their start. Opening feeds them
 * straight into the segment table, while scanning collects them in a vector. Ranges are offsets
 * into the UTF-8 bytes, not into the file as it was received.
 */
#include "core/document/HtmlDocument.hpp"

#include <algorithm>
#include <array>

#include "core/document/MarkupTokenizer.hpp"
#include "core/document/Unicode.hpp"

namespace tarnwick {

HTMLFormat::HTMLFormat() : BasicFormat("html", "HTML", {"html", "htm", "xhtml"}) {}

std::shared_ptr<MaskableDocument> HTMLFormat::open(Bytes data, std::string_view extension) const {
    (void)extension;
    DecodedUtf8 decoded = decodeToUtf8(data);
    // The received bytes are not needed after decoding; dropping them here avoids holding both
    // copies during the scan.
    data = Bytes();
    SegmentTable table;
    // The ranges stored here point into decoded.bytes, so those bytes must go on to the document
    // unchanged.
    forEachSegment(decoded.bytes, [&table](PieceSegment&& segment) { table.add(std::move(segment), ""); });
    return TextBackedDocument::make(decoded.encoding, std::move(decoded.bom), std::move(decoded.bytes), std::move(table),
                                    true);
}

namespace {

using Token = MarkupTokenizer::Token;

// Tags that do not end a run of text.
bool isInline(std::string_view name) {
    // Sorted at compile time because the binary search needs it, so new names can be added
    // anywhere in the list. The array size must grow with them. Comparison is exact, so names must
    // arrive in lower case.
    static constexpr auto names = [] {
        std::array<std::string_view, 31> n = {"a",    "abbr", "b",     "bdi",  "bdo", "cite", "code",   "data",
                                              "dfn",  "em",   "font",  "i",    "kbd", "mark", "q",      "s",
                                              "samp", "small", "span", "strong", "sub", "sup", "time",  "u",
                                              "var",  "wbr",  "label", "o:p",  "big", "tt",   "nobr"};
        std::sort(n.begin(), n.end());
        return n;
    }();
    return std::binary_search(names.begin(), names.end(), name);
}

// "content" counts only on a meta tag; the listed names count on every tag, so the href of a link
// and that of a base tag are both taken.
bool isTextBearing(std::string_view attribute, std::string_view tag) {
    static constexpr std::string_view names[] = {"href",        "title",      "alt",        "value",
                                                 "placeholder", "aria-label", "data-email", "data-name"};
    if (attribute == "content") return tag == "meta";
    return std::find(std::begin(names), std::end(names), attribute) != std::end(names);
}

// True for no pieces at all, and when every piece holds nothing but white space.
bool isBlank(const std::vector<Piece>& pieces) {
    for (const Piece& piece : pieces) {
        const std::u16string_view text = piece.text;
        for (std::size_t i = 0; i < text.size();) {
            std::size_t length = 0;
            if (!unicode::isWhiteSpace(unicode::scalarAt(text, i, &length))) return false;
            // Steps over both units of a surrogate pair; the minimum of 1 keeps the loop moving
            // whatever length is reported.
            i += std::max<std::size_t>(length, 1);
        }
    }
    return true;
}

// The range must lie inside `bytes`: substr throws for a start beyond the end.
std::string_view slice(std::string_view bytes, ByteRange range) {
    return bytes.substr(static_cast<std::size_t>(range.start), static_cast<std::size_t>(range.length()));
}

// Builds the segments that never join a run: attributes, comments and raw text. `order` is the
// offset they are sorted by, which need not be where the piece itself starts.
PieceSegment single(Piece piece, std::u16string location, std::int64_t order) {
    PieceSegment segment;
    segment.pieces.push_back(std::move(piece));
    segment.location = std::move(location);
    segment.order = order;
    return segment;
}

}  // namespace

std::vector<PieceSegment> HTMLFormat::scan(std::string_view utf8) {
    std::vector<PieceSegment> result;
    forEachSegment(utf8, [&result](PieceSegment&& segment) { result.push_back(std::move(segment)); });
    return result;
}

void HTMLFormat::forEachSegment(std::string_view utf8, const std::function<void(PieceSegment&&)>& visit) {
    std::vector<Piece> run;
    std::int64_t runStart = 0;
    std::int64_t blocks = 0;
    // Attribute segments met inside the current run start after it; they follow its block.
    std::vector<PieceSegment> held;

    // Closes the run and then releases the attributes held behind it. Nothing happens when both
    // are empty, so it may be called at every boundary.
    const auto endRun = [&] {
        if (!run.empty()) {
            PieceSegment segment;
            segment.pieces = std::move(run);
            // A moved-from vector has no guaranteed content, and the next run relies on this one
            // being empty.
            run.clear();
            segment.order = runStart;
            // Blank runs, such as the line breaks between two block tags, are dropped before the
            // counter rises, so block numbers have no gaps.
            if (segment.hasSourceText() && !isBlank(segment.pieces)) {
                segment.location = u"Block " + unicode::decimal(++blocks);
                visit(std::move(segment));
            }
        }
        // Runs even if the block was dropped: a link after a lone space still gets its address
        // handed over.
        for (PieceSegment& segment : held) visit(std::move(segment));
        held.clear();
    };
    // Has to be called before the piece is added, since only an empty run takes a new start.
    const auto startRunAt = [&](std::int64_t offset) {
        if (run.empty()) runStart = offset;
    };

    MarkupTokenizer tokenizer(utf8, true);
    Token token;
    while (tokenizer.next(token)) {
        switch (token.kind) {
            case Token::Kind::text:
                startRunAt(token.range.start);
                // The range keeps the source position while the text is decoded, so "&amp;" is
                // scanned as "&"; the encoding tells how a replacement is written back.
                run.push_back(Piece{token.range, decodeMarkupText(utf8, token.range, true), PieceEncoding::markupText(),
                                    std::nullopt});
                break;
            case Token::Kind::cdata:
                startRunAt(token.range.start);
                // Character references have no meaning in CDATA, so its text is taken as it stands
                // and written back the same way.
                run.push_back(Piece{token.range, unicode::fromUtf8(slice(utf8, token.range)), PieceEncoding::verbatim(),
                                    std::nullopt});
                break;
            case Token::Kind::startTag:
                if (token.name == "br") {
                    // A line break inside the run; it has no bytes of its own and is never written.
                    startRunAt(token.range.start);
                    run.push_back(Piece{std::nullopt, u"\n", PieceEncoding::verbatim(), std::nullopt});
                } else if (!isInline(token.name)) {
                    // Closed before the attributes are read, so those of a block tag find no open
                    // run and are visited at once.
                    endRun();
                }
                for (const MarkupTokenizer::Attribute& a : token.attributes) {
                    if (!isTextBearing(a.name, token.name)) continue;
                    std::u16string text = decodeMarkupText(utf8, a.valueRange, true);
                    if (text.empty()) continue;
                    PieceSegment segment = single(
                        Piece{a.valueRange, std::move(text), PieceEncoding::markupAttribute(a.quote), std::nullopt},
                        unicode::fromUtf8(token.name + " " + a.name), a.valueRange.start);
                    // In <p>Hi <a href="u">Bob</a></p> the run starts at offset 3 and is still
                    // open at the link. The address is held, "Hi Bob" goes out first as Block 1,
                    // and "a href" follows with its higher offset. Visiting it at once would break
                    // the ascending order.
                    if (run.empty()) visit(std::move(segment));
                    else held.push_back(std::move(segment));
                }
                break;
            case Token::Kind::endTag:
                if (!isInline(token.name)) endRun();
                break;
            case Token::Kind::other: {
                // A comment in the middle of a sentence also ends the run, so the text on its two
                // sides lands in separate blocks.
                endRun();
                const std::string_view bytes = slice(utf8, token.range);
                // In "<!-->" and "<!--->" the opening and closing marks share dashes, and cutting
                // 4 bytes in front and 3 behind would give a negative length. "<!---->" has 7
                // bytes and yields an empty range, which is skipped below; "<!--a-->" yields the
                // one byte at offset 4.
                if (bytes.size() > 6 && bytes.starts_with("<!--")) {
                    // An unclosed comment runs to the end of the file; all of it is content.
                    const std::int64_t end = token.range.end - (bytes.ends_with("-->") ? 3 : 0);
                    const ByteRange content{token.range.start + 4, end};
                    if (!content.empty())
                        visit(single(Piece{content, unicode::fromUtf8(slice(utf8, content)), PieceEncoding::verbatim(),
                                           std::nullopt},
                                     u"Comment", token.range.start));
                }
                break;
            }
            case Token::Kind::rawText:
                endRun();
                // Taken verbatim as a single piece: character references are not decoded inside
                // scripts and style sheets.
                visit(single(Piece{token.range, unicode::fromUtf8(slice(utf8, token.range)), PieceEncoding::verbatim(),
                                   std::nullopt},
                             u"Script or style", token.range.start));
                break;
        }
    }
    // Hands over text that no closing tag follows, which includes input without any tags, and the
    // attributes still held.
    endRun();
}

}  // namespace tarnwick
