/*
 * Runs the scanner from segments or a CSV table to findings, entities, column decisions, notices
 * and progress, and checks that the outcome stays the same however the work is split. Fake
 * document detectors that find, fail, stall or report on cue stand in for real models, so each way
 * a run can end is reached on purpose. Several tests rest on the scanner's chunk of 1024 segments
 * and on its stall time-out, the constructor's third argument, in seconds. Results are compared
 * whole, while measured times are checked only for their keys or against generous limits.
 */
#include "core/scanning/Scanner.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/document/CsvDocument.hpp"
#include "core/scanning/LeakCheck.hpp"
#include "core/scanning/MaskPlan.hpp"
#include "tests/detection/TestSupport.hpp"
#include "tests/scanning/ScannerTestSupport.hpp"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using C = EntityCategory;
using testing::FakeDocumentDetector;
using testing::segment;
using testing::utf8;

// Kept in sorted order, because it is compared with the keys of a std::map, which come out sorted.
// A new phase has to be inserted at its sorted place.
const std::vector<std::u16string> phaseKeys = {u"entities", u"model", u"propagation", u"resolve", u"rules"};

// Drops the values, which are timings and differ from run to run.
std::vector<std::u16string> keysOf(const std::map<std::u16string, double>& m) {
    std::vector<std::u16string> keys;
    for (const auto& [k, v] : m) keys.push_back(k);
    return keys;
}

// Thread-safe record of the progress a scan reports.
struct ProgressLog {
    std::mutex lock;
    std::vector<double> values;
    // The callback holds a pointer to this log, so the log must outlive any scan that may still
    // call it. The lock is needed because reports may arrive from a thread other than the one that
    // reads them.
    ProgressCallback callback() {
        return [this](double f) {
            std::lock_guard guard(lock);
            values.push_back(f);
        };
    }
    // Returns a copy made under the lock, so the caller can go through it without holding the
    // lock.
    std::vector<double> taken() {
        std::lock_guard guard(lock);
        return values;
    }
};

// Ids start at 100, so segment 0 has id 100 and code that mixes up ids and positions shows itself.
std::vector<Segment> numberedSegments(std::size_t count, const std::function<std::string(std::size_t)>& text) {
    std::vector<Segment> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(segment(static_cast<std::int64_t>(i) + 100, text(i)));
    return out;
}

// Prose lines with names, addresses and numbers that repeat across the document.
std::string proseLine(std::size_t i) {
    static const char* given[] = {"Anna", "John", "Maria", "Peter", "Laura", "Thomas", "Eva", "Mark"};
    static const char* family[] = {"Kowalski", "Smith", "Novak", "Keller", "Brown", "Fischer"};
    const std::string name = std::string(given[i % 8]) + " " + family[(i / 8) % 6];
    switch (i % 4) {
        case 0:
            return "Dear " + name + ", your order " + std::to_string(1000 + i) + " has shipped.";
        case 1:
            return "Contact " + name + " at " + given[i % 8] + "." + family[i % 6] + "@example.com or +44 20 7946 0" +
                   std::to_string(100 + i % 900) + ".";
        case 2:
            return "Transfer to GB82 WEST 1234 5698 7654 32 was approved by " + std::string(family[i % 6]) + ".";
        default:
            return "Nothing to see in line " + std::to_string(i) + ", only the weather.";
    }
}

TEST(Scanner, EmptyDocumentRunsEveryPhaseAndReportsOnlyTheEnd) {
    auto detector = std::make_shared<FakeDocumentDetector>(u"fake", CategorySet{C::person},
                                                           [](auto, auto&) { return std::vector<Detection>{}; });
    const Scanner scanner(testing::ruleEngine({detector}));
    ProgressLog log;
    // With no segments there are no rules chunks to report before and the detector is not started,
    // which leaves 1.0 as the sole report. The phases are still entered in the diagnostics, and
    // the caller's warning is passed through.
    const auto result = scanner.scan({}, nullptr, nullptr, {"a warning"}, CategorySet::all(), {}, {}, log.callback());
    EXPECT_TRUE(result.findings.empty());
    EXPECT_TRUE(result.entities.empty());
    EXPECT_TRUE(result.columnDecisions.empty());
    EXPECT_EQ(result.warnings, std::vector<std::string>{"a warning"});
    EXPECT_EQ(log.taken(), std::vector<double>{1.0});
    EXPECT_EQ(keysOf(result.diagnostics.phaseSeconds), phaseKeys);
    EXPECT_EQ(detector->starts, 0);
}

