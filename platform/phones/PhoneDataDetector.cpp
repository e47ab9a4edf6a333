#include "platform/phones/PhoneDataDetector.hpp"

#include <phonenumbers/phonenumbermatch.h>
#include <phonenumbers/phonenumbermatcher.h>
#include <phonenumbers/phonenumberutil.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "core/detection/Validators.hpp"
#include "core/document/Unicode.hpp"

namespace tarnwick {

namespace {

using i18n::phonenumbers::PhoneNumberMatch;
using i18n::phonenumbers::PhoneNumberMatcher;
using i18n::phonenumbers::PhoneNumberUtil;

bool isAsciiUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isAsciiLower(char c) { return c >= 'a' && c <= 'z'; }

std::size_t countNumbers(std::u16string_view text, std::size_t enough) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size() && count < enough;) {
        std::size_t length = 1;
        const char32_t c = text[i] < 0x80 ? text[i] : unicode::scalarAt(text, i, &length);
        if (c < 0x80 ? unicode::isAsciiDigit(c) : unicode::isNumberCategory(c)) ++count;
        i += length;
    }
    return count;
}

bool isAsciiDigit16(char16_t c) { return c >= u'0' && c <= u'9'; }
bool isUpper16(char16_t c) { return c >= u'A' && c <= u'Z'; }
bool isAlnum16(char16_t c) { return isAsciiDigit16(c) || isUpper16(c) || (c >= u'a' && c <= u'z'); }

// Valid IBANs ("GB82 WEST 1234 5698 7654 32"): a country code and check digits at a word start, then
// letters and digits in blocks a single blank apart, up to the country's length.
void markIBANs(std::u16string_view text, std::vector<bool>& blank) {
    const std::size_t n = text.size();
    for (std::size_t i = 0; i + 4 <= n; ++i) {
        if (!isUpper16(text[i]) || !isUpper16(text[i + 1]) || !isAsciiDigit16(text[i + 2]) ||
            !isAsciiDigit16(text[i + 3]) || (i > 0 && isAlnum16(text[i - 1])))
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
        if (compact.size() != static_cast<std::size_t>(*length) || (end < n && isAlnum16(text[end])) ||
            !Validators::isValidIBAN(compact))
            continue;
        std::fill(blank.begin() + static_cast<std::ptrdiff_t>(i), blank.begin() + static_cast<std::ptrdiff_t>(end), true);
        i = end;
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

// The ASCII digits that the matcher would turn down, at tens of microseconds each: those of digit
// clusters (digits joined by at most four characters that are no letters) with fewer than seven
// digits, clusters that are one date, and valid IBANs.
std::vector<bool> digitsToSkip(std::u16string_view text) {
    std::vector<bool> blank(text.size(), false);
    markIBANs(text, blank);
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        if (!isAsciiDigit16(text[i]) || blank[i]) {
            ++i;
            continue;
        }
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
            while (gap < n && gap - i < 4 && !isAsciiDigit16(text[gap]) && !unicode::isAlphabetic(text[gap])) ++gap;
            if (gap < n && gap > i && isAsciiDigit16(text[gap]) && !blank[gap]) {
                i = gap;
                continue;
            }
            break;
        }
        i = end;
        if (digits < PhoneDataDetector::minimumDigits || isDate(text.substr(start, end - start)))
            std::fill(blank.begin() + static_cast<std::ptrdiff_t>(start), blank.begin() + static_cast<std::ptrdiff_t>(end),
                      true);
    }
    return blank;
}

// The text as UTF-8, with the skipped digits turned into blanks (one byte each, like the digits),
// and for every byte offset (and the end) the UTF-16 offset it starts at: the matcher counts
// bytes, detections count UTF-16 units.
struct Utf8Text {
    std::string bytes;
    std::vector<std::uint32_t> utf16At;
    bool anyDigitLeft = false;

    Utf8Text(std::u16string_view text, const std::vector<bool>& skip) : bytes(unicode::toUtf8(text)) {
        utf16At.reserve(bytes.size() + 1);
        for (std::size_t i = 0; i < text.size();) {
            std::size_t length = 1;
            const char32_t c = unicode::scalarAt(text, i, &length);
            if (unicode::isAsciiDigit(c) && utf16At.size() < bytes.size()) {
                if (skip[i])
                    bytes[utf16At.size()] = ' ';
                else
                    anyDigitLeft = true;
            } else if (c >= 0x80 && unicode::isNumberCategory(c)) {
                anyDigitLeft = true;
            }
            // An unpaired surrogate is written as U+FFFD, three bytes like any other BMP unit.
            const std::size_t width = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
            utf16At.insert(utf16At.end(), width, static_cast<std::uint32_t>(i));
            i += length;
        }
        utf16At.push_back(static_cast<std::uint32_t>(text.size()));
        if (utf16At.size() != bytes.size() + 1) anyDigitLeft = false;  // never: the widths are UTF-8's
    }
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
    if (countNumbers(text, minimumDigits) < minimumDigits) return out;
    const Utf8Text utf8(text, digitsToSkip(text));
    if (!utf8.anyDigitLeft) return out;
    // The utility is a thread-safe singleton; a matcher serves one call on one thread.
    PhoneNumberMatcher matcher(*PhoneNumberUtil::GetInstance(), utf8.bytes, region_, PhoneNumberMatcher::VALID,
                               std::numeric_limits<int>::max());
    PhoneNumberMatch match;
    while (matcher.HasNext() && matcher.Next(&match)) {
        if (match.start() < 0 || match.length() <= 0) continue;
        const auto startByte = static_cast<std::size_t>(match.start());
        const auto endByte = startByte + static_cast<std::size_t>(match.length());
        if (endByte > utf8.bytes.size()) continue;
        const std::uint32_t start = utf8.utf16At[startByte];
        const std::uint32_t end = utf8.utf16At[endByte];
        if (end <= start) continue;
        if (countNumbers(text.substr(start, end - start), minimumDigits) < minimumDigits) continue;
        out.push_back(Detection::fromSpan({start, end - start}, text, EntityCategory::phone, confidence,
                                          DetectionStrength::pattern, identifier_));
    }
    return out;
}

}  // namespace tarnwick
