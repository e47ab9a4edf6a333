/*
 * Follows model output on its way to scan results: spans become detections, a detector runs the
 * model over a text, and an engine combines it with the rule detectors. The conversion is a static
 * function and is tested without a model; the tests of real runs generate one and load the real
 * runtime. Failures must surface as unavailability with a fixed notice and a specific reason,
 * while cancellation has to pass through as its own exception. A complete scan then shows that an
 * unavailable model costs its own findings but not the rest.
 */
#include <gtest/gtest.h>

#include "core/document/TextBackedDocument.hpp"
#include "core/scanning/Tarnwick.hpp"
#include "model/PrivacyFilterDetector.hpp"
#include "tests/model/OrtFixtures.hpp"

using namespace tarnwick;
using Configuration = PrivacyFilterModel::Configuration;

namespace {

// The wording is the same whatever the cause; the cause itself travels separately as the reason.
const char* const notice = "Enhanced detection unavailable – fewer names may be found.";

// Ignores progress and never asks to stop, for runs where neither matters.
const DetectionContext quiet([](double) {}, [] { return false; });

// Checks the notice along the way and returns the reason for comparison. Cancellation is not
// caught here, so it cannot be mistaken for unavailability.
std::string unavailableReason(const std::function<void()>& work) {
    try {
        work();
    } catch (const DetectorUnavailable& error) {
        EXPECT_EQ(error.notice(), notice);
        return error.reason();
    }
    return "(available)";
}

// Each call builds a runtime of its own, so no loaded model or earlier failure carries over
// between detectors. A missing folder stands for an installation without model files.
PrivacyFilterDetector detectorOver(const std::optional<std::filesystem::path>& folder,
                                   const std::filesystem::path& library = fixtures::ortLibrary()) {
    return PrivacyFilterDetector(std::make_shared<PrivacyFilterRuntime>(folder, library, Configuration(2048, 256, 1),
                                                                        ModelResidencyPolicy{0, 0}));
}

}  // namespace

TEST(PrivacyFilterDetector, TurnsModelSpansIntoDetections) {
    // The name starts at 8 and ends before the full stop at 17, which is the text's last unit.
    const std::u16string text = u"Contact Varu Zada.";  // 18 code units
    // An empty expectation means the span must be dropped; the category then plays no part.
    struct Case {
        const char* name;
        ModelSpan span;
        std::optional<Span> kept;
        EntityCategory category = EntityCategory::person;
    };
    // Model spans hold a start and an exclusive end, detections a location and a length, so {8,
    // 17} becomes {8, 9}. An end of 18 equals the text's length and is still valid; 19 drops the
    // whole span instead of shortening it.
    const Case cases[] = {
        {"the name", {8, 17, u"private_person", 0.875}, Span{8, 9}},
        {"ends at the text's end", {8, 18, u"private_email", 0.5}, Span{8, 10}, EntityCategory::email},
        {"ends one past the end", {8, 19, u"private_person", 0.5}, std::nullopt},
        {"entity outside the map", {8, 17, u"private_pet", 0.9}, std::nullopt},
        {"no entity", {8, 17, u"", 0.9}, std::nullopt},
        {"reversed", {9, 8, u"private_person", 0.9}, std::nullopt},
        {"before the text", {-1, 3, u"private_person", 0.9}, std::nullopt},
        {"address", {0, 7, u"private_address", 1.0}, Span{0, 7}, EntityCategory::address},
        {"phone", {0, 7, u"private_phone", 1.0}, Span{0, 7}, EntityCategory::phone},
        {"url", {0, 7, u"private_url", 1.0}, Span{0, 7}, EntityCategory::url},
        {"date", {0, 7, u"private_date", 1.0}, Span{0, 7}, EntityCategory::date},
        {"account", {0, 7, u"account_number", 1.0}, Span{0, 7}, EntityCategory::accountNumber},
        {"secret", {0, 7, u"secret", 1.0}, Span{0, 7}, EntityCategory::secret},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Detection> found = PrivacyFilterDetector::detections(text, {c.span});
        if (!c.kept) {
            EXPECT_TRUE(found.empty());
            // There is no expected span to read in this case, so the checks below must not be
            // reached.
            continue;
        }
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].span, *c.kept);
        EXPECT_EQ(found[0].text, text.substr(static_cast<std::size_t>(c.kept->location),
                                             static_cast<std::size_t>(c.kept->length)));
        EXPECT_EQ(found[0].category, c.category);
        // The score is passed on without arithmetic, which is why exact equality is right here.
        EXPECT_EQ(found[0].confidence, c.span.score);
        EXPECT_EQ(found[0].strength, DetectionStrength::model);
        EXPECT_EQ(found[0].source, u"model.privacyFilter");
        EXPECT_EQ(found[0].detail, u"On-device model");
    }
    // Order is the model's; nothing is merged or sorted.
    const auto both = PrivacyFilterDetector::detections(
        text, {{8, 17, u"private_person", 0.5}, {0, 7, u"secret", 0.5}, {8, 17, u"private_person", 0.6}});
    // The two identical ranges with different scores both survive, and the earlier range stays in
    // the middle.
    ASSERT_EQ(both.size(), 3u);
    EXPECT_EQ(both[1].category, EntityCategory::secret);
    EXPECT_TRUE(PrivacyFilterDetector::detections(text, {}).empty());

    // Identifier and categories have to be available even when there is no model to load.
    const PrivacyFilterDetector detector = detectorOver(std::nullopt);
    EXPECT_EQ(detector.identifier(), u"model.privacyFilter");
    EXPECT_EQ(detector.categories(),
              (CategorySet{EntityCategory::person, EntityCategory::address, EntityCategory::email, EntityCategory::phone,
                           EntityCategory::url, EntityCategory::date, EntityCategory::accountNumber,
                           EntityCategory::secret}));
}

