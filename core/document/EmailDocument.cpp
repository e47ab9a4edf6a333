/*
 * Turns an email into a tree of MIME parts, offers its readable header values and text bodies as
 * segments to scan, and writes the message back with replacements in place. Parsing comes first
 * and stores views into the source bytes or into decoded nested messages, so those buffers must
 * outlive the tree. A second walk fills the segment table under one key for a part's header and
 * one for its body, and notes on the part which byte ranges need quoting, percent-encoding or
 * address repair. Rendering walks the same tree, looks replacements up by those keys and applies
 * the notes. Where nothing changed, the stored bytes are copied as they are, unless an unreadable
 * part is swapped for a note.
 */
#include "core/document/EmailDocument.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "core/document/HtmlDocument.hpp"
#include "core/document/TextBackedDocument.hpp"
#include "core/document/Unicode.hpp"

namespace tarnwick {

namespace {

// A part's line ending is one of these two. It is used for any header line, notice or encoded body
// that rendering has to write anew.
constexpr std::string_view crlf = "\r\n";
constexpr std::string_view lf = "\n";

bool startsWith(std::u16string_view text, std::u16string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

bool isOneOf(std::u16string_view name, std::initializer_list<std::u16string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The name must already be lower-case, as in the other name tests here. Content-Type is listed
// although fill handles that field before it asks, because its name parameter is still read.
bool neverScanned(std::u16string_view lowerName) {
    return isOneOf(lowerName, {u"content-type", u"content-transfer-encoding", u"mime-version", u"content-id",
                               u"dkim-signature", u"x-google-dkim-signature", u"arc-seal", u"arc-message-signature",
                               u"content-length", u"lines"});
}

// These are the fields whose display names fill also reports as hints that a person is named. The
// wider set in holdsAddresses gets the address handling without the hints.
bool isAddressHeader(std::u16string_view lowerName) {
    return isOneOf(lowerName, {u"from", u"to", u"cc", u"bcc", u"reply-to", u"sender", u"resent-from", u"resent-to",
                               u"resent-cc", u"disposition-notification-to", u"return-receipt-to", u"x-original-from"});
}

// Fields whose value is an address list or a path: their mailbox addresses must stay addresses.
bool holdsAddresses(std::u16string_view lowerName) {
    return isAddressHeader(lowerName) ||
           isOneOf(lowerName, {u"resent-bcc", u"resent-sender", u"resent-reply-to", u"return-path", u"delivered-to",
                               u"x-original-to", u"errors-to", u"mail-followup-to", u"mail-reply-to"});
}

// Decides which text types are still read when the disposition says attachment. Text of another
// type is then left opaque, so it counts as an attachment that can't be read.
bool isReadableAttachment(std::u16string_view type) {
    return isOneOf(type, {u"text/plain", u"text/html", u"text/csv", u"text/calendar", u"text/vcard", u"text/x-vcard",
                          u"text/markdown"});
}

// \s of the display-name expression: [\t\n\f\r\p{Z}].
bool isExpressionSpace(char16_t c) {
    return c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r' || unicode::isSeparator(c);
}

// This is the class [^"<>,@;] of the expression below. It includes blanks, so a run of these
// characters can end in blanks that tryGroup has to trim.
bool isNameCharacter(char16_t c) {
    return c != u'"' && c != u'<' && c != u'>' && c != u',' && c != u'@' && c != u';';
}

// The matches of (?:^|,)\s*"?([^"<>,@;]+?)"?\s*<[^>]+> as group 1, worked out directly: the
// backtracking engine takes quadratic time on long runs of blanks, which a header can hold.
std::vector<Span> displayNameGroups(std::u16string_view text) {
    std::vector<Span> groups;
    const std::size_t n = text.size();
    // A match needs an angle bracket, so a value without one skips the table below.
    if (text.find(u'<') == std::u16string_view::npos) return groups;
    // nextClose[i]: the first ">" at or after i (n when none).
    std::vector<std::uint32_t> nextClose(n + 1, static_cast<std::uint32_t>(n));
    // Filled from the right, so each entry takes its neighbour's answer and the table costs one
    // pass. For "a>b" it holds 1, 1, 3, 3, where 3 is the length and means none. This is what lets
    // angleEnd answer without searching.
    for (std::size_t i = n; i-- > 0;) nextClose[i] = text[i] == u'>' ? static_cast<std::uint32_t>(i) : nextClose[i + 1];
    // End of "<[^>]+>" starting at `open`, or 0 when it does not match there.
    const auto angleEnd = [&](std::size_t open) -> std::size_t {
        // The shortest match is "<x>", so two more characters must follow the bracket and the
        // first of them can't be ">". A true end is at least 3, which leaves 0 free to mean no
        // match.
        if (open + 2 >= n || text[open] != u'<' || text[open + 1] == u'>') return 0;
        const std::size_t close = nextClose[open + 2];
        return close == n ? 0 : close + 1;
    };
    // The group and match end for a group starting at g, or nothing.
    const auto tryGroup = [&](std::size_t g) -> std::optional<std::pair<Span, std::size_t>> {
        // The group runs over name characters as far as they go. Whatever stops it decides the
        // outcome: "<" and a quote can complete a match, while another stopper or the end of the
        // text can't.
        std::size_t e = g;
        while (e < n && isNameCharacter(text[e])) ++e;
        if (e == g || e >= n) return std::nullopt;
        if (text[e] == u'<') {
            const std::size_t end = angleEnd(e);
            if (end == 0) return std::nullopt;
            std::size_t q = e;
            while (q > g + 1 && isExpressionSpace(text[q - 1])) --q;
            return std::pair{Span{static_cast<std::int64_t>(g), static_cast<std::int64_t>(q - g)}, end};
        }
        if (text[e] == u'"') {
            // After a closing quote blanks may come before the bracket. The group ends at the
            // quote, so blanks inside the quotes stay part of the name.
            std::size_t k = e + 1;
            while (k < n && isExpressionSpace(text[k])) ++k;
            const std::size_t end = angleEnd(k);
            if (end == 0) return std::nullopt;
            return std::pair{Span{static_cast<std::int64_t>(g), static_cast<std::int64_t>(e - g)}, end};
        }
        return std::nullopt;
    };
    std::size_t s = 0;
    while (s < n) {
        // A match can begin at the start of the text or at a comma, so other positions are jumped
        // over in one search.
        if (s != 0 && text[s] != u',') {
            s = text.find(u',', s);
            if (s == std::u16string_view::npos) break;
        }
        const std::size_t i = text[s] == u',' ? s + 1 : s;
        std::size_t w = i;
        while (w < n && isExpressionSpace(text[w])) ++w;
        std::optional<std::pair<Span, std::size_t>> found;
        if (w < n && text[w] == u'"') found = tryGroup(w + 1);
        if (!found && w < n && isNameCharacter(text[w])) found = tryGroup(w);
        if (!found && w > i) found = tryGroup(w - 1);
        if (found) {
            groups.push_back(found->first);
            // The search resumes after the closing bracket, so matches don't overlap and come out
            // in ascending order.
            s = found->second;
        } else {
            ++s;
        }
    }
    return groups;
}

// Cuts the pieces at the given offsets of the segment text (ascending), in one pass. Only plain
// runs whose bytes are their text's UTF-8 are cut, and never inside a surrogate pair.
void splitPiecesAt(std::vector<Piece>& pieces, const std::vector<std::size_t>& offsets) {
    // The segment's whole text stays the same through the cuts, so spans worked out before the
    // call remain valid after it.
    if (offsets.empty()) return;
    std::vector<Piece> out;
    out.reserve(pieces.size() + offsets.size());
    // Here `start` is where the current piece begins in the segment text, in UTF-16 units, and
    // `next` is the first offset not yet used. Both only grow, which is why the offsets must be
    // ascending.
    std::size_t start = 0, next = 0;
    for (Piece& piece : pieces) {
        const std::size_t end = start + piece.text.size();
        while (next < offsets.size() && offsets[next] <= start) ++next;
        // A piece passes whole when no offset falls strictly inside it, or when its bytes can't be
        // matched to its text by counting. The latter holds for encoded words, for pieces without
        // raw bytes, and where the UTF-8 length differs from the raw length.
        if (next == offsets.size() || offsets[next] >= end || piece.encoding.kind() != PieceEncoding::Kind::verbatim ||
            !piece.raw || static_cast<std::int64_t>(unicode::toUtf8(piece.text).size()) != piece.raw->length()) {
            out.push_back(std::move(piece));
            start = end;
            continue;
        }
        const std::u16string_view text = piece.text;
        std::size_t from = 0;
        std::int64_t byte = piece.raw->start;
        // Text offsets count UTF-16 units while ranges count bytes, so `byte` moves on by the
        // UTF-8 length of each run. A run holding just "é" moves the text by one and the bytes by
        // two.
        for (; next < offsets.size() && offsets[next] < end; ++next) {
            const std::size_t cut = offsets[next] - start;
            // Repeated offsets would make an empty piece, and a cut before a low surrogate would
            // leave two halves that have no UTF-8 form.
            if (cut <= from || unicode::isLowSurrogate(text[cut])) continue;
            const std::u16string_view run = text.substr(from, cut - from);
            const auto length = static_cast<std::int64_t>(unicode::toUtf8(run).size());
            out.push_back(Piece{ByteRange{byte, byte + length}, std::u16string(run), piece.encoding, {}});
            byte += length;
            from = cut;
        }
        // The last run takes the original end of the range, so the new pieces cover the same bytes
        // as the old one, without a gap.
        out.push_back(Piece{ByteRange{byte, piece.raw->end}, std::u16string(text.substr(from)), piece.encoding, {}});
        start = end;
    }
    pieces = std::move(out);
}

// A new text that is not a plain phrase of words (RFC 5322 specials) needs quotes in a display name.
bool needsQuotes(std::string_view text) {
    return text.find_first_of("()<>[]:;@\\,.\"") != std::string_view::npos;
}

// Inside a quoted string a quote and a backslash need a backslash before them, so a"b becomes
// "a\"b". The other characters are copied as they are.
std::string quotedPhrase(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// The range is half-open. `from` must not be beyond `to`, because the difference is unsigned and
// would wrap to a huge length.
std::string_view subview(std::string_view bytes, std::size_t from, std::size_t to) {
    return bytes.substr(from, to - from);
}

// Lives for one call of MIMEPart::render and is shared by the walk over all its parts. The map's
// keys are views of the source names the table returned, so the table must stay in place
// meanwhile.
struct RenderContext {
    const SegmentTable& table;
    const RenderOptions& options;
    // The replacements of each source, so that each part looks only at its own.
    std::unordered_map<std::string_view, ReplacementMap> bySource;
};

// Carriage return and line feed count as blanks because header ranges keep the line breaks of
// folded values.
bool isHeaderBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool isMessageIdHeader(std::u16string_view lowerName) {
    return isOneOf(lowerName, {u"message-id", u"in-reply-to", u"references", u"resent-message-id"});
}

// One parameter of a structured field value: its name and the range of its value (inside the
// quotes of a quoted one), in header bytes.
struct Parameter {
    // A view into the header bytes, in the case in which it was written. The value is held as
    // offsets instead, since edits are expressed as byte ranges of the header.
    std::string_view name;
    ByteRange value;
    bool quoted = false;
};

// The parameters after the first ";" of a field value. A quoted value runs to its closing quote,
// so a ";" inside it does not cut it.
std::vector<Parameter> headerParameters(std::string_view headerBytes, ByteRange range) {
    // For text/plain; name="a;b.txt"; x=1 this gives name with the range of a;b.txt, marked
    // quoted, and x with the range of 1. Names are kept as written, so callers compare them
    // through namesParameter or parameterName.
    std::vector<Parameter> parameters;
    const std::string_view value =
        subview(headerBytes, static_cast<std::size_t>(range.start), static_cast<std::size_t>(range.end));
    // Searching is done relative to the field value, while the results have to be offsets into the
    // whole header.
    const auto at = [&](std::size_t offset) { return range.start + static_cast<std::int64_t>(offset); };
    std::size_t i = value.find(';');
    while (i != std::string_view::npos && i < value.size()) {
        std::size_t nameStart = i + 1;
        while (nameStart < value.size() && isHeaderBlank(value[nameStart])) ++nameStart;
        // Looking for both signs at once finds parameters without a value: when ";" comes before
        // "=", the loop goes on from that semicolon and nothing is recorded.
        const std::size_t equals = value.find_first_of("=;", nameStart);
        if (equals == std::string_view::npos) break;
        if (value[equals] == ';') {
            i = equals;
            continue;
        }
        std::size_t nameEnd = equals;
        while (nameEnd > nameStart && isHeaderBlank(value[nameEnd - 1])) --nameEnd;
        std::size_t start = equals + 1;
        while (start < value.size() && isHeaderBlank(value[start])) ++start;
        Parameter parameter{subview(value, nameStart, nameEnd), {}, false};
        if (start < value.size() && value[start] == '"') {
            // A backslash and the character after it are stepped over together, so an escaped
            // quote doesn't close the value. That step can pass the end, which the next test
            // covers.
            std::size_t close = start + 1;
            while (close < value.size() && value[close] != '"') close += value[close] == '\\' ? 2 : 1;
            // A quote that is never closed isn't treated as one: control falls through to the bare
            // reading, which starts at the quote and stops at the next semicolon.
            if (close < value.size()) {
                parameter.value = ByteRange{at(start + 1), at(close)};
                parameter.quoted = true;
                parameters.push_back(parameter);
                // Anything between the closing quote and the next semicolon is ignored. When there
                // is no further semicolon the loop ends.
                i = value.find(';', close);
                continue;
            }
        }
        // A bare value ends at the semicolon or at the end of the field, less its trailing blanks.
        // It can be empty, as in "name=;", and is still recorded with an empty range.
        std::size_t end = value.find(';', start);
        i = end;
        if (end == std::string_view::npos) end = value.size();
        while (end > start && isHeaderBlank(value[end - 1])) --end;
        parameter.value = ByteRange{at(start), at(end)};
        parameters.push_back(parameter);
    }
    return parameters;
}

// Compares the whole name without regard to case, so "filename*" and "filename*0" don't match
// "filename". Those forms go through parameterName.
bool namesParameter(std::string_view name, std::u16string_view wanted) {
    return unicode::lowercased(unicode::fromUtf8(name)) == wanted;
}

// A parameter name in the forms of RFC 2231: "name", "name*" (extended), "name*0", "name*1*".
struct ParameterName {
    std::u16string base;
    int section = 0;
    bool extended = false;
};

// For "filename*1*" the result is base "filename", section 1, extended. "filename*1" gives section
// 1 but not extended, and "filename*" gives section 0, extended.
ParameterName parameterName(std::string_view name) {
    const std::u16string lower = unicode::lowercased(unicode::fromUtf8(name));
    const std::size_t star = lower.find(u'*');
    if (star == std::u16string::npos) return {lower, 0, false};
    std::u16string_view rest = std::u16string_view(lower).substr(star + 1);
    ParameterName result{lower.substr(0, star), 0, true};
    if (!rest.empty()) {
        result.extended = rest.back() == u'*';
        if (result.extended) rest.remove_suffix(1);
        // A name that isn't in one of the known forms comes back with an empty base, which matches
        // no parameter that is asked for. The limit of four digits keeps the section at 9999 or
        // below, far from overflowing an int.
        if (rest.empty() || rest.size() > 4) return {};
        for (const char16_t c : rest) {
            if (c < u'0' || c > u'9') return {};
            result.section = result.section * 10 + (c - u'0');
        }
    }
    return result;
}

// The -1 for a character that isn't a digit lets percentDecoded test and convert with the same
// function.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An extended value's text: "%" and two hexadecimal digits stand for a byte; anything else for itself.
std::string percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must exist and be valid, else the "%" is kept as itself. "a%20b" becomes "a
        // b", while a value ending in "%4" keeps those two characters.
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// A new text for an extended value: its bytes in the value's charset, "%"-escaped outside the
// characters a bare value may hold. Characters beyond the charset become "_".
std::string percentEncoded(std::u16string_view text, MailCharset charset) {
    // The whole text is tried first. Only when that fails is it tested character by character, so
    // one character beyond the charset doesn't cost the others.
    std::optional<std::string> bytes = encodeCharset(text, charset);
    if (!bytes) {
        std::u16string fitted;
        for (std::size_t i = 0, n = 0; i < text.size(); i += n) {
            // scalarAt reports how many UTF-16 units the character takes, so a surrogate pair is
            // tested as one character and becomes one "_" rather than two.
            unicode::scalarAt(text, i, &n);
            const std::u16string_view one = text.substr(i, n);
            if (encodeCharset(one, charset)) fitted += one;
            else fitted.push_back(u'_');
        }
        // If even the fitted text can't be encoded, its UTF-8 bytes are used, so there is always
        // something to write.
        bytes = encodeCharset(fitted, charset).value_or(unicode::toUtf8(fitted));
    }
    // The apostrophe, "*" and "%" are left out because they have a meaning in the extended form,
    // so they are escaped when they occur in a new text.
    static constexpr std::string_view plain = "!#$&+-.^_`|~";
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : *bytes) {
        // The byte is made unsigned before it is shifted. A negative char would give an index
        // outside the digits table; 0xE9 gives 14 and 9, written as "%E9".
        const auto b = static_cast<std::uint8_t>(c);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
            plain.find(c) != std::string_view::npos) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(digits[b >> 4]);
            out.push_back(digits[b & 15]);
        }
    }
    return out;
}

// The UTF-16 forms don't write ASCII characters as single ASCII bytes. extendedValue ignores such
// a declaration and lets decodeBodyText choose a charset.
bool isByteCompatible(MailCharset charset) {
    return charset != MailCharset::utf16 && charset != MailCharset::utf16LittleEndian &&
           charset != MailCharset::utf16BigEndian;
}

// The extended sections ("name*", "name*0*", "name*1*", ...) of the parameter `base`, in section
// order, as pieces over their percent-encoded text, and the ranges and charsets to write them
// back. Plain sections ("name*1") among them are read like any value.
struct ExtendedValue {
    std::vector<Piece> pieces;
    // The sections to write back percent-encoded, with the charset each was in fact read in, which
    // can differ from the declared one.
    std::vector<MIMEPart::PercentEncoded> encoded;
    // Non-empty plain sections that stand without quotes. They get quotes when they are rewritten,
    // like an ordinary bare value.
    std::vector<ByteRange> unquoted;
};

ExtendedValue extendedValue(std::string_view headerBytes, const std::vector<Parameter>& parameters,
                            std::u16string_view base) {
    std::vector<std::pair<ParameterName, const Parameter*>> sections;
    for (const Parameter& parameter : parameters) {
        ParameterName name = parameterName(parameter.name);
        // Numbered sections without a closing star are taken too, since a long name may mix both
        // kinds. The plain parameter without any star is left to the callers, which read it on
        // their own.
        if (name.base == base && (name.extended || parameter.name.find('*') != std::string_view::npos))
            sections.emplace_back(std::move(name), &parameter);
    }
    // Sections may stand in any order in the header, but their text has to be joined by number.
    // The stable sort keeps two sections of the same number in header order.
    std::stable_sort(sections.begin(), sections.end(),
                     [](const auto& a, const auto& b) { return a.first.section < b.first.section; });
    ExtendedValue result;
    // Declared by section 0 and kept for the later sections, which carry no charset of their own.
    // This relies on the sort above.
    std::optional<MailCharset> declared;
    for (const auto& [name, parameter] : sections) {
        if (!name.extended) {
            for (Piece& piece : EncodedWord::pieces(headerBytes, parameter->value))
                result.pieces.push_back(std::move(piece));
            if (!parameter->quoted && !parameter->value.empty()) result.unquoted.push_back(parameter->value);
            continue;
        }
        ByteRange range = parameter->value;
        const std::string_view value =
            headerBytes.substr(static_cast<std::size_t>(range.start), static_cast<std::size_t>(range.length()));
        // Section 0 may begin with a charset and a language, each ended by an apostrophe. In
        // utf-8'en'a%20b they stand at 5 and 8, so the range moves on by 9 and covers a%20b. The
        // prefix is thus neither scanned nor overwritten.
        if (name.section == 0) {
            const std::size_t first = value.find('\'');
            const std::size_t second = first == std::string_view::npos ? first : value.find('\'', first + 1);
            if (second != std::string_view::npos) {
                declared = charsetEncoding(unicode::fromUtf8(value.substr(0, first)));
                range.start += static_cast<std::int64_t>(second + 1);
            }
        }
        if (range.empty()) continue;
        const std::string bytes = percentDecoded(
            headerBytes.substr(static_cast<std::size_t>(range.start), static_cast<std::size_t>(range.length())));
        std::optional<CharsetText> read;
        // The declared charset is tried first. If it is unknown, UTF-16 or doesn't fit the bytes,
        // decodeBodyText reads them without a declaration, so a section isn't dropped for a wrong
        // label.
        if (declared && isByteCompatible(*declared)) read = decodeCharset(bytes, *declared);
        if (!read) read = decodeBodyText(bytes, std::nullopt);
        result.encoded.push_back(MIMEPart::PercentEncoded{range, read->charset});
        // The piece holds the decoded text but covers the encoded bytes. An edit made on it
        // therefore has to be encoded again, which render does with the entry added just above.
        result.pieces.push_back(Piece{range, std::move(read->text), PieceEncoding::verbatim(), {}});
    }
    return result;
}

// The characters of an atom (RFC 5322 atext) in ASCII.
bool isAtomCharacter(char16_t c) {
    static constexpr std::u16string_view allowed = u"!#$%&'*+-/=?^_`{|}~";
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           allowed.find(c) != std::u16string_view::npos;
}

// A message identifier ("<left@right>") must stay one after masking, or mail readers reject
// the field: a placeholder loses its brackets and other characters that an identifier cannot
// hold, and a replaced identifier that lost its "@" gets a domain that is never real.
std::u16string messageIdText(std::u16string_view original, std::u16string_view replacement) {
    std::u16string out;
    for (const char16_t c : replacement) {
        if (c == u'[' || c == u']') continue;
        out.push_back(isAtomCharacter(c) || c == u'.' || c == u'@' ? c : u'_');
    }
    // A replacement made only of brackets, or an empty one, would leave an empty identifier.
    if (out.empty()) out = u"masked";
    if (original.find(u'@') != std::u16string_view::npos && out.find(u'@') == std::u16string::npos)
        out += u"@masked.invalid";
    return out;
}

// Atoms joined by single dots; characters beyond ASCII count as atom characters (RFC 6532).
bool isDotAtom(std::u16string_view text) {
    // Besides refusing a dot at either end, this makes the look at text[i + 1] below stay in
    // range: the last character is known not to be a dot.
    if (text.empty() || text.front() == u'.' || text.back() == u'.') return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c == u'.' ? text[i + 1] == u'.' : !isAtomCharacter(c) && c < 0x80) return false;
    }
    return true;
}

