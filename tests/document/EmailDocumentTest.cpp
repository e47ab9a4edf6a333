/*
 * Feeds mail messages as raw bytes through opening, scanning, masking and rendering, and compares
 * the result with bytes written out by hand. Opening cuts a message into segments, each with an
 * id, a location and decoded UTF-16 text. Helpers search those texts and build replacements keyed
 * by segment id, and rendering writes them back into the stored form of the header or body they
 * came from. Replacements must be built from the same opened document that renders them. With no
 * replacements and attachments kept, the output must equal the input byte for byte. Apart from one
 * constant sample message the cases share no state.
 */
#include "core/document/EmailDocument.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "core/document/Pattern.hpp"
#include "tests/document/DocumentTestSupport.hpp"

namespace tarnwick {
namespace {

using namespace testing_support;

// The cast gives null if the format hands back another document type. Callers dereference the
// result at once, so it has to be an `EmailDocument`. A `DocumentError` thrown while opening
// passes through, which the cases on broken input rely on. `bytes` carries its own length, so a
// body with zero bytes arrives whole if the caller built the string with an explicit size.
std::shared_ptr<EmailDocument> openMail(std::string_view bytes, std::string_view extension = "eml") {
    return std::dynamic_pointer_cast<EmailDocument>(EmailFormat().open(bytesOf(bytes), extension));
}

// Sets the attachment switch explicitly in every call. Pass false to compare a message with its
// attachments in place, and true to see unreadable ones swapped for a note.
std::string render(const EmailDocument& document, const ReplacementMap& replacements, bool removeAttachments) {
    RenderOptions options;
    options.removeUnreadableAttachments = removeAttachments;
    return stringOf(document.render(replacements, options));
}

// Replacements for every occurrence of each needle in every segment.
ReplacementMap replacingAll(const MaskableDocument& document,
                            const std::vector<std::pair<std::u16string, std::u16string>>& needles) {
    // Every needle is searched on its own, so needles that overlap in the text, such as "Jane Doe"
    // and "Jane", would give overlapping spans. Use this helper only with needles that cannot
    // meet, and `replacingEachPlaceOnce` otherwise. A needle must not be empty: the search would
    // resume at the same place without end.
    ReplacementLists map;
    for (const Segment& segment : document.segments()) {
        for (const auto& [needle, placeholder] : needles) {
            for (auto at = segment.text.find(needle); at != std::u16string::npos;
                 at = segment.text.find(needle, at + needle.size()))
                map[segment.id].push_back(Replacement{
                    Span{static_cast<std::int64_t>(at), static_cast<std::int64_t>(needle.size())}, placeholder});
        }
    }
    // Spans were appended needle by needle, so with several needles a segment's list need not be
    // in text order when it is converted to the returned map.
    return map;
}

// The same with the needles tried in order (longest first), each place replaced once.
ReplacementMap replacingEachPlaceOnce(const MaskableDocument& document,
                                      const std::vector<std::pair<std::u16string, std::u16string>>& needles) {
    // The order of `needles` decides who wins a place. With "Jane Doe" before "Jane", the text
    // "Jane Doe, Jane" gives one replacement at 0 to 7 for the full name and one at 10 for the
    // short one; the short name's hit at 0 is dropped because that place is already claimed.
    ReplacementLists replacements;
    for (const Segment& segment : document.segments()) {
        // One flag for each UTF-16 unit of the segment, shared by all needles, so a later needle
        // sees what the earlier ones claimed.
        std::vector<bool> taken(segment.text.size(), false);
        for (const auto& [needle, placeholder] : needles) {
            // The search moves on by one unit, not by the needle's length, because a hit may be
            // rejected for touching a claimed place while another hit that begins inside it is
            // still free. After an accepted hit this cannot claim twice, as its units are flagged.
            for (auto at = segment.text.find(needle); at != std::u16string::npos;
                 at = segment.text.find(needle, at + 1)) {
                // One claimed unit anywhere under the needle is enough to reject the hit. Partial
                // overlaps are dropped as well as full ones, which keeps the spans of a segment
                // disjoint.
                if (std::find(taken.begin() + at, taken.begin() + at + needle.size(), true) !=
                    taken.begin() + at + needle.size())
                    continue;
                std::fill(taken.begin() + at, taken.begin() + at + needle.size(), true);
                replacements[segment.id].push_back(Replacement{
                    Span{static_cast<std::int64_t>(at), static_cast<std::int64_t>(needle.size())}, placeholder});
            }
        }
    }
    return replacements;
}

const Segment* segmentAt(const MaskableDocument& document, std::u16string_view location) {
    for (const Segment& s : document.segments())
        if (s.location == location) return &s;
    return nullptr;
}

// Expects bare line feeds. Text that already has CRLF would come out with two carriage returns
// before each line feed.
std::string crlf(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// A CRLF message with a quoted boundary, preamble, epilogue, a plain part, a quoted-printable
// Latin-1 part and an image attachment.
const std::string multipartMessage = crlf(
    "From: Jane Doe <jane@example.com>\n"
    "To: \"Varu Smith\" <varu@example.com>, Tom <tom@example.com>\n"
    "Subject: =?utf-8?q?J=C3=BCrgen?= =?utf-8?q?_M=C3=BCller?=\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/mixed; boundary=\"==b1 x==\"\n"
    "\n"
    "This is a preamble.\n"
    "--==b1 x==\n"
    "Content-Type: text/plain; charset=utf-8\n"
    "\n"
    "Call Jane Doe tomorrow.\n"
    "--==b1 x==\n"
    "Content-Type: text/plain; charset=iso-8859-1\n"
    "Content-Transfer-Encoding: quoted-printable\n"
    "\n"
    "Gr=FC=DFe an J=FCrgen M=FCller aus M=FCnchen.\n"
    "--==b1 x==\n"
    "Content-Type: image/png; name=\"photo.png\"\n"
    "Content-Disposition: attachment; filename=\"photo.png\"\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==\n"
    "--==b1 x==--\n"
    "Epilogue text.\n");

TEST(EmailDocument, ScansHeadersAndBodyParagraphsAndRendersUntouchedBytes) {
    const std::string message = "Subject: Hello Jane\nFrom: Jane Doe <jane@example.com>\nX-Empty:\n\n"
                                "First paragraph.\n\nSecond one.\n";
    const auto document = openMail(message);
    std::vector<std::pair<std::u16string, std::u16string>> seen;
    for (const Segment& s : document->segments()) seen.emplace_back(*s.location, s.text);
    const std::vector<std::pair<std::u16string, std::u16string>> expected = {
        {u"Header: Subject", u"Hello Jane"},
        {u"Header: From", u"Jane Doe <jane@example.com>"},
        {u"Body, Line 1", u"First paragraph.\n"},
        {u"Body, Line 3", u"Second one.\n"},
    };
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(document->warnings().empty());
    EXPECT_EQ(render(*document, {}, true), message);
    // `replacing` takes only the first hit in the first segment that has one. So the subject
    // changes while the same name in From stays, which shows that an edit does not spill over into
    // other headers.
    EXPECT_EQ(render(*document, replacing(*document, u"Jane", u"[PERSON_1]"), true),
              "Subject: Hello [PERSON_1]\nFrom: Jane Doe <jane@example.com>\nX-Empty:\n\n"
              "First paragraph.\n\nSecond one.\n");

    // A folded value is one segment: the break is not in its text, the continuation's blank is.
    const auto folded = openMail("Subject: Hello\r\n Jane\r\nX-A: b\r\n\r\n");
    // The text is joined across the fold, so a name split over two lines can still be found in one
    // piece. The two segments are the two headers; an empty body adds none.
    EXPECT_EQ(folded->segments().front().text, u"Hello Jane");
    EXPECT_EQ(folded->segments().size(), 2u);
}

// A hint needs an address header, a name in front of an address in angle brackets, and a letter in
// that name. So a subject gives none, an address repeated as its own name gives none, and neither
// does "1234". In the quoted "Doe, Jane" only "Jane" is hinted, because a name cannot contain a
// comma and may start after one. An encoded word is hinted in its decoded form.
TEST(EmailDocument, HintsDisplayNamesOfAddressHeadersOnly) {
    const std::pair<std::string, std::vector<std::u16string>> cases[] = {
        {"From: Jane Doe <jane@example.com>", {u"Jane Doe"}},
        {"Subject: Jane Doe <jane@example.com>", {}},
        {"To: \"Jane Doe\" <jane@example.com>, Tom Lee <t@example.com>", {u"Jane Doe", u"Tom Lee"}},
        {"Cc: \"Doe, Jane\" <jane@example.com>", {u"Jane"}},
        {"Reply-To: jane@example.com <jane@example.com>", {}},
        {"Sender: 1234 <x@example.com>", {}},
        {"X-Original-From: =?utf-8?q?J=C3=BCrgen?= <j@example.com>", {u"J\u00FCrgen"}},
    };
    for (const auto& [line, names] : cases) {
        SCOPED_TRACE(line);
        const auto document = openMail(line + "\n\n");
        const Segment& segment = document->segments().front();
        std::vector<std::u16string> hinted;
        for (const Detection& hint : segment.hintDetections()) {
            EXPECT_EQ(hint.category, EntityCategory::person);
            EXPECT_EQ(hint.confidence, 0.85);
            EXPECT_EQ(hint.strength, DetectionStrength::structural);
            EXPECT_EQ(hint.source, u"structure.emailDisplayName");
            EXPECT_EQ(hint.detail, u"Email display name");
            // The span counts UTF-16 units in the decoded segment text, not bytes of the file.
            // Cutting the text at the span has to give exactly the text the hint carries.
            EXPECT_EQ(segment.text.substr(hint.span.location, hint.span.length), hint.text);
            hinted.push_back(hint.text.string());
        }
        EXPECT_EQ(hinted, names);
    }

    // The direct matcher agrees with the expression on arbitrary values.
    const Pattern expression(u"(?:^|,)\\s*\"?([^\"<>,@;]+?)\"?\\s*<[^>]+>");
    // A fixed seed gives the same 3000 values on every run, so a failure can be repeated.
    std::mt19937 random(42);
    static constexpr char alphabet[] = "ab  \t\",<>@;";
    for (int round = 0; round < 3000; ++round) {
        std::string value(1 + random() % 24, ' ');
        // The `- 1` leaves out the terminating zero of the array. The alphabet is nearly all
        // separators, with the blank listed twice, so that short values of 1 to 24 characters
        // often contain quotes, commas and brackets in awkward orders.
        for (char& c : value) c = alphabet[random() % (sizeof alphabet - 1)];
        const auto document = openMail("From:" + value + "\n\n");
        // Some values leave nothing to scan, and `front()` on an empty list would be undefined.
        if (document->segments().empty()) continue;
        const Segment& segment = document->segments().front();
        std::vector<Span> expected;
        for (const Pattern::Match& match : expression.allMatches(segment.text)) {
            // The expression alone also accepts a name made of blanks. The letter rule is added
            // here, and "a" and "b" are the only letters in the alphabet.
            const std::u16string_view name = match.text(segment.text, 1);
            if (name.find_first_of(u"ab") != std::u16string_view::npos && name.find(u'@') == std::u16string_view::npos)
                expected.push_back(match.group(1));
        }
        std::vector<Span> found;
        for (const Detection& hint : segment.hintDetections()) found.push_back(hint.span);
        ASSERT_EQ(found, expected) << value;
    }

    // Long runs of blanks stay linear.
    const auto start = std::chrono::steady_clock::now();
    // Each blank between "a" and "b" is a place where a name could end, and each comma one where a
    // new name could begin. Looking ahead from every one of the 200000 blanks to the end of the
    // run would take about 20 billion steps, far beyond the limit of five seconds, while a single
    // pass stays well within it.
    openMail("From: a" + std::string(200000, ' ') + "b <x>" + std::string(100000, ',') + "\n\n");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// Square brackets may not stand bare in a display name, so a name that receives a placeholder is
// put in quotes. A name already in quotes gets no second pair, and a subject gets none because it
// is free text. Only the run of words that was touched is quoted: in `Jane "JD" Doe` the rest
// stays as written. When a replaced name spans a fold, the line break is kept and follows the
// placeholder.
TEST(EmailDocument, QuotesPlaceholdersWrittenIntoBareDisplayNames) {
    const std::tuple<std::string, std::u16string, std::string> cases[] = {
        {"From: Jane Doe <jane@example.com>", u"Jane Doe", "From: \"[PERSON_1]\" <jane@example.com>"},
        {"From: Jane Doe <jane@example.com>", u"Jane", "From: \"[PERSON_1] Doe\" <jane@example.com>"},
        {"To: \"Jane Doe\" <j@example.com>", u"Jane Doe", "To: \"[PERSON_1]\" <j@example.com>"},
        {"Cc: \"Doe, Jane\" <j@example.com>", u"Jane", "Cc: \"Doe, [PERSON_1]\" <j@example.com>"},
        {"Subject: Jane Doe <j@example.com>", u"Jane Doe", "Subject: [PERSON_1] <j@example.com>"},
        {"From: =?utf-8?q?J=C3=BCrgen?= <j@example.com>", u"J\u00FCrgen", "From: \"[PERSON_1]\" <j@example.com>"},
        {"From: Jane\r\n Doe <j@example.com>", u"Jane Doe", "From: \"[PERSON_1]\"\r\n <j@example.com>"},
        {"To: Tom <t@example.com>, Jane Doe <j@example.com>", u"Jane Doe",
         "To: Tom <t@example.com>, \"[PERSON_1]\" <j@example.com>"},
        // An encoded word whose new text no longer needs encoding, and a group's name.
        {"From: =?utf-8?q?Doe=2C_Jane?= <j@example.com>", u"Jane", "From: \"Doe, [PERSON_1]\" <j@example.com>"},
        {"To: \"=?utf-8?q?Doe=2C_Jane?=\" <j@example.com> (=?utf-8?q?Jane?=)", u"Jane",
         "To: \"Doe, [PERSON_1]\" <j@example.com> ([PERSON_1])"},
        {"Cc: Team: Jane Doe <j@example.com>;", u"Jane Doe", "Cc: Team: \"[PERSON_1]\" <j@example.com>;"},
        {"From: Jane \"JD\" Doe <j@example.com>", u"Jane", "From: \"[PERSON_1]\" \"JD\" Doe <j@example.com>"},
    };
    for (const auto& [header, name, masked] : cases) {
        SCOPED_TRACE(header);
        const auto document = openMail(header + "\r\n\r\n");
        EXPECT_EQ(render(*document, replacingAll(*document, {{name, u"[PERSON_1]"}}), true), masked + "\r\n\r\n");
    }
}

TEST(EmailDocument, MultipartRendersByteForByteAndRewritesOnlyTouchedParts) {
    const auto document = openMail(multipartMessage);
    const std::string replacementNote =
        "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 7bit\r\n\r\n"
        "[Attachment removed by Tarnwick: image/png]";
    // The expected text is spliced from the original. The cut ends before the line break in front
    // of the closing delimiter, because that break belongs to the delimiter and not to the image
    // part. The search text ends in `--`, so it can only hit the closing delimiter and not an
    // earlier one.
    const std::size_t imageStart = multipartMessage.find("Content-Type: image/png");
    const std::size_t imageEnd = multipartMessage.find("\r\n--==b1 x==--");
    const std::string withoutImage =
        multipartMessage.substr(0, imageStart) + replacementNote + multipartMessage.substr(imageEnd);

    EXPECT_EQ(render(*document, {}, false), multipartMessage);
    EXPECT_EQ(render(*document, {}, true), withoutImage);
    // The warning comes from opening the message. It is there whichever way the attachment switch
    // was set in the two renders above.
    ASSERT_EQ(document->warnings().size(), 1u);
    EXPECT_EQ(document->warnings()[0],
              "This email has 1 attachment(s) Tarnwick can't read. They are replaced with a short note in the "
              "masked copy. Mask attachments separately by dropping them onto Tarnwick.");

    const Segment* subject = segmentAt(*document, u"Header: Subject");
    ASSERT_NE(subject, nullptr);
    EXPECT_EQ(subject->text, u"J\u00FCrgen M\u00FCller");
    const Segment* latin = nullptr;
    // Found by its text, since the plain part before it has the same location. Line numbers start
    // again at 1 in each text part.
    for (const Segment& s : document->segments())
        if (s.text.starts_with(u"Gr\u00FC\u00DFe")) latin = &s;
    ASSERT_NE(latin, nullptr);
    EXPECT_EQ(latin->location, u"Body, Line 1");
    // No line break at the end: the last one before a delimiter counts as part of the delimiter.
    // The same rule explains why other bodies here end without one when they sit inside a
    // multipart.
    EXPECT_EQ(latin->text, u"Gr\u00FC\u00DFe an J\u00FCrgen M\u00FCller aus M\u00FCnchen.");

    // Replacing in the Latin-1 part rewrites that part only, again as quoted-printable Latin-1.
    const ReplacementMap names = replacingAll(*document, {{u"J\u00FCrgen M\u00FCller", u"[PERSON_1]"}});
    const std::string masked = render(*document, names, false);
    std::string expected = multipartMessage;
    const std::string oldSubject = "=?utf-8?q?J=C3=BCrgen?= =?utf-8?q?_M=C3=BCller?=";
    // The expected subject ends in a blank. Decoding drops the blank between two neighbouring
    // encoded words, and the gap in the decoded name comes from the underscore in the second word.
    // The dropped blank is in no segment text, so no replacement can cover it and it stays in the
    // header.
    expected.replace(expected.find(oldSubject), oldSubject.size(), "[PERSON_1] ");
    const std::string oldBody = "Gr=FC=DFe an J=FCrgen M=FCller aus M=FCnchen.";
    // The placeholder fits in Latin-1, so the remaining umlauts keep their one-byte escapes such
    // as `=FC` and the part's headers do not change.
    expected.replace(expected.find(oldBody), oldBody.size(), "Gr=FC=DFe an [PERSON_1] aus M=FCnchen.");
    EXPECT_EQ(masked, expected);
}

TEST(EmailDocument, RewritesEncodedWordsAsTheirTextNeeds) {
    const std::string message = "Subject: =?utf-8?q?J=C3=BCrgen_M=C3=BCller?= wrote\n\n";
    const auto document = openMail(message);
    const Segment& subject = document->segments().front();
    ASSERT_EQ(subject.text, u"J\u00FCrgen M\u00FCller wrote");
    // Location and length count units of the decoded subject, in which the name takes 13 units and
    // the first name 6.
    const auto replace = [&](std::int64_t location, std::int64_t length) {
        return render(*document, {{subject.id, {Replacement{Span{location, length}, u"[PERSON_1]"}}}}, true);
    };
    // Replacing all 13 units leaves pure ASCII, so the encoded word is written as plain text.
    // Replacing only the first 6 leaves the "ü" of the surname, so the word has to be encoded
    // again. It comes back as UTF-8 in base64, although the original used the `q` form.
    EXPECT_EQ(replace(0, 13), "Subject: [PERSON_1] wrote\n\n");
    EXPECT_EQ(replace(0, 6), "Subject: =?UTF-8?B?" + encodeBase64("[PERSON_1] M\xC3\xBCller") + "?= wrote\n\n");

    // A word right after the colon whose text starts with a blank keeps that blank.
    const auto spaced = openMail("Subject:=?utf-8?q?_Jane?=\n\n");
    // A literal blank after the colon is a separator and is not part of the value. Here the blank
    // comes out of the encoded word, so it is content, and dropping it would shift all positions
    // in the segment.
    EXPECT_EQ(spaced->segments().front().text, u" Jane");
}

// The same text goes through two parts with different transfer encodings. Each rewritten body has
// to be wrapped again, since the placeholder makes its line longer than the stored one.
TEST(EmailDocument, ReencodesRewrittenBodiesInTheirTransferEncoding) {
    const std::string longLine(90, 'x');
    const std::string message = crlf(
        "Subject: t\nContent-Type: multipart/alternative; boundary=b\n\n"
        "--b\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n"
        "Jane " + longLine.substr(0, 60) + "=\n" + longLine.substr(60) + " caf=C3=A9\n"
        "--b\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: base64\n\n" +
        encodeBase64("Jane " + longLine + "\n") + "\n"
        "--b--\n");
    const auto document = openMail(message);
    const std::string masked = render(*document, replacingAll(*document, {{u"Jane", u"[PERSON_1]"}}), true);
    // A quoted-printable line may hold 76 characters with its closing `=`. The placeholder and the
    // blank take 11, so 64 of the 90 letters fit (11 + 64 + 1 = 76) and 26 move to the next line.
    // The old soft break, after 60 letters, is gone.
    const std::string qp = "[PERSON_1] " + std::string(64, 'x') + "=\r\n" + std::string(26, 'x') + " caf=C3=A9\r\n";
    EXPECT_NE(masked.find("\r\n\r\n" + qp + "--b\r\n"), std::string::npos) << masked;
    // The new body has 11 + 90 + 1 = 102 bytes, which gives 136 base64 characters: one line of 76
    // and one of 60. The stored form was a single unwrapped line.
    const std::string base64 = encodeBase64("[PERSON_1] " + longLine + "\n");
    EXPECT_NE(masked.find("\r\n\r\n" + base64.substr(0, 76) + "\r\n" + base64.substr(76) + "\r\n--b--"),
              std::string::npos)
        << masked;

    // Stored bytes that are not base64 were read as they stand, and are written back so.
    const std::string broken = "Subject: x\nContent-Transfer-Encoding: base64\n\nJane wrote!\n";
    const auto document2 = openMail(broken);
    EXPECT_EQ(document2->segments().back().text, u"Jane wrote!\n");
    EXPECT_EQ(render(*document2, replacingAll(*document2, {{u"Jane", u"[PERSON_1]"}}), true),
              "Subject: x\nContent-Transfer-Encoding: base64\n\n[PERSON_1] wrote!\n");
}

// A label is only believed if the bytes agree with it. Invalid UTF-8 under a UTF-8 label, an
// unknown label and no label at all lead to Windows-1252, while valid UTF-8 under an ASCII label
// is read as UTF-8. Writing back must use the encoding that was really read, or the untouched
// letters around the placeholder would change.
TEST(EmailDocument, KeepsTheBytesOfTheEncodingABodyWasReallyReadIn) {
    // `body` and `masked` are raw bytes before and after masking, and `text` is what the body has
    // to decode to in between. Checking all three tells a wrong reading from a wrong writing.
    struct Case {
        std::string name;
        std::string charset;  // the Content-Type parameter as written, or empty for none
        std::string body;
        std::u16string text;
        std::string masked;
    };
    // Byte 0xA4 is the euro sign in Latin-9 but not in Windows-1252, so that row fails if the two
    // are mixed up. Byte 0x81 has no character in Windows-1252 and is kept as U+0081 so it can be
    // written back. The UTF-16 rows contain zero bytes and need explicit lengths: 2 + 4 × 2 = 10
    // and 2 + 10 × 2 = 22. Their literal is split before the "1" because `\01` would be read as
    // one octal escape.
    const Case cases[] = {
        {"no charset, Windows-1252", "", "Gr\xFC\xDF Jane \x80 5", u"Gr\u00FC\u00DF Jane \u20AC 5",
         "Gr\xFC\xDF [PERSON_1] \x80 5"},
        {"wrong label: Latin-1 bytes called UTF-8", "utf-8", "Gr\xFC\xDF Jane", u"Gr\u00FC\u00DF Jane",
         "Gr\xFC\xDF [PERSON_1]"},
        {"wrong label: UTF-8 bytes called ASCII", "us-ascii", "Gr\xC3\xBC\xC3\x9F Jane", u"Gr\u00FC\u00DF Jane",
         "Gr\xC3\xBC\xC3\x9F [PERSON_1]"},
        {"unknown label", "koi8-r", "\xF0\xD2\xC9 Jane \x81", u"\u00F0\u00D2\u00C9 Jane \u0081",
         "\xF0\xD2\xC9 [PERSON_1] \x81"},
        {"Latin-9 is not Windows-1252", "\"ISO-8859-15\"", "\xA6imon \xBE Jane \xA4", u"\u0160imon \u0178 Jane \u20AC",
         "\xA6imon \xBE [PERSON_1] \xA4"},
        {"Windows-1250", "windows-1250", "\x8A\xE8 Jane", u"\u0160\u010D Jane", "\x8A\xE8 [PERSON_1]"},
        {"Windows-1251", "cp1251", "\xC8\xE2\xE0\xED Jane", u"\u0418\u0432\u0430\u043D Jane",
         "\xC8\xE2\xE0\xED [PERSON_1]"},
        {"ISO 8859-2", "latin2", "\xA9\xE8 Jane", u"\u0160\u010D Jane", "\xA9\xE8 [PERSON_1]"},
        {"UTF-16 with a mark", "utf-16", std::string("\xFF\xFE" "J\0a\0n\0e\0", 10), u"Jane",
         std::string("\xFF\xFE[\0P\0E\0R\0S\0O\0N\0_\0" "1\0]\0", 22)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string head = "Subject: x\nContent-Type: text/plain" +
                                 (c.charset.empty() ? std::string() : "; charset=" + c.charset) + "\n\n";
        const auto document = openMail(head + c.body);
        // One segment for the subject and one for the body. The check must stop the case here, as
        // the next lines index the second segment.
        ASSERT_EQ(document->segments().size(), 2u);
        EXPECT_EQ(document->segments()[1].text, c.text);
        EXPECT_EQ(render(*document, {}, true), head + c.body);
        EXPECT_EQ(render(*document, replacingAll(*document, {{u"Jane", u"[PERSON_1]"}}), true), head + c.masked);
    }
}

// The inner message is unpacked, masked as a message of its own, so that its From name gets
// quotes, and packed again. The outer header still declares the old transfer encoding, so the new
// body has to be in exactly that encoding.
TEST(EmailDocument, WritesNestedMessagesBackInTheirDeclaredTransferEncoding) {
    const std::string inner = "From: Jane Doe <jane@example.com>\r\nSubject: hi\r\n\r\nRegards, Jane\r\n";
    for (const std::string encoding : {"base64", "quoted-printable", "7bit"}) {
        SCOPED_TRACE(encoding);
        std::string stored = inner;
        if (encoding == "base64") stored = encodeTransferBody(inner, TransferEncoding::base64, "\r\n", true);
        if (encoding == "quoted-printable") stored = QuotedPrintable::encode(inner, "\r\n") + "\r\n";
        const std::string message = "Subject: fwd\r\nContent-Type: message/rfc822\r\nContent-Transfer-Encoding: " +
                                    encoding + "\r\n\r\n" + stored;
        const auto document = openMail(message);
        ASSERT_NE(segmentAt(*document, u"Body, Line 1"), nullptr);
        EXPECT_EQ(segmentAt(*document, u"Body, Line 1")->text, u"Regards, Jane\r\n");
        EXPECT_EQ(render(*document, {}, true), message);

        const std::string masked = render(*document, replacingAll(*document, {{u"Jane", u"[PERSON_1]"}}), true);
        // The four characters added are the blank line that ends the outer header. The header has
        // to match first, because the body is then cut off by the header's length.
        const std::string head = message.substr(0, message.find("\r\n\r\n") + 4);
        ASSERT_EQ(masked.substr(0, head.size()), head);
        const std::string body = masked.substr(head.size());
        const std::string maskedInner =
            "From: \"[PERSON_1] Doe\" <jane@example.com>\r\nSubject: hi\r\n\r\nRegards, [PERSON_1]\r\n";
        std::string expected = maskedInner;
        if (encoding == "base64") expected = encodeTransferBody(maskedInner, TransferEncoding::base64, "\r\n", true);
        // The stored form had a line break added after the encoded text. In quoted-printable a
        // line break is content, so the inner message that was read is one break longer than
        // `inner`, and that break has to be inside the encoded result. In base64 such a break
        // would carry no data.
        if (encoding == "quoted-printable") expected = QuotedPrintable::encode(maskedInner + "\r\n", "\r\n");
        EXPECT_EQ(body, expected);
    }
}

// The container is a line with the byte count of the message, the message itself, and a trailer.
// The count must be computed again after masking: the message has 26 bytes, and two names of 4
// characters become placeholders of 10, which gives 38. With the old count a reader would cut the
// message short and take its end for the trailer.
TEST(EmailDocument, ReadsAppleMailContainers) {
    const std::string message = "Subject: Jane\n\nHello Jane\n";
    const std::string trailer = "<?xml version=\"1.0\"?>\n<plist><dict/></plist>\n";
    const auto document = openMail(std::to_string(message.size()) + "\n" + message + trailer, "emlx");
    EXPECT_EQ(document->emlxTrailer(), trailer);
    const std::string masked = "Subject: [PERSON_1]\n\nHello [PERSON_1]\n";
    EXPECT_EQ(render(*document, replacingAll(*document, {{u"Jane", u"[PERSON_1]"}}), true),
              std::to_string(masked.size()) + "\n" + masked + trailer);
    // Reading a masked copy back gives the segment texts one after the other. Neither the count
    // nor the trailer shows up in it.
    EXPECT_EQ(document->outputText(bytesOf(std::to_string(masked.size()) + "\n" + masked + trailer)),
              u"[PERSON_1]\nHello [PERSON_1]\n");

    // In turn: a count two bytes larger than what follows, a carriage return after the count, a
    // negative count, a letter before it, no digits, no line end, and a number too large for an
    // integer type. All give the same error, so that no wrong count is used as a length.
    const std::string broken[] = {
        "120\n" + std::string(118, 'x'),
        "26\r\n" + message,
        "-1\n" + message,
        "x26\n" + message,
        "\n" + message,
        "26",
        "99999999999999999999999\n" + message,
    };
    for (const std::string& bytes : broken) {
        try {
            openMail(bytes, "emlx");
            ADD_FAILURE() << bytes;
        } catch (const DocumentError& error) {
            EXPECT_EQ(error, DocumentError::unreadable("not an Apple Mail message")) << bytes;
        }
    }
    // Blanks around the number and a plus sign are accepted, which marks the border to the
    // rejected forms above.
    EXPECT_NO_THROW(openMail(" +26 \n" + message, "emlx"));
    // The colon in the second paragraph does not help: header lines must come before the first
    // blank line. Without this rule any prose would open as mail. An empty input is refused for
    // the same reason.
    for (const std::string bytes : {"Just prose without any colon.\n\nMore prose: here.\n", ""}) {
        try {
            openMail(bytes);
            ADD_FAILURE() << bytes;
        } catch (const DocumentError& error) {
            EXPECT_EQ(error, DocumentError::unreadable("no email headers found"));
        }
    }
}

// Being an attachment does not decide whether a part is read; its content type does. The plain
// text attachment is scanned, while the `text/x-log` one is counted as unreadable and replaced by
// a note. Its headers are still scanned, so a name in its Content-Disposition would be found.
// Content-Type headers without a name give no segment.
TEST(EmailDocument, DecidesWhichPartsAreReadAndWhichAreRemoved) {
    const std::string message =
        "Subject: parts\nContent-Type: multipart/mixed; boundary=\"outer\"\n\n"
        "--outer\nContent-Type: text/plain\nContent-Disposition: attachment; filename=notes.txt\n\nNotes of Jane\n"
        "--outer\nContent-Type: text/x-log\nContent-Disposition: attachment\n\nlog line Jane\n"
        "--outer\nContent-Type: text/html; charset=utf-8\n\n<p>Call <b>Jane</b> now.</p>\n"
        "--outer\nContent-Type: multipart/related; boundary=once\n\n--once\nbody Jane\n"
        "--outer--\n";
    const auto document = openMail(message);
    std::vector<std::u16string> locations;
    for (const Segment& s : document->segments()) locations.push_back(*s.location);
    EXPECT_EQ(locations, (std::vector<std::u16string>{u"Header: Subject", u"Header: Content-Disposition",
                                                       u"Body, Line 1", u"Header: Content-Disposition",
                                                       u"HTML body, Block 1", u"Body, Line 1"}));
    // Inline tags do not split a block, so a name that is partly bold is still found as running
    // text. On writing, the tags stay around the placeholder.
    EXPECT_EQ(segmentAt(*document, u"HTML body, Block 1")->text, u"Call Jane now.");
    EXPECT_EQ(document->segments().back().text, u"--once\nbody Jane");
    EXPECT_NE(document->warnings().at(0).find(" 1 attachment(s)"), std::string::npos);

    const std::string masked = render(*document, replacingAll(*document, {{u"Jane", u"[PERSON_1]"}}), true);
    EXPECT_NE(masked.find("Notes of [PERSON_1]"), std::string::npos);
    EXPECT_NE(masked.find("<p>Call <b>[PERSON_1]</b> now.</p>"), std::string::npos);
    EXPECT_NE(masked.find("\n\n[Attachment removed by Tarnwick: text/x-log]\n--outer"), std::string::npos);
    EXPECT_EQ(masked.find("log line"), std::string::npos);
    // A multipart that its boundary does not cut into parts is read as text.
    EXPECT_NE(masked.find("--once\nbody [PERSON_1]\n"), std::string::npos);
    // Four ways to miss a complete part: an opening delimiter without a closing one, a closing one
    // without an opening, no delimiter, and a part with headers that is cut off. Each is read as
    // one text, so the name is masked, every other byte stays, and there is no warning.
    for (const std::string body : {"--b\nbody Jane\n", "Jane wrote\n--b--\n", "no delimiter, Jane\n", "--b\n"
                                   "Content-Type: text/plain\n\nJane, cut short"}) {
        SCOPED_TRACE(body);
        const std::string head = "Subject: x\nContent-Type: multipart/mixed; boundary=b\n\n";
        const auto broken = openMail(head + body);
        EXPECT_TRUE(broken->warnings().empty());
        std::string expected = head + body;
        expected.replace(expected.find("Jane"), 4, "[PERSON_1]");
        EXPECT_EQ(render(*broken, replacingAll(*broken, {{u"Jane", u"[PERSON_1]"}}), true), expected);
    }

    // A message that is one image is counted but never removed.
    const std::string image = "Content-Type: image/png\nContent-Transfer-Encoding: base64\n\niVBORw0K\n";
    const auto single = openMail(image);
    EXPECT_EQ(single->warnings().size(), 1u);
    EXPECT_EQ(render(*single, {}, true), image);
}

TEST(EmailDocument, KeepsPartsBeyondTheNestingLimitAsOpaqueBytes) {
    const int depth = 5000;
    std::string message = "Subject: deep\n";
    // The "x" at the end keeps one boundary from being the beginning of another: "b1" would also
    // fit the start of "b10", but "b1x" does not fit "b10x".
    for (int i = 0; i < depth; ++i)
        message += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "x\n\n--b" + std::to_string(i) + "x\n";
    message += "Content-Type: text/plain\n\nJane at the bottom\n";
    // The closing delimiters run from the innermost level to the outermost, in reverse order of
    // the opening ones.
    for (int i = depth; i-- > 0;) message += "--b" + std::to_string(i) + "x--\n";

    const auto start = std::chrono::steady_clock::now();
    const auto document = openMail(message);
    EXPECT_EQ(render(*document, {}, true), message);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // The pointer walks down parts owned by the document, which must outlive it. Each level was
    // built with exactly one part, so following `front()` visits the whole chain. It ends at the
    // first part that was not cut further.
    const MIMEPart* part = &document->root();
    int levels = 0;
    while (part->body == MIMEPart::BodyKind::multipart) {
        part = part->parts.front().part.get();
        ++levels;
    }
    EXPECT_EQ(levels, MIMEPart::maximumDepth);
    EXPECT_EQ(part->body, MIMEPart::BodyKind::opaque);
    // What lies beyond the limit is kept as it is, so the export must ask: it is no attachment
    // replaced by a note.
    EXPECT_TRUE(document->warnings().empty());
    // This is a separate channel from the warnings: a warning tells of content that was left out
    // or replaced, this tells of content that goes into the copy unread. A message read in full
    // has no such value.
    const std::optional<UncheckedContent> unchecked = document->uncheckedContent();
    ASSERT_TRUE(unchecked.has_value());
    EXPECT_EQ(unchecked->title, "A part of this email wasn\u2019t checked");
    EXPECT_EQ(unchecked->locations, std::vector<std::string>{"Part nested 64 levels deep"});
    EXPECT_FALSE(openMail("Subject: flat\n\nJane\n")->uncheckedContent().has_value());

    // Nested encoded messages share one bounded decoding budget.
    std::string nested = "Subject: bottom\n\nJane\n";
    // Every level wraps the whole message so far and adds 20000 letters. The file stays near 0.8
    // MB, but each level is decoded again inside the one around it, which comes to about 20000 ×
    // (1 + 2 + ... + 40) = 16.4 million bytes for all of them. A limit per level would not notice
    // this, so the budget has to be shared.
    for (int i = 0; i < 40; ++i)
        nested = "Subject: level\nContent-Type: message/rfc822\nContent-Transfer-Encoding: quoted-printable\n\n" +
                 nested + std::string(20000, 'x') + "\n";
    const auto chain = openMail(nested);
    // Levels that were not unpacked must still be written back exactly.
    EXPECT_EQ(render(*chain, {}, true), nested);
    // The levels beyond the budget stay unread, and are said to be.
    EXPECT_TRUE(chain->warnings().empty());
    ASSERT_TRUE(chain->uncheckedContent().has_value());
    EXPECT_NE(chain->uncheckedContent()->summary.find("too large to unpack"), std::string::npos);
}

// Bodies that do not decode strictly are read as a mail reader shows them, and masked there.
TEST(EmailDocument, ScansDamagedBase64AndMultipartsWithoutBoundary) {
    // The text has 42 bytes, so its base64 form has 56 characters and no padding. Cutting off 3
    // leaves 13 full groups, or 39 bytes, and one stray character. The name ends at byte 15 and
    // survives, so a reader that shows the damaged body would show the name.
    const std::string said = "Call Jane Smith on +44 7700 900123 today.\n";
    const std::string encoded = encodeBase64(said);
    const std::string textHead = "Subject: x\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: base64\n\n";
    const std::string nestedMessage = encodeBase64("Subject: hi\n\n" + said);
    struct Case {
        std::string name;
        std::string message;
    };
    // In the row with padding inside, "Call Jane " has 10 bytes and ends in two padding signs, so
    // the name lies on both sides of them. A decoder that stopped at the padding would miss the
    // surname.
    const Case cases[] = {
        {"cut short", textHead + encoded.substr(0, encoded.size() - 3) + "\n"},
        {"stray characters", textHead + encoded.substr(0, 20) + "!*" + encoded.substr(20) + "\n"},
        {"padding inside", textHead + encodeBase64("Call Jane ") + encodeBase64(said.substr(10)) + "\n"},
        {"nested message cut short",
         "Subject: x\nContent-Type: message/rfc822\nContent-Transfer-Encoding: base64\n\n" +
             nestedMessage.substr(0, nestedMessage.size() - 3) + "\n"},
        {"multipart without boundary", "Subject: x\nContent-Type: multipart/mixed\n\n" + said},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto document = openMail(c.message);
        bool seen = false;
        for (const Segment& segment : document->segments()) seen = seen || segment.text.find(u"Jane Smith") != std::u16string::npos;
        EXPECT_TRUE(seen);
        EXPECT_FALSE(document->uncheckedContent().has_value());
        const ReplacementMap replacements = replacingAll(*document, {{u"Jane Smith", u"[PERSON_1]"}});
        // The copy is read back through the same path as a new file, because the name could still
        // be there in an encoded form that a search of the raw bytes would not show.
        const std::optional<std::u16string> copy = document->outputText(bytesOf(render(*document, replacements, true)));
        ASSERT_TRUE(copy.has_value());
        EXPECT_EQ(copy->find(u"Jane Smith"), std::u16string::npos) << stringOf(bytesOf(render(*document, replacements, true)));
        EXPECT_NE(copy->find(u"[PERSON_1]"), std::u16string::npos);
    }
}

// New text may contain letters that the declared charset lacks. HTML can express them as numeric
// references and keeps its charset. Plain text cannot, so the whole part moves to UTF-8 and its
// header has to say so, or a reader would decode it wrongly. If the new text fits, nothing but the
// name changes.
TEST(EmailDocument, KeepsTheDeclaredCharsetTrueForTheBytesWritten) {
    struct Case {
        std::string name;
        std::string head;
        std::string body;
        std::u16string placeholder;
        std::string maskedHead;
        std::string maskedBody;
    };
    const std::string latinHtml = "Subject: x\nContent-Type: text/html; charset=iso-8859-1\n";
    const std::string latinText = "Subject: x\nContent-Type: text/plain; charset=\"ISO-8859-1\"; format=flowed\n";
    // Letter "ř" is U+0159, decimal 345, and not in Latin-1, so it becomes `&#345;`, while "í"
    // fits as byte 0xED. A reference in the same run of text as the name is written anew in
    // decimal: `&#x2713;` turns into `&#10003;`. In the plain text rows the old "üß" also changes
    // to UTF-8 bytes. The header keeps its quotes and other parameters, or is added if there was
    // none.
    const Case cases[] = {
        // HTML keeps its charset: a resolved reference rewritten with the name becomes a reference again.
        {"Latin-1 HTML", latinHtml, "<p>Gr\xFC\xDF Jane &#10003; caf\xE9</p>", u"[PERSON_1]", latinHtml,
         "<p>Gr\xFC\xDF [PERSON_1] &#10003; caf\xE9</p>"},
        {"Windows-1252 HTML, quoted-printable",
         "Subject: x\nContent-Type: text/html; charset=windows-1252\nContent-Transfer-Encoding: quoted-printable\n",
         "<b>Gr=FC=DF</b> Jane&#x2713;=80\n", u"[PERSON_1]",
         "Subject: x\nContent-Type: text/html; charset=windows-1252\nContent-Transfer-Encoding: quoted-printable\n",
         "<b>Gr=FC=DF</b> [PERSON_1]&#10003;=80\n"},
        {"HTML, new text beyond the charset", latinHtml, "<p>Gr\xFC\xDF Jane</p>", u"J\u0159\u00ED", latinHtml,
         "<p>Gr\xFC\xDF J&#345;\xED</p>"},
        // Plain text cannot hold references: the part is written in UTF-8 and says so.
        {"plain text, declared charset", latinText, "Gr\xFC\xDF Jane", u"J\u0159\u00ED",
         "Subject: x\nContent-Type: text/plain; charset=\"utf-8\"; format=flowed\n",
         "Gr\xC3\xBC\xC3\x9F J\xC5\x99\xC3\xAD"},
        {"plain text, no charset", "Subject: x\nContent-Type: text/plain\n", "Gr\xFC\xDF Jane", u"J\u0159\u00ED",
         "Subject: x\nContent-Type: text/plain; charset=utf-8\n", "Gr\xC3\xBC\xC3\x9F J\xC5\x99\xC3\xAD"},
        {"plain text, no content type", "Subject: x\r\n", "Gr\xFC\xDF Jane", u"J\u0159\u00ED",
         "Subject: x\r\nContent-Type: text/plain; charset=utf-8\r\n", "Gr\xC3\xBC\xC3\x9F J\xC5\x99\xC3\xAD"},
        {"plain text, new text that fits", latinText, "Gr\xFC\xDF Jane", u"J\u00F6rg", latinText, "Gr\xFC\xDF J\xF6rg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The blank line must use the same line ending as the header, since an added Content-Type
        // line is expected to take over that ending too.
        const std::string terminator = c.head.ends_with("\r\n") ? "\r\n" : "\n";
        const auto document = openMail(c.head + terminator + c.body);
        EXPECT_EQ(render(*document, replacingAll(*document, {{u"Jane", c.placeholder}}), true),
                  c.maskedHead + terminator + c.maskedBody);
    }
}

// A message identifier allows neither square brackets nor blanks, so placeholders lose their
// brackets and a blank becomes an underscore. If the replacement took the `@` with it, a made-up
// domain under the reserved `.invalid` is added; if the `@` is still there, the domain stays. The
// same text in a subject is left in its bracketed form. Equal placeholders give equal identifiers,
// so replies still refer to the same message.
TEST(EmailDocument, KeepsMessageIdentifiersIdentifiers) {
    const std::tuple<std::string, std::vector<std::pair<std::u16string, std::u16string>>, std::string> cases[] = {
        {"Message-ID: <jane.doe@example.com>", {{u"jane.doe@example.com", u"[EMAIL_1]"}},
         "Message-ID: <EMAIL_1@masked.invalid>"},
        {"References: <a1@example.com>\r\n <x.jane.doe@example.com>",
         {{u"a1@example.com", u"[EMAIL_2]"}, {u"jane.doe@example.com", u"[EMAIL_1]"}},
         "References: <EMAIL_2@masked.invalid>\r\n <x.EMAIL_1@masked.invalid>"},
        {"In-Reply-To: <Jane.123@mail.example.com>", {{u"Jane", u"[PERSON_1]"}},
         "In-Reply-To: <PERSON_1.123@mail.example.com>"},
        {"In-Reply-To: <Jane Doe@example.com>", {{u"Jane Doe", u"[PERSON 1]"}}, "In-Reply-To: <PERSON_1@example.com>"},
        {"Subject: <jane.doe@example.com>", {{u"jane.doe@example.com", u"[EMAIL_1]"}}, "Subject: <[EMAIL_1]>"},
    };
    for (const auto& [header, needles, masked] : cases) {
        SCOPED_TRACE(header);
        const auto document = openMail(header + "\r\n\r\n");
        EXPECT_EQ(render(*document, replacingAll(*document, needles), true), masked + "\r\n\r\n");
    }
}

TEST(EmailDocument, KeepsAddressesAddresses) {
    // The order matters here: whole addresses come before names and "Jane Doe" before "Jane",
    // because the first needle to claim a place keeps it.
    const std::vector<std::pair<std::u16string, std::u16string>> needles = {
        {u"jane@example.com", u"[EMAIL_1]"}, {u"tom@example.com", u"[EMAIL_2]"}, {u"acme.example", u"[URL_1]"},
        {u"Jane Doe", u"[PERSON_1]"},        {u"J\u00FCrgen", u"[PERSON_2]"},  {u"Jane", u"[PERSON_1]"},
        {u"Tom", u"[PERSON_3]"}};
    // A placeholder is not a valid address, so it goes into a quoted local part. When only the
    // local part was touched the real domain stays. When the `@` or a piece of the domain was
    // replaced, all that is left moves into the quotes and `masked.invalid` follows. Text in
    // parentheses is a comment and takes placeholders without quotes. Separators, group names and
    // folds stay where they were.
    const std::pair<std::string, std::string> cases[] = {
        {"To: jane@example.com", "To: \"[EMAIL_1]\"@masked.invalid"},
        {"From: Jane Doe <jane@example.com>", "From: \"[PERSON_1]\" <\"[EMAIL_1]\"@masked.invalid>"},
        {"To: a@b.example, \"Doe, Jane\" <jane@example.com>,\r\n\ttom@example.com (Tom)",
         "To: a@b.example, \"Doe, [PERSON_1]\" <\"[EMAIL_1]\"@masked.invalid>,\r\n\t\"[EMAIL_2]\"@masked.invalid "
         "([PERSON_3])"},
        {"Cc: Team: jane@example.com, Tom <tom@example.com>;, undisclosed-recipients:;",
         "Cc: Team: \"[EMAIL_1]\"@masked.invalid, \"[PERSON_3]\" <\"[EMAIL_2]\"@masked.invalid>;, "
         "undisclosed-recipients:;"},
        // Encoded words are words, whatever they decode to.
        {"From: =?utf-8?q?M=C3=BCller=2C_J=C3=BCrgen_=3C=22?= <tom@example.com>",
         "From: =?UTF-8?B?" + encodeBase64("M\xC3\xBCller, [PERSON_2] <\"") + "?= <\"[EMAIL_2]\"@masked.invalid>"},
        {"Reply-To: Bob <bob@b.example> (was jane@example.com, Jane)",
         "Reply-To: Bob <bob@b.example> (was [EMAIL_1], [PERSON_1])"},
        // A part of the address: its local part is quoted, or the domain made up when the domain went.
        {"To: Jane.Smith@example.org", "To: \"[PERSON_1].Smith\"@example.org"},
        {"To: info@mail.acme.example", "To: \"info@mail.[URL_1]\"@masked.invalid"},
        {"Return-Path: <jane@example.com>", "Return-Path: <\"[EMAIL_1]\"@masked.invalid>"},
        {"Delivered-To: jane@example.com", "Delivered-To: \"[EMAIL_1]\"@masked.invalid"},
        // Still an address as it stands: unchanged.
        {"To: \"Jane Doe\"@example.org", "To: \"[PERSON_1]\"@example.org"},
        {"Subject: Jane <jane@example.com>", "Subject: [PERSON_1] <[EMAIL_1]>"},
    };
    for (const auto& [header, masked] : cases) {
        SCOPED_TRACE(header);
        const auto document = openMail(header + "\r\n\r\n");
        EXPECT_EQ(render(*document, replacingEachPlaceOnce(*document, needles), true), masked + "\r\n\r\n");
    }
    // A new text that is still an address is written as it is.
    const auto plain = openMail("To: jane@example.com\n\n");
    // The new text has only characters that are allowed bare, so it needs neither quotes nor
    // another domain.
    EXPECT_EQ(render(*plain, replacingAll(*plain, {{u"jane", u"anna"}}), true), "To: anna@example.com\n\n");

    // A field with many recipients, each masked, takes linear time.
    std::string many = "To: ";
    // Each round adds two recipients and three places to replace, so the one field holds 16000
    // recipients and 24000 replacements. Scanning the field again for each of them would not
    // finish in the time allowed.
    for (int i = 0; i < 8000; ++i) many += "Tom <tom@example.com>, jane@example.com,";
    const auto start = std::chrono::steady_clock::now();
    const auto crowded = openMail(many + "\n\n");
    const std::string masked = render(*crowded, replacingEachPlaceOnce(*crowded, needles), true);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(masked.ends_with("\"[PERSON_3]\" <\"[EMAIL_2]\"@masked.invalid>, \"[EMAIL_1]\"@masked.invalid,\n\n"));
}

// From Content-Type only the name is a segment, while Content-Disposition is scanned as a whole
// value. A masked name that was bare gets quotes, since brackets are not allowed in a bare
// parameter. Numbered pieces are joined by their number and not by their place in the header, so
// "Jane " from piece 0 comes before "Doe.pdf". The last row has `name=` inside the quoted value of
// another parameter, which is no name at all.
TEST(EmailDocument, ReadsTheNameOfAnAttachmentLikeItsFilename) {
    const std::tuple<std::string, std::vector<std::u16string>, std::string> cases[] = {
        {"Content-Type: application/pdf; name=\"Jane Doe.pdf\"\n"
         "Content-Disposition: attachment; filename=\"Jane Doe.pdf\"",
         {u"Jane Doe.pdf", u"attachment; filename=\"Jane Doe.pdf\""},
         "Content-Type: application/pdf; name=\"[PERSON_1] Doe.pdf\"\n"
         "Content-Disposition: attachment; filename=\"[PERSON_1] Doe.pdf\""},
        {"Content-Type: application/pdf;\n name=Jane.pdf\nContent-Disposition: attachment; filename=Jane.pdf; size=9",
         {u"Jane.pdf", u"attachment; filename=Jane.pdf; size=9"},
         "Content-Type: application/pdf;\n name=\"[PERSON_1].pdf\"\n"
         "Content-Disposition: attachment; filename=\"[PERSON_1].pdf\"; size=9"},
        {"Content-Type: application/pdf; name=\"=?utf-8?q?Jane_M=C3=BCller.pdf?=\"", {u"Jane M\u00FCller.pdf"},
         "Content-Type: application/pdf; name=\"=?UTF-8?B?" + encodeBase64("[PERSON_1] M\xC3\xBCller.pdf") + "?=\""},
        // Extended values (RFC 2231) are read decoded and written back encoded in their charset.
        {"Content-Type: application/pdf; name*=utf-8''Jane%20M%C3%BCller.pdf\n"
         "Content-Disposition: attachment; filename*=iso-8859-1'en'Jane%20M%FCller.pdf",
         {u"Jane M\u00FCller.pdf", u"attachment; filename*=iso-8859-1'en'Jane M\u00FCller.pdf"},
         "Content-Type: application/pdf; name*=utf-8''%5BPERSON_1%5D%20M%C3%BCller.pdf\n"
         "Content-Disposition: attachment; filename*=iso-8859-1'en'%5BPERSON_1%5D%20M%FCller.pdf"},
        {"Content-Type: application/pdf; name*1=\"Doe.pdf\"; name*0*=utf-8''Jane%20", {u"Jane Doe.pdf"},
         "Content-Type: application/pdf; name*1=\"Doe.pdf\"; name*0*=utf-8''%5BPERSON_1%5D%20"},
        {"Content-Type: text/plain; charset=\"a;name=Jane\"; format=flowed", {}, ""},
    };
    for (const auto& [headers, texts, masked] : cases) {
        SCOPED_TRACE(headers);
        const auto document = openMail("Subject: x\nMIME-Version: 1.0\n" + headers + "\n\n%PDF\n");
        std::vector<std::u16string> seen;
        // Leaves out the subject and any body segment, which the last row has because its part is
        // plain text. The lists also show that `MIME-Version` gives no segment.
        for (const Segment& segment : document->segments())
            if (*segment.location != u"Header: Subject" && segment.location->starts_with(u"Header: "))
                seen.push_back(segment.text);
        EXPECT_EQ(seen, texts);
        if (masked.empty()) continue;
        // Attachments are kept here, since otherwise the note would replace the part whose headers
        // are being compared.
        EXPECT_EQ(render(*document, replacingAll(*document, {{u"Jane", u"[PERSON_1]"}}), false),
                  "Subject: x\nMIME-Version: 1.0\n" + masked + "\n\n%PDF\n");
    }
}

// Masked copies must stay mail that a standard parser reads cleanly, with the placeholders in
// the decoded texts and the names gone.
TEST(EmailDocument, MaskedCopiesReadCleanlyInPythonsMailParser) {
    // The script is looked up beside this source file by the path the compiler recorded, so the
    // source tree has to be present where the test runs.
    const std::filesystem::path script = std::filesystem::path(__FILE__).parent_path() / "check_masked_mail.py";
    if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
    // The process id keeps runs at the same time apart. A folder left by an earlier process with
    // the same id is removed first, so that no old files are checked along with the new ones.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("tarnwick-mail-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);

    // Three versions of one text in three charsets and transfer encodings. In the first, a soft
    // line break falls inside "Müller", so that name is in one piece only after decoding.
    const std::string encodings =
        "From: Jane Doe <jane@example.com>\n"
        "To: =?utf-8?q?J=C3=BCrgen_M=C3=BCller?= <j@example.com>\n"
        "Subject: =?utf-8?q?J=C3=BCrgen_M=C3=BCller?= and Jane\n"
        "MIME-Version: 1.0\n"
        "Content-Type: multipart/alternative; boundary=alt\n"
        "\n"
        "--alt\n"
        "Content-Type: text/plain; charset=utf-8\n"
        "Content-Transfer-Encoding: quoted-printable\n"
        "\n"
        "A long line that has to wrap somewhere after many words, written by J=C3=BCrgen M=\n"
        "=C3=BCller for Jane Doe.\n"
        "--alt\n"
        "Content-Type: text/plain; charset=windows-1250\n"
        "Content-Transfer-Encoding: base64\n"
        "\n" +
        encodeBase64("Pozdrav od \x8Aimona Nov\xE1ka a Jane Doe.\n") +
        "\n"
        "--alt\n"
        "Content-Type: text/html; charset=iso-8859-15\n"
        "Content-Transfer-Encoding: 8bit\n"
        "\n"
        "<p>Call <b>Jane</b> Doe or \xA6imon Nov\xE1k, \xA4 5</p>\n"
        "--alt--\n";
    // A forwarded message inside a multipart, next to an attachment that is to be replaced by a
    // note.
    const std::string forward =
        "From: Tom <tom@example.com>\nSubject: Fwd\nMIME-Version: 1.0\n"
        "Content-Type: multipart/mixed; boundary=\"mix\"\n\n"
        "--mix\nContent-Type: text/plain\n\nSee below, Jane Doe.\n"
        "--mix\nContent-Type: message/rfc822\n\n"
        "From: Jane Doe <jane@example.com>\nSubject: hello\n\nRegards, Jane Doe\n"
        "--mix\nContent-Type: application/pdf\nContent-Transfer-Encoding: base64\n\nJVBERi0xLjQK\n"
        "--mix--\n";
    // Replies, a Latin-1 HTML and plain part, and an attachment named after a person.
    const std::string thread =
        "Return-Path: <jane.doe@example.com>\n"
        "From: Jane Doe <jane.doe@example.com>\n"
        "To: Tom <tom@example.com>, varu@example.com (Varu Smith)\n"
        "Cc: Team: jane@example.com, Varu Smith <varu@example.com> (or jane@example.com);\n"
        "Bcc: undisclosed-recipients:;\n"
        "Reply-To: =?utf-8?q?Doe=2C_Jane?= <jane@example.com>, Jane \"JD\" Doe <jane@example.com>\n"
        "Subject: Re: CV\n"
        "Message-ID: <20240101.jane.doe@example.com>\n"
        "In-Reply-To: <CAF1234@example.com>\n"
        "References: <CAF1234@example.com>\n <jane.doe@example.com>\n"
        "MIME-Version: 1.0\n"
        "Content-Type: multipart/mixed; boundary=\"mix\"\n"
        "\n"
        "--mix\n"
        "Content-Type: text/html; charset=iso-8859-1\n"
        "Content-Transfer-Encoding: quoted-printable\n"
        "\n"
        "<p>Gr=FC=DFe von Jane Doe &#10003; aus M=FCnchen</p>\n"
        "--mix\n"
        "Content-Type: text/plain; charset=iso-8859-1\n"
        "Content-Transfer-Encoding: 8bit\n"
        "\n"
        "Jane Doe aus M\xFCnchen, gr\xFC\xDF Gott\n"
        "--mix\n"
        "Content-Type: application/pdf; name=\"Jane Doe CV.pdf\"\n"
        "Content-Disposition: attachment; filename=Jane.pdf\n"
        "Content-Transfer-Encoding: base64\n"
        "\n"
        "JVBERi0xLjQK\n"
        "--mix\n"
        "Content-Type: application/octet-stream; name*=utf-8''J%C3%BCrgen%20M%C3%BCller.txt\n"
        "Content-Disposition: attachment;\n filename*=UTF-8''J%C3%BCrgen%20M%C3%BCller.txt\n"
        "Content-Transfer-Encoding: base64\n"
        "\n"
        "eA==\n"
        "--mix--\n";
    // The longer needle must come before one it contains: addresses and full names first, and
    // plain "Jane" last. The check mark after the location is outside Latin-1, which forces a
    // reference in the HTML part and a change to UTF-8 in the plain one.
    const std::vector<std::pair<std::u16string, std::u16string>> names = {
        {u"jane.doe@example.com", u"[EMAIL_1]"},
        {u"CAF1234@example.com", u"[EMAIL_2]"},
        {u"jane@example.com", u"[EMAIL_3]"},
        {u"tom@example.com", u"[EMAIL_4]"},
        {u"varu@example.com", u"[EMAIL_5]"},
        {u"j@example.com", u"[EMAIL_6]"},
        // A new text beyond Latin-1.
        {u"M\u00FCnchen", u"[LOCATION_1] \u2713"},
        {u"Jane Doe", u"[PERSON_1]"},
        {u"J\u00FCrgen", u"[PERSON_2]"},
        {u"Varu Smith", u"[PERSON_3]"},
        {u"\u0160imon Nov\u00E1k", u"[PERSON_4]"},
        {u"\u0160imona Nov\u00E1ka", u"[PERSON_4]"},
        {u"Jane", u"[PERSON_1]"},
    };
    // Each row holds a file name, the message, the expectations passed on to the script, and
    // whether unreadable attachments are removed. Only the last row keeps them, because its
    // expectations include the masked file names.
    const std::tuple<std::string, std::string, std::string, bool> fixtures[] = {
        {"multipart", multipartMessage,
         "+\"[PERSON_1]\" <\"[EMAIL_3]\"@masked.invalid>\n+[PERSON_2]\n"
         "+\"[PERSON_3]\" <\"[EMAIL_5]\"@masked.invalid>, Tom <\"[EMAIL_4]\"@masked.invalid>\n"
         "+[Attachment removed by Tarnwick: image/png]\n-Jane\n-J\u00FCrgen\n-Varu\n-example.com\n", true},
        {"encodings", encodings,
         "+[PERSON_1]\n+[PERSON_2] M\u00FCller\n+<\"[EMAIL_6]\"@masked.invalid>\n+[PERSON_4]\n+\u20AC 5\n-Jane\n"
         "-J\u00FCrgen\n-\u0160imon\n-example.com\n", true},
        {"forward", forward,
         "+Tom <\"[EMAIL_4]\"@masked.invalid>\n+\"[PERSON_1]\" <\"[EMAIL_3]\"@masked.invalid>\n"
         "+Regards, [PERSON_1]\n+[Attachment removed by Tarnwick: application/pdf]\n-Jane\n-example.com\n", true},
        {"thread", thread,
         "+\"[PERSON_1]\" <\"[EMAIL_1]\"@masked.invalid>\n+<\"[EMAIL_1]\"@masked.invalid>\n"
         "+Tom <\"[EMAIL_4]\"@masked.invalid>, \"[EMAIL_5]\"@masked.invalid\n"
         "+Team: \"[EMAIL_3]\"@masked.invalid, \"[PERSON_3]\" <\"[EMAIL_5]\"@masked.invalid>;\n"
         "+undisclosed-recipients:;\n+\"Doe, [PERSON_1]\" <\"[EMAIL_3]\"@masked.invalid>\n"
         "+<EMAIL_1@masked.invalid>\n+<20240101.EMAIL_1@masked.invalid>\n+<EMAIL_2@masked.invalid>\n"
         "+Gr\u00FC\u00DFe von [PERSON_1] &#10003; aus [LOCATION_1] &#10003;\n"
         "+[PERSON_1] aus [LOCATION_1] \u2713, gr\u00FC\u00DF Gott\n+[PERSON_1] CV.pdf\n+[PERSON_1].pdf\n"
         "+[PERSON_2] M\u00FCller.txt\n-Jane\n-jane\n-CAF\n-M\u00FCnchen\n-J\u00FCrgen\n-Varu\n-example.com\n", false},
    };
    for (const auto& [name, message, expect, removeAttachments] : fixtures) {
        const auto document = openMail(message);
        // The stream is a temporary and is closed at the end of the statement, so the file is
        // complete before the script starts. Both files share a stem, which ties a message to its
        // expectations.
        std::ofstream(folder / (name + ".eml"), std::ios::binary)
            << render(*document, replacingEachPlaceOnce(*document, names), removeAttachments);
        std::ofstream(folder / (name + ".expect"), std::ios::binary) << expect;
    }

    // Error output is joined to normal output, so a Python traceback appears in the failure
    // message. The quotes protect paths with blanks.
    const std::string command = "/usr/bin/python3 '" + script.string() + "' '" + folder.string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    // All output is read before this call, as the script could otherwise block on a full pipe. The
    // status is zero only if the script ended normally with exit code 0.
    const int status = ::pclose(pipe);
    EXPECT_EQ(status, 0) << output;
    // The number is the count of rows in `fixtures` and has to change with it. It catches a script
    // that ends well without having looked at every file.
    EXPECT_NE(output.find("checked 4"), std::string::npos) << output;
    std::filesystem::remove_all(folder);
}

// A few hundred random and truncated inputs: each opens or fails with DocumentError, renders
// back unchanged, and renders with replacements.
TEST(EmailDocument, SurvivesArbitraryBytes) {
    std::vector<std::string> seeds = {multipartMessage,
                                      "Subject: =?utf-8?b?SmFuZQ==?=\nContent-Type: message/rfc822\n"
                                      "Content-Transfer-Encoding: base64\n\n" +
                                          encodeBase64("From: J <j@x>\n\nJane\n") + "\n"};
    std::mt19937 random(1234);
    std::vector<std::string> inputs;
    for (const std::string& seed : seeds) {
        // The step grows with the seed, so each seed gives at most 80 prefixes, beginning with the
        // empty one. This cuts through headers, delimiters and encoded data alike.
        for (std::size_t cut = 0; cut <= seed.size(); cut += 1 + seed.size() / 80) inputs.push_back(seed.substr(0, cut));
        for (int i = 0; i < 100; ++i) {
            std::string flipped = seed;
            // Between 1 and 5 bytes are overwritten. The literal has 13 characters that matter to
            // mail syntax or to charsets, and the 14 includes its terminating zero, so a zero byte
            // can be drawn as well.
            for (int k = 0; k < 1 + i % 5; ++k)
                flipped[random() % flipped.size()] = "\n\r-=:;\"<>? \x80\xFF"[random() % 14];
            inputs.push_back(flipped);
        }
    }
    for (int i = 0; i < 100; ++i) {
        std::string noise(random() % 500, '\0');
        for (char& c : noise) c = static_cast<char>(random());
        inputs.push_back(noise);
    }
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& input : inputs) {
        // Each input is tried twice. As a container it gets a correct count and a short trailer,
        // so that the bytes reach the message parser instead of failing at the count.
        for (const bool emlx : {false, true}) {
            std::shared_ptr<EmailDocument> document;
            // Refusing an input is a valid outcome, but only with this error type. Any other
            // exception leaves the loop and fails the test.
            try {
                document = openMail(emlx ? std::to_string(input.size()) + "\n" + input + "tail" : input,
                                    emlx ? "emlx" : "eml");
            } catch (const DocumentError&) {
                continue;
            }
            // The plain form alone is compared, because in the container case the opened bytes
            // also include the count line and the trailer.
            if (!emlx) {
                ASSERT_EQ(render(*document, {}, false), input);
            }
            ReplacementLists everything;
            for (const Segment& s : document->segments())
                everything[s.id].push_back(Replacement{Span{0, static_cast<std::int64_t>(s.text.size())}, u"[X]"});
            // A masked copy always reads back, for the leak check.
            EXPECT_NO_THROW(document->outputText(document->render(everything, RenderOptions{})));
        }
    }
    // One limit for all inputs together, so that a single input with runaway cost shows up even if
    // its result is right.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

}  // namespace
}  // namespace tarnwick
