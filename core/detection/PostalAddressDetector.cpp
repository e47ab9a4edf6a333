#include "core/detection/PostalAddressDetector.hpp"

#include <algorithm>
#include <iterator>
#include <type_traits>

#include "core/detection/GuidedSearch.hpp"
#include "core/document/Unicode.hpp"

namespace tarnwick {

namespace {

using guided::isAsciiUpperUnit;

bool isBlankUnit(char16_t c) { return c == u' ' || c == u'\t'; }

// Made when the program starts: the start test asks it at every word start of every text.
const guided::AsciiKeywords continentalKeywords{
    u"ul.",   u"al.",     u"ulica",  u"aleja", u"os.",   u"pl.",   u"rue",   u"avenue",  u"boulevard", u"bd",
    u"chemin", u"allée",  u"impasse", u"via",  u"viale", u"piazza", u"corso", u"calle",  u"avenida",   u"plaza",
    u"paseo",  u"rua",    u"travessa"};

bool mayStartContinentalStreet(std::u16string_view text, std::size_t at) {
    return continentalKeywords.mayBeginWith(text[at]) && guided::mayStartWord(text, at) &&
           continentalKeywords.mayBeginAt(text, at);
}

// Up to `most` ASCII digits from `at`; where they end, or npos when a non-ASCII unit comes first
// (a digit of another script may go on there).
std::size_t asciiDigitsEnd(std::u16string_view text, std::size_t at, std::size_t most) {
    std::size_t j = at;
    while (j < text.size() && j - at < most && guided::isAsciiDigitUnit(text[j])) ++j;
    if (j < text.size() && text[j] >= 0x80) return std::u16string_view::npos;
    return j;
}

std::size_t blanksEnd(std::u16string_view text, std::size_t j) {
    while (j < text.size() && isBlankUnit(text[j])) ++j;
    return j;
}

// One of the street words at `at`, where no ASCII word character follows it.
bool englishStreetWordAt(std::u16string_view text, std::size_t at) {
    static constexpr std::u16string_view words[] = {
        u"Street", u"St",   u"Avenue",   u"Ave",  u"Road",   u"Rd",      u"Boulevard", u"Blvd",    u"Lane",
        u"Ln",     u"Drive", u"Dr",      u"Court", u"Ct",    u"Way",     u"Place",     u"Pl",      u"Terrace",
        u"Ter",    u"Close", u"Crescent", u"Cres", u"Square", u"Sq",     u"Parkway",   u"Pkwy",    u"Highway",
        u"Hwy",    u"Circle", u"Cir",    u"Gardens", u"Grove", u"Row",   u"Mews",      u"Hill",    u"Walk",
        u"Park"};
    const std::u16string_view rest = text.substr(at);
    for (std::u16string_view word : words) {
        if (!rest.starts_with(word)) continue;
        if (rest.size() == word.size() || rest[word.size()] >= 0x80 || !guided::isAsciiWordUnit(rest[word.size()]))
            return true;
    }
    return false;
}

// A number of up to six digits, perhaps a letter and a comma, blanks, then a capital; and a street
// word at the start of the second to fifth run of units between blanks from there on, as one to
// four words (each such a run) stand before it.
bool mayStartEnglishStreet(std::u16string_view text, std::size_t at) {
    if (!guided::mayStartNumber(text, at)) return false;
    if (text[at] >= 0x80) return true;
    std::size_t j = asciiDigitsEnd(text, at, 6);
    if (j == std::u16string_view::npos) return true;
    if (j < text.size() && ((text[j] >= u'A' && text[j] <= u'Z') || (text[j] >= u'a' && text[j] <= u'z'))) ++j;
    if (j < text.size() && text[j] == u',') ++j;
    if (j >= text.size() || !isBlankUnit(text[j])) return false;
    j = blanksEnd(text, j);
    if (j >= text.size() || !(isAsciiUpperUnit(text[j]) || text[j] >= 0x80)) return false;
    for (int run = 2; run <= 5; ++run) {
        while (j < text.size() && !isBlankUnit(text[j])) ++j;
        j = blanksEnd(text, j);
        if (j >= text.size()) return false;
        if (englishStreetWordAt(text, j)) return true;
    }
    return false;
}

// A number of up to four digits, perhaps "bis" or "ter", perhaps a comma, blanks and a street word.
bool mayStartFrenchStreet(std::u16string_view text, std::size_t at) {
    static const guided::AsciiKeywords suffixes{u"bis", u"ter"};
    static const guided::AsciiKeywords words{u"rue",    u"avenue",  u"boulevard", u"bd",   u"place",
                                             u"chemin", u"allée",   u"impasse",   u"quai", u"route"};
    if (!guided::mayStartNumber(text, at)) return false;
    if (text[at] >= 0x80) return true;
    const std::size_t n = text.size();
    const std::size_t j = asciiDigitsEnd(text, at, 4);
    if (j == std::u16string_view::npos) return true;
    const auto streetWordAfter = [&](std::size_t p) {
        if (p < n && text[p] == u',') ++p;
        const std::size_t k = blanksEnd(text, p);
        return k > p && k < n && words.mayBeginAt(text, k);
    };
    if (streetWordAfter(j)) return true;
    const std::size_t s = j < n && isBlankUnit(text[j]) ? j + 1 : j;
    if (s >= n || !suffixes.mayBeginAt(text, s)) return false;
    for (std::size_t k = s; k < s + 3 && k < n; ++k)
        if (text[k] >= 0x80) return true;
    return streetWordAfter(s + 3);
}

// Two digits, a hyphen, three digits and a blank.
bool mayStartPolishPostcode(std::u16string_view text, std::size_t at) {
    if (!guided::mayStartNumber(text, at)) return false;
    if (text[at] >= 0x80) return true;
    const std::size_t j = asciiDigitsEnd(text, at, 2);
    if (j == std::u16string_view::npos) return true;
    if (j != at + 2 || j >= text.size() || text[j] != u'-') return false;
    const std::size_t k = asciiDigitsEnd(text, j + 1, 3);
    if (k == std::u16string_view::npos) return true;
    return k == j + 4 && k < text.size() && isBlankUnit(text[k]);
}

// A capital, lower-case letters ending with a street word (or "str."), blanks and a digit.
bool mayStartGermanicStreet(std::u16string_view text, std::size_t at) {
    static constexpr std::u16string_view streetWords[] = {
        u"straße", u"strasse", u"weg",  u"gasse", u"platz", u"allee", u"ring", u"damm", u"straat", u"laan",
        u"gracht", u"plein",   u"vej",  u"gade",  u"gatan", u"vägen", u"gata", u"veien", u"gate"};
    const std::size_t n = text.size();
    if (!guided::mayStartWord(text, at)) return false;
    std::size_t j = at + 1;
    if (text[at] >= 0x80) {
        std::size_t length = 1;
        if (!unicode::isUppercaseLetter(unicode::scalarAt(text, at, &length))) return false;
        j = at + length;
    } else if (!isAsciiUpperUnit(text[at])) {
        return false;
    }
    const std::size_t first = j;
    while (j < n) {
        const char16_t u = text[j];
        if ((u >= u'a' && u <= u'z') || u == u'-') {
            ++j;
            continue;
        }
        if (u < 0x80) break;
        std::size_t length = 1;
        if (!unicode::isLowercaseLetter(unicode::scalarAt(text, j, &length))) break;
        j += length;
    }
    // The letters take at least one unit before the street word, which ends them. Blanks and a
    // digit must follow (after a full stop for "str."); most capitalised words fail there, so that
    // is asked before the street words.
    const std::u16string_view letters = text.substr(first, j - first);
    const bool dot = j < n && text[j] == u'.';
    std::size_t k = dot ? j + 1 : j;
    if (k >= n || !isBlankUnit(text[k])) return false;
    while (k < n && isBlankUnit(text[k])) ++k;
    if (!guided::mayBeDigit(text, k)) return false;
    const auto endsWithStreetWord = [&](std::u16string_view word) {
        return letters.size() > word.size() && letters.substr(letters.size() - word.size()) == word;
    };
    if (dot) return endsWithStreetWord(u"str");
    return std::any_of(std::begin(streetWords), std::end(streetWords), endsWithStreetWord);
}

// A letter that is not I, O, Q, V or X, then a digit, perhaps after a second capital; or "GIR".
bool mayStartUKPostcode(std::u16string_view text, std::size_t at) {
    if (!isAsciiUpperUnit(text[at]) || !guided::mayStartWord(text, at)) return false;
    if (text.substr(at, 3) == u"GIR") return true;
    return guided::mayBeDigit(text, at + 1) ||
           (at + 1 < text.size() && isAsciiUpperUnit(text[at + 1]) && guided::mayBeDigit(text, at + 2));
}

bool mayStartUSStateZip(std::u16string_view text, std::size_t at) {
    return at + 2 < text.size() && isAsciiUpperUnit(text[at]) && isAsciiUpperUnit(text[at + 1]) &&
           isBlankUnit(text[at + 2]) && guided::mayBeWordStart(text, at);
}

}  // namespace

const Pattern& PostalAddressDetector::defaultEnglishStreet() {
    static const Pattern pattern(
        uR"re(\b\d{1,6}[A-Za-z]?,?[ \t]+(?:[\p{Lu}][\p{L}'.\-]*[ \t]+){1,4}(?:Street|St|Avenue|Ave|Road|Rd|Boulevard|Blvd|Lane|Ln|Drive|Dr|Court|Ct|Way|Place|Pl|Terrace|Ter|Close|Crescent|Cres|Square|Sq|Parkway|Pkwy|Highway|Hwy|Circle|Cir|Gardens|Grove|Row|Mews|Hill|Walk|Park)\b\.?(?:,?[ \t]*(?:Apt|Apartment|Suite|Ste|Unit|Flat|#)\.?[ \t]*[\w\-]+)?)re");
    return pattern;
}

// Only the street words are matched in any case: a case-insensitive letter set costs a closure
// over all of Unicode to compile, so the sets spell out what that closure adds (U+0345 to the
// letters; long s and the Kelvin sign to a-z).
const Pattern& PostalAddressDetector::defaultContinentalStreet() {
    static const Pattern pattern(
        uR"re(\b(?i:ul\.|al\.|ulica|aleja|os\.|pl\.|rue|avenue|boulevard|bd|chemin|allée|impasse|via|viale|piazza|corso|calle|avenida|plaza|paseo|rua|travessa)[ \t]+[\p{L}\u0345'.\-]+(?:[ \t]+[\p{L}\u0345'.\-]+){0,4}?[ \t]+\d{1,5}[a-zA-Z\u017F\u212A]?(?:[ \t]*/[ \t]*\d{1,5}[a-zA-Z\u017F\u212A]?)?\b)re");
    return pattern;
}

const Pattern& PostalAddressDetector::defaultGermanicStreet() {
    static const Pattern pattern(
        uR"re(\b[\p{Lu}][\p{Ll}\-]+(?:straße|strasse|str\.|weg|gasse|platz|allee|ring|damm|straat|laan|gracht|plein|vej|gade|gatan|vägen|gata|veien|gate)[ \t]+\d{1,5}[a-zA-Z]?\b)re");
    return pattern;
}

const Pattern& PostalAddressDetector::defaultFrenchStreet() {
    static const Pattern pattern(
        uR"re(\b\d{1,4}(?:[ \t]?(?i:bis|ter))?,?[ \t]+(?i:rue|avenue|boulevard|bd|place|chemin|allée|impasse|quai|route)[ \t]+(?i:d[eu']|des|la|le|l')?[ \t]?[\p{L}\u0345'\-]+(?:[ \t]+[\p{L}\u0345'\-]+){0,3})re");
    return pattern;
}

const Pattern& PostalAddressDetector::defaultUKPostcode() {
    static const Pattern pattern(uR"re(\b(?:GIR ?0AA|[A-PR-UWYZ][A-HK-Y]?\d[A-Z\d]? ?\d[ABD-HJLNP-UW-Z]{2})\b)re");
    return pattern;
}

const Pattern& PostalAddressDetector::defaultUSStateZip() {
    static const Pattern pattern(
        uR"re(\b(?:AL|AK|AZ|AR|CA|CO|CT|DE|DC|FL|GA|HI|ID|IL|IN|IA|KS|KY|LA|ME|MD|MA|MI|MN|MS|MO|MT|NE|NV|NH|NJ|NM|NY|NC|ND|OH|OK|OR|PA|RI|SC|SD|TN|TX|UT|VT|VA|WA|WV|WI|WY)[ \t]+\d{5}(?:-\d{4})?\b)re");
    return pattern;
}

const Pattern& PostalAddressDetector::defaultPolishPostcode() {
    static const Pattern pattern(uR"re(\b\d{2}-\d{3}[ \t]+\p{Lu}[\p{Ll}]+(?:[ \t\-]\p{Lu}[\p{Ll}]+)?)re");
    return pattern;
}

// "\b(?:GIR ?0AA|[A-PR-UWYZ][A-HK-Y]?\d[A-Z\d]? ?\d[ABD-HJLNP-UW-Z]{2})\b": the ways through it
// are tried in the engine's order (an optional part taken before it is left out), and the first
// that does not surely fail decides. Only "\d" takes units beyond ASCII, and a word boundary next
// to one depends on what it is: both leave the answer open.
guided::HandMatch PostalAddressDetector::ukPostcodeAt(std::u16string_view text, std::size_t at) {
    using guided::HandMatch;
    enum Step { fails, holds, open };
    const std::size_t n = text.size();
    const auto is = [&](std::size_t i, auto&& member) {
        if (i >= n) return fails;
        if (text[i] >= 0x80) return open;
        return member(text[i]) ? holds : fails;
    };
    const auto letterIs = [&](std::size_t i, auto&& member) {
        return i < n && text[i] < 0x80 && member(text[i]) ? holds : fails;
    };
    const auto digit = [](char16_t c) { return guided::isAsciiDigitUnit(c); };
    const auto letterOrDigit = [](char16_t c) { return guided::isAsciiUpperUnit(c) || guided::isAsciiDigitUnit(c); };
    const auto area = [](char16_t c) {
        return (c >= u'A' && c <= u'P') || (c >= u'R' && c <= u'U') || c == u'W' || c == u'Y' || c == u'Z';
    };
    const auto second = [](char16_t c) { return (c >= u'A' && c <= u'H') || (c >= u'K' && c <= u'Y'); };
    const auto unit = [](char16_t c) {
        return c == u'A' || c == u'B' || (c >= u'D' && c <= u'H') || c == u'J' || c == u'L' || c == u'N' ||
               (c >= u'P' && c <= u'U') || (c >= u'W' && c <= u'Z');
    };
    // After a capital: a boundary unless a word character follows.
    const auto boundaryAt = [&](std::size_t e) {
        if (e >= n) return holds;
        if (text[e] >= 0x80) return open;
        return guided::isAsciiWordUnit(text[e]) ? fails : holds;
    };
    if (at >= n || !area(text[at])) return HandMatch::noMatch();
    if (at > 0 && text[at - 1] >= 0x80) return HandMatch::undecided();
    if (at > 0 && guided::isAsciiWordUnit(text[at - 1])) return HandMatch::noMatch();
    // "GIR ?0AA": letters and a digit of ASCII only.
    if (text.substr(at, 3) == u"GIR") {
        std::size_t i = at + 3;
        if (i < n && text[i] == u' ') ++i;
        if (text.substr(i, 3) == u"0AA") {
            const Step end = boundaryAt(i + 3);
            if (end == holds) return HandMatch::endingAt(i + 3);
            if (end == open) return HandMatch::undecided();
        }
    }
    for (const bool takeSecond : {true, false}) {
        std::size_t i = at + 1;
        if (takeSecond) {
            if (letterIs(i, second) != holds) continue;
            ++i;
        }
        const Step first = is(i, digit);
        if (first == open) return HandMatch::undecided();
        if (first == fails) continue;
        ++i;
        for (const bool takeThird : {true, false}) {
            std::size_t j = i;
            if (takeThird) {
                const Step third = is(j, letterOrDigit);
                if (third == open) return HandMatch::undecided();
                if (third == fails) continue;
                ++j;
            }
            for (const bool takeBlank : {true, false}) {
                std::size_t k = j;
                if (takeBlank) {
                    if (k >= n || text[k] != u' ') continue;
                    ++k;
                }
                const Step inward = is(k, digit);
                if (inward == open) return HandMatch::undecided();
                if (inward == fails || letterIs(k + 1, unit) != holds || letterIs(k + 2, unit) != holds) continue;
                const Step end = boundaryAt(k + 3);
                if (end == open) return HandMatch::undecided();
                if (end == holds) return HandMatch::endingAt(k + 3);
            }
        }
    }
    return HandMatch::noMatch();
}

// Every built-in pattern needs a decimal digit (of any script) and a letter: a text without both,
// such as a phone number or a date, holds no match. A unit beyond ASCII may be a letter.
bool mayHoldDigitAndLetter(std::u16string_view text) {
    bool digit = false, letter = false;
    for (std::size_t i = 0; i < text.size() && !(digit && letter); ++i) {
        const char16_t c = text[i];
        if (c < 0x80) {
            digit = digit || guided::isAsciiDigitUnit(c);
            letter = letter || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
        } else {
            letter = true;
            digit = digit || guided::startsWithDigit(text, i);
        }
    }
    return digit && letter;
}

namespace {

// The positions of the ASCII letters and digits that no ASCII letter or digit precedes, and of the
// units beyond ASCII; and of those, the ones that may be a digit and the ones that may be a capital.
struct WordStarts {
    std::vector<std::size_t> all, digits, capitals;
};

// Found in one pass into lists kept by the thread: growing three new lists for every text cost
// more than finding the places.
const WordStarts& wordStartsOf(std::u16string_view text) {
    thread_local WordStarts starts;
    // A very long text's lists are not kept for the next, short one.
    constexpr std::size_t kKept = std::size_t{1} << 16;
    for (std::vector<std::size_t>* list : {&starts.all, &starts.digits, &starts.capitals}) {
        if (list->capacity() > kKept) std::vector<std::size_t>().swap(*list);
        list->clear();
    }
    bool afterAlnum = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c >= 0x80) {
            starts.all.push_back(i);
            starts.digits.push_back(i);
            starts.capitals.push_back(i);
            afterAlnum = false;
            continue;
        }
        const bool alnum = guided::isAsciiWordUnit(c) && c != u'_';
        if (alnum && !afterAlnum) {
            starts.all.push_back(i);
            if (guided::isAsciiDigitUnit(c))
                starts.digits.push_back(i);
            else if (isAsciiUpperUnit(c))
                starts.capitals.push_back(i);
        }
        afterAlnum = alnum;
    }
    return starts;
}