bool isQuotedString(std::u16string_view text) {
    if (text.size() < 2 || text.front() != u'"' || text.back() != u'"') return false;
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        if (text[i] == u'"' || text[i] == u'\r' || text[i] == u'\n') return false;
        // A backslash must have a partner before the closing quote. In "a\" the character it
        // escapes is the final quote itself, so the string isn't closed and the test fails.
        if (text[i] == u'\\' && ++i + 1 >= text.size()) return false;
    }
    return true;
}

// Where the local part of a mailbox address ends: its last "@" outside a quoted string.
std::optional<std::size_t> addressAt(std::u16string_view mailbox) {
    // Each later "@" overwrites the earlier one, so the last one counts. For "a@b"@c the result is
    // 5, as the "@" at 2 is inside the quotes. Nothing is returned when there is none.
    std::optional<std::size_t> at;
    bool quoted = false;
    for (std::size_t i = 0; i < mailbox.size(); ++i) {
        if (quoted && mailbox[i] == u'\\') ++i;
        else if (mailbox[i] == u'"') quoted = !quoted;
        else if (!quoted && mailbox[i] == u'@') at = i;
    }
    return at;
}

bool isLocalPart(std::u16string_view text) { return isDotAtom(text) || isQuotedString(text); }

// Both sides must be well formed. The domain is a dotted name or a bracketed literal, and the
// search from position 1 makes sure that the first bracket or backslash inside the literal is its
// closing bracket.
bool isAddrSpec(std::u16string_view text) {
    const std::optional<std::size_t> at = addressAt(text);
    if (!at || !isLocalPart(text.substr(0, *at))) return false;
    const std::u16string_view domain = text.substr(*at + 1);
    return isDotAtom(domain) || (domain.size() >= 2 && domain.front() == u'[' && domain.back() == u']' &&
                                 domain.find_first_of(u"[]\\", 1) == domain.size() - 1);
}

