/*
 * Answers questions about a page served from a private scheme: which resource a URL names, whether
 * a navigation may load the page, and which extensions use it. The URL checks meet in
 * resourceName, which takes the URL apart from left to right and returns nothing at the first
 * mismatch; isPageRequest builds on it. The two policy strings are built on first use and then
 * handed out by reference.
 */
#include "core/preview/WordPagePolicy.hpp"

#include <algorithm>

#include "core/document/Unicode.hpp"
#include "core/preview/PreviewPreparation.hpp"

namespace tarnwick {
namespace {

// The second argument must already be lower-case, and only ASCII letters of the first are folded.
// Sizes are compared first, so std::equal stays within the second.
bool equalsIgnoringCase(std::string_view text, std::string_view lower) {
    return text.size() == lower.size() && std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
           });
}

}  // namespace

std::optional<std::string_view> WordPagePolicy::mimeType(std::string_view name) {
    for (const Resource& r : mimeTypes)
        if (r.name == name) return r.mimeType;
    return std::nullopt;
}

const std::string& WordPagePolicy::contentSecurityPolicy() {
    static const std::string policy = [] {
        // The count must match the list: a spare slot would be an empty view and add a stray "; "
        // to the policy.
        static constexpr std::array<std::string_view, 14> directives{
            "default-src 'none'",
            "script-src 'self' tarnwick-doc:",
            "style-src 'self' tarnwick-doc: 'unsafe-inline'",
            "img-src blob: data:",
            "font-src blob: data:",
            "connect-src 'none'",
            "media-src 'none'",
            "object-src 'none'",
            "frame-src 'none'",
            "child-src 'none'",
            "worker-src 'none'",
            "manifest-src 'none'",
            "form-action 'none'",
            "base-uri 'none'",
        };
        std::string out;
        for (std::string_view d : directives) {
            if (!out.empty()) out += "; ";
            out += d;
        }
        return out;
    }();
    return policy;
}

const std::string& WordPagePolicy::contentRuleList() {
    static const std::string rules = blockingContentRules(allowedSchemes);
    return rules;
}

std::optional<std::string_view> WordPagePolicy::resourceName(std::optional<std::string_view> url) {
    if (!url) return std::nullopt;
    const std::string_view text = *url;
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || !equalsIgnoringCase(text.substr(0, colon), scheme)) return std::nullopt;
    std::string_view rest = text.substr(colon + 1);
    if (!rest.starts_with("//")) return std::nullopt;
    rest.remove_prefix(2);
    // Any query or fragment, even an empty one, refuses the URL.
    if (rest.find_first_of("?#") != std::string_view::npos) return std::nullopt;
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view authority = rest.substr(0, slash);
    // A user ("@") or a port (":"), even an empty one, refuses the URL.
    if (authority.find_first_of("@:") != std::string_view::npos || !equalsIgnoringCase(authority, host))
        return std::nullopt;
    // Everything after the first slash is the name, so a deeper path such as "a/page.css", or an
    // empty one, matches no entry.
    const std::string_view name = rest.substr(slash + 1);
    // The table's own view is returned, not the one cut from the URL, so the result outlives the
    // caller's string.
    for (const Resource& r : mimeTypes)
        if (r.name == name) return r.name;
    return std::nullopt;
}

// A refused URL gives an empty optional, which doesn't equal pageName. Nothing is recorded here:
// the caller has to withdraw firstLoadAllowed once the load is used.
bool WordPagePolicy::isPageRequest(std::optional<std::string_view> url, bool mainFrame, bool firstLoadAllowed) {
    return mainFrame && firstLoadAllowed && resourceName(url) == pageName;
}

bool WordPagePolicy::handles(std::u16string_view extension) {
    const std::u16string lower = unicode::lowercased(extension);
    return lower == u"docx" || lower == u"docm" || lower == u"dotx" || lower == u"dotm";
}

}  // namespace tarnwick
