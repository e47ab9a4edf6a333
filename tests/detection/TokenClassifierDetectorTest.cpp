/*
 * Feeds `TokenClassifierDetector` a classifier with a fixed answer, so the results depend on how
 * the detector filters and converts spans and not on a real model. A span passes through the label
 * map, the minimum score and the bounds of the text before it becomes a detection. The tests also
 * cover a classifier that throws, an empty label map, and the equality and hash of
 * `ClassifiedSpan`.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <unordered_set>

#include "core/detection/TokenClassifierDetector.hpp"
#include "tests/detection/TestSupport.hpp"

namespace tarnwick {
namespace {

// Ignores the text it is given, so a test can return spans that do not fit the text at all.
// `classify` hands out a copy and changes nothing, which lets several detectors share one
// instance.
class FixedClassifier final : public TokenClassifier {
public:
    explicit FixedClassifier(std::vector<ClassifiedSpan> spans, bool fails = false)
        : spans_(std::move(spans)), fails_(fails) {}
    std::vector<ClassifiedSpan> classify(std::u16string_view) const override {
        if (fails_) throw std::runtime_error("tagger unavailable");
        return spans_;
    }

private:
    std::vector<ClassifiedSpan> spans_;
    bool fails_;
};

// Keys are matched exactly as written, and the values are what `categories()` reports.
const std::map<std::u16string, EntityCategory> labels = {{u"PER", EntityCategory::person},
                                                          {u"ORG", EntityCategory::organization},
                                                          {u"LOC", EntityCategory::location}};

TEST(TokenClassifierDetector, KeepsKnownLabelsAboveTheScoreInsideTheText) {
    const std::u16string text = u"Anna Nowak works at Acme in Oslo";  // 32 code units
    // Each rejected span breaks one rule only, so a lost check shows up as an extra detection.
    // "Oslo" covers 28 to 32 and may end exactly where the text does, while {30, 3} would end at
    // 33. The NaN score matters because every ordered comparison with NaN is false: a filter that
    // only dropped `score < minimum` would let it through.
    const auto classifier = std::make_shared<FixedClassifier>(std::vector<ClassifiedSpan>{
        {{20, 4}, u"ORG", 0.9},    // kept, reported before the earlier span: the classifier's order stays
        {{0, 10}, u"PER", 0.5},    // score equal to the minimum: kept
        {{28, 4}, u"LOC", 0.4999},  // just below the minimum
        {{10, 5}, u"MISC", 0.99},  // label not mapped
        {{10, 5}, u"per", 0.99},   // labels are case-sensitive
        {{5, 0}, u"PER", 0.9},     // empty
        {{30, 3}, u"LOC", 0.9},    // ends past the text
        {{-1, 3}, u"LOC", 0.9},    // starts before it
        {{28, 4}, u"LOC", std::nan("")},
        {{28, 4}, u"LOC", 1.0},
    });
    // 0.5 is exact in binary, so the span scored 0.5 really tests equality with the minimum.
    const TokenClassifierDetector detector(u"model.tagger", classifier, labels, 0.5);
    // Compares whole detections in order: the score is passed on as the confidence, and the
    // classifier's own label is kept as the detail.
    EXPECT_EQ(detector.detect(text),
              (std::vector<Detection>{
                  {.span = {20, 4},
                   .text = u"Acme",
                   .confidence = 0.9,
                   .source = u"model.tagger",
                   .detail = u"ORG",
                   .category = EntityCategory::organization,
                   .strength = DetectionStrength::model},
                  {.span = {0, 10},
                   .text = u"Anna Nowak",
                   .confidence = 0.5,
                   .source = u"model.tagger",
                   .detail = u"PER",
                   .category = EntityCategory::person,
                   .strength = DetectionStrength::model},
                  {.span = {28, 4},
                   .text = u"Oslo",
                   .confidence = 1.0,
                   .source = u"model.tagger",
                   .detail = u"LOC",
                   .category = EntityCategory::location,
                   .strength = DetectionStrength::model},
              }));
    EXPECT_EQ(detector.identifier(), u"model.tagger");
    EXPECT_EQ(detector.categories(),
              (CategorySet{EntityCategory::person, EntityCategory::organization, EntityCategory::location}));
}

TEST(TokenClassifierDetector, ClassifierErrorsAndEmptyMaps) {
    // This span would be kept if it were returned, since its label is mapped and its score is
    // above 0. The empty result therefore comes from the exception, which `detect` must turn into
    // no detections.
    const auto failing = std::make_shared<FixedClassifier>(std::vector<ClassifiedSpan>{{{0, 4}, u"PER", 1}}, true);
    EXPECT_TRUE(TokenClassifierDetector(u"t", failing, labels, 0).detect(u"Anna").empty());

    const auto working = std::make_shared<FixedClassifier>(std::vector<ClassifiedSpan>{{{0, 4}, u"PER", 1}});
    // With no labels mapped, even a valid span with a full score has no category and is dropped.
    const TokenClassifierDetector unmapped(u"t", working, {}, 0);
    EXPECT_TRUE(unmapped.categories().empty());
    EXPECT_TRUE(unmapped.detect(u"Anna").empty());
    // Two labels for one category give that category once.
    EXPECT_EQ(TokenClassifierDetector(u"t", working, {{u"B-PER", EntityCategory::person}, {u"I-PER", EntityCategory::person}}, 0)
                  .categories(),
              CategorySet{EntityCategory::person});
}

TEST(TokenClassifierDetector, ClassifiedSpansCompareAndHashByAllFields) {
    // 0.0 and -0.0 compare equal but differ in their bits. A hash taken from the raw bits would
    // break the rule that equal values hash alike, and a set could then hold both.
    const ClassifiedSpan a{{1, 2}, u"PER", 0.0};
    const ClassifiedSpan negativeZero{{1, 2}, u"PER", -0.0};
    EXPECT_EQ(a, negativeZero);
    EXPECT_EQ(std::hash<ClassifiedSpan>{}(a), std::hash<ClassifiedSpan>{}(negativeZero));
    // The first two elements are equal and count once. The other three each differ from `a` in one
    // field, namely length, label or score, which makes four.
    std::unordered_set<ClassifiedSpan> set{a, negativeZero, {{1, 3}, u"PER", 0}, {{1, 2}, u"ORG", 0}, {{1, 2}, u"PER", 0.5}};
    EXPECT_EQ(set.size(), 4u);
}

}  // namespace
}  // namespace tarnwick
