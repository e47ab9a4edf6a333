#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/detection/DetectionEngine.hpp"
#include "core/detection/NameDetectors.hpp"
#include "tests/detection/DetectionExpectations.hpp"
#include "tests/detection/TestSupport.hpp"

using namespace tarnwick;
using tarnwick::testing::summaries;

namespace {

struct Found {
    const char* part;
    EntityCategory category;
    DetectionStrength strength;
};

struct Case {
    const char* name;
    const char* text;
    std::vector<Found> detections;
    std::vector<const char*> neverMask;
    std::vector<std::string> expected;
};

constexpr auto person = EntityCategory::person;
constexpr auto organization = EntityCategory::organization;
constexpr auto location = EntityCategory::location;
constexpr auto email = EntityCategory::email;
constexpr auto model = DetectionStrength::model;
constexpr auto pattern = DetectionStrength::pattern;
constexpr auto validated = DetectionStrength::validated;
constexpr auto user = DetectionStrength::user;

std::vector<Detection> build(const std::u16string& text, const std::vector<Found>& found) {
    std::vector<Detection> out;
    for (const Found& f : found) out.push_back(tarnwick::testing::over(text, f.part, f.category, f.strength, 0.7));
    return out;
}

}  // namespace

TEST(Refinement, RefineTable) {
    const std::vector<Case> cases = {
        {"country beside an organisation",
         "the Netherlands and Bank of Poland",
         {{"the Netherlands", location, model}, {"Bank of Poland", organization, model}},
         {},
         {"20+14 'Bank of Poland' 0.70 model"}},
        {"bare countries",
         "The United Kingdom, Germany. (Poland) U.S.A. Jordan",
         {{"The United Kingdom", location, model},
          {"Germany.", organization, pattern},
          {"(Poland)", location, model},
          {"U.S.A.", location, model},
          {"Jordan", location, model}},
         {},
         {}},
        {"a person called Jordan stays",
         "Jordan",
         {{"Jordan", person, model}},
         {},
         {"0+6 'Jordan' 0.70 model"}},
        {"the user's own country term stays",
         "Poland",
         {{"Poland", location, user}},
         {},
         {"0+6 'Poland' 0.70 user"}},
        {"more than a country name",
         "Republic of Poland",
         {{"Republic of Poland", location, model}},
         {},
         {"0+18 'Republic of Poland' 0.70 model"}},
        {"never-mask removes weak detections only",
         "Acme Inc and Acme Inc",
         {{"Acme Inc", organization, model}, {"and Acme Inc", organization, user}},
         {" ACME inc. "},
         {"9+12 'and Acme Inc' 0.70 user"}},
        {"blank never-mask terms remove nothing",
         "Acme Inc",
         {{"Acme Inc", organization, pattern}},
         {"...", "   ", ""},
         {"0+8 'Acme Inc' 0.70 pattern"}},
        {"form labels, two people and a widened name",
         "Bill To: John Smith and Mary Jones\nc/o Dr. Varu",
         {{"Bill To: John Smith and Mary Jones", person, model}, {"Varu", person, model}},
         {},
         {"9+10 'John Smith' 0.70 model", "24+10 'Mary Jones' 0.70 model", "39+8 'Dr. Varu' 0.70 model"}},
        {"strong beats weak, output by location",
         "mail varu@example.com now",
         {{"varu@example.com now", person, model}, {"varu@example.com", email, validated}},
         {},
         {"5+16 'varu@example.com' 0.70 validated", "22+3 'now' 0.70 model"}},
    };
    for (const Case& c : cases) {
        const std::u16string text = u(c.text);
        std::vector<std::u16string> neverMask;
        for (const char* term : c.neverMask) neverMask.push_back(u(term));
        EXPECT_EQ(summaries(DetectionEngine::refine(build(text, c.detections), text, neverMask)), c.expected)
            << c.name;
    }
}

TEST(Refinement, DetectAndRefineRunsTheNameDetectors) {
    const DetectionEngine engine({std::make_shared<NamePatternDetector>(), std::make_shared<GivenNameDetector>()});
    const Segment segment{7, u"Dear John,\nVaru Kowalska will call. Dear Team,", std::nullopt, {}};
    const auto out = engine.detectAndRefine(segment, CategorySet{person}, {}, {u"john"});
    EXPECT_EQ(summaries(out), std::vector<std::string>{
                                  "11+13 'Varu Kowalska' 0.80 heuristic Given name and surname"});
}
