#pragma once
// Refuses a masked copy in which a masked item would still be readable: the masked terms are
// looked for in the source where nothing covers them, and in the text read back from the copy.

#include <cstdint>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/Document.hpp"
#include "core/scanning/MaskPlan.hpp"
#include "core/scanning/Propagation.hpp"
#include "core/scanning/ScanResult.hpp"
#include "core/scanning/WordTests.hpp"
#include "core/document/WorkerPool.hpp"

namespace tarnwick::LeakCheck {

// One masked term still readable.
struct Leak {
    EntityCategory category = EntityCategory::person;
    std::u16string text;
    // Labels of the source segments with gaps, each once; empty for occurrences left in the copy.
    std::vector<std::u16string> locations;
    std::int64_t count = 0;

    friend bool operator==(const Leak& a, const Leak& b);
};

// Working counts of one term key.
struct Tally {
    EntityCategory category = EntityCategory::person;
    std::u16string text;
    // Source occurrences that no replacement covers: the copy is expected to show them.
    std::int64_t remaining = 0;
    // Source occurrences that neither a replacement nor a finding covers.
    std::int64_t gaps = 0;
    std::vector<std::u16string> gapLocations;
};

class Failure : public std::exception {
public:
    explicit Failure(std::vector<Leak> leaks);
    const std::vector<Leak>& leaks() const { return leaks_; }
    // What the user is told, naming what is still readable and where.
    const std::string& errorDescription() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }
    friend bool operator==(const Failure& a, const Failure& b) { return a.leaks_ == b.leaks_; }

private:
    std::vector<Leak> leaks_;
    std::string description_;
};

// The message for these leaks, in list order.
std::string message(const std::vector<Leak>& leaks);
// "a name", "an email address", ...
std::string_view phrase(EntityCategory category);
// Occurrences that differ only in letter case or spacing share a key.
std::u16string termKey(std::u16string_view text);

// The terms looked for: those the scan's propagation makes of the masked findings' detections
// (not of its own occurrences, and none that the scan's never-mask words name), plus, counted
// only in the copy, each masked text that gives no such term (a low-confidence or letters-only
// item). A pool only shares the work.
std::vector<Propagation::Term> maskedTerms(const ScanResult& scan, const FindingIDSet& maskedFindingIDs,
                                           const WordTests& tests = WordTests::standard(),
                                           WorkerPool* pool = nullptr);

// Sorted by category name, then text; empty when the copy passes. Without a read-back text only
// gaps in the source are looked for. With a pool, parts of the source and of the copy are
// searched side by side; the answer is the same.
std::vector<Leak> leaks(const ScanResult& scan, const ReplacementMap& replacements,
                        const FindingIDSet& maskedFindingIDs, const std::optional<std::u16string>& readBack,
                        const WordTests& tests = WordTests::standard(), WorkerPool* pool = nullptr);

// How much of a read-back text is held at a time, in code units: windows end after a line break.
inline constexpr std::size_t defaultWindowUnits = std::size_t{1} << 20;
// The same with the text read back piece by piece (none: only gaps in the source) and searched a
// window of about `windowUnits` at a time; the answer does not depend on the window.
std::vector<Leak> leaks(const ScanResult& scan, const ReplacementMap& replacements,
                        const FindingIDSet& maskedFindingIDs, const MaskableDocument::TextPieces* readBack,
                        std::size_t windowUnits, const WordTests& tests = WordTests::standard(),
                        WorkerPool* pool = nullptr);

// Reads the copy back through the document and throws Failure when something is still readable;
// errors of the read-back pass unchanged.
void verify(const Bytes& rendered, const MaskableDocument& document, const ScanResult& scan, const MaskPlan& plan,
            const WordTests& tests = WordTests::standard(), WorkerPool* pool = nullptr);

}  // namespace tarnwick::LeakCheck
