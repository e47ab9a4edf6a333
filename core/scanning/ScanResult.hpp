#pragma once
// What one scan found in one document: occurrences, distinct items, notices and counters.

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/document/EntityCategory.hpp"
#include "core/document/Records.hpp"
#include "core/document/SharedText.hpp"
#include "core/document/TableLayout.hpp"
#include "core/document/UncheckedContent.hpp"

namespace tarnwick {

// Texts in these records compare and hash by their NFC form, so canonically equivalent
// spellings are the same value.
// A document may have a great many findings: each holds only what its segment cannot give (the
// scan result gives its context and location), and the findings of one entity share its id.
// Its id and its segment's id are held in 32 bits: the grouping that numbers findings refuses
// values that do not fit (`fitsIn32Bits`).
struct Finding {
    std::int32_t id = 0;
    std::int32_t segmentID = 0;
    Detection detection;
    SharedText entityID;

    static constexpr bool fitsIn32Bits(std::int64_t value) {
        return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
    }

    // Units of context either side of a finding.
    static constexpr std::int64_t contextRadius = 40;
    // Up to `radius` units either side of `span`, one line each, with "…" where the text was cut.
    static std::pair<std::u16string, std::u16string> contextSnippet(Span span, std::u16string_view text,
                                                                     std::int64_t radius = contextRadius);

    friend bool operator==(const Finding& a, const Finding& b);
};
static_assert(sizeof(Finding) <= 64);

// An entity's id is the one its findings hold, and its texts are those of its findings: shared,
// not copied. Details and sources come from small fixed sets.
struct Entity {
    SharedText id;
    EntityCategory category = EntityCategory::person;
    SharedText text;
    std::vector<SharedText> variants;
    std::int64_t occurrenceCount = 0;
    double confidence = 0;
    std::vector<InternedText> details;
    std::vector<InternedText> sources;
    std::vector<std::int64_t> findingIDs;
    // Segment position × 1,000,000,000 + location of the first finding.
    std::int64_t firstPosition = 0;

    bool isLowConfidence() const { return confidence < lowConfidenceThreshold; }
    bool isUserTerm() const;

    friend bool operator==(const Entity& a, const Entity& b);
};

struct ScanDiagnostics {
    std::map<std::u16string, std::int64_t> candidatesBySource;
    std::map<std::u16string, std::int64_t> findingsBySource;
    std::map<std::u16string, double> documentDetectorSeconds;
    std::map<std::u16string, std::string> unavailable;
    std::map<std::u16string, double> phaseSeconds;

    friend bool operator==(const ScanDiagnostics&, const ScanDiagnostics&) = default;
};

// The segments a scan read, read-only and shared: with the document they came from when it keeps
// them shareable, and among copies of the result.
class SharedSegments {
public:
    SharedSegments() = default;
    SharedSegments(std::vector<Segment> segments)
        : list_(std::make_shared<const std::vector<Segment>>(std::move(segments))) {}
    explicit SharedSegments(std::shared_ptr<const std::vector<Segment>> list) : list_(std::move(list)) {}

    const std::vector<Segment>& list() const;
    operator const std::vector<Segment>&() const { return list(); }
    std::size_t size() const { return list().size(); }
    bool empty() const { return list().empty(); }
    const Segment& operator[](std::size_t i) const { return list()[i]; }
    std::vector<Segment>::const_iterator begin() const { return list().begin(); }
    std::vector<Segment>::const_iterator end() const { return list().end(); }

    friend bool operator==(const SharedSegments& a, const SharedSegments& b) { return a.list() == b.list(); }

private:
    std::shared_ptr<const std::vector<Segment>> list_;
};

struct ScanResult {
    SharedSegments segments;
    std::vector<Finding> findings;
    std::vector<Entity> entities;
    std::vector<std::string> warnings;
    std::vector<std::string> notices;
    ScanDiagnostics diagnostics;
    std::vector<ColumnDecision> columnDecisions;
    std::optional<UncheckedContent> uncheckedContent;
    // The never-mask words the scan was made with: the leak check looks for none of the texts that
    // they kept the scan from looking for.
    std::vector<std::u16string> neverMask;

    // The finding with that id, or null.
    const Finding* finding(std::int64_t id) const;
    // The segment a finding was made in, or null.
    const Segment* segmentOf(const Finding& finding) const;
    // The text either side of a finding in its segment (Finding::contextSnippet); empty when the
    // segment is not among the scan's.
    std::pair<std::u16string, std::u16string> context(const Finding& finding) const;
    // The label of the finding's segment.
    std::optional<std::u16string> location(const Finding& finding) const;
    std::vector<Entity> entitiesIn(EntityCategory category) const;
    // Distinct categories of the entities, in category order.
    std::vector<EntityCategory> categories() const;
    std::set<std::int64_t> findingIDs(const ColumnDecision& decision) const;
    // The first decision listing the segment, or null.
    const ColumnDecision* columnDecision(std::int64_t segmentID) const;
    bool hasUncheckedContent() const { return uncheckedContent.has_value(); }
};

// Source identifier of the user's always-mask terms.
inline constexpr std::u16string_view userTermsSource = u"user.terms";

}  // namespace tarnwick

template <>
struct std::hash<tarnwick::Finding> {
    std::size_t operator()(const tarnwick::Finding& f) const noexcept;
};
template <>
struct std::hash<tarnwick::Entity> {
    std::size_t operator()(const tarnwick::Entity& e) const noexcept;
};
