#include "core/detection/AddressBlockDetector.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <unordered_map>

#include "core/detection/CountryNames.hpp"
#include "core/detection/GuidedSearch.hpp"
#include "core/detection/WordLists.hpp"
#include "core/document/Unicode.hpp"

namespace tarnwick {

namespace {

using Strength = AddressBlockDetector::Strength;
constexpr std::size_t npos = std::u16string_view::npos;

// A town: one to three capitalised words, the later ones perhaps introduced by a joining word.
constexpr std::u16string_view kTown =
    uR"re(\p{Lu}[\p{L}'’.\-]*(?:[ \t](?:am|an|der|im|in|sur|sous|en|de|la|le|les|nad|pod|upon|on)?[ \t]?\p{Lu}[\p{L}'’.\-]*){0,2})re";
constexpr std::u16string_view kUKPostcode = uR"re(\b(?:[A-PR-UWYZ][A-HK-Y]?\d[A-Z\d]?[ \t]?\d[ABD-HJLNP-UW-Z]{2})\b)re";
constexpr std::u16string_view kUSStateZip =
    uR"re(\b(?:AL|AK|AZ|AR|CA|CO|CT|DE|DC|FL|GA|HI|ID|IL|IN|IA|KS|KY|LA|ME|MD|MA|MI|MN|MS|MO|MT|NE|NV|NH|NJ|NM|NY|NC|ND|OH|OK|OR|PA|RI|SC|SD|TN|TX|UT|VT|VA|WA|WV|WI|WY)[ \t]+\d{5}(?:-\d{4})?\b)re";
constexpr std::u16string_view kCanadianCode =
    uR"re(\b(?:AB|BC|MB|NB|NL|NS|NT|NU|ON|PE|QC|SK|YT)[ \t]+[A-Z]\d[A-Z][ \t]?\d[A-Z]\d\b)re";

// Premises before a street: a floor, a flat or unit, or capitalised words ending in a building word.
constexpr std::u16string_view kPremises =
    uR"re((?:\d{1,2}(?:st|nd|rd|th)[ \t]+Floor|Floor[ \t]+\d{1,2}|(?:Flat|Apt|Apartment|Suite|Unit|Plot|Room|Office|Lokal)\.?[ \t]*[\w\-]+|(?:\p{Lu}[\p{L}'’\-]*[ \t]+){1,3}(?:House|Building|Court|Tower|Centre|Center|Plaza|Chambers|Lodge|Hall|Wharf|Mill|Works|Business[ \t]+Park|Estate))[ \t]*,[ \t]*)re";

std::u16string str(std::u16string_view v) { return std::u16string(v); }

// How a pattern is searched so that it finds what a plain search finds, in linear time.
enum class SearchKind {
    digitFirst,    // begins with a digit that no letter or number precedes
    codeOrDigit,   // the same, or a one- or two-letter country code and a hyphen
    townFirst,     // begins with a town: a failure at one capital fails for the rest of its word
    optionalTown,  // an optional town, then a code: the two branches are tried apart
};

// Where what follows a town begins, counted from the first digit after the town: the town holds
// only letters, apostrophes, full stops, hyphens and blanks, and so do the letters of a code.
enum class CodeStart {
    atDigit,               // the postcode's digits themselves
    letterBefore,          // one letter, then the digits
    lettersBefore,         // one or two letters, then the digits
    stateBeforeBlanks,     // two letters, blanks, then the digits
    provinceBeforeBlanks,  // two letters, blanks, one letter, then the digits
};

// A run of units that every match holds, when the line is all ASCII (so that "\d" is 0-9 and
// "\p{Lu}" is A-Z there).
enum class Shape {
    any,
    codeWithDash,        // two digits, a hyphen, a digit
    digitCapitals,       // a digit, perhaps a blank, two capitals
    capitalsAfterDigit,  // a digit and two capitals
    capitalDigitCapital,
    irishRoutingKey,     // a capital, two digits and a blank, or "D6W"
    digitBlankCapital,   // a digit, blanks, a capital
};

// What the ASCII units of a match hold where a search tries its expression: after the leading
// digits of a search that begins with them, and at the start of the code of one that begins with
// a town. Most places where a search could start fail here, and a try of the expression costs far
// more than this look.
enum class Head {
    any,
    dashCode,          // "-", three digits, blanks, a capital
    capitalsThenTown,  // perhaps a blank, two capitals, blanks, a capital
    blanksThenTown,    // blanks, a capital
    digitsDash,        // two digits and a hyphen
    capital,           // a capital
    capitalPair,       // two capitals
    fiveDigitsAlone,   // five digits, and no letter, number, hyphen, full stop or comma after them
};

// Compiled on first use: a text may need only a few of the searches.
using SharedPattern = std::shared_ptr<const PatternOnFirstUse>;

SharedPattern shared(std::u16string expression) { return std::make_shared<const PatternOnFirstUse>(std::move(expression)); }

struct AnchorSearch {
    SharedPattern full;
    Strength strength;
    SearchKind kind;
    std::size_t digitRun = 1;                        // the longest run of digits every match holds
    std::size_t leadDigits = 0;                      // digitFirst: the whole run of digits it begins with
    bool commaAfterTown = false;                     // a comma may follow the town (else only blanks)
    SharedPattern withTown = nullptr;  // optionalTown: the town branch alone
    SharedPattern codeOnly = nullptr;  // optionalTown: the code alone
    SharedPattern code = nullptr;      // what follows the town, tried where CodeStart puts it
    CodeStart codeStart = CodeStart::atDigit;
    Shape shape = Shape::any;
    Head head = Head::any;
};

// The number of anchor searches below; each text's scanner keeps room for as many.
constexpr std::size_t kAnchorSearchCount = 10;

std::vector<AnchorSearch> makeAnchorSearches() {
    const std::u16string town = str(kTown);
    const auto byDigit = [](std::u16string expression, Strength strength, SearchKind kind, std::size_t digitRun,
                            std::size_t leadDigits) {
        AnchorSearch out{shared(std::move(expression)), strength, kind};
        out.digitRun = digitRun;
        out.leadDigits = leadDigits;
        return out;
    };
    const auto byTown = [&](std::u16string_view after, Strength strength, std::size_t digitRun,
                            std::u16string_view code, CodeStart codeStart, bool comma) {
        AnchorSearch out{shared(town + str(after)), strength, SearchKind::townFirst};
        out.digitRun = digitRun;
        out.commaAfterTown = comma;
        out.code = shared(str(code));
        out.codeStart = codeStart;
        return out;
    };
    const auto optional = [&](std::u16string_view code, CodeStart codeStart, std::size_t digitRun) {
        AnchorSearch out{shared(u"(?:" + town + u",?[ \\t]+)?" + str(code)), Strength::strong,
                         SearchKind::optionalTown};
        out.digitRun = digitRun;
        out.commaAfterTown = true;
        out.withTown = shared(town + u",?[ \\t]+" + str(code));
        out.codeOnly = shared(str(code));
        out.code = out.codeOnly;
        out.codeStart = codeStart;
        return out;
    };
    constexpr std::u16string_view irish = uR"re(\b(?:[AC-FHKNPRTV-Y]\d{2}|D6W)[ \t][0-9AC-FHKNPRTV-Y]{4}\b)re";
    std::vector<AnchorSearch> out;
    out.push_back(byDigit(uR"re((?<![\p{L}\p{N}\-])\d{2}-\d{3}[ \t]+)re" + town, Strength::strong,
                          SearchKind::digitFirst, 3, 2));
    out.push_back(byTown(uR"re([ \t]+\d{2}-\d{3}(?![\p{L}\p{N}\-]))re", Strength::strong, 3,
                         uR"re(\d{2}-\d{3}(?![\p{L}\p{N}\-]))re", CodeStart::atDigit, false));
    out.push_back(optional(kUKPostcode, CodeStart::lettersBefore, 1));
    out.push_back(optional(kUSStateZip, CodeStart::stateBeforeBlanks, 5));
    out.push_back(byTown(u",?[ \\t]+" + str(irish), Strength::strong, 1, irish, CodeStart::letterBefore, true));
    out.push_back(optional(kCanadianCode, CodeStart::provinceBeforeBlanks, 1));
    out.push_back(byDigit(uR"re((?<![\p{L}\p{N}])\d{4}[ \t]?(?!SA|SD|SS)[A-Z]{2}[ \t]+)re" + town, Strength::strong,
                          SearchKind::digitFirst, 4, 4));
    out.push_back(byDigit(uR"re((?<![\p{L}\p{N}\-.,])(?:[A-Z]{1,2}-)?\d{5}[ \t]+)re" + town, Strength::weak,
                          SearchKind::codeOrDigit, 5, 5));
    out.push_back(byTown(uR"re([ \t]+\d{5}(?![\p{L}\p{N}\-.,]))re", Strength::weak, 5,
                         uR"re(\d{5}(?![\p{L}\p{N}\-.,]))re", CodeStart::atDigit, false));
    out.push_back(byDigit(uR"re((?<![\p{L}\p{N}\-.,])(?:[A-Z]{1,2}-)?\d{4}[ \t]+)re" + town, Strength::weak,
                          SearchKind::codeOrDigit, 4, 4));
    const Shape shapes[kAnchorSearchCount] = {
        Shape::codeWithDash, Shape::codeWithDash, Shape::capitalsAfterDigit, Shape::any, Shape::irishRoutingKey,
        Shape::capitalDigitCapital, Shape::digitCapitals, Shape::any, Shape::any, Shape::digitBlankCapital};
    if (out.size() != kAnchorSearchCount) throw std::logic_error("anchor search count out of step");
    const Head heads[kAnchorSearchCount] = {
        Head::dashCode,    Head::digitsDash,       Head::capital,        Head::capitalPair,     Head::capital,
        Head::capitalPair, Head::capitalsThenTown, Head::blanksThenTown, Head::fiveDigitsAlone, Head::blanksThenTown};
    for (std::size_t k = 0; k < out.size(); ++k) {
        out[k].shape = shapes[k];
        out[k].head = heads[k];
    }
    return out;
}

const std::vector<AnchorSearch>& anchorSearches() {
    static const std::vector<AnchorSearch> searches = makeAnchorSearches();
    return searches;
}

// ---- Characters --------------------------------------------------------------------------

char32_t scalarAt(std::u16string_view s, std::size_t i, std::size_t& length) {
    if (s[i] < 0x80) {
        length = 1;
        return s[i];
    }
    return unicode::scalarAt(s, i, &length);
}

bool isCapital(char32_t c) { return c < 0x80 ? (c >= U'A' && c <= U'Z') : unicode::isUppercaseLetter(c); }
bool isLetter(char32_t c) {
    return c < 0x80 ? ((c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z')) : unicode::isAlphabeticCategory(c);
}
// [\p{L}'’.\-]: the characters of a town or street word.
bool isTownCharacter(char32_t c) { return isLetter(c) || c == U'\'' || c == U'’' || c == U'.' || c == U'-'; }
// [\p{L}'’\-]: the characters of a word before a building word.
bool isPremisesCharacter(char32_t c) { return isLetter(c) || c == U'\'' || c == U'’' || c == U'-'; }
// [\w\-] as the expression engine reads it.
bool isWordOrHyphen(char32_t c) {
    if (c < 0x80)
        return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') || c == U'_' ||
               c == U'-';
    static const Pattern wordCharacter(uR"re([\w\-])re");
    std::u16string one;
    unicode::appendScalar(one, c);
    return wordCharacter.matchesEntirely(one);
}
bool isBlankOrTab(char16_t c) { return c == u' ' || c == u'\t'; }
// Tab and the space separators: white space that does not break a line.
bool isInlineBlank(char32_t c) {
    return c == U'\t' || (unicode::isSeparator(c) && c != U'\u2028' && c != U'\u2029');
}
// What ends a line for "$".
bool isLineTerminator(char16_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}
bool hasNumeric(std::u16string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = 1;
        const char32_t c = scalarAt(s, i, n);
        if (c < 0x80 ? (c >= U'0' && c <= U'9') : unicode::isNumeric(c)) return true;
        i += n;
    }
    return false;
}

std::size_t nextCapital(std::u16string_view s, std::size_t from) {
    for (std::size_t i = from; i < s.size();) {
        std::size_t n = 1;
        if (isCapital(scalarAt(s, i, n))) return i;
        i += n;
    }
    return npos;
}

template <typename Test>
std::size_t runEnd(std::u16string_view s, std::size_t i, Test&& test) {
    while (i < s.size()) {
        std::size_t n = 1;
        if (!test(scalarAt(s, i, n))) break;
        i += n;
    }
    return i;
}

template <typename Test>
std::size_t runStart(std::u16string_view s, std::size_t from, std::size_t i, Test&& test) {
    while (i > from) {
        std::size_t n = 1;
        const char32_t c = s[i - 1] < 0x80 ? s[i - 1] : unicode::scalarBefore(s, i, &n);
        if (!test(c)) break;
        i -= n;
    }
    return i;
}

// ---- Matching over one text -------------------------------------------------------------------

// A matcher made on first use, over the whole text of one detect call.
class LazyMatcher {
public:
    explicit LazyMatcher(const Pattern& pattern) : pattern_(&pattern) {}
    explicit LazyMatcher(const PatternOnFirstUse& pattern) : onFirstUse_(&pattern) {}
    Pattern::Matcher& over(std::u16string_view text) {
        if (!matcher_) matcher_.emplace((pattern_ ? *pattern_ : onFirstUse_->get()).matcher(text));
        return *matcher_;
    }

private:
    const Pattern* pattern_ = nullptr;
    const PatternOnFirstUse* onFirstUse_ = nullptr;
    std::optional<Pattern::Matcher> matcher_;
};

// The range searched as a string of its own: nothing outside it is seen.
void ownRegion(Pattern::Matcher& m, std::size_t start, std::size_t end) {
    m.setRegion(start, end);
    m.useTransparentBounds(false);
    m.useAnchoringBounds(true);
}

// A match tried at `at` that sees the text around it, as a search that reached `at` does.
bool lookingAtWithin(Pattern::Matcher& m, std::size_t at, std::size_t end) {
    m.setRegion(at, end);
    m.useTransparentBounds(true);
    m.useAnchoringBounds(false);
    return m.lookingAt();
}

bool isWordCharacterBefore(std::u16string_view s, std::size_t i) {
    const char16_t unit = s[i - 1];
    if (unit < 0x80)
        return (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z') || (unit >= u'0' && unit <= u'9') ||
               unit == u'_';
    static const Pattern wordCharacter(uR"re(\w)re");
    std::size_t n = 1;
    unicode::scalarBefore(s, i, &n);
    return wordCharacter.matchesEntirely(s.substr(i - n, n));
}

// What the anchor searches ask of a character, all found by one look-up: a table for ASCII, one
// category query beyond it.
namespace is {
constexpr std::uint8_t digit = 1;            // \d
constexpr std::uint8_t capital = 2;          // \p{Lu}
constexpr std::uint8_t town = 4;             // [\p{L}'’.\-]
constexpr std::uint8_t blank = 8;            // [ \t]
constexpr std::uint8_t letterOrNumber = 16;  // [\p{L}\p{N}]
}  // namespace is

constexpr std::array<std::uint8_t, 0x80> kAsciiClasses = [] {
    std::array<std::uint8_t, 0x80> table{};
    for (char32_t c = 0; c < 0x80; ++c) {
        const bool upper = c >= U'A' && c <= U'Z', lower = c >= U'a' && c <= U'z', digit = c >= U'0' && c <= U'9';
        std::uint8_t k = 0;
        if (digit) k |= is::digit | is::letterOrNumber;
        if (upper) k |= is::capital;
        if (upper || lower) k |= is::town | is::letterOrNumber;
        if (c == U'\'' || c == U'.' || c == U'-') k |= is::town;
        if (c == U' ' || c == U'\t') k |= is::blank;
        table[c] = k;
    }
    return table;
}();

std::uint8_t classOf(char32_t c) {
    if (c < 0x80) return kAsciiClasses[c];
    if (c == U'’') return is::town;
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_UPPERCASE_LETTER:
            return is::capital | is::town | is::letterOrNumber;
        case U_LOWERCASE_LETTER:
        case U_TITLECASE_LETTER:
        case U_MODIFIER_LETTER:
        case U_OTHER_LETTER:
            return is::town | is::letterOrNumber;
        case U_DECIMAL_DIGIT_NUMBER:
            return is::digit | is::letterOrNumber;
        case U_LETTER_NUMBER:
        case U_OTHER_NUMBER:
            return is::letterOrNumber;
        default:
            return 0;
    }
}

// The first position at or after a start that is neither a town character nor a blank: where a
// town followed by a postcode must reach a digit (or the comma before the code).
class TownStops {
public:
    TownStops(std::u16string_view text, std::size_t end) : text_(text), end_(end) {}
    std::size_t operator()(std::size_t from) {
        // Everything between a start already asked for and its stop is town or blank, so a later
        // start before that stop shares it.
        if (known_ && from >= askedFrom_ && from <= stop_) return stop_;
        std::size_t i = from;
        while (i < end_) {
            std::size_t n = 1;
            const char32_t c = scalarAt(text_, i, n);
            if (!(isTownCharacter(c) || c == U' ' || c == U'\t')) break;
            i += n;
        }
        known_ = true;
        askedFrom_ = from;
        stop_ = i;
        return i;
    }
    bool digitAt(std::size_t i) const { return i < end_ && guided::startsWithDigit(text_, i); }
    bool commaAt(std::size_t i) const { return i < end_ && text_[i] == u','; }

private:
    std::u16string_view text_;
    std::size_t end_;
    bool known_ = false;
    std::size_t askedFrom_ = 0;
    std::size_t stop_ = 0;
};

// Which shapes a line may hold, gathered unit by unit. A unit beyond ASCII may be any digit,
// capital, blank or mark a shape asks for, so on such lines the shapes are those the ASCII units
// leave possible. A line with a surrogate pair may hold every one: there one character spans two
// units.
class LineShapes {
public:
    // Every shape begins with a digit or a capital: asked only at the units that are an ASCII digit
    // or capital, or lie beyond ASCII.
    void note(std::u16string_view line, std::size_t i) {
        if (!judged_) return;
        const auto at = [&](std::size_t j) -> char16_t { return j < line.size() ? line[j] : u'\0'; };
        const auto wild = [&](std::size_t j) { return j < line.size() && line[j] >= 0x80; };
        const auto digit = [&](std::size_t j) { return guided::isAsciiDigitUnit(at(j)) || wild(j); };
        const auto capital = [&](std::size_t j) { return guided::isAsciiUpperUnit(at(j)) || wild(j); };
        const auto blank = [&](std::size_t j) { return isBlankOrTab(at(j)) || wild(j); };
        const auto is = [&](std::size_t j, char16_t c) { return at(j) == c || wild(j); };
        if (digit(i)) {
            if (digit(i + 1) && is(i + 2, u'-') && digit(i + 3)) set(Shape::codeWithDash);
            if (capital(i + 1) && capital(i + 2)) {
                set(Shape::capitalsAfterDigit);
                set(Shape::digitCapitals);
            }
            if (blank(i + 1) && capital(i + 2) && capital(i + 3)) set(Shape::digitCapitals);
            // Blanks, then a capital: any unit of the run that may be a blank may also be it.
            for (std::size_t j = i + 1; blank(j); ++j) {
                if (capital(j + 1)) {
                    set(Shape::digitBlankCapital);
                    break;
                }
            }
        }
        if (capital(i) && digit(i + 1)) {
            if (capital(i + 2)) set(Shape::capitalDigitCapital);
            if ((digit(i + 2) && blank(i + 3)) || (is(i, u'D') && is(i + 1, u'6') && is(i + 2, u'W')))
                set(Shape::irishRoutingKey);
        }
    }
    void surrogateSeen() { judged_ = false; }

    bool mayHold(Shape shape) const { return shape == Shape::any || !judged_ || held_[static_cast<int>(shape)]; }

private:
    void set(Shape shape) { held_[static_cast<int>(shape)] = true; }

    bool judged_ = true;
    bool held_[7] = {};
};

// The positions a line's scan gathers, kept by each thread for its next text: most texts are short
// cells, and fresh lists would be allocated and grown for each of them.
struct LineLists {
    std::vector<std::size_t> digitStarts;
    std::vector<std::size_t> codeStarts;
    std::vector<std::size_t> capitals;
    std::vector<std::size_t> townStops;
    std::vector<std::size_t> wordEnds;
    bool lent = false;

    // The thread's lists, or lists of its own for a scanner made while another one has them.
    static LineLists* borrow(std::unique_ptr<LineLists>& own) {
        thread_local LineLists kept;
        if (kept.lent) {
            own = std::make_unique<LineLists>();
            return own.get();
        }
        kept.lent = true;
        return &kept;
    }

    // Lists grown by a long line are not kept for the short ones after it.
    void giveBack() {
        static constexpr std::size_t keptCapacity = 4096;
        for (auto* list : {&digitStarts, &codeStarts, &capitals, &townStops, &wordEnds})
            if (list->capacity() > keptCapacity) std::vector<std::size_t>().swap(*list);
        lent = false;
    }
};

// Searches the anchor patterns line by line over one text. A match is tried only where one can
// start, seeing the text around it as a plain search does; on a line, the line breaks before and
// after it look like its ends to every pattern (none takes a line break, nor reads it as a letter,
// number or word character).
class AnchorScanner {
public:
    explicit AnchorScanner(std::u16string_view text)
        : text_(text),
          lists_(LineLists::borrow(ownLists_)),
          digitStarts_(lists_->digitStarts),
          codeStarts_(lists_->codeStarts),
          capitals_(lists_->capitals),
          townStops_(lists_->townStops),
          wordEnds_(lists_->wordEnds) {}
    ~AnchorScanner() { lists_->giveBack(); }
    AnchorScanner(const AnchorScanner&) = delete;
    AnchorScanner& operator=(const AnchorScanner&) = delete;

    void collect(Span line, std::vector<AddressBlockDetector::Anchor>& out) {
        const std::size_t ls = static_cast<std::size_t>(line.location);
        const std::size_t le = static_cast<std::size_t>(line.end());
        // Every pattern needs a capital and a run of so many digits (one at least); a line without a
        // long enough run is not searched for it, and a line without a digit or a capital not at all.
        const std::size_t digits = scanLine(ls, le);
        if (digits == 0 || capitals_.empty()) return;
        TownStops stops(text_, le);
        const auto& searches = anchorSearches();
        for (std::size_t k = 0; k < searches.size(); ++k) {
            const AnchorSearch& search = searches[k];
            if (digits < search.digitRun) continue;
            if (!guided::mayMatch(shapes_.mayHold(search.shape))) continue;
            const auto add = [&](Span range) { out.push_back({range, search.strength}); };
            switch (search.kind) {
                case SearchKind::digitFirst:
                case SearchKind::codeOrDigit:
                    searchDigitFirst(slot(k).full, search.kind == SearchKind::codeOrDigit, search.leadDigits,
                                     search.head, le, add);
                    break;
                case SearchKind::townFirst:
                case SearchKind::optionalTown:
                    searchTown(search, slot(k), stops, ls, le, add);
                    break;
            }
        }
    }

private:
    struct Slot {
        LazyMatcher full;
        LazyMatcher withTown;
        LazyMatcher codeOnly;
        LazyMatcher code;
    };

    // Made on the first search of its own pattern: most texts hold no line worth one, and most
    // that do try only a few of the patterns.
    Slot& slot(std::size_t k) {
        std::optional<Slot>& made = slots_[k];
        if (!made) {
            const AnchorSearch& search = anchorSearches()[k];
            const PatternOnFirstUse& full = *search.full;
            made.emplace(Slot{LazyMatcher(full), LazyMatcher(search.withTown ? *search.withTown : full),
                              LazyMatcher(search.codeOnly ? *search.codeOnly : full),
                              LazyMatcher(search.code ? *search.code : full)});
        }
        return *made;
    }

    // One pass over the line for all the searches below start from: the longest run of digits (its
    // length is returned), the shapes the line may hold, its capitals with where a town from each
    // must stop (at the first character that is neither a town character nor a blank) and where the
    // word it begins ends, and the characters that no letter or number precedes on the line and
    // that are digits (or, for `codes`, capitals with a hyphen one or two units on, as in "D-").
    std::size_t scanLine(std::size_t ls, std::size_t le) {
        digitStarts_.clear();
        codeStarts_.clear();
        capitals_.clear();
        townStops_.clear();
        wordEnds_.clear();
        shapes_ = LineShapes();
        const std::u16string_view line = text_.substr(ls, le - ls);
        std::size_t longest = 0, run = 0;
        std::size_t stopsFrom = 0, wordsFrom = 0;  // the first capital whose stop or word end is still open
        bool letterOrNumberBefore = false;
        for (std::size_t at = ls; at < le;) {
            const char16_t unit = text_[at];
            // Most units are lower-case letters: they only end a run of digits.
            if (unit >= u'a' && unit <= u'z') {
                run = 0;
                letterOrNumberBefore = true;
                ++at;
                continue;
            }
            std::size_t n = 1;
            std::uint8_t k;
            // Every shape goes on from its first unit with a digit, a capital or a blank, and from a
            // capital only with a digit; a digit before a digit begins only a code with a hyphen.
            const auto next = [&]() -> std::uint8_t {
                return at + 1 >= le ? 0 : text_[at + 1] >= 0x80 ? 0xFF : kAsciiClasses[text_[at + 1]];
            };
            if (unit < 0x80) {
                k = kAsciiClasses[unit];
                if ((k & is::digit) ? (next() & (is::capital | is::blank)) ||
                                          ((next() & is::digit) && at + 2 < le &&
                                           (text_[at + 2] == u'-' || text_[at + 2] >= 0x80))
                                    : (k & is::capital) && (next() & is::digit))
                    shapes_.note(line, at - ls);
            } else {
                if (unicode::isSurrogate(unit))
                    shapes_.surrogateSeen();
                else if (next() & (is::digit | is::capital | is::blank))
                    shapes_.note(line, at - ls);
                k = classOf(unicode::scalarAt(text_, at, &n));
            }
            if (k & is::digit) {
                longest = std::max(longest, ++run);
            } else {
                run = 0;
            }
            if (!(k & is::town)) {
                for (; wordsFrom < capitals_.size(); ++wordsFrom) wordEnds_[wordsFrom] = at;
                if (!(k & is::blank))
                    for (; stopsFrom < capitals_.size(); ++stopsFrom) townStops_[stopsFrom] = at;
            }
            if (k & is::capital) {
                capitals_.push_back(at);
                townStops_.push_back(le);
                wordEnds_.push_back(le);
            }
            if (!letterOrNumberBefore) {
                if (k & is::digit) {
                    digitStarts_.push_back(at);
                    codeStarts_.push_back(at);
                } else if (unit >= u'A' && unit <= u'Z' &&
                           ((at + 1 < le && text_[at + 1] == u'-') || (at + 2 < le && text_[at + 2] == u'-'))) {
                    codeStarts_.push_back(at);
                }
            }
            letterOrNumberBefore = (k & is::letterOrNumber) != 0;
            at += n;
        }
        return longest;
    }

    // Exactly `count` digits stand at `at` (after a country code such as "D-"); a unit beyond ASCII
    // leaves it open, as a digit of another script may stand there.
    bool mayLeadWith(std::size_t at, std::size_t le, std::size_t count, Head after) const {
        std::size_t j = at;
        if (text_[j] >= u'A' && text_[j] <= u'Z') {
            if (j + 1 < le && text_[j + 1] == u'-')
                j += 2;
            else if (j + 2 < le && text_[j + 1] >= u'A' && text_[j + 1] <= u'Z' && text_[j + 2] == u'-')
                j += 3;
            else
                return true;
        }
        std::size_t k = j;
        while (k < le && guided::isAsciiDigitUnit(text_[k])) ++k;
        if (k < le && text_[k] >= 0x80) return true;
        return k - j == count && mayBegin(after, k, le);
    }

    // Whether what `head` describes may stand at `i`. A unit beyond ASCII leaves the rest open: it
    // may be a digit, capital or blank, perhaps of two units.
    bool mayBegin(Head head, std::size_t i, std::size_t le) const {
        bool open = false;
        // Takes the next unit if it passes `test`.
        const auto take = [&](auto&& test) {
            if (open) return true;
            if (i >= le) return false;
            const char16_t c = text_[i++];
            if (c >= 0x80) open = true;
            return open || test(c);
        };
        const auto digit = [](char16_t c) { return guided::isAsciiDigitUnit(c); };
        const auto capital = [](char16_t c) { return guided::isAsciiUpperUnit(c); };
        const auto hyphen = [](char16_t c) { return c == u'-'; };
        const auto blanksThenCapital = [&] {
            if (!take(isBlankOrTab)) return false;
            while (!open && i < le && isBlankOrTab(text_[i])) ++i;
            return take(capital);
        };
        switch (head) {
            case Head::any:
                return true;
            case Head::dashCode:
                return take(hyphen) && take(digit) && take(digit) && take(digit) && blanksThenCapital();
            case Head::capitalsThenTown:
                if (i < le && isBlankOrTab(text_[i])) ++i;
                return take(capital) && take(capital) && blanksThenCapital();
            case Head::blanksThenTown:
                return blanksThenCapital();
            case Head::digitsDash:
                return take(digit) && take(digit) && take(hyphen);
            case Head::capital:
                return take(capital);
            case Head::capitalPair:
                return take(capital) && take(capital);
            case Head::fiveDigitsAlone:
                for (int n = 0; n < 5; ++n)
                    if (!take(digit)) return false;
                return open || i >= le || text_[i] >= 0x80 ||
                       !((kAsciiClasses[text_[i]] & is::letterOrNumber) || text_[i] == u'-' || text_[i] == u'.' ||
                         text_[i] == u',');
        }
        return true;
    }

    // The pattern begins with a look-behind that no letter or number may precede, then digits (or a
    // country code such as "D-"). The matcher is made only when a start is worth a try: most lines
    // with digits have none.
    template <typename Add>
    void searchDigitFirst(LazyMatcher& lazy, bool countryCode, std::size_t leadDigits, Head after, std::size_t le,
                          Add&& add) {
        std::size_t reached = 0;
        for (const std::size_t at : countryCode ? codeStarts_ : digitStarts_) {
            if (at < reached || !guided::mayMatch(mayLeadWith(at, le, leadDigits, after))) continue;
            Pattern::Matcher& m = lazy.over(text_);
            if (!lookingAtWithin(m, at, le)) continue;
            add(m.range());
            reached = static_cast<std::size_t>(m.range().end());
        }
    }

    // Where the code can begin for the first digit after a town; up to two places.
    std::size_t codeStarts(CodeStart kind, std::size_t digit, std::size_t ls, std::size_t (&starts)[2]) const {
        std::size_t count = 0;
        const auto add = [&](std::size_t back, std::size_t from) {
            if (from >= ls + back) starts[count++] = from - back;
        };
        std::size_t q = digit;
        switch (kind) {
            case CodeStart::atDigit:
                add(0, digit);
                break;
            case CodeStart::letterBefore:
                add(1, digit);
                break;
            case CodeStart::lettersBefore:
                add(2, digit);
                add(1, digit);
                break;
            case CodeStart::provinceBeforeBlanks:
                if (q == ls) break;
                --q;
                [[fallthrough]];
            case CodeStart::stateBeforeBlanks:
                while (q > ls && isBlankOrTab(text_[q - 1])) --q;
                if (q < digit) add(2, q);
                break;
        }
        return count;
    }

    // Both branches of a town pattern: the town, then its code, tried at each capital; and, for a
    // pattern whose town is optional, the code alone. From any capital inside a word the first town
    // word runs to the same end, so the rest of the match sees the same text: a failure of the town
    // branch stands for the whole word. A town and the letters of a code reach the code's first digit
    // through town characters and blanks only (and the comma after the town), which fixes where the
    // code can stand; where it does not match, no capital before it starts a match.
    template <typename Add>
    void searchTown(const AnchorSearch& search, Slot& slot, TownStops& stops, std::size_t ls, std::size_t le,
                    Add&& add) {
        const bool optional = search.kind == SearchKind::optionalTown;
        // Each matcher is made on its first try: on most lines no capital gets that far.
        LazyMatcher& fullOnFirstTry = optional ? slot.withTown : slot.full;
        std::size_t checkedDigit = npos;
        bool codeFound = false;
        const auto codeAfter = [&](std::size_t digit) {
            if (digit != checkedDigit) {
                checkedDigit = digit;
                codeFound = false;
                std::size_t starts[2];
                for (std::size_t i = 0, n = codeStarts(search.codeStart, digit, ls, starts); i < n && !codeFound; ++i)
                    codeFound = guided::mayMatch(mayBegin(search.head, starts[i], le)) &&
                                lookingAtWithin(slot.code.over(text_), starts[i], le);
            }
            return codeFound;
        };
        std::size_t townFailsBefore = 0;
        std::size_t capital = 0;
        for (std::size_t from = ls; from < le;) {
            while (capital < capitals_.size() && capitals_[capital] < from) ++capital;
            if (capital == capitals_.size()) return;
            const std::size_t at = capitals_[capital];
            const std::size_t stop = townStops_[capital];
            if (at >= townFailsBefore) {
                std::size_t digit = stop;
                if (search.commaAfterTown && stops.commaAt(digit)) digit = stops(digit + 1);
                if (stops.digitAt(digit) && codeAfter(digit)) {
                    Pattern::Matcher& full = fullOnFirstTry.over(text_);
                    if (lookingAtWithin(full, at, le)) {
                        add(full.range());
                        from = static_cast<std::size_t>(full.range().end());
                        continue;
                    }
                }
                townFailsBefore = wordEnds_[capital];
            }
            if (optional && stops.digitAt(stop) && text_[at] < 0x80 && (at == ls || !isWordCharacterBefore(text_, at))) {
                std::size_t starts[2];
                bool here = false;
                for (std::size_t i = 0, n = codeStarts(search.codeStart, stop, ls, starts); i < n; ++i)
                    here = here || starts[i] == at;
                if (here && guided::mayMatch(mayBegin(search.head, at, le))) {
                    Pattern::Matcher& codeOnly = slot.codeOnly.over(text_);
                    if (lookingAtWithin(codeOnly, at, le)) {
                        add(codeOnly.range());
                        from = static_cast<std::size_t>(codeOnly.range().end());
                        continue;
                    }
                }
            }
            if (!optional) {
                from = townFailsBefore;
                continue;
            }
            std::size_t n = 1;
            scalarAt(text_, at, n);
            from = at + n;
        }
    }

    std::u16string_view text_;
    std::array<std::optional<Slot>, kAnchorSearchCount> slots_;
    // Of the line being searched.
    std::unique_ptr<LineLists> ownLists_;
    LineLists* lists_;
    std::vector<std::size_t>& digitStarts_;
    std::vector<std::size_t>& codeStarts_;
    std::vector<std::size_t>& capitals_;
    std::vector<std::size_t>& townStops_;
    std::vector<std::size_t>& wordEnds_;
    LineShapes shapes_;
};

// ---- Inline street --------------------------------------------------------------------------

bool isTokenSeparator(char16_t c) { return c == u' ' || c == u'\t' || c == u','; }

// The short beginnings a street part can have within its first word: a floor ordinal, "Floor", a
// flat or unit word, a street prefix, a house number.
const Pattern& shortHead() {
    static const Pattern pattern(
        uR"re(\d{1,2}(?:st|nd|rd|th)|Floor|(?:Flat|Apt|Apartment|Suite|Unit|Plot|Room|Office|Lokal)\.?|ul\.|al\.|pl\.|os\.|\d{1,5}[a-zA-Z]?)re");
    return pattern;
}
constexpr std::size_t kShortHeadLength = 10;

// The flat and unit words of a premises part.
constexpr std::u16string_view kUnitWords[] = {u"Flat", u"Apt",    u"Apartment", u"Suite", u"Unit",
                                              u"Plot", u"Room",   u"Office",    u"Lokal"};

bool unitWordAt(std::u16string_view s, std::size_t at, std::size_t before) {
    for (std::u16string_view word : kUnitWords)
        if (at + word.size() <= before && s.substr(at, word.size()) == word) return true;
    return false;
}

bool startsWithStreetPrefix(std::u16string_view s, std::size_t i) {
    if (i + 3 > s.size() || s[i + 2] != u'.') return false;
    const char16_t a = s[i], b = s[i + 1];
    return (b == u'l' && (a == u'u' || a == u'a' || a == u'p')) || (a == u'o' && b == u's');
}

bool isScalarStart(std::u16string_view s, std::size_t i) {
    return i == 0 || i >= s.size() || !unicode::isLowSurrogate(s[i]) || !unicode::isHighSurrogate(s[i - 1]);
}

// The matchers one search for a street part needs, over the part.
struct InlineSearch {
    explicit InlineSearch(std::u16string_view part) : part(part), head(shortHead().matcher(part)) {}

    bool entirely(Pattern::Matcher& m, std::size_t start, std::size_t end) {
        ownRegion(m, start, end);
        return m.matches();
    }

    std::u16string_view part;
    Pattern::Matcher head;
};

// The positions in the word [t0, t1) where a street part could begin such that, if one does, the
// leftmost one is among them. A street part's first word is a short head, or a run that reaches the
// word's end: a capitalised street or premises word, a street prefix glued to one, or a unit word
// glued to its number. From any start of such a run the match goes on from the word's end alike,
// so the run's leftmost possible start stands for all of them.
void addCandidates(InlineSearch& in, std::size_t t0, std::size_t t1, std::vector<std::size_t>& out) {
    const std::u16string_view part = in.part;
    for (std::size_t s = t1 > t0 + kShortHeadLength ? t1 - kShortHeadLength : t0; s < t1; ++s)
        if (isScalarStart(part, s) && in.entirely(in.head, s, t1)) out.push_back(s);

    const std::u16string_view word = part.substr(0, t1);
    const std::size_t townRun = runStart(part, t0, t1, isTownCharacter);
    if (const std::size_t capital = nextCapital(word, townRun); capital != npos) out.push_back(capital);
    for (std::size_t s = townRun; s + 3 < t1; ++s) {
        if (startsWithStreetPrefix(part, s) && isCapital(unicode::scalarAt(part, s + 3))) {
            out.push_back(s);
            break;
        }
    }
    const std::size_t premisesRun = runStart(part, t0, t1, isPremisesCharacter);
    if (const std::size_t capital = nextCapital(word, premisesRun); capital != npos) out.push_back(capital);

    const std::size_t wordRun = runStart(part, t0, t1, isWordOrHyphen);
    for (std::size_t s = wordRun; s + 1 < t1; ++s) {
        if (unitWordAt(part, s, t1 - 1)) {
            out.push_back(s);
            break;
        }
    }
    if (wordRun > t0 && part[wordRun - 1] == u'.') {
        const std::size_t dot = wordRun - 1;
        for (std::u16string_view word : kUnitWords)
            if (dot >= t0 + word.size() && part.substr(dot - word.size(), word.size()) == word)
                out.push_back(dot - word.size());
    }
}

// A street part spans fewer words (runs between blanks and commas) than this.
constexpr int kMostStreetWords = 24;

// ---- Street lines ---------------------------------------------------------------------------------

// The street-line pattern is asked only whether it matches a line. Its second form, a house number
// then street words and perhaps a unit, is decided in parts: the unit word can sit anywhere inside
// the last word, and trying each place with the whole expression rescans the rest of the line.
const Pattern& streetNameFirst() {
    static const Pattern pattern(
        uR"re(^(?:(?:ul\.|al\.|pl\.|os\.|ulica|aleja)[ \t]*)?\p{Lu}[\p{L}'’.\-]*(?:[ \t]+[\p{L}'’.\-]+){0,4}[ \t]+\d{1,5}[a-zA-Z]?(?:[ \t]*[/\-][ \t]*\d{1,5}[a-zA-Z]?)?(?:[ \t]*(?:lok\.|m\.|apt\.?|app\.?|#)[ \t]*\d{1,4}[a-zA-Z]?)?,?$)re");
    return pattern;
}
const Pattern& premisesLine() {
    static const Pattern pattern(
        uR"re(^(?:(?:Apt|Apartment|Suite|Ste|Unit|Flat|Floor|Building|Bldg|Room|Lokal|Wohnung|Etage)\.?[ \t]*[\w\-]+|P\.?[ \t]?O\.?[ \t]+Box[ \t]+\d+|Postfach[ \t]+\d+|Skr(?:ytka|\.)[ \t]+poczt(?:owa|\.)[ \t]+\d+)(?:,[ \t]*.{1,40})?$)re");
    return pattern;
}
constexpr std::u16string_view kNumberFirstWords =
    uR"re(^\d{1,5}[a-zA-Z]?(?:[ \t]*-[ \t]*\d{1,5})?,?[ \t]+(?:[\p{L}'’.\-]+[ \t]+){0,4})re";
// The number-first form without a unit.
const Pattern& numberFirst() {
    static const Pattern pattern(str(kNumberFirstWords) + uR"re([\p{L}'’.\-]+,?$)re");
    return pattern;
}
// Everything of the number-first form that stands before a unit word.
const Pattern& numberFirstBeforeUnit() {
    static const Pattern pattern(str(kNumberFirstWords) + uR"re([\p{L}'’.\-]+,?[ \t]*)re");
    return pattern;
}
// The number-first form up to its last word.
const Pattern& numberFirstBeforeLastWord() {
    static const Pattern pattern(str(kNumberFirstWords));
    return pattern;
}
constexpr std::u16string_view kLineUnitWords[] = {u"Apt", u"Apartment", u"Suite", u"Ste", u"Unit", u"Flat", u"Floor", u"#"};

bool isBlankOrTabAt(std::u16string_view s, std::size_t i) { return isBlankOrTab(s[i]); }

// The matchers for street lines of one text.
class StreetLines {
public:
    StreetLines()
        : nameFirst_(streetNameFirst()), premises_(premisesLine()), numberFirst_(numberFirst()),
          beforeUnit_(numberFirstBeforeUnit()), beforeLastWord_(numberFirstBeforeLastWord()) {}

    // Whether the street-line pattern matches the range [start, end) of `text` as a string of its own.
    bool matches(std::u16string_view text, std::size_t start, std::size_t end) {
        if (at(nameFirst_, text, start, end, false) || at(numberFirst_, text, start, end, false) ||
            at(premises_, text, start, end, false))
            return true;
        return numberFirstWithUnit(text, start, end);
    }

private:
    bool at(LazyMatcher& lazy, std::u16string_view text, std::size_t start, std::size_t end, bool whole) {
        Pattern::Matcher& m = lazy.over(text);
        ownRegion(m, start, end);
        return whole ? m.matches() : m.lookingAt();
    }

    // The number-first form with a unit (",?[ \t]*" unit word "\.?[ \t]*" number "[\w\-]+", then
    // ",?$"). The unit's number runs to the end, so it lies in the last run of word characters; the
    // unit word stands right before that run (after a full stop or blanks), or inside it.
    bool numberFirstWithUnit(std::u16string_view text, std::size_t start, std::size_t end) {
        const std::u16string_view t = text.substr(start, end - start);
        std::size_t ends[4];
        std::size_t count = 0;
        const auto addDollar = [&](std::size_t dollar) {
            ends[count++] = dollar;
            if (dollar > 0 && t[dollar - 1] == u',') ends[count++] = dollar - 1;
        };
        addDollar(t.size());
        if (!t.empty() && isLineTerminator(t.back())) addDollar(t.size() - 1);
        for (std::size_t e = 0; e < count; ++e) {
            const std::size_t numberEnd = ends[e];
            if (numberEnd == 0) continue;
            std::size_t n = 1;
            const char32_t last = t[numberEnd - 1] < 0x80 ? t[numberEnd - 1] : unicode::scalarBefore(t, numberEnd, &n);
            if (!isWordOrHyphen(last)) continue;
            const std::size_t run = runStart(t, 0, numberEnd, isWordOrHyphen);

            // The unit word before the whole run, perhaps with a full stop and blanks between.
            std::size_t unitEnd = run;
            while (unitEnd > 0 && isBlankOrTabAt(t, unitEnd - 1)) --unitEnd;
            for (int dot = 0; dot < 2; ++dot) {
                if (dot == 1) {
                    if (unitEnd == 0 || t[unitEnd - 1] != u'.') break;
                    --unitEnd;
                }
                for (std::u16string_view unit : kLineUnitWords) {
                    if (unit.size() > unitEnd || t.substr(unitEnd - unit.size(), unit.size()) != unit) continue;
                    if (at(beforeUnit_, text, start, start + unitEnd - unit.size(), true)) return true;
                }
            }

            // The unit word inside the run, right before the rest of it: at the run's start the text
            // before is checked as a whole; further in, the run's token is the last street word.
            for (std::u16string_view unit : kLineUnitWords) {
                if (run + unit.size() < numberEnd && t.substr(run, unit.size()) == unit &&
                    at(beforeUnit_, text, start, start + run, true))
                    return true;
            }
            std::size_t token = run;
            while (token > 0 && !isBlankOrTabAt(t, token - 1)) --token;
            const std::size_t wordEnd = runEnd(t.substr(0, numberEnd), token, isTownCharacter);
            const std::size_t first = std::max(run, token) + 1;
            if (first > wordEnd || !at(beforeLastWord_, text, start, start + token, true)) continue;
            for (std::size_t k = first; k <= wordEnd; ++k)
                for (std::u16string_view unit : kLineUnitWords)
                    if (unit[0] != u'#' && k + unit.size() < numberEnd && t.substr(k, unit.size()) == unit)
                        return true;
        }
        return false;
    }

    LazyMatcher nameFirst_;
    LazyMatcher premises_;
    LazyMatcher numberFirst_;
    LazyMatcher beforeUnit_;
    LazyMatcher beforeLastWord_;
};

// ---- Line pieces ------------------------------------------------------------------------------------

// Trims a line's blanks and a leading field label, with a label matcher over the text.
Span contentWith(Pattern::Matcher& label, std::u16string_view text, Span line) {
    std::size_t start = static_cast<std::size_t>(line.location);
    std::size_t end = static_cast<std::size_t>(line.end());
    const auto trimmed = [](char16_t c) { return c == u'\t' || c == u' ' || c == u'\u00A0'; };
    while (start < end && trimmed(text[start])) ++start;
    while (end > start && trimmed(text[end - 1])) --end;
    ownRegion(label, start, end);
    if (label.lookingAt()) {
        const std::size_t labelEnd = static_cast<std::size_t>(label.range().end());
        if (labelEnd < end) start = labelEnd;
    }
    return Span{static_cast<std::int64_t>(start), static_cast<std::int64_t>(end - start)};
}

std::optional<Span> countryWith(Pattern::Matcher& m, std::u16string_view text, std::int64_t anchorEnd,
                                std::int64_t lineEnd) {
    if (lineEnd - anchorEnd < 3) return std::nullopt;
    ownRegion(m, static_cast<std::size_t>(anchorEnd), static_cast<std::size_t>(lineEnd));
    if (!m.lookingAt() || !m.participated(1)) return std::nullopt;
    const Span group = m.range(1);
    const std::u16string_view found = text.substr(group.location, group.length);
    std::vector<std::u16string_view> words;
    for (std::size_t start = 0;;) {
        std::size_t stop = start;
        while (stop < found.size() && !isBlankOrTab(found[stop])) ++stop;
        if (stop > start) words.push_back(found.substr(start, stop - start));
        if (stop >= found.size()) break;
        start = stop + 1;
    }
    // The longest run of leading words that names a country.
    while (!words.empty()) {
        std::u16string joined;
        for (std::size_t i = 0; i < words.size(); ++i) {
            if (i > 0) joined += u' ';
            joined += words[i];
        }
        const std::u16string_view name = unicode::trimmedView(joined, u".,;");
        if (CountryNames::contains(name)) return Span{group.location, static_cast<std::int64_t>(name.size())};
        words.pop_back();
    }
    return std::nullopt;
}

bool isEdgeTrimmed(char32_t c) {
    static const auto ascii = [] {
        std::array<bool, 0x80> table{};
        for (char32_t k = 0; k < 0x80; ++k) table[k] = isInlineBlank(k) || unicode::isPunctuation(k);
        return table;
    }();
    return c < 0x80 ? ascii[c] : isInlineBlank(c) || unicode::isPunctuation(c);
}

// Well over twice the longest country name with every accent written apart: a remainder with more
// non-blank units than this names no country, whatever its case, composition or inner spacing.
constexpr std::size_t kCountryBound = 64;
constexpr std::size_t kSearchChunk = 4096;

bool holdsOnlyAnchor(std::u16string_view content, std::u16string_view anchorText) {
    // Walks the content with the anchor's occurrences taken out, keeping the remainder from its first
    // character that is not trimmed; stops as soon as the remainder is too long to be a country.
    std::u16string remainder;
    std::size_t keptUpToLast = 0;  // remainder length up to its last character that is not trimmed
    std::size_t nonBlank = 0;
    const auto keep = [&](std::u16string_view piece) {
        for (std::size_t i = 0; i < piece.size();) {
            std::size_t n = 1;
            const char32_t c = scalarAt(piece, i, n);
            const bool trimmed = isEdgeTrimmed(c);
            if (!(remainder.empty() && trimmed)) {
                remainder.append(piece.substr(i, n));
                if (!unicode::isWhiteSpace(c)) nonBlank += n;
                if (!trimmed) {
                    keptUpToLast = remainder.size();
                    if (nonBlank > kCountryBound) return false;
                }
            }
            i += n;
        }
        return true;
    };
    const std::size_t needle = anchorText.size();
    std::size_t at = 0;
    while (at < content.size()) {
        // Occurrences are looked for a chunk at a time, so that an early stop stays early.
        const std::size_t window = std::min(content.size() - at, kSearchChunk + (needle > 0 ? needle - 1 : 0));
        const std::size_t found = needle == 0 ? npos : content.substr(at, window).find(anchorText);
        if (found == npos) {
            const std::size_t step = at + window >= content.size() ? content.size() - at : kSearchChunk;
            if (!keep(content.substr(at, step))) return false;
            at += step;
            continue;
        }
        if (!keep(content.substr(at, found))) return false;
        at += found + needle;
    }
    remainder.resize(keptUpToLast);
    return remainder.empty() || CountryNames::contains(remainder);
}

}  // namespace

// ---- Shared patterns ----------------------------------------------------------------------------

const std::vector<AddressBlockDetector::AnchorPattern>& AddressBlockDetector::anchorPatterns() {
    static const std::vector<AnchorPattern> patterns = [] {
        std::vector<AnchorPattern> out;
        for (const auto& search : anchorSearches()) out.push_back({search.full->get(), search.strength});
        return out;
    }();
    return patterns;
}

const Pattern& AddressBlockDetector::streetLinePattern() {
    static const Pattern pattern(
        uR"re(^(?:(?:ul\.|al\.|pl\.|os\.|ulica|aleja)[ \t]*)?\p{Lu}[\p{L}'’.\-]*(?:[ \t]+[\p{L}'’.\-]+){0,4}[ \t]+\d{1,5}[a-zA-Z]?(?:[ \t]*[/\-][ \t]*\d{1,5}[a-zA-Z]?)?(?:[ \t]*(?:lok\.|m\.|apt\.?|app\.?|#)[ \t]*\d{1,4}[a-zA-Z]?)?,?$|^\d{1,5}[a-zA-Z]?(?:[ \t]*-[ \t]*\d{1,5})?,?[ \t]+(?:[\p{L}'’.\-]+[ \t]+){0,4}[\p{L}'’.\-]+(?:,?[ \t]*(?:Apt|Apartment|Suite|Ste|Unit|Flat|Floor|#)\.?[ \t]*[\w\-]+)?,?$|^(?:(?:Apt|Apartment|Suite|Ste|Unit|Flat|Floor|Building|Bldg|Room|Lokal|Wohnung|Etage)\.?[ \t]*[\w\-]+|P\.?[ \t]?O\.?[ \t]+Box[ \t]+\d+|Postfach[ \t]+\d+|Skr(?:ytka|\.)[ \t]+poczt(?:owa|\.)[ \t]+\d+)(?:,[ \t]*.{1,40})?$)re");
    return pattern;
}

const Pattern& AddressBlockDetector::inlineStreetPattern() {
    static const Pattern pattern(
        u"(?:" + str(kPremises) +
        uR"re(){0,2}(?:(?:ul\.|al\.|pl\.|os\.)[ \t]*)?\p{Lu}[\p{L}'’.\-]*(?:[ \t]+[\p{L}'’.\-]+){0,4}[ \t]+\d{1,5}[a-zA-Z]?(?:[ \t]*[/\-][ \t]*\d{1,5}[a-zA-Z]?)?(?:[ \t]*(?:lok\.|m\.)[ \t]*\d{1,4})?[ \t]*,[ \t]*$|(?:)re" +
        str(kPremises) +
        uR"re(){0,2}\b\d{1,5}[a-zA-Z]?[ \t]+(?:[\p{Lu}][\p{L}'’.\-]*[ \t]+){0,4}[\p{L}'’.\-]+[ \t]*,[ \t]*(?:(?:Apt|Suite|Unit|Flat)\.?[ \t]*[\w\-]+[ \t]*,[ \t]*)?$)re");
    return pattern;
}

const Pattern& AddressBlockDetector::labelPattern() {
    static const Pattern pattern(uR"re(^[ \t]*(?:[\p{L}][\p{L} /.]{1,30}:)[ \t]*)re");
    return pattern;
}

const Pattern& AddressBlockDetector::companyIDLabelPattern() {
    // "EIN" counts only in capitals: in any letter case it would take the German article "ein".
    static const Pattern pattern(
        uR"re((?i)\b(?:NIP|REGON|KRS|VAT(?:[ \t]*(?:ID|No|number|reg))?|USt[\.\-]?Id(?:Nr)?|TVA|BTW|P\.?[ \t]?IVA|CIF|(?-i:EIN)|Company[ \t]+(?:No|number|reg)|Reg(?:istration)?\.?[ \t]+No|CRN|HR[AB])\b)re");
    return pattern;
}

const Pattern& AddressBlockDetector::countryAfterPattern() {
    static const Pattern pattern(uR"re(^[ \t]*[,\-–][ \t]*(\p{Lu}[\p{L}.]*(?:[ \t]\p{Lu}[\p{L}.]*){0,3}))re");
    return pattern;
}

const OrganizationDetector& AddressBlockDetector::organizations() {
    static const OrganizationDetector detector;
    return detector;
}

// ---- Supporting operations ------------------------------------------------------------------------

std::vector<Span> AddressBlockDetector::lineRanges(std::u16string_view text) {
    std::vector<Span> out;
    std::size_t start = 0;
    const auto add = [&](std::size_t end) {
        std::size_t length = end - start;
        if (length > 0 && text[end - 1] == u'\r') --length;
        out.push_back(Span{static_cast<std::int64_t>(start), static_cast<std::int64_t>(length)});
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != u'\n') continue;
        add(i);
        start = i + 1;
    }
    add(text.size());
    return out;
}

Span AddressBlockDetector::contentRange(std::u16string_view text, Span line) {
    Pattern::Matcher label = labelPattern().matcher(text);
    return contentWith(label, text, line);
}

bool AddressBlockDetector::startsLineContent(std::u16string_view text, Span anchor, Span line) {
    const Span content = contentRange(text, line);
    if (anchor.location <= content.location) return true;
    const std::size_t end = static_cast<std::size_t>(anchor.location);
    return runEnd(text.substr(0, end), static_cast<std::size_t>(content.location), isInlineBlank) == end;
}

std::optional<Span> AddressBlockDetector::countryAfterAnchor(std::u16string_view text, std::int64_t anchorEnd,
                                                             std::int64_t lineEnd) {
    Pattern::Matcher m = countryAfterPattern().matcher(text);
    return countryWith(m, text, anchorEnd, lineEnd);
}

bool AddressBlockDetector::isStreetLine(std::u16string_view line) {
    return StreetLines().matches(line, 0, line.size());
}

bool AddressBlockDetector::isBlankBetween(std::u16string_view text, std::int64_t from, std::int64_t to) {
    const std::size_t end = static_cast<std::size_t>(std::clamp<std::int64_t>(to, 0, static_cast<std::int64_t>(text.size())));
    for (std::size_t i = static_cast<std::size_t>(std::max<std::int64_t>(from, 0)); i < end;) {
        std::size_t n = 1;
        const char32_t c = scalarAt(text, i, n);
        if (!(c == U',' || c == U';' || unicode::isWhiteSpace(c))) return false;
        i += n;
    }
    return true;
}

bool AddressBlockDetector::lineHoldsOnlyAnchor(std::u16string_view text, Span anchor, Span line) {
    const Span content = contentRange(text, line);
    return holdsOnlyAnchor(text.substr(content.location, content.length), text.substr(anchor.location, anchor.length));
}

std::vector<AddressBlockDetector::Anchor> AddressBlockDetector::collectAnchors(std::u16string_view text, Span line) {
    std::vector<Anchor> out;
    AnchorScanner(text).collect(line, out);
    return out;
}

std::vector<std::vector<AddressBlockDetector::Anchor>> AddressBlockDetector::collectAnchors(
    std::u16string_view text, const std::vector<Span>& lines) {
    std::vector<std::vector<Anchor>> out(lines.size());
    AnchorScanner scanner(text);
    for (std::size_t i = 0; i < lines.size(); ++i) scanner.collect(lines[i], out[i]);
    return out;
}

std::optional<std::size_t> AddressBlockDetector::inlineStreetStart(std::u16string_view part) {
    // Every match ends with a comma and blanks at the end of the part ("$" also allows one final
    // line terminator).
    std::size_t end = part.size();
    if (end > 0 && isLineTerminator(part[end - 1])) --end;
    while (end > 0 && isBlankOrTab(part[end - 1])) --end;
    if (end == 0 || part[end - 1] != u',') return std::nullopt;

    // A match spans at most 21 words (runs between blanks and commas), so it starts in one of the
    // last words before that comma.
    std::size_t windowStart = end - 1;
    for (int words = 0; words < kMostStreetWords && windowStart > 0;) {
        while (windowStart > 0 && isTokenSeparator(part[windowStart - 1])) --windowStart;
        if (windowStart == 0) break;
        while (windowStart > 0 && !isTokenSeparator(part[windowStart - 1])) --windowStart;
        ++words;
    }

    InlineSearch search(part);
    std::vector<std::size_t> candidates;
    for (std::size_t i = windowStart; i < end;) {
        if (isTokenSeparator(part[i])) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < part.size() && !isTokenSeparator(part[j])) ++j;
        addCandidates(search, i, j, candidates);
        i = j;
    }
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

