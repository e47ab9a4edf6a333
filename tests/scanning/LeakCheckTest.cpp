/*
 * Checks how LeakCheck finds masked items that would still be readable, both in the source and in
 * the masked copy, and how it words and raises the failure. The usual path is: segments and
 * detections go through Document::scan, MaskPlan::build makes the plan, readBack produces the text
 * of a correctly masked copy, and leaksOf compares the result with an expected list. The tests
 * look for two kinds of leak: a gap, an occurrence in the source that no finding covers, and a
 * surplus, an occurrence the copy shows more often than the source allows. Other tests repeat the
 * search with a WorkerPool, in small windows or with the findings reversed, and expect an
 * identical answer. The last ones go through LeakCheck::verify with a fake document, and through
 * the real Scanner instead of hand-made detections.
 */
#include "core/scanning/LeakCheck.hpp"

#include <gtest/gtest.h>

#include "core/scanning/EntityGrouping.hpp"
#include "core/scanning/Scanner.hpp"
#include "tests/scanning/ScannerTestSupport.hpp"

namespace tarnwick {
namespace {

using C = EntityCategory;
using S = DetectionStrength;
using LeakCheck::Leak;
using testing::detIn;
using testing::utf8;

// Builds an expected Leak from UTF-8 literals. The order of the locations matters, because the
// tests compare whole lists: they are written in the order in which the segments come, not sorted.
// An empty list stands for a gap in a segment without a label or for a surplus in the copy.
Leak leak(C category, std::string_view text, std::vector<std::string_view> locations, std::int64_t count) {
    Leak l{category, u(text), {}, count};
    for (auto loc : locations) l.locations.push_back(u(loc));
    return l;
}

// The wording depends on whether each leak has a location. If they all do, the user is told to
// select the items in the review; a single leak without one switches the whole message to
// "couldn't remove", as in the fourth case, where the address has locations but the custom term
// has none. The number is the sum of the counts, not the number of leaks: 3 + 1 gives 4 there, and
// 1 + 1 + 1 + 2 + 5 gives 10 in the last case. At most four leaks are named before "and more".
TEST(LeakCheckMessage, NamesWhatAndWhere) {
    struct Case {
        std::vector<Leak> leaks;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{leak(C::person, "Jane", {"Line 3"}, 1)},
         "Not saved: a masked item would still be readable in the masked copy: a name (Line 3). Select it in the "
         "review to mask it, then export again."},
        {{leak(C::email, "a@b.de", {"Page 1", "Page 3"}, 2)},
         "Not saved: 2 masked items would still be readable in the masked copy: an email address (Page 1 and Page "
         "3). Select them in the review to mask them, then export again."},
        {{leak(C::phone, "555 0100 22", {}, 1)},
         "Not saved: Tarnwick couldn\u2019t remove a masked item from the masked copy: a phone number. Nothing was "
         "written."},
        {{leak(C::businessAddress, "x", {"A", "B", "C"}, 3), leak(C::custom, "y", {}, 1)},
         "Not saved: Tarnwick couldn\u2019t remove 4 masked items from the masked copy: an address (A, B and C) and "
         "one of your terms. Nothing was written."},
        {{leak(C::person, "a", {"P"}, 1), leak(C::location, "b", {"P"}, 1), leak(C::email, "c", {"P"}, 1),
          leak(C::phone, "d", {"P"}, 2), leak(C::secret, "e", {"P"}, 5)},
         "Not saved: 10 masked items would still be readable in the masked copy: a name (P), a place (P), an email "
         "address (P), a phone number (P) and more. Select them in the review to mask them, then export again."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LeakCheck::message(c.leaks), c.message);
        // The exception builds its text from the same leaks, so both ways to the message must
        // agree.
        EXPECT_EQ(LeakCheck::Failure(c.leaks).errorDescription(), c.message);
    }
}

// One document: segments with their final detections, the scan and plan made from them.
struct Document {
    std::vector<Segment> segments;
    // Runs parallel to segments: entry i holds the detections of segment i, and a segment in which
    // nothing was found still needs its empty entry.
    std::vector<std::vector<Detection>> detections;