// Progress before each rules chunk, from the document detector, and at the end.
TEST(Scanner, ProgressRunsFromRulesThroughDetectorsToOne) {
    const auto segments = numberedSegments(2500, [](std::size_t i) { return "line " + std::to_string(i); });
    auto halfway = std::make_shared<FakeDocumentDetector>(u"fake", CategorySet{C::person}, [](auto, auto& context) {
        context.report(0.5);
        return std::vector<Detection>{};
    });
    struct Case {
        CategorySet enabled;
        std::vector<double> expected;
    };
    // Reports come before the chunks starting at 0, 1024 and 2048; the last chunk holds 452
    // segments and gets no report of its own at its end. So a is 0.4096 and b is 0.8192.
    const double a = 1024.0 / 2500, b = 2048.0 / 2500;
    // With a detector to run, the rules fill the first 0.15 and the detector the next 0.8: the
    // reports are 0, 0.06144, 0.12288, then 0.15 + 0.4 = 0.55 for a detector that is half done,
    // and 1.0.
    const std::vector<Case> cases = {
        {CategorySet{C::person}, {0, a * 0.15, b * 0.15, 0.15 + 0.5 * 0.8, 1.0}},
        // The detector has no enabled category: the rules take 0.9 and the detector is not run.
        {CategorySet{C::email}, {0, a * 0.9, b * 0.9, 1.0}},
    };
    for (const auto& c : cases) {
        ProgressLog log;
        Scanner(testing::ruleEngine({halfway})).scan(segments, nullptr, nullptr, {}, c.enabled, {}, {}, log.callback());
        const auto got = log.taken();
        ASSERT_EQ(got.size(), c.expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-12) << i;
    }
    // One start over both cases shows that the email case skipped the detector altogether, not
    // just its findings.
    EXPECT_EQ(halfway->starts, 1);
}

TEST(Scanner, ResultsAndProgressDoNotDependOnTheNumberOfThreads) {
    const auto segments = numberedSegments(3000, proseLine);
    const std::vector<CustomTerm> always = {{u"Acme Widgets", C::organization}};
    std::optional<ScanResult> first;
    std::optional<MaskPlan> firstPlan;
    std::vector<double> firstProgress;
    // The pool without threads runs first and gives the reference that the other two sizes are
    // compared with.
    for (std::size_t threads : {0, 1, 8}) {
        SCOPED_TRACE(threads);
        const Scanner scanner(testing::ruleEngine(), {}, 300, std::make_shared<WorkerPool>(threads));
        ProgressLog log;
        auto result = scanner.scan(segments, nullptr, nullptr, {}, CategorySet::all(), always, {u"Novak"}, log.callback());
        // The plan has to be built before the first round moves the result away.
        auto plan = MaskPlan::build(result);
        if (!first) {
            // Guards the comparisons below: two empty results would be equal as well and prove
            // nothing.
            ASSERT_GT(result.findings.size(), 2000u);
            first = std::move(result);
            firstPlan = std::move(plan);
            firstProgress = log.taken();
            continue;
        }
        EXPECT_EQ(result.findings, first->findings);
        EXPECT_EQ(result.entities, first->entities);
        EXPECT_EQ(result.diagnostics.candidatesBySource, first->diagnostics.candidatesBySource);
        EXPECT_EQ(plan, *firstPlan);
        // Compares the doubles exactly and in order, so the reports must not depend on which
        // worker finishes first.
        EXPECT_EQ(log.taken(), firstProgress);
    }
}

