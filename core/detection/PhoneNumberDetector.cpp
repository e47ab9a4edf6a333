#include "core/detection/PhoneNumberDetector.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <numeric>
#include <optional>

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
// The label of another kind of number right before it: a company or personal ID, an order,
// invoice or build number. Such a number is not a phone number, however it is grouped.
const Pattern& otherLabelPattern() {
    static const Pattern p(
        uR"((?i)\b(?:KRS|NIP|REGON|PESEL|VAT|USt[.\-]?Id(?:Nr)?|TVA|BTW|EIN|SSN|NINO|BSN|DNI|NIE|CPF|IBAN|order|invoice|build|version|Bestellung|Bestellnummer|Rechnung|Rechnungsnummer|Auftrag|zamówienie|zamówienia|faktura|faktury|commande|facture|pedido|factura|ordine|fattura)\b\.?[\s:#.]*(?:(?:no|nr|num|number|n°|id)\b\.?[\s:#.]*)?$)");
    return p;
}
// Every keyword begins at a word start and, in any letter case, with one of these.
bool mayStartKeyword(std::u16string_view text, std::size_t at) {
    static const guided::AsciiKeywords keywords{u"phone", u"tel", u"t\u00E9l", u"mob",  u"cell", u"fax",
                                                u"whatsapp", u"call", u"sms",   u"kom", u"handy"};
    return keywords.mayBeginWith(text[at]) && guided::mayBeWordStart(text, at) && keywords.mayBeginAt(text, at);
}
// The same for the labels of other numbers.
bool mayStartOtherLabel(std::u16string_view text, std::size_t at) {
    static const guided::AsciiKeywords labels{
        u"krs",   u"nip",     u"regon",   u"pesel",    u"vat",      u"ust",      u"tva",    u"btw",
        u"ein",   u"ssn",     u"nino",    u"bsn",      u"dni",      u"nie",      u"cpf",    u"iban",
        u"ord",   u"invoice", u"build",   u"version",  u"bestell",  u"rechnung", u"auftrag", u"zam",
        u"faktur", u"commande", u"facture", u"pedido", u"factura",  u"fattura"};
    return labels.mayBeginWith(text[at]) && guided::mayBeWordStart(text, at) && labels.mayBeginAt(text, at);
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

// The candidate pattern's matches without the expression engine, which spends most of a text's
// time trying it at every digit. Each position is tried from left to right with the choices in
// the engine's order (a "+" or "00" first, then a bracket, then the longest run of number
// characters), so the matches are the same ones.
class CandidateScanner {
public:
    explicit CandidateScanner(std::u16string_view text) : text_(text) {}

    // The next match at or after the end of the last one.
    std::optional<Span> next() {
        const std::size_t n = text_.size();
        std::size_t unitByUnit = 0;  // where the units tried one by one end
        while (from_ < n) {
            if (from_ >= unitByUnit) {
                while (from_ + block <= n && noStartIn(text_.data() + from_)) from_ += block;
                if (from_ >= n) break;
                unitByUnit = from_ + block;
            }
            const std::size_t p = from_;
            std::size_t length = 1;
            const char16_t u = text_[p];
            bool mayStart = u == u'+' || u == u'(' || (u >= u'0' && u <= u'9');
            if (u >= firstOtherDigit) mayStart = isDigit(unicode::scalarAt(text_, p, &length));
            from_ = p + length;
            if (!mayStart) continue;
            const std::size_t end = tryAt(p);
            if (end == npos) continue;
            from_ = end;
            return Span{static_cast<std::int64_t>(p), static_cast<std::int64_t>(end - p)};
        }
        return std::nullopt;
    }

private:
    static constexpr std::size_t npos = std::u16string_view::npos;
    // The most number characters between the first and the last digit.
    static constexpr std::size_t longestRun = 20;
    static constexpr std::size_t block = 16;

    // No digit lies below U+0660 but the ASCII ones.
    static constexpr char16_t firstOtherDigit = 0x660;

    // Whether a block of units holds no digit, "+" or "(", so no match starts in it: counts over the
    // block, one for each kind (so the compiler vectorises them), rather than a test per unit.
    static bool noStartIn(const char16_t* units) {
        std::uint16_t asciiDigits = 0;
        std::uint16_t bracketsOrPlus = 0;  // "(", ")", "*" and "+"
        std::uint16_t beyond = 0;
        for (std::size_t k = 0; k < block; ++k) {
            const std::uint16_t u = units[k];
            asciiDigits += static_cast<std::uint16_t>(u - u'0') < 10;
            bracketsOrPlus += static_cast<std::uint16_t>(u - u'(') < 4;
            beyond += u >= firstOtherDigit;
        }
        return (asciiDigits | bracketsOrPlus | beyond) == 0;
    }

    // \d
    static bool isDigit(char32_t c) { return c < 0x80 ? (c >= U'0' && c <= U'9') : unicode::isDecimalDigit(c); }
    // [\d\s().\-/]
    static bool isRunCharacter(char32_t c) {
        if (c < 0x80)
            return (c >= U'0' && c <= U'9') || c == U' ' || (c >= 0x09 && c <= 0x0D) || c == U'(' || c == U')' ||
                   c == U'.' || c == U'-' || c == U'/';
        return unicode::isDecimalDigit(c) || unicode::isWhiteSpace(c);
    }
    // [\p{L}\p{N}]
    static bool isLetterOrNumber(char32_t c) {
        if (c < 0x80) return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
        return unicode::isAlphabeticCategory(c) || unicode::isNumberCategory(c);
    }

    char32_t at(std::size_t i, std::size_t& length) const {
        length = 1;
        return text_[i] < 0x80 ? text_[i] : unicode::scalarAt(text_, i, &length);
    }

    // (?<![\p{L}\p{N}+/.\-])
    bool freeBefore(std::size_t p) const {
        if (p == 0) return true;
        const char32_t c = text_[p - 1] < 0x80 ? text_[p - 1] : unicode::scalarBefore(text_, p);
        return !(isLetterOrNumber(c) || c == U'+' || c == U'/' || c == U'.' || c == U'-');
    }

    // (?![\p{L}\p{N}]|[.\-/]\d)
    bool freeAfter(std::size_t e) const {
        if (e >= text_.size()) return true;
        std::size_t length = 1;
        const char32_t c = at(e, length);
        if (isLetterOrNumber(c)) return false;
        if (c != U'.' && c != U'-' && c != U'/') return true;
        return e + 1 >= text_.size() || !isDigit(at(e + 1, length));
    }

    // \d[\d\s().\-/]{5,20}\d and the look-ahead, from q: where the match ends, or npos.
    std::size_t tail(std::size_t q) const {
        const std::size_t n = text_.size();
        std::size_t length = 1;
        if (q >= n || !isDigit(at(q, length))) return npos;
        // after[k]: the position after k run characters.
        std::array<std::size_t, longestRun + 1> after;
        after[0] = q + length;
        std::size_t k = 0;
        while (k < longestRun && after[k] < n && isRunCharacter(at(after[k], length))) {
            after[k + 1] = after[k] + length;
            ++k;
        }
        for (std::size_t j = k + 1; j-- > 5;) {
            const std::size_t s = after[j];
            if (s >= n || !isDigit(at(s, length))) continue;
            if (freeAfter(s + length)) return s + length;
        }
        return npos;
    }

    // (?:\+|00)?\(? and the tail, tried at p: where the match ends, or npos.
    std::size_t tryAt(std::size_t p) const {
        if (!freeBefore(p)) return npos;
        const std::size_t n = text_.size();
        const auto bracketThenTail = [&](std::size_t q) {
            if (q < n && text_[q] == u'(') {
                const std::size_t end = tail(q + 1);
                if (end != npos) return end;
            }
            return tail(q);
        };
        std::size_t end = npos;
        if (text_[p] == u'+')
            end = bracketThenTail(p + 1);
        else if (text_[p] == u'0' && p + 1 < n && text_[p + 1] == u'0')
            end = bracketThenTail(p + 2);
        return end != npos ? end : bracketThenTail(p);
    }

    std::u16string_view text_;
    std::size_t from_ = 0;
};

// Only digits, full stops, slashes and hyphens can make up a date; a unit beyond ASCII may be a digit.
bool mayBeDate(std::u16string_view s) {
    return std::all_of(s.begin(), s.end(), [](char16_t c) {
        return c >= 0x80 || (c >= u'0' && c <= u'9') || c == u'.' || c == u'/' || c == u'-';
    });
}

// A time range needs its hyphen, and holds only digits, full stops, colons and blanks besides.
bool mayBeTimeRange(std::u16string_view s) {
    return s.find(u'-') != std::u16string_view::npos && std::all_of(s.begin(), s.end(), [](char16_t c) {
               return c >= 0x80 || c <= u' ' || (c >= u'0' && c <= u'9') || c == u'.' || c == u':' || c == u'-';
           });
}

// The country calling codes assigned in ITU-T E.164; they form a prefix code, so at most one
// of a number's first one, two or three digits is among them.
bool isCountryCallingCode(std::u16string_view digits) {
    static const std::u16string_view twoDigit[] = {
        u"20", u"27", u"30", u"31", u"32", u"33", u"34", u"36", u"39", u"40", u"41", u"43", u"44", u"45", u"46",
        u"47", u"48", u"49", u"51", u"52", u"53", u"54", u"55", u"56", u"57", u"58", u"60", u"61", u"62", u"63",
        u"64", u"65", u"66", u"81", u"82", u"84", u"86", u"90", u"91", u"92", u"93", u"94", u"95", u"98"};
    static const std::u16string_view threeDigit[] = {
        u"211", u"212", u"213", u"216", u"218", u"220", u"221", u"222", u"223", u"224", u"225", u"226", u"227",
        u"228", u"229", u"230", u"231", u"232", u"233", u"234", u"235", u"236", u"237", u"238", u"239", u"240",
        u"241", u"242", u"243", u"244", u"245", u"246", u"247", u"248", u"249", u"250", u"251", u"252", u"253",
        u"254", u"255", u"256", u"257", u"258", u"260", u"261", u"262", u"263", u"264", u"265", u"266", u"267",
        u"268", u"269", u"290", u"291", u"297", u"298", u"299", u"350", u"351", u"352", u"353", u"354", u"355",
        u"356", u"357", u"358", u"359", u"370", u"371", u"372", u"373", u"374", u"375", u"376", u"377", u"378",
        u"379", u"380", u"381", u"382", u"383", u"385", u"386", u"387", u"389", u"420", u"421", u"423", u"500",
        u"501", u"502", u"503", u"504", u"505", u"506", u"507", u"508", u"509", u"590", u"591", u"592", u"593",
        u"594", u"595", u"596", u"597", u"598", u"599", u"670", u"672", u"673", u"674", u"675", u"676", u"677",
        u"678", u"679", u"680", u"681", u"682", u"683", u"685", u"686", u"687", u"688", u"689", u"690", u"691",
        u"692", u"800", u"808", u"850", u"852", u"853", u"855", u"856", u"870", u"878", u"880", u"881", u"882",
        u"883", u"886", u"888", u"960", u"961", u"962", u"963", u"964", u"965", u"966", u"967", u"968", u"970",
        u"971", u"972", u"973", u"974", u"975", u"976", u"977", u"979", u"992", u"993", u"994", u"995", u"996",
        u"998"};
    if (digits.empty()) return false;
    if (digits[0] == u'1' || digits[0] == u'7') return true;
    const auto listed = [&](const auto& codes, std::size_t length) {
        return digits.size() >= length &&
               std::find(std::begin(codes), std::end(codes), digits.substr(0, length)) != std::end(codes);
    };
    return listed(twoDigit, 2) || listed(threeDigit, 3);
}

struct DigitRun {
    std::size_t start = 0;
    std::size_t length = 0;
    int value = 0;
};

// Whether the candidate holds a whole calendar date: day, month and a four-digit year joined by
// one separator, or a four-digit year, month and day. A date (perhaps with the hour of a time
// after it) is no phone number.
bool holdsDate(std::u16string_view s) {
    std::vector<DigitRun> runs;
    for (std::size_t i = 0; i < s.size();) {
        if (s[i] < u'0' || s[i] > u'9') {
            ++i;
            continue;
        }
        DigitRun run{i, 0, 0};
        for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i, ++run.length)
            if (run.length < 4) run.value = run.value * 10 + (s[i] - u'0');
        runs.push_back(run);
    }
    for (std::size_t k = 0; k + 2 < runs.size(); ++k) {
        const DigitRun& a = runs[k];
        const DigitRun& b = runs[k + 1];
        const DigitRun& c = runs[k + 2];
        // Single separators of one kind between the three runs.
        if (b.start != a.start + a.length + 1 || c.start != b.start + b.length + 1) continue;
        const char16_t sep = s[b.start - 1];
        if (sep != s[c.start - 1] || (sep != u'.' && sep != u'/' && sep != u'-')) continue;
        const bool dayFirst = a.length <= 2 && b.length <= 2 && c.length == 4 && a.value >= 1 && a.value <= 31 &&
                              b.value >= 1 && b.value <= 12;
        const bool yearFirst = a.length == 4 && b.length == 2 && c.length == 2 && b.value >= 1 && b.value <= 12 &&
                               c.value >= 1 && c.value <= 31;
        if (dayFirst || yearFirst) return true;
    }
    return false;
}

