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

// Every label begins with one of these, in any letter case, at a word start ("d" then a full stop,
// white space or "o" for the d.o.b. forms). Made before any text is read, so the test asked at
// every unit has no guard of a local static to check.
const guided::AsciiKeywords kLabelBeginnings{u"d.",  u"d ",    u"d\t",   u"d\n",  u"d\v", u"d\f",
                                             u"d\r", u"do",    u"dat",   u"birth", u"born", u"geb",
                                             u"ur.", u"ne",    u"n\u00E9", u"fecha"};

bool isAsciiSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// A label may begin at `at`. Past the beginnings above, the frequent words are told apart by hand:
// "do" goes on with a full stop, white space or "b" ("dob", not "do" or "dostępna"); "dat" with
// "e" or "a" and white space; "ne" with "e" or white space ("née le", not "next"). A unit beyond
// ASCII leaves the answer open.
bool mayStartLabel(std::u16string_view t, std::size_t at) {
    const auto& labels = kLabelBeginnings;
    if (!labels.mayBeginWith(t[at]) || !guided::mayBeWordStart(t, at) || !labels.mayBeginAt(t, at)) return false;
    const auto lower = [&](std::size_t i) -> char16_t {
        if (i >= t.size()) return 0;
        const char16_t u = t[i];
        return u >= u'A' && u <= u'Z' ? static_cast<char16_t>(u + 32) : u;
    };
    const auto open = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to && i < t.size(); ++i)
            if (t[i] >= 0x80) return true;
        return false;
    };
    const char16_t first = lower(at);
    if (first == u'd' && lower(at + 1) == u'o') {
        if (open(at + 2, at + 3)) return true;
        const char16_t next = lower(at + 2);
        return next == u'b' || next == u'.' || isAsciiSpace(next);
    }
    if (first == u'd' && lower(at + 1) == u'a') {
        if (open(at + 2, at + 5)) return true;
        const char16_t fourth = lower(at + 3);
        return lower(at + 2) == u't' && (fourth == u'e' || fourth == u'a') && isAsciiSpace(lower(at + 4));
    }
    if (first == u'n' && lower(at + 1) == u'e') {
        if (open(at + 2, at + 3)) return true;
        const char16_t next = lower(at + 2);
        return next == u'e' || isAsciiSpace(next);
    }
    return true;
}

}  // namespace

DateOfBirthDetector::DateOfBirthDetector() : RuleDetector(u"rules.dateOfBirth", {EntityCategory::dateOfBirth}), pattern_(birthDatePattern()) {}

std::vector<Detection> DateOfBirthDetector::detect(std::u16string_view text) const {
    std::vector<Detection> out;
    if (!containsDecimalDigit(text)) return out;
    guided::forEachMatchWhere(pattern_, text, [](std::u16string_view t, std::size_t at) {
        return mayStartLabel(t, at);
    }, [&](const Pattern::Matcher& matcher) {
        if (!matcher.participated(1)) return;
        out.push_back(Detection{.span = matcher.range(1),
                                .text = matcher.text(1),
                                .confidence = 0.9,
                                .source = identifier_,
                                .detail = std::nullopt,
                                .category = EntityCategory::dateOfBirth,
                                .strength = DetectionStrength::pattern});
    });
    return out;
}

}  // namespace tarnwick
