#include "core/detection/NetworkDetectors.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <vector>

#include "core/detection/GuidedSearch.hpp"
#include "core/detection/Validators.hpp"
#include "core/document/Unicode.hpp"

namespace tarnwick {

namespace {

// Whether a text holds an ASCII digit, a full stop and a colon, found in one read. It has no early
// exit, so the compiler takes several units a step; most texts lack one of the three anyway.
struct AddressMarks {
    bool digit = false;
    bool dot = false;
    bool colon = false;
};
AddressMarks addressMarks(std::u16string_view text) {
    std::uint16_t digit = 0;
    std::uint16_t dot = 0;
    std::uint16_t colon = 0;
    for (const char16_t c : text) {
        digit |= static_cast<char16_t>(c - u'0') <= 9;
        dot |= c == u'.';
        colon |= c == u':';
    }
    return {digit != 0, dot != 0, colon != 0};
}

bool isAsciiLocalPartUnit(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.' ||
           c == u'_' || c == u'%' || c == u'+' || c == u'-';
}

// The built-in address pattern can only start where a run of local-part characters begins that
// reaches an "@" (none may stand before it, and the run cannot stop short of the "@"). Nothing
// when a non-ASCII unit stands at the start of such a run: it may belong to the run.
std::optional<std::vector<std::size_t>> localPartStarts(std::u16string_view text) {
    std::vector<std::size_t> starts;
    for (std::size_t at = text.find(u'@'); at != std::u16string_view::npos; at = text.find(u'@', at + 1)) {
        std::size_t s = at;
        while (s > 0 && isAsciiLocalPartUnit(text[s - 1])) --s;
        if (s > 0 && text[s - 1] >= 0x80) return std::nullopt;
        if (s < at) starts.push_back(s);
    }
    return starts;
}

}  // namespace

// ---- E-mail ----

const Pattern& EmailDetector::defaultPattern() {
    static const Pattern pattern(
        uR"((?<![\p{L}\p{N}._%+\-])[\p{L}\p{N}._%+\-]+@(?:[\p{L}\p{N}](?:[\p{L}\p{N}\-]{0,61}[\p{L}\p{N}])?\.)+\p{L}{2,24}(?![\p{L}\p{N}\-]))");
    return pattern;
}

// The local part is the whole run of its characters before the "@"; each domain label is a whole
// run between full stops. The labels are taken greedily and given back one by one until a run of
// letters that ends the address follows the last one taken.
guided::HandMatch EmailDetector::addressAt(std::u16string_view text, std::size_t at) {
    using guided::HandMatch;
    const std::size_t n = text.size();
    if (at > 0 && text[at - 1] >= 0x80) return HandMatch::undecided();
    if (at > 0 && isAsciiLocalPartUnit(text[at - 1])) return HandMatch::noMatch();
    std::size_t i = at;
    while (i < n && text[i] < 0x80 && isAsciiLocalPartUnit(text[i])) ++i;
    if (i < n && text[i] >= 0x80) return HandMatch::undecided();
    if (i == at || i >= n || text[i] != u'@') return HandMatch::noMatch();
    const auto isAlnum = [](char16_t c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
    };
    const auto isLetter = [](char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); };
    // The domain's characters end at an ASCII unit (or the text's end), or the answer stays open.
    const std::size_t domain = i + 1;
    std::size_t z = domain;
    while (z < n && text[z] < 0x80 && (isAlnum(text[z]) || text[z] == u'.' || text[z] == u'-')) ++z;
    if (z < n && text[z] >= 0x80) return HandMatch::undecided();
    std::size_t afterDots[64];
    std::size_t labels = 0;
    for (std::size_t q = domain;;) {
        std::size_t r = q;
        while (r < z && text[r] != u'.') ++r;
        if (r == q || r == z || text[q] == u'-' || text[r - 1] == u'-' || r - q > 63) break;
        if (labels == std::size(afterDots)) return HandMatch::undecided();
        afterDots[labels++] = r + 1;
        q = r + 1;
    }
    while (labels > 0) {
        const std::size_t t = afterDots[--labels];
        std::size_t e = t;
        while (e < z && isLetter(text[e])) ++e;
        const bool freeAfter = e >= n || !(isAlnum(text[e]) || text[e] == u'-');
        if (e - t >= 2 && e - t <= 24 && freeAfter) return HandMatch::endingAt(e);
    }
    return HandMatch::noMatch();
}