    Pattern::Matcher m = inlineStreetPattern().matcher(part);
    for (std::size_t s : candidates)
        if (lookingAtWithin(m, s, part.size())) return s;
    return std::nullopt;
}

// ---- Detection ------------------------------------------------------------------------------------

namespace {

bool isLowerWord(std::u16string_view word) {
    std::size_t n = 0;
    return !word.empty() && unicode::isLowercaseLetter(unicode::scalarAt(word, 0, &n));
}

bool endsWithStreetWord(std::u16string_view lower) {
    static constexpr std::u16string_view endings[] = {
        u"straße", u"strasse", u"str.", u"weg", u"gasse", u"platz", u"allee", u"ring", u"damm", u"straat",
        u"laan", u"gracht", u"plein", u"vej", u"gade", u"gatan", u"vägen", u"gata", u"veien", u"gate"};
    return std::any_of(std::begin(endings), std::end(endings),
                       [&](std::u16string_view e) { return lower.size() > e.size() && lower.ends_with(e); });
}

bool isStreetPrefix(std::u16string_view lower) {
    return lower == u"ul." || lower == u"al." || lower == u"pl." || lower == u"os." || lower == u"ulica" ||
           lower == u"aleja";
}

// Lower-case words that belong inside street names (Via della Spiga, Unter den Linden).
bool isStreetParticle(std::u16string_view lower) {
    static constexpr std::u16string_view particles[] = {u"della", u"delle", u"dello", u"degli", u"dalla",
                                                        u"sulla", u"nella", u"unter", u"über"};
    return lower.size() < 4 || std::find(std::begin(particles), std::end(particles), lower) != std::end(particles);
}

bool isPersonNameWord(std::u16string_view lower) {
    return givenNames().contains(lower) || surnameWords().contains(lower);
}

// The street part the inline pattern found may begin with words of the sentence before the street:
// a person's name, a verb, a label (Anna Schmidt wohnt Musterstraße 5, Unsere Anschrift lautet ...).
// The street begins at a street prefix, else after the last verb-like lower-case word; before a
// street word that ends the part only capitalised words that name no person stay.
std::size_t streetBeginning(std::u16string_view part, std::size_t start) {
    struct W {
        std::size_t start;
        std::u16string_view text;
        std::u16string lower;
    };
    std::vector<W> words;
    for (std::size_t i = start; i < part.size();) {
        if (isBlankOrTab(part[i])) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < part.size() && !isBlankOrTab(part[j]) && part[j] != u',') ++j;
        if (j == i) break;
        words.push_back(W{i, part.substr(i, j - i), unicode::lowercased(part.substr(i, j - i))});
        if (j < part.size() && part[j] == u',') break;
        i = j;
    }
    // The last word holds the house number; the street's words stand before it.
    if (words.size() < 3) return start;
    const std::size_t number = words.size() - 1;
    for (std::size_t k = 0; k < number; ++k)
        if (isStreetPrefix(words[k].lower)) return words[k].start;
    std::size_t first = 0;
    for (std::size_t k = 0; k + 1 < number; ++k)
        if (isLowerWord(words[k].text) && !isStreetParticle(words[k].lower)) first = k + 1;
    while (first + 1 < number && isLowerWord(words[first].text)) ++first;
    if (endsWithStreetWord(words[number - 1].lower)) {
        std::size_t k = number - 1;
        while (k > first && !isLowerWord(words[k - 1].text) && !isPersonNameWord(words[k - 1].lower)) --k;
        first = k;
    }
    return words[first].start;
}

