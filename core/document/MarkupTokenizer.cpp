/*
 * Splits a byte buffer of markup into tokens on demand, each one a byte range into that buffer
 * rather than copied text. The pull method scans from position_ for a "<" that opens a construct,
 * hands out any text waiting since pendingText_, and reads the construct itself on the following
 * call. Malformed or unterminated input raises no error: a stray "<" stays in the text and an
 * unclosed construct runs to the end of the buffer. In HTML mode names are lowercased, void
 * elements count as self-closing, and script and style bodies are set aside as one raw token for
 * the next call.
 */
#include "core/document/MarkupTokenizer.hpp"

#include <cstring>

namespace tarnwick {

namespace {

constexpr bool isAsciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Bytes from 0x80 up count as name characters, so a multi-byte UTF-8 name is never split.
constexpr bool isNameStart(unsigned char c) { return isAsciiLetter(c) || c == ':' || c == '_' || c >= 0x80; }
constexpr bool isNameChar(unsigned char c) {
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}
constexpr bool isTagSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
constexpr unsigned char asciiLower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

// Compares exactly, so it relies on readName having lowercased the name in HTML mode.
bool isVoidElement(std::string_view name) {
    static constexpr std::string_view names[] = {"br",  "hr",    "img",    "input", "meta", "link",  "area",
                                                 "base", "col", "embed", "source", "track", "wbr", "param"};
    for (const std::string_view n : names)
        if (n == name) return true;
    return false;
}

}  // namespace

// Cuts after the last colon, so "o:p" gives "p"; the result is a view into the caller's storage.
std::string_view MarkupTokenizer::localName(std::string_view name) {
    const std::size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Runs a fresh tokenizer over the same bytes, so the result starts at the beginning and this
// object's position stays put. Each token is copied because next() refills the same one.
std::vector<MarkupTokenizer::Token> MarkupTokenizer::tokenize() const {
    MarkupTokenizer fresh(bytes_, html_);
    std::vector<Token> tokens;
    Token token;
    while (fresh.next(token)) tokens.push_back(token);
    return tokens;
}

// Returns the offset just past the name. Callers check isNameStart first, so at least one byte is
// consumed and their loops advance.
std::size_t MarkupTokenizer::readName(std::size_t at, std::string& out) const {
    out.clear();
    const std::size_t start = at;
    while (at < bytes_.size() && isNameChar(static_cast<unsigned char>(bytes_[at]))) ++at;
    out.assign(bytes_.substr(start, at - start));
    if (html_)
        for (char& c : out) c = static_cast<char>(asciiLower(static_cast<unsigned char>(c)));
    return at;
}

std::size_t MarkupTokenizer::skipWhiteSpace(std::size_t at) const {
    while (at < bytes_.size() && isTagSpace(static_cast<unsigned char>(bytes_[at]))) ++at;
    return at;
}

// A missing needle gives the buffer size instead of npos, so callers test "close < n" before
// stepping over the terminator.
std::size_t MarkupTokenizer::find(std::string_view needle, std::size_t from) const {
    const std::size_t at = from <= bytes_.size() ? bytes_.find(needle, from) : std::string_view::npos;
    return at == std::string_view::npos ? bytes_.size() : at;
}

// Clears the name, attributes and self-closing flag, so callers must fill those in after this
// call. `resume` differs from `end` where a closing delimiter is left out of the range.
void MarkupTokenizer::emit(Token& token, Token::Kind kind, std::size_t start, std::size_t end, std::size_t resume) {
    token.kind = kind;
    token.range = {static_cast<std::int64_t>(start), static_cast<std::int64_t>(end)};
    token.name.clear();
    token.attributes.clear();
    token.selfClosing = false;
    position_ = resume;
    pendingText_ = resume;
}

bool MarkupTokenizer::next(Token& token) {
    const std::size_t n = bytes_.size();
    if (pendingRawText_) {
        const ByteRange body = *pendingRawText_;
        // Cleared before returning so that the body goes out once; scanning then resumes at the
        // end tag or the end of the buffer.
        pendingRawText_.reset();
        emit(token, Token::Kind::rawText, static_cast<std::size_t>(body.start), static_cast<std::size_t>(body.end),
             static_cast<std::size_t>(body.end));
        return true;
    }

    // A local cursor: skipping a plain "<" leaves pendingText_ alone. In "a < b<i>" the "<" at 2
    // is passed over, and the text token covers 0 to 5.
    std::size_t p = position_;
    while (p < n) {
        const void* hit = std::memchr(bytes_.data() + p, '<', n - p);
        if (!hit) break;
        const std::size_t open = static_cast<std::size_t>(static_cast<const char*>(hit) - bytes_.data());
        if (open + 1 >= n) break;  // a "<" as the last byte is text
        const unsigned char c = static_cast<unsigned char>(bytes_[open + 1]);
        const bool endTag = c == '/' && open + 2 < n && isNameStart(static_cast<unsigned char>(bytes_[open + 2]));
        if (c != '?' && c != '!' && !endTag && !isNameStart(c)) {
            p = open + 1;
            continue;
        }
        // Text before the construct goes out first; the construct is read on the next call.
        if (pendingText_ < open) {
            // Resuming at `open` makes pendingText_ equal to it, so the next call finds no text
            // waiting and reads the construct.
            emit(token, Token::Kind::text, pendingText_, open, open);
            return true;
        }

        if (c == '?') {
            const std::size_t close = find("?>", open + 2);
            const std::size_t end = close < n ? close + 2 : n;
            emit(token, Token::Kind::other, open, end, end);
        } else if (endTag) {
            std::string name;
            std::size_t at = readName(open + 2, name);
            const std::size_t close = find(">", at);
            const std::size_t end = close < n ? close + 1 : n;
            emit(token, Token::Kind::endTag, open, end, end);
            token.name = std::move(name);
        } else if (c == '!') {
            const std::string_view rest = bytes_.substr(open);
            if (rest.starts_with("<!--")) {
                const std::size_t close = find("-->", open + 4);
                const std::size_t end = close < n ? close + 3 : n;
                emit(token, Token::Kind::other, open, end, end);
            } else if (rest.starts_with("<![CDATA[")) {
                const std::size_t content = open + 9;
                const std::size_t close = find("]]>", content);
                // The range holds the content alone: "<![CDATA[x]]>" at offset 0 gives 9 to 10 and
                // resumes at 13.
                emit(token, Token::Kind::cdata, content, close, close < n ? close + 3 : n);
            } else {
                // A declaration; brackets hold an internal subset whose ">" do not end it.
                std::size_t at = open + 2;
                // A stray "]" can take this below zero; the test for less than 1 still lets the
                // next ">" end the declaration.
                std::int64_t depth = 0;
                for (; at < n; ++at) {
                    const char b = bytes_[at];
                    if (b == '[') ++depth;
                    else if (b == ']') --depth;
                    else if (b == '>' && depth < 1) break;
                }
                const std::size_t end = at < n ? at + 1 : n;
                emit(token, Token::Kind::other, open, end, end);
            }
        } else {
            readStartTag(token, open);
        }
        return true;
    }

    position_ = n;
    if (pendingText_ < n) {
        emit(token, Token::Kind::text, pendingText_, n, n);
        return true;
    }
    return false;
}

// Offsets for `<p a="1">` at 0: the value range is 6 to 7, without its quotes, and the token range
// is 0 to 9.
void MarkupTokenizer::readStartTag(Token& token, std::size_t open) {
    const std::size_t n = bytes_.size();
    std::string name;
    std::size_t at = readName(open + 1, name);
    // Takes over the token's old vector to reuse its storage.
    std::vector<Attribute> attributes = std::move(token.attributes);
    attributes.clear();
    bool selfClosing = false;

    while (at < n) {
        const unsigned char c = static_cast<unsigned char>(bytes_[at]);
        if (c == '/' && at + 1 < n && bytes_[at + 1] == '>') {
            selfClosing = true;
            at += 2;
            break;
        }
        if (c == '>') {
            ++at;
            break;
        }
        if (!isNameStart(c)) {
            ++at;  // a lone "/", a stray quote or other punctuation
            continue;
        }
        Attribute attribute;
        at = skipWhiteSpace(readName(at, attribute.name));
        if (at >= n || bytes_[at] != '=') continue;  // a valueless attribute is dropped
        at = skipWhiteSpace(at + 1);
        // Input ending right after "=" still yields the attribute, with an empty range at the end
        // of the buffer.
        if (at >= n) {
            attribute.valueRange = {static_cast<std::int64_t>(n), static_cast<std::int64_t>(n)};
            attributes.push_back(std::move(attribute));
            break;
        }
        const char quote = bytes_[at];
        if (quote == '"' || quote == '\'') {
            const std::size_t start = at + 1;
            const std::size_t close = find(std::string_view(&quote, 1), start);
            attribute.valueRange = {static_cast<std::int64_t>(start), static_cast<std::int64_t>(close)};
            attribute.quote = static_cast<std::uint8_t>(quote);
            at = close < n ? close + 1 : n;
        } else {
            // A "/" belongs to an unquoted value, so `<a href=x/>` reads "x/" and is not
            // self-closing.
            const std::size_t start = at;
            while (at < n && !isTagSpace(static_cast<unsigned char>(bytes_[at])) && bytes_[at] != '>') ++at;
            attribute.valueRange = {static_cast<std::int64_t>(start), static_cast<std::int64_t>(at)};
        }
        attributes.push_back(std::move(attribute));
    }
    if (html_ && isVoidElement(name)) selfClosing = true;

    const std::size_t end = at;
    emit(token, Token::Kind::startTag, open, end, end);
    token.attributes = std::move(attributes);
    token.selfClosing = selfClosing;

    if (html_ && !selfClosing && (name == "script" || name == "style")) {
        // The body runs to "</" followed by the element's name in any letter case.
        std::size_t close = n;
        for (std::size_t k = end; k < n;) {
            const void* hit = std::memchr(bytes_.data() + k, '<', n - k);
            if (!hit) break;
            k = static_cast<std::size_t>(static_cast<const char*>(hit) - bytes_.data());
            // The last byte compared is at k + 1 + name.size(), so this bound keeps the loop
            // inside the buffer.
            if (k + 1 + name.size() < n && bytes_[k + 1] == '/') {
                bool same = true;
                for (std::size_t j = 0; j < name.size() && same; ++j)
                    same = asciiLower(static_cast<unsigned char>(bytes_[k + 2 + j])) == static_cast<unsigned char>(name[j]);
                if (same) {
                    close = k;
                    break;
                }
            }
            ++k;
        }
        if (close > end)
            pendingRawText_ = ByteRange{static_cast<std::int64_t>(end), static_cast<std::int64_t>(close)};
        // Overrides what emit set, moving past the body, which now lives only in pendingRawText_.
        // For an empty body, as in "<style></style>", nothing is pending and the end tag comes
        // next.
        position_ = close;
        pendingText_ = close;
    }
    // Moved last, since the raw text search above still compares against it.
    token.name = std::move(name);
}

}  // namespace tarnwick
