#include "platform/phones/PhoneDataDetector.hpp"

#include <phonenumbers/phonenumbermatch.h>
#include <phonenumbers/phonenumbermatcher.h>
#include <phonenumbers/phonenumberutil.h>

#include <limits>
#include <utility>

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

// The text as UTF-8 and, for every byte offset (and the end), the UTF-16 offset it starts at:
// the matcher counts bytes, detections count UTF-16 units.
struct Utf8Text {
    std::string bytes;
    std::vector<std::uint32_t> utf16At;

    explicit Utf8Text(std::u16string_view text) {
        bytes.reserve(text.size() + text.size() / 2);
        utf16At.reserve(text.size() + text.size() / 2 + 1);
        for (std::size_t i = 0; i < text.size();) {
            std::size_t length = 1;
            const char32_t c = unicode::scalarAt(text, i, &length);
            const std::size_t before = bytes.size();
            if (c <= 0xFFFF && unicode::isSurrogate(static_cast<char16_t>(c))) {
                bytes += "\xEF\xBF\xBD";  // an unpaired surrogate, as toUtf8 writes it
            } else if (c < 0x80) {
                bytes += static_cast<char>(c);
            } else if (c < 0x800) {
                bytes += static_cast<char>(0xC0 | (c >> 6));
                bytes += static_cast<char>(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                bytes += static_cast<char>(0xE0 | (c >> 12));
                bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                bytes += static_cast<char>(0x80 | (c & 0x3F));
            } else {
                bytes += static_cast<char>(0xF0 | (c >> 18));
                bytes += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
                bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                bytes += static_cast<char>(0x80 | (c & 0x3F));
            }
            utf16At.insert(utf16At.end(), bytes.size() - before, static_cast<std::uint32_t>(i));
            i += length;
        }
        utf16At.push_back(static_cast<std::uint32_t>(text.size()));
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
    const Utf8Text utf8(text);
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
