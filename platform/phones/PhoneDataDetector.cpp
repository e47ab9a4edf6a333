#include "platform/phones/PhoneDataDetector.hpp"

#include <phonenumbers/phonemetadata.pb.h>
#include <phonenumbers/phonenumbermatch.h>
#include <phonenumbers/phonenumbermatcher.h>
#include <phonenumbers/phonenumberutil.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/detection/Validators.hpp"
#include "core/document/Pattern.hpp"
#include "core/document/Unicode.hpp"

// The numbering plans the utility itself loads (exported by the library, declared in a header it
// does not install).
namespace i18n::phonenumbers {
int metadata_size();
const void* metadata_get();
}  // namespace i18n::phonenumbers

namespace tarnwick {

namespace {

using i18n::phonenumbers::PhoneMetadata;
using i18n::phonenumbers::PhoneMetadataCollection;
using i18n::phonenumbers::PhoneNumberDesc;
using i18n::phonenumbers::PhoneNumberMatch;
using i18n::phonenumbers::PhoneNumberMatcher;
using i18n::phonenumbers::PhoneNumberUtil;

bool isAsciiUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isAsciiLower(char c) { return c >= 'a' && c <= 'z'; }


bool isAsciiDigit16(char16_t c) { return c >= u'0' && c <= u'9'; }

// The units from `at` to `at + asciiBlock` (within the text): whether all are ASCII, and how many
// ASCII digits. A block without a test per unit, which the compiler can vectorise.
constexpr std::size_t asciiBlock = 16;
struct AsciiBlock {
    bool ascii;
    std::size_t digits;
};
AsciiBlock asciiBlockAt(std::u16string_view text, std::size_t at) {
    // Sums and masks as wide as a unit, so the lanes stay 16 bits.
    const char16_t* units = text.data() + at;
    std::uint16_t above = 0;
    std::uint16_t digits = 0;
    for (std::size_t k = 0; k < asciiBlock; ++k) {
        const std::uint16_t u = units[k];
        above |= u & 0xFF80;
        digits += static_cast<std::uint16_t>(u - u'0') < 10;
    }
    return {above == 0, digits};
}

// Walks the text a block of `asciiBlock` units at a time while `more()`: `block(at, summary)` takes
// a whole block when it can (and says so); the units of the other blocks and of the tail go to
// `unit(at)`, one scalar at a time, which returns where the next begins.
template <typename More, typename Block, typename Unit>
void walkInBlocks(std::u16string_view text, More&& more, Block&& block, Unit&& unit) {
    for (std::size_t i = 0; i < text.size() && more();) {
        std::size_t slowEnd = text.size();
        if (i + asciiBlock <= text.size()) {
            if (block(i, asciiBlockAt(text, i))) {
                i += asciiBlock;
                continue;
            }
            slowEnd = i + asciiBlock;
        }
        while (i < slowEnd) i = unit(i);
    }
}

// The numbers of the text (digits of any script), counted until there are `enough`: the count is
// below `enough` only when the text has fewer.
std::size_t countNumbers(std::u16string_view text, std::size_t enough) {
    std::size_t count = 0;
    walkInBlocks(
        text, [&] { return count < enough; },
        [&](std::size_t, AsciiBlock block) {
            if (!block.ascii) return false;
            count += block.digits;
            return true;
        },
        [&](std::size_t i) {
            const char16_t u = text[i];
            if (u < 0x80) {
                count += u >= u'0' && u <= u'9';
                return i + 1;
            }
            if (u < 0x800) {
                count += unicode::isNumberCategory(u);
                return i + 1;
            }
            std::size_t length = 1;
            count += unicode::isNumberCategory(unicode::scalarAt(text, i, &length));
            return i + length;
        });
    return count;
}

// A run of ASCII digits: units [start, end).
struct DigitRun {
    std::size_t start, end;
};

// The numbers of the whole text (digits of any script): how many, whether any lie beyond ASCII
// (`otherScripts`), and the runs of ASCII digits in order (`runs`). Blocks of ASCII without digits
// are passed over whole.
std::size_t numbersOf(std::u16string_view text, bool& otherScripts, std::vector<DigitRun>& runs) {
    std::size_t count = 0;
    otherScripts = false;
    runs.clear();
    walkInBlocks(
        text, [] { return true; }, [](std::size_t, AsciiBlock block) { return block.ascii && block.digits == 0; },
        [&](std::size_t i) {
            const char16_t u = text[i];
            if (u < 0x80) {
                if (isAsciiDigit16(u)) {
                    ++count;
                    if (!runs.empty() && runs.back().end == i)
                        ++runs.back().end;
                    else
                        runs.push_back({i, i + 1});
                }
                return i + 1;
            }
            std::size_t length = 1;
            if (unicode::isNumberCategory(u < 0x800 ? u : unicode::scalarAt(text, i, &length))) {
                ++count;
                otherScripts = true;
            }
            return i + length;
        });
    return count;
}

bool isUpper16(char16_t c) { return c >= u'A' && c <= u'Z'; }
bool isAlnum16(char16_t c) { return isAsciiDigit16(c) || isUpper16(c) || (c >= u'a' && c <= u'z'); }

bool isAsciiLetter16(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// The matcher's candidates and extensions never take in a line break.
bool isLineBreak(char16_t c) { return c == u'\n' || c == u'\r'; }

// A word the matcher reads as an extension marker after a number ("ext", "x", "int", "anexo",
// "extensión", "доб", their full-width forms). Words with letters outside ASCII, Cyrillic and the
// full-width block can be none; any others with non-ASCII letters count, to be safe.
bool isExtensionWord(std::u16string_view word) {
    bool ascii = true;
    for (char16_t c : word) {
        if (c < 0x80) continue;
        ascii = false;
        const bool possible = (c >= 0x400 && c <= 0x4FF) || (c >= 0xFF00 && c <= 0xFF5A) || c == u'\u00F3' ||
                              c == u'\u00D3' || c == u'\u0301';
        if (!possible) return false;
    }
    if (!ascii) return true;
    std::u16string lower(word);
    for (char16_t& c : lower)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (lower == u"x" || lower == u"int" || lower == u"anexo") return true;
    std::u16string_view rest = lower;
    if (!rest.empty() && rest.front() == u'e') rest.remove_prefix(1);
    if (rest.substr(0, 2) != u"xt") return false;
    rest.remove_prefix(2);
    if (rest.substr(0, 5) == u"ensio") rest.remove_prefix(5);
    return rest.empty() || rest == u"n";
}

std::u16string_view lettersFrom(std::u16string_view text, std::size_t start) {
    std::size_t end = start;
    while (end < text.size() && unicode::isAlphabetic(text[end])) ++end;
    return text.substr(start, end - start);
}

// The matcher's candidate ending at `end` takes in nothing after it: no digits within four
// punctuation marks, no extension.
bool nothingJoinsAfter(std::u16string_view text, std::size_t end) {
    const auto skipped = [](char16_t c) {
        return c == u' ' || c == u'\t' || c == u',' || c == u'-' || c == u'.' || c == u'/' || c == u'~' || c == u'(' ||
               c == u')' || c == u'[' || c == u']' || c == u':' || c == u';' || c == u'=';
    };
    const auto punctuation = [](char16_t c) {
        return c == u' ' || c == u'-' || c == u'.' || c == u'/' || c == u'~' || c == u'(' || c == u')' || c == u'[' ||
               c == u']';
    };
    bool allPunctuation = true;
    bool allDashOrBlank = true;
    bool allExtensionGap = true;
    std::size_t i = end;
    for (; i < text.size() && skipped(text[i]); ++i) {
        allPunctuation = allPunctuation && punctuation(text[i]);
        allDashOrBlank = allDashOrBlank && (text[i] == u' ' || text[i] == u'-');
        allExtensionGap = allExtensionGap && (text[i] == u' ' || text[i] == u'\t' || text[i] == u',' || text[i] == u';');
    }
    if (i == text.size()) return true;
    const char16_t c = text[i];
    if (isAsciiDigit16(c)) return !((allPunctuation && i - end <= 4) || allDashOrBlank);
    if (isAsciiLetter16(c)) return !(allExtensionGap && isExtensionWord(lettersFrom(text, i)));
    return c < 0x80 && c != u'#';
}

// Whether an extension marker beginning at `marker` may follow a number: the matcher takes one only
// right after a digit and blanks, tabs, commas, semicolons or hyphens.
bool mayFollowNumber(std::u16string_view text, std::size_t marker) {
    std::size_t i = marker;
    while (i > 0 && (text[i - 1] == u' ' || text[i - 1] == u'\t' || text[i - 1] == u',' || text[i - 1] == u';' ||
                     text[i - 1] == u'-' || text[i - 1] == u'\u00A0'))
        --i;
    // Digits of other scripts count too.
    return i > 0 && (isAsciiDigit16(text[i - 1]) || text[i - 1] >= 0x80);
}

// Before `start` (a group of digits): where an extension marker begins, if one might; npos if none.
std::size_t extensionMarkerBefore(std::u16string_view text, std::size_t start) {
    std::size_t i = start;
    while (i > 0 && (text[i - 1] == u' ' || text[i - 1] == u'\t' || text[i - 1] == u',' || text[i - 1] == u'-' ||
                     text[i - 1] == u':' || text[i - 1] == u'.' || text[i - 1] == u';' || text[i - 1] == u'=' ||
                     text[i - 1] == u'\uFF0E'))
        --i;
    constexpr std::size_t none = std::u16string_view::npos;
    if (i == 0) return none;
    const char16_t c = text[i - 1];
    if (c == u'#' || c == u'~' || c == u'\uFF03' || c == u'\uFF5E') return i - 1;
    if (!unicode::isAlphabetic(c)) return none;
    std::size_t wordStart = i - 1;
    while (wordStart > 0 && unicode::isAlphabetic(text[wordStart - 1])) --wordStart;
    return isExtensionWord(text.substr(wordStart, i - wordStart)) ? wordStart : none;
}


// Only the digits of a stretch are blanked: the letters and marks around them stay for the matcher.
void blankDigits(std::u16string_view text, std::size_t start, std::size_t end, std::vector<char>& blank) {
    for (std::size_t i = start; i < end; ++i)
        if (isAsciiDigit16(text[i])) blank[i] = true;
}

// Valid IBANs ("GB82 WEST 1234 5698 7654 32"): a country code and check digits at a word start, then
// letters and digits in blocks a single blank apart, up to the country's length.
void markIBANs(std::u16string_view text, const std::vector<DigitRun>& runs, std::vector<char>& blank) {
    const std::size_t n = text.size();
    // The check digits follow two letters, so they begin a run of digits.
    std::size_t next = 0;  // where the next one may begin
    for (const DigitRun& run : runs) {
        if (run.start < 2 || run.end - run.start < 2) continue;
        const std::size_t i = run.start - 2;
        if (i < next || !isUpper16(text[i]) || !isUpper16(text[i + 1]) || (i > 0 && isAlnum16(text[i - 1])))
            continue;
        const auto length = Validators::ibanLength(text.substr(i, 2));
        if (!length) continue;
        std::u16string compact;
        std::size_t end = i;
        while (end < n && compact.size() < static_cast<std::size_t>(*length)) {
            if (isAlnum16(text[end])) {
                compact += text[end++];
            } else if (text[end] == u' ' && end + 1 < n && isAlnum16(text[end + 1]) && end > i) {
                ++end;
            } else {
                break;
            }
        }
        // One glued to more digits or an extension is left whole to the matcher, which reads them together.
        if (compact.size() != static_cast<std::size_t>(*length) || (end < n && isAlnum16(text[end])) ||
            !nothingJoinsAfter(text, end) || !Validators::isValidIBAN(compact))
            continue;
        blankDigits(text, i, end, blank);
        next = end + 1;
    }
}

// "12.03.1971", "3/15/2024", "2024-03-15": three numbers, one separator, a day and a month.
bool isDate(std::u16string_view text) {
    int parts[3] = {0, 0, 0};
    std::size_t widths[3] = {0, 0, 0};
    char16_t separator = 0;
    std::size_t part = 0;
    for (char16_t c : text) {
        if (isAsciiDigit16(c)) {
            if (++widths[part] > 4) return false;
            parts[part] = parts[part] * 10 + (c - u'0');
        } else if ((c == u'.' || c == u'/' || c == u'-') && (separator == 0 || c == separator) && widths[part] &&
                   part < 2) {
            separator = c;
            ++part;
        } else {
            return false;
        }
    }
    if (part != 2 || !widths[2]) return false;
    const auto dayMonth = [](int a, int b) { return a >= 1 && a <= 31 && b >= 1 && b <= 12; };
    if (widths[0] == 4) return widths[1] <= 2 && widths[2] <= 2 && dayMonth(parts[2], parts[1]);
    return widths[0] <= 2 && widths[1] <= 2 && (widths[2] == 4 || widths[2] == 2) &&
           (dayMonth(parts[0], parts[1]) || dayMonth(parts[1], parts[0]));
}

// A match that is one date from its first digit to its last ("(04.08.1985"): the matcher takes some
// dates for numbers, in some regions; they are none.
bool isDateBetweenDigits(std::u16string_view match) {
    const std::size_t first = match.find_first_of(u"0123456789");
    const std::size_t last = match.find_last_of(u"0123456789");
    return first != std::u16string_view::npos && isDate(match.substr(first, last - first + 1));
}

struct DigitCluster {
    std::size_t start, end;
    bool skipped;
};

// The ASCII digits that need no matcher, at tens of microseconds each: those of digit clusters
// (digits joined by at most four characters that are no letters or line breaks) with fewer than
// seven digits, clusters that are one date (never reported, though the matcher takes a few for
// numbers, "13.10.1969" in the United States), and valid IBANs. Where some digits may be an
// extension ("ext. 12", "55#12"), the matcher reads them with the number before, so neither
// cluster is left out. `runs`: the text's runs of ASCII digits. Into `clusters`, those of the text
// in order: every ASCII digit not skipped lies in one not skipped.
std::vector<char> digitsToSkip(std::u16string_view text, const std::vector<DigitRun>& runs,
                               std::vector<DigitCluster>& clusters) {
    std::vector<char> blank(text.size(), false);
    markIBANs(text, runs, blank);
    using Cluster = DigitCluster;
    clusters.clear();
    const std::size_t n = text.size();
    std::size_t run = 0;
    // The first digit not blanked at or after `from`, asked in rising order; n when none is left.
    const auto nextDigit = [&](std::size_t from) {
        for (; run < runs.size(); ++run)
            for (std::size_t i = std::max(from, runs[run].start); i < runs[run].end; ++i)
                if (!blank[i]) return i;
        return n;
    };
    for (std::size_t i = nextDigit(0); i < n;) {
        const std::size_t start = i;
        std::size_t end = i;
        std::size_t digits = 0;
        while (i < n) {
            if (isAsciiDigit16(text[i]) && !blank[i]) {
                ++digits;
                end = ++i;
                continue;
            }
            std::size_t gap = i;
            // An "x" joins digits for the matcher too ("12x3456"); a line break never does.
            while (gap < n && gap - i < 4 && !isAsciiDigit16(text[gap]) && !isLineBreak(text[gap]) &&
                   (!unicode::isAlphabetic(text[gap]) || text[gap] == u'x' || text[gap] == u'X'))
                ++gap;
            if (gap < n && gap > i && isAsciiDigit16(text[gap]) && !blank[gap]) {
                i = gap;
                continue;
            }
            break;
        }
        i = nextDigit(end);
        const bool skipped = digits < PhoneDataDetector::minimumDigits || isDate(text.substr(start, end - start));
        const auto hashAfter = [&](const Cluster& c) { return c.end < n && (text[c.end] == u'#' || text[c.end] == u'\uFF03'); };
        const std::size_t marker = extensionMarkerBefore(text, start);
        const bool joined = (marker != std::u16string_view::npos && mayFollowNumber(text, marker)) ||
                            (!clusters.empty() && hashAfter(clusters.back()));
        if (joined && !clusters.empty()) clusters.back().skipped = false;
        clusters.push_back({start, end, skipped && !joined});
        // "55#": the number before may own it too.
        if (hashAfter(clusters.back())) {
            clusters.back().skipped = false;
            if (clusters.size() > 1) clusters[clusters.size() - 2].skipped = false;
        }
    }
    for (const auto& cluster : clusters)
        if (cluster.skipped) blankDigits(text, cluster.start, cluster.end, blank);
    return blank;
}

std::optional<Pattern> compileExpression(const std::string& expression) {
    return Pattern::tryCompile(unicode::fromUtf8(expression));
}

// An expression of the plans matched at the start of a number. Most are plain digits ("0", "011"):
// those are compared as they are, without a run of the regular expression engine.
class Leading {
public:
    static std::optional<Leading> compile(const std::string& expression) {
        if (!expression.empty() && std::all_of(expression.begin(), expression.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return Leading(std::u16string(expression.begin(), expression.end()));
        auto pattern = compileExpression(expression);
        if (!pattern) return std::nullopt;
        return Leading(std::move(*pattern));
    }

    bool lookingAt(std::u16string_view text) const {
        return pattern_ ? pattern_->matcher(text).lookingAt() : text.substr(0, digits_.size()) == digits_;
    }

private:
    explicit Leading(std::u16string digits) : digits_(std::move(digits)) {}
    explicit Leading(Pattern pattern) : pattern_(std::move(pattern)) {}
    std::u16string digits_;
    std::optional<Pattern> pattern_;
};

// Numbers written in international form and standing alone ("+44 20 7946 0958"): the matcher
// spends tens of microseconds on each, nearly all in setting up regular expressions while it
// parses and validates. For this shape its answer follows from the country code and the national
// number patterns of the plan, compiled here once. Any other shape, and every doubt, goes to the
// matcher itself.
class NumberPlans {
public:
    static NumberPlans& shared() {
        static NumberPlans plans;
        return plans;
    }

    // True when the matcher would take "+" and these digits as a valid number; false when it would
    // not or when that is not certain here.
    bool surelyValid(std::string_view digits) {
        if (digits.size() < 3 || digits[0] == '0') return false;
        const CallingCode* code = nullptr;
        std::size_t codeLength = 0;
        {
            const std::lock_guard lock(mutex_);
            for (std::size_t length = 1; length <= 3 && !code; ++length) {
                int number = 0;
                for (char c : digits.substr(0, length)) number = number * 10 + (c - '0');
                code = callingCode(number);
                codeLength = length;
            }
        }
        if (!code || !code->usable) return false;
        const std::string_view national = digits.substr(codeLength);
        // Out of the utility's bounds, or a leading zero it keeps apart: the matcher decides.
        if (national.size() < 2 || national.size() > 17 || national[0] == '0') return false;
        char16_t wide[17];
        std::copy(national.begin(), national.end(), wide);
        const std::u16string_view nationalNumber(wide, national.size());
        // A national prefix the parser might strip: the matcher decides.
        if (code->nationalPrefix && code->nationalPrefix->lookingAt(nationalNumber)) return false;
        Region* chosen = code->regions.size() == 1 ? code->regions.front() : nullptr;
        for (std::size_t i = 0; !chosen && i < code->regions.size(); ++i) {
            Region* region = code->regions[i];
            if (region->leadingDigits) {
                if (region->leadingDigits->lookingAt(nationalNumber)) chosen = region;
            } else if (matchesSomeType(*region, nationalNumber)) {
                return true;
            }
        }
        return chosen && matchesSomeType(*chosen, nationalNumber);
    }

    // True when the matcher, reading numbers of `regionCode`, surely finds no valid number among
    // `digits` (the ASCII digits of a text with no others, no plus sign and no "x", in order).
    // The parser then reads no country code but the region's own unless the international prefix
    // begins somewhere among the digits, and without a prefix transform the national number it
    // ends with is a run of the digits; a valid one passes the number type test of a region of
    // that code (the general pattern and a type's, each with its lengths). So: no prefix anywhere
    // and no run passing any such test. Doubts answer false.
    // The prefix is read from the first digit of a candidate or of a part the matcher cuts from
    // one, and those begin where a group of digits does (bit i of `groupStarts`: a digit before
    // digit i is none of the text's, or i is 0): candidates end only after whole groups, as the
    // few digits allowed here fill no more than the matcher's blocks of twenty.
    using GroupStarts = std::uint32_t;
    static constexpr std::size_t maximumSurelyNoneDigits = 24;
    bool surelyNone(std::string_view digits, GroupStarts groupStarts, const std::string& regionCode) {
        if (digits.size() > maximumSurelyNoneDigits) return false;
        const NationalPlan* plan = nullptr;
        {
            const std::lock_guard lock(mutex_);
            plan = nationalPlan(regionCode);
        }
        if (!plan || !plan->usable) return false;
        const std::u16string wide(digits.begin(), digits.end());
        const std::u16string_view all(wide);
        for (std::size_t i = 0; i < all.size(); ++i)
            if ((groupStarts >> i & 1) && plan->internationalPrefix->lookingAt(all.substr(i))) return false;
        // The general patterns first: few runs fit one, and the type tests are compiled only for the
        // lengths of those.
        for (const auto& [length, general] : plan->generalByLength) {
            if (length > all.size()) break;
            for (std::size_t i = 0; i + length <= all.size(); ++i) {
                const std::u16string_view run = all.substr(i, length);
                if (!general.matchesEntirely(run)) continue;
                const Pattern* valid = nullptr;
                {
                    const std::lock_guard lock(mutex_);
                    valid = validFor(*plan, length);
                }
                if (!valid || valid->matchesEntirely(run)) return false;
            }
        }
        return true;
    }

private:
    struct Region {
        const PhoneMetadata* metadata = nullptr;
        std::optional<Leading> leadingDigits;
        // Per national number length: the general pattern and any number type's, in one.
        std::map<std::size_t, std::optional<Pattern>> typesByLength;
    };
    struct CallingCode {
        bool usable = false;
        std::vector<Region*> regions;  // in the utility's order
        std::optional<Leading> nationalPrefix;
    };

    struct NationalPlan {
        bool usable = false;
        std::optional<Leading> internationalPrefix;
        // Per national number length (2 to 17): the general patterns of the regions that allow it,
        // and the expressions of their number type tests, in one, compiled on first use.
        std::map<std::size_t, Pattern> generalByLength;
        std::map<std::size_t, std::string> validExpressions;
        mutable std::map<std::size_t, std::optional<Pattern>> validByLength;
    };

    // Nothing when the test does not compile; called under the lock.
    static const Pattern* validFor(const NationalPlan& plan, std::size_t length) {
        const auto known = plan.validByLength.find(length);
        if (known != plan.validByLength.end()) return known->second ? &*known->second : nullptr;
        auto& entry = plan.validByLength[length];
        const auto expression = plan.validExpressions.find(length);
        if (expression != plan.validExpressions.end()) entry = compile(expression->second);
        return entry ? &*entry : nullptr;
    }

    NumberPlans() {
        collection_.ParseFromArray(i18n::phonenumbers::metadata_get(), i18n::phonenumbers::metadata_size());
        for (const PhoneMetadata& metadata : collection_.metadata()) regions_[metadata.id()].metadata = &metadata;
    }

    static std::optional<Pattern> compile(const std::string& expression) { return compileExpression(expression); }

    // Nothing for a code the utility does not know; called under the lock.
    const CallingCode* callingCode(int number) {
        const auto known = codes_.find(number);
        if (known != codes_.end()) return known->second ? &*known->second : nullptr;
        const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
        std::string mainRegion;
        util.GetRegionCodeForCountryCode(number, &mainRegion);
        auto& entry = codes_[number];
        if (mainRegion == "ZZ") return nullptr;
        entry.emplace();
        std::list<std::string> names;
        util.GetRegionCodesForCountryCallingCode(number, &names);
        bool usable = !names.empty();
        for (const auto& name : names) {
            const auto found = regions_.find(name);
            // Non-geographic numbers keep their plans under their codes: left to the matcher.
            if (name == "001" || found == regions_.end()) {
                usable = false;
                break;
            }
            Region& region = found->second;
            const PhoneMetadata& metadata = *region.metadata;
            if (metadata.country_code() != number || !metadata.general_desc().has_national_number_pattern()) usable = false;
            if (metadata.has_leading_digits() && !region.leadingDigits) {
                region.leadingDigits = Leading::compile(metadata.leading_digits());
                if (!region.leadingDigits) usable = false;
            }
            entry->regions.push_back(&region);
        }
        const auto main = regions_.find(mainRegion);
        if (main == regions_.end()) usable = false;
        else if (!main->second.metadata->national_prefix_for_parsing().empty()) {
            entry->nationalPrefix = Leading::compile(main->second.metadata->national_prefix_for_parsing());
            if (!entry->nationalPrefix) usable = false;
        }
        entry->usable = usable;
        return &*entry;
    }

    // Nothing for a region the utility does not know; called under the lock.
    const NationalPlan* nationalPlan(const std::string& regionCode) {
        const auto known = plans_.find(regionCode);
        if (known != plans_.end()) return &known->second;
        NationalPlan& plan = plans_[regionCode];
        const auto own = regions_.find(regionCode);
        if (own == regions_.end()) return &plan;
        const PhoneMetadata& metadata = *own->second.metadata;
        // A transform may put digits of its own into the national number; an empty prefix reads a
        // country code from every number.
        if (!metadata.national_prefix_transform_rule().empty() || metadata.international_prefix().empty())
            return &plan;
        plan.internationalPrefix = Leading::compile(metadata.international_prefix());
        if (!plan.internationalPrefix) return &plan;
        std::list<std::string> names;
        PhoneNumberUtil::GetInstance()->GetRegionCodesForCountryCallingCode(metadata.country_code(), &names);
        if (names.empty()) return &plan;
        std::map<std::size_t, std::string> generals;
        for (const auto& name : names) {
            const auto found = regions_.find(name);
            if (name == "001" || found == regions_.end()) return &plan;
            const PhoneNumberDesc& general = found->second.metadata->general_desc();
            for (std::size_t length = 2; length <= 17; ++length) {
                // Empty when no number of this length is valid there (an empty general pattern fits none).
                const std::string types = typesExpression(*found->second.metadata, length);
                if (types.empty()) continue;
                std::string& valid = plan.validExpressions[length];
                valid += (valid.empty() ? "(?:" : "|(?:") + types + ")";
                std::string& expression = generals[length];
                expression += (expression.empty() ? "(?:" : "|(?:") + general.national_number_pattern() + ")";
            }
        }
        for (const auto& [length, expression] : generals) {
            auto pattern = compile(expression);
            if (!pattern) return &plan;
            plan.generalByLength.emplace(length, std::move(*pattern));
        }
        plan.usable = true;
        return &plan;
    }

    // The utility's number type test reduced to "some type": the general pattern and one of the
    // type patterns match the whole number, each only where its possible lengths allow.
    bool matchesSomeType(Region& region, std::u16string_view national) {
        const Pattern* pattern = nullptr;
        {
            const std::lock_guard lock(mutex_);
            pattern = typesFor(region, national.size());
        }
        return pattern && pattern->matchesEntirely(national);
    }

    const Pattern* typesFor(Region& region, std::size_t length) {
        const auto known = region.typesByLength.find(length);
        if (known != region.typesByLength.end()) return known->second ? &*known->second : nullptr;
        auto& entry = region.typesByLength[length];
        const std::string expression = typesExpression(*region.metadata, length);
        if (expression.empty()) return nullptr;
        entry = compile(expression);
        return entry ? &*entry : nullptr;
    }

    // The expression of that test for national numbers of `length` digits in a region; empty when
    // none of that length can be valid there.
    static std::string typesExpression(const PhoneMetadata& m, std::size_t length) {
        const auto fits = [length](const PhoneNumberDesc& desc) {
            return !desc.national_number_pattern().empty() &&
                   (desc.possible_length_size() == 0 ||
                    std::find(desc.possible_length().begin(), desc.possible_length().end(), static_cast<int>(length)) !=
                        desc.possible_length().end());
        };
        if (!fits(m.general_desc())) return {};
        std::string types;
        for (const PhoneNumberDesc* desc : {&m.premium_rate(), &m.toll_free(), &m.shared_cost(), &m.voip(),
                                            &m.personal_number(), &m.pager(), &m.uan(), &m.voicemail(),
                                            &m.fixed_line()}) {
            if (!fits(*desc)) continue;
            types += (types.empty() ? "(?:" : "|(?:") + desc->national_number_pattern() + ")";
        }
        // The utility looks at the mobile pattern only where it differs from the fixed-line one.
        if (!m.same_mobile_and_fixed_line_pattern() && fits(m.mobile()))
            types += (types.empty() ? "(?:" : "|(?:") + m.mobile().national_number_pattern() + ")";
        if (types.empty()) return {};
        return "(?=(?:" + m.general_desc().national_number_pattern() + ")$)(?:" + types + ")";
    }

    std::mutex mutex_;
    PhoneMetadataCollection collection_;
    std::map<std::string, Region> regions_;
    std::map<int, std::optional<CallingCode>> codes_;
    std::map<std::string, NationalPlan> plans_;
};

bool isDigitByte(char c) { return c >= '0' && c <= '9'; }

// The text as the matcher is given it: the digits that need no matcher, and the numbers settled
// without it, read as blanks (one unit each, like the digits).
class BlankedText {
public:
    BlankedText(std::u16string_view text, std::vector<char> blank) : text_(text), blank_(std::move(blank)) {}

    std::size_t size() const { return text_.size(); }
    char16_t operator[](std::size_t i) const { return blank_[i] ? u' ' : text_[i]; }
    bool isDigit(std::size_t i) const { return isAsciiDigit16(text_[i]) && !blank_[i]; }
    void blankOut(std::size_t start, std::size_t end) {
        std::fill(blank_.begin() + static_cast<std::ptrdiff_t>(start), blank_.begin() + static_cast<std::ptrdiff_t>(end), true);
    }

    // Units [from, to) as UTF-8 (to end after a whole scalar), an unpaired surrogate as U+FFFD.
    void appendUtf8(std::size_t from, std::size_t to, std::string& bytes) const {
        const std::size_t had = bytes.size();
        // At most three bytes a unit: a pair of surrogates takes four.
        bytes.resize(had + (to - from) * 3);
        auto* const begin = reinterpret_cast<std::uint8_t*>(bytes.data());
        std::uint8_t* out = begin + had;
        for (std::size_t i = from; i < to;) {
            const char16_t u = (*this)[i];
            if (u < 0x80) {
                *out++ = static_cast<std::uint8_t>(u);
                ++i;
                continue;
            }
            std::size_t length = 1;
            out = unicode::writeUtf8(u < 0x800 ? u : unicode::scalarAt(text_, i, &length), out);
            i += length;
        }
        bytes.resize(static_cast<std::size_t>(out - begin));
    }

private:
    std::u16string_view text_;
    std::vector<char> blank_;
};

// After a number: blanks, sentence punctuation, closing brackets, slashes and hyphens, then the end,
// a line break or a letter that begins no extension ("ext", "x", "int", "anexo"); anything else
// might extend the matcher's candidate. Neither a candidate nor an extension runs past a line break.
bool endsCleanly(const BlankedText& text, std::size_t end) {
    const auto gap = [](char16_t c) {
        return c == u' ' || c == u'\t' || c == u',' || c == u'.' || c == u';' || c == u'!' || c == u'?' || c == u')' ||
               c == u']' || c == u'/' || c == u'-';
    };
    const std::size_t n = text.size();
    if (end < n && !gap(text[end]) && !isLineBreak(text[end])) return false;
    while (end < n && gap(text[end])) ++end;
    if (end == n || isLineBreak(text[end])) return true;
    // Beyond ASCII stays beyond it, and so equal to no letter.
    const auto lower = [&](std::size_t i) { return i < n ? static_cast<char16_t>(text[i] | 0x20) : u'\0'; };
    if (!isAsciiLetter16(text[end])) return false;
    switch (lower(end)) {
        case u'x':
            return false;
        case u'e':
            return lower(end + 1) != u'x';
        case u'i':
            return !(lower(end + 1) == u'n' && lower(end + 2) == u't');
        case u'a':
            return !(lower(end + 1) == u'n' && lower(end + 2) == u'e' && lower(end + 3) == u'x' && lower(end + 4) == u'o');
        default:
            return true;
    }
}

// "+" and digit groups a single blank or hyphen apart, where the matcher's candidate would begin at
// the "+" and end at the last digit:
// [start, end) and the digits, or nothing.
std::optional<std::pair<std::size_t, std::string>> internationalNumberAt(const BlankedText& text, std::size_t plus) {
    // The matcher's candidate may begin with a bracket or plus and up to four punctuation marks.
    for (std::size_t back = 1; back <= 5 && back <= plus; ++back) {
        const char16_t c = text[plus - back];
        // A Latin letter with an accent (U+0080 to U+024F) ends the look back like any letter; other
        // characters may be the matcher's brackets or punctuation.
        if (c >= 0x80) {
            if (c < 0x250 && unicode::isAlphabetic(c)) break;
            return std::nullopt;
        }
        if (c == u'(' || c == u'[' || c == u'+') return std::nullopt;
        if (c != u' ' && c != u'-' && c != u'x' && c != u'.' && c != u'/' && c != u'~' && c != u')' && c != u']') break;
    }
    std::string digits;
    std::size_t i = plus + 1;
    const std::size_t n = text.size();
    while (i < n && text.isDigit(i)) {
        digits += static_cast<char>(text[i++]);
        if (i + 1 < n && (text[i] == u' ' || text[i] == u'-') && text.isDigit(i + 1)) ++i;
    }
    if (digits.size() < PhoneDataDetector::minimumDigits || digits.size() > 20 || !endsCleanly(text, i)) return std::nullopt;
    return std::make_pair(i, std::move(digits));
}

// A letter that is in none of the matcher's extension labels ("ext", "extension", "int", "anexo"),
// or a line break: neither is ever inside a candidate of the matcher.
bool isBarrier(char c) {
    if (c == '\n' || c == '\r') return true;
    const char lower = static_cast<char>(c | 0x20);
    if (lower < 'a' || lower > 'z') return false;
    return lower != 'a' && lower != 'e' && lower != 'i' && lower != 'n' && lower != 'o' && lower != 's' &&
           lower != 't' && lower != 'x';
}

bool isBarrierLetter(char c) { return c != '\n' && c != '\r' && isBarrier(c); }

bool isBarrier(char16_t c) { return c < 0x80 && isBarrier(static_cast<char>(c)); }

// Calls piece(from, to) for the pieces of the text with a number in them: `nextNumber(i)` gives
// the first at or after i (the text's size when none is left). The text is cut at barriers: a
// piece ends at one (taking it in) or at the end, and begins with the barrier that ends the one
// before. The matcher finds in each piece just what it finds there in the whole text: a candidate
// never crosses a barrier, and it looks at no more of its surroundings than the character before
// and the three after, which a piece keeps. Its time on a text grows with the text's length for
// each candidate, so short pieces pay.
template <typename NextNumber, typename Piece>
void forEachPieceWithNumbers(const BlankedText& text, NextNumber&& nextNumber, Piece&& piece) {
    const std::size_t n = text.size();
    std::size_t lastBarrier = 0;  // where the piece after the last one given begins
    for (std::size_t i = 0; i < n;) {
        const std::size_t digit = nextNumber(i);
        if (digit >= n) return;
        std::size_t from = digit;
        while (from > i && !isBarrier(text[from - 1])) --from;
        from = from > i ? from - 1 : lastBarrier;
        std::size_t to = digit + 1;
        while (to < n && !isBarrier(text[to])) ++to;
        if (to == n) {
            piece(from, n);
            return;
        }
        piece(from, to + 1);
        lastBarrier = to;
        i = to + 1;
    }
}

// The matcher's numbers in a piece of text, as byte ranges of the piece, remembered on each thread
// for the pieces met before: the same card, ID or number recurs across a document.
class MatcherAnswers {
public:
    using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;

    static MatcherAnswers& ofThisThread() {
        thread_local MatcherAnswers answers;
        return answers;
    }

    const Ranges& find(std::string_view piece, const std::string& region) {
        key_.assign(region);
        key_ += '\0';
        const std::size_t from = key_.size();
        key_.append(piece);
        // The matcher asks of a letter around a number only whether it is a Latin one, and of a
        // barrier letter nothing more: the same card before "Please" and before "Many" is one piece.
        if (isBarrierLetter(key_[from])) key_[from] = 'b';
        if (isBarrierLetter(key_.back())) key_.back() = 'b';
        piece = std::string_view(key_).substr(from);
        const auto known = answers_.find(key_);
        if (known != answers_.end()) return known->second;
        Ranges ranges;
        if (!surelyNoNumber(piece, region)) ranges = matched(key_, piece, region);
        // Long pieces (rare: digits without letters around) are not kept.
        if (piece.size() > longestKept) {
            last_ = std::move(ranges);
            return last_;
        }
        if (answers_.size() >= capacity) answers_.clear();
        return answers_.emplace(key_, std::move(ranges)).first->second;
    }

private:
    // The matcher's numbers, kept for all threads as well: its runs are the costly part, and every
    // thread meets the same cards and numbers of a document.
    static Ranges matched(const std::string& key, std::string_view piece, const std::string& region) {
        static std::mutex mutex;
        static std::unordered_map<std::string, Ranges> shared;
        {
            const std::lock_guard lock(mutex);
            if (const auto known = shared.find(key); known != shared.end()) return known->second;
        }
        Ranges ranges;
        // The utility is a thread-safe singleton; a matcher serves one call on one thread.
        PhoneNumberMatcher matcher(*PhoneNumberUtil::GetInstance(), std::string(piece), region,
                                   PhoneNumberMatcher::VALID, std::numeric_limits<int>::max());
        PhoneNumberMatch match;
        while (matcher.HasNext() && matcher.Next(&match)) {
            if (match.start() < 0 || match.length() <= 0) continue;
            const auto start = static_cast<std::size_t>(match.start());
            ranges.emplace_back(start, start + static_cast<std::size_t>(match.length()));
        }
        if (piece.size() <= longestKept) {
            const std::lock_guard lock(mutex);
            if (shared.size() >= capacity) shared.clear();
            shared.emplace(key, ranges);
        }
        return ranges;
    }

    // Whether the matcher surely finds nothing in the piece: its digits are all ASCII (no digits of
    // other scripts, which take three bytes or are two-byte numbers), with no plus sign and no "x"
    // (the matcher reads three letters as keypad digits), and the plans say no number fits them.
    static bool surelyNoNumber(std::string_view piece, const std::string& region) {
        std::string digits;
        NumberPlans::GroupStarts groupStarts = 0;
        bool afterDigit = false;
        for (std::size_t i = 0; i < piece.size(); ++i) {
            const auto c = static_cast<unsigned char>(piece[i]);
            if (c == '+' || c == 'x' || c == 'X' || c >= 0xE0) return false;
            if (c >= 0xC0) {
                if (i + 1 >= piece.size()) return false;
                const char32_t scalar = (static_cast<char32_t>(c & 0x1F) << 6) | (piece[i + 1] & 0x3F);
                if (unicode::isNumberCategory(scalar)) return false;
                ++i;
            } else if (isDigitByte(piece[i])) {
                if (!afterDigit && digits.size() < NumberPlans::maximumSurelyNoneDigits)
                    groupStarts |= NumberPlans::GroupStarts{1} << digits.size();
                digits += piece[i];
                afterDigit = true;
                continue;
            }
            afterDigit = false;
        }
        return NumberPlans::shared().surelyNone(digits, groupStarts, region);
    }

    static constexpr std::size_t capacity = 4096;
    static constexpr std::size_t longestKept = 256;
    std::string key_;
    Ranges last_;
    std::unordered_map<std::string, Ranges> answers_;
};

// The width of a scalar in UTF-8. An unpaired surrogate is written as U+FFFD, three bytes like any
// other BMP unit.
std::size_t utf8Width(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// For byte offsets asked in rising order, the UTF-16 offset of the scalar each lies in (the text's
// size at the end), found by walking on from the last one asked: a text has few numbers, so this
// costs less than a table for every byte.
class UnitsOfBytes {
public:
    explicit UnitsOfBytes(std::u16string_view text) : text_(text) {}

    std::uint32_t at(std::size_t byte) {
        while (unit_ < text_.size()) {
            std::size_t length = 1;
            const char32_t c = text_[unit_] < 0x80 ? text_[unit_] : unicode::scalarAt(text_, unit_, &length);
            const std::size_t width = utf8Width(c);
            if (byte_ + width > byte) break;
            byte_ += width;
            unit_ += length;
        }
        return static_cast<std::uint32_t>(unit_);
    }

private:
    std::u16string_view text_;
    std::size_t unit_ = 0;
    std::size_t byte_ = 0;  // where the scalar at unit_ begins
};

}  // namespace

PhoneDataDetector::PhoneDataDetector(std::string region, std::u16string identifier, CategorySet categories)
    : region_(region.empty() ? localeRegion(processEnvironment()) : std::move(region)),
      identifier_(std::move(identifier)),
      categories_(categories) {}

std::string PhoneDataDetector::localeRegion(const Environment& environment) {
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const auto found = environment.find(variable);
        if (found == environment.end() || found->second.empty()) continue;
        // language[_territory][.codeset][@modifier]
        const std::string& name = found->second;
        const std::size_t underscore = name.find('_');
        if (underscore == std::string::npos) break;
        const std::size_t end = name.find_first_of(".@", underscore + 1);
        std::string territory = name.substr(underscore + 1, end == std::string::npos ? end : end - underscore - 1);
        if (territory.size() != 2) break;
        for (char& c : territory) {
            if (isAsciiLower(c)) c = static_cast<char>(c - 'a' + 'A');
            if (!isAsciiUpper(c)) return fallbackRegion;
        }
        return territory;
    }
    return fallbackRegion;
}

std::vector<Detection> PhoneDataDetector::detect(std::u16string_view text) const {
    std::vector<Detection> out;
    bool otherNumbers = false;  // digits of other scripts
    // Small lists kept from text to text on each thread, so most texts allocate none of them.
    thread_local std::vector<DigitRun> runs;
    thread_local std::vector<DigitCluster> kept;
    thread_local std::vector<std::pair<std::size_t, std::size_t>> spans;  // unit ranges
    thread_local std::string bytes;
    if (numbersOf(text, otherNumbers, runs) < minimumDigits) return out;
    std::vector<char> blank = digitsToSkip(text, runs, kept);
    std::erase_if(kept, [](const DigitCluster& c) { return c.skipped; });
    if (kept.empty() && !otherNumbers) return out;
    BlankedText blanked(text, std::move(blank));
    spans.clear();
    // A "+" the matcher could read a number after stands before a digit left, so in a cluster or
    // just before one. The numbers settled here are blanked, so the matcher passes over them.
    std::size_t next = 0;
    for (const auto& cluster : kept) {
        for (std::size_t plus = std::max(next, cluster.start > 0 ? cluster.start - 1 : 0); plus < cluster.end; ++plus) {
            if (text[plus] != u'+') continue;
            const auto number = internationalNumberAt(blanked, plus);
            if (!number || !NumberPlans::shared().surelyValid(number->second)) continue;
            spans.emplace_back(plus, number->first);
            blanked.blankOut(plus, number->first);
            next = number->first;
            plus = number->first - 1;
        }
        next = std::max(next, cluster.end);
    }
    const std::size_t settled = spans.size();
    // The digits left lie in the clusters kept; digits of other scripts may be anywhere.
    std::size_t cluster = 0;
    const auto nextNumber = [&](std::size_t from) {
        if (otherNumbers) {
            while (from < text.size() && !blanked.isDigit(from) && text[from] < 0x80) ++from;
            return from;
        }
        for (; cluster < kept.size(); ++cluster)
            for (std::size_t i = std::max(from, kept[cluster].start); i < kept[cluster].end; ++i)
                if (blanked.isDigit(i)) return i;
        return text.size();
    };
    forEachPieceWithNumbers(blanked, nextNumber, [&](std::size_t from, std::size_t to) {
        bytes.clear();
        blanked.appendUtf8(from, to, bytes);
        const auto& ranges = MatcherAnswers::ofThisThread().find(bytes, region_);
        if (ranges.empty()) return;
        // The matcher counts bytes, detections count UTF-16 units; each end is walked to from its start.
        UnitsOfBytes starts(text.substr(from, to - from));
        for (const auto& [startByte, endByte] : ranges) {
            if (endByte > bytes.size()) continue;
            const std::uint32_t start = starts.at(startByte);
            UnitsOfBytes ends = starts;
            spans.emplace_back(from + start, from + ends.at(endByte));
        }
    });
    if (spans.size() > settled) std::sort(spans.begin(), spans.end());
    for (const auto& [start, end] : spans) {
        if (end <= start) continue;
        if (countNumbers(text.substr(start, end - start), minimumDigits) < minimumDigits) continue;
        if (isDateBetweenDigits(text.substr(start, end - start))) continue;
        out.push_back(Detection::fromSpan({static_cast<std::int64_t>(start), static_cast<std::int64_t>(end - start)}, text,
                                          EntityCategory::phone, confidence, DetectionStrength::pattern, identifier_));
    }
    return out;
}

}  // namespace tarnwick
