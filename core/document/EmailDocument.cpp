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

constexpr std::string_view crlf = "\r\n";
constexpr std::string_view lf = "\n";

// White space other than line breaks: tab and the space separators.
bool isInlineSpace(char16_t c) {
    return c == u'\t' || (c != 0x2028 && c != 0x2029 && unicode::isSeparator(c));
}

std::u16string_view trimmedInline(std::u16string_view text) {
    while (!text.empty() && isInlineSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isInlineSpace(text.back())) text.remove_suffix(1);
    return text;
}

bool startsWith(std::u16string_view text, std::u16string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

bool isOneOf(std::u16string_view name, std::initializer_list<std::u16string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool neverScanned(std::u16string_view lowerName) {
    return isOneOf(lowerName, {u"content-type", u"content-transfer-encoding", u"mime-version", u"content-id",
                               u"dkim-signature", u"x-google-dkim-signature", u"arc-seal", u"arc-message-signature",
                               u"content-length", u"lines"});
}

bool isAddressHeader(std::u16string_view lowerName) {
    return isOneOf(lowerName, {u"from", u"to", u"cc", u"bcc", u"reply-to", u"sender", u"resent-from", u"resent-to",
                               u"resent-cc", u"disposition-notification-to", u"return-receipt-to", u"x-original-from"});
}

bool isReadableAttachment(std::u16string_view type) {
    return isOneOf(type, {u"text/plain", u"text/html", u"text/csv", u"text/calendar", u"text/vcard", u"text/x-vcard",
                          u"text/markdown"});
}

// \s of the display-name expression: [\t\n\f\r\p{Z}].
bool isExpressionSpace(char16_t c) {
    return c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r' || unicode::isSeparator(c);
}

bool isNameCharacter(char16_t c) {
    return c != u'"' && c != u'<' && c != u'>' && c != u',' && c != u'@' && c != u';';
}

// The matches of (?:^|,)\s*"?([^"<>,@;]+?)"?\s*<[^>]+> as group 1, worked out directly: the
// backtracking engine takes quadratic time on long runs of blanks, which a header can hold.
std::vector<Span> displayNameGroups(std::u16string_view text) {
    std::vector<Span> groups;
    const std::size_t n = text.size();
    if (text.find(u'<') == std::u16string_view::npos) return groups;
    // nextClose[i]: the first ">" at or after i (n when none).
    std::vector<std::uint32_t> nextClose(n + 1, static_cast<std::uint32_t>(n));
    for (std::size_t i = n; i-- > 0;) nextClose[i] = text[i] == u'>' ? static_cast<std::uint32_t>(i) : nextClose[i + 1];
    // End of "<[^>]+>" starting at `open`, or 0 when it does not match there.
    const auto angleEnd = [&](std::size_t open) -> std::size_t {
        if (open + 2 >= n || text[open] != u'<' || text[open + 1] == u'>') return 0;
        const std::size_t close = nextClose[open + 2];
        return close == n ? 0 : close + 1;
    };
    // The group and match end for a group starting at g, or nothing.
    const auto tryGroup = [&](std::size_t g) -> std::optional<std::pair<Span, std::size_t>> {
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
            s = found->second;
        } else {
            ++s;
        }
    }
    return groups;
}

bool hasLetter(std::u16string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = 1;
        if (unicode::isAlphabetic(unicode::scalarAt(text, i, &length))) return true;
        i += length;
    }
    return false;
}