std::u16string quotedText(std::u16string_view text) {
    return unicode::fromUtf8(quotedPhrase(unicode::toUtf8(text)));
}

bool isBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

struct AddressList {
    // The mailbox addresses: the text inside angle brackets, or a mailbox without them that holds an "@".
    std::vector<Span> mailboxes;
    // Runs of display names and group names outside quoted strings and comments, ascending.
    std::vector<Span> phrases;
};

// Reads an address list with quoted strings, comments and domain literals as such. Encoded words
// are plain words whatever they decode to. A mailbox address with a comment inside is left out.
AddressList readAddressList(std::u16string_view segmentText, const std::vector<Piece>& pieces) {
    // Works on a copy in which encoded words are overwritten with "x". An encoded word that
    // decodes to Lee, Ann then counts as one word of eight letters instead of two list entries.
    // The length is unchanged, so spans found here fit the real text.
    std::u16string text(segmentText);
    std::size_t offset = 0;
    for (const Piece& piece : pieces) {
        if (piece.encoding.kind() != PieceEncoding::Kind::verbatim)
            std::fill(text.begin() + static_cast<std::ptrdiff_t>(offset),
                      text.begin() + static_cast<std::ptrdiff_t>(offset + piece.text.size()), u'x');
        offset += piece.text.size();
    }
    AddressList list;
    constexpr std::size_t none = std::u16string::npos;
    const auto span = [](std::size_t from, std::size_t to) {
        return Span{static_cast<std::int64_t>(from), static_cast<std::int64_t>(to - from)};
    };
    // The current mailbox: its opening angle bracket, the extent of what lies outside comments,
    // and its runs of words between quoted strings and comments (a display name, if "<" follows).
    std::size_t open = none, first = none, last = none, runStart = none, runEnd = none;
    bool angled = false, at = false, commented = false, commentInside = false;
    std::vector<Span> runs;
    // Closes the current run of words. `runEnd` stands after the last non-blank character, so
    // trailing blanks are left out of the run.
    const auto endRun = [&] {
        if (runStart != none) runs.push_back(span(runStart, runEnd));
        runStart = none;
    };
    // Runs are only candidates until a "<" or ":" shows that they were a display name or a group
    // name. At that point they are moved to the result.
    const auto keepRuns = [&] {
        endRun();
        list.phrases.insert(list.phrases.end(), runs.begin(), runs.end());
        runs.clear();
    };
    // Trims the blanks and records the address unless a comment was seen inside it. An empty pair
    // of brackets adds nothing.
    const auto add = [&](std::size_t from, std::size_t to) {
        while (from < to && isBlank(text[from])) ++from;
        while (to > from && isBlank(text[to - 1])) --to;
        if (to > from && !commentInside) list.mailboxes.push_back(span(from, to));
    };
    // Ends an entry and clears its state for the next one. Without brackets the entry counts as an
    // address only if it held an "@" outside quotes and comments. Runs still pending weren't a
    // name and are thrown away.
    const auto endMailbox = [&] {
        if (!angled && at && first != none) add(first, last + 1);
        open = first = last = runStart = none;
        angled = at = commented = commentInside = false;
        runs.clear();
    };
    const auto content = [&](std::size_t from, std::size_t to) {
        if (first == none) first = from;
        else if (commented) commentInside = true;
        last = to;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c == u'"' || c == u'[') {
            // A quoted string or a domain literal runs to its end.
            const char16_t close = c == u'"' ? u'"' : u']';
            std::size_t k = i + 1;
            while (k < text.size() && text[k] != close) k += text[k] == u'\\' ? 2 : 1;
            // An unclosed string, or a backslash at the very end, leaves k beyond the text.
            // Clamping it makes the string run to the last character.
            k = std::min(k, text.size() - 1);
            // Inside angle brackets a quoted string is merely stepped over, so a ">" within it
            // doesn't end the address.
            if (open == none) {
                content(i, k);
                // A quoted name needs no further quotes, so it isn't part of a phrase and ends the
                // run before it. A bracketed literal is counted as part of the run instead.
                if (c == u'"') endRun();
                else if (runStart == none) runStart = i;
                if (c == u'[') runEnd = k + 1;
            }
            i = k;
        } else if (c == u'(') {
            // Comments may be nested, so the depth is counted and an escaped parenthesis is
            // skipped. An unclosed comment takes the rest of the text.
            int depth = 1;
            std::size_t k = i + 1;
            for (; k < text.size() && depth > 0; ++k) {
                if (text[k] == u'\\') ++k;
                else if (text[k] == u'(') ++depth;
                else if (text[k] == u')') --depth;
            }
            // A comment between angle brackets spoils the address at once. Outside them it matters
            // only when content came before it, and `content` settles that when more follows.
            if (open != none) commentInside = true;
            else commented = first != none;
            endRun();
            i = k - 1;
        } else if (open != none) {
            if (c == u'>') {
                add(open + 1, i);
                open = none;
                commentInside = false;
            }
        } else if (c == u'<') {
            // The words so far turn out to be the display name. `angled` stays set until the entry
            // ends, so the same words aren't also taken for a bare address.
            keepRuns();
            open = i;
            angled = true;
        } else if (c == u':') {
            keepRuns();  // a group's name
            endMailbox();
        } else if (c == u',' || c == u';') {
            endMailbox();
        } else if (!isBlank(c)) {
            content(i, i);
            at = at || c == u'@';
            if (runStart == none) runStart = i;
            runEnd = i + 1;
        }
    }
    // The last entry has no separator after it and would otherwise be lost.
    endMailbox();
    return list;
}