// Where a town that runs on past the end of its sentence should end: after the full stop that
// follows a word of at least three lower-case letters when a capitalised word comes next
// ("00-950 Warszawa. Kowalski pays" ends after "Warszawa."); abbreviations such as "St. Gallen"
// keep their words.
std::int64_t sentenceEndWithin(std::u16string_view text, Span anchor) {
    const auto from = static_cast<std::size_t>(anchor.location);
    const auto to = static_cast<std::size_t>(anchor.end());
    for (std::size_t i = from + 3; i + 1 < to; ++i) {
        if (text[i] != u'.' || !isBlankOrTab(text[i + 1])) continue;
        int lower = 0;
        std::size_t j = i;
        while (j > from && unicode::isLowercaseLetter(text[j - 1])) --j, ++lower;
        if (lower >= 3) return static_cast<std::int64_t>(i + 1);
    }
    return anchor.end();
}

// What every company-registration label begins with, in any letter case.
const guided::AsciiKeywords companyLabelBeginnings{u"nip", u"reg", u"krs",  u"vat",  u"ust", u"tva", u"btw",
                                                   u"p.",  u"p ",  u"p\t", u"piva", u"cif", u"ein", u"company",
                                                   u"crn", u"hr"};

// Disjoint ranges, for the anchors kept on a line and the blocks reported in a text.
class RangeSet {
public:
    bool overlaps(Span span) const {
        auto it = byStart_.lower_bound(span.end());
        if (it == byStart_.begin()) return false;
        --it;
        return it->second > span.location;
    }
    void insert(Span span) { byStart_[span.location] = span.end(); }

private:
    std::map<std::int64_t, std::int64_t> byStart_;
};

