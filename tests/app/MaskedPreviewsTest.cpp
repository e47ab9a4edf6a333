/*
 * Follows a masked preview from request to file: a request starts a pause on the timer queue, then
 * the document is rendered on a background thread under the box lock, and the result returns
 * through the main queue to the file item. The harness replaces the clock and drains the main
 * queue by hand, so each stage can be stopped and inspected. Tests hold the box lock to freeze a
 * render halfway, then change, forget or shut down around it. A counting document tells from its
 * text which render produced the file shown.
 */
#include "app/MaskedPreviews.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "tests/app/AppTestSupport.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// Renders "copy <n>" and counts; can be told to fail.
class CountingDocument final : public MaskableDocument {
public:
    const std::vector<Segment>& segments() const override { return segments_; }
    std::vector<std::string> warnings() const override { return {}; }
    // The count goes up before the failure check, so a failed render uses up a number too:
    // success, failure, success ends with "copy 3".
    Bytes render(const ReplacementMap&, const RenderOptions&) const override {
        const int n = ++renders;
        if (failing) throw DocumentError::renderFailed("the printer is on fire");
        const std::string text = "copy " + std::to_string(n);
        return Bytes(text.begin(), text.end());
    }

    // Mutable because render is const, and atomic because render runs on another thread while the
    // test reads the count.
    mutable std::atomic<int> renders{0};
    std::atomic<bool> failing{false};

private:
    std::vector<Segment> segments_;
};

// Members are built from top to bottom: the queue takes the timers, and the previews take the
// files and the queue. Keep them in this order.
struct Harness {
    testing::ScratchFolder scratch;
    ManualTimerQueue timers;
    MainQueue queue{timers};
    PreviewFiles files{scratch.path / "previews", "launch"};
    MaskedPreviews previews{files, queue};
    std::shared_ptr<CountingDocument> document = std::make_shared<CountingDocument>();
    std::shared_ptr<FileItem> item = std::make_shared<FileItem>(scratch.path / "letter.txt");

    // Counts tasks reaching an empty main queue: a render's result announces itself this way.
    std::atomic<int> arrivals{0};

