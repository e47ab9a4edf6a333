/*
 * Gives scanning tests predictable word rules and short builders for detections and segments. The
 * word rules are plain callables over fixed sets, so a test's outcome depends on a handful of
 * known words. The builders take UTF-8 literals and convert them to the UTF-16 text that spans are
 * measured in.
 */
#pragma once
// Fixtures shared by the scanning tests: small word lists in place of the detection library's.

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/document/Unicode.hpp"
#include "core/scanning/WordTests.hpp"
#include "tests/detection/TestSupport.hpp"

namespace tarnwick::testing {

// Titles "dr", "mr", "mrs", "prof"; common words "rose", "may", "will"; particles "von", "van",
// "de"; the filter drops detections whose text is "Name" (a form label).
inline WordTests fakeWordTests() {
    WordTests t;
    t.isTitle = [](std::u16string_view word) {
        // Case and trailing full stops are ignored, so "Dr." becomes "dr" and matches.
        std::u16string w = unicode::lowercased(word);
        while (!w.empty() && w.back() == u'.') w.pop_back();
        static const std::set<std::u16string> titles = {u"dr", u"mr", u"mrs", u"prof"};
        return titles.count(w) > 0;
    };
    t.isCommonWord = [](std::u16string_view word) {
        static const std::set<std::u16string> common = {u"rose", u"may", u"will"};
        // Surrounding space is trimmed here, unlike in the title and particle tests.
        return common.count(unicode::lowercased(unicode::trimmedView(word))) > 0;
    };
    t.isParticle = [](std::u16string_view word) {
        static const std::set<std::u16string> particles = {u"von", u"van", u"de"};
        return particles.count(unicode::lowercased(word)) > 0;
    };
    t.formFilter = [](std::vector<Detection> detections, std::u16string_view) {
        // The comparison is exact: "name" or "Name:" stays in the list.
        std::erase_if(detections, [](const Detection& d) { return d.text == u"Name"; });
        return detections;
    };
    return t;
}

inline Detection det(std::int64_t location, std::string_view text, EntityCategory category,
                     double confidence = 0.9, DetectionStrength strength = DetectionStrength::pattern,
                     std::string_view source = "test") {
    // The length comes from the converted text, because spans count UTF-16 units: "Zoë" is four
    // bytes in UTF-8 but three units here.
    const std::u16string t = u(text);
    return Detection{.span = Span{location, static_cast<std::int64_t>(t.size())},
                     .text = t,
                     .confidence = confidence,
                     .source = u(source),
                     .detail = std::nullopt,
                     .category = category,
                     .strength = strength};
}

// A detection of the first occurrence of `text` in `in`.
inline Detection detIn(std::u16string_view in, std::string_view text, EntityCategory category,
                       double confidence = 0.9, DetectionStrength strength = DetectionStrength::pattern,
                       std::string_view source = "test") {
    const auto at = in.find(u(text));
    // A text that does not occur gives location -1 rather than an error, so a typo in a test shows
    // up as an impossible span.
    return det(at == std::u16string_view::npos ? -1 : static_cast<std::int64_t>(at), text, category, confidence,
               strength, source);
}

// Without a location the field keeps the default that Segment gives it.
inline Segment segment(std::int64_t id, std::string_view text, std::optional<std::string_view> location = std::nullopt) {
    Segment s;
    s.id = id;
    s.text = u(text);
    if (location) s.location = u(*location);
    return s;
}

inline std::string utf8(std::u16string_view text) { return unicode::toUtf8(text); }

}  // namespace tarnwick::testing