// The organization detector needs a capitalised or numbered name and a legal form with letters.
bool mayHoldOrganization(std::u16string_view s) {
    bool letter = false, initial = false;
    for (std::size_t i = 0; i < s.size() && !(letter && initial);) {
        std::size_t n = 1;
        const char32_t c = scalarAt(s, i, n);
        if (isLetter(c)) letter = true;
        if (isCapital(c) || (c < 0x80 ? (c >= U'0' && c <= U'9') : unicode::isNumberCategory(c))) initial = true;
        i += n;
    }
    return letter && initial;
}

// One detect call: the text's lines, the matchers shared by all of them, and the per-line answers
// that several anchors ask for.
class Scan {
public:
    explicit Scan(std::u16string_view text)
        : text_(text),
          lines_(AddressBlockDetector::lineRanges(text)),
          anchors_(text),
          label_(AddressBlockDetector::labelPattern()),
          country_(AddressBlockDetector::countryAfterPattern()),
          companyLabel_(AddressBlockDetector::companyIDLabelPattern()) {}

    const std::vector<Span>& lines() const { return lines_; }
    std::u16string_view text(Span s) const { return text_.substr(s.location, s.length); }

    std::vector<AddressBlockDetector::Anchor> anchors(Span line) {
        std::vector<AddressBlockDetector::Anchor> out;
        anchors_.collect(line, out);
        return out;
    }