// The new text of a mailbox address whose replacements (`inside`, relative to it) make it no address:
// a local part that is no longer one is quoted, and when the "@" or the domain was replaced the
// whole is quoted and gets a domain that is never real. Nothing when it is still an address.
std::optional<std::u16string> addressText(std::u16string_view original, const std::vector<Replacement>& inside) {
    const std::u16string masked = Replacement::apply(inside, original);
    // Replacements that still leave a well-formed address are written as they are, and nothing
    // here touches them.
    if (isAddrSpec(masked)) return std::nullopt;
    const std::optional<std::size_t> at = addressAt(original);
    if (at && std::all_of(inside.begin(), inside.end(), [&](const Replacement& r) {
            return r.span.end() <= static_cast<std::int64_t>(*at);
        })) {
        const std::u16string local = Replacement::apply(inside, original.substr(0, *at));
        return (isLocalPart(local) ? local : quotedText(local)) + std::u16string(original.substr(*at));
    }
    // Here the domain or the "@" itself was changed. An address replaced whole by [EMAIL] becomes
    // "[EMAIL]"@masked.invalid.
    return quotedText(masked) + u"@masked.invalid";
}

// Merges the replacements inside each mailbox address (`mailboxes` ascending) into one that writes an
// address again. Replacements reaching across a mailbox address's ends leave it as it is.
void keepAddressForms(std::u16string_view text, const std::vector<Span>& mailboxes, std::vector<Replacement>& list) {
    // Sorting by start lets the loop below pass through the replacements once alongside the
    // mailboxes, which are ascending already.
    std::stable_sort(list.begin(), list.end(), [](const Replacement& a, const Replacement& b) {
        if (a.span.location != b.span.location) return a.span.location < b.span.location;
        return a.span.length < b.span.length;
    });
    std::vector<Replacement> merged;
    // Replaced entries are only marked here and removed at the end, so the indices used by the
    // loop stay valid.
    std::vector<bool> dropped(list.size(), false);
    std::size_t next = 0;
    std::int64_t reached = std::numeric_limits<std::int64_t>::min();  // furthest end before `next`
    for (const Span mailbox : mailboxes) {
        while (next < list.size() && list[next].span.location < mailbox.location)
            reached = std::max(reached, saturatedEnd(list[next++].span));
        // A replacement that began earlier and reaches into this mailbox makes it impossible to
        // rewrite the address alone. A span beyond the text is skipped as well, before it is used
        // to cut the text.
        if (reached > mailbox.location || mailbox.end() > static_cast<std::int64_t>(text.size())) continue;
        std::vector<Replacement> inside;
        std::size_t end = next;
        bool crossing = false;
        for (; end < list.size() && list[end].span.location < mailbox.end(); ++end) {
            const Replacement& r = list[end];
            // Empty replacements are neither merged nor dropped, so they remain in the list as
            // they were.
            if (r.span.length <= 0) continue;
            crossing = saturatedEnd(r.span) > mailbox.end();
            if (crossing) break;
            // Spans are shifted to start at the mailbox, because addressText applies them to the
            // address alone.
            inside.push_back(Replacement{Span{r.span.location - mailbox.location, r.span.length}, r.text});
        }
        if (crossing || inside.empty()) continue;
        std::optional<std::u16string> written = addressText(
            text.substr(static_cast<std::size_t>(mailbox.location), static_cast<std::size_t>(mailbox.length)), inside);
        if (!written) continue;
        // The merged replacement covers the whole mailbox, so those it was made from have to go,
        // or the same text would be replaced twice.
        for (std::size_t k = next; k < end; ++k) dropped[k] = list[k].span.length > 0;
        merged.push_back(Replacement{mailbox, std::move(*written)});
    }
    if (merged.empty()) return;
    std::size_t kept = 0;
    // Moves the surviving entries forward in place and keeps their order. The check on the index
    // avoids moving an entry onto itself.
    for (std::size_t k = 0; k < list.size(); ++k) {
        if (dropped[k]) continue;
        if (kept != k) list[kept] = std::move(list[k]);
        ++kept;
    }
    list.resize(kept);
    list.insert(list.end(), std::make_move_iterator(merged.begin()), std::make_move_iterator(merged.end()));
}

// Splits the plain piece whose bytes hold `offset` strictly inside there.
void splitPieceAtByte(std::vector<Piece>& pieces, std::string_view headerBytes, std::int64_t offset) {
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        Piece& piece = pieces[k];
        // An offset at the edge of a piece needs no cut, since the boundary is already there. Only
        // a piece that holds it strictly inside goes further.
        if (!piece.raw || offset <= piece.raw->start || offset >= piece.raw->end) continue;
        // An encoded word's bytes don't map to its text position by position, so it is left whole.
        if (piece.encoding.kind() != PieceEncoding::Kind::verbatim) return;
        const auto bytesOf = [&](std::int64_t from, std::int64_t to) {
            return headerBytes.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
        };
        std::u16string head = unicode::fromUtf8(bytesOf(piece.raw->start, offset));
        std::u16string tail = unicode::fromUtf8(bytesOf(offset, piece.raw->end));
        // Both halves must decode to exactly the text the piece had. That fails when the offset
        // cuts a UTF-8 character in two or when the text isn't simply the bytes decoded, and the
        // piece then stays whole.
        if (head.size() > piece.text.size() || piece.text.compare(0, head.size(), head) != 0 ||
            piece.text.compare(head.size(), std::u16string::npos, tail) != 0)
            return;
        // Built before the first half is shortened, because it needs the old end of the range.
        Piece second{ByteRange{offset, piece.raw->end}, std::move(tail), PieceEncoding::verbatim(), {}};
        piece.raw->end = offset;
        piece.text = std::move(head);
        // Inserting may move the elements, so `piece` must not be used after this. Ranges don't
        // overlap, so no other piece needs a look.
        pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(k) + 1, std::move(second));
        return;
    }
}

// The edit that makes a part declare UTF-8: the value of its last charset parameter, else a
// parameter added to its Content-Type field, else a Content-Type field added to its header.
ByteEdit utf8CharsetEdit(const MIMEPart& part) {
    for (const MIMEPart::Header& header : part.headers) {
        if (unicode::lowercased(header.name) != u"content-type") continue;
        std::optional<ByteRange> charset;
        // Taking the last charset agrees with contentType, where a later parameter replaces an
        // earlier one. Likewise the first Content-Type field decides, as it does in headerValue.
        for (const Parameter& parameter : headerParameters(part.headerBytes, header.valueRange))
            if (namesParameter(parameter.name, u"charset")) charset = parameter.value;
        // For a quoted value the range lies inside the quotes, so they remain around the new name.
        if (charset) return ByteEdit{*charset, "utf-8"};
        // An empty range at the end of the value makes this an insertion that leaves the existing
        // bytes alone.
        return ByteEdit{ByteRange{header.valueRange.end, header.valueRange.end}, "; charset=utf-8"};
    }
    // A header closed by a blank line keeps its last line feed in headerBytes, so the added field
    // starts on a line of its own.
    const auto end = static_cast<std::int64_t>(part.headerBytes.size());
    return ByteEdit{ByteRange{end, end}, "Content-Type: text/plain; charset=utf-8" + std::string(part.lineEnding)};
}

// Accepts blanks around the number and one sign, so "+12" gives 12. An empty line, a stray
// character or a value too large gives nothing. Negative numbers are returned and left to the
// caller to refuse.
std::optional<std::int64_t> parseLength(std::string_view line) {
    const std::u16string text = unicode::fromUtf8(line);
    std::u16string_view digits = trimmedInline(text);
    bool negative = false;
    if (!digits.empty() && (digits.front() == u'+' || digits.front() == u'-')) {
        negative = digits.front() == u'-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (const char16_t c : digits) {
        if (c < u'0' || c > u'9') return std::nullopt;
        // Tests before multiplying whether value * 10 plus the digit still fits, because signed
        // overflow would be undefined.
        if (value > (std::numeric_limits<std::int64_t>::max() - (c - u'0')) / 10) return std::nullopt;
        value = value * 10 + (c - u'0');
    }
    return negative ? -value : value;
}