// Each field's pattern beside the built-in one it replaces, in the order they are searched.
struct FieldPatterns {
    const Pattern* field[7];
    const Pattern* builtIn[7];
};

FieldPatterns fieldPatterns(const PostalAddressDetector::Fields& f) {
    return {{&f.englishStreet, &f.continentalStreet, &f.germanicStreet, &f.frenchStreet, &f.ukPostcode, &f.usStateZip,
             &f.polishPostcode},
            {&PostalAddressDetector::defaultEnglishStreet(), &PostalAddressDetector::defaultContinentalStreet(),
             &PostalAddressDetector::defaultGermanicStreet(), &PostalAddressDetector::defaultFrenchStreet(),
             &PostalAddressDetector::defaultUKPostcode(), &PostalAddressDetector::defaultUSStateZip(),
             &PostalAddressDetector::defaultPolishPostcode()}};
}

// Patterns share their compiled form with the copies made of them.
bool isBuiltIn(const FieldPatterns& p, std::size_t k) { return &p.field[k]->expression() == &p.builtIn[k]->expression(); }

}  // namespace

PostalAddressDetector::PostalAddressDetector(Fields fields) : fields_(std::move(fields)) {
    const FieldPatterns patterns = fieldPatterns(fields_);
    for (std::size_t k = 0; k < 7; ++k) {
        builtIn_[k] = isBuiltIn(patterns, k);
        allBuiltIn_ = allBuiltIn_ && builtIn_[k];
    }
}