EmailDetector::EmailDetector() : EmailDetector(u"rules.email", {EntityCategory::email}, defaultPattern()) {}

EmailDetector::EmailDetector(std::u16string identifier, CategorySet categories, Pattern pattern)
    : RuleDetector(std::move(identifier), categories), pattern_(std::move(pattern)) {}

std::vector<Detection> EmailDetector::detect(std::u16string_view text) const {
    std::vector<Detection> out;
    if (text.empty()) return out;
    if (text.find(u'@') == std::u16string_view::npos) return out;
    const auto visit = [&](Span range) {
        const std::u16string_view candidate =
            text.substr(static_cast<std::size_t>(range.location), static_cast<std::size_t>(range.length));
        const std::size_t at = candidate.find(u'@');
        if (at == std::u16string_view::npos || at == 0) return;
        const std::u16string_view local = candidate.substr(0, at);
        if (local.front() == u'.' || local.back() == u'.') return;
        if (candidate.find(u"..") != std::u16string_view::npos) return;
        out.push_back(Detection::fromSpan(range, text, EntityCategory::email, 0.99, DetectionStrength::validated,
                                          identifier_));
    };
    if (&pattern_.expression() == &defaultPattern().expression()) {
        if (const auto starts = localPartStarts(text)) {
            const auto any = [](std::u16string_view, std::size_t) { return true; };
            guided::forEachMatchByHand(pattern_, text, guided::startsAmong(text, *starts, any), addressAt, visit);
            return out;
        }
    }
    guided::forEachPlainMatch(pattern_, text, [&](const Pattern::Matcher& m) { visit(m.range()); });
    return out;
}

// ---- URL ----

