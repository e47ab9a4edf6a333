/*
 * Times five detectors on long repetitive lines, then runs the same five on one mixed text from
 * eight threads and compares the answers with those of a single thread. Both tests take their
 * detectors from one factory function, so a detector added there joins both. Line length, line
 * builders and time bound come from the longlines helpers, so changing those moves the limits of
 * the timing test without touching it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/detection/NetworkDetectors.hpp"
#include "core/detection/PaymentDetectors.hpp"
#include "core/document/Unicode.hpp"
#include "tests/detection/LongLines.hpp"

using namespace tarnwick;

namespace {

using longlines::lineLength;
using longlines::repeated;
using longlines::withMiddle;

// A detector added here also needs a match in the sample text of SharedAcrossThreads, which stops
// when any expected list is empty.
std::vector<std::unique_ptr<Detector>> detectors() {
    std::vector<std::unique_ptr<Detector>> out;
    out.push_back(std::make_unique<EmailDetector>());
    out.push_back(std::make_unique<URLDetector>());
    out.push_back(std::make_unique<PaymentCardDetector>());
    out.push_back(std::make_unique<IBANDetector>());
    out.push_back(std::make_unique<IPAddressDetector>());
    return out;
}

}  // namespace

// Lines shaped to make a backtracking matcher retry from every position; each detector must stay
// linear on them. Quadratic work on 20 000 units takes seconds, far above the bound.
TEST(NetworkPaymentLongLines, EveryDetectorStaysLinear) {
    const std::vector<std::pair<const char*, std::u16string>> lines = {
        {"capitals with one digit", withMiddle(repeated("A"), "1")},
        {"capitals with two digits", withMiddle(repeated("A"), "12")},
        {"country and digits repeated", repeated("DE89")},
        {"IBAN-like groups", repeated("DE89 ")},
        {"IBAN groups without end", u"DE89 " + repeated("ABCD ")},
        {"A-B-C", repeated("A-")},
        {"a.b.c", repeated("a.")},
        {"a.b.c after an at sign", u"x@" + repeated("a.")},
        {"labels with hyphens after an at sign", u"x@" + repeated("a-b.")},
        {"local parts and at signs", repeated("a.b@")},
        {"short addresses run together", repeated("a@b.cc")},
        {"long top-level label", u"x@a." + repeated("b")},
        {"at signs", repeated("@")},
        {"letters then an at sign", repeated("a") + u"@"},
        {"digits then an at sign", withMiddle(repeated("1"), "@")},
        {"dots", repeated(".")},
        {"colons", repeated(":")},
        {"hyphens", repeated("-")},
        {"spaces", repeated(" ")},
        {"slashes", repeated("/")},
        {"long digit run", repeated("1")},
        {"digits and spaces", repeated("1 ")},
        {"digits and hyphens", repeated("1-")},
        {"card groups", repeated("4111 ")},
        {"mixed card separators", repeated("1-1 ")},
        {"digits and dots", repeated("1.")},
        {"digit groups and dots", repeated("255.")},
        {"digits and colons", repeated("1:")},
        {"hex groups and colons", repeated("ffff:")},
        {"double colons", repeated("1::")},
        {"zones", repeated("::1%a")},
        {"long zone", u"::1%" + repeated("a") + u":"},
        {"quads after colons", repeated("::1.2.3.4")},
        {"www prefixes", repeated("www.")},
        {"schemes", repeated("http://")},
        {"links with parentheses", u"http://" + repeated(")")},
        {"letters", repeated("a")},
    };
    const auto all = detectors();
    for (const auto& [name, line] : lines) {
        // A shorter line could meet the time bound without proving anything, so the test stops
        // here.
        ASSERT_EQ(line.size() >= lineLength, true);
        for (const auto& detector : all) {
            // Only the time counts: the detections are thrown away, so this test says nothing
            // about what the lines yield.
            EXPECT_LT(longlines::fastestMilliseconds([&] { (void)detector->detect(line); }), longlines::boundMilliseconds)
                << name << " with " << unicode::toUtf8(detector->identifier());
        }
    }
}

// One detector value serves many threads at once and gives every thread the same answer.
TEST(NetworkPaymentLongLines, SharedAcrossThreads) {
    // The text holds at least one match for each detector: an address, a link, a card number, an
    // IBAN, and two IP addresses, one with a zone.
    const std::u16string text =
        u"Mail jane.doe@example.org, see https://example.com/a, card 4111 1111 1111 1111, "
        u"IBAN DE89 3704 0044 0532 0130 00, host 10.0.0.1 and fe80::1%en0.";
    const auto all = detectors();
    // Filled on the main thread before any worker starts, in the order of all, so that index i
    // pairs a detector with its answer.
    std::vector<std::vector<Detection>> expected;
    for (const auto& d : all) expected.push_back(d->detect(text));
    for (const auto& e : expected) ASSERT_EQ(e.empty(), false);
    // Thread t writes only element t, so no lock is needed. The elements are int because
    // vector<bool> packs its flags, and neighbouring threads would then write to the same memory.
    std::vector<int> mismatches(8, 0);
    std::vector<std::thread> threads;
    // t is captured by value since the loop goes on changing it while the threads run.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // 50 rounds over five detectors make 250 calls per thread, 2000 in all.
            for (int round = 0; round < 50; ++round)
                for (std::size_t i = 0; i < all.size(); ++i) mismatches[t] += all[i]->detect(text) != expected[i];
        });
    // The counters may be read only after every join.
    for (auto& thread : threads) thread.join();
    for (int m : mismatches) EXPECT_EQ(m, 0);
}
