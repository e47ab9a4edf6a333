#include "core/detection/PaymentDetectors.hpp"

#include "core/detection/GuidedSearch.hpp"
#include "core/detection/Validators.hpp"
#include "core/document/Unicode.hpp"

namespace tarnwick {

namespace {

std::size_t asciiDigitCount(std::u16string_view text) {
    std::size_t n = 0;
    for (char16_t c : text) n += (c >= u'0' && c <= u'9') ? 1 : 0;
    return n;
}

// Twelve digits from `at`, one blank or hyphen at most between two, with no digit or hyphen
// before: how every card number begins. A non-ASCII unit on the way leaves it open.
bool mayStartCardNumber(std::u16string_view text, std::size_t at) {
    if (!guided::startsWithDigit(text, at)) return false;
    if (at > 0 && (guided::isAsciiDigitUnit(text[at - 1]) || text[at - 1] == u'-')) return false;
    std::size_t digits = 0;
    for (std::size_t i = at; i < text.size() && digits < 12;) {
        if (text[i] >= 0x80) return true;
        if (!guided::isAsciiDigitUnit(text[i])) return false;
        ++digits;
        ++i;
        if (i < text.size() && (text[i] == u' ' || text[i] == u'-')) ++i;
    }
    return digits >= 12;
}

}  // namespace

// ---- Payment cards ----

const Pattern& PaymentCardDetector::defaultPattern() {
    static const Pattern pattern(uR"((?<![\d\-])\d(?:[ \-]?\d){11,18}(?![\d]|-\d))");
    return pattern;
}

// "(?<![\d\-])\d(?:[ \-]?\d){11,18}(?![\d]|-\d)": each step takes a digit, after a blank or hyphen
// only when a digit follows it, so the steps are fixed; a failed look-ahead gives the last step back.
guided::HandMatch PaymentCardDetector::numberAt(std::u16string_view text, std::size_t at) {
    using guided::HandMatch;
    const std::size_t n = text.size();
    // 0: ASCII and not a digit, 1: a digit, 2: beyond ASCII (perhaps a digit of another script).
    const auto kind = [&](std::size_t i) { return text[i] >= 0x80 ? 2 : guided::isAsciiDigitUnit(text[i]) ? 1 : 0; };
    if (at >= n) return HandMatch::noMatch();
    if (kind(at) != 1) return kind(at) == 2 ? HandMatch::undecided() : HandMatch::noMatch();
    if (at > 0) {
        if (kind(at - 1) == 2) return HandMatch::undecided();
        if (kind(at - 1) == 1 || text[at - 1] == u'-') return HandMatch::noMatch();
    }
    std::size_t ends[19];
    std::size_t steps = 0;
    std::size_t i = at + 1;
    while (steps < 18 && i < n) {
        const bool separator = text[i] == u' ' || text[i] == u'-';
        const std::size_t digit = separator ? i + 1 : i;
        if (digit >= n) break;
        const int k = kind(digit);
        if (k == 2) return HandMatch::undecided();
        if (k == 0) break;
        i = digit + 1;
        ends[++steps] = i;
    }
    for (; steps >= 11; --steps) {
        const std::size_t e = ends[steps];
        if (e < n) {
            const int k = kind(e);
            if (k == 2) return HandMatch::undecided();
            if (k == 1) continue;
            if (text[e] == u'-' && e + 1 < n) {
                if (kind(e + 1) == 2) return HandMatch::undecided();
                if (kind(e + 1) == 1) continue;
            }
        }
        return HandMatch::endingAt(e);
    }
    return HandMatch::noMatch();
}

PaymentCardDetector::PaymentCardDetector()
    : PaymentCardDetector(u"rules.card", {EntityCategory::creditCard}, defaultPattern()) {}

PaymentCardDetector::PaymentCardDetector(std::u16string identifier, CategorySet categories, Pattern pattern)
    : RuleDetector(std::move(identifier), categories), pattern_(std::move(pattern)) {}

std::vector<Detection> PaymentCardDetector::detect(std::u16string_view text) const {
    std::vector<Detection> out;
    if (text.empty()) return out;
    // A brand needs at least twelve ASCII digits in one candidate.
    if (asciiDigitCount(text) < 12) return out;
    const auto visit = [&](Span range) {
        const std::vector<int> digits = Validators::digits(
            text.substr(static_cast<std::size_t>(range.location), static_cast<std::size_t>(range.length)));
        const auto brand = Validators::cardBrand(digits);
        if (!brand || !Validators::luhn(digits)) return;
        out.push_back(Detection::fromSpan(range, text, EntityCategory::creditCard, 0.97,
                                          DetectionStrength::validated, identifier_,
                                          std::u16string(Validators::rawValue(*brand))));
    };
    if (&pattern_.expression() == &defaultPattern().expression()) {
        const auto mayStart = [](std::u16string_view t, std::size_t at) { return mayStartCardNumber(t, at); };
        guided::forEachMatchByHand(pattern_, text, guided::startsWhere(text, mayStart), numberAt, visit);
    } else {
        guided::forEachPlainMatch(pattern_, text, [&](const Pattern::Matcher& m) { visit(m.range()); });
    }
    return out;
}

// ---- IBAN ----

const Pattern& IBANDetector::defaultPattern() {
    static const Pattern pattern(uR"(\b[A-Z]{2}\d{2}(?:(?:[ ]|\r?\n)?[A-Z0-9]){11,30})");
    return pattern;
}

// "\b[A-Z]{2}\d{2}(?:(?:[ ]|\r?\n)?[A-Z0-9]){11,30}": each step takes a capital or digit, after a
// blank or line break only when one follows it, so the steps are fixed and the match takes them all.
guided::HandMatch IBANDetector::candidateAt(std::u16string_view text, std::size_t at) {
    using guided::HandMatch;
    const std::size_t n = text.size();
    const auto upper = [&](std::size_t i) { return i < n && guided::isAsciiUpperUnit(text[i]); };
    const auto code = [&](std::size_t i) { return upper(i) || (i < n && guided::isAsciiDigitUnit(text[i])); };
    if (!upper(at) || !upper(at + 1)) return HandMatch::noMatch();
    // A word character before the capital leaves no boundary; one beyond ASCII is the engine's to judge.
    if (at > 0 && text[at - 1] >= 0x80) return HandMatch::undecided();
    if (at > 0 && guided::isAsciiWordUnit(text[at - 1])) return HandMatch::noMatch();
    for (std::size_t i = at + 2; i < at + 4; ++i) {
        if (i < n && text[i] >= 0x80) return HandMatch::undecided();
        if (i >= n || !guided::isAsciiDigitUnit(text[i])) return HandMatch::noMatch();
    }
    std::size_t i = at + 4;
    std::size_t steps = 0;
    for (; steps < 30; ++steps) {
        if (i < n && text[i] == u' ' && code(i + 1))
            i += 2;
        else if (i < n && text[i] == u'\r' && i + 1 < n && text[i + 1] == u'\n' && code(i + 2))
            i += 3;
        else if (i < n && text[i] == u'\n' && code(i + 1))
            i += 2;
        else if (code(i))
            i += 1;
        else
            break;
    }
    return steps >= 11 ? HandMatch::endingAt(i) : HandMatch::noMatch();
}

IBANDetector::IBANDetector() : IBANDetector(u"rules.iban", {EntityCategory::iban}, defaultPattern()) {}

IBANDetector::IBANDetector(std::u16string identifier, CategorySet categories, Pattern pattern)
    : RuleDetector(std::move(identifier), categories), pattern_(std::move(pattern)) {}

namespace {

// Whether two ASCII capitals followed by two units that may be digits occur: every candidate
// begins so.
bool mayHoldCountryAndCheckDigits(std::u16string_view text) {
    const auto upper = [](char16_t c) { return c >= u'A' && c <= u'Z'; };
    const auto digit = [](char16_t c) { return (c >= u'0' && c <= u'9') || c >= 0x80; };
    for (std::size_t i = 0; i + 3 < text.size(); ++i)
        if (upper(text[i]) && upper(text[i + 1]) && digit(text[i + 2]) && digit(text[i + 3])) return true;
    return false;
}

bool isIBANSeparator(char16_t c) { return c == u' ' || c == u'\n' || c == u'\r'; }

bool isAlphanumericUnit(char16_t c) {
    return !unicode::isSurrogate(c) &&
           (unicode::isAlphabeticCategory(c) || unicode::isMark(c) || unicode::isNumberCategory(c));
}

}  // namespace

std::vector<Detection> IBANDetector::detect(std::u16string_view text) const {
    std::vector<Detection> out;
    if (text.size() < 15) return out;
    // Fifteen characters at least, with two ASCII check digits.
    if (asciiDigitCount(text) < 2) return out;
    if (!guided::mayMatch(mayHoldCountryAndCheckDigits(text))) return out;
    std::optional<Pattern::Matcher> made;
    const bool builtIn = &pattern_.expression() == &defaultPattern().expression();
    Span range;
    // The first match at or after `from`. The built-in pattern is tried only where a word starts with
    // two ASCII capitals and two units that may be digits, as each of its matches does.
    const auto findFrom = [&](std::size_t from) {
        if (!builtIn || guided::plainSearch()) {
            if (!made) made.emplace(pattern_.matcher(text));
            if (!made->find(from)) return false;
            range = made->range();
            return true;
        }
        const auto upper = [](char16_t c) { return c >= u'A' && c <= u'Z'; };
        const auto digit = [](char16_t c) { return (c >= u'0' && c <= u'9') || c >= 0x80; };
        for (std::size_t p = from; p + 3 < text.size(); ++p) {
            if (!upper(text[p]) || !upper(text[p + 1]) || !digit(text[p + 2]) || !digit(text[p + 3]) ||
                !guided::mayBeWordStart(text, p))
                continue;
            const guided::HandMatch found = guided::matchAt(pattern_, text, p, made, candidateAt);
            if (found.kind != guided::HandMatch::match) continue;
            range = Span{static_cast<std::int64_t>(p), static_cast<std::int64_t>(found.end - p)};
            return true;
        }
        return false;
    };
    std::size_t from = 0;
    // The pattern has no end of its own: the country's length decides where an IBAN ends, and the
    // search goes on right after it, so an IBAN written straight after another one is found too.
    while (from < text.size() && findFrom(from)) {
        const auto start = static_cast<std::size_t>(range.location);
        from = start + 1;  // a rejected candidate may hide an IBAN that starts inside it
        const std::u16string_view candidate = text.substr(start, static_cast<std::size_t>(range.length));
        if (candidate.size() < 2) continue;
        const auto length = Validators::ibanLength(candidate.substr(0, 2));
        if (!length) continue;
        int counted = 0;
        std::size_t k = 0;
        while (k < candidate.size() && counted < *length) {
            if (!isIBANSeparator(candidate[k])) ++counted;
            ++k;
        }
        if (counted < *length) continue;
        const std::size_t after = start + k;
        if (after < text.size() && isAlphanumericUnit(text[after])) continue;
        const std::u16string_view iban = text.substr(start, k);
        if (!Validators::isValidIBAN(iban)) continue;
        const Span span{range.location, static_cast<std::int64_t>(k)};
        out.push_back(Detection::fromSpan(span, text, EntityCategory::iban, 0.98, DetectionStrength::validated,
                                          identifier_,
                                          u"IBAN (" + std::u16string(candidate.substr(0, 2)) + u")"));
        from = after;
    }
    return out;
}

}  // namespace tarnwick
