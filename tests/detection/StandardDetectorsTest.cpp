#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/detection/DetectionEngine.hpp"
#include "core/document/Unicode.hpp"
#include "tests/detection/TestSupport.hpp"

namespace tarnwick {
namespace {

using C = EntityCategory;

TEST(StandardDetectors, FifteenRuleDetectorsInTheirOrder) {
    struct Row {
        const char* identifier;
        CategorySet categories;
    };
    const std::vector<Row> expected = {
        {"rules.email", {C::email}},
        {"rules.url", {C::url}},
        {"rules.phone", {C::phone}},
        {"rules.card", {C::creditCard}},
        {"rules.iban", {C::iban}},
        {"rules.nationalID", {C::nationalID}},
        {"rules.ip", {C::ipAddress}},
        {"rules.dateOfBirth", {C::dateOfBirth}},
        {"rules.address", {C::address}},
        {"rules.addressBlock", {C::address, C::businessAddress}},
        {"rules.organization", {C::organization}},
        {"rules.companyID", {C::nationalID}},
        {"rules.secret", {C::secret}},
        {"rules.namePattern", {C::person}},
        {"rules.givenName", {C::person}},
    };
    const auto detectors = DetectionEngine::standardDetectors();
    ASSERT_EQ(detectors.size(), expected.size());
    std::set<std::u16string> identifiers;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(unicode::toUtf8(detectors[i]->identifier()), expected[i].identifier) << i;
        EXPECT_EQ(detectors[i]->categories(), expected[i].categories) << expected[i].identifier;
        identifiers.insert(std::u16string(detectors[i]->identifier()));
    }
    EXPECT_EQ(identifiers.size(), expected.size());
    EXPECT_FALSE(identifiers.contains(u"user.terms"));
}

// The address-block detector runs when one of its categories is enabled, and only detections of
// enabled categories are kept.
TEST(StandardDetectors, EngineKeepsOnlyEnabledCategories) {
    const DetectionEngine engine(DetectionEngine::standardDetectors());
    const std::u16string business = u(
        "Acme Sp. z o.o.\nul. Długa 5\n00-950 Warszawa\nNIP: 123-456-32-18");
    const std::u16string plain = u("Jan Kowalski\nul. Długa 5\n00-950 Warszawa");
    const auto sourcesAndCategories = [&](std::u16string_view text, CategorySet enabled) {
        std::vector<std::string> out;
        for (const auto& d : engine.detect(text, {}, enabled, {}))
            out.push_back(unicode::toUtf8(d.source) + " " + std::string(rawValue(d.category)));
        return out;
    };
    EXPECT_EQ(sourcesAndCategories(business, {C::address}),
              (std::vector<std::string>{"rules.address address", "rules.address address"}));
    EXPECT_EQ(sourcesAndCategories(business, {C::businessAddress}),
              (std::vector<std::string>{"rules.addressBlock businessAddress"}));
    EXPECT_EQ(sourcesAndCategories(plain, {C::address}),
              (std::vector<std::string>{"rules.address address", "rules.address address", "rules.addressBlock address"}));
    EXPECT_TRUE(sourcesAndCategories(plain, {}).empty());
}

// Through the whole engine: the rule detectors add nothing that survives, and refinement drops the
// bare country a model took for a place while it keeps the organization.
TEST(StandardDetectors, RefineKeepsTheOrganizationBesideACountry) {
    const DetectionEngine engine(DetectionEngine::standardDetectors());
    const std::u16string text = u("the Netherlands and Bank of Poland");
    const std::vector<Detection> fromModel = {
        makeDetection(0, 15, "the Netherlands", C::location, DetectionStrength::model, 0.7, "model.privacyFilter"),
        makeDetection(20, 14, "Bank of Poland", C::organization, DetectionStrength::model, 0.7, "model.privacyFilter"),
    };
    const auto refined = DetectionEngine::refine(engine.detect(text, fromModel, CategorySet::all(), {}), text, {});
    ASSERT_EQ(refined.size(), 1u);
    EXPECT_EQ(refined[0], fromModel[1]);
}

// A document of mixed personal data, cut into segments the way a scanner cuts paragraphs.
std::vector<std::u16string> mixedDocument(std::size_t bytes) {
    static const char* const items[] = {
        "Jan Kowalski", "Anna Nowak", "Mr. John Smith", "Dear Maria Garcia,", "j.kowalski@example.com",
        "anna.nowak@firma.pl", "+48 601 234 567", "Tel.: 020 7946 0958", "(555) 123-4567",
        "PL61 1090 1014 0000 0712 1981 2874", "DE89 3704 0044 0532 0130 00", "GB82 WEST 1234 5698 7654 32",
        "4111 1111 1111 1111", "5500-0000-0000-0004", "ul. Długa 5\n00-950 Warszawa",
        "Acme Sp. z o.o.\nul. Krótka 7\n31-072 Kraków\nNIP: 123-456-32-18", "221B Baker Street\nLondon NW1 6XE",
        "Musterstraße 1, 10115 Berlin", "Invoice from Acme Widgets Ltd.", "Foo Bar GmbH & Co. KG",
        "UAB Baltic Trade", "password = \"hunter22\"", "ghp_abcdefghijklmnopqrstuvwxyz0123456789",
        "AKIAQWERTYUIOPASDFGH", "Authorization: Bearer abcdefghijklmnopqrstuvwxyz012345", "PESEL 44051401359",
        "SSN 123-45-6789", "DOB 12.03.1985", "https://example.org/a?b=c", "192.168.1.20", "VAT DE136695976",
        "REGON 123456785", "KRS 0000123456",
    };
    static const char* const words[] = {"the", "and", "report", "meeting", "of", "w", "na", "und", "Projekt",
                                        "payment", "Total", "12", "2024", "-", "Warszawa", "on", "in", "from"};
    std::mt19937 random(2024);
    std::vector<std::u16string> segments;
    std::size_t total = 0;
    while (total < bytes) {
        std::string paragraph;
        const std::size_t target = 40 + random() % 1800;
        while (paragraph.size() < target) {
            if (random() % 4 == 0)
                paragraph += items[random() % std::size(items)];
            else
                paragraph += words[random() % std::size(words)];
            paragraph += random() % 9 == 0 ? "\n" : " ";
        }
        total += paragraph.size();
        segments.push_back(u(paragraph));
    }
    return segments;
}

std::vector<Detection> scan(const DetectionEngine& engine, std::u16string_view segment) {
    const auto found = engine.detect(segment, {}, CategorySet::all(), {});
    return DetectionEngine::resolveOverlaps(DetectionEngine::refine(found, segment, {}));
}

TEST(StandardDetectors, WholeEngineGivesTheSameResultsOnEightThreads) {
    const DetectionEngine engine(DetectionEngine::standardDetectors());
    const auto segments = mixedDocument(1'000'000);

    std::vector<std::vector<Detection>> alone(segments.size());
    for (std::size_t i = 0; i < segments.size(); ++i) alone[i] = scan(engine, segments[i]);

    std::vector<std::vector<Detection>> shared(segments.size());
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (std::size_t i = next++; i < segments.size(); i = next++) shared[i] = scan(engine, segments[i]);
        });
    for (auto& thread : threads) thread.join();

    CategorySet seen;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        ASSERT_EQ(shared[i], alone[i]) << "segment " << i;
        for (const auto& d : alone[i]) seen.insert(d.category);
    }
    for (C c : {C::person, C::organization, C::email, C::phone, C::address, C::businessAddress, C::nationalID,
                C::creditCard, C::iban, C::secret, C::url, C::ipAddress, C::dateOfBirth})
        EXPECT_TRUE(seen.contains(c)) << rawValue(c);
}