    Span content(std::size_t line) {
        auto& c = perLine().content[line];
        if (!c) c = contentWith(label_.over(text_), text_, lines_[line]);
        return *c;
    }

    bool startsContent(std::size_t line, Span anchor) {
        const Span c = content(line);
        if (anchor.location <= c.location) return true;
        std::int64_t& blankEnd = perLine().blankEnd[line];
        if (blankEnd < 0)
            blankEnd = static_cast<std::int64_t>(runEnd(text_.substr(0, static_cast<std::size_t>(c.end())),
                                                        static_cast<std::size_t>(c.location), isInlineBlank));
        return anchor.location <= blankEnd;
    }

    bool isStreetLine(Span content) {
        return streetLines_.matches(text_, static_cast<std::size_t>(content.location),
                                    static_cast<std::size_t>(content.end()));
    }

    std::optional<Span> countryAfter(std::int64_t anchorEnd, std::int64_t lineEnd) {
        return countryWith(country_.over(text_), text_, anchorEnd, lineEnd);
    }

    bool holdsOnlyAnchor(std::size_t line, Span anchor) {
        const std::u16string_view anchorText = text(anchor);
        auto& known = perLine().onlyAnchor[line];
        if (const auto found = known.find(std::u16string(anchorText)); found != known.end()) return found->second;
        const bool answer = tarnwick::holdsOnlyAnchor(text(content(line)), anchorText);
        known.emplace(anchorText, answer);
        return answer;
    }