// A base64 body that does not decode strictly (cut short, stray characters), read the way mail
// readers read it when what it gives reads as text in its charset: few control characters, and
// no broken UTF-8 but for a character cut at the end. Nothing otherwise: the stored bytes are
// then read as they stand.
std::optional<std::string> damagedBase64Text(std::string_view stored, std::optional<MailCharset> declared) {
    std::string bytes = decodeBase64Leniently(stored);
    if (bytes.empty()) return std::nullopt;
    std::u16string text;
    // UTF-8 is decoded leniently below, so that broken characters can be counted. Another charset
    // has to decode as a whole, or the body isn't taken for damaged text.
    if (declared && *declared != MailCharset::utf8) {
        std::optional<CharsetText> read = decodeCharset(bytes, *declared);
        if (!read) return std::nullopt;
        text = std::move(read->text);
    } else {
        text = unicode::fromUtf8(bytes);
        // Data cut short may end in the middle of a character. That one replacement character is
        // forgiven and doesn't count below.
        if (!text.empty() && text.back() == 0xFFFD) text.pop_back();
    }
    const auto unreadable = std::count_if(text.begin(), text.end(), [](char16_t c) {
        return (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r' && c != u'\f') || (c >= 0x7F && c <= 0x9F) ||
               c == 0xFFFD;
    });
    // The division is a whole-number one: a text under 50 units may hold no unreadable character,
    // and one of 200 may hold 4. More than that suggests the bytes aren't text.
    if (static_cast<std::size_t>(unreadable) > text.size() / 50) return std::nullopt;
    // Returns the bytes rather than the text tested here, because the callers decode or parse them
    // on their own terms.
    return bytes;
}

// The parts kept unread, in the order they stand in the message.
UncheckedContent uncheckedParts(const std::vector<const MIMEPart*>& parts) {
    // Expects at least one part, and each with a reason for being unread. The two flags choose the
    // wording, while every part adds its own location.
    bool deep = false, large = false;
    std::vector<std::string> locations;
    for (const MIMEPart* part : parts) {
        deep = deep || part->unread == MIMEPart::Unread::tooDeep;
        large = large || part->unread == MIMEPart::Unread::tooLarge;
        locations.push_back("Part nested " + std::to_string(part->depth) + " levels deep");
    }
    const std::string cause = deep && large ? "Parts of this email are nested too deeply or too large to unpack"
                              : deep        ? "Parts of this email are nested too deeply to read"
                                            : "Messages inside this email are too large to unpack";
    const bool one = parts.size() == 1;
    const std::string count = one ? "one part" : std::to_string(parts.size()) + " parts";
    std::string title = one ? "A part of this email wasn\u2019t checked"
                            : std::to_string(parts.size()) + " parts of this email weren\u2019t checked";
    std::string summary = cause + ", so " + count + " couldn\u2019t be checked. Look through " +
                          (one ? "it" : "them") + " yourself before you share the file.";
    std::string reason = deep ? "MIME parts nested more than " + std::to_string(MIMEPart::maximumDepth) + " levels deep"
                              : std::string();
    if (large) reason += std::string(deep ? "; " : "") + "nested messages beyond the decoding limit";
    return UncheckedContent{std::move(title), std::move(summary), std::move(locations), std::move(reason)};
}

}  // namespace

// ---- MIMEPart ---------------------------------------------------------------------------

struct MIMEPart::Parser {
    // Shared by the whole tree, so that part numbers stay unique across nested messages.
    std::int64_t& counter;
    // Bytes that decoded nested messages may still take; a chain of encoded messages inside
    // one another could otherwise copy the message once per level.
    std::size_t decodeBudget;
};

std::unique_ptr<MIMEPart> MIMEPart::parse(std::string_view bytes, std::int64_t& counter) {
    // Four times the message plus 1 MiB: a message of 1,000,000 bytes may have 5,048,576 decoded
    // bytes in nested messages. The sum is for the whole tree and isn't given back when a branch
    // is done.
    Parser parser{counter, bytes.size() * 4 + (std::size_t{1} << 20)};
    return parseAt(bytes, parser, 0);
}

std::unique_ptr<MIMEPart> MIMEPart::parseAt(std::string_view bytes, Parser& parser, int depth) {
    auto part = std::make_unique<MIMEPart>();
    // The number is taken before any child is parsed, so a parent's is lower than its children's
    // and the outermost part gets the counter's starting value.
    part->id = parser.counter++;
    part->depth = depth;
    // The first line decides the line ending for the part. A part without a line feed, or one that
    // starts with it, gets a plain line feed.
    const std::size_t firstFeed = bytes.find('\n');
    part->lineEnding = firstFeed != std::string_view::npos && firstFeed > 0 && bytes[firstFeed - 1] == '\r' ? crlf : lf;

    // Without a blank line the whole part is header and the body is empty.
    std::size_t headerEnd = bytes.size(), bodyStart = bytes.size();
    // A part may begin with its blank line, as parts of a multipart often do. It then has no
    // header fields and its body starts right after.
    if (!bytes.empty() && bytes[0] == '\n') {
        headerEnd = 0;
        bodyStart = 1;
    } else if (bytes.size() >= 2 && bytes[0] == '\r' && bytes[1] == '\n') {
        headerEnd = 0;
        bodyStart = 2;
    } else {
        // The header keeps its last line feed and the terminator is the blank line alone. In "A:
        // b\r\n\r\nhi" the first line feed is at 5, so the header ends at 6 and the body starts at
        // 8.
        for (std::size_t feed = firstFeed; feed != std::string_view::npos; feed = bytes.find('\n', feed + 1)) {
            if (feed + 1 < bytes.size() && bytes[feed + 1] == '\n') {
                headerEnd = feed + 1;
                bodyStart = feed + 2;
                break;
            }
            if (feed + 2 < bytes.size() && bytes[feed + 1] == '\r' && bytes[feed + 2] == '\n') {
                headerEnd = feed + 1;
                bodyStart = feed + 3;
                break;
            }
        }
    }
    // These three views cover the part without a gap or overlap, so writing them one after the
    // other gives back the same bytes.
    part->headerBytes = bytes.substr(0, headerEnd);
    part->headerTerminator = subview(bytes, headerEnd, bodyStart);
    part->rawBody = bytes.substr(bodyStart);

    // Header fields: a line starting with a blank continues the field before it.
    const std::string_view block = part->headerBytes;
    bool inField = false;
    for (std::size_t at = 0; at < block.size();) {
        const std::size_t feed = block.find('\n', at);
        const std::size_t lineEnd = feed == std::string_view::npos ? block.size() : feed;
        std::size_t contentEnd = lineEnd;
        // The carriage return is dropped only as half of a line ending. One at the very end of the
        // header without a line feed stays in the value.
        if (feed != std::string_view::npos && contentEnd > at && block[contentEnd - 1] == '\r') --contentEnd;
        const char first = block[at];
        if (first == ' ' || first == '\t') {
            // The range is stretched over the line break, so a folded value holds raw line endings
            // that readers must unfold. A continuation with no field before it is ignored.
            if (inField) part->headers.back().valueRange.end = static_cast<std::int64_t>(contentEnd);
        } else {
            inField = false;
            const std::size_t colon = subview(block, at, contentEnd).find(':');
            // A line without a colon yields no field and also ends the one before it. Its bytes
            // remain in headerBytes and are written out again.
            if (colon != std::string_view::npos) {
                const std::u16string name = unicode::fromUtf8(block.substr(at, colon));
                const auto valueStart = static_cast<std::int64_t>(at + colon + 1);
                part->headers.push_back(Header{std::u16string(trimmedInline(name)),
                                               ByteRange{valueStart, static_cast<std::int64_t>(contentEnd)}});
                inField = true;
            }
        }
        at = lineEnd + 1;
    }

    // Comes after the field loop because the type, charset and transfer encoding are looked up
    // among the fields just read.
    part->parseBody(parser, depth);
    return part;
}

std::optional<std::u16string> MIMEPart::headerValue(std::u16string_view name) const {
    const std::u16string wanted = unicode::lowercased(name);
    // The first field of that name wins. The result is unfolded and trimmed, while encoded words
    // in it are left undecoded.
    for (const Header& header : headers) {
        if (unicode::lowercased(header.name) != wanted) continue;
        const std::string_view value =
            subview(headerBytes, static_cast<std::size_t>(header.valueRange.start),
                    static_cast<std::size_t>(header.valueRange.end));
        std::string unfolded;
        unfolded.reserve(value.size());
        for (std::size_t i = 0; i < value.size(); ++i) {
            // Only the line break is removed and the blank after it stays, so "a\r\n b" becomes "a
            // b". A carriage return without a line feed is kept.
            if (value[i] == '\r' && i + 1 < value.size() && value[i + 1] == '\n') {
                ++i;
                continue;
            }
            if (value[i] != '\n') unfolded.push_back(value[i]);
        }
        return std::u16string(trimmedInline(unicode::fromUtf8(unfolded)));
    }
    return std::nullopt;
}

MIMEPart::ContentType MIMEPart::contentType(std::u16string_view value) {
    ContentType result;
    bool first = true;
    std::size_t at = 0;
    while (at <= value.size()) {
        std::size_t semicolon = value.find(u';', at);
        if (semicolon == std::u16string_view::npos) semicolon = value.size();
        const std::u16string_view piece = value.substr(at, semicolon - at);
        at = semicolon + 1;
        // Empty pieces are passed over, so doubled or trailing semicolons do no harm.
        if (piece.empty()) continue;
        if (first) {
            result.type = unicode::lowercased(trimmedInline(piece));
            first = false;
            continue;
        }
        const std::size_t equals = piece.find(u'=');
        if (equals == std::u16string_view::npos) continue;
        std::u16string_view parameter = trimmedInline(piece.substr(equals + 1));
        if (parameter.size() > 1 && parameter.front() == u'"' && parameter.back() == u'"')
            parameter = parameter.substr(1, parameter.size() - 2);
        // Names are lower-cased for the lookups by callers, and a repeated parameter replaces the
        // earlier value.
        result.parameters[unicode::lowercased(trimmedInline(piece.substr(0, equals)))] = std::u16string(parameter);
    }
    // A value with nothing in it falls back to plain text, the same default that is used when the
    // field is absent.
    if (first) result.type = u"text/plain";
    return result;
}

std::u16string MIMEPart::type() const {
    const std::optional<std::u16string> value = headerValue(u"content-type");
    return value ? contentType(*value).type : std::u16string(u"text/plain");
}

// fill files segments under these keys and render looks replacements up by them, so both sides
// must build them here. The part number keeps equal fields of different parts apart.
std::string MIMEPart::headersKey(std::int64_t id) { return "part" + std::to_string(id) + ".headers"; }
std::string MIMEPart::bodyKey(std::int64_t id) { return "part" + std::to_string(id) + ".body"; }

