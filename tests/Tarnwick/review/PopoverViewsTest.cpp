/*
 * Checks the small popovers for masking: the one on a highlight, the one for selected text and the
 * form for adding a term. Each takes the harness's model and a callback that the tests count, so a
 * test can tell whether an action closed the popover. Choices end up in one of three places: the
 * file's excluded ids, the model's session terms or the saved always and never lists. The tests
 * check the place that was meant and, where two are easily confused, that the other stayed
 * unchanged.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "Tarnwick/review/AddTermPopover.hpp"
#include "Tarnwick/review/HighlightPopoverView.hpp"
#include "Tarnwick/review/MaskSelectionView.hpp"
#include "Tarnwick/review/PlaceholderChip.hpp"
#include "Tarnwick/review/PopoverAction.hpp"
#include "Tarnwick/shell/PlainText.hpp"
#include "tests/Tarnwick/review/InspectorTestSupport.hpp"

namespace tarnwick::testing {
namespace {

// The doubt is mentioned below a confidence of 0.75, so 0.75 itself is silent and 0.7499 reads
// 74%. The percentage is cut, not rounded. In binary floating point 0.57 times 100 comes out just
// under 57, hence 56%, and 0.58 gives 57% in the same way.
TEST(PopoverCaptionTest, CountsOccurrencesAndTruncatesTheDoubt) {
    struct Case {
        std::int64_t count;
        double confidence;
        std::vector<std::u16string> details;
        const char* caption;
    };
    const Case cases[] = {
        {1, 0.9, {}, "Appears once"},
        {4, 0.6, {}, "Appears 4 times \u00b7 Tarnwick is less sure (60%)"},
        {4, 0.6, {u"Found by the name list"}, "Appears 4 times \u00b7 Tarnwick is less sure (60%) \u00b7 Found by the name list"},
        {2, 0.75, {}, "Appears 2 times"},
        {1, 0.7499, {}, "Appears once \u00b7 Tarnwick is less sure (74%)"},
        {1, 0.009, {}, "Appears once \u00b7 Tarnwick is less sure (0%)"},
        {1, 0.57, {}, "Appears once \u00b7 Tarnwick is less sure (56%)"},
        {1, 0.58, {}, "Appears once \u00b7 Tarnwick is less sure (57%)"},
    };
    for (const Case& c : cases) {
        Entity entity;
        entity.occurrenceCount = c.count;
        entity.confidence = c.confidence;
        entity.details.assign(c.details.begin(), c.details.end());
        EXPECT_EQ(HighlightPopoverView::caption(entity), QString::fromUtf8(c.caption)) << c.confidence;
    }
}

// A shown highlight popover for one entity of a ready file. The callback holds a pointer to the
// fixture, so a fixture has to stay where it was built. The view is declared last and so goes
// first, while the counter, the item and the model are still there.
struct PopoverFixture {
    DesktopHarness harness;
    std::shared_ptr<FileItem> item;
    int closed = 0;
    std::unique_ptr<HighlightPopoverView> view;

    explicit PopoverFixture(std::vector<EntityFixture> fixtures, std::u16string id = u"e0") {
        item = readyFile(harness, fixtures);
        view = std::make_unique<HighlightPopoverView>(*harness.model, item, std::move(id), [this] { ++closed; });
        // The height comes from the view's own hint, so that its rows have room at this width.
        view->resize(300, view->sizeHint().height());
        view->show();
    }
    // Null when no action has exactly this title.
    PopoverAction* action(const QString& title) { return childWithText<PopoverAction>(*view, title); }
};

TEST(HighlightPopoverTest, DontMaskSwapsTheChipAndStaysOpen) {
    // The popover is for Carl, the second person. Anna Berg counts in the numbering although she
    // is unsure, so Carl is [PERSON_2].
    PopoverFixture f({{u"Anna Berg", EntityCategory::person, 0.6, 4}, {u"Carl", EntityCategory::person}}, u"e1");
    auto* chip = f.view->findChild<PlaceholderChip*>();
    // The chip and this label both exist from the start and only trade visibility, which is why
    // the two pointers can be used throughout the test.
    auto* kept = childWithText<QLabel>(*f.view, QStringLiteral("Kept as is"));
    ASSERT_TRUE(chip && kept);
    EXPECT_TRUE(chip->isVisibleTo(f.view.get()));
    EXPECT_FALSE(kept->isVisibleTo(f.view.get()));
    EXPECT_EQ(chip->text(), QStringLiteral("[PERSON_2]"));

    QTest::mouseClick(childWithText<QPushButton>(*f.view, QStringLiteral("Don\u2019t Mask")), Qt::LeftButton);
    EXPECT_TRUE(f.item->excludedEntityIDs().contains(u"e1"));
    EXPECT_FALSE(chip->isVisibleTo(f.view.get()));
    EXPECT_TRUE(kept->isVisibleTo(f.view.get()));
    EXPECT_EQ(f.closed, 0);

    // A change made elsewhere shows too: keeping the first person renumbers this one.
    QTest::mouseClick(childWithText<QPushButton>(*f.view, QStringLiteral("Mask")), Qt::LeftButton);
    f.item->setMasked(false, u"e0");
    EXPECT_TRUE(chip->isVisibleTo(f.view.get()));
    EXPECT_EQ(chip->text(), QStringLiteral("[PERSON_1]"));
    EXPECT_EQ(f.closed, 0);

    // A rescan without the item leaves the popover empty.
    f.item->setScan(scanOf({{u"Only one"}}));
    for (QWidget* child : f.view->findChildren<QWidget*>()) EXPECT_FALSE(child->isVisibleTo(f.view.get()));
}

TEST(HighlightPopoverTest, CategoryMenuOffersTheOtherCategoriesAsSessionTerms) {
    PopoverFixture f({{u"Anna Berg"}});
    auto* button = f.view->findChild<QToolButton*>();
    ASSERT_TRUE(button && button->menu());
    EXPECT_EQ(button->accessibleName(), QStringLiteral("Category: People"));
    QStringList titles;
    // The doubled ampersand in the titles is how Qt shows a literal one in a menu; a single one
    // would mark a shortcut letter.
    for (QAction* action : button->menu()->actions()) titles << action->text();
    ASSERT_EQ(titles.size(), 16);
    EXPECT_FALSE(titles.contains(QStringLiteral("People")));
    EXPECT_EQ(titles.front(), QStringLiteral("Companies && organizations"));

    button->menu()->actions().at(1)->trigger();  // Places
    // The new category is kept as a term for the session, with the entity's text, and the popover
    // closes once.
    ASSERT_EQ(f.harness.model->sessionTerms().size(), 1u);
    EXPECT_EQ(f.harness.model->sessionTerms()[0].text, u"Anna Berg");
    EXPECT_EQ(f.harness.model->sessionTerms()[0].category, EntityCategory::location);
    EXPECT_EQ(f.closed, 1);
}

TEST(HighlightPopoverTest, AlwaysAndNeverSaveToSettingsAndClose) {
    struct Case {
        EntityFixture fixture;
        QString title;
        std::vector<std::u16string> always;
        std::vector<std::u16string> never;
    };
    // Always trims the text before saving it. Text that is blank after trimming saves nothing, yet
    // the popover still closes. Never works on the variants, where "ANNA" is dropped as a repeat
    // of "Anna".
    const Case cases[] = {
        {{u" Anna Berg\n", EntityCategory::person}, QStringLiteral("Always Mask This Term"), {u"Anna Berg"}, {}},
        {{u"  \n", EntityCategory::person}, QStringLiteral("Always Mask This Term"), {}, {}},
        {{u"Anna", EntityCategory::person, 0.95, 3, {u"Anna", u"ANNA", u"Anne"}}, QStringLiteral("Never Mask This Term"),
         {}, {u"Anna", u"Anne"}},
    };
    for (const Case& c : cases) {
        // A new fixture for each case, so the settings and the close count start afresh.
        PopoverFixture f({c.fixture});
        PopoverAction* action = f.action(c.title);
        ASSERT_TRUE(action);
        QTest::mouseClick(action, Qt::LeftButton);
        std::vector<std::u16string> always;
        for (const CustomTerm& term : f.harness.model->settings().options().alwaysMask) {
            always.push_back(term.text);
            EXPECT_EQ(term.category, c.fixture.category);
        }
        EXPECT_EQ(always, c.always) << c.title.toStdString();
        EXPECT_EQ(f.harness.model->settings().options().neverMask, c.never);
        EXPECT_EQ(f.closed, 1);
    }

    // Qt shows a tooltip that looks like markup as rich text. The term here contains tags, and the
    // expected value goes through PlainText::toolTip as well, so that it is compared in the same
    // protected form.
    PopoverFixture f({{u"Anna <b>Berg</b>"}});
    EXPECT_EQ(f.action(QStringLiteral("Always Mask This Term"))->toolTip(),
              PlainText::toolTip(QStringLiteral("Saves \u201cAnna <b>Berg</b>\u201d in Settings, so it is masked in "
                                                "every file from now on.")));
    EXPECT_EQ(f.action(QStringLiteral("Never Mask This Term"))->toolTip(),
              PlainText::toolTip(
                  QStringLiteral("Saves \u201cAnna <b>Berg</b>\u201d in Settings, so it is never masked again.")));
}

TEST(PopoverActionTest, LightsOnlyWhileThePointerIsInsideAndTakesClicksInItsEmptyPart) {
    int runs = 0;
    PopoverAction action(QStringLiteral("As People"), "person", [&] { ++runs; });
    action.resize(280, action.sizeHint().height());
    action.show();
    // A point close to the right edge, beyond the short title. The same point serves for the
    // colour checks and the click, to show that the whole width of the row reacts.
    const QPoint trailing(action.width() - 4, action.height() / 2);
    const QColor before = picture(action).pixelColor(trailing);

    QEnterEvent enter{QPointF(trailing), QPointF(trailing), QPointF(action.mapToGlobal(trailing))};
    QApplication::sendEvent(&action, &enter);
    EXPECT_TRUE(action.hovering());
    // The hover colour must differ by more than a tolerance of 2, so that a rounding difference in
    // drawing does not pass as a highlight. After the pointer leaves, the tolerance is 0: the old
    // colour has to come back exactly.
    EXPECT_FALSE(near(picture(action).pixelColor(trailing), before, 2));

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&action, &leave);
    EXPECT_FALSE(action.hovering());
    EXPECT_TRUE(near(picture(action).pixelColor(trailing), before, 0));

    QTest::mouseClick(&action, Qt::LeftButton, {}, trailing);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(action.accessibleName(), QStringLiteral("As People"));
}

TEST(MaskSelectionTest, AsOtherAddsASessionTermClosesAndRescans) {
    DesktopHarness harness;
    harness.model->add({harness.file("letter.txt", "Dear Carol,\nAlice wrote.")});
    const auto item = harness.model->files().front();
    ASSERT_TRUE(harness.pump([&] { return isReady(*item); }));
    harness.settle();
    // The starting point: the scan finds Alice but not Carol, so Carol can turn up later only
    // through the added term.
    ASSERT_EQ(entityTexts(*item), std::vector<std::u16string>{u"Alice"});

    int closed = 0;
    MaskSelectionView view(*harness.model, u"Carol", [&] { ++closed; });
    view.show();
    QStringList rows;
    for (PopoverAction* action : view.findChildren<PopoverAction*>()) rows << action->text();
    // These texts have a single ampersand, unlike the menu titles of the highlight popover. The
    // list is compared in order, so a moved, missing or extra row fails.
    EXPECT_EQ(rows, (QStringList{"As People", "As Companies & organizations", "As Places",
                                 "As Street addresses & postcodes", "As Business addresses",
                                 "As Other account & reference numbers", "As Other"}));

    // The exact match matters here, as another row's title also starts with "As Other".
    QTest::mouseClick(childWithText<PopoverAction>(view, QStringLiteral("As Other")), Qt::LeftButton);
    EXPECT_EQ(closed, 1);
    ASSERT_EQ(harness.model->sessionTerms().size(), 1u);
    EXPECT_EQ(harness.model->sessionTerms()[0], (CustomTerm{u"Carol", EntityCategory::custom}));
    // With the box unticked, nothing may reach the saved settings.
    EXPECT_TRUE(harness.model->settings().options().alwaysMask.empty());
    // The rescan runs in the background, so the test waits until the new entity appears instead of
    // checking at once.
    ASSERT_TRUE(harness.pump([&] {
        const auto texts = entityTexts(*item);
        return std::find(texts.begin(), texts.end(), u"Carol") != texts.end();
    }));

    // Ticked, the term goes to the settings instead; a new popover starts unticked.
    MaskSelectionView remembering(*harness.model, u"Dana", [&] { ++closed; });
    auto* box = remembering.findChild<QCheckBox*>();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), QStringLiteral("Always mask in future files"));
    box->setChecked(true);
    // Calls the choice directly instead of clicking a row; the box has to be ticked beforehand, as
    // it decides where the term goes.
    remembering.chooseCategory(EntityCategory::person);
    EXPECT_EQ(harness.model->settings().options().alwaysMask,
              (std::vector<CustomTerm>{{u"Dana", EntityCategory::person}}));
    // Still the one term from Carol: Dana went to the settings and not to the session as well.
    EXPECT_EQ(harness.model->sessionTerms().size(), 1u);
    MaskSelectionView again(*harness.model, u"Dana", [] {});
    EXPECT_FALSE(again.findChild<QCheckBox*>()->isChecked());
    harness.settle();
}

TEST(AddTermViewTest, ReturnAddsTheTrimmedTermAndBlankTextKeepsTheFormOpen) {
    DesktopHarness harness;
    int done = 0;
    AddTermView view(*harness.model, [&] { ++done; });
    view.show();
    auto* field = view.findChild<QLineEdit*>();
    auto* mask = childWithText<QPushButton>(view, QStringLiteral("Mask"));
    ASSERT_TRUE(field && mask);
    EXPECT_EQ(field->placeholderText(), QStringLiteral("Name, number or phrase"));
    EXPECT_EQ(view.findChild<QComboBox*>()->currentText(), QStringLiteral("People"));

    // Spaces and a tab are blank once trimmed. The button stays disabled, and Return must neither
    // add a term nor call the callback.
    QTest::keyClicks(field, QStringLiteral("  \t "));
    EXPECT_FALSE(mask->isEnabled());
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(done, 0);
    EXPECT_TRUE(harness.model->sessionTerms().empty());

    // The category was not touched, so the term gets the default, People, and loses its outer
    // spaces.
    field->setText(QStringLiteral(" Anna "));
    EXPECT_TRUE(mask->isEnabled());
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(harness.model->sessionTerms(), (std::vector<CustomTerm>{{u"Anna", EntityCategory::person}}));

    // Escape closes without adding; "Other" is the custom category.
    AddTermView other(*harness.model, [&] { ++done; });
    other.show();
    other.findChild<QLineEdit*>()->setText(QStringLiteral("Ref 12"));
    // Escape runs the same callback as a successful add, so done goes up while the number of terms
    // stays at one.
    QTest::keyClick(other.findChild<QLineEdit*>(), Qt::Key_Escape);
    EXPECT_EQ(done, 2);
    EXPECT_EQ(harness.model->sessionTerms().size(), 1u);
    auto* category = other.findChild<QComboBox*>();
    // findText matches the whole text by default, so a longer category name that starts with
    // "Other" is not picked.
    category->setCurrentIndex(category->findText(QStringLiteral("Other")));
    // The test owns the form, so it is still there after Escape with "Ref 12" in its field, and
    // the button can add that term.
    QTest::mouseClick(childWithText<QPushButton>(other, QStringLiteral("Mask")), Qt::LeftButton);
    EXPECT_EQ(done, 3);
    EXPECT_EQ(harness.model->sessionTerms().back(), (CustomTerm{u"Ref 12", EntityCategory::custom}));
    harness.settle();
}

}  // namespace
}  // namespace tarnwick::testing