// Made side by side on the pool, with their first-use tables built by the start-up sample, the
// detectors find what the same detectors made one after another on one thread find.
TEST(StandardDetectors, DetectorsMadeSideBySideFindWhatDetectorsMadeInTurnFind) {
    std::vector<std::shared_ptr<const Detector>> inTurn;
    for (const auto& make : DetectionEngine::standardDetectorMakers()) inTurn.push_back(make());
    const DetectionEngine oneByOne(std::move(inTurn));
    const DetectionEngine sideBySide(DetectionEngine::standardDetectors());
    for (const auto& segment : mixedDocument(200'000)) ASSERT_EQ(scan(sideBySide, segment), scan(oneByOne, segment));
}

// Made side by side, the detectors leave to its first use each pattern the start-up sample does not
// need. Eight threads scanning the same segments at once, racing to those first uses, each find what
// one thread finds afterwards.
TEST(StandardDetectors, PatternsLeftToTheirFirstUseFindTheSameFromManyThreads) {
    const DetectionEngine engine(DetectionEngine::standardDetectors());
    const auto segments = mixedDocument(30'000);
    constexpr std::size_t threadCount = 8;
    std::vector<std::vector<std::vector<Detection>>> found(threadCount, std::vector<std::vector<Detection>>(segments.size()));
    std::atomic<std::size_t> waiting{threadCount};
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < threadCount; ++t)
        threads.emplace_back([&, t] {
            for (--waiting; waiting > 0;) std::this_thread::yield();
            for (std::size_t k = 0; k < segments.size(); ++k) {
                const std::size_t i = (k + t * segments.size() / threadCount) % segments.size();
                found[t][i] = scan(engine, segments[i]);
            }
        });
    for (auto& thread : threads) thread.join();
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const auto expected = scan(engine, segments[i]);
        for (std::size_t t = 0; t < threadCount; ++t) ASSERT_EQ(found[t][i], expected) << "segment " << i << " thread " << t;
    }
}

// A German letter: its "Sie" is no given name, so no person is found in it, while the Polish
// names are.
TEST(StandardDetectors, GermanLetterFindsThePeopleNotItsPronoun) {
    const DetectionEngine engine(DetectionEngine::standardDetectors());
    const std::u16string text = u("Bitte prüfen Sie den Vertrag. Haben Sie Fragen, schreiben Sie "
                                  "Małgorzata Nowak oder Wojciech Zieliński.");
    std::vector<std::string> people;
    for (const auto& d : scan(engine, text))
        if (d.category == C::person) people.push_back(unicode::toUtf8(d.text));
    EXPECT_EQ(people, (std::vector<std::string>{"Małgorzata Nowak", "Wojciech Zieliński"}));
}

}  // namespace
}  // namespace tarnwick
