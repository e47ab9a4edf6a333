/*
 * Checks the application model's file list, scan queue, terms and selection. The harness's gate
 * stands inside the scan: while closed it holds a scan in progress, and it records the texts that
 * reach it, so tests can act at a known moment and count scans afterwards. The usual path is to
 * add files, pump until one is inside the gate, change something, open the gate and settle.
 * Changed terms or settings make existing results stale and cause rescans, while a stopped rescan
 * leaves the old result in place. Progress rounding is tested apart from the model.
 */
#include <sys/stat.h>

#include <cmath>
#include <limits>

#include "app/ProgressReporter.hpp"
#include "tests/app/AppModelTestSupport.hpp"

namespace tarnwick {
namespace {

using namespace tarnwick::testing;
namespace fs = std::filesystem;
using Kind = FileItem::Status::Kind;

TEST(AppModel, AddsRegularFilesOnceInOrderAndSelectsTheFirst) {
    ModelHarness h;
    // With the gate closed no scan can finish, so REPORT.PDF is still queued when its status is
    // checked.
    h.gate->open = false;
    const auto a = h.file("a.txt", "Alice");
    const auto b = h.file("b.txt", "Bob");
    const auto notes = h.file("notes.xyz", "x");
    const auto readme = h.file("README", "x");
    const auto report = h.file("REPORT.PDF", "x");
    const auto upper = h.file("x.ABC", "x");
    fs::create_directories(h.scratch.path / "in" / "folder");
    // Reading a pipe without a writer would block, so the model must leave it out although its
    // name ends in .txt.
    ASSERT_EQ(::mkfifo((h.scratch.path / "in" / "pipe.txt").c_str(), 0600), 0);
    // Eleven paths give six entries: the folder and the pipe are left out, and three paths repeat
    // a.txt or b.txt, two of them under another spelling.
    h.model->add({h.scratch.path / "in" / "folder", h.scratch.path / "in" / "pipe.txt", a, b,
                  h.scratch.path / "in" / "." / "a.txt", h.scratch.path / "in" / "folder" / ".." / "b.txt", notes, readme,
                  report, upper, a});

    std::vector<std::string> names;
    for (const auto& item : h.model->files()) names.push_back(item->url().filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt", "notes.xyz", "README", "REPORT.PDF", "x.ABC"}));
    EXPECT_EQ(h.model->selectedFileID(), h.item(0)->id());
    // Unsupported files stay in the list and say why. The extension is matched and shown without
    // regard to case, so .PDF is accepted and .ABC is reported as .abc.
    EXPECT_EQ(h.item(2)->statusText(), "Tarnwick can't open .xyz files yet.");
    EXPECT_EQ(h.item(3)->statusText(), "Tarnwick can't open this kind of files yet.");
    EXPECT_EQ(h.item(4)->status().kind, Kind::queued);
    EXPECT_EQ(h.item(5)->statusText(), "Tarnwick can't open .abc files yet.");

    // A later drop keeps the selection; the pipe and the folder left no trace.
    h.model->setSelectedFileID(h.item(1)->id());
    h.model->add({h.file("c.txt", "c")});
    EXPECT_EQ(h.model->selectedFileID(), h.item(1)->id());
    EXPECT_EQ(h.model->files().size(), 7u);
    // Opened so the held scans can finish before the harness is destroyed.
    h.gate->open = true;
    ASSERT_TRUE(h.settle());
}

TEST(AppModel, AnUnsupportedFirstFileIsSelectedInAnEmptyList) {
    ModelHarness h;
    h.model->add({h.file("notes.xyz", "x"), h.file("a.txt", "a")});
    EXPECT_EQ(h.model->selectedFileID(), h.item(0)->id());
    ASSERT_TRUE(h.settle());
}

TEST(AppModel, OpenPanelOffersTheFormatsAndCancelAddsNothing) {
    ModelHarness h;
    // No answer is queued, so the panel behaves as cancelled.
    h.model->openFiles();
    ASSERT_EQ(h.panels.requests.size(), 1u);
    EXPECT_EQ(h.panels.requests[0].title, "Choose Files to Mask");
    EXPECT_EQ(h.panels.requests[0].prompt, "Open");
    EXPECT_EQ(h.panels.requests[0].extensions, (std::vector<std::string>{"leak", "pdf", "txt", "unchecked"}));
    EXPECT_TRUE(h.model->files().empty());
    EXPECT_EQ(h.queue.pendingCount(), 0u);

    // One answer is a whole list of paths, because the panel can return several files.
    h.panels.files.push_back({h.file("a.txt", "Alice")});
    h.model->openFiles();
    ASSERT_TRUE(h.settle());
    ASSERT_EQ(h.model->files().size(), 1u);
    EXPECT_TRUE(isReady(*h.item(0)));
}

TEST(AppModel, RemovingMovesTheSelectionAndClearingDropsSessionTerms) {
    ModelHarness h;
    h.model->add({h.file("a.txt", "a"), h.file("b.txt", "b"), h.file("c.txt", "c")});
    ASSERT_TRUE(h.settle());
    // Handles are kept because positions in the list shift with each removal.
    const auto a = h.item(0), b = h.item(1), c = h.item(2);
    h.model->setSelectedFileID(b->id());
    h.model->remove(a);
    EXPECT_EQ(h.model->selectedFileID(), b->id());
    // Removing the selected file selects the one that followed it, while removing an unselected
    // file, as above, changes nothing.
    h.model->remove(b);
    EXPECT_EQ(h.model->selectedFileID(), c->id());
    h.model->remove(c);
    EXPECT_EQ(h.model->selectedFileID(), std::nullopt);

    h.model->addTerm(u"Zed", EntityCategory::custom, false);
    h.model->add({h.file("d.txt", "Zed")});
    ASSERT_TRUE(h.settle());
    h.model->clear();
    EXPECT_TRUE(h.model->files().empty());
    EXPECT_TRUE(h.model->sessionTerms().empty());
    // Zed is found only as a term, so an empty result shows that the cleared session term no
    // longer takes part in scans.
    h.model->add({h.file("e.txt", "Zed")});
    ASSERT_TRUE(h.settle());
    EXPECT_TRUE(entityTexts(*h.item(0)).empty());
}

TEST(AppModel, ScansOneFileAtATimeInListOrder) {
    ModelHarness h;
    h.gate->open = false;
    h.model->add({h.file("1.txt", "one"), h.file("2.txt", "two"), h.file("3.txt", "three")});
    ASSERT_TRUE(h.pumpUntil([&] { return h.gate->inside == 1; }));
    EXPECT_TRUE(h.model->isScanning());
    EXPECT_EQ(h.item(0)->status().kind, Kind::scanning);
    EXPECT_EQ(h.item(1)->statusText(), "Waiting…");
    // Added while the first scan is held, so it must join the end of the running queue rather than
    // start a scan of its own.
    h.model->add({h.file("4.txt", "four")});
    h.gate->open = true;
    ASSERT_TRUE(h.settle());
    EXPECT_EQ(h.gate->texts(), (std::vector<std::u16string>{u"one\n", u"two\n", u"three\n", u"four\n"}));
    // The highest number of scans ever inside the gate together. Overlapping scans would make it 2
    // even if the order above happened to be right.
    EXPECT_EQ(h.gate->mostInside, 1);
    for (const auto& item : h.model->files()) EXPECT_EQ(item->statusText(), "Nothing found");
    EXPECT_FALSE(h.model->isScanning());
}

TEST(AppModel, StopFailsTheFileAndTheNextOneStarts) {
    ModelHarness h;
    h.gate->open = false;
    h.model->add({h.file("a.txt", "Alice"), h.file("b.txt", "Bob")});
    ASSERT_TRUE(h.pumpUntil([&] { return h.gate->inside == 1; }));
    h.item(0)->cancelScan()();
    // The gate is still closed, so the second file can start only if the stopped scan has left the
    // gate and given up its turn.
    ASSERT_TRUE(h.pumpUntil([&] { return h.item(1)->status().kind == Kind::scanning; }));
    EXPECT_EQ(h.item(0)->statusText(), "Scanning was stopped. Remove the file and add it again to retry.");
    h.gate->open = true;
    ASSERT_TRUE(h.settle());
    EXPECT_EQ(h.item(1)->statusText(), "1 item to review");
}

TEST(AppModel, RemovingAFileDuringItsScanLeavesNothingBehind) {
    ModelHarness h;
    h.gate->open = false;
    h.model->add({h.file("a.txt", "Alice"), h.file("b.txt", "Bob")});
    ASSERT_TRUE(h.pumpUntil([&] { return h.gate->inside == 1; }));
    // The scan of this file is still held, so its result arrives for an item that has left the
    // list. Index 0 then means b.txt.
    h.model->remove(h.item(0));
    h.gate->open = true;
    ASSERT_TRUE(h.settle());
    ASSERT_EQ(h.model->files().size(), 1u);
    EXPECT_EQ(entityTexts(*h.item(0)), (std::vector<std::u16string>{u"Bob"}));
}

TEST(AppModel, UnreadableFileFailsWithItsReason) {
    ModelHarness h;
    // The file is never created. It is still listed, and the error appears once its scan tries to
    // read it.
    h.model->add({h.scratch.path / "in" / "missing.txt"});
    ASSERT_TRUE(h.settle());
    EXPECT_EQ(h.item(0)->statusText(), "No such file or directory");
}

TEST(AppModel, ProgressIsPublishedInWholePercentsOnce) {
    struct Case {
        std::vector<double> reports;
        std::vector<double> published;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Values are cut down to whole percents within 0 to 1, and a repeat of the last value is not
    // published. So 0.421 and 0.429 both become 0.42 and appear once, and -1 and NaN add nothing
    // after 0. The 0.29 case guards against rounding error: 0.29 * 100 is slightly below 29 in a
    // double, so a bare floor would give 0.28. Progress may go back, as 0.5, 0.2, 0.5 shows.
    const std::vector<Case> cases = {
        {{0.004, -1, nan}, {0}},
        {{1.7}, {1}},
        {{0.426}, {0.42}},
        {{0.421, 0.429}, {0.42}},
        {{0.29}, {0.29}},
        {{0.5, 0.2, 0.5}, {0.5, 0.2, 0.5}},
    };
    for (const Case& c : cases) {
        std::vector<double> published;
        ProgressReporter reporter([&](double value) { published.push_back(value); });
        for (double r : c.reports) reporter.report(r);
        EXPECT_EQ(published, c.published) << c.reports.front();
    }
}

TEST(AppModel, SessionTermsAreTrimmedAndKeyedByCategory) {
    ModelHarness h;
    h.model->settings().addAlways(u"Zed", EntityCategory::custom);
    h.model->addTerm(u"  Quinn \n", EntityCategory::person, false);
    // Differs from the term before only in case, within the same category, so it is dropped and
    // the first spelling stays. The same word as an organization is a separate term.
    h.model->addTerm(u"QUINN", EntityCategory::person, false);
    h.model->addTerm(u"quinn", EntityCategory::organization, false);
    // Kept in the session although the settings hold it already. The two are merged only in
    // effectiveOptions, where the stored spelling wins.
    h.model->addTerm(u"zed", EntityCategory::custom, false);
    h.model->addTerm(u" \n ", EntityCategory::person, false);
    EXPECT_EQ(h.model->sessionTerms(), (std::vector<CustomTerm>{{u"Quinn", EntityCategory::person},
                                                                {u"quinn", EntityCategory::organization},
                                                                {u"zed", EntityCategory::custom}}));
    // The stored "Zed" and the session's "zed" share a key.
    EXPECT_EQ(h.model->effectiveOptions().alwaysMask,
              (std::vector<CustomTerm>{{u"Zed", EntityCategory::custom},
                                       {u"Quinn", EntityCategory::person},
                                       {u"quinn", EntityCategory::organization}}));
    // Remembered terms go to the settings, not the session.
    h.model->addTerm(u"Remembered", EntityCategory::custom, true);
    EXPECT_EQ(h.model->settings().options().alwaysMask.back(), (CustomTerm{u"Remembered", EntityCategory::custom}));
    EXPECT_EQ(h.model->sessionTerms().size(), 3u);

    Entity quinn;
    quinn.text = u"Quinn";
    quinn.category = EntityCategory::person;
    // The term already has this category, so the list keeps its three entries.
    h.model->setSessionTermCategory(quinn, EntityCategory::person);
    EXPECT_EQ(h.model->sessionTerms().size(), 3u);
    // Takes out each session term with this text whatever its category or case, then appends one
    // with the new category. Both Quinn entries go and one comes back, so three terms become two.
    h.model->setSessionTermCategory(quinn, EntityCategory::location);
    EXPECT_EQ(h.model->sessionTerms(),
              (std::vector<CustomTerm>{{u"zed", EntityCategory::custom}, {u"Quinn", EntityCategory::location}}));
    ASSERT_TRUE(h.settle());
}

TEST(AppModel, ATermOrSettingChangeRescansReadyFiles) {
    ModelHarness h;
    h.model->add({h.file("a.txt", "Alice met Zed and Quinn")});
    ASSERT_TRUE(h.settle());
    const auto item = h.item(0);
    // Set by hand to stand for an earlier export. A completed rescan must clear it, because that
    // copy no longer matches the result.
    item->setExportedURL(h.scratch.path / "out" / "a.tarned.txt");
    h.model->addTerm(u"Zed", EntityCategory::custom, false);
    ASSERT_TRUE(h.settle());
    EXPECT_EQ(entityTexts(*item), (std::vector<std::u16string>{u"Alice", u"Zed"}));
    EXPECT_EQ(item->exportedURL(), std::nullopt);

    // Changed through the settings and not through addTerm, to show that the model notices this
    // route too.
    h.model->settings().addAlways(u"Quinn", EntityCategory::person);
    ASSERT_TRUE(h.settle());
    EXPECT_EQ(entityTexts(*item).size(), 3u);
    EXPECT_FALSE(h.model->hasStaleScan(*item));
}

TEST(AppModel, AStoppedRescanKeepsThePreviousResult) {
    ModelHarness h;
    h.model->add({h.file("a.txt", "Alice met Zed")});
    ASSERT_TRUE(h.settle());
    const auto item = h.item(0);
    const auto before = item->scan();
    const auto exported = h.scratch.path / "out" / "a.tarned.txt";
    item->setExportedURL(exported);
    h.gate->open = false;
    h.model->addTerm(u"Zed", EntityCategory::custom, false);
    ASSERT_TRUE(h.pumpUntil([&] { return h.gate->inside == 1; }));
    // Checked first because the next line calls whatever cancelScan returns.
    ASSERT_TRUE(item->cancelScan());
    item->cancelScan()();
    ASSERT_TRUE(h.settle());
    EXPECT_EQ(item->scan(), before);
    EXPECT_TRUE(isReady(*item));
    // The result did not change, so the earlier copy still matches it and its path is kept, unlike
    // after a completed rescan.
    EXPECT_EQ(item->exportedURL(), exported);
}

TEST(AppModel, OverlappingRescansEndWithTheNewestTerms) {
    ModelHarness h;
    h.model->add({h.file("a.txt", "Alice, Zed and Quinn"), h.file("b.txt", "Quinn")});
    ASSERT_TRUE(h.settle());
    h.gate->open = false;
    h.model->addTerm(u"Zed", EntityCategory::custom, false);
    ASSERT_TRUE(h.pumpUntil([&] { return h.gate->inside == 1; }));
    // Arrives while the rescan for Zed is held, so that run is already out of date.
    h.model->addTerm(u"Quinn", EntityCategory::custom, false);
    // The older run stops; the newer one waits at the gate.
    ASSERT_TRUE(h.pumpUntil([&] { return h.gate->texts().size() == 4; }));
    // Four texts have reached the gate by now: a.txt and b.txt from the first scans, then a.txt
    // once for each added term.
    h.gate->open = true;
    ASSERT_TRUE(h.settle());
    EXPECT_EQ(entityTexts(*h.item(0)), (std::vector<std::u16string>{u"Alice", u"Zed", u"Quinn"}));
    EXPECT_EQ(entityTexts(*h.item(1)), (std::vector<std::u16string>{u"Quinn"}));
    EXPECT_FALSE(h.model->hasStaleScan(*h.item(0)));
    EXPECT_FALSE(h.model->hasStaleScan(*h.item(1)));
}

TEST(AppModel, AFileScannedWhileATermArrivedIsScannedAgain) {
    ModelHarness h;
    h.gate->open = false;
    h.model->add({h.file("a.txt", "Alice and Zed")});
    ASSERT_TRUE(h.pumpUntil([&] { return h.gate->inside == 1; }));
    // The held scan began without this term, so its result is stale on arrival and the file has to
    // go through again.
    h.model->addTerm(u"Zed", EntityCategory::custom, false);
    h.gate->open = true;
    ASSERT_TRUE(h.settle());
    EXPECT_EQ(entityTexts(*h.item(0)), (std::vector<std::u16string>{u"Alice", u"Zed"}));
    // One text from the first scan and one from the repeat. A higher number would mean needless
    // rescans.
    EXPECT_EQ(h.gate->texts().size(), 2u);
}

TEST(AppModel, PrewarmWaitsForAQuietLargeMachineOutsideTests) {
    struct Case {
        const char* name;
        bool largeMemory;
        bool harness;
        bool scanning;
        bool warms;
    };
    // The three cases that must not warm up each differ from "quiet" in one flag, so each
    // condition is shown to block by itself.
    for (const Case& c : std::vector<Case>{{"small machine", false, false, false, false},
                                           {"test harness", true, true, false, false},
                                           {"scanning", true, false, true, false},
                                           {"quiet", true, false, false, true}}) {
        SystemInformation info;
        info.hasLargeMemory = c.largeMemory;
        if (c.harness) info.environment[AppModel::testHarnessVariable] = "1";
        // The system information is handed over on construction, so each case needs a fresh
        // harness.
        ModelHarness h(std::nullopt, info);
        if (c.scanning) {
            // Keeps a scan in progress for as long as prewarm is being observed.
            h.gate->open = false;
            h.model->add({h.file("a.txt", "a")});
            ASSERT_TRUE(h.pumpUntil([&] { return h.gate->inside == 1; }));
        }
        h.model->prewarm();
        // Leaving notLoaded is enough, whether or not loading succeeds. The cases that must stay
        // cold can only be watched for a while, so they get 0.2 seconds instead of 10.
        const bool warmed = h.pumpUntil(
            [&] { return h.model->modelRuntime()->state().kind != PrivacyFilterRuntime::State::Kind::notLoaded; },
            c.warms ? 10 : 0.2);
        EXPECT_EQ(warmed, c.warms) << c.name;
        // Needed for the scanning case, whose held scan would otherwise keep settle from
        // finishing.
        h.gate->open = true;
        ASSERT_TRUE(h.settle());
    }
}

}  // namespace
}  // namespace tarnwick
