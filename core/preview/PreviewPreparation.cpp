/*
 * Turns raw file text into something a viewer can show: rows for delimited text, re-indented text
 * for JSON, and filtered HTML with a policy tag in front. The three parts share no data, but the
 * first two walk text by grapheme rather than by code unit, so a delimiter or bracket counts only
 * when it is a whole character. The HTML part compiles its patterns once, applies them in passes
 * until the text settles, and falls back to escaped source on failure. None of the parts reports
 * an error for malformed input; each produces the best text it can.
 */
#include "core/preview/PreviewPreparation.hpp"

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/document/Pattern.hpp"
#include "core/document/TextDecoding.hpp"
#include "core/document/Unicode.hpp"

namespace tarnwick {
namespace {

// Takes a whole grapheme, and "\r\n" is one grapheme, so a Windows line end closes one row instead
// of closing a row and adding a blank one.
bool isLineEnd(std::u16string_view g) { return g == u"\n" || g == u"\r" || g == u"\r\n"; }

// Calls `visit(grapheme)` for each character of `text`, in blocks of whole lines: no character
// spans a line feed, and working a block at a time keeps the cost to what is read when the caller
// stops early, without starting a break iterator for every line.
template <typename Visit>
void forEachCharacterInBlocks(std::u16string_view text, Visit&& visit) {
    constexpr std::size_t blockUnits = 1 << 16;
    std::size_t blockStart = 0;
    while (blockStart < text.size()) {
        // The search for a line feed starts one block length in, so a block is 65,536 units plus
        // the rest of its line. With 70,000 units and the next line feed at 66,000, the blocks are
        // 0 to 66,001 and 66,001 to 70,000. Cutting after the line feed keeps "\r\n" whole; a long
        // text without line feeds becomes one block.
        std::size_t blockEnd = text.size() - blockStart > blockUnits ? text.find(u'\n', blockStart + blockUnits) : std::u16string_view::npos;
        blockEnd = blockEnd == std::u16string_view::npos ? text.size() : blockEnd + 1;
        const std::u16string_view block = text.substr(blockStart, blockEnd - blockStart);
        // Carries the visitor's answer out of the inner walk, which covers one block only; without
        // it the outer loop would go on to the next block after the visitor asked to stop.
        bool more = true;
        unicode::forEachGrapheme(block, [&](std::size_t s, std::size_t e) {
            more = visit(block.substr(s, e - s));
            return more;
        });
        if (!more) return;
        blockStart = blockEnd;
    }
}

}  // namespace

char16_t DelimitedText::sniffDelimiter(std::u16string_view text) {
    // Line ends are always characters of their own, so the first non-empty line can be found by unit.
    std::u16string_view line;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t end = std::min(text.find_first_of(u"\r\n", i), text.size());
        if (end > i) {
            line = text.substr(i, end - i);
            break;
        }
        // Steps over one line end unit, so blank lines and both halves of "\r\n" are passed until
        // a line has content. If there is none, `line` stays empty, all counts stay zero and the
        // comma is returned.
        i = end + 1;
    }
    std::array<std::size_t, 3> counts{};
    constexpr std::array<char16_t, 3> candidates{u',', u';', u'\t'};
    unicode::forEachGrapheme(line, [&](std::size_t s, std::size_t e) {
        // A candidate joined by a combining mark is a longer grapheme and is not counted, which
        // agrees with `rows`, where such a character does not split fields either.
        if (e - s == 1)
            for (std::size_t c = 0; c < candidates.size(); ++c)
                if (line[s] == candidates[c]) ++counts[c];
        return true;
    });
    std::size_t best = 0;
    // The strict comparison gives ties to the earlier candidate: "a;b;c,d" counts 1, 2, 0 and
    // picks the semicolon, while "a;b,c" counts 1, 1, 0 and stays with the comma.
    for (std::size_t c = 1; c < candidates.size(); ++c)
        if (counts[c] > counts[best]) best = c;
    return counts[best] == 0 ? u',' : candidates[best];
}

char16_t DelimitedText::delimiter(std::u16string_view extension, std::u16string_view text) {
    const std::u16string e = unicode::lowercased(extension);
    if (e == u"tsv" || e == u"tab") return u'\t';
    return sniffDelimiter(text);
}

