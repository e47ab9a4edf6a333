#pragma once
// E-mail messages (.eml), Apple Mail messages (.emlx) and MIME web archives (.mht, .mhtml). The
// message is parsed into a tree of parts that keeps every source byte; header values and
// readable text bodies are scanned, and a masked copy rewrites only what was replaced.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/Document.hpp"
#include "core/document/MailEncodings.hpp"
#include "core/document/SegmentModel.hpp"

namespace tarnwick {

// One MIME part. Its byte fields view the bytes it was parsed from (or a nested message's
// decoded bytes, owned by the part that holds it).
class MIMEPart {
public:
    struct Header {
        std::u16string name;     // trimmed, case kept
        ByteRange valueRange;    // in headerBytes: after the colon to the end of the last line
    };

    struct TextBody {
        TextBody() {}  // user-provided: clang cannot default it inside the unfinished enclosing class
        std::string bytes;  // the decoded text as UTF-8
        // Over `bytes`; handed over to the document's table when a document is made.
        std::vector<PieceSegment> segments;
        std::optional<std::u16string> charset;  // as written, quotes removed
        TransferEncoding transfer = TransferEncoding::sevenBit;
        // How the stored bytes were really read (the declared charset, or the fallback that
        // accepted them), so that a rewritten body keeps the bytes of untouched text.
        MailCharset decodedAs = MailCharset::utf8;
        std::string mark;
        // False when the transfer encoding did not decode and the stored bytes were read as they stand.
        bool transferDecoded = false;
        bool html = false;
    };

    struct Child {
        std::unique_ptr<MIMEPart> part;
        // From the end of the child to the end of the next delimiter line (the last one also
        // holds the epilogue).
        std::string_view separator;
    };

    enum class BodyKind : std::uint8_t { text, multipart, message, opaque };

    // Parts nested deeper than this are kept as opaque bytes.
    static constexpr int maximumDepth = 64;

    // Why a part that holds parts was kept as opaque bytes: it lies beyond the nesting limit, or
    // decoding its message would pass the bytes that decoding may take.
    enum class Unread : std::uint8_t { no, tooDeep, tooLarge };

    // `bytes` must outlive the part. `counter` numbers the parts of the whole tree in parse order.
    static std::unique_ptr<MIMEPart> parse(std::string_view bytes, std::int64_t& counter);

    // The first field of that name (any case), unfolded and trimmed.
    std::optional<std::u16string> headerValue(std::u16string_view name) const;

    struct ContentType {
        std::u16string type;  // lower-cased
        std::map<std::u16string, std::u16string> parameters;  // lower-cased names
    };
    static ContentType contentType(std::u16string_view value);
    // The part's media type; "text/plain" without a Content-Type field.
    std::u16string type() const;

    // Source keys of the part's segments: "part<id>.headers" and "part<id>.body".
    static std::string headersKey(std::int64_t id);
    static std::string bodyKey(std::int64_t id);

    // Appends the masked copy of the part.
    void render(std::string& out, const SegmentTable& table, const ReplacementMap& replacements,
                const RenderOptions& options) const;

    std::int64_t id = 0;
    std::string_view headerBytes;       // up to and including the last header line's break
    std::string_view headerTerminator;  // the blank line, or empty
    std::string_view rawBody;           // every byte after the terminator
    std::vector<Header> headers;
    std::string_view lineEnding;        // "\r\n" or "\n"

    BodyKind body = BodyKind::opaque;
    Unread unread = Unread::no;
    int depth = 0;
    std::optional<TextBody> text;        // text
    std::string_view head;               // multipart: preamble and first delimiter line
    std::vector<Child> parts;            // multipart
    std::unique_ptr<MIMEPart> message;   // message
    // message: the decoded body the nested message views, when the transfer encoding changed it.
    std::unique_ptr<const std::string> decodedMessage;
    // Pieces of address headers (ranges in headerBytes, ascending) that hold a display or group name
    // outside quotes: a new text with special characters is written there as a quoted string.
    std::vector<ByteRange> unquotedDisplayNames;
    // Unquoted file-name parameter values (ranges in headerBytes): written in quotes once rewritten.
    std::vector<ByteRange> unquotedParameterValues;
    // File-name parameter values in the extended form "charset'language'text" (the text part,
    // in headerBytes): their pieces hold the decoded text, written back percent-encoded.
    struct PercentEncoded {
        ByteRange range;
        MailCharset charset = MailCharset::utf8;
    };
    std::vector<PercentEncoded> percentEncodedValues;
    // Segments of message-identifier fields, whose new texts must keep the identifier form.
    std::vector<std::int64_t> messageIdSegments;
    // The mailbox addresses of each address field (ascending spans in its segment's text): one that
    // replacements rewrite is written as an address again.
    struct AddressSpecs {
        std::int64_t segment = 0;
        std::vector<Span> spans;
    };
    std::vector<AddressSpecs> addressSpecs;

private:
    struct Parser;
    static std::unique_ptr<MIMEPart> parseAt(std::string_view bytes, Parser& parser, int depth);
    void parseBody(Parser& parser, int depth);
    // False, with the part unchanged, when the body has fewer than two delimiter lines.
    bool parseMultipart(std::string_view delimiter, Parser& parser, int depth);
    void readText(const ContentType& content);
    void parseText();
    void renderBody(std::string& out, const SegmentTable& table, const ReplacementMap& replacements,
                    const RenderOptions& options) const;
};

class EmailDocument : public MaskableDocument {
public:
    // Throws DocumentError unreadable: "not an Apple Mail message" for a broken .emlx length
    // line, "no email headers found" when the message has no header field.
    EmailDocument(Bytes bytes, bool isEmlx);
    EmailDocument(const EmailDocument&) = delete;
    EmailDocument& operator=(const EmailDocument&) = delete;

    const std::vector<Segment>& segments() const override { return table_.segments(); }
    std::shared_ptr<const std::vector<Segment>> sharedSegments() const override { return table_.sharedSegments(); }
    std::vector<std::string> warnings() const override { return warnings_; }
    // The parts kept unread (nested too deeply or too large to unpack), which the copy keeps as they are.
    std::optional<UncheckedContent> uncheckedContent() const override { return unchecked_; }
    Bytes render(const ReplacementMap& replacements, const RenderOptions& options) const override;
    // The segment texts of a rendered copy, one line feed apart; throws what opening throws.
    std::optional<std::u16string> outputText(const Bytes& rendered) const override;

    const MIMEPart& root() const { return *root_; }
    const SegmentTable& table() const { return table_; }
    // For .emlx: the bytes after the message, kept unchanged.
    std::optional<std::string_view> emlxTrailer() const { return trailer_; }

private:
    void fill(MIMEPart& part, std::int64_t& unreadable, std::vector<const MIMEPart*>& unread);

    Bytes source_;
    std::unique_ptr<MIMEPart> root_;
    SegmentTable table_;
    std::optional<std::string_view> trailer_;
    std::vector<std::string> warnings_;
    std::optional<UncheckedContent> unchecked_;
};

class EmailFormat : public BasicFormat {
public:
    EmailFormat();
    std::shared_ptr<MaskableDocument> open(Bytes data, std::string_view extension) const override;
};

}  // namespace tarnwick
