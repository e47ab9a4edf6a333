/*
 * Exercises the file sidebar at two levels: single rows bound straight to a FileItem, and a whole
 * list view driven by the harness's model. The row tests set status, progress, scan and export
 * state on the item and read them back as text, accessible description and painted badge pixels.
 * The list test goes both ways: clicks and menu actions change the model, and model changes show
 * in the list. It pumps events until its files are ready, because the badge it then checks depends
 * on a finished scan.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include "Tarnwick/shell/Palette.hpp"
#include "Tarnwick/shell/PlainText.hpp"
#include "Tarnwick/window/FileListView.hpp"
#include "Tarnwick/window/FileRow.hpp"
#include "Tarnwick/window/StatusBadge.hpp"
#include "tests/Tarnwick/DesktopTestSupport.hpp"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using Look = StatusBadge::Look;

// Builds a finished scan by hand, so a row can be tested without running one. Ids come out as
// "e0", "e1" and so on, one character counted up from '0', so they stay digits for at most ten
// entities.
std::shared_ptr<const ScanResult> scanOf(std::size_t entities, bool unchecked) {
    auto scan = std::make_shared<ScanResult>();
    for (std::size_t i = 0; i < entities; ++i) {
        Entity entity;
        entity.id = u"e" + std::u16string(1, static_cast<char16_t>(u'0' + i));
        entity.text = u"Alice";
        scan->entities.push_back(entity);
    }
    if (unchecked) scan->uncheckedContent = UncheckedContent::image(false, "no reader");
    return scan;
}

// Each match adds 1 as a bool. Counting over the whole picture lets a test ask whether a colour is
// present without knowing where the shape is drawn.
int countNear(const QImage& image, const QColor& colour, int tolerance = 40) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) count += near(image.pixelColor(x, y), colour, tolerance);
    return count;
}

// The table also fixes which state wins when several apply: the exported case still carries two
// entities and unchecked content, yet its badge and status speak only of the export.
TEST(FileRowTest, BadgeShowsEachStateWithItsStatusAsDescription) {
    struct Case {
        const char* name;
        std::function<void(FileItem&)> setUp;
        Look look;
        std::string status;
    };
    const fs::path copy = "/tmp/out/letter.tarned.txt";
    const std::vector<Case> cases{
        {"queued", [](FileItem&) {}, Look::ring, "Waiting…"},
        {"scanning",
         [](FileItem& f) {
             f.setStatus({FileItem::Status::Kind::scanning, {}});
             f.setProgress(0.5);
         },
         Look::ring, "Scanning… 50%"},
        {"failed", [](FileItem& f) { f.setStatus(FileItem::Status::failed("Tarnwick can't open .zzz files yet.")); },
         Look::failed, "Tarnwick can't open .zzz files yet."},
        {"exported",
         [&](FileItem& f) {
             f.setStatus({FileItem::Status::Kind::ready, {}});
             f.setScan(scanOf(2, true));
             f.setExportedURL(copy);
         },
         Look::exported, "Exported as letter.tarned.txt"},
        {"unchecked, reviewed",
         [](FileItem& f) {
             f.setStatus({FileItem::Status::Kind::ready, {}});
             f.setScan(scanOf(2, true));
             // Having been reviewed does not outrank unchecked content: the look stays
             // uncheckedContent and the status still counts both entities.
             f.setHasBeenReviewed(true);
         },
         Look::uncheckedContent, "2 to review, plus a manual check"},
        {"not reviewed",
         [](FileItem& f) {
             f.setStatus({FileItem::Status::Kind::ready, {}});
             f.setScan(scanOf(1, false));
         },
         Look::unreviewed, "1 item to review"},
        {"reviewed",
         [](FileItem& f) {
             f.setStatus({FileItem::Status::Kind::ready, {}});
             f.setScan(scanOf(0, false));
             f.setHasBeenReviewed(true);
         },
         Look::nothing, "Nothing found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto item = std::make_shared<FileItem>(fs::path("/tmp/in/letter.txt"));
        c.setUp(*item);
        // The item already has its state when the row is built, so this covers the row's first
        // reading of it; changes made afterwards are covered by the next test.
        FileRow row(item);
        row.resize(220, row.sizeHint().height());
        row.show();
        StatusBadge& badge = row.badge();
        EXPECT_EQ(badge.look(), c.look);
        EXPECT_EQ(badge.accessibleDescription(), PlainText::fromUtf8(c.status));
        EXPECT_EQ(row.statusLabel().text(), PlainText::fromUtf8(c.status));
        // The status is looked up in escaped form because Qt renders tooltips that look like
        // markup as rich text.
        EXPECT_TRUE(row.statusLabel().toolTip().contains(PlainText::fromUtf8(c.status).toHtmlEscaped()));
        EXPECT_EQ(row.nameLabel().text(), QStringLiteral("letter.txt"));

        // Expected colours come from the badge's own palette, so the comparison holds under a
        // light or a dark theme.
        const QPalette& colours = badge.palette();
        const QImage image = picture(badge);
        const QColor accent = Palette::accent(colours);
        switch (c.look) {
            case Look::ring:
                // The arc starts at the top and runs clockwise to the progress: right half only at 50 %.
                EXPECT_TRUE(near(image.pixelColor(7, 2), accent, 40));
                // At 0.5 the arc has just reached the right-hand side, so this pixel must be lit;
                // with less progress it must not be.
                EXPECT_EQ(near(image.pixelColor(12, 7), accent, 40), item->progress() >= 0.5);
                EXPECT_FALSE(near(image.pixelColor(2, 7), accent, 40));
                break;
            case Look::unreviewed:
                // The centre is filled while a pixel near the left edge is not, so the dot must be
                // smaller than the badge.
                EXPECT_TRUE(near(image.pixelColor(7, 7), accent, 8));
                EXPECT_FALSE(near(image.pixelColor(1, 7), accent, 40));
                break;
            case Look::failed:
            case Look::uncheckedContent:
                // Both looks are orange, so the pixels cannot tell them apart; the look() check
                // above does that.
                EXPECT_GT(countNear(image, Palette::systemOrange(colours)), 4);
                break;
            case Look::exported:
                EXPECT_GT(countNear(image, Palette::systemGreen(colours)), 4);
                break;
            case Look::nothing:
                EXPECT_EQ(countNear(image, accent), 0);
                EXPECT_EQ(countNear(image, Palette::systemOrange(colours)), 0);
                break;
        }
    }
}

TEST(FileRowTest, RowFollowsItsFileAndShortensLongNamesInTheMiddle) {
    auto item = std::make_shared<FileItem>(fs::path("/tmp/in/a-very-long-file-name-that-will-not-fit-in-the-sidebar-at-all.docx"));
    FileRow row(item);
    row.resize(200, row.sizeHint().height());
    row.show();
    // Lets the pending layout run first, since the shortened text depends on the label's final
    // width.
    QApplication::processEvents();
    const QString shown = row.nameLabel().shownText();
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    EXPECT_TRUE(shown.endsWith(QStringLiteral(".docx")));
    EXPECT_TRUE(shown.startsWith(QStringLiteral("a-very")));

    item->setStatus({FileItem::Status::Kind::scanning, {}});
    item->setProgress(0.42);
    EXPECT_EQ(row.statusLabel().text(), QStringLiteral("Scanning… 42%"));
    EXPECT_EQ(row.accessibleDescription(), QStringLiteral("Scanning… 42%"));
    // The ring moves to the new progress over a short animation.
    DesktopHarness h;
    ASSERT_TRUE(h.pump([&] { return row.badge().shownProgress() == 0.42; }));
}

TEST(FileListTest, RowsFollowTheModelAndTheirMenusActOnTheirFile) {
    DesktopHarness h;
    std::vector<std::vector<fs::path>> revealed;
    // The callback only records its argument. `revealed` and `h` are declared before the view, so
    // they outlive it.
    FileListView view(h.desktop, [&](const std::vector<fs::path>& files) { revealed.push_back(files); });
    view.resize(240, 500);
    view.show();
    h.model->add({h.file("a.txt", "Alice"), h.file("b.txt", "Bob"), h.file("c.txt", "Carol")});
    ASSERT_TRUE(h.pump([&] { return isReady(*h.item(0)) && isReady(*h.item(1)) && isReady(*h.item(2)); }));
    QListWidget& list = view.list();
    ASSERT_EQ(list.count(), 3);
    ASSERT_NE(view.row(h.item(0)->id()), nullptr);
    EXPECT_EQ(view.row(h.item(1)->id())->nameLabel().text(), QStringLiteral("b.txt"));
    EXPECT_TRUE(list.item(0)->isSelected());
    // The list's own look leaves the badges their full accent, on the selected row too.
    StatusBadge& badge = view.row(h.item(0)->id())->badge();
    ASSERT_EQ(badge.look(), Look::unreviewed);
    // The expected accent comes from the application palette, not the badge's own, so a palette
    // changed by the list or by selection would make this fail.
    EXPECT_TRUE(near(picture(badge).pixelColor(7, 7), Palette::accent(QApplication::palette()), 8));

    // Choosing a row selects its file; a selection made by the model shows in the list.
    QWidget* third = list.itemWidget(list.item(2));
    // Item views take their mouse input through the viewport, and an item widget's geometry is in
    // viewport coordinates, so its centre can be used as it is.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, third->geometry().center());
    EXPECT_EQ(h.model->selectedFileID(), h.item(2)->id());
    h.model->setSelectedFileID(h.item(1)->id());
    EXPECT_TRUE(list.item(1)->isSelected());
    EXPECT_FALSE(list.item(2)->isSelected());

    auto titles = [](QMenu& menu) {
        std::vector<QString> texts;
        for (QAction* action : menu.actions()) texts.push_back(action->isSeparator() ? QStringLiteral("-") : action->text());
        return texts;
    };
    // Holding the pointer keeps the file alive after it leaves the model, so its id can still be
    // looked up at the end.
    const std::shared_ptr<FileItem> second = h.item(1);
    {
        // The caller owns the returned menu. Each block asks for a new one, as the entries depend
        // on the file's state at that moment.
        std::unique_ptr<QMenu> menu(view.contextMenu(second));
        EXPECT_EQ(titles(*menu), (std::vector<QString>{QStringLiteral("Show Original in Folder"), QStringLiteral("-"),
                                                       QStringLiteral("Remove from List")}));
        menu->actions().front()->trigger();
        ASSERT_EQ(revealed.size(), 1u);
        EXPECT_EQ(revealed[0], std::vector<fs::path>{second->url()});
    }
    // Nothing is written at this path here; the badge and the menu go by the URL set on the item.
    const fs::path copy = h.scratch.path / "out" / "b.tarned.txt";
    second->setExportedURL(copy);
    EXPECT_EQ(view.row(second->id())->badge().look(), Look::exported);
    {
        std::unique_ptr<QMenu> menu(view.contextMenu(second));
        // The masked copy entry is inserted second, which takes the menu from three actions,
        // separator included, to four.
        ASSERT_EQ(menu->actions().size(), 4);
        EXPECT_EQ(menu->actions()[1]->text(), QStringLiteral("Show Masked Copy in Folder"));
        menu->actions()[1]->trigger();
        EXPECT_EQ(revealed.back(), std::vector<fs::path>{copy});
    }
    second->setExportedURL(std::nullopt);
    EXPECT_NE(view.row(second->id())->badge().look(), Look::exported);
    {
        std::unique_ptr<QMenu> menu(view.contextMenu(second));
        EXPECT_EQ(menu->actions().size(), 3);
        // Removing the selected file selects the first one left.
        menu->actions().back()->trigger();
    }
    ASSERT_EQ(list.count(), 2);
    EXPECT_EQ(view.row(second->id()), nullptr);
    // With b.txt gone, item 0 is still a.txt and c.txt has moved up to index 1.
    EXPECT_EQ(h.model->selectedFileID(), h.item(0)->id());
    EXPECT_TRUE(list.item(0)->isSelected());

    // "Add Files…" asks for files; "Clear" empties the list at once.
    QTest::mouseClick(&view.addButton(), Qt::LeftButton);
    ASSERT_EQ(h.panels.requests.size(), 1u);
    EXPECT_EQ(h.panels.requests[0].title, "Choose Files to Mask");
    EXPECT_EQ(view.clearButton().toolTip(), QStringLiteral("Remove all files from the list. Nothing is saved."));
    QTest::mouseClick(&view.clearButton(), Qt::LeftButton);
    EXPECT_TRUE(h.model->files().empty());
    EXPECT_EQ(list.count(), 0);
    h.settle();
}

}  // namespace
}  // namespace tarnwick::testing
