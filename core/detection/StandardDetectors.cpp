#include <memory>

#include "core/detection/AddressBlockDetector.hpp"
#include "core/detection/CompanyIDDetector.hpp"
#include "core/detection/DateOfBirthDetector.hpp"
#include "core/detection/DetectionEngine.hpp"
#include "core/detection/NameDetectors.hpp"
#include "core/detection/NationalIDDetector.hpp"
#include "core/detection/NetworkDetectors.hpp"
#include "core/detection/OrganizationDetector.hpp"
#include "core/detection/PaymentDetectors.hpp"
#include "core/detection/PhoneNumberDetector.hpp"
#include "core/detection/PostalAddressDetector.hpp"
#include "core/detection/SecretDetector.hpp"
#include "core/document/Pattern.hpp"
#include "core/document/WorkerPool.hpp"

namespace tarnwick {

namespace {

template <typename D>
DetectionEngine::DetectorMaker maker() {
    return [] { return std::shared_ptr<const Detector>(std::make_shared<const D>()); };
}

// A few lines of what the detectors look for: reading them once makes the tables that detectors
// build on first use (legal forms, place names and the like).
constexpr std::u16string_view warmUpSample =
    u"Dear Anna Kowalska,\n"
    u"Acme Trading Ltd, 12 High Street, London SW1A 1AA, Acme Sp. z o.o., ul. Długa 5, 00-950 Warszawa\n"
    u"Tel. +44 20 7946 0958, anna.kowalska@example.com, https://example.com, IBAN GB29 NWBK 6016 1331 9268 19\n"
    u"Jan Müller, geboren am 01.02.1980 in Berlin, NIP 123-456-32-18, 192.168.0.1\n";

}  // namespace

std::vector<DetectionEngine::DetectorMaker> DetectionEngine::standardDetectorMakers() {
    // The order is part of the result: detect reports detector by detector, and overlap resolution
    // keeps this order among detections of equal priority.
    return {
        maker<EmailDetector>(),
        maker<URLDetector>(),
        maker<PhoneNumberDetector>(),
        maker<PaymentCardDetector>(),
        maker<IBANDetector>(),
        maker<NationalIDDetector>(),
        maker<IPAddressDetector>(),
        maker<DateOfBirthDetector>(),
        maker<PostalAddressDetector>(),
        maker<AddressBlockDetector>(),
        maker<OrganizationDetector>(),
        maker<CompanyIDDetector>(),
        maker<SecretDetector>(),
        maker<NamePatternDetector>(),
        maker<GivenNameDetector>(),
    };
}

std::vector<std::shared_ptr<const Detector>> DetectionEngine::standardDetectors() {
    return makeDetectors(standardDetectorMakers());
}

std::vector<std::shared_ptr<const Detector>> DetectionEngine::makeDetectors(const std::vector<DetectorMaker>& makers) {
    // Compiling their patterns is most of a program's start-up; each detector is made on a thread
    // of the pool, and reads the sample there. Without other threads nothing is gained by making
    // a table early, and a short text may never need it.
    // The pool hands out items first to last, and the makers come in detection order, which puts
    // the platform's last: those read the most on their first text (name tables, numbering plans).
    // Taken last to first, the longest start at once instead of finishing alone after the rest.
    WorkerPool* pool = WorkerPool::shared().get();
    const bool warmUp = pool && pool->threadCount() > 0;
    const std::size_t count = makers.size();
    std::vector<std::shared_ptr<const Detector>> detectors(count);
    WorkerPool::forEach(pool, count, [&](std::size_t item) {
        const std::size_t k = count - 1 - item;
        {
            // A text needs few of a detector's patterns: each is compiled by its first use, those of
            // the sample by the warm-up below.
            const Pattern::CompileOnFirstUse onFirstUse;
            detectors[k] = makers[k]();
        }
        if (warmUp && detectors[k]) (void)detectors[k]->detect(warmUpSample);
    });
    return detectors;
}

}  // namespace tarnwick
