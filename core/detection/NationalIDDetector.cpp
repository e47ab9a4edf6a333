#include "core/detection/NationalIDDetector.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <limits>
#include <utility>

#include "core/detection/GuidedSearch.hpp"
#include "core/detection/LabelWindow.hpp"
#include "core/detection/NationalIDChecks.hpp"
#include "core/document/Unicode.hpp"

namespace tarnwick {

namespace {

// A label of the given words, then a few non-word characters and at most three words before the number.
Pattern label(std::u16string_view words) {
    return Pattern(u"(?i)(?:" + std::u16string(words) + uR"()\W{0,20}(?:\w+\W{1,3}){0,3}$)");
}

bool isValidCanadianSIN(std::u16string_view text) {
    const auto d = Validators::digits(text);
    return d.size() == 9 && d.front() != 8 && Validators::luhn(d);
}

bool isValidAadhaar(std::u16string_view text) {
    const auto d = Validators::digits(text);
    return d.size() == 12 && d.front() >= 2 && Validators::verhoeff(text);
}

using guided::isAsciiDigitUnit;
using guided::isAsciiUpperUnit;

// At least `count` units from `at` that may be digits, no digit before.
template <std::size_t count>
bool mayStartDigits(std::u16string_view text, std::size_t at) {
    if (!guided::mayStartDigitRun(text, at) || at + count > text.size()) return false;
    for (std::size_t k = at + 1; k < at + count; ++k)
        if (!guided::mayBeDigit(text, k)) return false;
    return true;
}

// `count` units from `from` that may all be digits.
bool mayBeDigits(std::u16string_view text, std::size_t from, std::size_t count) {
    if (from + count > text.size()) return false;
    for (std::size_t k = from; k < from + count; ++k)
        if (!guided::mayBeDigit(text, k)) return false;
    return true;
}

// The units from `at` that are ASCII digits, up to the first other unit (or the end).
std::size_t asciiDigitsFrom(std::u16string_view text, std::size_t at) {
    std::size_t k = at;
    while (k < text.size() && isAsciiDigitUnit(text[k])) ++k;
    return k - at;
}

// The unit at `at` may be one the class holds: it is ASCII and in the class, or beyond ASCII,
// where the pattern decides.
template <typename InClass>
bool mayBe(std::u16string_view text, std::size_t at, InClass inClass) {
    return at < text.size() && (text[at] >= 0x80 || inClass(text[at]));
}

// Six or eight digits no digit or '-' precedes, '-' or '+', then four digits. With ASCII digits the
// run from `at` is the six or eight (a further digit would have to be the separator).
bool mayStartSwedishID(std::u16string_view text, std::size_t at) {
    if (!mayStartDigits<6>(text, at)) return false;
    const std::size_t run = asciiDigitsFrom(text, at);
    const std::size_t separator = at + run;
    if (separator < text.size() && text[separator] >= 0x80) return true;
    if ((run != 6 && run != 8) || separator >= text.size()) return false;
    if (text[separator] != u'-' && text[separator] != u'+') return false;
    return mayBeDigits(text, separator + 1, 4);
}

// Six digits, a century sign, three digits and a check character; the six are a whole run of
// ASCII digits, as the century sign is no digit.
bool mayStartFinnishID(std::u16string_view text, std::size_t at) {
    if (!guided::mayStartWord(text, at) || !mayStartDigits<6>(text, at)) return false;
    const std::size_t run = asciiDigitsFrom(text, at);
    if (at + run < text.size() && text[at + run] >= 0x80) return true;
    if (run != 6) return false;
    const auto isCentury = [](char16_t c) {
        return c == u'+' || c == u'-' || (c >= u'A' && c <= u'F') || (c >= u'U' && c <= u'Y');
    };
    const auto isCheck = [](char16_t c) { return isAsciiDigitUnit(c) || (c >= u'A' && c <= u'Y'); };
    return mayBe(text, at + 6, isCentury) && mayBeDigits(text, at + 7, 3) && mayBe(text, at + 10, isCheck);
}

// Two capitals at a word start, maybe a space, then two digits.
bool mayStartTwoCapitals(std::u16string_view text, std::size_t at) {
    if (at + 1 >= text.size() || !isAsciiUpperUnit(text[at]) || !isAsciiUpperUnit(text[at + 1]) ||
        !guided::mayStartWord(text, at))
        return false;
    const std::size_t digits = at + 2 < text.size() && text[at + 2] == u' ' ? at + 3 : at + 2;
    return mayBeDigits(text, digits, 2);
}

// Eight digits, or X, Y or Z and seven digits.
bool mayStartSpanishID(std::u16string_view text, std::size_t at) {
    if (!guided::mayStartWord(text, at)) return false;
    const char16_t c = text[at];
    return (c == u'X' || c == u'Y' || c == u'Z') ? mayBeDigits(text, at + 1, 7) : mayBeDigits(text, at, 8);
}

// Every unit of the code is an ASCII capital or digit of a fixed set, so all sixteen are tested.
bool mayStartCodiceFiscale(std::u16string_view text, std::size_t at) {
    if (at + 16 > text.size() || !guided::mayStartWord(text, at)) return false;
    // L (letter), N (digit or its letter stand-in L, M, N, P-V), M (month letter).
    static constexpr std::u16string_view layout = u"LLLLLLNNMNNLNNNL";
    for (std::size_t k = 0; k < layout.size(); ++k) {
        const char16_t c = text[at + k];
        bool fits = false;
        switch (layout[k]) {
            case u'L': fits = isAsciiUpperUnit(c); break;
            case u'N': fits = isAsciiDigitUnit(c) || c == u'L' || c == u'M' || c == u'N' || (c >= u'P' && c <= u'V'); break;
            default:
                fits = (c >= u'A' && c <= u'E') || c == u'H' || c == u'L' || c == u'M' || c == u'P' ||
                       (c >= u'R' && c <= u'T');
        }
        if (!fits) return false;
    }
    return true;
}

// 1 or 2, maybe a space, then two digits; and fifteen digits in all (the department may be "2A"
// or "2B"), with single spaces between the groups: a run of digits, spaces, A and B holds them.
bool mayStartNIR(std::u16string_view text, std::size_t at) {
    if ((text[at] != u'1' && text[at] != u'2') || !guided::mayStartWord(text, at)) return false;
    const std::size_t next = at + 1 < text.size() && text[at + 1] == u' ' ? at + 2 : at + 1;
    if (!mayBeDigits(text, next, 2)) return false;
    std::size_t units = 0;
    for (std::size_t i = at; i < text.size() && units < 15; ++i) {
        const char16_t c = text[i];
        if (c >= 0x80) return true;
        if (c == u' ') continue;
        if (!isAsciiDigitUnit(c) && c != u'A' && c != u'B') return false;
        ++units;
    }
    return units >= 15;
}

bool mayStartAadhaar(std::u16string_view text, std::size_t at) {
    return text[at] >= u'2' && text[at] <= u'9' && mayStartDigits<4>(text, at);
}

using DigitRuns = std::vector<std::pair<std::size_t, std::size_t>>;

// Patterns of `total` digits bounded by no digit on either side, split into groups by one
// separator out of `separators` after the digit counts in `breaks` (after each of them when
// `everyBreak`, else after any of them): the starts of the consecutive digit runs that can be
// such a number.
template <int total, const char16_t* separators, bool everyBreak, int... breaks>
void groupStarts(std::u16string_view text, const DigitRuns& runs, std::vector<std::size_t>& starts) {
    constexpr int breakCount = sizeof...(breaks);
    const auto isBreak = [](std::size_t at) { return ((at == static_cast<std::size_t>(breaks)) || ... || false); };
    const std::u16string_view seps(separators);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        std::size_t sum = 0;
        int breaksTaken = 0;
        for (std::size_t j = i; j < runs.size(); ++j) {
            if (j > i) {
                const std::size_t gap = runs[j - 1].first + runs[j - 1].second;
                if (runs[j].first != gap + 1 || seps.find(text[gap]) == std::u16string_view::npos || !isBreak(sum))
                    break;
                ++breaksTaken;
            }
            sum += runs[j].second;
            if (sum >= static_cast<std::size_t>(total)) {
                if (sum == static_cast<std::size_t>(total) && (!everyBreak || breaksTaken == breakCount))
                    starts.push_back(runs[i].first);
                break;
            }
        }
    }
}

constexpr char16_t kSpaceOrHyphen[] = u" -";
constexpr char16_t kSpace[] = u" ";
constexpr char16_t kDot[] = u".";
constexpr char16_t kDotOrHyphen[] = u".-";
constexpr char16_t kNone[] = u"";

std::vector<NationalIDDetector::Rule> makeStandardRules() {
    using Rule = NationalIDDetector::Rule;
    const std::u16string ssn = u"US Social Security number";
    std::vector<Rule> rules = {
        Rule{ssn, Pattern(uR"((?<![\d\-])\d{3}([\- ])\d{2}\1\d{4}(?![\d\-]))"), Validators::isValidSSN,
             label(uR"(\bssn\b|social\s+security|\bss#|\bsocsec)"), false, 0.85, 0.97},
        Rule{ssn, Pattern(uR"((?<!\d)\d{9}(?!\d))"), Validators::isValidSSN,
             label(uR"(\bssn\b|social\s+security)"), true, 0.9, 0.9},
        Rule{u"UK National Insurance number",
             Pattern(uR"(\b[A-CEGHJ-PR-TW-Z][A-CEGHJ-NPR-TW-Z] ?\d{2} ?\d{2} ?\d{2} ?[A-D]\b)"),
             Validators::isValidUKNationalInsurance,
             label(uR"(\bnino\b|national\s+insurance|\bni\b)"), false, 0.9, 0.97},
        Rule{u"UK NHS number", Pattern(uR"((?<![\d\-])\d{3}([ \-]?)\d{3}\1\d{4}(?![\d\-]))"), Validators::isValidNHS,
             label(uR"(\bnhs\b|nhs\s+(?:no|number)|health\s+number)"), false, 0.6, 0.95},
        Rule{u"Canadian Social Insurance number", Pattern(uR"((?<![\d\-])\d{3}([ \-])\d{3}\1\d{3}(?![\d\-]))"),
             isValidCanadianSIN, label(uR"(\bsin\b|social\s+insurance|\bnas\b)"), true, 0.9,
             0.95},
        Rule{u"Polish PESEL", Pattern(uR"((?<!\d)\d{11}(?!\d))"), Validators::isValidPESEL,
             label(uR"(\bpesel\b)"), false, 0.85, 0.98},
        Rule{u"Spanish DNI/NIE", Pattern(uR"(\b(?:\d{8}|[XYZ]\d{7})[ \-]?[A-Z]\b)"), Validators::isValidSpanishID,
             label(uR"(\bdni\b|\bnie\b|\bnif\b)"), false, 0.92, 0.98},
        Rule{u"Italian codice fiscale",
             Pattern(uR"(\b[A-Z]{6}[0-9LMNP-V]{2}[A-EHLMPR-T][0-9LMNP-V]{2}[A-Z][0-9LMNP-V]{3}[A-Z]\b)"),
             Validators::isValidCodiceFiscale, std::nullopt, false, 0.97, 0.97, /*needsAsciiDigit=*/false},
        Rule{u"French social security number (NIR)",
             Pattern(uR"(\b[12] ?\d{2} ?\d{2} ?(?:\d{2}|2[AB]) ?\d{3} ?\d{3} ?\d{2}\b)"), Validators::isValidNIR,
             label(uR"(s[ée]curit[ée]\s+sociale|\bnir\b|\binsee\b)"), false, 0.9, 0.98},
        Rule{u"Swedish personnummer", Pattern(uR"((?<![\d\-])(?:\d{2})?\d{6}[\-+]\d{4}(?![\d\-]))"),
             Validators::isValidPersonnummer, label(uR"(personnummer|samordningsnummer)"), false,
             0.8, 0.97},
        Rule{u"Finnish personal identity code", Pattern(uR"(\b\d{6}[+\-A-FU-Y]\d{3}[0-9A-Y]\b)"),
             Validators::isValidFinnishID, std::nullopt, false, 0.95, 0.95},
        Rule{u"Indian Aadhaar number", Pattern(uR"((?<![\d\-])[2-9]\d{3}([ \-]?)\d{4}\1\d{4}(?![\d\-]))"),
             isValidAadhaar, label(uR"(aadhaa?r|\buid\b)"), false, 0.7, 0.97},
        Rule{u"Dutch BSN", Pattern(uR"((?<![\d\-.])\d{4}\.?\d{2}\.?\d{3}(?![\d\-.]))"), Validators::isValidBSN,
             label(uR"(\bbsn\b|burgerservicenummer|sofi)"), true, 0.95, 0.95},
        Rule{u"Australian Tax File Number", Pattern(uR"((?<![\d\-])\d{3} ?\d{3} ?\d{3}(?![\d\-]))"),
             Validators::isValidTFN, label(uR"(\btfn\b|tax\s+file\s+number)"), true, 0.95, 0.95},
        Rule{u"Brazilian CPF", Pattern(uR"((?<![\d.\-])\d{3}\.\d{3}\.\d{3}-\d{2}(?![\d.\-]))"), Validators::isValidCPF,
             label(uR"(\bcpf\b)"), false, 0.95, 0.98},
    };
    // Where each rule's pattern can start, in table order.
    // Units of a supplementary digit are all non-ASCII, so n digits cover at least n such units.
    const decltype(Rule::mayStart) starts[] = {
        mayStartDigits<3>, mayStartDigits<9>, mayStartTwoCapitals,   mayStartDigits<3>,     mayStartDigits<3>,
        mayStartDigits<11>, mayStartSpanishID, mayStartCodiceFiscale, mayStartNIR,           mayStartSwedishID,
        mayStartFinnishID,  mayStartAadhaar, mayStartDigits<4>,     mayStartDigits<3>,     mayStartDigits<3>,
    };
    static_assert(std::size(starts) == 15);
    // The stretch each rule's match lies in and the digits it holds at least, in table order.
    using D = NationalIDDetector;
    const std::pair<int, int> digits[] = {
        {D::spacedDigits, 9}, {D::digitsOnly, 9},    {D::mixedDigits, 6},  {D::spacedDigits, 10}, {D::spacedDigits, 9},
        {D::digitsOnly, 11},  {D::mixedDigits, 7},   {D::digitsOnly, 0},   {D::mixedDigits, 14},  {D::mixedDigits, 10},
        {D::mixedDigits, 9},  {D::spacedDigits, 12}, {D::mixedDigits, 9},  {D::spacedDigits, 9}, {D::mixedDigits, 11},
    };
    static_assert(std::size(digits) == 15);
    // The longest run of "\d" each rule's pattern asks for, in table order.
    const int runs[] = {4, 9, 2, 4, 3, 11, 7, 0, 3, 6, 6, 4, 4, 3, 3};
    static_assert(std::size(runs) == 15);
    for (std::size_t i = 0; i < rules.size() && i < std::size(starts); ++i) {
        rules[i].mayStart = starts[i];
        // All but the capital-first ones (UK NI, Spanish, Italian) begin with a digit no digit precedes.
        rules[i].startsRun = i != 2 && i != 6 && i != 7;
        rules[i].stretch = digits[i].first;
        rules[i].minDigits = digits[i].second;
        rules[i].minRun = runs[i];
    }
    // Where each label can begin, in table order (none for the rules without a label).
    static const guided::AsciiKeywords ssnLabel{u"ss", u"so"}, niLabel{u"ni", u"national"},
        nhsLabel{u"nhs", u"health"}, sinLabel{u"sin", u"social", u"nas"}, peselLabel{u"pesel"},
        dniLabel{u"dni", u"ni"}, nirLabel{u"s", u"nir", u"insee"},
        swedishLabel{u"personnummer", u"samordningsnummer"}, aadhaarLabel{u"aadha", u"uid"},
        bsnLabel{u"bsn", u"burgerservicenummer", u"sofi"}, tfnLabel{u"tfn", u"tax"}, cpfLabel{u"cpf"};
    const guided::AsciiKeywords* const labelStarts[] = {
        &ssnLabel, &ssnLabel, &niLabel,     &nhsLabel,     &sinLabel,  &peselLabel, &dniLabel, nullptr,
        &nirLabel, &swedishLabel, nullptr, &aadhaarLabel, &bsnLabel, &tfnLabel, &cpfLabel,
    };
    static_assert(std::size(labelStarts) == 15);
    for (std::size_t i = 0; i < rules.size(); ++i) rules[i].labelStarts = labelStarts[i];
    // The UK number begins with two capitals, the Spanish one ends with one, and the Italian code is
    // sixteen capitals and digits: texts without such capitals, as phone numbers and dates are, skip them.
    rules[2].capitals = 2;
    rules[6].capitals = 1;
    rules[7].minCodeRun = 16;
    // The rules whose numbers are whole runs of digits split by separators at fixed places.
    rules[0].groupStarts = groupStarts<9, kSpaceOrHyphen, true, 3, 5>;
    rules[1].groupStarts = groupStarts<9, kNone, true>;
    rules[3].groupStarts = groupStarts<10, kSpaceOrHyphen, false, 3, 6>;
    rules[4].groupStarts = groupStarts<9, kSpaceOrHyphen, true, 3, 6>;
    rules[5].groupStarts = groupStarts<11, kNone, true>;
    rules[11].groupStarts = groupStarts<12, kSpaceOrHyphen, false, 4, 8>;
    rules[12].groupStarts = groupStarts<9, kDot, false, 4, 6>;
    rules[13].groupStarts = groupStarts<9, kSpace, false, 3, 6>;
    rules[14].groupStarts = groupStarts<11, kDotOrHyphen, true, 3, 6, 9>;
    return rules;
}

}  // namespace

