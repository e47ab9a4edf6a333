// Propagation and the leak check cost one index lookup per word start, however many terms there
// are: 10 000 names over 5 MB of text take a fraction of a second in an optimised build. Work that
// tried every term at every position would take hours here, far above the bounds, which leave
// room for a busy machine.

#include <gtest/gtest.h>

#include <ctime>

#include "core/scanning/EntityGrouping.hpp"
#include "core/scanning/LeakCheck.hpp"
#include "core/scanning/MaskPlan.hpp"
#include "core/scanning/Propagation.hpp"
#include "tests/scanning/ScanningTestSupport.hpp"

namespace tarnwick {
namespace {

using C = EntityCategory;

#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__)
constexpr double boundSeconds = 2.0;
constexpr std::size_t textUnits = 5'000'000;
#else
constexpr double boundSeconds = 20.0;
constexpr std::size_t textUnits = 200'000;
#endif

struct Corpus {
    std::vector<std::u16string> names;  // "Given Family", 10 000 distinct
    std::vector<Segment> segments;      // lines of about 100 units
};

Corpus makeCorpus(std::size_t nameCount, std::size_t textUnits) {
    static const char16_t* syllables[] = {u"ka", u"ro", u"ve", u"lin", u"mar", u"to", u"sa", u"den",
                                          u"ri", u"an", u"el", u"bo", u"nu", u"tes", u"ga", u"lo"};
    auto word = [&](std::size_t n) {
        std::u16string w;
        for (int i = 0; i < 4; ++i, n /= 16) w += syllables[n % 16];
        w[0] = static_cast<char16_t>(w[0] - 32);
        return w;
    };
    Corpus c;
    for (std::size_t i = 0; i < nameCount; ++i) c.names.push_back(word(i) + u" " + word(i * 7919 + 12345));
    static const char16_t* filler[] = {u"the",   u"report", u"and",  u"of",     u"2024-05-01", u"invoice",
                                       u"total", u"(see",   u"page", u"12)",    u"with",       u"a.b@c.de",
                                       u"über",  u"İstanbul", u"–",  u"notes:", u"for",        u"payment"};
    std::uint64_t state = 42;
    auto next = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::size_t>(state >> 33);
    };
    std::size_t total = 0;
    std::int64_t id = 0;
    while (total < textUnits) {
        std::u16string line;
        while (line.size() < 100) {
            if (!line.empty()) line += u' ';
            const std::size_t r = next();
            if (r % 5 == 0)
                line += c.names[r / 5 % nameCount];
            else if (r % 5 == 1)
                line += word(r / 5 % 65536);
            else
                line += filler[r / 5 % std::size(filler)];
        }
        total += line.size() + 1;
        c.segments.push_back(Segment{id++, std::move(line), u"Line", {}});
    }
    return c;
}

// Processor time of this thread, so that other work on the machine does not count.
struct CpuClock {
    using time_point = double;
    static double now() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    }
};

double secondsSince(double start) { return CpuClock::now() - start; }
using Clock = CpuClock;

TEST(ScanningScale, TenThousandNamesOverMegabytesOfText) {
    const Corpus corpus = makeCorpus(10'000, textUnits);

    std::vector<Detection> found;
    for (const auto& name : corpus.names)
        found.push_back(Detection{.span = Span{0, static_cast<std::int64_t>(name.size())},
                                  .text = name,
                                  .confidence = 0.9,
                                  .source = u"model",
                                  .detail = std::nullopt,
                                  .category = C::person,
                                  .strength = DetectionStrength::model});

    auto start = Clock::now();
    const auto terms = Propagation::terms(found, {});
    const auto compiled = Propagation::compile(terms);
    ASSERT_TRUE(compiled.has_value());
    std::size_t occurrences = 0;
    for (const auto& s : corpus.segments) occurrences += Propagation::find(s.text, *compiled).size();
    const double propagation = secondsSince(start);
    EXPECT_GT(occurrences, textUnits / 50);
    EXPECT_LT(propagation, boundSeconds) << terms.size() << " terms";

    // Two exports of that document: one whose scan found every occurrence (the copy passes), and
    // one whose scan found only the first occurrence of each name (every later one is a gap).
    for (const bool everyOccurrence : {true, false}) {
        std::vector<std::vector<Detection>> lists(corpus.segments.size());
        std::set<std::u16string> seen;
        for (std::size_t i = 0; i < corpus.segments.size(); ++i)
            for (auto& hit : Propagation::find(corpus.segments[i].text, *compiled))
                if (everyOccurrence || (!hit.detail && seen.insert(hit.text.string()).second)) {
                    // They stand for what the detectors found: the check looks for the texts of those.
                    hit.source = u"model";
                    lists[i].push_back(std::move(hit));
                }
        auto grouped = EntityGrouping::group(corpus.segments, lists);
        ScanResult scan;
        scan.segments = corpus.segments;
        scan.findings = std::move(grouped.findings);
        scan.entities = std::move(grouped.entities);
        const MaskPlan plan = MaskPlan::build(scan);
        std::u16string copy;
        for (const auto& s : scan.segments) {
            const auto it = plan.replacements.find(s.id);
            copy += it == plan.replacements.end() ? s.text.str() : Replacement::apply(it->second, s.text);
            copy += u'\n';
        }

        start = Clock::now();
        const auto leaks = LeakCheck::leaks(scan, plan.replacements, plan.maskedFindingIDs, copy);
        const double leakCheck = secondsSince(start);
        EXPECT_EQ(leaks.empty(), everyOccurrence);
        EXPECT_LT(leakCheck, boundSeconds) << plan.maskedOccurrenceCount << " masked";
        std::printf("leak check of %lld masked occurrences: %.3f s, %zu leaks\n",
                    static_cast<long long>(plan.maskedOccurrenceCount), leakCheck, leaks.size());
    }
    std::printf("%zu terms over %zu segments: propagation %.3f s, %zu occurrences\n", terms.size(),
                corpus.segments.size(), propagation, occurrences);
}

}  // namespace
}  // namespace tarnwick