TEST(PrivacyFilterDetector, FindsANameWithTheRealRuntime) {
    TARNWICK_REQUIRE_ORT();
    fixtures::TempDir folder;
    TARNWICK_MAKE_TEST_MODEL(folder.path(), "");
    const PrivacyFilterDetector detector = detectorOver(folder.path());
    std::vector<double> progress;
    const DetectionContext context([&](double f) { progress.push_back(f); }, [] { return false; });

    const std::vector<Detection> found = detector.detect(u"Contact Varu Zada.", context);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].span, (Span{8, 9}));
    EXPECT_EQ(found[0].text, u"Varu Zada");
    EXPECT_EQ(found[0].category, EntityCategory::person);
    EXPECT_GT(found[0].confidence, 0.5);
    EXPECT_LE(found[0].confidence, 1.0);
    EXPECT_EQ(found[0].strength, DetectionStrength::model);
    EXPECT_EQ(found[0].source, u"model.privacyFilter");
    // A text this short is done in one step, so the single report is already the final 1.0.
    EXPECT_EQ(progress, std::vector<double>{1.0});

    // A long text in windows: every number is found where it stands.
    std::u16string text;
    std::vector<Span> numbers;
    for (int i = 0; i < 400; ++i) {
        text += u"Call Varu Zada on ";
        // Taken before the digits are appended, so the current size is where the number starts.
        // Each round adds 18 + 11 = 29 units: the numbers stand at 18, 47, 76 and so on up to
        // 11589.
        numbers.push_back(Span{static_cast<std::int64_t>(text.size()), 3});
        text += u"555 today. ";
    }
    const std::vector<Detection> many = detector.detect(text, quiet);
    std::vector<Span> phones;
    std::size_t people = 0;
    for (const Detection& d : many) {
        if (d.category == EntityCategory::phone) phones.push_back(d.span);
        if (d.category == EntityCategory::person && d.text == u"Varu Zada") ++people;
    }
    // Equality of the full lists catches a number that is lost, reported twice where windows meet,
    // shifted or out of order.
    EXPECT_EQ(phones, numbers);
    EXPECT_EQ(people, 400u);
    // Guards the test itself: had the text fitted into one window, the checks above would say
    // nothing about joining windows.
    EXPECT_GT(detector.runtime()->currentModel()->stats().windows, 1);
}

