/*
 * Runs the main window against a harness model and checks that window, menus, sheets and alerts
 * follow the model's fields, and that user input writes back to them. Drops, clicks and shortcuts
 * are sent as Qt events, and the results are read from the model and the widgets. Scans and colour
 * animations finish later, so tests pump events until a condition holds, while most other changes
 * are expected at once. WindowHarness supplies the shown window and records the files it is asked
 * to reveal.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QDialog>
#include <QDir>
#include <QPointer>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSplitter>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>

#include "Tarnwick/shell/Palette.hpp"
#include "Tarnwick/shell/PlainText.hpp"
#include "Tarnwick/window/Alerts.hpp"
#include "Tarnwick/window/ContentView.hpp"
#include "Tarnwick/window/DropZoneView.hpp"
#include "Tarnwick/window/FileListView.hpp"
#include "Tarnwick/window/MainWindow.hpp"
#include "Tarnwick/window/MenuCommands.hpp"
#include "Tarnwick/window/StableFrame.hpp"
#include "tests/Tarnwick/DesktopTestSupport.hpp"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;

// Adds a shown window to the desktop harness. The base is built first, so `desktop` exists before
// the window takes it, and is destroyed last, so the model outlives the window.
struct WindowHarness : DesktopHarness {
    MainWindow window{desktop};
    std::vector<std::vector<fs::path>> revealed;

    // The reveal callback is replaced before the window is shown, so requests to show files land
    // in `revealed` for tests to inspect.
    WindowHarness() {
        window.setRevealFiles([this](const std::vector<fs::path>& files) { revealed.push_back(files); });
        window.show();
        window.activateWindow();
        QApplication::processEvents();
    }
    // The body runs while the window and `revealed` still exist, so reactions to the cleared model
    // still find them alive.
    ~WindowHarness() {
        model->clear();
        settle();
    }
    // An empty model counts as not ready. Otherwise a wait on this would succeed before a single
    // file had been added.
    bool allReady() {
        for (const auto& item : model->files())
            if (!isReady(*item)) return false;
        return !model->files().empty();
    }
};

// Drag events keep only a pointer to the mime data, so the caller must hold the result until the
// events have been delivered.
std::unique_ptr<QMimeData> urls(const std::vector<QUrl>& list) {
    auto data = std::make_unique<QMimeData>();
    data->setUrls(QList<QUrl>(list.begin(), list.end()));
    return data;
}

// A drag over `target` that ends in a drop there; whether the window took it.
bool dropOn(QWidget& target, const QMimeData& data) {
    // Qt delivers a drop to the widget that accepted the drag enter before it, so the enter has to
    // be sent first. It may be accepted by a parent of `target`, which is how a drop on a button
    // can reach the window.
    const QPoint at = target.rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &enter);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &drop);
    // A drop event starts out ignored, so this is true only if a handler accepted the drop itself;
    // accepting the enter alone is not enough.
    return drop.isAccepted();
}

TEST(MainWindowTest, FilesDroppedOnTheEmptyWindowOpenTheReviewLayoutTitledWithTheFirst) {
    WindowHarness h;
    ContentView& content = h.window.content();
    EXPECT_FALSE(content.isReviewing());
    EXPECT_EQ(h.window.windowTitle(), QStringLiteral("Tarnwick"));
    EXPECT_FALSE(h.window.toolbar().isVisible());
    EXPECT_EQ(content.minimumSize(), QSize(940, 600));

    // Nothing that is not a local file is taken, and nothing changes.
    const auto remote = urls({QUrl(QStringLiteral("https://example.com/letter.txt"))});
    EXPECT_FALSE(dropOn(content.dropZone().openButton(), *remote));
    QMimeData text;
    // Text that merely spells a file name carries no URL, so it must be refused like the remote
    // address.
    text.setText(QStringLiteral("letter.txt"));
    EXPECT_FALSE(dropOn(content.dropZone(), text));
    EXPECT_TRUE(h.model->files().empty());

    // The markup in the name shows whether titles and labels treat file names as literal text.
    const fs::path first = h.file("letter <b>one</b>.txt", "Dear Alice");
    const fs::path second = h.file("notes.txt", "Bob called");
    const auto both = urls({QUrl::fromLocalFile(PlainText::fromPath(first)), QUrl::fromLocalFile(PlainText::fromPath(second))});
    // Dropped on a control inside the drop zone: the whole window takes files.
    EXPECT_TRUE(dropOn(content.dropZone().openButton(), *both));
    ASSERT_EQ(h.model->files().size(), 2u);
    // The model keeps the order of the dropped URLs, and the first one gives the window its title.
    EXPECT_EQ(h.item(0)->url(), first);
    EXPECT_EQ(h.item(1)->url(), second);
    EXPECT_TRUE(content.isReviewing());
    EXPECT_EQ(h.window.windowTitle(), QStringLiteral("letter <b>one</b>.txt"));
    EXPECT_EQ(h.window.subtitle().text(), PlainText::fromUtf8(h.item(0)->displayPath(PlainText::toPath(QDir::homePath()))));
    // A label left to detect its format would render the tags in this file's name as bold text
    // instead of showing them.
    EXPECT_EQ(h.window.subtitle().textFormat(), Qt::PlainText);
    EXPECT_TRUE(h.window.toolbar().isVisible());
    EXPECT_FALSE(content.dropZone().isTargeted());

    // The review layout takes drops as well.
    const fs::path third = h.file("third.txt", "nothing");
    // The temporary mime data lives until the end of the full expression, which covers both events
    // sent by dropOn.
    EXPECT_TRUE(dropOn(*content.fileList().list().viewport(), *urls({QUrl::fromLocalFile(PlainText::fromPath(third))})));
    ASSERT_EQ(h.model->files().size(), 3u);
    // Adding to a list that already has files leaves the selection alone, so the title still names
    // the first file.
    EXPECT_EQ(h.window.windowTitle(), QStringLiteral("letter <b>one</b>.txt"));

    // Columns keep their widths between their limits.
    QSplitter& split = content.split();
    EXPECT_EQ(split.sizes().at(0), 240);
    EXPECT_EQ(split.sizes().at(2), 300);
    // Asks for far more than either side column allows. The left must end up within 200 to 280 and
    // the right within 260 to 316, whatever the splitter makes of the rest.
    split.setSizes({600, 100, 600});
    EXPECT_LE(split.sizes().at(0), 280);
    EXPECT_GE(split.sizes().at(0), 200);
    EXPECT_LE(split.sizes().at(2), 316);
    EXPECT_GE(split.sizes().at(2), 260);

    h.model->clear();
    EXPECT_FALSE(content.isReviewing());
    EXPECT_EQ(h.window.windowTitle(), QStringLiteral("Tarnwick"));
    EXPECT_FALSE(h.window.toolbar().isVisible());
}

TEST(MainWindowTest, AHoveringDragLightsTheDropZoneUntilItLeaves) {
    WindowHarness h;
    DropZoneView& zone = h.window.content().dropZone();
    // Fill and pixel are taken before the drag starts, as the reference for both the lit state and
    // the return to rest.
    const QColor restingFill = zone.cardFill();
    const QRect card = zone.cardRect();
    // Inside the rounded corner's reach of the fill, clear of the card's content.
    const QPoint probe = card.topLeft() + QPoint(card.width() / 2, 14);
    const QColor resting = picture(zone).pixelColor(probe);

    const fs::path file = h.file("letter.txt", "Dear Alice");
    const auto data = urls({QUrl::fromLocalFile(PlainText::fromPath(file))});
    // Sent by hand rather than through dropOn, because the drag has to stay hovering without a
    // drop.
    QDragEnterEvent enter(zone.rect().center(), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&zone, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(zone.isTargeted());
    QColor accentFill = Palette::accent(zone.palette());
    accentFill.setAlphaF(0.08f);
    // The fill reaches the accent over time, so the pixel is read only once the target colour has
    // been reached.
    ASSERT_TRUE(h.pump([&] { return zone.cardFill() == accentFill; }));
    const QColor lit = picture(zone).pixelColor(probe);
    const QColor back = zone.palette().color(QPalette::Window);
    const QColor accent = Palette::accent(zone.palette());
    // Blends 8 % accent over the window background, channel by channel. A background of 240 under
    // an accent of 0 gives 240 * 0.92 = 220.8, rounded to 221; the tolerance of 2 absorbs rounding
    // in the painting.
    const QColor expected(qRound(back.red() * 0.92 + accent.red() * 0.08), qRound(back.green() * 0.92 + accent.green() * 0.08),
                          qRound(back.blue() * 0.92 + accent.blue() * 0.08));
    EXPECT_TRUE(near(lit, expected, 2)) << lit.name().toStdString() << " " << expected.name().toStdString();
    // Without this, a highlight too faint to differ from the resting card could pass the check
    // above.
    EXPECT_FALSE(near(lit, resting, 2));

    QDragLeaveEvent leave;
    QApplication::sendEvent(&zone, &leave);
    EXPECT_FALSE(zone.isTargeted());
    ASSERT_TRUE(h.pump([&] { return zone.cardFill() == restingFill; }));
    EXPECT_TRUE(near(picture(zone).pixelColor(probe), resting, 1));
    EXPECT_TRUE(h.model->files().empty());
}

TEST(MainWindowTest, FileCommandsAreEnabledOnlyWhileTheSelectedFileIsReady) {
    WindowHarness h;
    MenuCommands& menu = h.window.commands();
    // Shortcuts fire only in the active window, so the key clicks below would do nothing before
    // this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&h.window));
    // Reads the three file commands in a fixed order: export, original, masked. Comparing whole
    // vectors makes sure they switch together.
    auto gated = [&] { return std::vector<bool>{menu.exportMasked().isEnabled(), menu.original().isEnabled(), menu.masked().isEnabled()}; };
    const std::vector<bool> off{false, false, false};
    const std::vector<bool> on{true, true, true};

    EXPECT_EQ(gated(), off);
    // These commands do not depend on a file, so they stay enabled with an empty model.
    EXPECT_TRUE(menu.openFiles().isEnabled());
    EXPECT_TRUE(menu.toggleDetections().isEnabled());
    EXPECT_TRUE(menu.howItWorks().isEnabled());
    EXPECT_EQ(menu.exportMasked().shortcut(), QKeySequence(QStringLiteral("Ctrl+E")));
    EXPECT_EQ(menu.original().shortcut(), QKeySequence(QStringLiteral("Ctrl+1")));
    EXPECT_EQ(menu.masked().shortcut(), QKeySequence(QStringLiteral("Ctrl+2")));
    EXPECT_EQ(menu.toggleDetections().shortcut(), QKeySequence(QStringLiteral("Ctrl+Alt+0")));

    // Command-O in the empty window asks for files.
    QTest::keyClick(&h.window, Qt::Key_O, Qt::ControlModifier);
    ASSERT_EQ(h.panels.requests.size(), 1u);
    EXPECT_EQ(h.panels.requests[0].title, "Choose Files to Mask");

    // Scanning: off, and the shortcuts do nothing.
    h.gate->open = false;
    h.model->add({h.file("letter.txt", "Dear Alice")});
    ASSERT_TRUE(h.pump([&] { return h.item(0)->status().kind == FileItem::Status::Kind::scanning; }));
    EXPECT_EQ(gated(), off);
    QTest::keyClick(&h.window, Qt::Key_2, Qt::ControlModifier);
    QTest::keyClick(&h.window, Qt::Key_E, Qt::ControlModifier);
    EXPECT_EQ(h.model->previewMode(), PreviewMode::original);
    // The one request is still the one from Ctrl+O; Ctrl+E must not have added a second.
    EXPECT_EQ(h.panels.requests.size(), 1u);

    // Turning ready enables them with no other event.
    h.gate->open = true;
    ASSERT_TRUE(h.pump([&] { return h.allReady(); }));
    EXPECT_EQ(gated(), on);
    QTest::keyClick(&h.window, Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(h.model->previewMode(), PreviewMode::masked);
    QTest::keyClick(&h.window, Qt::Key_1, Qt::ControlModifier);
    EXPECT_EQ(h.model->previewMode(), PreviewMode::original);

    // A failed file selected, then no selection at all.
    h.model->add({h.file("photo.zzz", "?")});
    ASSERT_TRUE(h.pump([&] { return h.item(1)->status().kind == FileItem::Status::Kind::failed; }));
    // The ready file is still in the list, so the commands must go by the selected file and not by
    // whether some file is ready.
    h.model->setSelectedFileID(h.item(1)->id());
    EXPECT_EQ(gated(), off);
    h.model->setSelectedFileID(h.item(0)->id());
    EXPECT_EQ(gated(), on);
    h.model->setSelectedFileID(std::nullopt);
    EXPECT_EQ(gated(), off);
}

// The toggle can be worked by button, shortcut and menu item. Each is used once, so the inspector
// goes from shown to hidden, shown and hidden again.
TEST(MainWindowTest, TheDetectionsToggleFlipsTheInspectorAndItsTitles) {
    WindowHarness h;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&h.window));
    h.model->add({h.file("letter.txt", "Dear Alice")});
    ASSERT_TRUE(h.pump([&] { return h.allReady(); }));
    QToolButton& toggle = h.window.inspectorToggle();
    QAction& item = h.window.commands().toggleDetections();
    // Checks the model field, both titles, the tooltip and the column itself together, so no route
    // can update one and leave another behind.
    auto expectShown = [&](bool shown) {
        EXPECT_EQ(h.model->showingInspector(), shown);
        EXPECT_EQ(toggle.text(), shown ? QStringLiteral("Hide Detections") : QStringLiteral("Show Detections"));
        EXPECT_EQ(toggle.toolTip(), shown ? QStringLiteral("Hide the detections list") : QStringLiteral("Show the detections list"));
        EXPECT_EQ(item.text(), toggle.text());
        EXPECT_EQ(h.window.content().inspectorColumn().isVisible(), shown);
    };
    expectShown(true);
    QTest::mouseClick(&toggle, Qt::LeftButton);
    expectShown(false);
    QTest::keyClick(&h.window, Qt::Key_0, Qt::ControlModifier | Qt::AltModifier);
    expectShown(true);
    item.trigger();
    expectShown(false);
}

// Counts its closes in an integer owned by the test, which must outlive the popover. Closing does
// nothing else, so emptying the current popover is left to the code that holds it.
struct FakePopover final : Popover {
    int* closes;
    explicit FakePopover(int* count) : closes(count) {}
    void performClose() override { ++*closes; }
};

TEST(MainWindowTest, SelectingAnotherFileOrModeClosesThePopover) {
    WindowHarness h;
    h.model->add({h.file("a.txt", "Alice"), h.file("b.txt", "Bob")});
    ASSERT_TRUE(h.pump([&] { return h.allReady(); }));
    int closes = 0;
    h.model->popovers().show(std::make_shared<FakePopover>(&closes));
    h.model->setSelectedFileID(h.item(1)->id());
    // The count is exact, so closing the same popover twice would fail as well. It runs on through
    // the test: 1 after the file change, 2 after the mode change.
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(h.model->popovers().current());
    EXPECT_EQ(h.window.windowTitle(), QStringLiteral("b.txt"));

    h.model->popovers().show(std::make_shared<FakePopover>(&closes));
    h.model->setPreviewMode(PreviewMode::masked);
    EXPECT_EQ(closes, 2);
    EXPECT_FALSE(h.model->popovers().current());
}

TEST(MainWindowTest, EachSheetFollowsItsFieldAndClearsItWhenDismissed) {
    WindowHarness h;
    const fs::path file = h.file("letter.txt", "Dear Alice");
    // Describes one sheet by how to request it, how to find its dialog and how to read its model
    // field, so the same steps can run for all three.
    struct Case {
        const char* name;
        std::function<void()> set;
        std::function<QDialog*()> sheet;
        std::function<bool()> isSet;
    };
    const std::vector<Case> cases{
        {"help", [&] { h.model->setShowingHelp(true); }, [&] { return h.window.helpSheet(); },
         [&] { return h.model->showingHelp(); }},
        {"acknowledgements", [&] { h.model->setShowingAcknowledgements(true); },
         [&] { return h.window.acknowledgementsSheet(); }, [&] { return h.model->showingAcknowledgements(); }},
        {"file", [&] { h.model->setFileSheet(AppModel::FileSheet{"sheet-1", file, "letter.txt"}); },
         [&] { return h.window.fileSheet(); }, [&] { return h.model->fileSheet().has_value(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.sheet(), nullptr);
        c.set();
        QDialog* sheet = c.sheet();
        ASSERT_NE(sheet, nullptr);
        EXPECT_TRUE(sheet->isVisible());
        // Rejecting is also what the Escape key does in a QDialog, so this stands for the user
        // dismissing the sheet.
        sheet->reject();
        EXPECT_FALSE(c.isSet());
        EXPECT_EQ(c.sheet(), nullptr);
    }

    // A newer request replaces the sheet of the older one; clearing the field closes it.
    h.model->setFileSheet(AppModel::FileSheet{"sheet-2", file, "letter.txt"});
    // The guarded pointer turns null if the dialog is deleted, so the check below accepts an older
    // sheet that is either gone or merely hidden.
    QPointer<QDialog> older = h.window.fileSheet();
    h.model->setFileSheet(AppModel::FileSheet{"sheet-3", file, "letter.txt"});
    QApplication::processEvents();
    EXPECT_TRUE(!older || !older->isVisible());
    ASSERT_NE(h.window.fileSheet(), nullptr);
    EXPECT_NE(h.window.fileSheet(), older.data());
    // Closing the older sheet must not clear the field, which by now belongs to the newer request.
    EXPECT_TRUE(h.model->fileSheet());
    h.model->setFileSheet(std::nullopt);
    EXPECT_EQ(h.window.fileSheet(), nullptr);
}

// Drops the mnemonic ampersands and sorts the texts, because QMessageBox orders its buttons by
// platform. Expected lists must therefore be in sorted order too.
std::vector<QString> buttonTexts(const QMessageBox& box) {
    std::vector<QString> texts;
    for (QAbstractButton* button : box.buttons()) texts.push_back(button->text().remove(QLatin1Char('&')));
    std::sort(texts.begin(), texts.end());
    return texts;
}

TEST(MainWindowTest, ExportAlertsHaveTheirTitlesAndButtons) {
    WindowHarness h;
    const fs::path copy = h.scratch.path / "out" / "letter.tarned.txt";
    struct Case {
        bool isError;
        std::vector<fs::path> urls;
        QString title;
        std::vector<QString> buttons;
    };
    const std::vector<Case> cases{
        {true, {}, QStringLiteral("Export Problem"), {QStringLiteral("OK")}},
        {false, {}, QStringLiteral("Export Complete"), {QStringLiteral("OK")}},
        {false, {copy}, QStringLiteral("Export Complete"), {QStringLiteral("Done"), QStringLiteral("Show in Folder")}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        // Each pass gets its own number, so ids run m1, m2, m3 and a message left over from an
        // earlier pass would not match. The tags must appear literally in the alert.
        const std::string text = "Saved <b>" + std::to_string(++n) + "</b>";
        h.model->setExportMessage(AppModel::ExportMessage{"m" + std::to_string(n), text, c.urls, c.isError});
        QMessageBox* box = h.window.exportAlert();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), c.title);
        EXPECT_EQ(box->informativeText(), PlainText::fromUtf8(text));
        for (QLabel* label : box->findChildren<QLabel*>()) EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_EQ(buttonTexts(*box), c.buttons);
        QAbstractButton* show = Alerts::showInFolderButton(*box);
        EXPECT_EQ(show != nullptr, !c.urls.empty());
        // Clicks the folder button where there is one and otherwise the only button, OK. Either
        // way the message must be cleared and the alert gone.
        QTest::mouseClick(show ? show : box->buttons().front(), Qt::LeftButton);
        EXPECT_FALSE(h.model->exportMessage());
        EXPECT_EQ(h.window.exportAlert(), nullptr);
    }
    // Only the last case has a URL, so one reveal in total shows that the OK buttons reveal
    // nothing.
    ASSERT_EQ(h.revealed.size(), 1u);
    EXPECT_EQ(h.revealed[0], std::vector<fs::path>{copy});
}

TEST(MainWindowTest, TheFullCheckAlertConfirmsExactlyTheShownRequestOrCancels) {
    WindowHarness h;
    h.model->add({h.file("scan.unchecked", "Alice"), h.file("other.unchecked", "Bob")});
    ASSERT_TRUE(h.pump([&] { return h.allReady(); }));
    // Cancels for the first file, then confirms for the second, in the same window. The first must
    // stay unconfirmed through both passes, so a confirmation cannot spill over to another file.
    for (const bool confirm : {false, true}) {
        SCOPED_TRACE(confirm);
        h.model->setSelectedFileID(h.item(confirm ? 1 : 0)->id());
        h.model->exportSelected();
        ASSERT_TRUE(h.model->manualReviewRequest());
        QMessageBox* box = h.window.manualReviewAlert();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), QStringLiteral("Export Without a Full Check?"));
        // Compared before the click, because answering the alert clears the request that holds the
        // message.
        EXPECT_EQ(box->informativeText(), PlainText::fromUtf8(h.model->manualReviewRequest()->message));
        EXPECT_EQ(buttonTexts(*box), (std::vector<QString>{QStringLiteral("Cancel"), QStringLiteral("Export Anyway")}));
        QAbstractButton* anyway = Alerts::exportAnywayButton(*box);
        ASSERT_NE(anyway, nullptr);
        QAbstractButton* cancel = nullptr;
        // The alert has exactly two buttons, as checked above, so the one that is not "Export
        // Anyway" is Cancel.
        for (QAbstractButton* button : box->buttons())
            if (button != anyway) cancel = button;
        QTest::mouseClick(confirm ? anyway : cancel, Qt::LeftButton);
        EXPECT_FALSE(h.model->manualReviewRequest());
        EXPECT_EQ(h.window.manualReviewAlert(), nullptr);
        EXPECT_FALSE(h.item(0)->manualReviewConfirmed());
        EXPECT_EQ(h.item(1)->manualReviewConfirmed(), confirm);
        // Only a confirmed export goes on to ask where to save.
        ASSERT_TRUE(h.pump([&] { return !confirm || !h.panels.requests.empty(); }, 10));
        // When cancelling, the awaited condition is true from the start and no request may exist.
        // The list is shared by both passes, so the 1 after confirming also shows that cancelling
        // added none.
        EXPECT_EQ(h.panels.requests.size(), confirm ? 1u : 0u);
    }
}

}  // namespace
}  // namespace tarnwick::testing
