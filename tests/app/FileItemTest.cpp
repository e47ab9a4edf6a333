/*
 * Pins down the per-file model: the status text it derives from status, progress, scan and export,
 * the fields it announces, and the revision numbers that move with scans and masking decisions. It
 * also covers the focus object that steps through an entity's findings, and the box that guards a
 * document with a lock. Scans are built in memory by the helpers below, and the documents are
 * stubs without content. Observers are expected to run inside the setter, which lets a test
 * compare what was heard around a single change.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <limits>

#include "app/FileItem.hpp"

using namespace tarnwick;
using Field = FileItem::Field;
using Kind = FileItem::Status::Kind;

namespace {

Entity entity(std::u16string id, std::vector<std::int64_t> findings = {}, EntityCategory category = EntityCategory::person) {
    Entity e;
    e.id = std::move(id);
    e.category = category;
    e.text = u"Alice";
    e.findingIDs = std::move(findings);
    e.confidence = 0.9;
    return e;
}

// Entities get the ids e0, e1 and so on. The number is a single character counted up from '0', so
// the ids are digits only for up to ten entities. An empty title still creates unchecked content;
// only nullopt leaves it out.
std::shared_ptr<const ScanResult> scanWith(std::size_t entities, std::optional<std::string> uncheckedTitle = std::nullopt) {
    auto scan = std::make_shared<ScanResult>();
    for (std::size_t i = 0; i < entities; ++i) scan->entities.push_back(entity(u"e" + std::u16string(1, u'0' + i)));
    if (uncheckedTitle) scan->uncheckedContent = UncheckedContent{*uncheckedTitle, "", {}, ""};
    return scan;
}

// Listens only while change runs and returns the fields in the order they were announced. The
// observer refers to the local vector, so it has to be removed before returning.
std::vector<Field> heardFrom(FileItem& item, const std::function<void()>& change) {
    std::vector<Field> heard;
    const auto id = item.observers().observe([&](Field f) { heard.push_back(f); });
    change();
    item.observers().forget(id);
    return heard;
}

}  // namespace

TEST(FileItem, StatusTextsAreExact) {
    struct Case {
        const char* name;
        FileItem::Status status;
        double progress;
        std::shared_ptr<const ScanResult> scan;
        std::optional<std::filesystem::path> exported;
        std::string text;
    };
    // The number appears only once progress is above 0.01: 0.01 and 0.011 are both 1 percent when
    // cut to a whole number, yet only the second shows it. For a ready file an export comes first,
    // then a missing scan, then unchecked content, then the plain item count. The unchecked title
    // is put into the sentence with its first letter lowered, for accented letters too.
    const std::vector<Case> cases{
        {"queued", {}, 0, nullptr, {}, "Waiting…"},
        {"scanning at 1%", {Kind::scanning, ""}, 0.01, nullptr, {}, "Scanning…"},
        {"scanning above 1%", {Kind::scanning, ""}, 0.011, nullptr, {}, "Scanning… 1%"},
        {"scanning", {Kind::scanning, ""}, 0.42, nullptr, {}, "Scanning… 42%"},
        {"scanning at 29%", {Kind::scanning, ""}, 0.29, nullptr, {}, "Scanning… 29%"},
        {"scanning at NaN", {Kind::scanning, ""}, std::numeric_limits<double>::quiet_NaN(), nullptr, {}, "Scanning…"},
        {"failed", FileItem::Status::failed("Tarnwick can't open .xyz files yet."), 0, nullptr, {},
         "Tarnwick can't open .xyz files yet."},
        {"exported beats unchecked", {Kind::ready, ""}, 1, scanWith(3, "Scanned pages"), "/out/a.tarned.pdf",
         "Exported as a.tarned.pdf"},
        {"ready without scan", {Kind::ready, ""}, 1, nullptr, {}, "Ready"},
        {"unchecked with items", {Kind::ready, ""}, 1, scanWith(3, "Scanned pages"), {},
         "3 to review, plus a manual check"},
        {"unchecked with one item", {Kind::ready, ""}, 1, scanWith(1, "Scanned pages"), {},
         "1 to review, plus a manual check"},
        {"unchecked only", {Kind::ready, ""}, 1, scanWith(0, "Scanned pages 2 and 3"), {},
         "Needs manual review – scanned pages 2 and 3"},
        {"unchecked, accented title", {Kind::ready, ""}, 1, scanWith(0, "Écran"), {}, "Needs manual review – écran"},
        {"unchecked, empty title", {Kind::ready, ""}, 1, scanWith(0, ""), {}, "Needs manual review – "},
        {"nothing", {Kind::ready, ""}, 1, scanWith(0), {}, "Nothing found"},
        {"one", {Kind::ready, ""}, 1, scanWith(1), {}, "1 item to review"},
        {"three", {Kind::ready, ""}, 1, scanWith(3), {}, "3 items to review"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileItem item("/tmp/a.pdf");
        item.setScan(c.scan);
        item.setStatus(c.status);
        item.setProgress(c.progress);
        item.setExportedURL(c.exported);
        EXPECT_EQ(item.statusText(), c.text);
    }
}

TEST(FileItem, ChangesAnnounceTheirFieldOnlyWhenTheValueChanges) {
    FileItem item("/tmp/a.pdf");
    EXPECT_EQ(heardFrom(item, [&] { item.setStatus({}); }), std::vector<Field>{});
    EXPECT_EQ(heardFrom(item, [&] { item.setStatus(FileItem::Status::failed("a")); }), std::vector<Field>{Field::status});
    // Two failures with different messages are different statuses, so the second is announced as
    // well.
    EXPECT_EQ(heardFrom(item, [&] { item.setStatus(FileItem::Status::failed("b")); }), std::vector<Field>{Field::status});
    EXPECT_EQ(heardFrom(item, [&] { item.setProgress(0); }), std::vector<Field>{});
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(heardFrom(item, [&] { item.setProgress(nan); }), std::vector<Field>{Field::progress});
    // NaN is not equal to itself, so setting it again still counts as a change.
    EXPECT_EQ(heardFrom(item, [&] { item.setProgress(nan); }), std::vector<Field>{Field::progress});
    EXPECT_EQ(heardFrom(item, [&] { item.setMaskedPreviewKey(std::nullopt); }), std::vector<Field>{});
    EXPECT_EQ(heardFrom(item, [&] { item.setMaskedPreviewKey("k"); }), std::vector<Field>{Field::maskedPreviewKey});
    // A fresh item given a null cancel function, or no box, still announces it, unlike the preview
    // key above.
    EXPECT_EQ(heardFrom(item, [&] { item.setCancelScan(nullptr); }), std::vector<Field>{Field::cancelScan});
    EXPECT_EQ(heardFrom(item, [&] { item.setBox(std::nullopt); }), std::vector<Field>{Field::box});

    // A new scan moves both revisions, and the scan itself is announced before either of them.
    EXPECT_EQ(heardFrom(item, [&] { item.setScan(scanWith(1)); }),
              (std::vector<Field>{Field::scan, Field::revision, Field::scanRevision}));
    EXPECT_EQ(item.revision(), 1);
    EXPECT_EQ(item.scanRevision(), 1);
    // The same set again: only the revision moves.
    EXPECT_EQ(heardFrom(item, [&] { item.setExcludedEntityIDs({}); }), std::vector<Field>{Field::revision});
    EXPECT_EQ(heardFrom(item, [&] { item.setExcludedEntityIDs({u"e0"}); }),
              (std::vector<Field>{Field::excludedEntityIDs, Field::revision}));
    // Masking what is already masked still counts as a decision.
    EXPECT_EQ(heardFrom(item, [&] { item.setMasked(true, u"other"); }),
              (std::vector<Field>{Field::excludedEntityIDs, Field::revision}));
    // The four steps are the scan, the same empty set, the set with e0, and the setMasked call.
    // Only the scan moved scanRevision.
    EXPECT_EQ(item.revision(), 4);
    EXPECT_EQ(item.scanRevision(), 1);
}

TEST(FileItem, DecisionsShapeThePlanAndTheCounts) {
    FileItem item("/tmp/a.pdf");
    // Without a scan there is no plan at all, rather than an empty one.
    EXPECT_FALSE(item.maskPlan());
    EXPECT_EQ(item.maskedEntityCount(), 0);
    EXPECT_FALSE(item.entity(u"e0"));
    EXPECT_FALSE(item.needsManualReview());

    item.setScan(scanWith(3, "Scanned pages"));
    EXPECT_FALSE(item.needsManualReview());  // not ready yet
    item.setStatus({Kind::ready, ""});
    EXPECT_TRUE(item.needsManualReview());
    item.setMasked(false, u"e1");
    // Excluding e1 leaves two of the three entities, and the plan has no placeholder for it.
    EXPECT_EQ(item.maskedEntityCount(), 2);
    ASSERT_TRUE(item.maskPlan());
    EXPECT_FALSE(item.maskPlan()->placeholders.contains(u"e1"));
    EXPECT_TRUE(item.maskPlan()->placeholders.contains(u"e2"));
    // Masking it again takes e1 back out of the excluded set, so the count returns to 3.
    item.setMasked(true, u"e1");
    EXPECT_EQ(item.maskedEntityCount(), 3);
    ASSERT_TRUE(item.entity(u"e2"));
    EXPECT_EQ(item.entity(u"e2")->id, u"e2");
}

TEST(ReviewFocus, RepeatedSelectionWalksThroughAnEntitysOccurrences) {
    ReviewFocus focus;
    const Entity walked = entity(u"a", {7, 9, 12});
    std::vector<ReviewFocus::Request> requests;
    for (int i = 0; i < 4; ++i) {
        focus.select(walked);
        requests.push_back(*focus.request());
    }
    // The second number goes up with each request, so the return to finding 7 gives {7, 4}, which
    // differs from {7, 1} and can be noticed as a new request.
    EXPECT_EQ(requests, (std::vector<ReviewFocus::Request>{{7, 1}, {9, 2}, {12, 3}, {7, 4}}));
    focus.select(entity(u"b", {20, 21}));
    // A different entity starts at its own first finding, while the request number runs on.
    EXPECT_EQ(*focus.request(), (ReviewFocus::Request{20, 5}));
    EXPECT_EQ(focus.selectedEntityID(), u"b");

    // No findings: only the selection moves.
    std::vector<ReviewFocus::Field> heard;
    focus.observers().observe([&](ReviewFocus::Field f) { heard.push_back(f); });
    focus.select(entity(u"c"));
    EXPECT_EQ(focus.selectedEntityID(), u"c");
    EXPECT_EQ(*focus.request(), (ReviewFocus::Request{20, 5}));
    EXPECT_EQ(heard, std::vector<ReviewFocus::Field>{ReviewFocus::Field::selectedEntityID});
    // Back to an entity whose last request is not among its findings: its first one.
    focus.select(walked);
    // The last request was for finding 20, which is not one of 7, 9 and 12, so the walk starts
    // over at 7. Selecting c made no request and used up no number, hence 6.
    EXPECT_EQ(*focus.request(), (ReviewFocus::Request{7, 6}));
}

TEST(FileItem, DisplayPathReplacesTheHomeFolderByWholeComponents) {
    struct Case {
        const char* file;
        const char* home;
        const char* shown;
    };
    // What is shown is the folder holding the file, not the file itself. /home/al is a textual
    // prefix of /home/alice but not a whole component, so nothing is replaced there. A trailing
    // slash on the home folder makes no difference.
    const std::vector<Case> cases{
        {"/home/alice/x.txt", "/home/alice", "~"},
        {"/home/alice/docs/x.txt", "/home/alice/", "~/docs"},
        {"/home/alice/x.txt", "/home/al", "/home/alice"},
        {"/home/alice/docs/x.txt", "/home/al", "/home/alice/docs"},
        {"/srv/data/x.txt", "/home/alice", "/srv/data"},
    };
    for (const Case& c : cases) EXPECT_EQ(FileItem(c.file).displayPath(c.home), c.shown) << c.file << " " << c.home;
}

namespace {

// Pages whose regions are the mark's span on page 1; not shown for segment 0.
class PagedStub final : public MaskableDocument, public PagedDocument {
public:
    const std::vector<Segment>& segments() const override { return segments_; }
    std::vector<std::string> warnings() const override { return {}; }
    Bytes render(const ReplacementMap&, const RenderOptions&) const override { return {}; }
    // Copies the span's location into x and its length into the width, so a region shows which
    // mark it came from.
    std::vector<PageRegion> pageRegions(std::int64_t segmentID, Span span) const override {
        if (segmentID == 0) return {};
        return {PageRegion{1, static_cast<double>(span.location), 0, static_cast<double>(span.length), 1}};
    }

private:
    std::vector<Segment> segments_;
};

// Does not implement PagedDocument, so the box has no pages to ask about.
class PlainStub final : public MaskableDocument {
public:
    const std::vector<Segment>& segments() const override { return segments_; }
    std::vector<std::string> warnings() const override { return {}; }
    Bytes render(const ReplacementMap&, const RenderOptions&) const override { return {}; }

private:
    std::vector<Segment> segments_;
};

}  // namespace

TEST(DocumentBox, PageRegionsAreKeyedByFindingUnderTheBoxLock) {
    const DocumentBox box = DocumentBox::make(std::make_shared<PagedStub>());
    // The first value is the finding id that keys the result, the third is the segment. Finding 1
    // occurs twice in segment 3, with spans at 2 and 8. Finding 2 lies in segment 0, for which the
    // stub returns no regions.
    const std::vector<HighlightMark> marks{{1, u"a", 3, Span{2, 4}, false},
                                           {2, u"a", 0, Span{5, 1}, false},
                                           {1, u"a", 3, Span{8, 2}, false}};
    // Taken before the call starts, so that pageRegions has to wait for it on the other thread.
    std::unique_lock held(*box.lock);
    // launch::async forces a separate thread; a deferred call would not run until get() and would
    // report deferred instead of timeout.
    auto pending = std::async(std::launch::async, [&] { return box.pageRegions(marks); });
    EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    held.unlock();
    const auto regions = pending.get();
    ASSERT_EQ(regions.size(), 1u);  // finding 2 has none; finding 1's later mark wins
    // x is 8 from the span {8, 2}, not 2 from the earlier mark.
    EXPECT_EQ(regions.at(1).front().x, 8);

    const DocumentBox plain = DocumentBox::make(std::make_shared<PlainStub>());
    // A document without pages gives an empty map, not an error.
    EXPECT_TRUE(plain.pageRegions(marks).empty());
    EXPECT_TRUE(plain.lock->try_lock());  // released again
    plain.lock->unlock();
}