// A state machine over graphemes. `quoted` means inside quotes, `quoteSeen` means the last
// character was a quote whose meaning depends on the next one, and `started` means the field has
// begun even if it is still empty. For "a""b" in quotes, the second quote sets `quoteSeen`, the
// third adds a literal quote, and the field reads a"b.
std::vector<std::vector<std::u16string>> DelimitedText::rows(std::u16string_view text, char16_t delimiter,
                                                             std::int64_t maxRows) {
    std::vector<std::vector<std::u16string>> rows;
    std::vector<std::u16string> row;
    std::u16string field;
    bool started = false, quoted = false, quoteSeen = false, full = false;
    const std::u16string_view delimiterText(&delimiter, 1);

    const auto endField = [&] {
        // The move leaves `field` in an unspecified state, so it must be cleared before it is
        // filled again.
        row.push_back(std::move(field));
        field.clear();
        started = false;
    };
    forEachCharacterInBlocks(text, [&](std::u16string_view g) {
        if (quoteSeen) {
            quoteSeen = false;
            if (g == u"\"") {
                field.push_back(u'"');
                return true;
            }
            quoted = false;  // the quote closed the field's quotes; this character is read outside them
        }
        if (quoted) {
            if (g == u"\"")
                quoteSeen = true;
            else
                field.append(g);
            return true;
        }
        // A quote opens a quoted field only at the field's very start; later in an unquoted field
        // it is kept as an ordinary character.
        if (g == u"\"" && field.empty() && !started) {
            quoted = true;
            started = true;
        } else if (g == delimiterText) {
            endField();
        } else if (isLineEnd(g)) {
            // A blank line also ends a field, so it yields a row holding one empty field.
            endField();
            rows.push_back(std::move(row));
            row.clear();
            if (static_cast<std::int64_t>(rows.size()) >= maxRows) {
                full = true;
                return false;
            }
        } else {
            field.append(g);
            started = true;
        }
        return true;
    });
    if (full) return rows;
    // Flushes a last row that has no line end. `started` catches a final "" whose field is empty,
    // and the test on `row` catches "a,", which gives two fields. Text that ends with a line end
    // adds no extra row, and an unclosed quote keeps all it has read.
    if (!field.empty() || started || !row.empty()) {
        endField();
        rows.push_back(std::move(row));
    }
    return rows;
}

