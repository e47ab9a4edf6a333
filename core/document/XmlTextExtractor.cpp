/*
 * Reads markup in one pass over the tokenizer's tokens and turns it either into text segments or
 * into byte edits. Extraction keeps a stack of open paragraphs beside depth counters for excluded
 * and text elements; tags move that state, and text or CDATA goes to the innermost paragraph when
 * the state allows it. Closing a paragraph makes its segment, attribute values make theirs at the
 * start tag, and a final sort puts both in order. Scrubbing is a separate walk that remembers only
 * the replacement for the element last opened.
 */
#include "core/document/XmlTextExtractor.hpp"

#include <algorithm>

#include "core/document/MarkupTokenizer.hpp"
#include "core/document/Unicode.hpp"

namespace tarnwick {

namespace {

using Token = MarkupTokenizer::Token;

// substr throws std::out_of_range when the start lies past the end of the bytes, and shortens a
// range that runs beyond it.
std::string_view slice(std::string_view bytes, ByteRange range) {
    return bytes.substr(static_cast<std::size_t>(range.start), static_cast<std::size_t>(range.length()));
}

}  // namespace

std::vector<PieceSegment> XMLTextExtractor::extract(std::string_view bytes, const XMLTextProfile& profile) {
    // One per open paragraph. Paragraphs may nest, so text after an inner one closes goes on in
    // the outer one's builder.
    struct Builder {
        std::vector<Piece> pieces;
        std::int64_t order = 0;
        std::string_view name;
        bool hasText = false;
        bool breakPending = false;  // a separated element began or ended after some text
    };
    std::vector<Builder> open;
    std::int64_t excludedDepth = 0;
    std::int64_t textDepth = 0;
    std::optional<std::int64_t> insertionPoint;
    std::int64_t counter = 0;
    std::vector<PieceSegment> result;

    // The number is taken before the segment can be dropped for lack of source text, so a dropped
    // paragraph leaves a gap and later numbers do not shift. An inner paragraph closes first: with
    // B inside A, B gets 1 and A gets 2, though A has the lower order.
    const auto closeParagraph = [&] {
        Builder builder = std::move(open.back());
        open.pop_back();
        ++counter;
        PieceSegment segment;
        segment.pieces = profile.refine ? profile.refine(bytes, builder.name, {}, std::move(builder.pieces))
                                        : std::move(builder.pieces);
        segment.location = profile.locationLabel + u" " + unicode::decimal(counter);
        segment.order = builder.order;
        segment.ordinal = counter;
        if (segment.hasSourceText()) result.push_back(std::move(segment));
    };
    // Without textElements in the profile, all text in an open paragraph outside excluded elements
    // is taken.
    const auto taking = [&] {
        return !open.empty() && excludedDepth == 0 && (!profile.textElements || textDepth >= 1);
    };
    // Needs an open paragraph, which the callers check first. A piece with empty text neither uses
    // up a pending break nor counts as text, so the line break waits for the next piece that has
    // some.
    const auto append = [&](Piece piece) {
        Builder& builder = open.back();
        if (piece.text.empty()) {
            builder.pieces.push_back(std::move(piece));
            return;
        }
        if (builder.breakPending)
            builder.pieces.push_back(Piece{std::nullopt, u"\n", PieceEncoding::verbatim(), std::nullopt});
        builder.breakPending = false;
        builder.hasText = true;
        builder.pieces.push_back(std::move(piece));
    };
    // Only a flag is set, so neighbouring separated elements share one line break, and none is
    // added before the first text or after the last. With x separated, "a<x>b</x>c" becomes a,
    // line break, b, line break, c.
    const auto separate = [&] {
        if (!open.empty() && excludedDepth == 0 && open.back().hasText) open.back().breakPending = true;
    };

    MarkupTokenizer tokenizer(bytes, false);
    Token token;
    std::vector<std::string_view> wanted;
    while (tokenizer.next(token)) {
        switch (token.kind) {
            case Token::Kind::startTag: {
                const std::string_view name = MarkupTokenizer::localName(token.name);
                // True when an end tag is expected. Depths and the stack grow only then, since a
                // self-closing tag has no end tag to undo the change.
                const bool closes = !token.selfClosing;

                wanted.clear();
                for (const auto& pair : profile.attributeSegments)
                    if (pair.element == "*" || pair.element == name) wanted.push_back(pair.attribute);
                if (!wanted.empty() && !token.attributes.empty()) {
                    bool accepted = true;
                    // The filter sees all attributes of the element, not just the wanted ones.
                    // When two share a local name, try_emplace keeps the first value.
                    if (profile.attributeFilter) {
                        XMLTextProfile::AttributeValues values;
                        for (const auto& a : token.attributes)
                            values.try_emplace(std::string(MarkupTokenizer::localName(a.name)),
                                               unicode::fromUtf8(slice(bytes, a.valueRange)));
                        accepted = profile.attributeFilter(values);
                    }
                    // These segments depend on neither an open paragraph nor the excluded depth,
                    // and they take no number from the counter.
                    for (const auto& a : token.attributes) {
                        if (!accepted) break;
                        const std::string_view local = MarkupTokenizer::localName(a.name);
                        if (std::find(wanted.begin(), wanted.end(), local) == wanted.end()) continue;
                        PieceSegment segment;
                        segment.pieces.push_back(Piece{a.valueRange, decodeMarkupText(bytes, a.valueRange, false),
                                                       PieceEncoding::markupAttribute(a.quote), std::nullopt});
                        if (profile.refine) segment.pieces = profile.refine(bytes, name, local, std::move(segment.pieces));
                        segment.location = u"Link or attribute";
                        segment.order = a.valueRange.start;
                        result.push_back(std::move(segment));
                    }
                }

                if (profile.paragraphs.contains(name)) {
                    // An empty paragraph written as one tag still takes its number.
                    if (closes) open.push_back(Builder{{}, token.range.start, name});
                    else ++counter;
                }
                // This runs before the excluded depth rises, and the end tag lowers that depth
                // before it separates, so an element that is both separated and excluded still
                // sets off the text around it.
                if (closes && profile.separated.contains(name)) separate();
                if (closes && profile.excluded.contains(name)) ++excludedDepth;
                // taking() is not used here: a break counts even outside the text elements, as
                // long as a paragraph is open and nothing excludes it.
                if (const auto br = profile.breaks.find(name); br != profile.breaks.end() && excludedDepth == 0 && !open.empty())
                    append(Piece{std::nullopt, br->second, PieceEncoding::verbatim(), std::nullopt});
                if (closes && profile.textElements && profile.textElements->contains(name)) {
                    ++textDepth;
                    insertionPoint.reset();
                    const bool hasSpaceAttribute =
                        std::any_of(token.attributes.begin(), token.attributes.end(),
                                    [](const MarkupTokenizer::Attribute& a) { return a.name == "xml:space"; });
                    // An unclosed tag runs to the end of the part, so no text follows it.
                    const bool closed = token.range.end > token.range.start &&
                                        bytes[static_cast<std::size_t>(token.range.end - 1)] == '>';
                    // The offset is that of the tag's closing '>', so an attribute inserted there
                    // lands inside the tag: for a start tag at [10, 13) it is 12. The next start
                    // or end tag of a text element clears it.
                    if (profile.preserveSpace.contains(name) && !hasSpaceAttribute && closed)
                        insertionPoint = token.range.end - 1;
                }
                break;
            }
            case Token::Kind::endTag: {
                const std::string_view name = MarkupTokenizer::localName(token.name);
                if (profile.textElements && profile.textElements->contains(name)) {
                    // Clamped so that a stray end tag cannot push the depth below zero, where the
                    // next start tag would fail to reach 1.
                    textDepth = std::max<std::int64_t>(0, textDepth - 1);
                    insertionPoint.reset();
                }
                if (profile.excluded.contains(name)) excludedDepth = std::max<std::int64_t>(0, excludedDepth - 1);
                if (profile.separated.contains(name)) separate();
                // This comes last, so the end tag's other effects still apply to the paragraph it
                // closes. With nothing open, the tag is ignored.
                if (profile.paragraphs.contains(name) && !open.empty()) closeParagraph();
                break;
            }
            case Token::Kind::text:
                if (taking())
                    append(Piece{token.range, decodeMarkupText(bytes, token.range, false), PieceEncoding::markupText(),
                                 insertionPoint});
                break;
            case Token::Kind::cdata:
                // References are not decoded in CDATA, so its bytes are converted as they stand
                // and the piece is marked verbatim.
                if (taking())
                    append(Piece{token.range, unicode::fromUtf8(slice(bytes, token.range)), PieceEncoding::verbatim(),
                                 std::nullopt});
                break;
            case Token::Kind::other:
            case Token::Kind::rawText: break;
        }
    }
    while (!open.empty()) closeParagraph();

    // Segments were added as paragraphs closed, which puts inner paragraphs and attribute values
    // ahead of the paragraph around them.
    SegmentTable::sortByOrder(result);
    return result;
}

std::vector<ByteEdit> XMLTextExtractor::scrubEdits(
    std::string_view bytes, const std::map<std::string, std::u16string, std::less<>>& elements,
    const std::map<std::string, std::u16string, std::less<>>& attributes,
    const std::optional<std::set<std::string, std::less<>>>& attributeElements) {
    if (elements.empty() && attributes.empty()) return {};

    // Converted once up front. Nothing is escaped here, so each text must already be valid where
    // it is written. The maps stay unchanged afterwards, because current points into elementTexts.
    std::map<std::string, std::string, std::less<>> elementTexts, attributeTexts;
    for (const auto& [name, text] : elements) elementTexts.emplace(name, unicode::toUtf8(text));
    for (const auto& [name, text] : attributes) attributeTexts.emplace(name, unicode::toUtf8(text));

    std::vector<ByteEdit> edits;
    const std::string* current = nullptr;  // the new text of the element being read
    bool written = false;
    MarkupTokenizer tokenizer(bytes, false);
    Token token;
    while (tokenizer.next(token)) {
        switch (token.kind) {
            case Token::Kind::startTag: {
                const std::string_view name = MarkupTokenizer::localName(token.name);
                if (!attributeTexts.empty() && (!attributeElements || attributeElements->contains(name))) {
                    for (const auto& a : token.attributes) {
                        const auto found = attributeTexts.find(MarkupTokenizer::localName(a.name));
                        if (found != attributeTexts.end() && !a.valueRange.empty())
                            edits.push_back(ByteEdit{a.valueRange, found->second});
                    }
                }
                // Each start tag drops the previous element's replacement, so a child's text is
                // not overwritten with its parent's.
                current = nullptr;
                if (!token.selfClosing)
                    if (const auto found = elementTexts.find(name); found != elementTexts.end()) current = &found->second;
                written = false;
                break;
            }
            case Token::Kind::endTag: current = nullptr; break;
            // Comparable tokens that extraction skips, other and rawText, are edited here as well.
            // Empty ranges give no edit, so an element without content receives no new text.
            case Token::Kind::text:
            case Token::Kind::cdata:
            case Token::Kind::other:
            case Token::Kind::rawText:
                // Content split by a comment or CDATA gets the new text once; the rest is emptied.
                if (current && !token.range.empty()) {
                    edits.push_back(ByteEdit{token.range, written ? std::string() : *current});
                    written = true;
                }
                break;
        }
    }
    return edits;
}

}  // namespace tarnwick