    bool organizationIn(Span range) const {
        const std::u16string_view piece = text(range);
        return mayHoldOrganization(piece) && !AddressBlockDetector::organizations().detect(piece).empty();
    }

    bool organizationOnLine(std::size_t line) {
        signed char& known = perLine().organizationOnLine[line];
        if (known < 0) known = organizationIn(lines_[line]) ? 1 : 0;
        return known == 1;
    }

    bool companyLabelOnLine(std::size_t line) {
        signed char& known = perLine().labelOnLine[line];
        if (known < 0) {
            const std::size_t ls = static_cast<std::size_t>(lines_[line].location);
            const std::size_t le = static_cast<std::size_t>(lines_[line].end());
            Pattern::Matcher& m = companyLabel_.over(text_);
            if (guided::plainSearch()) {
                ownRegion(m, ls, le);
                known = m.find() ? 1 : 0;
            } else {
                // Tried only where a label's first letters stand at a word start; the line breaks
                // around the line look like its ends to the word boundaries.
                known = 0;
                for (std::size_t at = ls; at < le && known == 0; ++at) {
                    if (companyLabelBeginnings.mayBeginWith(text_[at]) && guided::mayStartWord(text_, at) &&
                        !guided::insidePair(text_, at) && companyLabelBeginnings.mayBeginAt(text_, at) &&
                        lookingAtWithin(m, at, le))
                        known = 1;
                }
            }
        }
        return known == 1;
    }

private:
    std::u16string_view text_;
    std::vector<Span> lines_;
    AnchorScanner anchors_;
    LazyMatcher label_;
    StreetLines streetLines_;
    LazyMatcher country_;
    LazyMatcher companyLabel_;
    // What is known of each line; made when a line first holds an anchor, which most texts never do.
    struct PerLine {
        explicit PerLine(std::size_t lines)
            : content(lines), blankEnd(lines, -1), onlyAnchor(lines), organizationOnLine(lines, -1),
              labelOnLine(lines, -1) {}
        std::vector<std::optional<Span>> content;
        std::vector<std::int64_t> blankEnd;
        std::vector<std::unordered_map<std::u16string, bool>> onlyAnchor;
        std::vector<signed char> organizationOnLine;
        std::vector<signed char> labelOnLine;
    };
    PerLine& perLine() {
        if (!perLine_) perLine_.emplace(lines_.size());
        return *perLine_;
    }
    std::optional<PerLine> perLine_;
};

}  // namespace

