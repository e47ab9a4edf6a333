/*
 * Checks the text work done before a file is previewed: splitting delimited text into rows,
 * indenting JSON and filtering HTML. The first two take broken input as it comes and still give
 * output. The HTML filter puts a content policy in front of its result and falls back to escaped
 * text when it cannot finish.
 */
#include <gtest/gtest.h>

#include "core/preview/PreviewPreparation.hpp"

namespace tarnwick {
namespace {

using Rows = std::vector<std::vector<std::u16string>>;

TEST(DelimitedText, SniffsTheCommonestDelimiterOfTheFirstLine) {
    // Just the first line with content counts, so the commas in the last line of the tab case are
    // ignored. A tie goes to the comma, as in "a,b;c". The accent case has two commas and two
    // semicolons, and the semicolon wins because a comma with an accent is not counted.
    const std::vector<std::pair<std::u16string, char16_t>> cases = {
        {u"a;b;c,d", u';'}, {u"a,b;c", u','}, {u"abc", u','}, {u"\r\n\n\ta\tb,c\n,,,,", u'\t'},
        {u"", u','},        {u"a,\u0301,\u0301;b;c", u';'},  // a comma with a combining mark is another character
    };
    for (const auto& [text, delimiter] : cases) EXPECT_EQ(DelimitedText::sniffDelimiter(text), delimiter);
}

TEST(DelimitedText, CutsRowsWithQuotes) {
    struct Case {
        std::u16string text;
        Rows rows;
    };
    // A quote has meaning at the start of a field; in "ab\"c" it is plain text. A final line break
    // adds no row, but a final delimiter adds an empty field, and a quoted empty field makes a
    // row. A lone carriage return ends a row, so two of them leave an empty one between. An
    // unclosed quote takes the rest of the text, line breaks included.
    const std::vector<Case> cases = {
        {u"\"x,\r\ny\"\"z\",b\n", {{u"x,\r\ny\"z", u"b"}}},
        {u"ab\"c,d", {{u"ab\"c", u"d"}}},
        {u"a,b\n", {{u"a", u"b"}}},
        {u"a,b,", {{u"a", u"b", u""}}},
        {u"a\n\"\"", {{u"a"}, {u""}}},
        {u"\"q\"tail,x\r\ny", {{u"qtail", u"x"}, {u"y"}}},
        {u"", {}},
        {u"\"open,\nnever closed", {{u"open,\nnever closed"}}},
        {u"a\r\rb", {{u"a"}, {u""}, {u"b"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(DelimitedText::rows(c.text, u',', 200'000), c.rows);
    EXPECT_EQ(DelimitedText::rows(u"1\n2\n3\n4\n5\n", u',', 2), (Rows{{u"1"}, {u"2"}}));
}

// A huge file is cut at the row limit (its speed is measured in the preview bench).
TEST(DelimitedText, HugeFileStopsAtTheRowLimit) {
    std::u16string text;
    text.reserve(20'000'000);
    while (text.size() < 20'000'000) text += u"Ann,ann@example.org,\"1\u00A0Main St\"\n";
    // Each line has 32 units, which makes 625,000 lines; the row limit must stay below that for
    // the cut to be tested.
    const Rows rows = DelimitedText::rows(text, u',', DelimitedText::previewRowLimit);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(DelimitedText::previewRowLimit));
    // The last row is complete, so the cut falls between rows, and the no-break space is kept.
    EXPECT_EQ(rows.back(), (std::vector<std::u16string>{u"Ann", u"ann@example.org", u"1\u00A0Main St"}));
}

TEST(JSONPretty, ReindentsWithoutParsing) {
    struct Case {
        std::u16string text;
        bool lines;
        std::u16string out;
    };
    // Punctuation inside strings is left alone, also after an escaped quote. Empty brackets close
    // up even with white space between them. Extra closing brackets do not push the depth below
    // zero. In lines mode each line is formatted by itself, blank lines are skipped, and one blank
    // line separates the results.
    const std::vector<Case> cases = {
        {u"{\"a\":1,\"b\":[1,2]}", false, u"{\n  \"a\": 1,\n  \"b\": [\n    1,\n    2\n  ]\n}"},
        {u"{ \r\n }", false, u"{}"},
        {u"[\n\t]", false, u"[]"},
        {u"{\"k\":\"{,:}\\\"x\"}", false, u"{\n  \"k\": \"{,:}\\\"x\"\n}"},
        {u"]]1", false, u"]\n]1"},
        {u"{\"a\":1}\r\n\n  \n{\"b\":2}\n", true, u"{\n  \"a\": 1\n}\n\n{\n  \"b\": 2\n}"},
    };
    for (const Case& c : cases) EXPECT_EQ(JSONPretty::format(c.text, u"  ", c.lines), c.out);
}

// The exact policy put before each result, so a change to it must be made here too. Images may
// come from data URLs and inline styles are allowed, which is why the filter can leave both in the
// markup.
const std::u16string meta =
    u"<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src data:; style-src "
    u"'unsafe-inline'; font-src 'none'; form-action 'none'; base-uri 'none'\">";

bool contains(const std::u16string& text, std::u16string_view part) { return text.find(part) != std::u16string::npos; }

TEST(HTMLPreviewSanitizer, KeepsHarmlessMarkupBehindThePolicy) {
    EXPECT_EQ(HTMLPreviewSanitizer::sanitize(u""), meta);
    // Removal is as narrow as the case allows: a handler or remote source loses the attribute, a
    // remote style loses its url, and a script goes with its content. Data images and links within
    // the page stay.
    const std::vector<std::pair<std::u16string, std::u16string>> cases = {
        {u"<p onclick=\"x()\">Hi</p>", u"<p>Hi</p>"},
        {u"<SCRIPT type=x>alert(1)</script>ok", u"ok"},
        {u"a</iframe >b", u"ab"},
        {u"<img src=\"data:image/png;base64,AA\"><a href=\"#top\">t</a>", u"<img src=\"data:image/png;base64,AA\"><a href=\"#top\">t</a>"},
        {u"<img src=\"https://x.test/a.png\" alt=a>", u"<img alt=a>"},
        {u"<div style=\"background: url(https://x.test/b.png)\">", u"<div style=\"background: none\">"},
        {u"<style>@import url(x.css); p{}</style>", u"<style> p{}</style>"},
    };
    for (const auto& [html, body] : cases) EXPECT_EQ(HTMLPreviewSanitizer::sanitize(html), meta + body);
}

TEST(HTMLPreviewSanitizer, HostilePagesLoseScriptsHandlersAndRemoteUrls) {
    // Several pages are built so that removing one part joins its neighbours into something new:
    // dropping the onx attribute from the "scr" tag leaves a script tag. Checking the final output
    // catches that, where checking each removal would not.
    const std::vector<std::u16string> hostile = {
        u"<scr<script>ipt>alert(1)</scr<script>ipt>",
        u"<scr<script></script>ipt>alert(1)</script>",
        u"<img/onerror=alert(1) src=x>",
        u"<img src=x\nonerror=\"alert(1)\">",
        u"<body ONLOAD='go()'><a href=javascript:alert(1)>x</a>",
        u"<video><source src=//evil.test/v.mp4></video><img srcset='https://evil.test/1x.png 1x'>",
        u"<scr onx=\"1\"ipt>alert(1)</script>",
        u"<iframe src=https://evil.test></iframe><object data=https://evil.test/x></object>",
        u"<link rel=stylesheet href=https://evil.test/s.css><base href=https://evil.test/>",
    };
    for (const std::u16string& html : hostile) {
        const std::u16string out = HTMLPreviewSanitizer::sanitize(html);
        const std::string label(html.begin(), html.end());
        EXPECT_EQ(out.substr(0, meta.size()), meta) << label;
        const std::u16string body = out.substr(meta.size());
        for (std::u16string_view bad : {u"<script", u"onerror", u"onload", u"onx", u"evil.test", u"javascript:", u"<iframe"})
            EXPECT_FALSE(contains(body, bad)) << label;
    }
}

// A page the filter cannot finish within its step limit is shown as escaped text, never as HTML.
TEST(HTMLPreviewSanitizer, FailsClosedWhenAPatternHitsItsLimit) {
    std::u16string html;
    // Openings that are never closed make a pattern search far ahead again and again, and the step
    // limit of 1 below makes it give up at once.
    for (int i = 0; i < 20'000; ++i) html += u"<script x";
    html += u"<img src=https://evil.test/a.png onerror=go()>";
    const std::u16string out = HTMLPreviewSanitizer::sanitize(html, 1);
    ASSERT_EQ(out.substr(0, meta.size()), meta);
    const std::u16string body = out.substr(meta.size());
    // The opening and closing pre tags take 5 and 6 units. A shorter body would make the unsigned
    // subtraction below wrap around.
    ASSERT_GE(body.size(), 11u);
    EXPECT_EQ(body.substr(0, 5), u"<pre>");
    EXPECT_EQ(body.substr(body.size() - 6), u"</pre>");
    // With the wrapper cut off, no "<" may be left, so the browser cannot read any of the page as
    // a tag.
    EXPECT_FALSE(contains(body.substr(5, body.size() - 11), u"<"));
    // With the standard limit the same page finishes or fails closed, never leaving a handler.
    EXPECT_FALSE(contains(HTMLPreviewSanitizer::sanitize(html), u"<img src"));
}

TEST(HTMLPreviewSanitizer, RemoteLoadRulesBlockAllButLocalSchemes) {
    // The order matters: the first rule blocks everything, and each later one cancels the rules
    // before it for one local scheme. An exception placed before the block rule would have no
    // effect.
    EXPECT_EQ(HTMLPreviewSanitizer::remoteLoadRules(),
              R"([{"trigger":{"url-filter":".*"},"action":{"type":"block"}},)"
              R"({"trigger":{"url-filter":"^data:"},"action":{"type":"ignore-previous-rules"}},)"
              R"({"trigger":{"url-filter":"^about:"},"action":{"type":"ignore-previous-rules"}},)"
              R"({"trigger":{"url-filter":"^blob:"},"action":{"type":"ignore-previous-rules"}}])");
}

}  // namespace
}  // namespace tarnwick