std::u16string JSONPretty::format(std::u16string_view text, std::u16string_view indent, bool lineDelimited) {
    if (lineDelimited) {
        std::u16string out;
        std::size_t start = 0;
        // The last line may lack a line feed; `end` is then the text size, and `start` moves one
        // past it, which ends the loop.
        while (start <= text.size()) {
            std::size_t end = text.find(u'\n', start);
            if (end == std::u16string_view::npos) end = text.size();
            std::u16string_view line = text.substr(start, end - start);
            if (end < text.size() && !line.empty() && line.back() == u'\r') line.remove_suffix(1);
            if (!line.empty()) {
                const std::u16string record = format(line, indent, false);
                // A line of white space only formats to nothing and is skipped, so it adds no
                // extra separator between records.
                if (!record.empty()) {
                    if (!out.empty()) out += u"\n\n";
                    out += record;
                }
            }
            start = end + 1;
        }
        return out;
    }

    // One pass that drops layout outside strings and writes its own. With two spaces as indent,
    // {"a":[1,{}]} goes to depth 1 at the brace and depth 2 at the bracket, so 1 and {} stand on
    // lines indented by four, ] by two and } by none.
    std::u16string out;
    out.reserve(text.size() + text.size() / 4);
    std::int64_t depth = 0;
    bool inString = false, escaped = false;
    const auto newline = [&] {
        out.push_back(u'\n');
        // Surplus closing brackets can make `depth` negative; being signed, it then gives no
        // indent at all.
        for (std::int64_t d = 0; d < depth; ++d) out.append(indent);
    };
    const auto isWhiteSpace = [&](std::u16string_view g) { return unicode::isWhiteSpace(unicode::scalarAt(g, 0)); };
    unicode::GraphemeCursor cursor(text);
    std::size_t position = 0;
    while (position < text.size()) {
        std::size_t end = cursor.following(position);
        if (end == std::u16string_view::npos) end = text.size();
        const std::u16string_view g = text.substr(position, end - position);
        if (inString) {
            out.append(g);
            // The character after a backslash is taken without being tested, so \" does not end
            // the string, while in \\" the second backslash uses up the escape and the quote does.
            if (escaped)
                escaped = false;
            else if (g == u"\\")
                escaped = true;
            else if (g == u"\"")
                inString = false;
        } else if (g == u"\"") {
            out.append(g);
            inString = true;
        } else if (g == u"{" || g == u"[") {
            const std::u16string_view closer = g == u"{" ? u"}" : u"]";
            // Looks past white space for the matching closer, so "{ }" comes out as "{}" on one
            // line. The pair is written at once and skipped, leaving `depth` untouched.
            std::size_t ahead = end;
            std::optional<std::size_t> closerEnd;
            while (ahead < text.size()) {
                std::size_t next = cursor.following(ahead);
                if (next == std::u16string_view::npos) next = text.size();
                const std::u16string_view h = text.substr(ahead, next - ahead);
                if (!isWhiteSpace(h)) {
                    if (h == closer) closerEnd = next;
                    break;
                }
                ahead = next;
            }
            out.append(g);
            if (closerEnd) {
                out.append(closer);
                position = *closerEnd;
                continue;
            }
            ++depth;
            newline();
        } else if (g == u"}" || g == u"]") {
            --depth;
            newline();
            out.append(g);
        } else if (g == u",") {
            out.append(g);
            newline();
        } else if (g == u":") {
            out.append(u": ");
        } else if (!(g == u" " || g == u"\t" || isLineEnd(g))) {
            out.append(g);
        }
        position = end;
    }
    // Bracket handling can leave a line break at either end, for instance when the text begins
    // with a closing bracket; trimming also makes a blank record empty for the line-delimited
    // branch.
    return unicode::trimmed(out);
}

namespace {

struct SanitizerStep {
    Pattern pattern;
    // A view of a string literal, so it stays valid in the list that is kept for the life of the
    // program.
    std::u16string_view replacement;
};

// The order matters: for each paired element, the element with its content goes first and leftover
// single tags second. Were the tags stripped first, the content between them could no longer be
// recognised and would stay as page text. One pattern that does not compile voids the whole list.
std::optional<std::vector<SanitizerStep>> compileSteps() {
    std::vector<std::pair<std::u16string, std::u16string_view>> expressions;
    for (std::u16string_view n : HTMLPreviewSanitizer::pairedElements) {
        const std::u16string name(n);
        expressions.emplace_back(u"<\\s*" + name + u"\\b[\\s\\S]*?<\\s*/\\s*" + name + u"\\s*>", u"");
        expressions.emplace_back(u"<\\s*/?\\s*" + name + u"\\b[^>]*>", u"");
    }
    for (std::u16string_view n : HTMLPreviewSanitizer::standaloneTags)
        expressions.emplace_back(u"<\\s*" + std::u16string(n) + u"\\b[^>]*>", u"");
    // A slash separates attributes as well as white space does ("<img/onerror=...>").
    expressions.emplace_back(u"[\\s/]+on[a-zA-Z]+\\s*=\\s*(\"[^\"]*\"|'[^']*'|[^\\s>]+)", u"");
    // The lookaheads leave inline data and fragment references in place: src="a.png" is removed
    // with its attribute name, while href="#top" stays. There is one alternative each for
    // double-quoted, single-quoted and bare values.
    expressions.emplace_back(
        u"[\\s/]+(src|srcset|href|background|poster|action|formaction|xlink:href|ping|lowsrc|dynsrc|longdesc|cite|data)"
        u"\\s*=\\s*(\"(?!data:|#)[^\"]*\"|'(?!data:|#)[^']*'|(?!data:|#)[^\\s>\"']+)",
        u"");
    // Replaced by a word instead of nothing, so background:url(a.png) becomes background:none and
    // the declaration still has a value.
    expressions.emplace_back(u"url\\(\\s*(?!['\"]?data:)[^)]*\\)", u"none");
    expressions.emplace_back(u"@import[^;]*;?", u"");
    std::vector<SanitizerStep> steps;
    for (auto& [expression, replacement] : expressions) {
        auto pattern = Pattern::tryCompile(expression, Pattern::caseInsensitive);
        if (!pattern) return std::nullopt;
        steps.push_back(SanitizerStep{std::move(*pattern), replacement});
    }
    return steps;
}

const std::optional<std::vector<SanitizerStep>>& sanitizerSteps() {
    static const std::optional<std::vector<SanitizerStep>> steps = compileSteps();
    return steps;
}

// Removing one tag can join the text around it into a new one ("<scr<script>ipt>"), so the steps
// run again until a pass changes nothing; a page that keeps changing is not shown as HTML.
constexpr int sanitizerPasses = 8;

// Every match replaced; false when the search stopped on an error such as the step limit.
bool replaceAll(std::u16string& text, const SanitizerStep& step, std::int32_t stepLimit, bool& changed) {
    std::u16string out;
    std::size_t last = 0;
    bool any = false;
    {
        // The matcher works on `text`, so it lives in its own scope and is gone before `text` is
        // replaced below. The result is built apart in `out`.
        Pattern::Matcher matcher = step.pattern.matcher(text);
        matcher.setTimeLimit(stepLimit);
        while (matcher.find()) {
            const Span r = matcher.range();
            out.append(text, last, static_cast<std::size_t>(r.location) - last);
            out.append(step.replacement);
            last = static_cast<std::size_t>(r.end());
            any = true;
        }
        // Returns before `text` is assigned, so a search that broke off never leaves a
        // half-replaced text from this step.
        if (matcher.failed()) return false;
    }
    if (!any) return true;
    out.append(text, last, std::u16string::npos);
    changed = changed || out != text;
    text = std::move(out);
    return true;
}

}  // namespace

