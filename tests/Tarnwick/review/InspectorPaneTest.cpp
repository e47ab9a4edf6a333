/*
 * Checks the inspector column beside a document: its messages for each file status, its groups and
 * rows of detections, and its keyboard access. Two tests let the harness scan small files; the
 * others use InspectorFixture, which swaps in hand-made entities, so that ids, counts and
 * placeholders are known beforehand. Clicks on boxes and rows change the shared FileItem and its
 * ReviewFocus, and the pane is then read back to see that it followed. The tests also change the
 * item or the focus directly, to cover the opposite direction.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QTest>
#include <QToolButton>

#include "Tarnwick/review/InspectorDetections.hpp"
#include "Tarnwick/review/InspectorPane.hpp"
#include "Tarnwick/review/InspectorRows.hpp"
#include "tests/Tarnwick/review/InspectorTestSupport.hpp"

namespace tarnwick::testing {
namespace {

// Collects the non-empty label texts a user would see. Visibility is asked relative to the widget,
// so this works even for a pane that was never shown, as in the first test below. The texts come
// in the order of the object tree, which need not be the order on screen.
QStringList labelTexts(QWidget& widget) {
    QStringList texts;
    for (QLabel* label : widget.findChildren<QLabel*>())
        if (label->isVisibleTo(&widget) && !label->text().isEmpty()) texts << label->text();
    return texts;
}

// A shown pane over one ready file with the given entities. The harness is declared first and so
// destroyed last, because the pane is built on its desktop.
struct InspectorFixture {
    DesktopHarness harness;
    std::shared_ptr<FileItem> item;
    std::unique_ptr<InspectorPane> pane;

    explicit InspectorFixture(const std::vector<EntityFixture>& fixtures) {
        item = readyFile(harness, fixtures);
        pane = std::make_unique<InspectorPane>(harness.desktop);
        pane->resize(280, 600);
        pane->show();
    }
    // Looks the view up anew at each call, since the pane's content depends on the state of the
    // selected file. The cast gives null for any other kind of content.
    DetectionsInspector& detections() {
        auto* view = qobject_cast<DetectionsInspector*>(pane->content());
        EXPECT_TRUE(view);
        return *view;
    }
    // The id must belong to a listed entity: "e0" is the first fixture, "e1" the second, and so
    // on.
    InspectorEntityRow& row(const std::u16string& id) { return *detections().row(id); }
};

TEST(InspectorPaneTest, ColumnFollowsTheSelectedFileAndItsStatus) {
    DesktopHarness harness;
    InspectorPane pane(harness.desktop);
    EXPECT_EQ(labelTexts(pane), QStringList{"No File Selected"});

    // The closed gate holds the scan, so the scanning message can be read before the result
    // arrives.
    harness.gate->open = false;
    // The angle brackets in the file name must reach the label's text unchanged, neither escaped
    // nor dropped.
    harness.model->add({harness.file("Brief <b>2.txt", "Alice")});
    const auto item = harness.model->files().front();
    ASSERT_TRUE(harness.pump([&] { return item->status().kind == FileItem::Status::Kind::scanning; }));
    EXPECT_EQ(labelTexts(pane), (QStringList{"Scanning", "Detections appear here when Brief <b>2.txt has been read."}));

    harness.gate->open = true;
    ASSERT_TRUE(harness.pump([&] { return isReady(*item); }));
    auto* detections = qobject_cast<DetectionsInspector*>(pane.content());
    ASSERT_TRUE(detections);
    EXPECT_EQ(detections->summary()->text(), QStringLiteral("1 item will be masked"));

    // This path is never created, so reading it fails. The file is selected by its id, to make the
    // pane leave the finished one.
    harness.model->add({harness.scratch.path / "in" / "missing.txt"});
    harness.model->setSelectedFileID(harness.model->files().back()->id());
    ASSERT_TRUE(harness.pump([&] { return harness.model->files().back()->status().kind == FileItem::Status::Kind::failed; }));
    // A failed file leaves the column without any text, not with a stale list of the file before
    // it.
    EXPECT_TRUE(labelTexts(pane).isEmpty());
    harness.settle();
}

TEST(InspectorPaneTest, EmptyListsShowWhyAndTheFooterStays) {
    struct Case {
        std::string name;
        std::string text;
        QStringList labels;
    };
    // The expected sentence is taken from the code that produces it, so a change of wording there
    // does not break this test.
    const std::string uncheckedSummary =
        UncheckedContent::image(false, "no reader").summary;
    // The first case holds both "Nothing Detected" and "Nothing detected": the message in the
    // empty list and the summary in the footer. The last case shows that unchecked content does
    // not hide what was found in the text: the notice and Alice's row appear together.
    const Case cases[] = {
        {"plain.txt", "nothing here", {"Nothing Detected", "Read the document to make sure. Select anything Tarnwick missed to mask it.",
                                        "Nothing detected"}},
        {"scan.unchecked", "nothing here", {"Not Checked", QString::fromStdString(uncheckedSummary), "Nothing detected"}},
        {"photo.unchecked", "Alice", {QString::fromStdString(uncheckedSummary), "People", "1", "Alice", "[PERSON_1]",
                                      "1 item will be masked"}},
    };
    for (const Case& c : cases) {
        DesktopHarness harness;
        harness.model->add({harness.file(c.name, c.text)});
        ASSERT_TRUE(harness.pump([&] { return isReady(*harness.model->files().front()); }));
        InspectorPane pane(harness.desktop);
        pane.resize(400, 600);
        pane.show();
        QStringList labels = labelTexts(pane);
        // The standing reminder is taken out if it is there, so the cases need not list it and its
        // presence is not tested here.
        labels.removeAll(QStringLiteral("Detection can miss things. Read the document before you share it."));
        QStringList expected = c.labels;
        // Sorting both lists makes the comparison independent of the layout order, while a
        // missing, extra or doubled label still fails.
        labels.sort();
        expected.sort();
        EXPECT_EQ(labels, expected) << c.name;
        harness.settle();
    }
}

TEST(InspectorPaneTest, GroupBoxShowsMixedStateAndMasksTheWholeGroup) {
    // The ids follow this order, from e0 for Anna to e4 for Oslo. Maybe is a person too, but its
    // confidence of 0.6 puts it in the unsure group, so People counts three.
    InspectorFixture f({{u"Anna"}, {u"Bert"}, {u"Cleo"}, {u"Maybe", EntityCategory::person, 0.6}, {u"Oslo", EntityCategory::location}});
    // Masked are now Anna and Bert, which gives 2/3 for People and 2 of 5 for the file.
    for (const std::u16string id : {u"e2", u"e3", u"e4"}) f.item->setMasked(false, id);
    DetectionsInspector& view = f.detections();
    InspectorGroupHeader* people = view.header("person");
    ASSERT_TRUE(people);
    EXPECT_EQ(view.headers().front()->group().id(), "unsure");
    EXPECT_EQ(people->box()->checkState(), Qt::PartiallyChecked);
    EXPECT_EQ(people->count()->text(), QStringLiteral("2/3"));
    EXPECT_EQ(people->box()->toolTip(), QStringLiteral("Tick to mask every item in this group"));
    EXPECT_EQ(view.summary()->text(), QStringLiteral("2 of 5 will be masked"));
    EXPECT_EQ(f.row(u"e2").detail()->text(), QStringLiteral("Kept"));

    // A click on a half-ticked box masks the whole group. Only Cleo (e2) changes: Maybe (e3) stays
    // kept although its category is person, because the box acts on its group and not on the
    // category.
    QTest::mouseClick(people->box(), Qt::LeftButton);
    EXPECT_EQ(f.item->excludedEntityIDs(), (std::set<std::u16string>{u"e3", u"e4"}));
    EXPECT_EQ(view.header("person"), people);  // redrawn in place
    EXPECT_EQ(people->box()->checkState(), Qt::Checked);
    EXPECT_EQ(people->count()->text(), QStringLiteral("3"));
    EXPECT_EQ(people->box()->toolTip(), QStringLiteral("Untick to keep every item in this group"));
    EXPECT_EQ(view.summary()->text(), QStringLiteral("3 of 5 will be masked"));
    EXPECT_EQ(f.row(u"e2").detail()->text(), QStringLiteral("[PERSON_3]"));

    // Keeping the first person renumbers the later ones.
    QTest::mouseClick(f.row(u"e0").box(), Qt::LeftButton);
    EXPECT_EQ(f.row(u"e2").detail()->text(), QStringLiteral("[PERSON_2]"));
    EXPECT_EQ(people->count()->text(), QStringLiteral("2/3"));

    // Starting from 2/3, the first press ticks the box and masks all three, and the second unticks
    // it and keeps all three. With e3 and e4 still kept, the file ends at 0 of 5.
    QTest::keyClick(people->box(), Qt::Key_Space);
    QTest::keyClick(people->box(), Qt::Key_Space);
    EXPECT_EQ(people->box()->checkState(), Qt::Unchecked);
    EXPECT_EQ(people->count()->text(), QStringLiteral("0/3"));
    EXPECT_EQ(view.summary()->text(), QStringLiteral("0 of 5 will be masked"));
}

TEST(InspectorPaneTest, RowsFollowAndSetTheReviewFocus) {
    // Finding ids start at 100 and run on from entity to entity: Anna's five occurrences are 100
    // to 104, Bert has 105 and Maybe 106.
    InspectorFixture f({{u"Anna", EntityCategory::person, 0.95, 5}, {u"Bert"}, {u"Maybe", EntityCategory::location, 0.6}});
    ReviewFocus& focus = f.item->focus();
    InspectorEntityRow& anna = f.row(u"e0");
    InspectorEntityRow& bert = f.row(u"e1");

    // Moving straight from one row to the next leaves the second one hovered, whatever the order.
    QEnterEvent enter({4, 4}, {4, 4}, {4, 4});
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&anna, &enter);
    EXPECT_EQ(focus.hoveredEntityID(), u"e0");
    EXPECT_TRUE(anna.isLit());
    // Bert's enter arrives before Anna's leave. The late leave may clear the hover only while it
    // still names Anna, or Bert would go dark under the pointer.
    QApplication::sendEvent(&bert, &enter);
    QApplication::sendEvent(&anna, &leave);
    EXPECT_EQ(focus.hoveredEntityID(), u"e1");
    EXPECT_FALSE(anna.isLit());
    EXPECT_TRUE(bert.isLit());
    QApplication::sendEvent(&bert, &leave);
    EXPECT_FALSE(focus.hoveredEntityID());
    // Pointing at a highlight in the canvas lights the row.
    focus.setHoveredEntityID(u"e2");
    EXPECT_TRUE(f.row(u"e2").isLit());

    // Clicking a row selects its item and asks the canvas for its first occurrence; the
    // occurrence button walks through the others and wraps.
    QTest::mouseClick(&anna, Qt::LeftButton, {}, {anna.width() / 2, anna.height() / 2});
    EXPECT_EQ(focus.selectedEntityID(), u"e0");
    EXPECT_TRUE(anna.isSelected());
    ASSERT_TRUE(focus.request());
    EXPECT_EQ(focus.request()->findingID, 100);
    ASSERT_TRUE(anna.occurrences());
    EXPECT_EQ(anna.occurrences()->text(), QStringLiteral("\u00d75"));
    // An item with a single occurrence has nothing to walk through, so it gets no button.
    EXPECT_EQ(bert.occurrences(), nullptr);
    std::vector<std::int64_t> visited;
    // The click on the row already asked for 100, so the walk goes on at 101 and the fifth click
    // wraps back to 100.
    for (int i = 0; i < 5; ++i) {
        QTest::mouseClick(anna.occurrences(), Qt::LeftButton);
        visited.push_back(focus.request()->findingID);
    }
    EXPECT_EQ(visited, (std::vector<std::int64_t>{101, 102, 103, 104, 100}));

    // The arrow key moves the selection (the unsure group comes first); a selection made
    // elsewhere shows.
    QTest::keyClick(&anna, Qt::Key_Up);
    EXPECT_EQ(focus.selectedEntityID(), u"e2");
    focus.select(*f.item->entity(u"e1"));
    EXPECT_TRUE(bert.isSelected());
    EXPECT_FALSE(anna.isSelected());

    // Unsure rows show their category's symbol (one more label than a category row).
    EXPECT_EQ(f.row(u"e2").findChildren<QLabel*>().size(), bert.findChildren<QLabel*>().size() + 1);
}

TEST(InspectorPaneTest, ContextMenuKeepsMasksAndSavesTerms) {
    // "ANNA" differs from "Anna" only in case, while "Anne" is a different word. This decides what
    // the never list receives below.
    InspectorFixture f({{u"Anna", EntityCategory::person, 0.95, 2, {u"Anna", u"ANNA", u"Anne"}}});
    InspectorEntityRow& anna = f.row(u"e0");
    QObject owner;
    // The menu is asked for afresh at each use, as its first entry changes with the state of the
    // item. The empty text at index 2 is the separator, so the two term entries are at 3 and 4.
    auto texts = [&] {
        QStringList result;
        for (QAction* action : anna.menuActions(&owner)) result << action->text();
        return result;
    };
    EXPECT_EQ(texts(), (QStringList{"Keep in This File", "Show in Document", "", "Always Mask \u201cAnna\u201d",
                                    "Never Mask \u201cAnna\u201d"}));
    anna.menuActions(&owner).at(0)->trigger();
    EXPECT_TRUE(f.item->excludedEntityIDs().contains(u"e0"));
    EXPECT_EQ(texts().front(), QStringLiteral("Mask in This File"));
    EXPECT_EQ(anna.detail()->text(), QStringLiteral("Kept"));

    anna.menuActions(&owner).at(1)->trigger();
    EXPECT_EQ(f.item->focus().selectedEntityID(), u"e0");
    anna.menuActions(&owner).at(3)->trigger();
    anna.menuActions(&owner).at(4)->trigger();
    // Always saves the item's text with its category. Never saves the variants without one and
    // drops those that differ only in case, so three variants become two terms. It also leaves the
    // always entry in place.
    EXPECT_EQ(f.harness.model->settings().options().alwaysMask, (std::vector<CustomTerm>{{u"Anna", EntityCategory::person}}));
    EXPECT_EQ(f.harness.model->settings().options().neverMask, (std::vector<std::u16string>{u"Anna", u"Anne"}));
    f.harness.settle();
}

TEST(InspectorPaneTest, EveryControlIsReachableByKeyboardAndNamed) {
    InspectorFixture f({{u"Anna", EntityCategory::person, 0.95, 3}, {u"Maybe", EntityCategory::location, 0.6}});
    DetectionsInspector& view = f.detections();
    int buttons = 0;
    for (QAbstractButton* button : view.findChildren<QAbstractButton*>()) {
        ++buttons;
        EXPECT_TRUE(button->focusPolicy() & Qt::TabFocus) << button->metaObject()->className();
        // Either a text or an accessible name is enough; a button with neither would have nothing
        // to be announced by.
        EXPECT_FALSE(button->accessibleName().isEmpty() && button->text().isEmpty()) << button->metaObject()->className();
    }
    // The exact count shows that the loop met the expected controls and did not pass on an empty
    // list. Only Anna, with three occurrences, adds an occurrence button.
    EXPECT_EQ(buttons, 2 /* group boxes */ + 2 /* row boxes */ + 1 /* occurrences */ + 1 /* add */);
    EXPECT_EQ(view.header("unsure")->box()->accessibleName(), QStringLiteral("Unsure"));
    EXPECT_EQ(f.row(u"e0").box()->accessibleName(), QStringLiteral("Anna"));
    EXPECT_EQ(view.addButton()->accessibleName(), QStringLiteral("Add"));
    EXPECT_EQ(view.addButton()->toolTip(), QStringLiteral("Mask a word or phrase Tarnwick missed"));
    // Rows are not buttons, so the loop above does not cover them.
    EXPECT_TRUE(f.row(u"e0").focusPolicy() & Qt::TabFocus);
}

}  // namespace
}  // namespace tarnwick::testing
