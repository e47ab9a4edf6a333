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

std::vector<std::shared_ptr<const Detector>> DetectionEngine::standardDetectors() {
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
        std::make_shared<const OrganizationDetector>(),
        std::make_shared<const CompanyIDDetector>(),
        std::make_shared<const SecretDetector>(),
        std::make_shared<const NamePatternDetector>(),
        std::make_shared<const GivenNameDetector>(),
    };
}

}  // namespace tarnwick
