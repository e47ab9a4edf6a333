#include "core/detection/PhoneNumberDetector.hpp"

#include <algorithm>
#include <numeric>

#include "core/detection/GuidedSearch.hpp"
#include "core/detection/LabelWindow.hpp"
#include "core/document/Unicode.hpp"

namespace tarnwick {

namespace {

// Compiled once per process; every detector value shares them.
const Pattern& candidatePattern() {
    static const Pattern p(uR"((?<![\p{L}\p{N}+/.\-])(?:\+|00)?\(?\d[\d\s().\-/]{5,20}\d(?![\p{L}\p{N}]|[.\-/]\d))");
    return p;
}
const Pattern& keywordPattern() {
    static const Pattern p(
        uR"((?i)\b(?:phone|tel|telephone|mobile|mob|cell|fax|whatsapp|call|sms|telefon|tél|telefono|teléfono|kom|komórka|handy)\b\.?[\s:#.]*(?:\([^)]*\)\s*)?[:\s]*$)");
    return p;
}
const Pattern& dateLikePattern() {
    static const Pattern p(uR"(^\d{1,4}[./\-]\d{1,2}[./\-]\d{1,4}$)");
    return p;
}
const Pattern& timeRangePattern() {
    static const Pattern p(uR"(^\d{1,2}[.:]\d{2}\s*-\s*\d{1,2}[.:]\d{2}$)");
    return p;
}

// Whether some stretch of units that a candidate can be made of holds the seven ASCII digits a
// number needs. Non-ASCII units and ASCII controls may be digits or spaces.
bool mayHoldSevenDigits(std::u16string_view text) {
    int digits = 0;
    for (char16_t c : text) {
        if (c >= u'0' && c <= u'9') {
            if (++digits >= 7) return true;
        } else if (!(c >= 0x80 || c <= u' ' || c == u'(' || c == u')' || c == u'.' || c == u'-' || c == u'/' ||
                     c == u'+')) {
            digits = 0;
        }
    }
    return false;
}

bool startsWith(std::u16string_view s, std::u16string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

PhoneNumberDetector::PhoneNumberDetector()
    : RuleDetector(u"rules.phone", {EntityCategory::phone}),
      candidate_(candidatePattern()),
      keyword_(keywordPattern()),
      dateLike_(dateLikePattern()),
      timeRangeLike_(timeRangePattern()) {}

std::vector<int> PhoneNumberDetector::digitGroups(std::u16string_view candidate) {
    std::vector<int> groups;
    int run = 0;
    for (std::size_t i = 0; i < candidate.size();) {
        std::size_t n = 0;
        const char32_t c = unicode::scalarAt(candidate, i, &n);
        if (unicode::isNumeric(c)) {
            ++run;
        } else if (run > 0) {
            groups.push_back(run);
            run = 0;
        }
        i += n;
    }
    if (run > 0) groups.push_back(run);
    return groups;
}

bool PhoneNumberDetector::isPlausibleGrouping(const std::vector<int>& groups, std::u16string_view candidate) {
    if (groups.size() < 2) return false;
    if (std::any_of(groups.begin(), groups.end(), [](int g) { return g > 6; })) return false;
    if (std::accumulate(groups.begin(), groups.end(), 0) < 9) return false;
    return startsWith(candidate, u"0") || startsWith(candidate, u"(") || groups.size() < 6;
}

bool PhoneNumberDetector::isPlausibleBareNumber(std::u16string_view d) {
    const auto at = [&](std::size_t i) { return i < d.size() ? d[i] : u'\0'; };
    const auto in = [](char16_t c, std::u16string_view set) { return c != 0 && set.find(c) != std::u16string_view::npos; };
    switch (d.size()) {
    case 10:
        return startsWith(d, u"06") || startsWith(d, u"07") || (startsWith(d, u"08") && in(at(2), u"35679"));
    case 11:
        return (startsWith(d, u"07") && at(2) != u'0') || (startsWith(d, u"01") && in(at(2), u"567"));
    case 12:
        return startsWith(d, u"01") && in(at(2), u"567");
    default:
        return false;
    }
}

std::vector<Detection> PhoneNumberDetector::detect(std::u16string_view text) const {
    std::vector<Detection> out;
    // Every phone number holds at least seven ASCII digits.
    if (!containsAsciiDigit(text)) return out;
    if (!guided::mayMatch(mayHoldSevenDigits(text))) return out;
    Pattern::Matcher matcher = candidate_.matcher(text);
    while (matcher.find()) {
        Span span = matcher.range();
        std::u16string_view s = matcher.text();
        if (startsWith(s, u"(") && s.find(u')') == std::u16string_view::npos) {
            s.remove_prefix(1);
            span.location += 1;
            span.length -= 1;
        }
        if (s.find_first_of(u"\r\n") != std::u16string_view::npos) continue;

        std::u16string d;
        for (char16_t c : s)
            if (c >= u'0' && c <= u'9') d.push_back(c);
        if (d.size() < 7 || d.size() > 15) continue;
        if (dateLike_.foundIn(s) || timeRangeLike_.foundIn(s)) continue;
        std::u16string distinct = d;
        std::sort(distinct.begin(), distinct.end());
        if (std::unique(distinct.begin(), distinct.end()) - distinct.begin() < 3) continue;

        const bool prefixed = startsWith(s, u"+") || startsWith(s, u"00");
        const bool keyword = labelBefore(keyword_, text, static_cast<std::size_t>(span.location), keywordWindow);
        const bool separated = s.find_first_of(u" -().") != std::u16string_view::npos;

        double confidence = 0;
        if (prefixed) {
            confidence = d.size() >= 9 ? 0.92 : 0.7;
            if (keyword) confidence = std::max(confidence, 0.9);
        } else if (keyword) {
            confidence = 0.9;
        } else {
            if (separated) {
                if (!isPlausibleGrouping(digitGroups(s), s)) continue;
                confidence = 0.72;
            } else {
                if (!isPlausibleBareNumber(d)) continue;
                confidence = 0.7;
            }
            if (s.find(u'.') != std::u16string_view::npos && s.find(u' ') == std::u16string_view::npos)
                confidence = 0.55;
        }
        out.push_back(Detection{span, std::u16string(s), EntityCategory::phone, confidence, DetectionStrength::pattern,
                                identifier_, std::nullopt});
    }
    return out;
}

}  // namespace tarnwick