NationalIDDetector::NationalIDDetector() : RuleDetector(u"rules.nationalID", {EntityCategory::nationalID}) {
    static const std::vector<Rule> standard = makeStandardRules();
    rules_ = standard;
    digitFreeCodeRun_ = std::numeric_limits<int>::max();
    for (const Rule& rule : rules_)
        if (!rule.needsAsciiDigit) digitFreeCodeRun_ = std::min(digitFreeCodeRun_, rule.minCodeRun);
}

namespace {

// The positions and runs a text's search gathers, kept by each thread for its next text: most texts
// are short cells, and fresh lists would be allocated and grown for each of them.
struct Gathered {
    std::vector<std::size_t> marks;
    std::vector<std::size_t> runMarks;
    DigitRuns runs;
    std::vector<std::size_t> fitting;

    // Lists grown by a long text are not kept for the short ones after it.
    void release() {
        static constexpr std::size_t kept = 4096;
        for (auto* list : {&marks, &runMarks, &fitting})
            if (list->capacity() > kept) std::vector<std::size_t>().swap(*list);
        if (runs.capacity() > kept) DigitRuns().swap(runs);
    }
};

// ASCII units for the stretches: which kinds each may stand in (bits 0 to 2), and whether it is a
// digit (bit 3) or a capital (bit 4). Lower-case letters and most punctuation stand in none.
constexpr std::array<std::uint8_t, 128> kStretchUnits = [] {
    std::array<std::uint8_t, 128> table{};
    for (char16_t c = u'0'; c <= u'9'; ++c) table[c] = 0b01111;
    for (char16_t c = u'A'; c <= u'Z'; ++c) table[c] = 0b10100;
    for (char16_t c : {u' ', u'-'}) table[c] = 0b00110;
    for (char16_t c : {u'.', u'+'}) table[c] = 0b00100;
    return table;
}();

// The rule's label ends right before `at`: tried only where one of its beginnings stands, when
// the rule has its built-in label.
bool labelled(const NationalIDDetector::Rule& rule, std::u16string_view text, std::size_t at) {
    const std::size_t window = NationalIDDetector::labelWindow;
    if (!rule.labelStarts) return labelBefore(*rule.keyword, text, at, window);
    const guided::AsciiKeywords& starts = *rule.labelStarts;
    return labelBefore(*rule.keyword, text, at, window, [&starts](std::u16string_view w, std::size_t k) {
        return starts.mayBeginWith(w[k]) && starts.mayBeginAt(w, k);
    });
}

}  // namespace

