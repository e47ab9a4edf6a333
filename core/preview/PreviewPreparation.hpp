#pragma once
// Content preparation for the plain file viewer: delimited text cut into rows, JSON re-indented,
// and HTML stripped of scripts, handlers and remote loads behind a restrictive policy.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

struct DelimitedText {
    static constexpr std::size_t sniffedCharacters = 4096;
    static constexpr std::int64_t previewRowLimit = 200'000;

    // The most frequent of ",", ";" and tab in the first non-empty line; "," when none occurs.
    static char16_t sniffDelimiter(std::u16string_view text);
    // Tab for "tsv" and "tab" files, else sniffed from the text.
    static char16_t delimiter(std::u16string_view extension, std::u16string_view text);
    // Stops reading once `maxRows` rows are complete.
    static std::vector<std::vector<std::u16string>> rows(std::u16string_view text, char16_t delimiter,
                                                         std::int64_t maxRows);
};

struct JSONPretty {
    // Re-indents without checking that the text is JSON; `lineDelimited` formats one record per line.
    static std::u16string format(std::u16string_view text, std::u16string_view indent, bool lineDelimited);
};

// A WebKit content-rule list (compact JSON) that blocks every load, then lifts the block for URLs
// of each scheme in turn.
std::string blockingContentRules(std::span<const std::string_view> allowedSchemes);

struct HTMLPreviewSanitizer {
    static constexpr std::string_view contentSecurityPolicy =
        "default-src 'none'; img-src data:; style-src 'unsafe-inline'; font-src 'none'; form-action 'none'; "
        "base-uri 'none'";
    static constexpr std::array<std::u16string_view, 14> pairedElements{
        u"script", u"noscript", u"iframe", u"frame", u"frameset", u"object", u"embed",
        u"applet", u"video",    u"audio",  u"template", u"svg",   u"math",   u"form"};
    static constexpr std::array<std::u16string_view, 8> standaloneTags{
        u"link", u"meta", u"base", u"source", u"track", u"portal", u"input", u"button"};
    static constexpr std::array<std::string_view, 3> allowedSchemes{"data", "about", "blob"};
    // Steps of ICU's match engine one pattern may take on one search before the preview gives up.
    static constexpr std::int32_t defaultStepLimit = 1000;

    // The filter is not a safety boundary (the web view blocks scripts and remote loads itself), but it
    // fails closed: when a pattern cannot run to the end, the page is shown as escaped text.
    static std::u16string sanitize(std::u16string_view html, std::int32_t stepLimit = defaultStepLimit);
    // The WebKit content-rule list that blocks every load but the allowed schemes.
    static const std::string& remoteLoadRules();
};

}  // namespace tarnwick