// Splits the piece that holds code unit `offset` of the segment text there, when it is a plain
// run whose bytes are its text's UTF-8.
void splitPieceAt(std::vector<Piece>& pieces, std::size_t offset) {
    std::size_t start = 0;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        Piece& piece = pieces[k];
        const std::size_t end = start + piece.text.size();
        if (offset > start && offset < end) {
            if (piece.encoding.kind() != PieceEncoding::Kind::verbatim || !piece.raw) return;
            const std::u16string_view text = piece.text;
            if (unicode::isLowSurrogate(text[offset - start])) return;
            const std::string head = unicode::toUtf8(text.substr(0, offset - start));
            if (static_cast<std::int64_t>(head.size() + unicode::toUtf8(text.substr(offset - start)).size()) !=
                piece.raw->length())
                return;
            const std::int64_t cut = piece.raw->start + static_cast<std::int64_t>(head.size());
            Piece tail{ByteRange{cut, piece.raw->end}, std::u16string(text.substr(offset - start)),
                       PieceEncoding::verbatim(), {}};
            piece.raw->end = cut;
            piece.text.resize(offset - start);
            pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(k) + 1, std::move(tail));
            return;
        }
        start = end;
    }
}

// A new text that is not a plain phrase of words (RFC 5322 specials) needs quotes in a display name.
bool needsQuotes(std::string_view text) {
    return text.find_first_of("()<>[]:;@\\,.\"") != std::string_view::npos;
}

std::string quotedPhrase(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string_view subview(std::string_view bytes, std::size_t from, std::size_t to) {
    return bytes.substr(from, to - from);
}

struct RenderContext {
    const SegmentTable& table;
    const RenderOptions& options;
    // The replacements of each source, so that each part looks only at its own.
    std::unordered_map<std::string_view, ReplacementMap> bySource;
};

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
        if (value > (std::numeric_limits<std::int64_t>::max() - (c - u'0')) / 10) return std::nullopt;
        value = value * 10 + (c - u'0');
    }
    return negative ? -value : value;
}

}  // namespace

// ---- MIMEPart ---------------------------------------------------------------------------

struct MIMEPart::Parser {
    std::int64_t& counter;
    // Bytes that decoded nested messages may still take; a chain of encoded messages inside
    // one another could otherwise copy the message once per level.
    std::size_t decodeBudget;
};

std::unique_ptr<MIMEPart> MIMEPart::parse(std::string_view bytes, std::int64_t& counter) {
    Parser parser{counter, bytes.size() * 4 + (std::size_t{1} << 20)};
    return parseAt(bytes, parser, 0);
}