const Pattern& URLDetector::defaultPattern() {
    static const Pattern pattern(uR"(\b(?:https?://|ftp://|www\.)[^\s<>"'`{}|\\^\[\]]+)", Pattern::caseInsensitive);
    return pattern;
}

URLDetector::URLDetector() : URLDetector(u"rules.url", {EntityCategory::url}, defaultPattern()) { builtIn_ = true; }

URLDetector::URLDetector(std::u16string identifier, CategorySet categories, Pattern pattern)
    : RuleDetector(std::move(identifier), categories), pattern_(std::move(pattern)) {}

namespace {

bool isURLTrimmed(char16_t c) {
    switch (c) {
        case u'.': case u',': case u';': case u':': case u'!': case u'?': case u')': case u'\'': case u'"':
            return true;
        default:
            return false;
    }
}

// Every match of the built-in pattern holds "://" or "www." (only 'w' and 'W' fold to 'w').
bool mayHoldURL(std::u16string_view text) {
    if (text.find(u"://") != std::u16string_view::npos) return true;
    for (std::size_t dot = text.find(u'.', 3); dot != std::u16string_view::npos; dot = text.find(u'.', dot + 1)) {
        bool www = true;
        for (std::size_t i = dot - 3; i < dot; ++i) www = www && (text[i] == u'w' || text[i] == u'W');
        if (www) return true;
    }
    return false;
}

}  // namespace

std::vector<Detection> URLDetector::detect(std::u16string_view text) const {
    std::vector<Detection> out;
    if (text.empty()) return out;
    if (builtIn_ && !mayHoldURL(text)) return out;
    const auto visit = [&](const Pattern::Matcher& matcher) {
        const Span range = matcher.range();
        auto start = static_cast<std::size_t>(range.location);
        auto end = static_cast<std::size_t>(range.end());
        while (start < end && isURLTrimmed(text[start])) ++start;
        while (end > start && isURLTrimmed(text[end - 1])) --end;
        if (end - start < 8) return;
        // A link that holds "(" gets back one closing parenthesis that the trimming took.
        const std::u16string_view kept = text.substr(start, end - start);
        if (end < text.size() && text[end] == u')' && kept.find(u'(') != std::u16string_view::npos) ++end;
        const Span span{static_cast<std::int64_t>(start), static_cast<std::int64_t>(end - start)};
        out.push_back(
            Detection::fromSpan(span, text, EntityCategory::url, 0.9, DetectionStrength::pattern, identifier_));
    };
    if (!builtIn_) {
        guided::forEachPlainMatch(pattern_, text, visit);
        return out;
    }
    // A match begins at a word start with one of these in any letter case; the pattern's search
    // would try every h, f and w of the text.
    static const guided::AsciiKeywords starts{u"http", u"ftp://", u"www."};
    guided::forEachMatchWhere(pattern_, text, [](std::u16string_view t, std::size_t at) {
        return starts.mayBeginWith(t[at]) && guided::mayBeWordStart(t, at) && starts.mayBeginAt(t, at);
    }, visit);
    return out;
}

// ---- IP addresses ----

namespace {

bool isAsciiHexUnit(char16_t c) {
    return guided::isAsciiDigitUnit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// One to three digits and a full stop, with no digit or full stop before them.
bool mayStartIPv4(std::u16string_view text, std::size_t at) {
    if (!guided::startsWithDigit(text, at)) return false;
    if (at > 0 && (guided::isAsciiDigitUnit(text[at - 1]) || text[at - 1] == u'.')) return false;
    std::size_t j = at;
    while (j < text.size() && j - at < 3 && guided::isAsciiDigitUnit(text[j])) ++j;
    if (j < text.size() && text[j] >= 0x80) return true;
    return j > at && j < text.size() && text[j] == u'.';
}

// Two groups of up to four hexadecimal digits, each closed by a colon; only ASCII units can.
bool mayStartIPv6(std::u16string_view text, std::size_t at) {
    std::size_t j = at;
    for (int group = 0; group < 2; ++group) {
        const std::size_t start = j;
        while (j < text.size() && j - start < 4 && isAsciiHexUnit(text[j])) ++j;
        if (j >= text.size() || text[j] != u':') return false;
        ++j;
    }
    return true;
}

// The positions where mayStartIPv6 holds: each lies at most four hexadecimal digits before a colon,
// so only the text around its colons is looked at.
class IPv6Starts {
public:
    explicit IPv6Starts(std::u16string_view text) : text_(text) {}

    std::size_t operator()(std::size_t from) const {
        std::size_t colon = text_.find(u':', from);
        while (colon != std::u16string_view::npos) {
            // The hexadecimal digits right before the colon: four at most, none before `from`.
            const std::size_t reach = std::min<std::size_t>(4, colon - from);
            std::size_t digits = 0;
            while (digits < reach && isAsciiHexUnit(text_[colon - digits - 1])) ++digits;
            for (std::size_t at = colon - digits; at <= colon; ++at)
                if (mayStartIPv6(text_, at)) return at;
            colon = text_.find(u':', colon + 1);
        }
        return guided::noStart;
    }

private:
    std::u16string_view text_;
};

}  // namespace

// Each group's "\d{1,3}" must take its whole run of digits (a full stop, or for the last no digit,
// follows only there), so a run longer than three or a last one before ".digit" leaves no match.
guided::HandMatch IPAddressDetector::ipv4At(std::u16string_view text, std::size_t at) {
    using guided::HandMatch;
    const std::size_t n = text.size();
    if (at > 0 && text[at - 1] >= 0x80) return HandMatch::undecided();
    if (at > 0 && (guided::isAsciiDigitUnit(text[at - 1]) || text[at - 1] == u'.')) return HandMatch::noMatch();
    std::size_t i = at;
    for (int group = 0; group < 4; ++group) {
        std::size_t run = 0;
        while (i + run < n && run < 4 && guided::isAsciiDigitUnit(text[i + run])) ++run;
        if (i + run < n && text[i + run] >= 0x80) return HandMatch::undecided();
        if (run == 0 || run > 3) return HandMatch::noMatch();
        i += run;
        if (group == 3) break;
        if (i >= n || text[i] != u'.') return HandMatch::noMatch();
        ++i;
    }
    if (i + 1 < n && text[i] == u'.') {
        if (text[i + 1] >= 0x80) return HandMatch::undecided();
        if (guided::isAsciiDigitUnit(text[i + 1])) return HandMatch::noMatch();
    }
    return HandMatch::endingAt(i);
}

const Pattern& IPAddressDetector::defaultIPv4Pattern() {
    static const Pattern pattern(uR"((?<![\d.])(?:\d{1,3}\.){3}\d{1,3}(?![\d]|\.\d))");
    return pattern;
}

const Pattern& IPAddressDetector::defaultIPv6Pattern() {
    // The dotted-quad tail is tried before a plain last group, so "::ffff:192.0.2.128" is taken
    // whole instead of being cut after "192".
    static const Pattern pattern(
        uR"((?<![\p{L}\p{N}:])(?:[0-9A-Fa-f]{0,4}:){2,7}(?:(?:\d{1,3}\.){3}\d{1,3}|[0-9A-Fa-f]{0,4})(?:%[\w]+)?(?![\p{L}\p{N}:]))");
    return pattern;
}

IPAddressDetector::IPAddressDetector()
    : IPAddressDetector(u"rules.ip", {EntityCategory::ipAddress}, defaultIPv4Pattern(), defaultIPv6Pattern()) {
    builtIn_ = true;
}

IPAddressDetector::IPAddressDetector(std::u16string identifier, CategorySet categories, Pattern ipv4, Pattern ipv6)
    : RuleDetector(std::move(identifier), categories), ipv4_(std::move(ipv4)), ipv6_(std::move(ipv6)) {}

std::vector<Detection> IPAddressDetector::detect(std::u16string_view text) const {
    std::vector<Detection> out;
    if (text.empty()) return out;
    const auto add = [&](Span span, const char16_t* detail) {
        out.push_back(Detection::fromSpan(span, text, EntityCategory::ipAddress, 0.9, DetectionStrength::pattern,
                                          identifier_, std::u16string(detail)));
    };

    const AddressMarks marks = addressMarks(text);
    // Every valid IPv4 address holds ASCII digits and dots.
    if (marks.digit && marks.dot) {
        const auto visit = [&](Span range) {
            const std::u16string_view candidate =
                text.substr(static_cast<std::size_t>(range.location), static_cast<std::size_t>(range.length));
            if (Validators::isValidIPv4(candidate)) add(range, u"IPv4");
        };
        if (builtIn_) {
            const auto mayStart = [](std::u16string_view t, std::size_t at) { return mayStartIPv4(t, at); };
            guided::forEachMatchByHand(ipv4_, text, guided::startsWhere(text, mayStart), ipv4At, visit);
        } else {
            guided::forEachPlainMatch(ipv4_, text, [&](const Pattern::Matcher& m) { visit(m.range()); });
        }
    }

    // Every valid IPv6 address holds at least two colons.
    if (!marks.colon) return out;
    const std::size_t colon = text.find(u':');
    if (text.find(u':', colon + 1) == std::u16string_view::npos) return out;
    const auto visit = [&](const Pattern::Matcher& m) {
        Span range = m.range();
        std::u16string_view candidate = m.text();
        if (!Validators::isValidIPv6(candidate)) {
            // A dotted tail that fails its check leaves the address before it, as a plain last group
            // would have matched.
            const std::size_t dot = builtIn_ ? candidate.find(u'.') : std::u16string_view::npos;
            if (dot == std::u16string_view::npos) return;
            candidate = candidate.substr(0, dot);
            range.length = static_cast<std::int64_t>(dot);
            if (!Validators::isValidIPv6(candidate)) return;
        }
        if (unicode::graphemeCount(candidate) < 3) return;
        add(range, u"IPv6");
    };
    if (builtIn_)
        guided::forEachMatch(ipv6_, text, IPv6Starts(text), [](std::size_t at) { return at + 1; }, visit);
    else
        guided::forEachPlainMatch(ipv6_, text, visit);
    return out;
}

}  // namespace tarnwick