void MIMEPart::parseBody(Parser& parser, int depth) {
    const std::optional<std::u16string> typeValue = headerValue(u"content-type");
    const ContentType content = typeValue ? contentType(*typeValue) : ContentType{u"text/plain", {}};
    const std::u16string disposition = unicode::lowercased(headerValue(u"content-disposition").value_or(u""));
    // Bounds the recursion through parseAt. A part at the maximum depth can still be text, but a
    // container there is marked too deep and not opened.
    const bool nestable = depth < maximumDepth;

    if (startsWith(content.type, u"multipart/")) {
        if (!nestable) {
            unread = Unread::tooDeep;
            return;
        }
        // A multipart that no boundary cuts into parts (a message cut short, a wrong or missing
        // boundary) is read as text: every byte of it is still scanned.
        const auto boundary = content.parameters.find(u"boundary");
        // parseMultipart changes nothing when it returns false, so the part can still be read as
        // text afterwards.
        if (boundary == content.parameters.end() || boundary->second.empty() ||
            !parseMultipart("--" + unicode::toUtf8(boundary->second), parser, depth))
            readText(content);
        return;
    }
    if (content.type == u"message/rfc822") {
        if (!nestable) {
            unread = Unread::tooDeep;
            return;
        }
        const TransferEncoding transfer = parseTransferEncoding(headerValue(u"content-transfer-encoding"));
        // When neither the strict nor the lenient decoding gives anything, the stored bytes
        // themselves are parsed as the nested message.
        std::optional<std::string> decoded = decodeTransferBody(rawBody, transfer);
        if (!decoded && transfer == TransferEncoding::base64) decoded = damagedBase64Text(rawBody, std::nullopt);
        std::string_view nested = rawBody;
        if (decoded) {
            // The budget is checked before the decoded text is kept. A message beyond it stays
            // unread and is reported, rather than being partly read.
            if (decoded->size() > parser.decodeBudget) {
                unread = Unread::tooLarge;
                return;
            }
            parser.decodeBudget -= decoded->size();
            // The nested parts hold views into this string, so it must be in its final place
            // before they are parsed and must not change afterwards. That is why it is const and
            // owned by the part.
            decodedMessage = std::make_unique<const std::string>(std::move(*decoded));
            nested = *decodedMessage;
        }
        message = parseAt(nested, parser, depth + 1);
        body = BodyKind::message;
        return;
    }
    if (!startsWith(content.type, u"text/")) return;
    // The disposition was lower-cased above. Leaving here without a body kind keeps the content
    // from being scanned.
    if (startsWith(disposition, u"attachment") && !isReadableAttachment(content.type)) return;
    readText(content);
}

// Also used for a multipart that couldn't be cut. It then has the multipart's own charset and
// transfer encoding and isn't treated as HTML.
void MIMEPart::readText(const ContentType& content) {
    TextBody& textBody = text.emplace();
    const auto charset = content.parameters.find(u"charset");
    if (charset != content.parameters.end()) textBody.charset = charset->second;
    textBody.transfer = parseTransferEncoding(headerValue(u"content-transfer-encoding"));
    textBody.html = content.type == u"text/html";
    body = BodyKind::text;
    parseText();
}

bool MIMEPart::parseMultipart(std::string_view delimiter, Parser& parser, int depth) {
    struct Line {
        std::size_t start, end;
    };
    std::vector<Line> lines;
    const std::string_view bytes = rawBody;
    const std::size_t n = bytes.size();
    std::size_t at = 0;
    while (at < n) {
        const std::size_t feed = bytes.find('\n', at);
        const std::size_t next = feed == std::string_view::npos ? n : feed + 1;
        // The delimiter holds no line feed, so this comparison never reads past the line.
        if (n - at >= delimiter.size() && std::memcmp(bytes.data() + at, delimiter.data(), delimiter.size()) == 0) {
            lines.push_back(Line{at, next});
            const std::size_t after = at + delimiter.size();
            // The closing delimiter ends the search, so lines after it aren't taken for further
            // parts even if they look like delimiters.
            if (after + 2 <= n && bytes[after] == '-' && bytes[after + 1] == '-') break;
        }
        at = next;
    }
    // A part lies between two delimiter lines, so fewer than two give no part. Nothing has been
    // stored yet, which is what the caller's fallback to text relies on.
    if (lines.size() < 2) return false;

    // Holds the text before the first part together with the first delimiter line. Rendering
    // writes it back unchanged.
    head = bytes.substr(0, lines.front().end);
    parts.reserve(lines.size() - 1);
    for (std::size_t k = 0; k + 1 < lines.size(); ++k) {
        const std::size_t start = lines[k].end;
        std::size_t end = lines[k + 1].start;
        // The line break before a delimiter belongs to the delimiter, so it goes to the separator
        // and not to the child. A child rendered with a new body thus still has a line break after
        // it.
        if (end > start && bytes[end - 1] == '\n') --end;
        if (end > start && bytes[end - 1] == '\r') --end;
        // The last separator takes all that remains of the body. Head, children and separators
        // together cover rawBody completely, which keeps an untouched multipart identical.
        const std::size_t separatorEnd = k + 2 == lines.size() ? n : lines[k + 1].end;
        std::unique_ptr<MIMEPart> child = parseAt(subview(bytes, start, end), parser, depth + 1);
        parts.push_back(Child{std::move(child), subview(bytes, end, separatorEnd)});
    }
    body = BodyKind::multipart;
    return true;
}

void MIMEPart::parseText() {
    TextBody& textBody = *text;
    const bool html = textBody.html;
    const std::optional<MailCharset> declared = charsetEncoding(textBody.charset);
    std::optional<std::string> decoded = decodeTransferBody(rawBody, textBody.transfer);
    // The declared charset is passed along here, since it decides how the damaged content is
    // judged to be text.
    if (!decoded && textBody.transfer == TransferEncoding::base64) decoded = damagedBase64Text(rawBody, declared);
    // Tells rewrittenText whether a changed body has to go through the transfer encoding again or
    // can be written directly.
    textBody.transferDecoded = decoded.has_value();
    const std::string_view stored = decoded ? std::string_view(*decoded) : rawBody;

    // Well-formed UTF-8 read as UTF-8 (or ASCII) is already its own UTF-8 form.
    if ((!declared || *declared == MailCharset::utf8) && isWellFormedUtf8(stored)) {
        textBody.bytes = stored;
        textBody.decodedAs = MailCharset::utf8;
    } else if (declared == MailCharset::ascii &&
               std::all_of(stored.begin(), stored.end(), [](char c) { return static_cast<std::uint8_t>(c) < 0x80; })) {
        textBody.bytes = stored;
        textBody.decodedAs = MailCharset::ascii;
    } else {
        CharsetText read = decodeBodyText(stored, declared);
        textBody.bytes = unicode::toUtf8(read.text);
        textBody.decodedAs = read.charset;
        // Kept apart from the text, so it isn't scanned, and put back in front when the body is
        // written in its charset.
        textBody.mark = std::move(read.mark);
    }

    const std::u16string label = html ? u"HTML body" : u"Body";
    textBody.segments = html ? HTMLFormat::scan(textBody.bytes) : PlainTextFormat::segments(textBody.bytes, 1);
    for (PieceSegment& segment : textBody.segments) {
        std::u16string location = label + u", " + segment.location.value_or(u"");
        // A segment without a location gives "Body, ", and trimming leaves "Body".
        std::u16string_view trimmed = location;
        while (!trimmed.empty() && (trimmed.front() == u',' || trimmed.front() == u' ')) trimmed.remove_prefix(1);
        while (!trimmed.empty() && (trimmed.back() == u',' || trimmed.back() == u' ')) trimmed.remove_suffix(1);
        segment.location = std::u16string(trimmed);
    }
}