// A large table goes through the column scan; its cells are judged, planned and checked in parts
// on the pool.
TEST(Scanner, TableResultsAndLeakCheckDoNotDependOnTheNumberOfThreads) {
    static const char* given[] = {"Anna", "John", "Maria", "Peter", "Laura", "Thomas", "Eva", "Mark"};
    static const char* family[] = {"Kowalski", "Smith", "Novak", "Keller", "Brown", "Fischer"};
    std::string csv = "Name,Email,Phone,Note,Amount\n";
    for (std::size_t i = 0; i < 600; ++i) {
        // Rows 48 apart share a name and an email address, and the phone numbers repeat after 37
        // rows, so the same item turns up in many rows and its findings have to be joined across
        // the parts handled by different workers.
        const std::string g = given[i % 8], f = family[(i / 8) % 6];
        csv += g + " " + f + "," + g + "." + f + "@example.com,+44 20 7946 " + std::to_string(1000 + i % 37) + ",";
        // One row in three has "n/a"; the others repeat the row's own name inside a sentence, so
        // the Note column mixes prose with cells that hold nothing.
        csv += i % 3 ? "paid by " + g + " " + f : "n/a";
        csv += "," + std::to_string(10 + i) + ".50\n";
    }
    const auto document = CSVFormat().open(Bytes(csv.begin(), csv.end()), "csv");
    std::optional<ScanResult> first;
    std::optional<MaskPlan> firstPlan;
    std::vector<double> firstProgress;
    std::vector<LeakCheck::Leak> firstLeaks;
    for (std::size_t threads : {0, 1, 8}) {
        SCOPED_TRACE(threads);
        auto pool = std::make_shared<WorkerPool>(threads);
        const Scanner scanner(testing::ruleEngine(), {}, 300, pool);
        ProgressLog log;
        auto result = scanner.scanDocument(*document, MaskingOptions::defaultOptions(), log.callback());
        auto plan = MaskPlan::build(result);
        // A copy that still shows some items, so that the check has leaks to report.
        auto copy = document->outputText(document->render(plan.replacements, RenderOptions{}));
        ASSERT_TRUE(copy);
        // Appends the original text of findings 0, 97, 194 and so on after the masked text.
        for (std::size_t k = 0; k < result.findings.size(); k += 97)
            *copy += result.findings[k].detection.text.string() + u"\n";
        auto leaks = LeakCheck::leaks(result, plan.replacements, plan.maskedFindingIDs, copy, WordTests::standard(),
                                      pool.get());
        if (!first) {
            ASSERT_GT(result.findings.size(), 1000u);
            ASSERT_FALSE(leaks.empty());
            // Makes sure that at least one column was really decided as a whole by a rule;
            // otherwise the test could pass without touching that path.
            ASSERT_TRUE(std::any_of(result.columnDecisions.begin(), result.columnDecisions.end(), [](const auto& d) {
                return d.method == ColumnDecision::Method::columnRule;
            }));
            // The result and the plan are moved only now, because the copy and the leak check
            // above still read them.
            first = std::move(result);
            firstPlan = std::move(plan);
            firstProgress = log.taken();
            firstLeaks = std::move(leaks);
            continue;
        }
        EXPECT_EQ(result.findings, first->findings);
        EXPECT_EQ(result.entities, first->entities);
        EXPECT_EQ(result.columnDecisions, first->columnDecisions);
        EXPECT_EQ(plan, *firstPlan);
        EXPECT_EQ(log.taken(), firstProgress);
        EXPECT_EQ(leaks, firstLeaks);
    }
}

// While refined, detections read their texts from the segments; the findings and entities of a
// scan hold their own, and stay whole once the segments are gone.
TEST(Scanner, FindingsKeepTheirTextsAfterTheSegmentsGo) {
    std::string csv = "Name,Email,Note\n";
    for (std::size_t i = 0; i < 300; ++i)
        csv += "Anna Novak" + std::to_string(i % 7) + ",anna" + std::to_string(i) + "@example.com," +
               (i % 2 ? "call +44 20 7946 " + std::to_string(1000 + i) : std::string("n/a")) + "\n";
    for (const bool table : {false, true}) {
        SCOPED_TRACE(table ? "table" : "prose");
        // Kept outside the table branch so that the test, and not the end of a scope, decides when
        // the document goes.
        std::shared_ptr<MaskableDocument> document;
        std::vector<Segment> segments;
        if (table) {
            document = CSVFormat().open(Bytes(csv.begin(), csv.end()), "csv");
            segments = document->segments();
        } else {
            segments = numberedSegments(200, proseLine);
        }
        ScanResult result = Scanner(testing::ruleEngine())
                                .scanWithoutSegments(segments, nullptr, document ? document->tableLayout() : nullptr,
                                                     {}, CategorySet::all(), {}, {}, {}, {});
        ASSERT_GT(result.findings.size(), 100u);
        // These views point into the segments' texts, so the map may be used only until the
        // segments are cleared below.
        std::map<std::int64_t, std::u16string_view> segmentTexts;
        for (const auto& s : segments) segmentTexts.emplace(s.id, s.text);
        std::vector<std::u16string> texts;
        std::size_t covering = 0;
        for (const auto& f : result.findings) {
            // Takes an owned copy while the segments are alive; it is what the findings are
            // compared with later.
            texts.push_back(f.detection.text.string());
            // Counts findings whose text is exactly the part of the segment under their span.
            // These are the ones that could have been left reading from the segment, so the test
            // needs plenty of them to mean anything.
            covering += texts.back() == clampedSubstring(segmentTexts.at(f.segmentID), f.detection.span);
        }
        EXPECT_GT(covering, 100u);
        // Both possible owners of the text go here, the segments and then the document. From this
        // point a text that was still borrowed would dangle.
        segments.clear();
        document.reset();
        for (std::size_t k = 0; k < texts.size(); ++k) {
            // Asked before the text is read, so that a borrowed text is reported as such and not
            // just as a wrong string.
            EXPECT_FALSE(result.findings[k].detection.text.isBorrowed());
            EXPECT_EQ(result.findings[k].detection.text.string(), texts[k]);
        }
        for (const auto& e : result.entities) {
            EXPECT_FALSE(e.text.isBorrowed());
            EXPECT_FALSE(e.text.string().empty());
            for (const auto& v : e.variants) EXPECT_FALSE(v.isBorrowed());
        }
    }
}