std::vector<Detection> AddressBlockDetector::detect(std::u16string_view text) const {
    std::vector<Detection> out;
    if (text.size() < 6 || !hasNumeric(text)) return out;
    // Every anchor holds a capital; a unit beyond ASCII may be one.
    if (!guided::mayMatch(std::any_of(text.begin(), text.end(),
                                      [](char16_t c) { return c >= 0x80 || (c >= u'A' && c <= u'Z'); })))
        return out;

    Scan scan(text);
    const std::vector<Span>& lines = scan.lines();
    RangeSet emitted;

    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Span L = lines[i];
        if (!hasNumeric(scan.text(L))) continue;

        // Strong before weak, longer before shorter; the first of overlapping anchors wins.
        std::vector<Anchor> anchors = scan.anchors(L);
        std::stable_sort(anchors.begin(), anchors.end(), [](const Anchor& x, const Anchor& y) {
            if (x.strength != y.strength) return x.strength > y.strength;
            return x.range.length > y.range.length;
        });
        RangeSet taken;
        std::vector<Anchor> kept;
        for (const auto& a : anchors) {
            if (taken.overlaps(a.range)) continue;
            taken.insert(a.range);
            kept.push_back(a);
        }
        std::sort(kept.begin(), kept.end(),
                  [](const Anchor& x, const Anchor& y) { return x.range.location < y.range.location; });

        std::int64_t p = L.location;  // where the unprocessed rest of the line begins
        const std::size_t lowest = i >= 3 ? i - 2 : 0;
        for (const Anchor& anchor : kept) {
            const std::int64_t a = anchor.range.location;
            const std::int64_t n = sentenceEndWithin(text, anchor.range) - a;
            if (emitted.overlaps(anchor.range)) continue;

            // Start: a street part before the anchor on its line, else street lines above it.
            std::int64_t start = a;
            bool street = false;
            std::size_t firstLine = i;
            if (a > p) {
                const std::u16string_view part = text.substr(p, a - p);
                if (const auto s = inlineStreetStart(part)) {
                    start = p + static_cast<std::int64_t>(streetBeginning(part, *s));
                    street = true;
                }
            }
            if (!street && p == L.location && i > lowest && scan.startsContent(i, anchor.range)) {
                while (firstLine > lowest) {
                    const Span c = scan.content(firstLine - 1);
                    if (c.length == 0 || !scan.isStreetLine(c) || emitted.overlaps(c)) break;
                    start = c.location;
                    street = true;
                    --firstLine;
                }
            }

            // End: a country name after the anchor, on its line or alone on the next one.
            std::int64_t end = a + n;
            std::size_t lastLine = i;
            if (const auto country = scan.countryAfter(a + n, L.end())) {
                end = country->end();
            } else if (i + 1 < lines.size() && isBlankBetween(text, a + n, L.end())) {
                const Span c = scan.content(i + 1);
                if (c.length > 0 && CountryNames::contains(scan.text(c))) {
                    end = c.end();
                    lastLine = i + 1;
                }
            }

            if (anchor.strength != Strength::strong && !street && !scan.holdsOnlyAnchor(i, anchor.range)) continue;

            const Span block{start, end - start};
            emitted.insert(block);
            // A company name before a later block on the same line is looked for only after the
            // previous block: the line's start would make every block search all the ones before it.
            const std::int64_t before = firstLine == i ? p : lines[firstLine].location;
            p = std::min(end, L.end());

            bool business = start > before && scan.organizationIn(Span{before, start - before});
            if (!business)
                business = (firstLine >= 1 && scan.organizationOnLine(firstLine - 1)) ||
                           (firstLine >= 2 && scan.organizationOnLine(firstLine - 2));
            if (!business) {
                const std::size_t from = firstLine >= 2 ? firstLine - 2 : 0;
                const std::size_t to = std::min(lastLine + 2, lines.size() - 1);
                for (std::size_t j = from; j <= to && !business; ++j)
                    if ((j < firstLine || j > lastLine) && scan.companyLabelOnLine(j)) business = true;
            }

            const double confidence = street ? 0.88 : (anchor.strength == Strength::strong ? 0.8 : 0.7);
            std::u16string detail = business ? u"Business address" : street ? u"Postal address" : u"Postcode and town";
            out.push_back(Detection::fromSpan(block, text,
                                              business ? EntityCategory::businessAddress : EntityCategory::address,
                                              confidence, DetectionStrength::pattern, identifier_, std::move(detail)));
        }
    }
    return out;
}

}  // namespace tarnwick