void MIMEPart::render(std::string& out, const SegmentTable& table, const ReplacementMap& replacements,
                      const RenderOptions& options) const {
    RenderContext context{table, options, {}};
    {
        // Sorts the replacements by source once, before the walk, so that a part doesn't search
        // through those of the whole message. An id the table has no source for is left out.
        std::unordered_map<std::string_view, ReplacementMap::Builder> bySource;
        for (const auto& [id, list] : replacements)
            if (const std::optional<std::string_view> source = table.sourceOf(id)) bySource[*source].add(id, list);
        for (auto& [source, builder] : bySource) context.bySource.emplace(source, std::move(builder).finish());
    }
    struct Walker {
        RenderContext& context;
        void part(const MIMEPart& p, std::string& out) {
            // The outermost part has number 0 and is never swapped for a note. Containers left
            // unread are excluded below and keep their stored bytes.
            if (p.body == BodyKind::opaque && context.options.removeUnreadableAttachments && p.id != 0) {
                const std::u16string type = p.type();
                if (!startsWith(type, u"multipart/") && type != u"message/rfc822") {
                    // The note replaces the whole part, including its header, so a file name there
                    // disappears as well. No line break is written after it because the separator
                    // that follows begins with the parent's.
                    out += "Content-Type: text/plain; charset=utf-8";
                    out += p.lineEnding;
                    out += "Content-Transfer-Encoding: 7bit";
                    out += p.lineEnding;
                    out += p.lineEnding;
                    out += "[Attachment removed by Tarnwick: ";
                    out += unicode::toUtf8(type);
                    out += "]";
                    return;
                }
            }
            // A text body first: when it had to leave its charset, its header says so.
            bool relabelled = false;
            // Must run before the header is written, because it sets `relabelled`, and the charset
            // edit below depends on that.
            const std::optional<std::string> rewritten =
                p.body == BodyKind::text ? rewrittenText(p, relabelled) : std::nullopt;
            const ReplacementMap* headerReplacements = find(headersKey(p.id));
            // Declared outside the block because headerReplacements may be pointed at it and is
            // used further down.
            ReplacementMap formed;
            if (headerReplacements && (!p.messageIdSegments.empty() || !p.addressSpecs.empty())) {
                // The caller's map is const and is used again for other renderings, so the lists
                // are copied before their texts and spans are changed.
                ReplacementLists lists;
                for (const auto& [id, list] : *headerReplacements)
                    lists.emplace(id, std::vector<Replacement>(list.begin(), list.end()));
                const auto textOf = [&](std::int64_t id) -> std::u16string_view {
                    return context.table.segments()[static_cast<std::size_t>(id)].text;
                };
                for (const std::int64_t id : p.messageIdSegments) {
                    const auto found = lists.find(id);
                    if (found == lists.end()) continue;
                    const std::u16string_view text = textOf(id);
                    for (Replacement& replacement : found->second) {
                        const Span span = replacement.span;
                        // Clamped so that a span outside the text can't make substr throw. The
                        // original text is needed only to see whether it held an "@".
                        const auto from = static_cast<std::size_t>(std::clamp<std::int64_t>(
                            span.location, 0, static_cast<std::int64_t>(text.size())));
                        const auto length = static_cast<std::size_t>(std::max<std::int64_t>(span.length, 0));
                        replacement.text = messageIdText(text.substr(from, length), replacement.text);
                    }
                }
                for (const AddressSpecs& mailboxes : p.addressSpecs) {
                    const auto found = lists.find(mailboxes.segment);
                    if (found != lists.end()) keepAddressForms(textOf(mailboxes.segment), mailboxes.spans, found->second);
                }
                formed = ReplacementMap(lists);
                headerReplacements = &formed;
            }
            if (headerReplacements || relabelled) {
                std::vector<ByteEdit> edits;
                if (headerReplacements) edits = context.table.byteEdits(*headerReplacements, headersKey(p.id));
                if (relabelled) edits.push_back(utf8CharsetEdit(p));
                // Comes before the two loops below, and escapes only edits inside bare parameter
                // values. Percent-encoded values and display names are recorded in lists of their
                // own and handled after it.
                quoteRewrittenParameters(p, edits);
                for (ByteEdit& edit : edits) {
                    // The table writes edits as plain UTF-8, but these ranges hold percent-encoded
                    // text. An edit inside one is encoded again in the charset in which the
                    // section was read.
                    for (const PercentEncoded& value : p.percentEncodedValues)
                        if (edit.range.start >= value.range.start && edit.range.end <= value.range.end)
                            edit.replacement = percentEncoded(unicode::fromUtf8(edit.replacement), value.charset);
                }
                for (ByteEdit& edit : edits) {
                    const auto& names = p.unquotedDisplayNames;
                    // The binary search needs the names ascending, which holds because fill adds
                    // them in header order. Only an edit that covers exactly a recorded range is
                    // quoted, as quotes around part of a piece would split the name.
                    const auto found = std::lower_bound(names.begin(), names.end(), edit.range,
                                                        [](const ByteRange& a, const ByteRange& b) {
                                                            return a.start < b.start;
                                                        });
                    if (found != names.end() && *found == edit.range && needsQuotes(edit.replacement))
                        edit.replacement = quotedPhrase(edit.replacement);
                }
                out += byteView(ByteEdit::apply(edits, p.headerBytes));
            } else {
                out += p.headerBytes;
            }
            out += p.headerTerminator;
            switch (p.body) {
                case BodyKind::text:
                    out += rewritten ? std::string_view(*rewritten) : p.rawBody;
                    break;
                case BodyKind::multipart:
                    out += p.head;
                    for (const Child& child : p.parts) {
                        part(*child.part, out);
                        out += child.separator;
                    }
                    break;
                case BodyKind::message:
                    if (!p.decodedMessage) {
                        part(*p.message, out);
                        break;
                    } else {
                        // Written back in its declared transfer encoding; untouched, as stored.
                        std::string nested;
                        // The nested message is rendered to its own string first, since only the
                        // finished result shows whether anything changed.
                        nested.reserve(p.decodedMessage->size());
                        part(*p.message, nested);
                        // Encoding again could break the lines differently from the stored form.
                        // An unchanged message is therefore copied as stored.
                        if (nested == *p.decodedMessage) {
                            out += p.rawBody;
                        } else {
                            const TransferEncoding transfer =
                                parseTransferEncoding(p.headerValue(u"content-transfer-encoding"));
                            out += encodeTransferBody(nested, transfer, p.lineEnding, endsWithFeed(p.rawBody));
                        }
                    }
                    break;
                case BodyKind::opaque:
                    out += p.rawBody;
                    break;
            }
        }
        // A rewritten unquoted file name is written as a quoted string: placeholders hold
        // characters that end a bare parameter value.
        static void quoteRewrittenParameters(const MIMEPart& p, std::vector<ByteEdit>& edits) {
            // Taken before any quotes are added, so the inner loop doesn't look at the insertions
            // made for earlier values and doesn't escape them.
            const std::size_t count = edits.size();
            for (const ByteRange& value : p.unquotedParameterValues) {
                bool touched = false;
                for (std::size_t k = 0; k < count; ++k) {
                    ByteEdit& edit = edits[k];
                    if (edit.range.start < value.start || edit.range.end > value.end) continue;
                    touched = true;
                    std::string escaped;
                    for (const char c : edit.replacement) {
                        if (c == '"' || c == '\\') escaped.push_back('\\');
                        escaped.push_back(c);
                    }
                    edit.replacement = std::move(escaped);
                }
                if (!touched) continue;
                // Two insertions put the quotes around the whole value even if just part of it was
                // replaced. filename=a.txt with [NAME 1] for the name becomes filename="[NAME 1]".
                // An untouched value gets none.
                edits.push_back(ByteEdit{ByteRange{value.start, value.start}, "\""});
                edits.push_back(ByteEdit{ByteRange{value.end, value.end}, "\""});
            }
        }
        // The stored form of a text body with its replacements; nothing when it has none.
        // `relabelled` is set when the text no longer fits the charset its header declares and
        // is written in UTF-8 instead.
        std::optional<std::string> rewrittenText(const MIMEPart& p, bool& relabelled) {
            const std::string key = bodyKey(p.id);
            const ReplacementMap* bodyReplacements = find(key);
            // Nothing returned means that the caller copies the stored body, so an unaffected body
            // isn't encoded anew.
            if (!bodyReplacements || !context.table.hasReplacements(*bodyReplacements, key)) return std::nullopt;
            const TextBody& body = *p.text;
            // The edits are offsets into the UTF-8 form made by parseText, not into the stored
            // body. The result then goes back through the charset and the transfer encoding.
            const Bytes edited = ByteEdit::apply(context.table.byteEdits(*bodyReplacements, key), body.bytes);
            std::string encoded;
            if (body.decodedAs == MailCharset::utf8 && isWellFormedUtf8(byteView(edited))) {
                encoded.assign(byteView(edited));
            } else {
                // Tried in order: the charset the body was read in, for HTML the same charset with
                // references for what doesn't fit, and at last UTF-8.
                std::u16string text = unicode::fromUtf8(byteView(edited));
                std::optional<std::string> inCharset = encodeCharset(text, body.decodedAs);
                if (!inCharset && body.html) {
                    // HTML keeps its charset: the characters beyond it become references.
                    text = referencingUnfit(text, [&body](std::u16string_view c) {
                        return encodeCharset(c, body.decodedAs).has_value();
                    });
                    inCharset = encodeCharset(text, body.decodedAs);
                }
                if (inCharset) {
                    encoded = body.mark + *inCharset;
                } else {
                    encoded = unicode::toUtf8(text);
                    // A header that already says UTF-8 needs no change. In other cases the caller
                    // adds the charset edit, or readers would decode the new bytes wrongly.
                    relabelled = charsetEncoding(body.charset) != MailCharset::utf8;
                }
            }
            // The check on the stored body's last byte lets the encoder end the new body in the
            // same way.
            if (body.transferDecoded)
                return encodeTransferBody(encoded, body.transfer, p.lineEnding, endsWithFeed(p.rawBody));
            return encoded;
        }
        const ReplacementMap* find(const std::string& key) const {
            const auto found = context.bySource.find(key);
            // A null pointer means that the part has no replacements of that kind. The pointer is
            // into the context and stays valid for the walk.
            return found == context.bySource.end() ? nullptr : &found->second;
        }
        static bool endsWithFeed(std::string_view bytes) { return !bytes.empty() && bytes.back() == '\n'; }
    };
    Walker walker{context};
    walker.part(*this, out);
}

// ---- EmailDocument ----------------------------------------------------------------------

EmailDocument::EmailDocument(Bytes bytes, bool isEmlx) : source_(std::move(bytes)) {
    // The tree holds views into source_, so the bytes are moved into the member before anything is
    // parsed.
    const std::string_view all = byteView(source_);
    std::string_view messageBytes = all;
    if (isEmlx) {
        // In this format the first line gives the message's length in bytes, the message follows,
        // and the rest is kept as a trailer to be written back.
        const std::size_t feed = all.find('\n');
        const std::optional<std::int64_t> length =
            feed == std::string_view::npos ? std::nullopt : parseLength(all.substr(0, feed));
        // `feed` is used only when a length was found, so it is a real position here. The length
        // may not exceed what follows the line; an equal length leaves an empty trailer.
        if (!length || *length < 0 || static_cast<std::uint64_t>(*length) > all.size() - feed - 1)
            throw DocumentError::unreadable("not an Apple Mail message");
        messageBytes = all.substr(feed + 1, static_cast<std::size_t>(*length));
        trailer_ = all.substr(feed + 1 + static_cast<std::size_t>(*length));
    }
    // Starting at 0 makes the outermost part number 0, which render relies on to keep it from
    // being replaced by a note.
    std::int64_t counter = 0;
    root_ = MIMEPart::parse(messageBytes, counter);
    // Other files rarely begin with a header block, so no field at all is taken to mean that this
    // isn't an email.
    if (root_->headers.empty()) throw DocumentError::unreadable("no email headers found");
    std::int64_t unreadable = 0;
    std::vector<const MIMEPart*> unread;
    // Runs after the whole tree is parsed. It sorts the opaque parts into those merely not
    // readable, which give a warning, and those left unopened, which are reported as unchecked.
    fill(*root_, unreadable, unread);
    if (!unread.empty()) unchecked_ = uncheckedParts(unread);
    if (unreadable > 0)
        warnings_.push_back("This email has " + std::to_string(unreadable) +
                            " attachment(s) Tarnwick can't read. They are replaced with a short note in the masked "
                            "copy. Mask attachments separately by dropping them onto Tarnwick.");
}

