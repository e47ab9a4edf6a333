/*
 * Drives the review pane through a desktop harness and checks what a user would see for a file as
 * it is queued, scanned, ready, failed or removed. Tests change the model, pump the event loop
 * until a condition holds, then read the current view back from the pane. The harness gate holds
 * scans in progress while it is closed, and the harness timers are advanced by hand to let the
 * masked copy be prepared. Scans and masked copies finish during pumping, so a result must be
 * waited for before it is read.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "Tarnwick/canvases/text/TextCanvas.hpp"
#include "Tarnwick/review/DetailView.hpp"
#include "Tarnwick/review/EmptyStateView.hpp"
#include "Tarnwick/review/HighlightPopoverView.hpp"
#include "Tarnwick/review/MaskSelectionView.hpp"
#include "Tarnwick/review/PopoverHost.hpp"
#include "Tarnwick/review/PopoverPresenter.hpp"
#include "Tarnwick/review/ReviewCanvas.hpp"
#include "Tarnwick/review/ScanningView.hpp"
#include "Tarnwick/review/StatusCapsule.hpp"
#include "tests/Tarnwick/DesktopTestSupport.hpp"

namespace tarnwick::testing {
namespace {

using Kind = FileItem::Status::Kind;

// The harness is declared before the view because the view is built from harness.desktop; members
// are destroyed in reverse, so the view also goes first.
struct Pane {
    DesktopHarness harness;
    DetailView view{harness.desktop};

    Pane() {
        view.resize(900, 600);
        view.show();
    }

    // Takes the last file in the model as the new one, so it relies on add appending. The gate
    // must be open, or the scan never reaches ready and the wait fails. It uses EXPECT because
    // ASSERT cannot be used in a function that returns a value.
    std::shared_ptr<FileItem> addReady(const std::string& name, const std::string& text) {
        harness.model->add({harness.file(name, text)});
        const auto item = harness.model->files().back();
        EXPECT_TRUE(harness.pump([&] { return isReady(*item); }));
        return item;
    }
    // Null while the pane shows another kind of view, so callers can use it as a test of what is
    // on screen.
    ReviewCanvas* review() { return dynamic_cast<ReviewCanvas*>(view.current()); }
    EmptyStateView* empty() { return dynamic_cast<EmptyStateView*>(view.current()); }
    // The review canvas once its current content is on screen.
    ReviewCanvas& shownReview() {
        // Looks the review up again on each pass, since the pane may swap its view while events
        // run and the canvas is null until content has been prepared.
        EXPECT_TRUE(harness.pump([&] { return review() && review()->canvas(); }));
        return *review();
    }
    // A cast to a reference throws std::bad_cast if the content is not text, which ends the test
    // instead of handing back a null canvas.
    TextCanvas& textCanvas() { return dynamic_cast<TextCanvas&>(*shownReview().canvas()); }
    QString capsule() {
        // An empty string stands both for no review canvas and for a canvas without a capsule.
        const auto shown = review() ? review()->capsule() : std::nullopt;
        return shown ? shown->text : QString();
    }
    // Searches from the window, not from the pane, and skips hidden hosts so that a closed popover
    // whose object still exists is not counted.
    std::vector<PopoverHost*> openPopovers() {
        std::vector<PopoverHost*> open;
        for (PopoverHost* host : view.window()->findChildren<PopoverHost*>())
            if (host->isVisible()) open.push_back(host);
        return open;
    }
};

TEST(DetailViewTest, ShowsTheViewForTheSelectedFilesStatus) {
    Pane pane;
    ASSERT_NE(pane.empty(), nullptr);
    EXPECT_EQ(pane.empty()->title().text(), QStringLiteral("Select a File"));
    EXPECT_EQ(pane.empty()->description().text(), QStringLiteral("Choose a file in the sidebar to review what will be masked."));

    // With the gate closed the first file stays in scanning and the second stays queued behind it,
    // which gives both waiting states time to be inspected.
    pane.harness.gate->open = false;
    pane.harness.model->add({pane.harness.file("a.txt", "Alice"), pane.harness.file("b.txt", "Bob")});
    const auto first = pane.harness.item(0), second = pane.harness.item(1);
    ASSERT_TRUE(pane.harness.pump([&] { return first->status().kind == Kind::scanning; }));
    EXPECT_EQ(pane.view.shown(), DetailView::Shown::scanning);
    pane.harness.model->setSelectedFileID(second->id());
    auto* queued = dynamic_cast<ScanningView*>(pane.view.current());
    ASSERT_NE(queued, nullptr);
    EXPECT_EQ(queued->status().text(), QStringLiteral("Waiting…"));
    // An ID that matches no file must clear the queued view, not leave it standing.
    pane.harness.model->setSelectedFileID("no-such-file");
    EXPECT_EQ(pane.view.shown(), DetailView::Shown::none);

    pane.harness.gate->open = true;
    ASSERT_TRUE(pane.harness.pump([&] { return isReady(*first) && isReady(*second); }));
    // Finishing a scan does not mark a file as reviewed; showing it does. This has to be checked
    // before the selection changes, because selecting the ready file sets the flag.
    EXPECT_FALSE(first->hasBeenReviewed());
    pane.harness.model->setSelectedFileID(first->id());
    EXPECT_EQ(pane.view.shown(), DetailView::Shown::review);
    EXPECT_TRUE(first->hasBeenReviewed());
    EXPECT_EQ(pane.review()->item(), first);

    pane.harness.model->add({pane.harness.file("c.xyz", "nothing")});
    const auto broken = pane.harness.item(2);
    ASSERT_TRUE(pane.harness.pump([&] { return broken->status().kind == Kind::failed; }));
    pane.harness.model->setSelectedFileID(broken->id());
    ASSERT_EQ(pane.view.shown(), DetailView::Shown::failed);
    EXPECT_EQ(pane.empty()->title().text(), QStringLiteral("Can’t Open c.xyz"));
    EXPECT_EQ(pane.empty()->description().text().toStdString(), broken->status().message);
    ASSERT_NE(pane.empty()->button(), nullptr);
    EXPECT_EQ(pane.empty()->button()->text(), QStringLiteral("Remove from List"));
    // Removing the broken file leaves two of three, and the selection moves on to a ready one, so
    // the pane returns to a review without another click.
    QTest::mouseClick(pane.empty()->button(), Qt::LeftButton);
    EXPECT_EQ(pane.harness.model->files().size(), 2U);
    EXPECT_EQ(pane.view.shown(), DetailView::Shown::review);
}

TEST(ScanningViewTest, StatusLineBarAndStopFollowTheFile) {
    DesktopHarness harness;
    struct Case {
        Kind kind;
        double progress;
        QString line;
        bool determinate;
    };
    // The percentage is cut, not rounded: 0.427 gives 42% and 0.999 gives 99%, so 100% is not
    // announced early. A tiny progress such as 0.01 still counts as unknown and keeps the plain
    // line and the busy bar.
    for (const Case& c : {Case{Kind::queued, 0, QStringLiteral("Waiting…"), false},
                          Case{Kind::scanning, 0, QStringLiteral("Reading…"), false},
                          Case{Kind::scanning, 0.01, QStringLiteral("Reading…"), false},
                          Case{Kind::scanning, 0.427, QStringLiteral("Reading… 42%"), true},
                          Case{Kind::scanning, 0.5, QStringLiteral("Reading… 50%"), true},
                          Case{Kind::scanning, 0.999, QStringLiteral("Reading… 99%"), true}}) {
        SCOPED_TRACE(c.line.toStdString() + " " + std::to_string(c.progress));
        // The item is built directly and is not added to the model, so no scan runs and the test
        // alone sets its status and progress.
        auto item = std::make_shared<FileItem>(harness.scratch.path / "a.txt");
        int cancels = 0;
        item->setCancelScan([&] { ++cancels; });
        // The view is created before status and progress are set, so the texts below can only be
        // right if it follows later changes.
        ScanningView view(harness.desktop, item);
        item->setStatus(FileItem::Status{c.kind, {}});
        item->setProgress(c.progress);
        EXPECT_EQ(view.status().text(), c.line);
        // A QProgressBar whose minimum and maximum are both 0 shows a busy indicator, so a maximum
        // above 0 means a measurable bar.
        EXPECT_EQ(view.progress().maximum() > 0, c.determinate);
        EXPECT_EQ(view.stop().isEnabled(), c.kind == Kind::scanning);
        view.show();
        // A disabled button ignores the click, so the queued case must leave the count at 0.
        QTest::mouseClick(&view.stop(), Qt::LeftButton);
        EXPECT_EQ(cancels, c.kind == Kind::scanning ? 1 : 0);
    }
}

TEST(ScanningViewTest, StopEndsTheScanAndThePaneShowsWhy) {
    Pane pane;
    pane.harness.gate->open = false;
    pane.harness.model->add({pane.harness.file("a.txt", "Alice")});
    const auto item = pane.harness.item(0);
    // Waits for the cancel function as well as the status, because Stop needs it to have something
    // to call.
    ASSERT_TRUE(pane.harness.pump([&] { return item->status().kind == Kind::scanning && item->cancelScan(); }));
    auto* scanning = dynamic_cast<ScanningView*>(pane.view.current());
    ASSERT_NE(scanning, nullptr);
    QTest::mouseClick(&scanning->stop(), Qt::LeftButton);
    // The gate is still closed here, so the scan ends through Stop and not by finishing.
    ASSERT_TRUE(pane.harness.pump([&] { return pane.view.shown() == DetailView::Shown::failed; }));
    EXPECT_EQ(item->status().message, AppModel::stoppedMessage);
    EXPECT_EQ(pane.empty()->title().text(), QStringLiteral("Can’t Open a.txt"));
}

TEST(ReviewCanvasTest, CapsuleFollowsTheMaskedPreview) {
    Pane pane;
    const auto item = pane.addReady("letter.txt", "Dear Alice\nBob called");
    ReviewCanvas& review = pane.shownReview();
    EXPECT_EQ(pane.capsule(), QString());

    pane.harness.model->setPreviewMode(PreviewMode::masked);
    // Changing the mode drops the original's canvas at once; nothing takes its place until the
    // masked copy exists.
    EXPECT_EQ(review.canvas(), nullptr);
    EXPECT_EQ(pane.capsule(), QStringLiteral("Preparing the masked copy…"));
    EXPECT_FALSE(review.capsuleView().isHidden());
    EXPECT_EQ(review.capsuleView().text(), QStringLiteral("Preparing the masked copy…"));
    pane.harness.timers.advance(1);
    // Both parts are awaited: the masked content and the canvas that displays it.
    ASSERT_TRUE(pane.harness.pump([&] { return review.masked() && review.canvas(); }));
    EXPECT_TRUE(review.masked()->key.starts_with("masked-"));
    EXPECT_EQ(pane.capsule(), QString());
    EXPECT_TRUE(review.capsuleView().isHidden());

    const std::u16string alice = item->scan()->entities.front().id.string();
    // Unmasking one entity makes the existing copy out of date. Unlike the first preparation,
    // there is now something to keep showing, hence the different text.
    item->setMasked(false, alice);
    EXPECT_EQ(pane.capsule(), QStringLiteral("Updating…"));
    EXPECT_NE(review.canvas(), nullptr);  // the old copy stays below the capsule
    // The error is set by hand, and it takes the place of the updating message.
    item->setMaskedPreviewError("the disk is full");
    EXPECT_EQ(pane.capsule(), QStringLiteral("The masked copy couldn’t be prepared: the disk is full"));

    // The failure concerns the masked copy alone, so the original is shown without it.
    pane.harness.model->setPreviewMode(PreviewMode::original);
    EXPECT_EQ(pane.capsule(), QString());
    EXPECT_NE(review.canvas(), nullptr);

    const auto unchecked = pane.addReady("scan.unchecked", "Alice");
    pane.harness.model->setSelectedFileID(unchecked->id());
    // Waits for the new file's canvas; the notice about unchecked content appears in original
    // mode, where the earlier file had no capsule.
    pane.shownReview();
    EXPECT_EQ(pane.capsule().toStdString(), unchecked->scan()->uncheckedContent->title + " – check it yourself");
}

TEST(ReviewCanvasTest, ClicksAndSelectionsOpenOnePopoverAtATime) {
    Pane pane;
    const auto item = pane.addReady("letter.txt", "Dear Alice\nBob called");
    const auto other = pane.addReady("other.txt", "Alice");
    // Visits the masked mode first so that the item has a preview URL, which the end of the test
    // expects to be dropped. The canvas references are taken after switching back, as a mode
    // change replaces the canvas.
    pane.harness.model->setPreviewMode(PreviewMode::masked);
    pane.harness.timers.advance(1);
    ASSERT_TRUE(pane.harness.pump([&] { return item->maskedPreviewURL() && pane.review() && pane.review()->masked(); }));
    pane.harness.model->setPreviewMode(PreviewMode::original);
    TextCanvas& canvas = pane.textCanvas();
    ReviewCanvas& review = *pane.review();
    ASSERT_EQ(canvas.ranges().size(), 2U);
    const auto& [aliceMark, aliceRange] = canvas.ranges().front();
    // Ranges follow the text, so the front one is Alice and the back one is Bob. The text
    // rectangle has fractional edges, and toAlignedRect widens it to whole pixels that still cover
    // it.
    const QRect aliceRect = canvas.textView().rectForRange(aliceRange.location, aliceRange.length).toAlignedRect();
    QWidget& viewport = *canvas.textView().viewport();

    QTest::mouseClick(&viewport, Qt::LeftButton, {}, aliceRect.center());
    EXPECT_EQ(item->focus().selectedEntityID(), aliceMark.entityID);
    ASSERT_EQ(pane.openPopovers().size(), 1U);
    PopoverHost* first = pane.openPopovers().front();
    EXPECT_NE(dynamic_cast<HighlightPopoverView*>(first->content()), nullptr);
    EXPECT_EQ(first->content()->width(), PopoverPresenter::width);
    // Popup geometry is in screen coordinates, so the highlight's lower edge is mapped before
    // comparing: the popover opens below the word and does not cover it.
    EXPECT_GE(first->geometry().top(), viewport.mapToGlobal(aliceRect.bottomLeft()).y());
    EXPECT_EQ(pane.harness.model->popovers().current(), first->handle());

    // Another highlight replaces it; a finding the scan does not know changes nothing.
    const auto& [bobMark, bobRange] = canvas.ranges().back();
    // activate takes a finding ID, while the focus records the entity that finding belongs to.
    // That lookup is why the unknown ID 999 further down has no effect.
    review.activate(bobMark.findingID, &viewport, canvas.textView().rectForRange(bobRange.location, bobRange.length).toAlignedRect());
    // Checked before events run: the offscreen platform deactivates the application when a popup
    // closes, and Qt then closes every popup.
    ASSERT_EQ(pane.openPopovers().size(), 1U);
    EXPECT_NE(pane.openPopovers().front(), first);
    EXPECT_EQ(item->focus().selectedEntityID(), bobMark.entityID);
    const auto current = pane.harness.model->popovers().current();
    review.activate(999, &viewport, aliceRect);
    EXPECT_EQ(pane.harness.model->popovers().current(), current);

    // Selections: blank or over 300 user-perceived characters open nothing; 300 do, however
    // many UTF-16 units they take.
    struct Case {
        std::u16string text;
        bool opens;
    };
    std::u16string accented;
    // Each turn adds a letter and a combining accent: 600 UTF-16 units in total, but 300
    // characters as a reader counts them, so the selection is just within the limit.
    for (int i = 0; i < 300; ++i) accented += u"e\u0301";
    // The third text is 302 units long, yet opens because surrounding blanks are not counted; 301
    // letters are one too many.
    for (const Case& c : {Case{u"  \n ", false}, Case{std::u16string(301, u'a'), false},
                          Case{u" " + std::u16string(300, u'a') + u"\n", true}, Case{accented, true}}) {
        SCOPED_TRACE(c.text.size());
        // Closes what the previous case opened, so that a refused selection is not mistaken for a
        // successful one.
        pane.harness.model->popovers().close();
        review.selectText(c.text, &viewport, aliceRect);
        EXPECT_EQ(pane.harness.model->popovers().current() != nullptr, c.opens);
        ASSERT_EQ(pane.openPopovers().size(), c.opens ? 1U : 0U);
        if (c.opens) {
            EXPECT_NE(dynamic_cast<MaskSelectionView*>(pane.openPopovers().front()->content()), nullptr);
        }
    }

    // Repeated hovers of one entity notify once.
    int notified = 0;
    // The counter is declared before the watch and so outlives it. Focus changes made before this
    // point are not counted.
    ModelWatch<ReviewFocus::Field> watch(item->focus().observers(), [&](ReviewFocus::Field) { ++notified; });
    review.hover(aliceMark.entityID);
    review.hover(aliceMark.entityID);
    EXPECT_EQ(notified, 1);

    // Another file: the popover closes and this file's masked preview is forgotten.
    ASSERT_TRUE(item->maskedPreviewURL());
    // The preview URL was just confirmed to exist, so its absence after the switch shows that
    // changing the selection dropped it.
    pane.harness.model->setSelectedFileID(other->id());
    EXPECT_EQ(pane.harness.model->popovers().current(), nullptr);
    EXPECT_TRUE(pane.openPopovers().empty());
    EXPECT_FALSE(item->maskedPreviewURL());
}

TEST(PopoverPresenterTest, AnchorIsASmallSquareForEmptyRectsAndClippedToTheView) {
    const QRect bounds(0, 0, 200, 100);
    struct Case {
        QRect rect;
        QRect anchor;
    };
    // The empty rectangle has its centre at (49, 47) in QRect's integer arithmetic, where the 2 by
    // 2 square starts. The second sticks out past x = 200 and is cut from 50 to 20 wide. The third
    // lies wholly outside, so there is nothing to clip to and it is kept as it is.
    for (const Case& c : {Case{QRect(50, 40, 0, 16), QRect(49, 47, 2, 2)}, Case{QRect(180, 10, 50, 20), QRect(180, 10, 20, 20)},
                          Case{QRect(300, 10, 50, 20), QRect(300, 10, 50, 20)}, Case{QRect(10, 10, 30, 20), QRect(10, 10, 30, 20)}})
        EXPECT_EQ(PopoverPresenter::anchor(c.rect, bounds), c.anchor);
}

}  // namespace
}  // namespace tarnwick::testing