std::unique_ptr<MIMEPart> MIMEPart::parseAt(std::string_view bytes, Parser& parser, int depth) {
    auto part = std::make_unique<MIMEPart>();
    part->id = parser.counter++;
    const std::size_t firstFeed = bytes.find('\n');
    part->lineEnding = firstFeed != std::string_view::npos && firstFeed > 0 && bytes[firstFeed - 1] == '\r' ? crlf : lf;

    std::size_t headerEnd = bytes.size(), bodyStart = bytes.size();
    if (!bytes.empty() && bytes[0] == '\n') {
        headerEnd = 0;
        bodyStart = 1;
    } else if (bytes.size() >= 2 && bytes[0] == '\r' && bytes[1] == '\n') {
        headerEnd = 0;
        bodyStart = 2;
    } else {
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
        if (feed != std::string_view::npos && contentEnd > at && block[contentEnd - 1] == '\r') --contentEnd;
        const char first = block[at];
        if (first == ' ' || first == '\t') {
            if (inField) part->headers.back().valueRange.end = static_cast<std::int64_t>(contentEnd);
        } else {
            inField = false;
            const std::size_t colon = subview(block, at, contentEnd).find(':');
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

    part->parseBody(parser, depth);
    return part;
}

std::optional<std::u16string> MIMEPart::headerValue(std::u16string_view name) const {
    const std::u16string wanted = unicode::lowercased(name);
    for (const Header& header : headers) {
        if (unicode::lowercased(header.name) != wanted) continue;
        const std::string_view value =
            subview(headerBytes, static_cast<std::size_t>(header.valueRange.start),
                    static_cast<std::size_t>(header.valueRange.end));
        std::string unfolded;
        unfolded.reserve(value.size());
        for (std::size_t i = 0; i < value.size(); ++i) {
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
        result.parameters[unicode::lowercased(trimmedInline(piece.substr(0, equals)))] = std::u16string(parameter);
    }
    if (first) result.type = u"text/plain";
    return result;
}

std::u16string MIMEPart::type() const {
    const std::optional<std::u16string> value = headerValue(u"content-type");
    return value ? contentType(*value).type : std::u16string(u"text/plain");
}

std::string MIMEPart::headersKey(std::int64_t id) { return "part" + std::to_string(id) + ".headers"; }
std::string MIMEPart::bodyKey(std::int64_t id) { return "part" + std::to_string(id) + ".body"; }

void MIMEPart::parseBody(Parser& parser, int depth) {
    const std::optional<std::u16string> typeValue = headerValue(u"content-type");
    const ContentType content = typeValue ? contentType(*typeValue) : ContentType{u"text/plain", {}};
    const std::u16string disposition = unicode::lowercased(headerValue(u"content-disposition").value_or(u""));
    const bool nestable = depth < maximumDepth;

    if (startsWith(content.type, u"multipart/")) {
        const auto boundary = content.parameters.find(u"boundary");
        if (boundary != content.parameters.end() && !boundary->second.empty()) {
            if (nestable) parseMultipart("--" + unicode::toUtf8(boundary->second), parser, depth);
            return;
        }
    }
    if (content.type == u"message/rfc822") {
        if (!nestable) return;
        const TransferEncoding transfer = parseTransferEncoding(headerValue(u"content-transfer-encoding"));
        std::optional<std::string> decoded = decodeTransferBody(rawBody, transfer);
        std::string_view nested = rawBody;
        if (decoded) {
            if (decoded->size() > parser.decodeBudget) return;
            parser.decodeBudget -= decoded->size();
            decodedMessage = std::make_unique<const std::string>(std::move(*decoded));
            nested = *decodedMessage;
        }
        message = parseAt(nested, parser, depth + 1);
        body = BodyKind::message;
        return;
    }
    if (!startsWith(content.type, u"text/")) return;
    if (startsWith(disposition, u"attachment") && !isReadableAttachment(content.type)) return;

    TextBody& textBody = text.emplace();
    const auto charset = content.parameters.find(u"charset");
    if (charset != content.parameters.end()) textBody.charset = charset->second;
    textBody.transfer = parseTransferEncoding(headerValue(u"content-transfer-encoding"));
    body = BodyKind::text;
    parseText(content.type == u"text/html");
}

void MIMEPart::parseMultipart(std::string_view delimiter, Parser& parser, int depth) {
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
            if (after + 2 <= n && bytes[after] == '-' && bytes[after + 1] == '-') break;
        }
        at = next;
    }
    if (lines.size() < 2) return;

    head = bytes.substr(0, lines.front().end);
    parts.reserve(lines.size() - 1);
    for (std::size_t k = 0; k + 1 < lines.size(); ++k) {
        const std::size_t start = lines[k].end;
        std::size_t end = lines[k + 1].start;
        if (end > start && bytes[end - 1] == '\n') --end;
        if (end > start && bytes[end - 1] == '\r') --end;
        const std::size_t separatorEnd = k + 2 == lines.size() ? n : lines[k + 1].end;
        std::unique_ptr<MIMEPart> child = parseAt(subview(bytes, start, end), parser, depth + 1);
        parts.push_back(Child{std::move(child), subview(bytes, end, separatorEnd)});
    }
    body = BodyKind::multipart;
}

void MIMEPart::parseText(bool html) {
    TextBody& textBody = *text;
    const std::optional<std::string> decoded = decodeTransferBody(rawBody, textBody.transfer);
    textBody.transferDecoded = decoded.has_value();
    const std::string_view stored = decoded ? std::string_view(*decoded) : rawBody;
    const std::optional<MailCharset> declared = charsetEncoding(textBody.charset);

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
        textBody.mark = std::move(read.mark);
    }

    const std::u16string label = html ? u"HTML body" : u"Body";
    textBody.segments = html ? HTMLFormat::scan(textBody.bytes) : PlainTextFormat::segments(textBody.bytes, 1);
    for (PieceSegment& segment : textBody.segments) {
        std::u16string location = label + u", " + segment.location.value_or(u"");
        std::u16string_view trimmed = location;
        while (!trimmed.empty() && (trimmed.front() == u',' || trimmed.front() == u' ')) trimmed.remove_prefix(1);
        while (!trimmed.empty() && (trimmed.back() == u',' || trimmed.back() == u' ')) trimmed.remove_suffix(1);
        segment.location = std::u16string(trimmed);
    }
}

