#include <future>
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

namespace tarnwick {

namespace {

template <typename D>
std::future<std::shared_ptr<const Detector>> buildAside() {
    return std::async(std::launch::async, [] { return std::shared_ptr<const Detector>(std::make_shared<const D>()); });
}

}  // namespace

std::vector<std::shared_ptr<const Detector>> DetectionEngine::standardDetectors() {
    // A detector compiles its patterns when it is made, which a program does once at start-up:
    // the three slowest are made on threads of their own while the others are made here.
    auto organizations = buildAside<OrganizationDetector>();
    auto companyIDs = buildAside<CompanyIDDetector>();
    auto names = buildAside<NamePatternDetector>();
    // The order is part of the result: detect reports detector by detector, and overlap resolution
    // keeps this order among detections of equal priority.
    return {
        std::make_shared<const EmailDetector>(),
        std::make_shared<const URLDetector>(),
        std::make_shared<const PhoneNumberDetector>(),
        std::make_shared<const PaymentCardDetector>(),
        std::make_shared<const IBANDetector>(),
        std::make_shared<const NationalIDDetector>(),
        std::make_shared<const IPAddressDetector>(),
        std::make_shared<const DateOfBirthDetector>(),
        std::make_shared<const PostalAddressDetector>(),
        std::make_shared<const AddressBlockDetector>(),
        organizations.get(),
        companyIDs.get(),
        std::make_shared<const SecretDetector>(),
        names.get(),
        std::make_shared<const GivenNameDetector>(),
    };
}

}  // namespace tarnwick