std::vector<Detection> PostalAddressDetector::detect(std::u16string_view text) const {
    std::vector<Detection> out;
    if (text.empty()) return out;
    if (allBuiltIn_ && !guided::mayMatch(mayHoldDigitAndLetter(text))) return out;
    const FieldPatterns patterns = fieldPatterns(fields_);

    // Every built-in pattern begins at a word start, most of them with a digit or a capital (or a
    // unit beyond ASCII, which may be one); each start test is asked only at such places.
    const WordStarts& starts = wordStartsOf(text);
    const std::vector<std::size_t>& marks = starts.all;
    const std::vector<std::size_t>& digitMarks = starts.digits;
    const std::vector<std::size_t>& capitalMarks = starts.capitals;
    // The start tests are given as lambdas so that each search inlines its own.
    const auto search = [&](std::size_t k, double confidence, std::u16string_view detail,
                            const std::vector<std::size_t>& starts, auto&& mayStart) {
        const auto add = [&](Span range) {
            out.push_back(Detection::fromSpan(range, text, EntityCategory::address, confidence,
                                              DetectionStrength::pattern, fields_.identifier, std::u16string(detail)));
        };
        const auto visit = [&](const Pattern::Matcher& m) { add(m.range()); };
        if (!builtIn_[k])
            guided::forEachPlainMatch(*patterns.field[k], text, visit);
        else if constexpr (std::is_same_v<std::decay_t<decltype(mayStart)>, std::nullptr_t>)
            guided::forEachMatchByHand(*patterns.field[k], text,
                                       guided::startsAmong(text, starts, mayStartUKPostcode), ukPostcodeAt, add);
        else
            guided::forEachMatchAmong(*patterns.field[k], text, starts, mayStart, visit);
    };
    search(0, 0.8, u"Street address", digitMarks,
           [](std::u16string_view t, std::size_t at) { return mayStartEnglishStreet(t, at); });
    search(1, 0.75, u"Street address", marks, [](std::u16string_view t, std::size_t at) {
        return mayStartContinentalStreet(t, at);
    });
    search(2, 0.75, u"Street address", capitalMarks,
           [](std::u16string_view t, std::size_t at) { return mayStartGermanicStreet(t, at); });
    search(3, 0.75, u"Street address", digitMarks,
           [](std::u16string_view t, std::size_t at) { return mayStartFrenchStreet(t, at); });
    // The UK postcode's matches are worked out by hand.
    search(4, 0.85, u"UK postcode", capitalMarks, nullptr);
    search(5, 0.8, u"US state and ZIP code", capitalMarks,
           [](std::u16string_view t, std::size_t at) { return mayStartUSStateZip(t, at); });
    search(6, 0.75, u"Postcode and town", digitMarks,
           [](std::u16string_view t, std::size_t at) { return mayStartPolishPostcode(t, at); });
    return out;
}

}  // namespace tarnwick
