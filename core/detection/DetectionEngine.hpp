#pragma once
// Runs the text detectors over a text and decides between overlapping detections.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/DetectorContracts.hpp"
#include "core/document/EntityCategory.hpp"
#include "core/document/Options.hpp"
#include "core/document/Records.hpp"

namespace tarnwick {

// The pieces of `text` between runs of whitespace (a character whose first scalar has the
// White_Space property); empty pieces are left out.
std::vector<std::u16string> whitespaceSplit(std::u16string_view text);
// The same pieces as slices of `text`.
std::vector<std::u16string_view> whitespaceSplitViews(std::u16string_view text);

// Immutable after construction; copies share the same detectors, and every operation may be
// called from several threads at once.
class DetectionEngine {
public:
    DetectionEngine(std::vector<std::shared_ptr<const Detector>> detectors,
                    std::vector<std::shared_ptr<const DocumentDetector>> documentDetectors = {});

    // The fifteen rule detectors with their defaults, in their fixed order: e-mail, URL, phone, card,
    // IBAN, national ID, IP address, date of birth, postal address, address block, organization,
    // company ID, secret, name pattern, given name.
    static std::vector<std::shared_ptr<const Detector>> standardDetectors();

    using DetectorMaker = std::function<std::shared_ptr<const Detector>()>;
    // What standardDetectors makes, one maker per detector, in the same order.
    static std::vector<DetectorMaker> standardDetectorMakers();
    // Runs the makers side by side on the shared pool and keeps their order. Each new detector
    // reads a short sample once, so that what it builds on first use is built here, in parallel,
    // and not by the first texts of a scan while the other threads wait for it.
    static std::vector<std::shared_ptr<const Detector>> makeDetectors(const std::vector<DetectorMaker>& makers);

    // Run by detect, in this order.
    const std::vector<std::shared_ptr<const Detector>>& detectors() const { return detectors_; }
    // Only carried here; the scanner runs them.
    const std::vector<std::shared_ptr<const DocumentDetector>>& documentDetectors() const {
        return documentDetectors_;
    }

    // Detector by detector (enabled categories only), then the enabled extra detections, then every
    // match of the terms whatever its category. Nothing is merged or removed.
    std::vector<Detection> detect(std::u16string_view text, const std::vector<Detection>& extraDetections,
                                  CategorySet enabled, const std::vector<CustomTerm>& terms) const;
    // detect on the segment's text with its hints as the extra detections.
    std::vector<Detection> detectSegment(const Segment& segment, CategorySet enabled,
                                         const std::vector<CustomTerm>& terms) const;

    // The clean-up after detection: form vocabulary, split and widened person names, the never-mask
    // list, bare country names, then overlap resolution. Ordered by location, no two spans overlapping.
    static std::vector<Detection> refine(std::vector<Detection> detections, std::u16string_view text,
                                         const std::vector<std::u16string>& neverMask);
    // detectSegment, then refine with the segment's text.
    std::vector<Detection> detectAndRefine(const Segment& segment, CategorySet enabled,
                                           const std::vector<CustomTerm>& terms,
                                           const std::vector<std::u16string>& neverMask) const;

    // No two spans of the result overlap; ordered by location, then length.
    static std::vector<Detection> resolveOverlaps(std::vector<Detection> detections);
    // True when `a` wins over `b`.
    static bool isHigherPriority(const Detection& a, const Detection& b);
    // The one detection covering both; category, strength, source and detail stay the accepted one's.
    static Detection mergeSameCategory(const Detection& accepted, const Detection& candidate);
    // The trimmed parts of `candidate` outside every covered span that keep two letters or numbers.
    static std::vector<Detection> uncoveredPieces(const Detection& candidate, const std::vector<Span>& covered);

    // person, organization, location, address and businessAddress: merged or cut, never just dropped.
    static bool isMergeable(EntityCategory category);

private:
    // detect with the extra detections handed over by `forEachExtra(visit)`.
    template <typename ForEachExtra>
    std::vector<Detection> detectWith(std::u16string_view text, ForEachExtra&& forEachExtra, CategorySet enabled,
                                      const std::vector<CustomTerm>& terms) const;

    std::vector<std::shared_ptr<const Detector>> detectors_;
    std::vector<std::shared_ptr<const DocumentDetector>> documentDetectors_;
};

}  // namespace tarnwick
