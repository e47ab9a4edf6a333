/*
 * Times the name detectors and the refinement step on long repetitive lines, then checks that they
 * return equal results when run from several threads. The timing test crosses each generated line
 * with each pass, so one failure message names both the line shape and the pass that was too slow.
 * The detectors are constant objects shared by all calls, in the timing test as well as the
 * threaded one. Refinement is given hand-made detections for timing, while the threaded test feeds
 * it what the detectors really find plus one weak extra.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/detection/DetectionEngine.hpp"
#include "core/detection/FormVocabulary.hpp"
#include "core/detection/NameDetectors.hpp"
#include "core/detection/PersonNames.hpp"
#include "core/document/Unicode.hpp"
#include "tests/detection/LongLines.hpp"

using namespace tarnwick;

namespace {

using longlines::lineLength;
using longlines::repeated;
using longlines::withMiddle;

// The prefix is added to a line that is already built, so it lengthens the line and cannot take it
// below the minimum the timing test asserts.
std::u16string prefixed(std::string_view prefix, std::u16string line) { return unicode::fromUtf8(prefix) + line; }

// Lines shaped to make a backtracking matcher or a word walk retry from every position.
std::vector<std::pair<const char*, std::u16string>> pathologicalLines() {
    // The first half of each pair appears only in failure messages. Several shapes spoil a uniform
    // run with one different piece in the middle or at the end, so a matcher can travel far before
    // it fails.
    return {
        {"capitals with one digit", withMiddle(repeated("A"), "1")},
        {"A-B-C", repeated("A-")},
        {"a.b.c", repeated("a.")},
        {"A.B.C", repeated("A.")},
        {"dotted initials", repeated("J. ")},
        {"dotted M titles", repeated("M. ")},
        {"titles and particles", repeated("M. van ")},
        {"title then particles", prefixed("Dr ", repeated("van "))},
        {"title then initials", prefixed("Dr ", repeated("M. ")) + u"x"},
        {"name then particles", prefixed("Dr Zada ", repeated("van "))},
        {"titles before names", repeated("Dr Aa ")},
        {"street abbreviations", repeated("12 Oak Dr Aa ")},
        {"greetings with names", repeated("Dear Aa, ")},
        {"spaces", repeated(" ")},
        {"spaces then a connector", withMiddle(repeated(" "), "and")},
        {"connectors", repeated(" and ")},
        {"blanks and tabs", repeated(" \t\u00A0")},
        {"line breaks", repeated("\n")},
        {"commas", repeated(",")},
        {"colons", repeated(":")},
        {"apostrophes", repeated("'")},
        {"hyphens", repeated("-")},
        {"capitalised words", repeated("Aaa Bbb ")},
        {"given names", repeated("Varu ")},
        {"given names and surnames", repeated("Varu Kowalska ")},
        {"capital words", repeated("AB ")},
        {"long capital words", withMiddle(repeated("A"), " ")},
        {"hyphenated capitals", repeated("AA-")},
        {"greetings", repeated("Dear ")},
        {"greeting and a name without end", prefixed("Dear ", repeated("Aa "))},
        {"greeting and a hyphenated name", prefixed("Dear ", repeated("Aa-"))},
        {"greeting and a long word", prefixed("Dear A", repeated("a"))},
        {"greeting and capitals", prefixed("Dear Aa ", repeated("A"))},
        {"labels", repeated("Name: ")},
        {"label and capitals", prefixed("Name: ", withMiddle(repeated("A"), "1"))},
        {"label and capital words", prefixed("Name: ", repeated("AA "))},
        {"label and surname-first", prefixed("Name: ", repeated("AA-"))},
        {"label and long blank run", prefixed("Patient", repeated(" "))},
        {"attendees", prefixed("Attendees: ", repeated("JS, "))},
        {"attendee brackets", prefixed("Attendees: ", repeated("JS ("))},
        {"bill to phrases", repeated("Bill To ")},
        {"label phrases", repeated("Invoice Date ")},
        {"BIC codes", repeated("BIC DEUTDEFF ")},
        {"digits", repeated("1")},
        {"log lines", repeated("2024-05-01 12:00:01 ERROR [main] Connection refused\n")},
    };
}

using Run = std::function<void(const std::u16string&)>;

std::vector<std::pair<const char*, Run>> runs() {
    // Static objects can be used in the lambdas below without a capture, and they are built once,
    // before any timed call, although runs() is called again for each line.
    static const NamePatternDetector namePattern;
    static const GivenNameDetector givenName;
    return {
        {"rules.namePattern", [](const std::u16string& line) { (void)namePattern.detect(line); }},
        {"rules.givenName", [](const std::u16string& line) { (void)givenName.detect(line); }},
        {"refine", [](const std::u16string& line) {
             // Weak person and organisation detections over the whole line and a few parts of it.
             const auto n = static_cast<std::int64_t>(line.size());
             // Three starts times two categories give six overlapping detections that all reach
             // the end of the line. For a line of 20000 units they start at 0, 6666 and 10000, so
             // refinement has to handle long spans that share most of their text.
             std::vector<Detection> found;
             for (std::int64_t at : {std::int64_t{0}, n / 3, n / 2}) {
                 for (EntityCategory c : {EntityCategory::person, EntityCategory::organization}) {
                     const Span span{at, n - at};
                     found.push_back(Detection::fromSpan(span, line, c, 0.9, DetectionStrength::model, u"test"));
                 }
             }
             (void)DetectionEngine::refine(found, line, {u"never"});
         }},
    };
}

}  // namespace

// Quadratic work on 20 000 units takes seconds, far above the bound.
TEST(NameHeuristicsLongLines, EveryPassStaysLinear) {
    const auto lines = pathologicalLines();
    for (const auto& [name, line] : lines) {
        // A line that came out too short would pass the time limit without proving anything, so
        // the test stops here instead.
        ASSERT_GE(line.size(), lineLength) << name;
        for (const auto& [pass, run] : runs()) {
            EXPECT_LT(longlines::fastestMilliseconds([&] { run(line); }), longlines::boundMilliseconds)
                << name << " with " << pass;
        }
    }
}

// The first use of the word sets may come from several threads at once; every thread gets the same answer.
TEST(NameHeuristicsLongLines, SharedAcrossThreads) {
    const std::u16string text =
        u"Dear John,\nAttendees: JS, MK\nDr. Jan Kowalski met Varu Kowalska and J. R. Tolkien. Invoice Date: today";
    const NamePatternDetector namePattern;
    const GivenNameDetector givenName;
    // Span takes a start and a length, so this one covers the first four units of the text, and
    // the text field must spell the same word.
    const Detection weak{.span = Span{0, 4},
                         .text = u"Dear",
                         .confidence = 0.9,
                         .source = u"t",
                         .detail = {},
                         .category = EntityCategory::person,
                         .strength = DetectionStrength::model};
    // Captures by reference, so the text, both detectors and the weak detection must outlive every
    // thread that calls it. Each call fills its own vector, in a fixed order, so results can be
    // compared directly.
    auto all = [&] {
        std::vector<Detection> out = namePattern.detect(text);
        for (Detection& d : givenName.detect(text)) out.push_back(std::move(d));
        out.push_back(weak);
        return DetectionEngine::refine(out, text, {});
    };
    // Sized before any thread starts: each thread assigns only its own element and the vector
    // never reallocates, so no lock is needed. The index is captured by value because the loop
    // goes on changing it.
    std::vector<std::vector<Detection>> results(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < results.size(); ++t) threads.emplace_back([&, t] { results[t] = all(); });
    for (auto& thread : threads) thread.join();
    // Eight empty results would also be equal, so the comparison counts only if something was
    // found.
    ASSERT_FALSE(results[0].empty());
    for (const auto& r : results) EXPECT_EQ(r, results[0]);
    for (int round = 0; round < 20; ++round) EXPECT_EQ(all(), results[0]);
}
