/*
 * Builds term detectors from pairs of term text and category, runs them over short texts and
 * compares what comes back. The helper cuts the results down to the matched texts for the boundary
 * and white-space cases, while the later tests look at whole detections, their order, the sharing
 * of compiled patterns and the time a long line takes. A detector gets its terms at construction
 * and is only queried after that.
 */
#include "core/detection/CustomTermDetector.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "core/detection/DetectionEngine.hpp"
#include "tests/detection/TestSupport.hpp"

namespace tarnwick {
namespace {

using C = EntityCategory;

// Puts the term into a one-term detector and keeps just the text of its detections, in the order
// detect returns them. The expected values therefore show the spelling and spacing of the searched
// text, not those of the term.
std::vector<std::u16string> matchedTexts(const std::string& term, const std::string& text) {
    std::vector<std::u16string> out;
    for (const Detection& d : CustomTermDetector({{u(term), C::custom}}).detect(u(text))) out.push_back(d.text.string());
    return out;
}

TEST(CustomTermDetector, MatchesWholeWordsCaseInsensitively) {
    struct Case {
        std::string term;
        std::string text;
        std::vector<std::u16string> expected;
    };
    // A word boundary counts only at an edge where the term itself has a word character. "Net+" is
    // found in "Net+42" because it ends in a plus sign, yet not in "ANet+", where a letter runs
    // into its N. Expression syntax inside a term, such as the bar in "a|b", is matched literally.
    const std::vector<Case> cases{
        {"  Acme   Corp ", "ACME corp", {u"ACME corp"}},
        {"  Acme   Corp ", "acme\tcorp and Acme\nCorp", {u"acme\tcorp", u"Acme\nCorp"}},
        {"  Acme   Corp ", "AcmeCorp, Acme Corporation, xAcme Corp", {}},
        {"Varu", "Annabel _Varu Varu2", {}},
        {"Varu", "Varu's (Varu) VARU", {u"Varu", u"Varu", u"VARU"}},
        {"Net+", "ANet+", {}},
        {"Net+", "Net+42", {u"Net+"}},
        {"Inc.", "Acme Inc.x", {u"Inc."}},
        {"a.b", "axb a.b", {u"a.b"}},
        {"C++ (beta) [x]|y$", "c++  (BETA) [X]|Y$!", {u"c++  (BETA) [X]|Y$"}},
        {"a|b", "a b", {}},
        {"\\Q.*\\E", "\\q.*\\e", {u"\\q.*\\e"}},
        {"Room 12", "Room 123, room\u00A012", {u"room\u00A012"}},
        {"Jan\nKowalski", "Jan   Kowalski", {u"Jan   Kowalski"}},
        {"Łódź", "ŁÓDŹ łódź", {u"ŁÓDŹ", u"łódź"}},
        {"año", "AÑO añoso", {u"AÑO"}},
        {"x", "x x", {u"x", u"x"}},
        {"tab\x01key", "TAB\x01KEY", {u"TAB\x01KEY"}},
        {" \t ", "   ", {}},
        {"", "anything", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.term + " in " + c.text);
        EXPECT_EQ(matchedTexts(c.term, c.text), c.expected);
    }
}

TEST(CustomTermDetector, DetectionsCategoriesAndOrder) {
    const CustomTermDetector detector({{u"acme", C::organization}, {u"   ", C::location}, {u"Acme", C::person},
                                       {u"Bob", C::custom}});
    EXPECT_EQ(detector.identifier(), u"user.terms");
    EXPECT_EQ(detector.categories(), (CategorySet{C::organization, C::location, C::person, C::custom}));
    EXPECT_EQ(detector.terms().size(), 4u);
    // The blank second term still counts in terms() and categories() but gets no pattern, so index
    // 1 below is the third term given.
    ASSERT_EQ(detector.patterns().size(), 3u);
    EXPECT_EQ(detector.patterns()[1].first, (CustomTerm{u"Acme", C::person}));

    const auto found = detector.detect(u"Bob met ACME and acme.");
    const auto at = [](std::int64_t location, const char16_t* text, C category) {
        return Detection{.span = Span{location, static_cast<std::int64_t>(std::u16string_view(text).size())},
                         .text = text,
                         .confidence = 1.0,
                         .source = u"user.terms",
                         .detail = u"Added by you",
                         .category = category,
                         .strength = DetectionStrength::user};
    };
    // Results are grouped by term in the order given, then run by location. Both spellings of acme
    // report both places, so overlapping results stay in the list.
    EXPECT_EQ(found, (std::vector<Detection>{at(8, u"ACME", C::organization), at(17, u"acme", C::organization),
                                             at(8, u"ACME", C::person), at(17, u"acme", C::person),
                                             at(0, u"Bob", C::custom)}));

    const CustomTermDetector none({});
    EXPECT_TRUE(none.categories().empty());
    EXPECT_TRUE(none.detect(u"Bob").empty());
}

TEST(CustomTermDetector, TermPatternsAreCompiledOnce) {
    // The engine builds a term detector for every text it scans; the same term text must reuse
    // its compiled pattern instead of paying for a compile each time.
    const CustomTermDetector first({{u"Project Name 7", C::custom}});
    const CustomTermDetector second({{u" Project Name 7\n", C::person}});
    ASSERT_EQ(first.patterns().size(), 1u);
    ASSERT_EQ(second.patterns().size(), 1u);
    // Equal addresses prove that both detectors hold one compiled object, although the second term
    // has other spacing and another category.
    EXPECT_EQ(&first.patterns()[0].second.expression(), &second.patterns()[0].second.expression());
    EXPECT_EQ(second.patterns()[0].first, (CustomTerm{u" Project Name 7\n", C::person}));
}

TEST(CustomTermDetector, LongRepetitiveLineStaysLinear) {
    // Nearly every a in this line starts a run that fits "a a a" and then fails on the missing b,
    // which gives thousands of near misses.
    std::u16string line;
    while (line.size() < 20000) line += u"a a\t";
    const CustomTermDetector detector({{u"a a a b", C::custom}, {u"a\ta\ta\tb", C::custom}});
    const auto start = std::chrono::steady_clock::now();
    const auto found = detector.detect(line);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(found.empty());
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), 1000);
}

}  // namespace
}  // namespace tarnwick