// Digits joined by full stops alone, one group a single digit: a version or build number
// (11.0.10.23766), never a phone number written with dots.
bool isVersionNumber(std::u16string_view s, const std::vector<int>& groups) {
    if (groups.size() < 3) return false;
    for (char16_t c : s)
        if (c != u'.' && (c < u'0' || c > u'9')) return false;
    return std::find(groups.begin(), groups.end(), 1) != groups.end();
}

}  // namespace

PhoneNumberDetector::PhoneNumberDetector()
    : RuleDetector(u"rules.phone", {EntityCategory::phone}),
      keyword_(keywordPattern()),
      otherLabel_(otherLabelPattern()),
      dateLike_(dateLikePattern()),
      timeRangeLike_(timeRangePattern()) {}

std::optional<bool> PhoneNumberDetector::isAsciiDate(std::u16string_view candidate) {
    const std::size_t most[] = {4, 2, 4};
    std::size_t i = 0;
    bool date = true;
    for (int group = 0; group < 3; ++group) {
        const std::size_t start = i;
        while (i < candidate.size() && candidate[i] >= u'0' && candidate[i] <= u'9') ++i;
        date = date && i > start && i - start <= most[group];
        if (group < 2) {
            if (i < candidate.size() && (candidate[i] == u'.' || candidate[i] == u'/' || candidate[i] == u'-'))
                ++i;
            else
                date = false;
        }
    }
    for (char16_t c : candidate)
        if (!((c >= u'0' && c <= u'9') || c == u'.' || c == u'/' || c == u'-')) return std::nullopt;
    return date && i == candidate.size();
}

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
    const auto visit = [&](Span span) {
        std::u16string_view s = text.substr(static_cast<std::size_t>(span.location),
                                            static_cast<std::size_t>(span.length));
        if (startsWith(s, u"(") && s.find(u')') == std::u16string_view::npos) {
            s.remove_prefix(1);
            span.location += 1;
            span.length -= 1;
        }
        if (s.find_first_of(u"\r\n") != std::u16string_view::npos) return;

        // The ASCII digits, of which a number has at most fifteen.
        constexpr std::size_t mostDigits = 15;
        char16_t digits[mostDigits];
        std::size_t count = 0;
        for (char16_t c : s) {
            if (c < u'0' || c > u'9') continue;
            if (count == mostDigits) return;
            digits[count++] = c;
        }
        if (count < 7) return;
        const std::u16string_view d(digits, count);
        if (guided::mayMatch(mayBeDate(s))) {
            const std::optional<bool> date = guided::plainSearch() ? std::nullopt : isAsciiDate(s);
            if (date ? *date : dateLike_.foundIn(s)) return;
        }
        if (guided::mayMatch(mayBeTimeRange(s)) && timeRangeLike_.foundIn(s)) return;
        unsigned distinct = 0;  // a bit for each digit present
        for (char16_t c : d) distinct |= 1u << (c - u'0');
        if (std::popcount(distinct) < 3) return;
        if (holdsDate(s)) return;

        // A long number after "00" is international only with a country code after the "00"
        // (KRS 0000123456 is none).
        const bool prefixed = startsWith(s, u"+") ||
                              (startsWith(s, u"00") && (d.size() < 9 || isCountryCallingCode(d.substr(2))));
        const auto location = static_cast<std::size_t>(span.location);
        const bool keyword = labelBefore(keyword_, text, location, keywordWindow,
                                         [](std::u16string_view w, std::size_t at) { return mayStartKeyword(w, at); });
        if (!keyword && labelBefore(otherLabel_, text, location, keywordWindow, [](std::u16string_view w, std::size_t at) {
                return mayStartOtherLabel(w, at);
            }))
            return;
        const bool separated = s.find_first_of(u" -().") != std::u16string_view::npos;

        double confidence = 0;
        if (prefixed) {
            confidence = d.size() >= 9 ? 0.92 : 0.7;
            if (keyword) confidence = std::max(confidence, 0.9);
        } else if (keyword) {
            confidence = 0.9;
        } else {
            if (separated) {
                const std::vector<int> groups = digitGroups(s);
                if (!isPlausibleGrouping(groups, s) || isVersionNumber(s, groups)) return;
                confidence = 0.72;
            } else {
                if (!isPlausibleBareNumber(d)) return;
                confidence = 0.7;
            }
            if (s.find(u'.') != std::u16string_view::npos && s.find(u' ') == std::u16string_view::npos)
                confidence = 0.55;
        }
        out.push_back(Detection{.span = span,
                                .text = s,
                                .confidence = confidence,
                                .source = identifier_,
                                .detail = std::nullopt,
                                .category = EntityCategory::phone,
                                .strength = DetectionStrength::pattern});
    };
    for (const Span& span : candidates(text)) visit(span);
    return out;
}

std::vector<Span> PhoneNumberDetector::candidates(std::u16string_view text) {
    std::vector<Span> out;
    if (guided::plainSearch()) {
        Pattern::Matcher matcher = candidatePattern().matcher(text);
        while (matcher.find()) out.push_back(matcher.range());
        return out;
    }
    CandidateScanner scanner(text);
    while (const std::optional<Span> span = scanner.next()) out.push_back(*span);
    return out;
}

}  // namespace tarnwick