std::vector<Detection> NationalIDDetector::detect(std::u16string_view text) const {
    std::vector<Detection> out;
    if (text.empty()) return out;
    thread_local Gathered gathered;
    struct Release {
        Gathered& g;
        ~Release() { g.release(); }
    } release{gathered};
    // Every start test asks for an ASCII digit or capital, or a non-ASCII unit, where a match starts.
    std::vector<std::size_t>& marks = gathered.marks;
    marks.clear();
    // Of those, where a run of ASCII digits begins or a non-ASCII unit stands; made on first use.
    std::vector<std::size_t>& runMarks = gathered.runMarks;
    runMarks.clear();
    bool runMarksMade = false;
    // The most digits in one stretch of each kind.
    int most[3] = {0, 0, 0};
    int current[3] = {0, 0, 0};
    // "\d" matches only 0-9 here unless a digit of another script (or a unit of a pair) occurs.
    bool asciiDigits = true;
    DigitRuns& runs = gathered.runs;
    runs.clear();
    std::vector<std::size_t>& fitting = gathered.fitting;
    // The capitals seen (0, 1, or 2 once two stood side by side) and the longest run of ASCII
    // capitals and digits.
    int capitals = 0;
    int codeRun = 0;
    int mostCodeRun = 0;
    bool capitalBefore = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        // A unit beyond ASCII counts as a digit of every kind.
        std::uint8_t unit = 0b01111;
        if (c < 0x80) {
            unit = kStretchUnits[c];
            if (unit == 0) {
                // Most units: no digit, capital or separator, so every stretch ends here.
                current[0] = current[1] = current[2] = 0;
                codeRun = 0;
                capitalBefore = false;
                continue;
            }
            if (unit & 0b01000) {
                if (i > 0 && isAsciiDigitUnit(text[i - 1]))
                    ++runs.back().second;
                else
                    runs.emplace_back(i, 1);
            }
            const bool capital = (unit & 0b10000) != 0;
            if (capital) capitals = std::max(capitals, capitalBefore ? 2 : 1);
            capitalBefore = capital;
            codeRun = (unit & 0b11000) ? codeRun + 1 : 0;
            mostCodeRun = std::max(mostCodeRun, codeRun);
        } else {
            codeRun = 0;
            capitalBefore = false;
            if (asciiDigits && (unicode::isSurrogate(c) || unicode::isDecimalDigit(c))) asciiDigits = false;
        }
        if (unit & 0b11000) marks.push_back(i);
        // Only a digit adds to a stretch, so only then can a stretch become the longest; any other
        // unit keeps the stretches it may stand in and ends the rest.
        if (unit & 0b01000) {
            for (int k = 0; k < 3; ++k) {
                current[k] = ((unit >> k) & 1) ? current[k] + 1 : 0;
                most[k] = std::max(most[k], current[k]);
            }
        } else {
            for (int k = 0; k < 3; ++k)
                if (!((unit >> k) & 1)) current[k] = 0;
        }
    }
    const bool hasAsciiDigit = !runs.empty();
    // Most cells of a table hold no ASCII digit: then hardly a rule is worth a look.
    if (!guided::mayMatch(hasAsciiDigit || mostCodeRun >= digitFreeCodeRun_)) return out;
    for (const Rule& rule : rules_) {
        if (rule.needsAsciiDigit && !hasAsciiDigit) continue;
        if (rule.minDigits > 0 && rule.stretch >= 0 && rule.stretch < 3 &&
            !guided::mayMatch(most[rule.stretch] >= rule.minDigits))
            continue;
        if (!guided::mayMatch(most[digitsOnly] >= rule.minRun && capitals >= rule.capitals &&
                              mostCodeRun >= rule.minCodeRun))
            continue;
        const bool grouped = asciiDigits && rule.groupStarts;
        if (grouped) {
            fitting.clear();
            rule.groupStarts(text, runs, fitting);
            if (!guided::mayMatch(!fitting.empty())) continue;
        }
        const auto visit = [&](const Pattern::Matcher& matcher) {
            const Span span = matcher.range();
            const std::u16string_view candidate = matcher.text();
            if (!rule.validate || !rule.validate(candidate)) return;
            double confidence = 0;
            DetectionStrength strength = DetectionStrength::pattern;
            if (rule.keyword && labelled(rule, text, static_cast<std::size_t>(span.location))) {
                confidence = rule.confidenceWithKeyword;
                strength = DetectionStrength::validated;
            } else {
                if (rule.requiresKeyword) return;
                confidence = rule.confidence;
                strength = confidence >= 0.9 ? DetectionStrength::validated : DetectionStrength::pattern;
            }
            out.push_back(Detection{.span = span,
                                    .text = candidate,
                                    .confidence = confidence,
                                    .source = identifier_,
                                    .detail = rule.detail,
                                    .category = EntityCategory::nationalID,
                                    .strength = strength});
        };
        if (rule.mayStart && !grouped && rule.startsRun && !runMarksMade) {
            runMarks.reserve(marks.size());
            for (const std::size_t at : marks)
                if (text[at] >= 0x80 || (isAsciiDigitUnit(text[at]) && (at == 0 || !isAsciiDigitUnit(text[at - 1]))))
                    runMarks.push_back(at);
            runMarksMade = true;
        }
        if (rule.mayStart)
            guided::forEachMatchAmong(rule.pattern, text, grouped ? fitting : rule.startsRun ? runMarks : marks,
                                      rule.mayStart, visit);
        else
            guided::forEachPlainMatch(rule.pattern, text, visit);
    }
    return out;
}

}  // namespace tarnwick
