/*
 * Checks rules that the markup readers must keep for any input, and names the first one broken.
 * readersHold drives it all: the tokenizer in XML and HTML mode, then extraction, replacement and
 * scrubbing as XML, then scanning, opening and rendering as HTML. Results that are discarded are
 * still computed, because those steps have to get through any bytes without failing. sampleProfile
 * and replaceEverything supply the settings and the edits.
 */
#pragma once
// What must hold for any bytes given to the markup readers; shared by the libFuzzer target and
// the smoke test. Returns a description of the first broken rule, or nothing.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/document/HtmlDocument.hpp"
#include "core/document/MarkupTokenizer.hpp"
#include "core/document/TextDecoding.hpp"
#include "core/document/XmlTextExtractor.hpp"

namespace tarnwick::markup_checks {

// Tokens lie in order inside the bytes and, with the CDATA delimiters, cover every byte.
inline std::optional<std::string> tokensCover(std::string_view bytes, bool html) {
    const auto n = static_cast<std::int64_t>(bytes.size());
    MarkupTokenizer tokenizer(bytes, html);
    MarkupTokenizer::Token token;
    std::int64_t cursor = 0;
    std::size_t count = 0;
    bool afterCdata = false;
    // The bytes between the last token and `end`. A CDATA token covers only its content, so its
    // closing "]]>" shows up in the next gap and is taken off here. For two sections in a row the
    // gap "]]><![CDATA[" becomes "<![CDATA[", as the check below expects.
    const auto gapAt = [&](std::int64_t end) {
        std::string_view gap = bytes.substr(static_cast<std::size_t>(cursor), static_cast<std::size_t>(end - cursor));
        if (afterCdata && gap.starts_with("]]>")) gap.remove_prefix(3);
        return gap;
    };
    while (tokenizer.next(token)) {
        using Kind = MarkupTokenizer::Token::Kind;
        const ByteRange r = token.range;
        // Each token uses up at least one byte, its own or those of a CDATA opener, so a higher
        // count means the tokenizer has stopped advancing. This also ends a loop that would
        // otherwise never finish.
        if (++count > bytes.size()) return "more tokens than bytes";
        if (r.start < cursor || r.end < r.start || r.end > n) return "token range out of order";
        const std::string_view gap = gapAt(r.start);
        if (token.kind == Kind::cdata ? gap != "<![CDATA[" : !gap.empty()) return "bytes skipped";
        // Only CDATA may be empty: "<![CDATA[]]>" has a content range of no bytes.
        if (token.kind != Kind::cdata && r.empty()) return "empty token";
        if (token.kind == Kind::startTag || token.kind == Kind::endTag) {
            if (bytes[static_cast<std::size_t>(r.start)] != '<' || token.name.empty()) return "tag without name";
            for (const auto& a : token.attributes) {
                if (a.name.empty()) return "attribute without name";
                if (a.valueRange.start < r.start || a.valueRange.end > r.end || a.valueRange.end < a.valueRange.start)
                    return "attribute value outside its tag";
            }
        }
        cursor = r.end;
        afterCdata = token.kind == Kind::cdata;
    }
    if (!gapAt(n).empty()) return "bytes left at the end";
    // A second tokenizer reads the same bytes in one go. Only the number of tokens is compared.
    if (MarkupTokenizer(bytes, html).tokenize().size() != count) return "tokenize differs from next";
    return std::nullopt;
}

// Uses many kinds of profile setting at once, so that one extraction reaches many paths. The
// attribute filter answers false as soon as a "hidden" attribute is present.
inline XMLTextProfile sampleProfile() {
    XMLTextProfile p;
    p.paragraphs = {"p", "si"};
    p.textElements = XMLTextProfile::Names{"t"};
    p.breaks = {{"br", u"\n"}};
    p.excluded = {"x"};
    p.preserveSpace = {"t"};
    p.attributeSegments = {{"*", "title"}, {"a", "href"}};
    p.attributeFilter = [](const XMLTextProfile::AttributeValues& values) { return !values.contains("hidden"); };
    p.locationLabel = u"Paragraph";
    return p;
}

// Every segment's whole text replaced, with white space at its edge.
inline ReplacementMap replaceEverything(const std::vector<Segment>& segments) {
    ReplacementLists replacements;
    // The span runs from 0 over the full length of the text, so every segment gets exactly one
    // replacement, even an empty one.
    for (const Segment& s : segments)
        replacements[s.id].push_back(Replacement{Span{0, static_cast<std::int64_t>(s.text.size())}, u" [X]"});
    return replacements;
}

inline std::optional<std::string> readersHold(std::string_view bytes) {
    for (const bool html : {false, true})
        if (auto broken = tokensCover(bytes, html)) return (html ? "html: " : "xml: ") + *broken;

    const auto n = static_cast<std::int64_t>(bytes.size());
    SegmentTable table;
    auto extracted = XMLTextExtractor::extract(bytes, sampleProfile());
    for (std::size_t i = 0; i < extracted.size(); ++i) {
        // Equal order values pass; only a step backwards is an error.
        if (i > 0 && extracted[i].order < extracted[i - 1].order) return "extracted segments out of order";
        for (const Piece& piece : extracted[i].pieces)
            if (piece.raw && (piece.raw->start < 0 || piece.raw->end > n || piece.raw->end < piece.raw->start))
                return "piece outside the part";
    }
    // The edits are built from the table's own segments, since `extracted` is moved from here.
    // Both calls must name the same part, "part".
    table.addAll(std::move(extracted), "part");
    (void)ByteEdit::apply(table.byteEdits(replaceEverything(table.segments()), "part"), bytes);
    // One element is given an empty text and the other a non-empty one, so both forms of scrubbing
    // run.
    const std::map<std::string, std::u16string, std::less<>> elements{{"creator", u""}, {"t", u"T"}};
    const std::map<std::string, std::u16string, std::less<>> attributes{{"author", u"A"}};
    (void)ByteEdit::apply(XMLTextExtractor::scrubEdits(bytes, elements, attributes, std::nullopt), bytes);

    const auto scanned = HTMLFormat::scan(bytes);
    for (std::size_t i = 1; i < scanned.size(); ++i)
        if (scanned[i].order < scanned[i - 1].order) return "html segments out of order";

    const HTMLFormat format;
    const auto document = format.open(Bytes(bytes.begin(), bytes.end()), "html");
    const Bytes same = document->render({}, RenderOptions{});
    // Ill-formed UTF-8 is exempt from the byte comparison, but it must still open and render.
    if (isWellFormedUtf8(bytes) && byteView(same) != bytes) return "html: unchanged render differs";
    const Bytes masked = document->render(replaceEverything(document->segments()), RenderOptions{});
    if (!document->outputText(masked)) return "html: masked copy unreadable";
    return std::nullopt;
}

}  // namespace tarnwick::markup_checks
