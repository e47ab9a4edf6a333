#pragma once
// A forgiving one-pass tokenizer for HTML and XML: tags, text, CDATA and the other constructs of
// markup, each with the byte range it came from, so that readers can rewrite exactly the bytes
// of the text they change. No tree is built and no namespace is resolved.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/TextDecoding.hpp"

namespace tarnwick {

class MarkupTokenizer {
public:
    struct Attribute {
        std::string name;  // as written; lower-cased in HTML mode
        ByteRange valueRange;  // without the quotes
        std::optional<std::uint8_t> quote;  // absent for an unquoted value
        friend bool operator==(const Attribute&, const Attribute&) = default;
    };

    struct Token {
        enum class Kind : std::uint8_t {
            startTag,  // "<" to just after ">" (or to the end when unclosed)
            endTag,    // "</" to just after the next ">" (or to the end)
            text,      // a maximal run of bytes between other tokens
            cdata,     // the content of a CDATA section, without its delimiters
            other,     // comment, processing instruction or declaration, delimiters included
            rawText,   // HTML only: the body of a script or style element
        };
        Kind kind = Kind::text;
        ByteRange range;
        std::string name;                    // tags only
        std::vector<Attribute> attributes;   // start tags only, in source order
        bool selfClosing = false;            // start tags only
        friend bool operator==(const Token&, const Token&) = default;
    };

    MarkupTokenizer(std::string_view bytes, bool html) : bytes_(bytes), html_(html) {}

    // All tokens in byte order; with the bytes they skip (CDATA delimiters) they cover the input.
    std::vector<Token> tokenize() const;
    // The next token, reusing `token`'s storage; false at the end. Lets large parts be read
    // without holding every token.
    bool next(Token& token);

    // The part of a qualified name after its last ":".
    static std::string_view localName(std::string_view name);

private:
    void emit(Token& token, Token::Kind kind, std::size_t start, std::size_t end, std::size_t resume);
    void readStartTag(Token& token, std::size_t open);
    std::size_t readName(std::size_t at, std::string& out) const;
    std::size_t skipWhiteSpace(std::size_t at) const;
    std::size_t find(std::string_view needle, std::size_t from) const;

    std::string_view bytes_;
    bool html_;
    std::size_t position_ = 0;     // where scanning resumes
    std::size_t pendingText_ = 0;  // start of the text not yet emitted
    // The body of a script or style element whose start tag was just emitted.
    std::optional<ByteRange> pendingRawText_;
};

}  // namespace tarnwick
