/*
 * Feeds short XML and HTML snippets to the tokenizer and checks what comes back. The table test
 * flattens each token list into one string through describe and compares it with an expected
 * string, while two smaller tests check byte offsets and the prefix-stripping helper directly.
 * Tokens carry ranges rather than copies of values and text, so the flattening cuts them out of
 * the same bytes that were tokenized.
 */
#include "core/document/MarkupTokenizer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tarnwick {
namespace {

using Token = MarkupTokenizer::Token;

// Ranges are half-open, so {7, 8} is one byte. substr throws when the start lies past the input
// but shortens a length that runs over, so only a bad start shows up here.
std::string_view slice(std::string_view bytes, ByteRange r) {
    return bytes.substr(static_cast<std::size_t>(r.start), static_cast<std::size_t>(r.length()));
}

// "S:name{attr"value",attr=unquoted}/" for a self-closing start tag, "E:name", "T:text",
// "C:cdata", "O:other", "R:raw", joined by " | ".
std::string describe(std::string_view bytes, bool html) {
    std::string out;
    for (const Token& t : MarkupTokenizer(bytes, html).tokenize()) {
        if (!out.empty()) out += " | ";
        switch (t.kind) {
            case Token::Kind::startTag: {
                out += "S:" + t.name;
                if (!t.attributes.empty()) {
                    out += "{";
                    for (std::size_t i = 0; i < t.attributes.size(); ++i) {
                        const auto& a = t.attributes[i];
                        if (i) out += ",";
                        out += a.name;
                        // A quoted value is wrapped in its own quote character, so HREF='x' prints
                        // as HREF'x'. An unquoted value gets "=" in front and nothing behind.
                        const std::string quote = a.quote ? std::string(1, static_cast<char>(*a.quote)) : "";
                        out += (a.quote ? quote : "=") + std::string(slice(bytes, a.valueRange)) + quote;
                    }
                    out += "}";
                }
                if (t.selfClosing) out += "/";
                // No expected string contains "!range", so a start tag whose range does not begin
                // at its "<" fails its case.
                if (!slice(bytes, t.range).starts_with("<")) out += "!range";
                break;
            }
            case Token::Kind::endTag: out += "E:" + t.name; break;
            case Token::Kind::text: out += "T:" + std::string(slice(bytes, t.range)); break;
            // The range of a CDATA token covers the content without its delimiters, whereas that
            // of a declaration, comment or processing instruction includes them.
            case Token::Kind::cdata: out += "C:" + std::string(slice(bytes, t.range)); break;
            case Token::Kind::other: out += "O:" + std::string(slice(bytes, t.range)); break;
            case Token::Kind::rawText: out += "R:" + std::string(slice(bytes, t.range)); break;
        }
    }
    return out;
}

TEST(MarkupTokenizer, CutsMarkupIntoTokens) {
    struct Case {
        std::string_view input;
        bool html;
        std::string_view expected;
    };
    // HTML mode lowers ASCII names, reads script and style content as raw text and marks input and
    // br as self-closing. XML mode does none of this: in "if (a<b) s=1;</script>" the "<b" opens a
    // tag, whose unquoted value then runs to the next ">". Attributes without a value, such as
    // disabled, are not reported.
    const Case cases[] = {
        {"", false, ""},
        {"a < b", false, "T:a < b"},
        {"<1>", false, "T:<1>"},
        {"</ x>", false, "T:</ x>"},
        {"x<", false, "T:x<"},
        {"<p class=x/>", false, "S:p{class=x/}"},
        {"<input disabled value=\"a\">", true, "S:input{value\"a\"}/"},
        {"<input disabled value=\"a\">", false, "S:input{value\"a\"}"},
        {"<A HREF='x'>", true, "S:a{href'x'}"},
        {"<A HREF='x'>", false, "S:A{HREF'x'}"},
        {"<script>if (a<b) s=1;</div></SCRIPT>", true, "S:script | R:if (a<b) s=1;</div> | E:script"},
        {"<script>if (a<b) s=1;</script>", false, "S:script | T:if (a | S:b{s=1;</script}"},
        {"<style></style><style/>x", true, "S:style | E:style | S:style/ | T:x"},
        {"<script>var a", true, "S:script | R:var a"},
        {"<!DOCTYPE x [<!ENTITY e \"v\">]>y", false, "O:<!DOCTYPE x [<!ENTITY e \"v\">]> | T:y"},
        {"a<!-- open <b>", false, "T:a | O:<!-- open <b>"},
        {"<!---->", false, "O:<!---->"},
        {"<?xml version=\"1.0\"?><r/>", false, "O:<?xml version=\"1.0\"?> | S:r/"},
        {"<?pi", false, "O:<?pi"},
        {"<![CDATA[x<y]]>z", false, "C:x<y | T:z"},
        {"<![CDATA[ab", false, "C:ab"},
        {"<![CDATA[]]>", false, "C:"},
        {"<a b=\"c", false, "S:a{b\"c\"}"},
        {"<a b= ", false, "S:a{b=}"},
        {"<a b = \"x\" c>t</a >", false, "S:a{b\"x\"} | T:t | E:a"},
        {"<a \"x\" /b='1'>", false, "S:a{b'1'}"},
        {"<a/ >", false, "S:a"},
        {"<w:t xml:space=\"preserve\"> Lee</w:t>", false, "S:w:t{xml:space\"preserve\"} | T: Lee | E:w:t"},
        {"<p>a &amp; b<br>c</P>", true, "S:p | T:a &amp; b | S:br/ | T:c | E:p"},
        {"</p", false, "E:p"},
        {"<!x]>y", false, "O:<!x]> | T:y"},
        {"<!", false, "O:<!"},
        {"<\xC3\xA9 \xC3\xA0=1>", true, "S:\xC3\xA9{\xC3\xA0=1}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + (c.html ? " (html)" : " (xml)"));
        EXPECT_EQ(describe(c.input, c.html), c.expected);
    }
}

TEST(MarkupTokenizer, RangesPointAtTheirBytes) {
    const std::string_view bytes = "<p id='a'>x</p><![CDATA[y]]>";
    const auto tokens = MarkupTokenizer(bytes, false).tokenize();
    // The count must hold before the tokens are indexed below.
    ASSERT_EQ(tokens.size(), 4u);
    EXPECT_EQ(tokens[0].range, (ByteRange{0, 10}));
    EXPECT_EQ(tokens[0].attributes.at(0).valueRange, (ByteRange{7, 8}));
    EXPECT_EQ(tokens[1].range, (ByteRange{10, 11}));
    EXPECT_EQ(tokens[2].range, (ByteRange{11, 15}));
    // The CDATA opener fills bytes 15 to 23, so its one byte of content is at 24.
    EXPECT_EQ(tokens[3].range, (ByteRange{24, 25}));
}

TEST(MarkupTokenizer, LocalName) {
    // The cut is made at the last colon, so "a:b:c" gives "c" and a trailing colon leaves an empty
    // name.
    EXPECT_EQ(MarkupTokenizer::localName("w:t"), "t");
    EXPECT_EQ(MarkupTokenizer::localName("a:b:c"), "c");
    EXPECT_EQ(MarkupTokenizer::localName("t"), "t");
    EXPECT_EQ(MarkupTokenizer::localName("t:"), "");
}

}  // namespace
}  // namespace tarnwick