    // Groups the given detections directly and doesn't run the Scanner, so nothing is propagated
    // to other occurrences. That is how a test can leave an occurrence unfound on purpose and
    // expect it to be reported as a gap.
    ScanResult scan() const {
        auto grouped = EntityGrouping::group(segments, detections, testing::fakeWordTests());
        ScanResult r;
        r.segments = segments;
        r.findings = std::move(grouped.findings);
        r.entities = std::move(grouped.entities);
        return r;
    }
};

// What a faithful render of the plan reads back as: the segments, replaced, one per line.
std::u16string readBack(const ScanResult& scan, const MaskPlan& plan) {
    std::u16string out;
    for (const auto& s : scan.segments) {
        // Replacements are looked up by segment id, not by position. A segment without an entry is
        // copied unchanged, so gaps and kept findings stay readable here as they would in a real
        // copy.
        const auto it = plan.replacements.find(s.id);
        out += it == plan.replacements.end() ? s.text.str() : Replacement::apply(it->second, s.text);
        out += u'\n';
    }
    return out;
}

// Uses the fake word tests that Document::scan also groups with, so the results don't depend on a
// real word list. Passing no copy limits the check to gaps in the source.
std::vector<Leak> leaksOf(const ScanResult& scan, const MaskPlan& plan, const std::optional<std::u16string>& copy) {
    return LeakCheck::leaks(scan, plan.replacements, plan.maskedFindingIDs, copy, testing::fakeWordTests());
}

// Each case masks some of the occurrences below and states what is left over. A faithful copy
// still shows the text of a gap, yet it is not counted a second time as a surplus: the two
// uncovered spellings of the full name in segment 3 give a count of 2, not 4. A shorter term
// inside a longer match isn't counted either, so only the last "Smith" of that segment is a leak
// of its own.
TEST(LeakCheck, SourceGapsAndCopySurplus) {
    // The segments vary case and spacing on purpose: "Jane Smith", "JANE  SMITH" and "jane smith"
    // must fall under one key, with the first spelling met as the reported text. Segment 4 has no
    // label, so a gap in it is reported without a location.
    const std::vector<Segment> segments = {
        testing::segment(1, "From Jane Smith <jane@example.com>", "Header"),
        testing::segment(2, "Jane Smith wrote to Acme Ltd.", "Line 2"),
        testing::segment(3, "Regards, JANE  SMITH and jane smith; Smith", "Line 3"),
        testing::segment(4, "Name: Smith and Jane Smith again"),
    };
    const auto& t = segments;
    const std::vector<Detection> header = {detIn(t[0].text, "Jane Smith", C::person, 0.9, S::model),
                                           detIn(t[0].text, "jane@example.com", C::email, 0.99, S::validated)};
    const std::vector<Detection> line2 = {detIn(t[1].text, "Jane Smith", C::person, 0.9, S::model),
                                          detIn(t[1].text, "Acme Ltd", C::organization, 0.8, S::model)};

    struct Case {
        const char* name;
        std::vector<std::vector<Detection>> detections;
        // Entity keys that stay unmasked, written as the category, a colon and the text in lower
        // case. With "organization:smith" kept, the source allows "Smith" to be readable once; a
        // copy that shows it twice gives a surplus of 2 - 1 = 1, reported as a person because that
        // is the masked term it matches.
        std::set<std::u16string> excluded;
        // Changes the faithful copy; nothing reads no copy back.
        std::function<std::optional<std::u16string>(std::u16string)> copy;
        std::vector<Leak> expected;
    };
    auto faithful = [](std::u16string c) { return std::optional(std::move(c)); };
    // Stands for a copy whose text can't be read back. An empty optional is not the same as an
    // empty string: it means that only the gaps in the source can be judged.
    auto image = [](std::u16string) { return std::optional<std::u16string>(); };
    const std::vector<Case> cases = {
        {"nothing masked passes", {{}, {}, {}, {}}, {}, faithful, {}},
        {"every occurrence covered passes",
         {header, line2,
          {detIn(t[2].text, "JANE  SMITH", C::person), detIn(t[2].text, "jane smith", C::person),
           detIn(t[2].text, "Smith", C::person)},
          {detIn(t[3].text, "Smith", C::person), detIn(t[3].text, "Jane Smith", C::person)}},
         {}, faithful, {}},
        {"uncovered occurrences are gaps, one key across case and spacing",
         {header, line2, {}, {detIn(t[3].text, "Smith", C::person), detIn(t[3].text, "Jane Smith", C::person)}},
         {}, faithful,
         {leak(C::person, "JANE  SMITH", {"Line 3"}, 2), leak(C::person, "Smith", {"Line 3"}, 1)}},
        {"a gap in a segment without a label has no location",
         {header, line2, {detIn(t[2].text, "JANE  SMITH", C::person), detIn(t[2].text, "jane smith", C::person),
                          detIn(t[2].text, "Smith", C::person)}, {}},
         {}, faithful, {leak(C::person, "Jane Smith", {}, 1), leak(C::person, "Smith", {}, 1)}},
        {"a kept finding may stay readable as often as in the source",
         {header, line2, {detIn(t[2].text, "JANE  SMITH", C::person), detIn(t[2].text, "jane smith", C::person),
                          detIn(t[2].text, "Smith", C::organization)},
          {detIn(t[3].text, "Smith", C::person), detIn(t[3].text, "Jane Smith", C::person)}},
         {u"organization:smith"}, faithful, {}},
        {"but no more often",
         {header, line2, {detIn(t[2].text, "JANE  SMITH", C::person), detIn(t[2].text, "jane smith", C::person),
                          detIn(t[2].text, "Smith", C::organization)},
          {detIn(t[3].text, "Smith", C::person), detIn(t[3].text, "Jane Smith", C::person)}},
         {u"organization:smith"}, [](std::u16string c) { return std::optional(c + u"Smith\n"); },
         {leak(C::person, "Smith", {}, 1)}},
        {"a replacement the copy did not apply is a surplus",
         {header, line2, {detIn(t[2].text, "JANE  SMITH", C::person), detIn(t[2].text, "jane smith", C::person),
                          detIn(t[2].text, "Smith", C::person)},
          {detIn(t[3].text, "Smith", C::person), detIn(t[3].text, "Jane Smith", C::person)}},
         {}, [](std::u16string c) { return std::optional(c + u"Footer: Acme LTD, jane@example.com\n"); },
         {leak(C::email, "jane@example.com", {}, 1), leak(C::organization, "Acme LTD", {}, 1)}},
        {"an address glued to a digit or a letter to its number is still readable",
         {header, line2, {detIn(t[2].text, "JANE  SMITH", C::person), detIn(t[2].text, "jane smith", C::person),
                          detIn(t[2].text, "Smith", C::person)},
          {detIn(t[3].text, "Smith", C::person), detIn(t[3].text, "Jane Smith", C::person)}},
         {}, [](std::u16string c) { return std::optional(c + u"Footer: jane@example.com2, x2jane@example.com\n"); },
         {leak(C::email, "jane@example.com", {}, 2)}},
        {"without a read-back only gaps count",
         {header, line2, {}, {detIn(t[3].text, "Smith", C::person), detIn(t[3].text, "Jane Smith", C::person)}},
         {}, image,
         {leak(C::person, "JANE  SMITH", {"Line 3"}, 2), leak(C::person, "Smith", {"Line 3"}, 1)}},
        {"an image copy of a fully covered source passes",
         {header, line2, {detIn(t[2].text, "JANE  SMITH", C::person), detIn(t[2].text, "jane smith", C::person),
                          detIn(t[2].text, "Smith", C::person)},
          {detIn(t[3].text, "Smith", C::person), detIn(t[3].text, "Jane Smith", C::person)}},
         {}, image, {}},
    };
    for (const auto& c : cases) {
        const ScanResult scan = Document{segments, c.detections}.scan();
        const MaskPlan plan = MaskPlan::build(scan, c.excluded);
        EXPECT_EQ(leaksOf(scan, plan, c.copy(readBack(scan, plan))), c.expected) << c.name;
        // Findings out of text order are sorted first, to the same answer.
        ScanResult reversed = scan;
        // The plan isn't rebuilt for the reversed scan. It refers to findings by id, so it still
        // fits them in any order, and a difference in the result could only come from the order in
        // which the check meets the findings.
        std::reverse(reversed.findings.begin(), reversed.findings.end());
        EXPECT_EQ(leaksOf(reversed, plan, c.copy(readBack(scan, plan))), c.expected) << c.name;
    }
}

// A finding that runs on past a later, shorter one of its segment still covers what stands after
// the shorter one ends: an occurrence there is no gap, whichever order the findings come in.
TEST(LeakCheck, AFindingCoversPastAShorterOneInsideIt) {
    // "Smith" is a term because it is part of the masked "Jane Smith". In segment 2 it stands at
    // 10 to 15, while the long finding runs from 0 to 24 and "Nowak" from 4 to 9. If the check
    // remembered only the end of the latest finding, it would take 9 as the end of the cover and
    // report "Smith" wrongly. With "Nowak" alone it is a real gap, which the second case expects.
    const std::vector<Segment> segments = {testing::segment(1, "Jane Smith wrote", "Line 1"),
                                           testing::segment(2, "Ola Nowak Smith Partners", "Line 2")};
    const auto& t = segments;
    const Detection masked = detIn(t[0].text, "Jane Smith", C::person, 0.9, S::model);
    const Detection whole = detIn(t[1].text, "Ola Nowak Smith Partners", C::organization, 0.9, S::model);
    const Detection inside = detIn(t[1].text, "Nowak", C::person, 0.9, S::model);
    struct Case {
        std::vector<Detection> kept;  // found in segment 2 and left as they are
        std::vector<Leak> expected;
    };
    const std::vector<Case> cases = {
        {{whole, inside}, {}},
        {{inside}, {leak(C::person, "Smith", {"Line 2"}, 1)}},
    };
    for (const auto& c : cases) {
        const ScanResult scan = Document{segments, {{masked}, c.kept}}.scan();
        // Ids of the findings in segment 2, given to the plan as its third argument. Unlike the
        // excluded keys, which name a whole entity, this leaves single findings unmasked. They
        // still count as cover, since somebody has seen them and left them as they are.
        std::set<std::int64_t> kept;
        for (const auto& f : scan.findings)
            if (f.segmentID == 2) kept.insert(f.id);
        const MaskPlan plan = MaskPlan::build(scan, {}, kept);
        EXPECT_EQ(leaksOf(scan, plan, readBack(scan, plan)), c.expected) << c.kept.size();
        ScanResult reversed = scan;
        std::reverse(reversed.findings.begin(), reversed.findings.end());
        EXPECT_EQ(leaksOf(reversed, plan, readBack(scan, plan)), c.expected) << c.kept.size();
    }
}

// Parts of the source and of the copy are searched side by side and their counts merged: the
// answer must be the one of a single pass, also where an occurrence runs across the line break
// at which a part of the copy begins.
TEST(LeakCheck, SearchingInPartsGivesTheSameLeaks) {
    std::vector<Segment> segments;
    std::vector<std::vector<Detection>> detections;
    segments.push_back(testing::segment(1, "Jane Smith and Ola Nowak wrote", "Sheet 0"));
    detections.push_back({detIn(segments[0].text, "Jane Smith", C::person, 0.9, S::model),
                          detIn(segments[0].text, "Ola Nowak", C::person, 0.9, S::model)});
    // Odd segments hold an unfound occurrence, so there are 1000 gaps. The labels of the odd
    // segments run 1, 3, 0, 2, 4 and then repeat, which is the order the expected locations have:
    // each label once, where it is first met. Merging the counts of parts in the wrong order would
    // change that list.
    for (int i = 1; i <= 2000; ++i) {
        const std::string location = "Sheet " + std::to_string(i % 5);
        segments.push_back(testing::segment(i + 1, i % 2 ? "then jane SMITH left" : "nothing to see", location));
        detections.emplace_back();
    }
    const ScanResult scan = Document{segments, detections}.scan();
    const MaskPlan plan = MaskPlan::build(scan);
    std::u16string copy = readBack(scan, plan);
    constexpr int crossing = 30000;
    // Each repeat breaks the name over two lines, so a part of the copy that begins after a line
    // break can split it. An occurrence that is lost or counted twice at such a border would move
    // the total away from 30000.
    for (int i = 0; i < crossing; ++i) copy += u"x Ola\nNowak y\n";

    // The name that starts with a capital O comes before "jane SMITH" because a capital letter
    // sorts before a small one. The first is purely a surplus of the copy and has no location; the
    // second comes purely from the source.
    const std::vector<Leak> expected = {
        leak(C::person, "Ola\nNowak", {}, crossing),
        leak(C::person, "jane SMITH", {"Sheet 1", "Sheet 3", "Sheet 0", "Sheet 2", "Sheet 4"}, 1000)};
    EXPECT_EQ(leaksOf(scan, plan, copy), expected);
    // The number of threads changes how the work is shared out, never the answer. Zero is included
    // so that a pool without threads of its own is covered too.
    for (std::size_t threads : {0, 3, 8}) {
        WorkerPool pool(threads);
        EXPECT_EQ(LeakCheck::leaks(scan, plan.replacements, plan.maskedFindingIDs, copy, testing::fakeWordTests(), &pool),
                  expected)
            << threads;
    }
}

// The copy is searched a window at a time: an occurrence that runs across a window's end (over a
// line break, or over a run of blank lines longer than a window) counts once, and the window size
// changes nothing.
TEST(LeakCheck, SearchingInWindowsGivesTheSameLeaks) {
    const std::vector<Segment> segments = {testing::segment(1, "Jane Smith and Ola Nowak wrote", "Line 1"),
                                           testing::segment(2, "then jane smith left", "Line 2")};
    const std::vector<std::vector<Detection>> detections = {
        {detIn(segments[0].text, "Jane Smith", C::person, 0.9, S::model),
         detIn(segments[0].text, "Ola Nowak", C::person, 0.9, S::model)},
        {}};
    const ScanResult scan = Document{segments, detections}.scan();
    const MaskPlan plan = MaskPlan::build(scan);
    std::u16string copy = readBack(scan, plan);
    // Past a large window's end the copy is read in steps: lines, and one line longer than a step.
    for (int i = 0; i < 6000; ++i) copy += u"nothing to see\n";
    for (int i = 0; i < 50000; ++i) copy += u"ab ";
    copy += u"\n";
    for (int i = 0; i < 40; ++i) copy += u"x Ola\nNowak y\n";
    // One more occurrence, whose two words are 3000 + 3 + 3000 = 6003 units apart, all of it white
    // space. That is more than the windows of 2999 and 5000 units below, so its halves can't lie
    // in one window of that size. It must still count once, which makes the total 40 + 1 = 41.
    copy += u"Ola" + std::u16string(3000, u' ') + u"\n\n\n" + std::u16string(3000, u' ') + u"NOWAK.\n";
    copy += u"end\n";

    const std::vector<Leak> expected = {leak(C::person, "Ola\nNowak", {}, 41),
                                        leak(C::person, "jane smith", {"Line 2"}, 1)};
    // Runs the search over a stream of pieces instead of one string. The pieces function is made
    // anew on each call because it carries its own read position; a used one would already be at
    // the end and report an empty copy. It refers to the copy, which must outlive the call.
    const auto windowed = [&](std::size_t windowUnits, WorkerPool* pool) {
        // Appends the next piece to out and returns true, or returns false once the copy is used
        // up. The caller's text in out must be kept, so it appends and doesn't assign.
        const MaskableDocument::TextPieces pieces = [&copy, at = std::size_t{0}](std::u16string& out,
                                                                               std::size_t units) mutable {
            if (at >= copy.size()) return false;
            // Odd piece sizes, so that windows and pieces end at different places.
            const std::size_t n = std::min(units / 3 + 1, copy.size() - at);
            out.append(copy, at, n);
            at += n;
            return true;
        };
        return LeakCheck::leaks(scan, plan.replacements, plan.maskedFindingIDs, &pieces, windowUnits,
                                testing::fakeWordTests(), pool);
    };
    EXPECT_EQ(leaksOf(scan, plan, copy), expected);
    // The sizes reach from a single unit, where every word is longer than the window, to 1 << 20 =
    // 1048576 units, which holds the whole copy of about 247000 units at once.
    for (std::size_t windowUnits : {1, 2, 7, 13, 100, 2999, 5000, 70000, 1 << 20}) {
        EXPECT_EQ(windowed(windowUnits, nullptr), expected) << windowUnits;
    }
    WorkerPool pool(3);
    EXPECT_EQ(windowed(9, &pool), expected);
}

// A finding early in a long segment still holds an occurrence thousands of findings later, and
// only in its own segment, with or without the pool.
TEST(LeakCheck, AFindingEarlyInALongSegmentHoldsItsEnd) {
    // How many names are found in the long segment, before the one left unfound at its end.
    for (const int found : {8190, 8191, 8192, 12287, 20000}) {
        SCOPED_TRACE(found);
        std::string text;
        for (int i = 0; i < found; ++i) text += "Ann Lee, ";
        text += "Ann Lee";
        std::vector<Segment> segments = {testing::segment(1, text, "Long"),
                                         testing::segment(2, "Ann Lee and Ann Lee", "Short")};
        const std::u16string_view in = segments[0].text;
        // A found text that holds the whole segment, left unmasked: what it holds is no gap.
        std::vector<Detection> inLong = {detIn(in, text, C::custom, 0.9, S::pattern)};
        for (int i = 0; i < found; ++i) {
            Detection d = detIn(in, "Ann Lee", C::person, 0.9, S::model);
            // Every call searches for the same words in the same text, so the position is set by
            // hand. One repeat, "Ann Lee, ", has 9 units; the copy with i = 2 therefore starts at
            // 18. The last occurrence starts at found * 9 and gets no finding of its own.
            d.span.location = static_cast<std::int64_t>(i) * 9;
            inLong.push_back(d);
        }
        const std::vector<std::vector<Detection>> detections = {
            inLong, {detIn(segments[1].text, "Ann Lee", C::person, 0.9, S::model)}};
        const ScanResult scan = Document{segments, detections}.scan();
        std::set<std::int64_t> unmasked;
        for (const Finding& f : scan.findings)
            if (f.detection.category == C::custom) unmasked.insert(f.id);
        // The rest of the test relies on exactly one custom finding, the one over the whole
        // segment. If it were masked with the others, the names inside it would no longer be held
        // by an unmasked finding and the case would test something else.
        ASSERT_EQ(unmasked.size(), 1u);
        const MaskPlan plan = MaskPlan::build(scan, {}, unmasked);
        // The unfound name at the end of the long segment is held by the finding over the whole
        // segment. The second name in the short one is not, because a finding covers only its own
        // segment, so just one gap remains.
        const std::vector<Leak> expected = {leak(C::person, "Ann Lee", {"Short"}, 1)};
        EXPECT_EQ(LeakCheck::leaks(scan, plan.replacements, plan.maskedFindingIDs, std::nullopt,
                                   testing::fakeWordTests()),
                  expected);
        WorkerPool pool(7);
        EXPECT_EQ(LeakCheck::leaks(scan, plan.replacements, plan.maskedFindingIDs, std::nullopt,
                                   testing::fakeWordTests(), &pool),
                  expected);
    }
}

// The masked terms worked out on a pool are those of one pass, in the same order: repeated and
// low-confidence items, items that give no term of their own, and occurrences found by propagation.
TEST(LeakCheck, MaskedTermsOnAPoolAreTheSame) {
    struct Item {
        std::string text;
        C category;
        double confidence;
    };
    const std::vector<Item> items = {{"Jane Smith", C::person, 0.9},  {"Will Smith", C::person, 0.6},
                                     {"JANE SMITH", C::person, 0.95}, {"Rose", C::location, 0.9},
                                     {"Li", C::person, 0.4},          {"+44 20 7946 0958", C::phone, 0.8},
                                     {"Acme", C::organization, 0.3},  {"jane@acme.io", C::email, 0.9}};
    std::vector<Segment> segments;
    std::vector<std::vector<Detection>> detections;
    std::uint64_t state = 11;
    auto next = [&] {
        // A fixed start value and a fixed formula give the same texts in every run and on every
        // platform, so a failure can be repeated. The shift drops the low bits, which vary least
        // in a generator of this kind.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::size_t>(state >> 33);
    };
    for (int i = 0; i < 3000; ++i) {
        // A text of its own in most segments, so that many items are distinct.
        const Item own{"Ref " + std::to_string(next() % 2500), i % 3 ? C::accountNumber : C::custom,
                       i % 2 ? 0.4 : 0.7};
        const Item& a = items[next() % items.size()];
        const Item& b = items[next() % items.size()];
        const std::string text = a.text + " | " + own.text + " | " + b.text;
        segments.push_back(testing::segment(i + 1, text, "S"));
        const std::u16string_view in = segments.back().text;
        const std::u16string tail = u(" | " + b.text);
        Detection last = detIn(in, b.text, b.category, b.confidence, S::model, i % 4 ? "test" : "propagation");
        // The third text can be equal to the first, and a plain search would then find the first
        // one. The position is counted from the end instead. For "Acme | Ref 7 | Li" the segment
        // has 17 units and the tail " | Li" has 5, so the item starts at 17 - 5 + 3 = 15; the 3
        // skips the separator.
        last.span.location = static_cast<std::int64_t>(in.size() - tail.size() + 3);
        detections.push_back({detIn(in, a.text, a.category, a.confidence, S::model),
                              detIn(in, own.text, own.category, own.confidence, S::pattern), last});
    }
    const ScanResult scan = Document{segments, detections}.scan();
    const MaskPlan plan = MaskPlan::build(scan);
    const auto alone = LeakCheck::maskedTerms(scan, plan.maskedFindingIDs, testing::fakeWordTests());
    // Guards the comparison below: if few or no terms came out, the runs on a pool could agree
    // without having shared any real work.
    ASSERT_GT(alone.size(), 1500u);
    for (std::size_t threads : {1, 7}) {
        WorkerPool pool(threads);
        EXPECT_EQ(LeakCheck::maskedTerms(scan, plan.maskedFindingIDs, testing::fakeWordTests(), &pool), alone)
            << threads;
    }
}

// Every masked item is counted in the copy; in the source, only what the scan's propagation would
// have masked too is a gap.
TEST(LeakCheck, EveryMaskedItemIsLookedFor) {
    // Each case masks one detection in the first text and asks which occurrences in the second are
    // gaps. For "Rose", the second text offers "rose", which has the wrong case, "Rose" after a
    // comma, and "then Rose", which follows a word; only the last counts. For "Will Smith" only
    // "Smith" counts, because "Will" is a common word and doesn't stand beside its surname there.
    struct Case {
        const char* name;
        std::vector<std::string> texts;  // segment 0 holds the masked detection, the others do not
        Detection masked;
        std::vector<Leak> expected;
        std::vector<std::u16string> neverMask = {};
    };
    const std::vector<Case> cases = {
        {"a letters-only term of the user is not spread", {"Kowalski said", "then Kowalski left"},
         testing::det(0, "Kowalski", C::custom, 1.0, S::user, "user.terms"), {}},
        {"nor is a masked detection below 0.5", {"Varu said", "then VARU left"},
         testing::det(0, "Varu", C::person, 0.3, S::model), {}},
        {"a short name is, in its own case", {"Li said", "then Li left, li"}, testing::det(0, "Li", C::person, 0.9, S::model),
         {leak(C::person, "Li", {"S1"}, 1)}},
        {"a common word only after a word", {"Rose said", "a rose, Rose. then Rose left"},
         testing::det(0, "Rose", C::person, 0.9, S::model), {leak(C::person, "Rose", {"S1"}, 1)}},
        {"name parts are looked for; the form filter spares labels", {"Anna Name said", "Name: Anna"},
         testing::det(0, "Anna Name", C::person, 0.9, S::model), {leak(C::person, "Anna", {"S1"}, 1)}},
        {"a name part that is a word only beside its name", {"Will Smith said", "Will you? then Smith, Will"},
         testing::det(0, "Will Smith", C::person, 0.9, S::model), {leak(C::person, "Smith", {"S1"}, 1)}},
        {"a particle never alone", {"Klaus von Bergen said", "Anmeldung von Bergen"},
         testing::det(0, "Klaus von Bergen", C::person, 0.9, S::model), {leak(C::person, "Bergen", {"S1"}, 1)}},
        {"a masked text that a never-mask word names is not spread", {"call +44 20 7946 0958", "or +44 20 7946 0958"},
         testing::det(0, "+44 20 7946 0958", C::phone, 0.9, S::pattern), {}, {u"+44 20 7946 0958"}},
        {"nor is a name, but its parts are", {"Anna Kowalska said", "then Anna Kowalska left, Kowalska"},
         testing::det(0, "Anna Kowalska", C::person, 0.9, S::model), {leak(C::person, "Kowalska", {"S1"}, 1)},
         {u"anna kowalska"}},
    };
    for (const auto& c : cases) {
        static const char* labels[] = {"S0", "S1", "S2"};
        std::vector<Segment> segments;
        for (std::size_t i = 0; i < c.texts.size(); ++i)
            segments.push_back(testing::segment(static_cast<std::int64_t>(i) + 1, c.texts[i], labels[i]));
        std::vector<std::vector<Detection>> detections(segments.size());
        detections[0].push_back(c.masked);
        ScanResult scan = Document{segments, detections}.scan();
        // Set after grouping, since Document::scan knows nothing of these words. The check reads
        // them from the scan, so they must be in place before leaksOf runs.
        scan.neverMask = c.neverMask;
        const MaskPlan plan = MaskPlan::build(scan);
        EXPECT_EQ(leaksOf(scan, plan, readBack(scan, plan)), c.expected) << c.name;

        // A copy that shows the masked text where it was replaced is refused, also where its other
        // occurrences are no gaps.
        const auto surplus = leaksOf(scan, plan, readBack(scan, plan) + c.masked.text.string() + u"\n");
        EXPECT_TRUE(std::any_of(surplus.begin(), surplus.end(), [&](const Leak& l) {
            // Compares keys, not spellings, since the leak may carry the spelling of another
            // occurrence. A leak without locations must count exactly the added one; one with
            // locations also includes its gaps, so its count may be higher. Other leaks, such as a
            // name part with a gap, may be in the list too.
            return LeakCheck::termKey(l.text) == LeakCheck::termKey(c.masked.text) && (!l.locations.empty() || l.count == 1);
        })) << c.name;
    }
}

TEST(LeakCheck, LeaksSortByCategoryNameThenText) {
    const std::vector<Segment> segments = {testing::segment(1, "Zed Ab zed@x.io", "A"),
                                           testing::segment(2, "zed@x.io Zed Ab \u00C5ke Ab", "B")};
    // The person is found before the email address in the first segment, while the expected order
    // is the reverse. That shows the result is sorted by category name and not by the order of the
    // findings.
    std::vector<std::vector<Detection>> detections = {
        {detIn(segments[0].text, "Zed Ab", C::person), detIn(segments[0].text, "zed@x.io", C::email)},
        {detIn(segments[1].text, "\u00C5ke Ab", C::person)}};
    // The second segment's copies of the first one's items are gaps.
    const ScanResult scan = Document{segments, detections}.scan();
    const MaskPlan plan = MaskPlan::build(scan);
    const auto found = leaksOf(scan, plan, readBack(scan, plan));
    std::vector<std::string> order;
    for (const auto& l : found) order.push_back(std::string(rawValue(l.category)) + " " + utf8(l.text));
    EXPECT_EQ(order, (std::vector<std::string>{"email zed@x.io", "person Zed Ab"}));

    // This list is in neither category nor text order, so any sorting inside Failure would show.
    // Whoever builds a Failure is therefore responsible for the order.
    std::vector<Leak> unsorted = {leak(C::person, "\u00C5ke", {}, 1), leak(C::person, "Zed", {}, 1),
                                  leak(C::email, "b", {}, 1)};
    EXPECT_EQ(LeakCheck::Failure(unsorted).leaks(), unsorted);  // the failure keeps the order it is given
}

// A document whose only real behaviour is outputText, which passes the rendered bytes to a
// function given by the test. Its segments stay empty, so verify has to take the source text from
// the scan. The functions used below capture local variables by reference, and the document must
// not outlive them.
class FakeDocument final : public MaskableDocument {
public:
    explicit FakeDocument(std::function<std::optional<std::u16string>(const Bytes&)> readBack)
        : readBack_(std::move(readBack)) {}
    const std::vector<Segment>& segments() const override { return segments_; }
    std::vector<std::string> warnings() const override { return {}; }
    Bytes render(const ReplacementMap&, const RenderOptions&) const override { return {}; }
    std::optional<std::u16string> outputText(const Bytes& rendered) const override { return readBack_(rendered); }

private:
    std::vector<Segment> segments_;
    std::function<std::optional<std::u16string>(const Bytes&)> readBack_;
};

// Covers the four outcomes of reading a copy back: correctly masked text passes, a copy without
// readable text passes as long as the source has no gaps, an unchanged copy raises Failure, and an
// error while reading reaches the caller as it is. If that error were swallowed, a copy nobody
// could check would count as passed.
TEST(LeakCheck, VerifyReadsTheCopyBack) {
    const std::vector<Segment> segments = {testing::segment(1, "Call 0151 2345678", "Line 1")};
    const ScanResult scan = Document{segments, {{detIn(segments[0].text, "0151 2345678", C::phone)}}}.scan();
    const MaskPlan plan = MaskPlan::build(scan);
    const Bytes bytes = {'x'};

    const FakeDocument faithful([&](const Bytes&) { return readBack(scan, plan); });
    EXPECT_NO_THROW(LeakCheck::verify(bytes, faithful, scan, plan, testing::fakeWordTests()));
    const FakeDocument image([](const Bytes&) { return std::nullopt; });
    EXPECT_NO_THROW(LeakCheck::verify(bytes, image, scan, plan, testing::fakeWordTests()));

    const FakeDocument unchanged([&](const Bytes& b) {
        // The bytes to be saved must be the ones that are read back; checking anything else would
        // say nothing about the saved copy.
        EXPECT_EQ(b, bytes);
        return std::optional(segments[0].text.str());
    });
    try {
        LeakCheck::verify(bytes, unchanged, scan, plan, testing::fakeWordTests());
        ADD_FAILURE() << "the copy still shows the number";
    } catch (const LeakCheck::Failure& f) {
        // The number is covered in the source, so this is a surplus without a location, and the
        // message takes the "couldn't remove" form.
        EXPECT_EQ(f.leaks(), std::vector<Leak>{leak(C::phone, "0151 2345678", {}, 1)});
        EXPECT_EQ(std::string(f.what()),
                  "Not saved: Tarnwick couldn\u2019t remove a masked item from the masked copy: a phone number. "
                  "Nothing was written.");
    }

    const FakeDocument broken([](const Bytes&) -> std::optional<std::u16string> {
        throw DocumentError::unreadable("bad copy");
    });
    EXPECT_THROW(LeakCheck::verify(bytes, broken, scan, plan, testing::fakeWordTests()), DocumentError);
}

// The scan masks and the check looks for by one rule: a faithful copy of what the scan masked
// passes, whatever ordinary words share a name's letters, and a copy that leaves one masked line
// as it was is still refused.
TEST(LeakCheck, LooksForJustWhatMaskingMasks) {
    struct Case {
        const char* name;
        std::vector<std::string> detected;  // a stand-in model finds the first occurrence of each
        std::vector<std::string> lines;
        std::vector<std::string> masked;
        std::vector<std::u16string> never = {};
    };
    const std::vector<Case> cases = {
        {"a never-mask word is looked for by neither",
         {"Jane Smith"},
         {"Jane Smith wrote.", "Smith said"},
         {"[PERSON_1] wrote.", "Smith said"},
         {u"Smith"}},
        {"a given name that is a word",
         {"Will Smith"},
         {"Will Smith phoned.", "Will you call him back? I will.", "Smith will call. Ask Smith, Will"},
         {"[PERSON_1] phoned.", "Will you call him back? I will.", "[PERSON_1] will call. Ask [PERSON_1], Will"}},
        {"the same in an instruction",
         {"Mark Johnson"},
         {"Mark Johnson wrote.", "Mark the date. Johnson said", "Mark  Johnson left"},
         {"[PERSON_1] wrote.", "Mark the date. [PERSON_1] said", "[PERSON_1] left"}},
        {"words of other languages",
         {"Pierre Legros", "Dane Whitaker", "Camille Roux", "Klaus von Bergen", "Maja Nowak"},
         {"Pierre Legros, Dane Whitaker, Camille Roux, Klaus von Bergen, Maja Nowak",
          "Legros will work. Zaktualizowali\u015Bmy dane. Le roux est pr\u00EAt.",
          "Anmeldung von Bergen am 3 maja, le 25 mai 1946, Dane"},
         {"[PERSON_1], [PERSON_2], [PERSON_3], [PERSON_4], [PERSON_5]",
          "[PERSON_1] will work. Zaktualizowali\u015Bmy dane. Le roux est pr\u00EAt.",
          "Anmeldung von [PERSON_4] am 3 maja, le 25 mai 1946, [PERSON_2]"}},
        {"initials",
         {"JS", "MK"},
         {"Attendees: JS, MK", "Action: JS to send the draft to MK. Load app.js"},
         {"Attendees: [PERSON_1], [PERSON_2]", "Action: [PERSON_1] to send the draft to [PERSON_2]. Load app.js"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::u16string> names;
        for (const auto& n : c.detected) names.push_back(u(n));
        // The model reports only one occurrence of each name, so every further replacement in the
        // expected lines has to come from the scan itself.
        auto model = std::make_shared<testing::FakeDocumentDetector>(
            u"model", CategorySet{C::person}, [names](std::u16string_view text, const DetectionContext&) {
                std::vector<Detection> out;
                for (const auto& n : names)
                    for (const auto& d : testing::occurrences(text, n, C::person, u"model"))
                        if (out.empty() || out.back().text != n) out.push_back(d);
                return out;
            });
        std::vector<Segment> segments;
        for (std::size_t i = 0; i < c.lines.size(); ++i)
            segments.push_back(testing::segment(static_cast<std::int64_t>(i) + 1, c.lines[i], "Line"));
        // Unlike the other tests, this runs the real Scanner, and both it and the check use their
        // default word tests. The two must work by the same rules: if the check looked for more
        // than the scan masks, correct copies would be refused; if it looked for less, readable
        // names would pass.
        const ScanResult scan = Scanner(DetectionEngine({}, {model}))
                                    .scan(segments, nullptr, nullptr, {}, CategorySet{C::person}, {}, c.never);
        const MaskPlan plan = MaskPlan::build(scan);
        const std::u16string copy = readBack(scan, plan);
        std::string expected;
        for (const auto& line : c.masked) expected += line + "\n";
        EXPECT_EQ(utf8(copy), expected);
        EXPECT_EQ(LeakCheck::leaks(scan, plan.replacements, plan.maskedFindingIDs, copy), std::vector<Leak>{});

        // The renderer left the first line alone: its names are still readable.
        const std::u16string unmasked = segments[0].text.str() + copy.substr(copy.find(u'\n'));
        EXPECT_FALSE(LeakCheck::leaks(scan, plan.replacements, plan.maskedFindingIDs, unmasked).empty());
    }
}

}  // namespace
}  // namespace tarnwick