std::u16string HTMLPreviewSanitizer::sanitize(std::u16string_view html, std::int32_t stepLimit) {
    const std::u16string meta = u"<meta http-equiv=\"Content-Security-Policy\" content=\"" +
                                unicode::ascii(contentSecurityPolicy) + u"\">";
    // Built from the untouched `html`, not from the partly filtered `text`, so the reader sees the
    // full source when filtering is given up.
    const auto escaped = [&] { return meta + u"<pre>" + xmlEscapedText(html) + u"</pre>"; };
    const auto& steps = sanitizerSteps();
    if (!steps) return escaped();
    std::u16string text(html);
    for (int pass = 0;; ++pass) {
        // Eight passes may run, and the last must change nothing for the result to be used; if the
        // eighth still changes the text, the escaped form is returned.
        if (pass == sanitizerPasses) return escaped();
        bool changed = false;
        for (const SanitizerStep& step : *steps)
            if (!replaceAll(text, step, stepLimit, changed)) return escaped();
        if (!changed) break;
    }
    // The policy tag is added only after the loop, because "meta" is among the tags the steps
    // remove. It goes first so that it precedes the page's own content.
    return meta + text;
}

std::string blockingContentRules(std::span<const std::string_view> allowedSchemes) {
    const auto rule = [](std::string filter, std::string type) {
        nlohmann::ordered_json r;
        r["trigger"]["url-filter"] = std::move(filter);
        r["action"]["type"] = std::move(type);
        return r;
    };
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    // The general block must come first, since "ignore-previous-rules" lifts only rules that stand
    // before it. The scheme "data" then adds the filter "^data:", anchored so that the scheme is
    // matched at the start of a URL.
    list.push_back(rule(".*", "block"));
    for (std::string_view scheme : allowedSchemes) {
        std::string filter = "^";
        filter.append(scheme).push_back(':');
        list.push_back(rule(std::move(filter), "ignore-previous-rules"));
    }
    return list.dump();
}

const std::string& HTMLPreviewSanitizer::remoteLoadRules() {
    static const std::string rules = blockingContentRules(allowedSchemes);
    return rules;
}

}  // namespace tarnwick
