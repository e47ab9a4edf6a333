#include "core/detection/CompanyIDDetector.hpp"

#include <algorithm>
#include <array>

#include "core/detection/CompanyIDChecks.hpp"
#include "core/detection/GuidedSearch.hpp"
#include "core/detection/OrganizationDetector.hpp"
#include "core/detection/Validators.hpp"
#include "core/document/Unicode.hpp"

namespace tarnwick {

namespace {

const Pattern& vatPattern() {
    static const Pattern p(
        uR"re((?<![\p{L}\p{N}])(AT|BE|BG|CY|CZ|DE|DK|EE|EL|ES|FI|FR|GB|HR|HU|IE|IT|LT|LU|LV|MT|NL|PL|PT|RO|SE|SI|SK|XI)[ \t]?([0-9A-Z](?:[ .\-]?[0-9A-Z]){7,13})(?![\p{L}\p{N}]))re");
    return p;
}

// Anchored with \z: "$" would also accept a label that a line break separates from the number.
// Letter sets are kept out of case-insensitive parts: closing \p{L} over case costs a pass over
// all of Unicode when compiling and adds only U+0345.
const Pattern& vatKeywordPattern() {
    static const Pattern p(
        uR"re((?i:\bvat|\btva|\bmwst|\bust\.?[ \-]?id(?:nr)?|\bbtw|\biva|\bmoms|\bnip|\bdic|\btax)\b[\p{L}\u0345 .:#\-]{0,20}\z)re");
    return p;
}

const Pattern& nipPattern() {
    static const Pattern p(
        uR"re((?i)\bNIP(?:[ \t]*UE)?\b[\s.:#]*(?:nr\.?\s*)?(?:PL[ \t]?)?(\d{3}[ \-]?\d{3}[ \-]?\d{2}[ \-]?\d{2}|\d{3}[ \-]?\d{2}[ \-]?\d{2}[ \-]?\d{3})(?!\d))re");
    return p;
}

const Pattern& nipLabelledPattern() {
    static const Pattern p(
        uR"re((?i)\b(?:VAT|Tax)[ \t]*(?:ID|No\.?|number|reg(?:istration)?(?:[ \t]+no\.?)?)?[\s.:#]*(?:PL[ \t]?)?(\d{3}-\d{3}-\d{2}-\d{2}|\d{3}-\d{2}-\d{2}-\d{3})(?!\d))re");
    return p;
}

const Pattern& regonPattern() {
    static const Pattern p(uR"re((?i)\bREGON\b[\s.:#]*(\d{9}(?:\d{5})?|\d{3}[ \-]?\d{3}[ \-]?\d{3})(?!\d))re");
    return p;
}

const Pattern& krsPattern() {
    static const Pattern p(uR"re((?i)\bKRS\b[\s.:#]*(?:nr\.?\s*)?(\d{10})(?!\d))re");
    return p;
}

const Pattern& ukCompanyPattern() {
    static const Pattern p(
        uR"re((?i)\b(?:company[ \t]+(?:registration[ \t]+)?(?:no|number|reg(?:istration)?)\.?|registered[ \t]+(?:in[ \t]+(?-i:[\p{L}\u0345 ]){3,30}?[ \t]+)?(?:under[ \t]+)?(?:company[ \t]+)?(?:no|number)\.?|reg(?:istration)?\.?[ \t]+no\.?|CRN)[\s.:#]*((?:SC|NI|OC|SO|NC|R0|IP|SP|FC|GE|LP|SL)\d{6}|\d{8})\b)re");
    return p;
}

// "EIN" only in capitals: in any case it would be the German article "ein".
const Pattern& einPattern() {
    static const Pattern p(
        uR"re((?i)\b(?:(?-i:EIN)|FEIN|employer[ \t]+identification[ \t]+number|federal[ \t]+tax[ \t]+id)[\s.:#]*(?:no\.?|number)?[\s.:#]*(\d{2}-\d{7})\b)re");
    return p;
}

const Pattern& handelsregisterPattern() {
    static const Pattern p(uR"re(\b(HR[AB][ \t]?\d{3,6}(?:[ \t]?[A-Z]{1,2})?)\b)re");
    return p;
}

bool isGroupSeparator(char16_t c) { return c == u' ' || c == u'-' || c == u'.'; }

// Three units that may be digits: ASCII ones, or any unit beyond ASCII that is a digit or half of a
// pair (the half of a digit beyond the first plane).
bool mayHoldThreeDigits(std::u16string_view text) {
    int digits = 0;
    for (const char16_t c : text) {
        if (c < 0x80) {
            if (guided::isAsciiDigitUnit(c) && ++digits == 3) return true;
        } else if (unicode::isSurrogate(c) || unicode::isDecimalDigit(c)) {
            return true;
        }
    }
    return false;
}

using StartTest = bool (*)(std::u16string_view, std::size_t);

// Two capitals that no letter or number precedes.
bool mayStartCountryCode(std::u16string_view text, std::size_t at) {
    if (at + 1 >= text.size() || !guided::isAsciiUpperUnit(text[at]) || !guided::isAsciiUpperUnit(text[at + 1]))
        return false;
    if (at == 0 || text[at - 1] >= 0x80) return true;
    const char16_t p = text[at - 1];
    return !((p >= u'a' && p <= u'z') || (p >= u'A' && p <= u'Z') || (p >= u'0' && p <= u'9'));
}

template <const guided::AsciiKeywords& (*keywords)()>
bool mayStartLabel(std::u16string_view text, std::size_t at) {
    return keywords().mayBeginWith(text[at]) && guided::mayStartWord(text, at) && keywords().mayBeginAt(text, at);
}

const guided::AsciiKeywords& nipWords() {
    static const guided::AsciiKeywords words{u"nip"};
    return words;
}
const guided::AsciiKeywords& vatOrTaxWords() {
    static const guided::AsciiKeywords words{u"vat", u"tax"};
    return words;
}
const guided::AsciiKeywords& regonWords() {
    static const guided::AsciiKeywords words{u"regon"};
    return words;
}
const guided::AsciiKeywords& krsWords() {
    static const guided::AsciiKeywords words{u"krs"};
    return words;
}
const guided::AsciiKeywords& ukCompanyWords() {
    static const guided::AsciiKeywords words{u"company", u"reg", u"crn"};
    return words;
}
const guided::AsciiKeywords& einWords() {
    static const guided::AsciiKeywords words{u"fein", u"employer", u"federal"};
    return words;
}

// "EIN" counts only in capitals, so the German "ein" starts nothing.
bool mayStartEIN(std::u16string_view text, std::size_t at) {
    if (!guided::mayStartWord(text, at)) return false;
    if (text.substr(at, 3) == u"EIN") return true;
    return einWords().mayBeginAt(text, at);
}

bool mayStartRegister(std::u16string_view text, std::size_t at) {
    return at + 2 < text.size() && text[at] == u'H' && text[at + 1] == u'R' &&
           (text[at + 2] == u'A' || text[at + 2] == u'B') && guided::mayStartWord(text, at);
}

// Each built-in pattern only where it can start (always among the word-start marks); any other plainly.
template <typename Visit>
void forEachMatch(const Pattern& pattern, bool builtIn, StartTest mayStart, std::u16string_view text,
                  const std::vector<std::size_t>& marks, Visit&& visit) {
    if (builtIn)
        guided::forEachMatchAmong(pattern, text, marks, mayStart, visit);
    else
        guided::forEachPlainMatch(pattern, text, visit);
}

}  // namespace

// A country code, perhaps a blank, then steps of a capital or digit (after a blank, full stop or
// hyphen only when one follows it), so the steps are fixed; a failed look-ahead gives the last back.
guided::HandMatch CompanyIDDetector::vatAt(std::u16string_view text, std::size_t at) {
    using guided::HandMatch;
    static constexpr std::u16string_view codes[] = {u"AT", u"BE", u"BG", u"CY", u"CZ", u"DE", u"DK", u"EE", u"EL", u"ES",
                                                    u"FI", u"FR", u"GB", u"HR", u"HU", u"IE", u"IT", u"LT", u"LU", u"LV",
                                                    u"MT", u"NL", u"PL", u"PT", u"RO", u"SE", u"SI", u"SK", u"XI"};
    const std::size_t n = text.size();
    const auto code = [&](std::size_t i) {
        return i < n && (guided::isAsciiUpperUnit(text[i]) || guided::isAsciiDigitUnit(text[i]));
    };
    if (at + 2 > n || std::find(std::begin(codes), std::end(codes), text.substr(at, 2)) == std::end(codes))
        return HandMatch::noMatch();
    if (at > 0 && text[at - 1] >= 0x80) return HandMatch::undecided();
    if (at > 0 && guided::isAsciiWordUnit(text[at - 1]) && text[at - 1] != u'_') return HandMatch::noMatch();
    std::size_t i = at + 2;
    if (i < n && (text[i] == u' ' || text[i] == u'\t')) ++i;
    if (!code(i)) return HandMatch::noMatch();
    std::size_t ends[14];
    std::size_t steps = 0;
    ends[0] = ++i;
    while (steps < 13) {
        if (i < n && (text[i] == u' ' || text[i] == u'.' || text[i] == u'-') && code(i + 1))
            i += 2;
        else if (code(i))
            i += 1;
        else
            break;
        ends[++steps] = i;
    }
    for (; steps >= 7; --steps) {
        const std::size_t e = ends[steps];
        if (e < n && text[e] >= 0x80) return HandMatch::undecided();
        if (e < n && guided::isAsciiWordUnit(text[e]) && text[e] != u'_') continue;
        return HandMatch::endingAt(e);
    }
    return HandMatch::noMatch();
}

CompanyIDDetector::CompanyIDDetector()
    : RuleDetector(u"rules.companyID", {EntityCategory::nationalID}),
      vat_(vatPattern()),
      vatKeyword_(vatKeywordPattern()),
      nip_(nipPattern()),
      nipLabelled_(nipLabelledPattern()),
      regon_(regonPattern()),
      krs_(krsPattern()),
      ukCompany_(ukCompanyPattern()),
      ein_(einPattern()),
      handelsregister_(handelsregisterPattern()) {
    const auto same = [](const Pattern& a, const Pattern& b) { return &a.expression() == &b.expression(); };
    builtIn_ = {same(vat_, vatPattern()),     same(nip_, nipPattern()),           same(nipLabelled_, nipLabelledPattern()),
                same(regon_, regonPattern()), same(krs_, krsPattern()),           same(ukCompany_, ukCompanyPattern()),
                same(ein_, einPattern()),     same(handelsregister_, handelsregisterPattern())};
}

std::vector<Detection> CompanyIDDetector::detect(std::u16string_view text) const {
    std::vector<Detection> list;
    if (text.empty()) return list;
    const auto add = [&](Span span, double confidence, DetectionStrength strength, std::u16string_view detail) {
        list.push_back(Detection::fromSpan(span, text, EntityCategory::nationalID, confidence, strength,
                                           identifier_, std::u16string(detail)));
    };

    // Every number asks for three digits at least, and a VAT number for five ASCII ones: most table
    // cells (names, towns, addresses of mail) hold fewer and are done here.
    if (!guided::mayMatch(mayHoldThreeDigits(text))) return list;

    // The word starts where each label can begin, by the first letters of its words (a unit beyond
    // ASCII may fold to any), and where an ASCII capital stands, as a country code or a register's
    // "HR" begins with one. Kept per thread: most texts are short and this runs for each; what a
    // long one needed is given back at the end.
    enum List { nipList, vatOrTaxList, regonList, krsList, ukCompanyList, einList, capitalList, markList, lists };
    thread_local std::array<std::vector<std::size_t>, lists> scratch;
    auto& starts = scratch;
    for (auto& positions : starts) positions.clear();
    guided::wordStartMarks(text, starts[markList]);
    for (const std::size_t at : starts[markList]) {
        const char16_t c = text[at];
        if (guided::isAsciiUpperUnit(c)) starts[capitalList].push_back(at);
        if (c >= 0x80) {
            for (std::size_t list = 0; list < capitalList; ++list) starts[list].push_back(at);
            continue;
        }
        if (!guided::mayStartWord(text, at)) continue;
        switch (c | 0x20) {
            case u'n': starts[nipList].push_back(at); break;
            case u'v':
            case u't': starts[vatOrTaxList].push_back(at); break;
            case u'r':
                starts[regonList].push_back(at);
                starts[ukCompanyList].push_back(at);
                break;
            case u'k': starts[krsList].push_back(at); break;
            case u'c': starts[ukCompanyList].push_back(at); break;
            case u'e':
            case u'f': starts[einList].push_back(at); break;
            default: break;
        }
    }
    const auto& capitalMarks = starts[capitalList];

    // VAT numbers.
    const auto vatNumber = [&](const Span range) {
        std::size_t start = static_cast<std::size_t>(range.location);
        std::size_t end = static_cast<std::size_t>(range.end());
        while (start < end && isGroupSeparator(text[start])) ++start;
        while (end > start && isGroupSeparator(text[end - 1])) --end;
        const std::u16string_view candidate = text.substr(start, end - start);
        std::size_t numbers = 0;
        unicode::forEachGrapheme(candidate, [&](std::size_t s, std::size_t) {
            if (unicode::isNumeric(unicode::scalarAt(candidate, s))) ++numbers;
            return true;
        });
        if (numbers < 5) return;
        // Stopped at its length limit inside a longer grouped number.
        if (end + 1 < text.size() && isGroupSeparator(text[end]) && !unicode::isSurrogate(text[end + 1]) &&
            unicode::isDecimalDigit(text[end + 1]))
            return;
        if (Validators::isValidIBAN(candidate)) return;
        const std::size_t windowStart = start >= 30 ? start - 30 : 0;
        const bool labelled = vatKeyword_.foundIn(text.substr(windowStart, start - windowStart));
        const Span span{static_cast<std::int64_t>(start), static_cast<std::int64_t>(end - start)};
        switch (Validators::vatChecksum(candidate)) {
            case Validators::VATChecksum::valid:
                add(span, labelled ? 0.98 : 0.93, DetectionStrength::validated, u"VAT number");
                break;
            case Validators::VATChecksum::none:
                if (labelled) add(span, 0.85, DetectionStrength::pattern, u"VAT number");
                break;
            case Validators::VATChecksum::invalid:
                if (labelled)
                    add(span, 0.6, DetectionStrength::pattern, u"VAT number (check digits don't match)");
                break;
        }
    };
    if (builtIn_[vatPass])
        guided::forEachMatchByHand(vat_, text, guided::startsAmong(text, capitalMarks, mayStartCountryCode), vatAt,
                                   vatNumber);
    else
        guided::forEachPlainMatch(vat_, text, [&](const Pattern::Matcher& m) { vatNumber(m.range()); });

    // NIP after its own label, then after a VAT or tax label (only when the check passes).
    forEachMatch(nip_, builtIn_[nipPass], mayStartLabel<nipWords>, text, starts[nipList], [&](const Pattern::Matcher& m) {
        if (!m.participated(1)) return;
        if (Validators::isValidNIP(m.text(1)))
            add(m.range(1), 0.97, DetectionStrength::validated, u"Polish NIP");
        else
            add(m.range(1), 0.6, DetectionStrength::pattern, u"Polish NIP (check digit doesn't match)");
    });
    forEachMatch(nipLabelled_, builtIn_[nipLabelledPass], mayStartLabel<vatOrTaxWords>, text, starts[vatOrTaxList],
                 [&](const Pattern::Matcher& m) {
                     if (m.participated(1) && Validators::isValidNIP(m.text(1)))
                         add(m.range(1), 0.97, DetectionStrength::validated, u"Polish NIP");
                 });

    forEachMatch(regon_, builtIn_[regonPass], mayStartLabel<regonWords>, text, starts[regonList],
                 [&](const Pattern::Matcher& m) {
                     if (!m.participated(1)) return;
                     if (Validators::isValidREGON(m.text(1)))
                         add(m.range(1), 0.97, DetectionStrength::validated, u"Polish REGON");
                     else
                         add(m.range(1), 0.6, DetectionStrength::pattern, u"Polish REGON (check digit doesn't match)");
                 });

    struct Plain {
        const Pattern* pattern;
        bool builtIn;
        StartTest mayStart;
        const std::vector<std::size_t>& starts;
        double confidence;
        std::u16string_view detail;
    };
    const Plain plain[] = {
        {&krs_, builtIn_[krsPass], mayStartLabel<krsWords>, starts[krsList], 0.9, u"Polish KRS number"},
        {&ukCompany_, builtIn_[ukCompanyPass], mayStartLabel<ukCompanyWords>, starts[ukCompanyList], 0.88,
         u"Company registration number"},
        {&ein_, builtIn_[einPass], mayStartEIN, starts[einList], 0.9, u"US EIN"},
        {&handelsregister_, builtIn_[registerPass], mayStartRegister, capitalMarks, 0.85, u"Commercial register number"},
    };
    for (const Plain& pass : plain) {
        forEachMatch(*pass.pattern, pass.builtIn, pass.mayStart, text, pass.starts, [&](const Pattern::Matcher& m) {
            if (m.participated(1)) add(m.range(1), pass.confidence, DetectionStrength::pattern, pass.detail);
        });
    }

    for (auto& positions : starts)
        if (positions.capacity() > 4096) std::vector<std::size_t>().swap(positions);
    return dropContainedDetections(std::move(list));
}

}  // namespace tarnwick