TEST(PrivacyFilterDetector, ReportsWhyItCannotWork) {
    TARNWICK_REQUIRE_ORT();
    struct Case {
        const char* name;
        const char* modelOptions;  // nullptr: no model folder
        std::filesystem::path library;
        std::string reason;
    };
    // Each case breaks one thing and leaves the rest working, so the reason can only come from
    // that part. An empty option text still generates a complete default model, unlike the null
    // pointer.
    const Case cases[] = {
        {"no model folder", nullptr, fixtures::ortLibrary(),
         "model files not found (run scripts/fetch-model.sh for development builds)"},
        {"not a runtime library", "", TARNWICK_TEST_NOT_ORT_LIBRARY,
         "OrtGetApiBase not found in libtarnwick_not_ort.so"},
        {"fewer classes than labels", "--classes 9", fixtures::ortLibrary(), "model returned 9 classes, expected 33"},
        {"half-precision output", "--output-type float16", fixtures::ortLibrary(), "unexpected output element type 10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::TempDir folder;
        if (c.modelOptions) {
            TARNWICK_MAKE_TEST_MODEL(folder.path(), c.modelOptions);
        }
        // One detector serves both attempts below, so the second shows that an earlier failure
        // neither sticks in another form nor changes the reason.
        const PrivacyFilterDetector detector =
            detectorOver(c.modelOptions ? std::optional(folder.path()) : std::nullopt, c.library);
        for (int attempt = 0; attempt < 2; ++attempt)  // a failing run leaves the next file to try again
            EXPECT_EQ(unavailableReason([&] { detector.detect(u"Contact Varu Zada.", quiet); }), c.reason);
        // Cancellation wins over everything, and is never turned into unavailability.
        EXPECT_THROW(detector.detect(u"Contact Varu Zada.", DetectionContext([](double) {}, [] { return true; })),
                     CancellationError);
    }
}

TEST(PrivacyFilterDetector, PassesCancellationThroughFromInsideTheModel) {
    TARNWICK_REQUIRE_ORT();
    fixtures::TempDir folder;
    TARNWICK_MAKE_TEST_MODEL(folder.path(), "");
    // A much smaller configuration than the helper's, so that 200 characters need several windows
    // and there is a point between them at which to stop.
    const PrivacyFilterDetector detector(std::make_shared<PrivacyFilterRuntime>(
        folder.path(), fixtures::ortLibrary(), Configuration(16, 4, 1), ModelResidencyPolicy{0, 0}));
    int windows = 0;
    // Progress reports drive the cancellation: the answer turns true once the second has arrived,
    // which places the stop in the middle of the model's work.
    const DetectionContext context([&](double) { ++windows; }, [&] { return windows == 2; });
    EXPECT_THROW(detector.detect(std::u16string(200, u'x'), context), CancellationError);
    // No further report may follow the request to stop.
    EXPECT_EQ(windows, 2);
    // The model was given back: it can be unloaded.
    detector.runtime()->unloadIfIdle();
    // A model still held by the interrupted run would not be idle and would stay loaded.
    EXPECT_EQ(detector.runtime()->state(), PrivacyFilterRuntime::State::notLoaded());
}

TEST(PrivacyFilterDetector, AScanWithoutTheModelFolderFinishesWithTheNotice) {
    const auto detector = std::make_shared<PrivacyFilterDetector>(detectorOver(std::nullopt));
    // The model detector is handed over apart from the standard ones, and its failure must not end
    // the scan.
    const Tarnwick tarnwick(FormatRegistry({std::make_shared<PlainTextFormat>()}),
                            DetectionEngine(DetectionEngine::standardDetectors(), {detector}));
    // Contains one e-mail address, which the standard detectors can find without the model.
    const std::string bytes = "Please write to ana.kovac@example.com about the order.\n";
    const auto document = PlainTextFormat().open(Bytes(bytes.begin(), bytes.end()), "txt");
    const ScanResult result = tarnwick.scan(*document, MaskingOptions::defaultOptions());

    EXPECT_EQ(result.notices, std::vector<std::string>{notice});
    // The notice is for the user; the technical reason is kept here under the detector's
    // identifier.
    EXPECT_EQ(result.diagnostics.unavailable, (std::map<std::u16string, std::string>{
                                                  {u"model.privacyFilter", PrivacyFilterRuntime::missingModelReason}}));
    // The rule detectors still did their part.
    ASSERT_EQ(result.findings.size(), 1u);
    EXPECT_EQ(result.findings[0].detection.text, u"ana.kovac@example.com");
}