void EmailDocument::fill(MIMEPart& part, std::int64_t& unreadable, std::vector<const MIMEPart*>& unread) {
    const std::string headersKey = MIMEPart::headersKey(part.id);
    for (const MIMEPart::Header& header : part.headers) {
        const std::u16string lowerName = unicode::lowercased(header.name);
        if (lowerName == u"content-type") {
            // Of the type's parameters only an attachment's name is data, read like a filename.
            const std::vector<Parameter> parameters = headerParameters(part.headerBytes, header.valueRange);
            for (const Parameter& parameter : parameters) {
                if (!namesParameter(parameter.name, u"name")) continue;
                PieceSegment segment;
                segment.pieces = EncodedWord::pieces(part.headerBytes, parameter.value);
                segment.location = u"Header: " + header.name;
                segment.order = parameter.value.start;
                // A bare value is noted for quoting only if the table took the segment. Otherwise
                // no replacement can refer to it.
                if (table_.add(std::move(segment), headersKey) && !parameter.quoted)
                    part.unquotedParameterValues.push_back(parameter.value);
            }
            // The extended form is a segment of its own, because a header may carry both a plain
            // and an extended name and they have to be scanned separately.
            ExtendedValue extended = extendedValue(part.headerBytes, parameters, u"name");
            if (!extended.pieces.empty()) {
                PieceSegment segment;
                // Read before the pieces are moved out on the next line.
                segment.order = extended.pieces.front().raw->start;
                segment.pieces = std::move(extended.pieces);
                segment.location = u"Header: " + header.name;
                if (table_.add(std::move(segment), headersKey)) {
                    part.percentEncodedValues.insert(part.percentEncodedValues.end(), extended.encoded.begin(),
                                                     extended.encoded.end());
                    part.unquotedParameterValues.insert(part.unquotedParameterValues.end(), extended.unquoted.begin(),
                                                        extended.unquoted.end());
                }
            }
            continue;
        }
        if (neverScanned(lowerName)) continue;
        PieceSegment segment;
        segment.pieces = EncodedWord::pieces(part.headerBytes, header.valueRange);
        if (segment.pieces.empty()) continue;
        if (lowerName == u"content-disposition") {
            // An unquoted filename gets pieces of its own, to be quoted when it is rewritten.
            for (const Parameter& parameter : headerParameters(part.headerBytes, header.valueRange)) {
                if (!namesParameter(parameter.name, u"filename") || parameter.quoted || parameter.value.empty())
                    continue;
                // Cuts at both ends of the file name, so that an edit to it doesn't take in other
                // parts of the field and the quotes can go directly around it.
                splitPieceAtByte(segment.pieces, part.headerBytes, parameter.value.start);
                splitPieceAtByte(segment.pieces, part.headerBytes, parameter.value.end);
                part.unquotedParameterValues.push_back(parameter.value);
            }
            // Extended filenames are read decoded; their pieces are written back encoded.
            const ExtendedValue extended =
                extendedValue(part.headerBytes, headerParameters(part.headerBytes, header.valueRange), u"filename");
            for (std::size_t k = 0; k < extended.encoded.size(); ++k) {
                const ByteRange range = extended.encoded[k].range;
                // The percent-encoded section needs a piece of exactly its range before its text
                // can be swapped for the decoded one below.
                splitPieceAtByte(segment.pieces, part.headerBytes, range.start);
                splitPieceAtByte(segment.pieces, part.headerBytes, range.end);
                for (Piece& piece : segment.pieces) {
                    // Where the cuts weren't possible no piece has this range. The section then
                    // keeps its encoded text and isn't listed for encoding.
                    if (!piece.raw || *piece.raw != range || piece.encoding.kind() != PieceEncoding::Kind::verbatim)
                        continue;
                    for (const Piece& decoded : extended.pieces)
                        if (decoded.raw == range) piece.text = decoded.text;
                    part.percentEncodedValues.push_back(extended.encoded[k]);
                }
            }
        }
        Piece& first = segment.pieces.front();
        // The blank after the colon is layout, not data. Dropping it from both the text and the
        // range keeps it in the output when the start of the value is replaced. It is one
        // character and one byte, so the two stay in step.
        if (first.encoding.kind() == PieceEncoding::Kind::verbatim && !first.text.empty() && first.text.front() == u' ') {
            first.text.erase(0, 1);
            if (first.raw) first.raw->start += 1;
        }
        segment.location = u"Header: " + header.name;
        segment.order = header.valueRange.start;
        AddressList addresses;
        if (holdsAddresses(lowerName)) {
            const std::u16string text = segment.text();
            if (isAddressHeader(lowerName)) {
                for (const Span group : displayNameGroups(text)) {
                    const std::u16string_view name = std::u16string_view(text).substr(
                        static_cast<std::size_t>(group.location), static_cast<std::size_t>(group.length));
                    // A name without letters says nothing about a person, and one with an "@" is
                    // an address shown as its own name.
                    if (!unicode::containsLetter(name) || name.find(u'@') != std::u16string_view::npos) continue;
                    segment.hints.push_back(Detection::fromSpan(group, text, EntityCategory::person, 0.85,
                                                                DetectionStrength::structural,
                                                                u"structure.emailDisplayName", u"Email display name"));
                }
            }
            // A placeholder written into a bare name would break the address ("[" and "]" are
            // specials), so names outside quotes get pieces of their own that can be quoted.
            addresses = readAddressList(text, segment.pieces);
            const std::vector<Span>& names = addresses.phrases;
            std::vector<std::size_t> cuts;
            cuts.reserve(names.size() * 2);
            // The phrases are ascending and don't overlap, so their starts and ends give the
            // ascending offsets that splitPiecesAt needs.
            for (const Span name : names) {
                cuts.push_back(static_cast<std::size_t>(name.location));
                cuts.push_back(static_cast<std::size_t>(name.end()));
            }
            splitPiecesAt(segment.pieces, cuts);
            // Walks the pieces and names together and records those pieces that lie wholly inside
            // a name. A name can consist of several, for instance with an encoded word in it, and
            // then each is recorded by itself.
            std::size_t start = 0, k = 0;
            for (const Piece& piece : segment.pieces) {
                const std::size_t end = start + piece.text.size();
                while (k < names.size() && static_cast<std::size_t>(names[k].end()) <= start) ++k;
                if (k < names.size() && static_cast<std::size_t>(names[k].location) <= start &&
                    end <= static_cast<std::size_t>(names[k].end()) && end > start && piece.raw)
                    part.unquotedDisplayNames.push_back(*piece.raw);
                start = end;
            }
        }
        // The segment is moved away here, so all that depends on its pieces is worked out before.
        // The id exists only if the table took it, and the notes below are made under the same
        // condition.
        const std::optional<std::int64_t> id = table_.add(std::move(segment), headersKey);
        if (id && isMessageIdHeader(lowerName)) part.messageIdSegments.push_back(*id);
        if (id && !addresses.mailboxes.empty())
            part.addressSpecs.push_back(MIMEPart::AddressSpecs{*id, std::move(addresses.mailboxes)});
    }
    const auto byStart = [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; };
    // Plain and extended parameters are collected in separate passes, so the ranges aren't in
    // header order until they are sorted.
    std::sort(part.unquotedParameterValues.begin(), part.unquotedParameterValues.end(), byStart);
    std::sort(part.percentEncodedValues.begin(), part.percentEncodedValues.end(),
              [](const MIMEPart::PercentEncoded& a, const MIMEPart::PercentEncoded& b) {
                  return a.range.start < b.range.start;
              });
    switch (part.body) {
        case MIMEPart::BodyKind::text:
            // The table takes over the segments, while the decoded bytes stay with the part
            // because rewrittenText applies the edits to them.
            table_.addAll(std::move(part.text->segments), MIMEPart::bodyKey(part.id));
            part.text->segments.clear();
            break;
        case MIMEPart::BodyKind::opaque:
            // The two kinds are told apart by whether the parser gave up on the part. A pointer is
            // kept for the report, which is built while the tree is still in place.
            if (part.unread == MIMEPart::Unread::no) ++unreadable;
            else unread.push_back(&part);
            break;
        case MIMEPart::BodyKind::message:
            fill(*part.message, unreadable, unread);
            break;
        case MIMEPart::BodyKind::multipart:
            for (MIMEPart::Child& child : part.parts) fill(*child.part, unreadable, unread);
            break;
    }
}

Bytes EmailDocument::render(const ReplacementMap& replacements, const RenderOptions& options) const {
    std::string out;
    out.reserve(source_.size() + 64);
    root_->render(out, table_, replacements, options);
    Bytes result;
    // Set for the length-prefixed format even when it is empty, so it also tells which format to
    // write.
    if (trailer_) {
        // The length has to describe the rendered message, whose size is known only now, so the
        // original first line isn't reused.
        const std::string length = std::to_string(out.size()) + "\n";
        result.reserve(length.size() + out.size() + trailer_->size());
        result.insert(result.end(), length.begin(), length.end());
        result.insert(result.end(), out.begin(), out.end());
        result.insert(result.end(), trailer_->begin(), trailer_->end());
    } else {
        result.assign(out.begin(), out.end());
    }
    return result;
}

std::optional<std::u16string> EmailDocument::outputText(const Bytes& rendered) const {
    // Reads the rendered bytes again from scratch, so the text returned is what a new scan would
    // find in the output and not what the replacements intended. The constructor throws if they no
    // longer form an email.
    const EmailDocument copy(rendered, trailer_.has_value());
    std::u16string text;
    bool first = true;
    for (const Segment& segment : copy.segments()) {
        if (!first) text.push_back(u'\n');
        text += segment.text;
        first = false;
    }
    return text;
}

// ---- EmailFormat ------------------------------------------------------------------------

EmailFormat::EmailFormat() : BasicFormat("email", "Email (EML)", {"eml", "emlx", "mht", "mhtml"}) {}

std::shared_ptr<MaskableDocument> EmailFormat::open(Bytes data, std::string_view extension) const {
    std::string lower(extension);
    // tolower is undefined for negative values, so the characters are passed as unsigned char.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Only the extension decides whether a length line is expected; the other extensions are all
    // read as a plain message. Errors from the constructor pass through to the caller.
    return std::make_shared<EmailDocument>(std::move(data), lower == "emlx");
}

}  // namespace tarnwick
