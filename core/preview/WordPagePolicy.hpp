#pragma once
// The rules the Word page lives under: the private scheme it is served from, the six resources it
// may load, the content security policy, the content-rule list that blocks every other load, which
// navigation may load the page, which files use it, and its two limits.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

struct WordPagePolicy {
    struct Resource {
        std::string_view name;
        std::string_view mimeType;
    };

    static constexpr std::string_view scheme = "tarnwick-doc";
    static constexpr std::string_view host = "renderer";
    static constexpr std::string_view pageName = "index.html";
    static constexpr std::string_view startURL = "tarnwick-doc://renderer/index.html";
    static constexpr std::string_view resourceFolder = "DocxRenderer";
    // A file of exactly this many bytes is still handed to the page.
    static constexpr std::int64_t maximumBytes = 40'000'000;
    static constexpr std::string_view tooLargeReason = "the file is larger than 40 MB";
    // Counted from the start of loading.
    static constexpr double renderTimeoutSeconds = 15.0;

    // The web channel's client script; served from the channel library, not from the folder.
    static constexpr std::string_view bridgeScript = "qwebchannel.js";

    static constexpr std::array<Resource, 6> mimeTypes{{
        {"index.html", "text/html; charset=utf-8"},
        {"page.css", "text/css; charset=utf-8"},
        {"glue.js", "text/javascript; charset=utf-8"},
        {"jszip.min.js", "text/javascript; charset=utf-8"},
        {"docx-preview.min.js", "text/javascript; charset=utf-8"},
        {bridgeScript, "text/javascript; charset=utf-8"},
    }};
    static constexpr std::array<std::string_view, 4> allowedSchemes{"tarnwick-doc", "blob", "data", "about"};

    // The MIME type of a resource name (exact, case-sensitive), or nothing for any other name.
    static std::optional<std::string_view> mimeType(std::string_view name);
    static const std::string& contentSecurityPolicy();
    // WebKit content-blocker JSON: block everything, then let the allowed schemes through.
    static const std::string& contentRuleList();

    // The resource a URL asks for: scheme and host in any letter case, no user, port, query or
    // fragment, and a path of "/" and one known name.
    static std::optional<std::string_view> resourceName(std::optional<std::string_view> url);
    // The one navigation allowed: the page itself, in the main frame, while the first load is unused.
    static bool isPageRequest(std::optional<std::string_view> url, bool mainFrame, bool firstLoadAllowed);
    // "docx", "docm", "dotx" and "dotm" in any letter case.
    static bool handles(std::u16string_view extension);
};

}  // namespace tarnwick
