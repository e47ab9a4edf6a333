#include "core/detection/DateOfBirthDetector.hpp"

#include "core/detection/GuidedSearch.hpp"

#include "core/document/Unicode.hpp"

namespace tarnwick {

namespace {

// Group 1 is the date. Runs of white space before a separator, a date or a month name are
// possessive: none of those begins with white space, so giving some back never finds another
// match, and long blank runs stay linear.
const Pattern& birthDatePattern() {
    static const Pattern p(
        uR"(\b(?:d\.?\s?o\.?\s?b\.?|date\s+of\s+birth|birth\s?date|birthday|born(?:\s+on)?|geb(?:oren|\.)|geburtsdatum|data\s+urodzenia|ur\.|n[ée]e?\s+le|date\s+de\s+naissance|fecha\s+de\s+nacimiento|data\s+di\s+nascita|geboortedatum)\s*+[:.\-–]?\s*+(\d{1,2}[./\-]\d{1,2}[./\-](?:\d{4}|\d{2})|\d{4}[./\-]\d{1,2}[./\-]\d{1,2}|\d{1,2}(?:st|nd|rd|th)?\s++(?:jan(?:uary)?|feb(?:ruary)?|mar(?:ch)?|apr(?:il)?|may|june?|july?|aug(?:ust)?|sep(?:t(?:ember)?)?|oct(?:ober)?|nov(?:ember)?|dec(?:ember)?)\.?,?\s++\d{4}|(?:jan(?:uary)?|feb(?:ruary)?|mar(?:ch)?|apr(?:il)?|may|june?|july?|aug(?:ust)?|sep(?:t(?:ember)?)?|oct(?:ober)?|nov(?:ember)?|dec(?:ember)?)\.?\s++\d{1,2}(?:st|nd|rd|th)?,?\s++\d{4}))",
        Pattern::caseInsensitive);
    return p;
}

// Every date form holds a decimal digit.
bool containsDecimalDigit(std::u16string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = 1;
        const char16_t c = text[i];
        if (c < 0x80) {
            if (c >= u'0' && c <= u'9') return true;
        } else if (unicode::isDecimalDigit(unicode::scalarAt(text, i, &n))) {
            return true;
        }
        i += n;
    }
    return false;
}

}  // namespace

DateOfBirthDetector::DateOfBirthDetector() : RuleDetector(u"rules.dateOfBirth", {EntityCategory::dateOfBirth}), pattern_(birthDatePattern()) {}

std::vector<Detection> DateOfBirthDetector::detect(std::u16string_view text) const {
    std::vector<Detection> out;
    if (!containsDecimalDigit(text)) return out;
    // Every label begins with one of these, in any letter case, at a word start ("d" then a full stop,
    // white space or "o" for the d.o.b. forms).
    static const guided::AsciiKeywords labels{u"d.",  u"d ",    u"d\t",   u"d\n",  u"d\v", u"d\f",
                                              u"d\r", u"do",    u"dat",   u"birth", u"born", u"geb",
                                              u"ur.", u"ne",    u"n\u00E9", u"fecha"};
    guided::forEachMatchWhere(pattern_, text, [](std::u16string_view t, std::size_t at) {
        return guided::mayBeWordStart(t, at) && labels.mayBeginAt(t, at);
    }, [&](const Pattern::Matcher& matcher) {
        if (!matcher.participated(1)) return;
        out.push_back(Detection{.span = matcher.range(1),
                                .text = std::u16string(matcher.text(1)),
                                .confidence = 0.9,
                                .source = identifier_,
                                .detail = std::nullopt,
                                .category = EntityCategory::dateOfBirth,
                                .strength = DetectionStrength::pattern});
    });
    return out;
}

}  // namespace tarnwick