    // Leaves the item with a box, a scan and ready status, so that a request is accepted. Setting
    // the scan already moves the item to revision 1.
    Harness() {
        queue.setWakeUp([this] { ++arrivals; });
        item->setBox(DocumentBox::make(document));
        item->setScan(std::make_shared<const ScanResult>());
        item->setStatus(FileItem::Status{FileItem::Status::Kind::ready, {}});
    }
    // Runs the main queue until `done` holds.
    template <typename Done>
    bool settle(Done done) {
        for (int i = 0; i < 2000; ++i) {
            // Checked before draining: what made it true is run in this drain.
            const bool now = done();
            queue.drain();
            // A condition that only becomes true during this drain is accepted one round later.
            // With 2000 rounds of at least 2 ms, giving up takes four seconds or more.
            if (now && done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    // The item counts as preparing from the request on, pause included, so the clock has to be
    // advanced first or this gives up.
    bool settled() {
        return settle([&] { return !item->isPreparingMaskedPreview(); });
    }
    // The numbered folders in the item's folder.
    std::size_t previewFolders() const {
        const fs::path folder = files.sessionDirectory() / item->id();
        // Iterating over a folder that does not exist would throw, so a missing folder counts as
        // 0.
        if (!fs::exists(folder)) return 0;
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
    }
    // Needs a preview to be present, since the path is read without a check.
    std::string shown() const {
        std::ifstream in(*item->maskedPreviewURL());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST(MaskedPreviews, ABurstRendersOnceForTheLastKeyAfterThePause) {
    Harness h;
    const RenderOptions options;
    h.previews.request(h.item, options);
    EXPECT_TRUE(h.item->isPreparingMaskedPreview());
    h.timers.advance(0.1);
    h.item->setMasked(false, u"someone");  // a new revision
    h.previews.request(h.item, options);
    // The clock stands at 0.49, past the first request's pause but only 0.39 after the second.
    // Each request starts the pause of 0.4 again, so nothing has been rendered yet.
    h.timers.advance(0.39);
    h.queue.drain();
    EXPECT_EQ(h.document->renders, 0);
    h.timers.advance(0.01);
    ASSERT_TRUE(h.settled());
    EXPECT_EQ(h.document->renders, 1);
    // The key is made from the revision and the options, so a change to either one makes the shown
    // preview outdated.
    EXPECT_EQ(h.item->maskedPreviewKey(), MaskedPreviews::key(h.item->revision(), options));
    EXPECT_EQ(h.item->maskedPreviewURL()->filename(), "letter.tarned.txt");
    EXPECT_EQ(h.shown(), "copy 1");

    // Shown already: nothing to do.
    h.previews.request(h.item, options);
    EXPECT_FALSE(h.item->isPreparingMaskedPreview());
    EXPECT_EQ(h.timers.pendingCount(), 0u);

    // Another render option renders again and replaces the earlier file.
    RenderOptions other;
    other.removeMetadata = false;
    // Remembered now, because the next render puts another path in its place.
    const fs::path first = *h.item->maskedPreviewURL();
    h.previews.request(h.item, other);
    h.timers.advance(0.4);
    ASSERT_TRUE(h.settled());
    EXPECT_EQ(h.shown(), "copy 2");
    EXPECT_FALSE(fs::exists(first));
    EXPECT_EQ(h.previewFolders(), 1u);
}

TEST(MaskedPreviews, AFailedRenderKeepsThePreviewShownAndIsTriedAgain) {
    Harness h;
    h.previews.request(h.item, {});
    h.timers.advance(0.4);
    ASSERT_TRUE(h.settled());
    const auto shown = h.item->maskedPreviewURL();

    h.document->failing = true;
    // Moves the revision, so the next request does not match the preview already shown.
    h.item->setMasked(false, u"someone");
    h.previews.request(h.item, {});
    h.timers.advance(0.4);
    ASSERT_TRUE(h.settled());
    EXPECT_EQ(h.item->maskedPreviewURL(), shown);
    ASSERT_TRUE(h.item->maskedPreviewError());
    EXPECT_NE(h.item->maskedPreviewError()->find("the printer is on fire"), std::string::npos);
    EXPECT_EQ(h.previewFolders(), 1u);  // the failed render's folder is gone

    h.document->failing = false;
    // Neither revision nor options changed since the failure. The key that failed must not count
    // as done, or this request would be skipped.
    h.previews.request(h.item, {});
    h.timers.advance(0.4);
    ASSERT_TRUE(h.settled());
    EXPECT_EQ(h.document->renders, 3);
    EXPECT_FALSE(h.item->maskedPreviewError());
    EXPECT_EQ(h.shown(), "copy 3");
}

TEST(MaskedPreviews, AnOlderResultIsNeverShownAfterANewerRequest) {
    Harness h;
    std::unique_lock held(*h.item->box()->lock);  // the render waits here
    h.previews.request(h.item, {});
    h.timers.advance(0.4);
    h.queue.drain();
    // Changes the revision while the first render is still waiting, so its result is outdated
    // before it exists.
    h.item->setMasked(false, u"someone");
    h.previews.request(h.item, {});
    // Read before the lock is released; afterwards the result could arrive first and the wait
    // would miss it. The queue was drained above, so the next task meets it empty and is counted.
    const int before = h.arrivals;
    held.unlock();
    ASSERT_TRUE(h.settle([&] { return h.arrivals > before; }));
    EXPECT_EQ(h.document->renders, 1);
    // The render ran to its end, but its folder has been removed again.
    EXPECT_EQ(h.previewFolders(), 0u);
    EXPECT_FALSE(h.item->maskedPreviewURL());
    // The second request is still in its pause, as the clock has not moved since.
    EXPECT_TRUE(h.item->isPreparingMaskedPreview());

    h.timers.advance(0.4);
    ASSERT_TRUE(h.settled());
    EXPECT_EQ(h.item->maskedPreviewKey(), MaskedPreviews::key(h.item->revision(), {}));
    EXPECT_EQ(h.shown(), "copy 2");
}

TEST(MaskedPreviews, ARenderEndingAfterForgetLeavesNothingBehind) {
    Harness h;
    h.previews.request(h.item, {});
    h.timers.advance(0.4);
    ASSERT_TRUE(h.settled());
    // Taken once a first preview is finished, so that forget has both a shown file and a running
    // render to deal with.
    std::unique_lock held(*h.item->box()->lock);
    h.item->setMasked(false, u"someone");
    h.previews.request(h.item, {});
    h.timers.advance(0.4);
    h.queue.drain();  // the render has started and waits for the lock
    h.previews.forget(*h.item);
    // The shown preview and the preparing state go at once, without waiting for the render.
    EXPECT_FALSE(h.item->maskedPreviewURL());
    EXPECT_FALSE(h.item->isPreparingMaskedPreview());
    const int before = h.arrivals;
    held.unlock();
    ASSERT_TRUE(h.settle([&] { return h.arrivals > before; }));
    // The late result neither brings back the item's folder nor sets a path.
    EXPECT_FALSE(fs::exists(h.files.sessionDirectory() / h.item->id()));
    EXPECT_FALSE(h.item->maskedPreviewURL());
}

TEST(MaskedPreviews, QuittingWaitsForRendersAndLeavesNoFile) {
    Harness h;
    std::unique_lock held(*h.item->box()->lock);
    h.previews.request(h.item, {});
    h.timers.advance(0.4);
    h.queue.drain();
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        held.unlock();
    });
    h.previews.shutdown();
    release.join();
    EXPECT_EQ(h.document->renders, 1);
    // Runs whatever the finished render may have posted, which must not bring a file back.
    h.queue.drain();
    EXPECT_TRUE(h.files.allFiles().empty());
    EXPECT_FALSE(fs::exists(h.files.sessionDirectory()));
    h.previews.request(h.item, {});
    // A request after shutdown is ignored and does not even start a pause.
    EXPECT_EQ(h.timers.pendingCount(), 0u);
}

TEST(MaskedPreviews, OnlyReadyFilesWithADocumentAreRendered) {
    Harness h;
    // The document is present here, so the status alone turns the request away. Below it is the
    // other way round: ready, but no box.
    for (const auto kind : {FileItem::Status::Kind::queued, FileItem::Status::Kind::scanning,
                            FileItem::Status::Kind::failed}) {
        h.item->setStatus(FileItem::Status{kind, {}});
        h.previews.request(h.item, {});
        EXPECT_FALSE(h.item->isPreparingMaskedPreview());
    }
    h.item->setStatus(FileItem::Status{FileItem::Status::Kind::ready, {}});
    h.item->setBox(std::nullopt);
    h.previews.request(h.item, {});
    EXPECT_FALSE(h.item->isPreparingMaskedPreview());
    EXPECT_EQ(h.timers.pendingCount(), 0u);
}

}  // namespace
}  // namespace tarnwick
