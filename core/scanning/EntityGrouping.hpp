#pragma once
// From resolved detections to findings and entities: the document-wide category vote, the keys
// that decide which detections are the same item, and the grouping itself.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/document/Records.hpp"
#include "core/scanning/ScanResult.hpp"
#include "core/scanning/WordTests.hpp"
#include "core/document/WorkerPool.hpp"

namespace tarnwick {

namespace CategoryUnifier {

struct Vote {
    DetectionStrength strength = DetectionStrength::heuristic;
    std::int64_t count = 0;
    friend bool operator==(const Vote&, const Vote&) = default;
};

// Lower-cased letters, marks and digits of the text, in NFC; shorter than 3 characters does not vote.
std::u16string voteKey(std::u16string_view text);

// Gives every vote key that several categories claim the winning category in all its detections:
// strongest vote, then most detections, then the earlier category. Nothing is added or moved.
// With a pool, the vote keys are worked out on its threads.
std::vector<std::vector<Detection>> unify(std::vector<std::vector<Detection>> perSegment, WorkerPool* pool = nullptr);

}  // namespace CategoryUnifier

namespace EntityKey {

struct PersonKey {
    std::u16string key;
    std::set<std::u16string> words;       // NFC
    std::vector<std::u16string> initials;  // one character each

    static PersonKey parse(std::u16string_view key);
    friend bool operator==(const PersonKey&, const PersonKey&) = default;
};

// Entity key of a detection text in its category, in NFC.
std::u16string key(std::u16string_view text, EntityCategory category, const WordTests& words = WordTests::standard());
// Lower-cased whitespace-separated words, trimmed of ,;:()"“”; empty ones dropped.
std::vector<std::u16string> nameWords(std::u16string_view text);
// The letters of an initials word ("j", "j.", "j.r."), or nothing.
std::optional<std::vector<std::u16string>> initials(std::u16string_view word);
// Person key -> the one longer person key it is a shorter form of; keys that do not merge are absent.
std::unordered_map<std::u16string, std::u16string> mergePersons(const std::set<std::u16string>& keys);
// True when `b` names the same person as `a`, only more fully.
bool extends(const PersonKey& b, const PersonKey& a);

}  // namespace EntityKey

namespace EntityGrouping {

struct Grouped {
    std::vector<Finding> findings;
    std::vector<Entity> entities;
};

// One finding per detection (segment order, then list order) and one entity per distinct
// category and key, in the order of their first findings. `perSegment` is indexed by segment position.
// With a pool, the keys and contexts of the detections are worked out on its threads.
Grouped group(const std::vector<Segment>& segments, const std::vector<std::vector<Detection>>& perSegment,
              const WordTests& words = WordTests::standard(), WorkerPool* pool = nullptr);
// The same, taking the detections over.
Grouped group(const std::vector<Segment>& segments, std::vector<std::vector<Detection>>&& perSegment,
              const WordTests& words = WordTests::standard(), WorkerPool* pool = nullptr);

}  // namespace EntityGrouping

}  // namespace tarnwick