void MIMEPart::render(std::string& out, const SegmentTable& table, const ReplacementMap& replacements,
                      const RenderOptions& options) const {
    RenderContext context{table, options, {}};
    for (const auto& [id, list] : replacements) {
        if (list.empty()) continue;
        if (const std::optional<std::string_view> source = table.sourceOf(id))
            context.bySource[*source].emplace(id, list);
    }
    struct Walker {
        RenderContext& context;
        void part(const MIMEPart& p, std::string& out) {
            if (p.body == BodyKind::opaque && context.options.removeUnreadableAttachments && p.id != 0) {
                const std::u16string type = p.type();
                if (!startsWith(type, u"multipart/") && type != u"message/rfc822") {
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
            const ReplacementMap* headerReplacements = find(headersKey(p.id));
            if (headerReplacements) {
                std::vector<ByteEdit> edits = context.table.byteEdits(*headerReplacements, headersKey(p.id));
                for (ByteEdit& edit : edits) {
                    const auto& names = p.unquotedDisplayNames;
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
                    textBody(p, out);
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
                        nested.reserve(p.decodedMessage->size());
                        part(*p.message, nested);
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
        void textBody(const MIMEPart& p, std::string& out) {
            const std::string key = bodyKey(p.id);
            const ReplacementMap* bodyReplacements = find(key);
            if (!bodyReplacements || !context.table.hasReplacements(*bodyReplacements, key)) {
                out += p.rawBody;
                return;
            }
            const TextBody& body = *p.text;
            const Bytes edited = ByteEdit::apply(context.table.byteEdits(*bodyReplacements, key), body.bytes);
            std::string encoded;
            if (body.decodedAs == MailCharset::utf8 && isWellFormedUtf8(byteView(edited))) {
                encoded.assign(byteView(edited));
            } else {
                const std::u16string text = unicode::fromUtf8(byteView(edited));
                if (std::optional<std::string> inCharset = encodeCharset(text, body.decodedAs))
                    encoded = body.mark + *inCharset;
                else
                    encoded = unicode::toUtf8(text);
            }
            if (body.transferDecoded)
                out += encodeTransferBody(encoded, body.transfer, p.lineEnding, endsWithFeed(p.rawBody));
            else
                out += encoded;
        }
        const ReplacementMap* find(const std::string& key) const {
            const auto found = context.bySource.find(key);
            return found == context.bySource.end() ? nullptr : &found->second;
        }
        static bool endsWithFeed(std::string_view bytes) { return !bytes.empty() && bytes.back() == '\n'; }
    };
    Walker walker{context};
    walker.part(*this, out);
}

// ---- EmailDocument ----------------------------------------------------------------------

EmailDocument::EmailDocument(Bytes bytes, bool isEmlx) : source_(std::move(bytes)) {
    const std::string_view all = byteView(source_);
    std::string_view messageBytes = all;
    if (isEmlx) {
        const std::size_t feed = all.find('\n');
        const std::optional<std::int64_t> length =
            feed == std::string_view::npos ? std::nullopt : parseLength(all.substr(0, feed));
        if (!length || *length < 0 || static_cast<std::uint64_t>(*length) > all.size() - feed - 1)
            throw DocumentError::unreadable("not an Apple Mail message");
        messageBytes = all.substr(feed + 1, static_cast<std::size_t>(*length));
        trailer_ = all.substr(feed + 1 + static_cast<std::size_t>(*length));
    }
    std::int64_t counter = 0;
    root_ = MIMEPart::parse(messageBytes, counter);
    if (root_->headers.empty()) throw DocumentError::unreadable("no email headers found");
    std::int64_t unreadable = 0;
    fill(*root_, unreadable);
    if (unreadable > 0)
        warnings_.push_back("This email has " + std::to_string(unreadable) +
                            " attachment(s) Tarnwick can't read. They are replaced with a short note in the masked "
                            "copy. Mask attachments separately by dropping them onto Tarnwick.");
}

void EmailDocument::fill(MIMEPart& part, std::int64_t& unreadable) {
    const std::string headersKey = MIMEPart::headersKey(part.id);
    for (const MIMEPart::Header& header : part.headers) {
        const std::u16string lowerName = unicode::lowercased(header.name);
        if (neverScanned(lowerName)) continue;
        PieceSegment segment;
        segment.pieces = EncodedWord::pieces(part.headerBytes, header.valueRange);
        if (segment.pieces.empty()) continue;
        Piece& first = segment.pieces.front();
        if (first.encoding.kind() == PieceEncoding::Kind::verbatim && !first.text.empty() && first.text.front() == u' ') {
            first.text.erase(0, 1);
            if (first.raw) first.raw->start += 1;
        }
        segment.location = u"Header: " + header.name;
        segment.order = header.valueRange.start;
        if (isAddressHeader(lowerName)) {
            const std::u16string text = segment.text();
            for (const Span group : displayNameGroups(text)) {
                const std::u16string_view name = std::u16string_view(text).substr(group.location, group.length);
                if (!hasLetter(name) || name.find(u'@') != std::u16string_view::npos) continue;
                segment.hints.push_back(Detection::fromSpan(group, text, EntityCategory::person, 0.85,
                                                            DetectionStrength::structural,
                                                            u"structure.emailDisplayName", u"Email display name"));
                // A placeholder written into a bare display name would break the address
                // ("[" and "]" are specials), so the name gets pieces of its own that can be quoted.
                const auto quotes = std::count(text.begin(), text.begin() + group.location, u'"');
                if (quotes % 2 != 0) continue;
                const auto from = static_cast<std::size_t>(group.location);
                const auto to = static_cast<std::size_t>(group.location + group.length);
                splitPieceAt(segment.pieces, from);
                splitPieceAt(segment.pieces, to);
                std::size_t start = 0;
                for (const Piece& piece : segment.pieces) {
                    const std::size_t end = start + piece.text.size();
                    if (start >= from && end <= to && end > start && piece.raw)
                        part.unquotedDisplayNames.push_back(*piece.raw);
                    start = end;
                }
            }
        }
        table_.add(std::move(segment), headersKey);
    }
    switch (part.body) {
        case MIMEPart::BodyKind::text:
            table_.addAll(std::move(part.text->segments), MIMEPart::bodyKey(part.id));
            part.text->segments.clear();
            break;
        case MIMEPart::BodyKind::opaque:
            ++unreadable;
            break;
        case MIMEPart::BodyKind::message:
            fill(*part.message, unreadable);
            break;
        case MIMEPart::BodyKind::multipart:
            for (MIMEPart::Child& child : part.parts) fill(*child.part, unreadable);
            break;
    }
}

Bytes EmailDocument::render(const ReplacementMap& replacements, const RenderOptions& options) const {
    std::string out;
    out.reserve(source_.size() + 64);
    root_->render(out, table_, replacements, options);
    Bytes result;
    if (trailer_) {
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
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::make_shared<EmailDocument>(std::move(data), lower == "emlx");
}

}  // namespace tarnwick
