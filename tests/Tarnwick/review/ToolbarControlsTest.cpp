/*
 * Checks the mode picker, the export button and the file notes button against a shared model, in
 * both directions: a click must change the model or raise a request, and a model change must show
 * in the control. A fixture scans small text files to ready before a test starts, so the controls
 * begin enabled. Export requests are read from the harness panels, and the reveal action is
 * replaced by a recorder. Control texts are read straight after a model change, whereas popover
 * geometry is read after events have run.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "Tarnwick/review/CanvasModePicker.hpp"
#include "Tarnwick/review/ExportButton.hpp"
#include "Tarnwick/review/FileNotesButton.hpp"
#include "tests/Tarnwick/DesktopTestSupport.hpp"

namespace tarnwick::testing {
namespace {

using Kind = FileItem::Status::Kind;

// Files scanned to ready, the first one selected, and the three controls over them.
struct Toolbar {
    // The window is the parent of the three controls and deletes them, so the raw pointers need no
    // cleanup. Declared after the harness, it is destroyed first, while the desktop the controls
    // were given still exists.
    DesktopHarness harness;
    QWidget window;
    CanvasModePicker* picker = new CanvasModePicker(harness.desktop, &window);
    ExportButton* exportButton = new ExportButton(harness.desktop, &window);
    FileNotesButton* notes = new FileNotesButton(harness.desktop, &window);

    explicit Toolbar(const std::vector<std::string>& names) {
        std::vector<std::filesystem::path> paths;
        for (const std::string& name : names) paths.push_back(harness.file(name, "Alice wrote to Bob.\n"));
        harness.model->add(paths);
        // Waits for the model to stop scanning as well as for each file to be ready, so that no
        // scan is still under way when a test changes statuses by hand.
        EXPECT_TRUE(harness.pump([&] {
            for (const auto& item : harness.model->files())
                if (!isReady(*item)) return false;
            return !harness.model->isScanning();
        }));
        window.resize(600, 60);
        window.show();
    }
    // Finds a segment by its exact visible text; null if the picker has none with that text.
    QToolButton* segment(const QString& text) const {
        for (auto* button : picker->findChildren<QToolButton*>())
            if (button->text() == text) return button;
        return nullptr;
    }
    // Adds notes to the scan as a rescan would.
    void setNotes(const std::shared_ptr<FileItem>& item, std::vector<std::string> notices,
                  std::vector<std::string> warnings) {
        // Edits a copy, because the current result is shared; handing it over through setScan is
        // what lets the notes button notice the change.
        auto scan = std::make_shared<ScanResult>(*item->scan());
        scan->notices = std::move(notices);
        scan->warnings = std::move(warnings);
        item->setScan(scan);
    }
};

TEST(ToolbarControlsTest, ControlsActOnlyOnAReadySelectedFile) {
    Toolbar toolbar({"a.txt"});
    const auto item = toolbar.harness.item(0);
    ASSERT_EQ(toolbar.harness.model->selectedFileID(), item->id());
    // The rows run in order on one toolbar, so the second also covers going from enabled to
    // disabled. The last row keeps the file ready and removes only the selection, which shows that
    // a ready file is not enough by itself.
    const struct {
        const char* name;
        std::optional<FileItem::Status> status;
        bool selected;
        bool enabled;
    } cases[] = {
        {"ready", FileItem::Status{Kind::ready, {}}, true, true},
        {"queued", FileItem::Status{Kind::queued, {}}, true, false},
        {"scanning", FileItem::Status{Kind::scanning, {}}, true, false},
        {"failed", FileItem::Status::failed("broken"), true, false},
        {"no selection", FileItem::Status{Kind::ready, {}}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        item->setStatus(*c.status);
        toolbar.harness.model->setSelectedFileID(c.selected ? std::optional(item->id()) : std::nullopt);
        EXPECT_EQ(toolbar.picker->isEnabled(), c.enabled);
        EXPECT_EQ(toolbar.exportButton->isEnabled(), c.enabled);
        EXPECT_EQ(toolbar.notes->isEnabled(), c.enabled);
    }
}

TEST(ToolbarControlsTest, PickerSetsThePreviewModeAndFollowsIt) {
    Toolbar toolbar({"a.txt"});
    AppModel& model = *toolbar.harness.model;
    EXPECT_EQ(toolbar.picker->accessibleName(), "View");
    EXPECT_EQ(toolbar.picker->toolTip(),
              "Original: your document with what Tarnwick found. Masked: the copy Export will save.");
    int modeChanges = 0;
    // Adds 1 for a preview mode change and 0 for other fields, so unrelated notifications do not
    // disturb the count.
    ModelWatch<AppModel::Field> watch(model.observers(), [&](AppModel::Field field) {
        modeChanges += field == AppModel::Field::previewMode;
    });
    QTest::mouseClick(toolbar.segment("Masked"), Qt::LeftButton);
    EXPECT_EQ(model.previewMode(), PreviewMode::masked);
    // Clicking the segment that is already chosen must neither notify again nor uncheck it, as a
    // lone checkable button would.
    QTest::mouseClick(toolbar.segment("Masked"), Qt::LeftButton);
    EXPECT_EQ(modeChanges, 1);
    EXPECT_TRUE(toolbar.segment("Masked")->isChecked());

    // The other direction: a mode set on the model moves the check mark without a click.
    model.setPreviewMode(PreviewMode::original);
    EXPECT_TRUE(toolbar.segment("Original")->isChecked());
    EXPECT_FALSE(toolbar.segment("Masked")->isChecked());
}

TEST(ToolbarControlsTest, ExportMenuCountsReviewedFiles) {
    Toolbar toolbar({"a.txt", "b.txt"});
    ExportButton& button = *toolbar.exportButton;
    QAction* all = button.exportAllAction();
    QAction* selected = button.exportSelectedAction();
    // Compares the action pointers, so this fixes both the order of the menu and that it holds
    // nothing else.
    ASSERT_EQ(button.menu()->actions(), (QList<QAction*>{selected, all}));
    EXPECT_EQ(selected->text(), "Export Masked Copy…");

    // With no file reviewed, exporting the batch is off while exporting the selected file stays
    // possible: that one does not require a review.
    EXPECT_EQ(all->text(), "Export All Reviewed (0)…");
    EXPECT_FALSE(all->isEnabled());
    EXPECT_TRUE(selected->isEnabled());
    EXPECT_EQ(button.toolTip(), "Save a masked copy. The original is not changed. 2 file(s) not reviewed yet are "
                                "left out of Export All.");

    toolbar.harness.item(0)->setHasBeenReviewed(true);
    // One of two ready files is now reviewed, so the label counts 1 and the tooltip reports 2 - 1
    // = 1 left out.
    EXPECT_EQ(all->text(), "Export All Reviewed (1)…");
    EXPECT_TRUE(all->isEnabled());
    EXPECT_EQ(button.toolTip(), "Save a masked copy. The original is not changed. 1 file(s) not reviewed yet are "
                                "left out of Export All.");

    toolbar.harness.item(1)->setHasBeenReviewed(true);
    EXPECT_EQ(all->text(), "Export All Reviewed (2)…");
    EXPECT_EQ(button.toolTip(), "Save a masked copy. The original is not changed.");

    // A file that is no longer ready is neither counted nor left out.
    toolbar.harness.item(1)->setStatus(FileItem::Status::failed("gone"));
    // One ready file remains and it is reviewed, so the count drops from 2 to 1 while the number
    // left out stays 0 and its sentence stays away.
    EXPECT_EQ(all->text(), "Export All Reviewed (1)…");
    EXPECT_EQ(button.toolTip(), "Save a masked copy. The original is not changed.");
}

TEST(ToolbarControlsTest, ExportButtonAndMenuItemsExport) {
    Toolbar toolbar({"a.txt"});
    // A reference to the harness's list, so requests made later show up in it.
    auto& requests = toolbar.harness.panels.requests;
    // The button's own part, left of its menu arrow.
    QTest::mouseClick(toolbar.exportButton, Qt::LeftButton, {}, QPoint(8, toolbar.exportButton->height() / 2));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests.back().title, "Export Masked Copy");
    toolbar.exportButton->exportSelectedAction()->trigger();
    EXPECT_EQ(requests.size(), 2u);
    // Needed before the next trigger: the action for the batch is disabled while nothing is
    // reviewed, and triggering a disabled QAction does nothing.
    toolbar.harness.item(0)->setHasBeenReviewed(true);
    toolbar.exportButton->exportAllAction()->trigger();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests.back().title, "Choose a Folder for the Masked Copies");
}

TEST(ToolbarControlsTest, FileNotesListNoticesThenWarnings) {
    Toolbar toolbar({"report.txt"});
    FileNotesButton& button = *toolbar.notes;
    const auto item = toolbar.harness.item(0);
    EXPECT_EQ(button.accessibleName(), "About This File");
    EXPECT_EQ(button.toolTip(), "Notes about this file and how it is masked");
    EXPECT_EQ(button.property("symbol").toString(), "info.circle");

    QTest::mouseClick(&button, Qt::LeftButton);
    // The file has no notes yet, so the popover shows its fallback sentence along with the file
    // name.
    ASSERT_TRUE(button.showing());
    QStringList texts;
    for (auto* label : button.notesView()->findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains("Nothing special about this file. Read it before you share the masked copy."));
    EXPECT_TRUE(texts.contains("report.txt"));

    std::string wrapping;
    // Twelve copies of 27 characters make 324, far more than fits on one line of a popover 340
    // wide.
    for (int i = 0; i < 12; ++i) wrapping += "a note long enough to wrap ";
    // The popover is still open here, so the new notes must replace its content in place, without
    // closing it.
    toolbar.setNotes(item, {"The on-device model was unavailable."}, {"First warning.", wrapping});
    EXPECT_EQ(button.property("symbol").toString(), "info.circle.fill");
    ASSERT_TRUE(button.showing());
    // Lets the layout settle, since the label sizes are measured below.
    toolbar.harness.pumpFor(0.05);
    QStringList notes;
    QLabel* last = nullptr;
    // Only labels named "note" are collected, which leaves out the title and other texts. The last
    // one found is the long warning, as warnings follow notices.
    for (auto* label : button.notesView()->findChildren<QLabel*>(QStringLiteral("note"))) {
        notes << label->text();
        last = label;
    }
    EXPECT_EQ(notes, (QStringList{"The on-device model was unavailable.", "First warning.",
                                  QString::fromStdString(wrapping)}));
    EXPECT_EQ(button.notesView()->width(), 340);
    ASSERT_TRUE(last);
    EXPECT_LE(last->geometry().right(), 340);
    // More than three line heights shows that the text wrapped and was given the room for it, not
    // cut to a single line.
    EXPECT_GT(last->height(), 3 * last->fontMetrics().height());
}

TEST(ToolbarControlsTest, FileNotesActionsCloseThePopoverFirst) {
    Toolbar toolbar({"report.txt"});
    FileNotesButton& button = *toolbar.notes;
    AppModel& model = *toolbar.harness.model;
    std::vector<std::filesystem::path> revealed;
    // Records the path in place of the real reveal action. The list is captured by reference and
    // must outlive the presses.
    button.setReveal([&](const std::filesystem::path& file) { revealed.push_back(file); });
    // Opens the popover if needed, clicks the action with the given title and expects the popover
    // to be gone afterwards. A failed ASSERT in here leaves only the lambda, not the test.
    const auto press = [&](const QString& title) {
        if (!button.showing()) QTest::mouseClick(&button, Qt::LeftButton);
        ASSERT_TRUE(button.showing());
        for (auto* action : button.notesView()->findChildren<QPushButton*>())
            if (action->text() == title) {
                QTest::mouseClick(action, Qt::LeftButton);
                EXPECT_FALSE(button.showing());
                // Returns at once, because the remaining buttons in the loop belong to a popover
                // that has just closed.
                return;
            }
        ADD_FAILURE() << "no action " << title.toStdString();
    };
    press("View Original File…");
    // The action leaves its request in the model, which is where the test reads the title and
    // path.
    ASSERT_TRUE(model.fileSheet());
    EXPECT_EQ(model.fileSheet()->title, "report.txt");
    EXPECT_EQ(model.fileSheet()->url, toolbar.harness.item(0)->url());
    press("Show in Folder");
    EXPECT_EQ(revealed, std::vector<std::filesystem::path>{toolbar.harness.item(0)->url()});
    press("How Tarnwick Works");
    EXPECT_TRUE(model.showingHelp());
    // Runs events left over from the last close before the button is used as a toggle.
    toolbar.harness.pumpFor(0.05);

    // Pressing the button again closes the popover.
    QTest::mouseClick(&button, Qt::LeftButton);
    ASSERT_TRUE(button.showing());
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_FALSE(button.showing());
}

}  // namespace
}  // namespace tarnwick::testing