// A part's text is the same whether the segments are numbered one after another or not; a field
// stays only when the first segment of its id is in the part.
TEST(DetectorChunkBuilder, PartsDoNotDependOnHowSegmentsAreNumbered) {
    const std::vector<std::string> texts = {"Anna Keller", "Berlin", "Olga Weiss", "Paris", "Note"};
    // The same five texts under three numberings: consecutive, in no order, and with id 6 given to
    // both the second and the third segment.
    const std::vector<std::pair<const char*, std::vector<std::int64_t>>> numberings = {
        {"one after another", {40, 41, 42, 43, 44}},
        {"spread", {3, 17, 9, 100, 2}},
        {"an id twice", {5, 6, 6, 7, 8}},
    };
    // These are positions in the segment list, not ids: the whole list, two choices with gaps, a
    // single segment and nothing at all. The empty part must still have a text to ask for.
    const std::vector<std::vector<std::int64_t>> parts = {{0, 1, 2, 3, 4}, {0, 2}, {1, 3, 4}, {2}, {}};
    std::vector<std::u16string> reference;
    for (const auto& [name, ids] : numberings) {
        SCOPED_TRACE(name);
        std::vector<Segment> segments;
        for (std::size_t i = 0; i < texts.size(); ++i) segments.push_back(segment(ids[i], texts[i]));
        // The last line has a cell without a field name and a cell whose id, 1040 in the first
        // numbering, belongs to no segment. Neither may disturb the parts.
        ContextLayout layout;
        layout.lines = {{{ids[0], SharedText(u"Name")}, {ids[1], SharedText(u"City")}},
                        {{ids[2], SharedText(u"Name")}, {ids[3], SharedText(u"City")}},
                        {{ids[4], std::nullopt}, {ids[0] + 1000, std::nullopt}}};
        const DetectorChunkBuilder builder(segments);
        std::vector<std::u16string> got;
        for (const auto& positions : parts) got.push_back(builder.part(&layout, positions).text->text());
        // A part that takes each position must read the same as the whole.
        EXPECT_EQ(got.front(), builder.whole(&layout).text->text());
        if (std::string(name) == "an id twice") {
            // The third segment's id names the second: its field goes with the second.
            EXPECT_EQ(got[3], builder.part(nullptr, {2}).text->text());
            // Losing a field changes the text on purpose, so this numbering is not held against
            // the reference.
            continue;
        }
        // The first numbering sets the reference, so the real comparison happens with the spread
        // one.
        if (reference.empty()) reference = got;
        EXPECT_EQ(got, reference);
    }
}

