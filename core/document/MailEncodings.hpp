#pragma once
// The codecs of mail messages: content transfer encodings (quoted-printable, base64), the
// charsets that parts name, and the reading of RFC 2047 encoded words in header values (the
// writing side lives with the piece encodings in SegmentModel).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/document/SegmentModel.hpp"

namespace tarnwick {

enum class TransferEncoding : std::uint8_t { sevenBit, eightBit, binary, quotedPrintable, base64 };

// The value of a Content-Transfer-Encoding field; anything unknown (and no field) is 7bit.
TransferEncoding parseTransferEncoding(std::optional<std::u16string_view> value);

// The body bytes with the transfer encoding undone; nothing when the bytes stand as they are
// (7bit, 8bit, binary, or base64 that does not decode).
std::optional<std::string> decodeTransferBody(std::string_view bytes, TransferEncoding transfer);

// quoted-printable and base64 as a mail part stores them; other encodings return the bytes.
// `lineEnding` ends every written line; `endedWithLineFeed` tells whether the stored body ended
// with a line break, which a base64 body keeps (or leaves out) at its end.
std::string encodeTransferBody(std::string_view bytes, TransferEncoding transfer, std::string_view lineEnding,
                               bool endedWithLineFeed);

struct QuotedPrintable {
    // Malformed escapes stay as written; soft line breaks disappear.
    static std::string decode(std::string_view bytes);
    // Lines of at most 75 characters plus the "=" of a soft break; line breaks become `lineEnding`.
    static std::string encode(std::string_view bytes, std::string_view lineEnding);
};

// Standard base64 (RFC 4648); padding "=" added as needed; nothing on any other character.
std::optional<std::string> decodeBase64(std::string_view text);
std::string encodeBase64(std::string_view bytes);
// Base64 as mail readers take a damaged body (cut short, stray characters): characters outside the
// alphabet are skipped, "=" ends a group, and bits that make no whole byte are dropped.
std::string decodeBase64Leniently(std::string_view text);

// The text encodings a mail part's charset can name.
enum class MailCharset : std::uint8_t {
    utf8,
    ascii,
    isoLatin1,
    isoLatin2,
    isoLatin9,
    windows1250,
    windows1251,
    windows1252,
    utf16,  // byte order from a mark; big-endian without one
    utf16LittleEndian,
    utf16BigEndian,
};

// The encoding a charset name stands for (case, quotes and blanks around it ignored).
std::optional<MailCharset> charsetEncoding(std::optional<std::u16string_view> name);

// Text read from bytes, with exactly how it was read, so that it can be written back to the
// same bytes. `charset` is never `utf16`: a read settles the byte order, and `mark` keeps the
// byte-order mark the bytes started with.
struct CharsetText {
    std::u16string text;
    MailCharset charset = MailCharset::utf8;
    std::string mark;
};

// Nothing when the bytes are not valid in the charset.
std::optional<CharsetText> decodeCharset(std::string_view bytes, MailCharset charset);
// Nothing when a character does not fit the charset. No mark is written.
std::optional<std::string> encodeCharset(std::u16string_view text, MailCharset charset);

// A body's text: the declared charset when it is known and the bytes are valid in it, else
// UTF-8, else Windows-1252, whose five undefined bytes are then read as the C1 controls of the
// same value so that every byte is kept.
CharsetText decodeBodyText(std::string_view bytes, std::optional<MailCharset> declared);

// Trims tab and the space separators (not line breaks) from both ends, as header values are trimmed.
bool isInlineSpace(char16_t c);
std::u16string_view trimmedInline(std::u16string_view text);

}  // namespace tarnwick