TEST(Scanner, CancellationStopsWithinOneChunk) {
    auto calls = std::make_shared<std::atomic<int>>(0);
    // Finds nothing and counts its calls, one for each segment, which turns the counter into a
    // measure of how far the rules have come. The counter is shared and atomic because detect is
    // const and may be called from several threads.
    class Counting final : public Detector {
    public:
        explicit Counting(std::shared_ptr<std::atomic<int>> calls) : calls_(std::move(calls)) {}
        std::u16string_view identifier() const override { return u"counting"; }
        CategorySet categories() const override { return CategorySet::all(); }
        std::vector<Detection> detect(std::u16string_view) const override {
            ++*calls_;
            return {};
        }

    private:
        std::shared_ptr<std::atomic<int>> calls_;
    };
    const Scanner scanner(DetectionEngine({std::make_shared<Counting>(calls)}));
    const auto segments = numberedSegments(5000, [](std::size_t i) { return "text " + std::to_string(i); });
    int tests = 0;
    // Asked to stop while the second chunk runs.
    auto cancelled = [&] {
        ++tests;
        return calls->load() > 1500;
    };
    EXPECT_THROW(scanner.scan(segments, nullptr, nullptr, {}, CategorySet::all(), {}, {}, {}, cancelled),
                 CancellationError);
    // The check is made before each chunk and sees 0, 1024 and then 2048 calls. 1500 is passed in
    // the middle of the second chunk, which still runs to its end; the third check stops the scan,
    // so the remaining 2952 segments are never looked at.
    EXPECT_EQ(calls->load(), 2048);
    EXPECT_EQ(tests, 3);
}

// How the outcome of each document-detector run shows in the result.
TEST(Scanner, DocumentDetectorOutcomesBecomeFindingsOrNotices) {
    using Fake = FakeDocumentDetector;
    // A name no rule knows, so that only the document detectors find it.
    const std::string text = "Qzx Vrbl wrote to qzx@example.com.";
    auto finds = [](std::u16string source) {
        return [source](std::u16string_view t, const DetectionContext&) {
            auto out = testing::occurrences(t, u"Qzx Vrbl", C::person, source);
            // Not an enabled category: dropped before it reaches the segments.
            auto other = testing::occurrences(t, u"wrote", C::location, source);
            out.insert(out.end(), other.begin(), other.end());
            return out;
        };
    };
    auto fails = [](std::string what) {
        return [what](std::u16string_view, const DetectionContext&) -> std::vector<Detection> {
            throw std::runtime_error(what);
        };
    };
    // The two strings go different ways: the first becomes a notice for the user, the second the
    // reason kept in the diagnostics.
    auto unavailable = [](std::u16string_view, const DetectionContext&) -> std::vector<Detection> {
        throw DetectorUnavailable("The model could not load.", "no runtime");
    };
    // Silent for longer than the stall time-out (a cancellation check would be a sign of life),
    // then told that nobody waits any more.
    auto stalls = [](std::u16string_view, const DetectionContext& context) -> std::vector<Detection> {
        std::this_thread::sleep_for(3000ms);
        context.checkCancellation();
        return {};
    };
    // Unlike the run above, this one never asks whether it was cancelled and simply returns late,
    // so the scan has to give up on it without any help from the detector.
    auto stallsQuietly = [](std::u16string_view, const DetectionContext&) -> std::vector<Detection> {
        std::this_thread::sleep_for(4000ms);
        return {};
    };
    // Slower than the stall time-out, but with a heartbeat.
    auto slowButAlive = [](std::u16string_view t, const DetectionContext& context) {
        // Twelve steps of 50 ms make 600 ms, twice the time-out of 0.3 s, but no gap between
        // reports comes near it. The time-out therefore has to count from the last sign of life,
        // not from the start of the run.
        for (int i = 0; i < 12; ++i) {
            std::this_thread::sleep_for(50ms);
            context.report(i / 12.0);
        }
        return testing::occurrences(t, u"Qzx Vrbl", C::person, u"slow");
    };

    const std::string stallNotice(Scanner::stallNotice);
    const std::string failureNotice(Scanner::failureNotice);
    struct Case {
        const char* name;
        std::vector<std::shared_ptr<const DocumentDetector>> detectors;
        std::set<std::u16string> personSources;  // sources of the "Qzx Vrbl" findings
        std::vector<std::string> notices;
        // From detector identifier to the reason it gave no findings. Unlike the notices, it has
        // an entry for each detector.
        std::map<std::u16string, std::string> unavailable;
    };
    // Two detectors that end in the same way share one notice but keep their own reasons. The
    // stall reasons say 0 s because the time-out of 0.3 s is shown in whole seconds.
    const std::vector<Case> cases = {
        {"finds", {std::make_shared<Fake>(u"a", CategorySet{C::person, C::location}, finds(u"a"))}, {u"a"}, {}, {}},
        {"unavailable",
         {std::make_shared<Fake>(u"a", CategorySet{C::person}, unavailable),
          std::make_shared<Fake>(u"b", CategorySet{C::person}, finds(u"b"))},
         {u"b"},
         {"The model could not load."},
         {{u"a", "no runtime"}}},
        {"two fail",
         {std::make_shared<Fake>(u"a", CategorySet{C::person}, fails("boom a")),
          std::make_shared<Fake>(u"b", CategorySet{C::person}, fails("boom b"))},
         {},
         {failureNotice},
         {{u"a", "boom a"}, {u"b", "boom b"}}},
        {"stalls",
         {std::make_shared<Fake>(u"a", CategorySet{C::person}, stalls),
          std::make_shared<Fake>(u"b", CategorySet{C::person}, stallsQuietly)},
         {},
         {stallNotice},
         {{u"a", "stopped responding (no response for 0 s)"}, {u"b", "stopped responding (no response for 0 s)"}}},
        {"slow but alive", {std::make_shared<Fake>(u"slow", CategorySet{C::person}, slowButAlive)}, {u"slow"}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Scanner scanner(testing::ruleEngine(c.detectors), {}, 0.3);
        const auto start = std::chrono::steady_clock::now();
        // Location is left out of the enabled categories although the first case's detector
        // declares it, so the run takes place and its location finding has to be dropped
        // afterwards.
        const auto result = scanner.scan({segment(7, text)}, nullptr, nullptr, {}, CategorySet{C::person, C::email},
                                         {}, {});
        // The stalled detectors sleep for 3 and 4 seconds, so a scan that waited for either would
        // pass the limit of 2.5.
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(took, 2.5);  // never waits for a stalled run to end
        std::set<std::u16string> personSources;
        bool email = false;
        for (const auto& f : result.findings) {
            if (f.detection.category == C::person) personSources.insert(f.detection.source);
            email = email || f.detection.category == C::email;
            EXPECT_NE(f.detection.category, C::location);
        }
        EXPECT_EQ(personSources, c.personSources);
        EXPECT_TRUE(email);  // the rules' findings stay whatever the detectors do
        EXPECT_EQ(result.notices, c.notices);
        EXPECT_EQ(result.diagnostics.unavailable, c.unavailable);
        // Detectors that failed or stalled have their time recorded too.
        EXPECT_EQ(result.diagnostics.documentDetectorSeconds.size(), c.detectors.size());
        EXPECT_EQ(keysOf(result.diagnostics.phaseSeconds), phaseKeys);
    }
}

// Between the rules and refinement a detection is kept without its text when that text is the
// part of the segment its span covers; a hint's text of its own, a span off the text and a
// document detector's finds must all reach refinement as they were made.
// Cells of plain words that the rules find nothing in: their column sends every cell through the
// document detectors.
std::vector<Segment> fillerCells(std::size_t count, std::int64_t firstID) {
    static const char* words[] = {"river", "window", "garden", "yellow", "pencil", "mountain", "coffee", "letter"};
    std::vector<Segment> out;
    for (std::size_t r = 0; r < count; ++r) {
        std::string sentence;
        // Steps of 5 through eight words never meet the same word twice in six picks: row 0 reads
        // "river mountain garden letter pencil window". The row only moves the starting word, so
        // there are eight different sentences; r / 8 shifts their order, and row 8 starts with
        // "window", not again with "river".
        for (std::size_t w = 0; w < 6; ++w) sentence += std::string(w ? " " : "") + words[(r * 3 + w * 5 + r / 8) % 8];
        out.push_back(segment(firstID + static_cast<std::int64_t>(r), sentence));
    }
    return out;
}

TEST(Scanner, DetectionsReachRefinementAsTheyWereMade) {
    const std::string text = "Call Jane Smith at jane@example.com or Qzx Vrbl today.";
    const std::u16string text16 = u(text);
    // Builds a detection whose text is given apart from its span, so that the two can disagree.
    auto hint = [](Span span, std::u16string t, std::optional<InternedText> detail = std::nullopt) {
        return Detection{.span = span,
                         .text = std::move(t),
                         .confidence = 0.8,
                         .source = u"hint",
                         .detail = detail,
                         .category = C::person,
                         .strength = DetectionStrength::structural};
    };
    struct Case {
        const char* name;
        std::vector<Detection> hints;
        std::u16string modelFinds;  // found by a document detector wherever it stands
    };
    // The text is 54 units long. {50, 9} would end at 59 and {-4, 8} starts before the text, so
    // neither hint's words can be recovered from its span. {39, 8} covers "Qzx Vrbl" but has an
    // empty text, which must not be replaced by the words under it. "J. Smith" likewise differs
    // from the "Jane Smith" it points at.
    const std::vector<Case> cases = {
        {"own text", {hint({5, 10}, u"Jane Smith", InternedText(u"a form field"))}, {}},
        {"text of its own", {hint({5, 10}, u"J. Smith")}, {}},
        {"span past the end", {hint({50, 9}, u"Elsewhere"), hint({-4, 8}, u"Before")}, {}},
        {"empty text at a span", {hint({39, 8}, u"")}, {}},
        {"model beside hints", {hint({5, 4}, u"Jane")}, u"Jane Smith"},
        {"model alone", {}, u"Qzx Vrbl"},
    };
    // Alone, and as the first cell of a large table's column, where the column scan reads the
    // detections and adds the document detectors' to them.
    for (const bool inTable : {false, true})
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (inTable ? " in a table" : ""));
        Segment s = segment(7, text);
        s.hints = c.hints;
        std::vector<Segment> segments = {s};
        std::vector<TableLayout::Entry> cells;
        if (inTable) {
            const TableLayout::Column note{u"Note", u"Note", u"Note", std::nullopt};
            // Ids 8 to 126 follow the tested segment's 7, which makes a table of 120 rows with a
            // single column.
            for (auto& filler : fillerCells(119, 8)) segments.push_back(std::move(filler));
            for (std::size_t r = 0; r < segments.size(); ++r)
                cells.push_back({segments[r].id, note, static_cast<std::int64_t>(r)});
        }
        const auto layout = TableLayout::fromEntries(cells);
        // The detector keeps a reference to the current case, so it must not be used after this
        // round of the loop.
        const auto model = std::make_shared<FakeDocumentDetector>(
            u"model", CategorySet{C::person}, [&c](std::u16string_view t, const DetectionContext&) {
                return c.modelFinds.empty() ? std::vector<Detection>{}
                                            : testing::occurrences(t, c.modelFinds, C::person, u"model");
            });
        const auto engine = testing::ruleEngine({model});
        // Works out the expected findings without the scanner: the engine's own detections for
        // this one segment, then the model's finds, then one refinement over the full detections.
        // The scanner takes a longer way and must arrive at the same list.
        std::vector<Detection> made = engine.detectSegment(s, CategorySet::all(), {});
        if (!c.modelFinds.empty())
            for (auto& d : testing::occurrences(text16, c.modelFinds, C::person, u"model")) made.push_back(d);
        const auto expected = DetectionEngine::refine(made, text16, {});
        ASSERT_FALSE(expected.empty());

        const auto result = Scanner(engine).scan(segments, nullptr, inTable ? &*layout : nullptr, {},
                                                 CategorySet::all(), {}, {});
        if (inTable) {
            ASSERT_EQ(result.columnDecisions.size(), 1u);
            // Confirms that the table took the path in which the column's cells go through the
            // document detectors; without it the table round could quietly repeat the plain one.
            EXPECT_EQ(result.columnDecisions[0].method, ColumnDecision::Method::modelEveryCell);
        }
        std::vector<Detection> got;
        for (const auto& f : result.findings) got.push_back(f.detection);
        // Takes in the findings of the whole scan, so one stray finding in a filler cell would
        // fail here too.
        EXPECT_EQ(got, expected);
        const auto& candidates = result.diagnostics.candidatesBySource;
        // Candidates are counted as they were made, before refinement: the hint "Jane" counts even
        // when the model finds the longer "Jane Smith" over it. A model's find counts once, in a
        // table as well.
        EXPECT_EQ(candidates.count(u"hint") ? candidates.at(u"hint") : 0, static_cast<std::int64_t>(c.hints.size()));
        EXPECT_EQ(candidates.count(u"model") ? candidates.at(u"model") : 0, c.modelFinds.empty() ? 0 : 1);
    }
}

TEST(Scanner, CancellationDuringADetectorRunEndsTheScanAtOnce) {
    auto detector = std::make_shared<FakeDocumentDetector>(
        u"busy", CategorySet{C::person}, [](std::u16string_view, const DetectionContext& context) -> std::vector<Detection> {
            // The report every 10 ms keeps the stall time-out of 5 s from running out, so
            // cancellation is the one thing that can end this run.
            while (!context.cancelled()) {
                std::this_thread::sleep_for(10ms);
                context.report(0.1);
            }
            throw CancellationError();
        });
    const Scanner scanner(testing::ruleEngine({detector}), {}, 5);
    const auto start = std::chrono::steady_clock::now();
    // Turns true 300 ms after the start, when the detector is already in its loop, so the scan has
    // to notice it while waiting for the run and not between two phases.
    auto cancelled = [&] { return std::chrono::steady_clock::now() - start > 300ms; };
    EXPECT_THROW(scanner.scan({segment(1, "Jane Smith")}, nullptr, nullptr, {}, CategorySet::all(), {}, {}, {},
                              cancelled),
                 CancellationError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    // The run was told to stop and ends by itself.
    EXPECT_TRUE(testing::eventually([&] { return detector->ends == 1; }));
}

// A run given up by one scan may outlive it: it reports nothing more to that scan's caller, and
// its detector is left out of later scans until the run has ended.
TEST(Scanner, AnAbandonedRunBlocksItsDetectorUntilItEnds) {
    // The latch and the flag are shared with the detector's function because the abandoned run
    // still uses them after the scan has returned.
    auto latch = std::make_shared<testing::Latch>();
    auto reportAfterRelease = std::make_shared<std::atomic<bool>>(true);
    auto detector = std::make_shared<FakeDocumentDetector>(
        u"hangs", CategorySet{C::person}, [latch, reportAfterRelease](std::u16string_view t, const DetectionContext& context) {
            if (reportAfterRelease->load()) {
                latch->wait();
                context.report(0.9);
                return std::vector<Detection>{};
            }
            return testing::occurrences(t, u"Jane", C::person, u"hangs");
        });
    const Scanner scanner(testing::ruleEngine({detector}), {}, 0.2);
    const std::vector<Segment> segments = {segment(1, "Jane wrote.")};
    const std::string reason = "stopped responding (no response for 0 s)";

    // Captured by reference in the progress callback, which the abandoned run could still try to
    // reach. They stay valid because the test waits for that run to end before it returns.
    std::atomic<int> reportsAfterReturn{0};
    std::atomic<bool> returned{false};
    // Reports made during the scan are not counted; the count starts once the flag is set after
    // the scan's return.
    auto first = scanner.scan(segments, nullptr, nullptr, {}, CategorySet{C::person}, {}, {}, [&](double) {
        if (returned) ++reportsAfterReturn;
    });
    returned = true;
    EXPECT_EQ(first.diagnostics.unavailable.at(u"hangs"), reason);
    EXPECT_EQ(detector->starts, 1);

    auto second = scanner.scan(segments, nullptr, nullptr, {}, CategorySet{C::person}, {}, {});
    // Still one start: the second scan leaves the busy detector alone. The user gets the same
    // notice as before, and only the reason tells the two situations apart.
    EXPECT_EQ(detector->starts, 1);
    EXPECT_EQ(second.notices, std::vector<std::string>{std::string(Scanner::stallNotice)});
    EXPECT_EQ(second.diagnostics.unavailable.at(u"hangs"), "stopped responding (an earlier run has not ended)");

    // The blocked run has already read the flag, so clearing it affects later runs alone: they
    // skip the latch and find "Jane".
    reportAfterRelease->store(false);
    latch->release();
    ASSERT_TRUE(testing::eventually([&] { return detector->ends == 1; }));
    // The end of the run is recorded just after its detector returns.
    ASSERT_TRUE(testing::eventually([&] {
        // Scans again until the detector is free. Attempts made too early do not start it, so the
        // number of starts ends at exactly 2 however many attempts it takes.
        return scanner.scan(segments, nullptr, nullptr, {}, CategorySet{C::person}, {}, {}).notices.empty();
    }));
    EXPECT_EQ(detector->starts, 2);
    // The first run's report of 0.9 came after the release, and that run is known to have ended,
    // so a report passed on to the old caller would have been counted by now.
    EXPECT_EQ(reportsAfterReturn, 0);
}

TEST(Scanner, RejectsATablePolicyThatCannotBeSampled) {
    // The constructor itself refuses the policy, so a bad size shows before any scan. Two is the
    // smallest sample size accepted.
    for (std::int64_t size : {-1, 0, 1}) {
        TablePolicy policy;
        policy.sampleSize = size;
        EXPECT_THROW(Scanner(testing::ruleEngine(), policy), std::invalid_argument) << size;
    }
    TablePolicy two;
    two.sampleSize = 2;
    EXPECT_NO_THROW(Scanner(testing::ruleEngine(), two));
}

}  // namespace
}  // namespace tarnwick
