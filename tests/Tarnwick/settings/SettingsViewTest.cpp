/*
 * Operates the settings window through its widgets and compares the result with the settings
 * store, then changes the store and checks that the widgets follow. Input runs from a field,
 * toggle or button into the store, and the listed rows are rebuilt from there. The fixture helpers
 * bring the terms tab to the front, read rows as text and find remove buttons. After a removal the
 * tests run events before they read the rows again.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "Tarnwick/settings/CategorySettingsView.hpp"
#include "Tarnwick/settings/OutputSettingsView.hpp"
#include "Tarnwick/settings/SettingsView.hpp"
#include "Tarnwick/settings/TermsSettingsView.hpp"
#include "Tarnwick/settings/UpdateSettingsView.hpp"
#include "tests/Tarnwick/DesktopTestSupport.hpp"

namespace tarnwick::testing {
namespace {

// The view is built from the harness and so comes after it. The store is a reference to the
// model's own settings, so a change made through it reaches the same object the view works on.
struct SettingsWindow {
    DesktopHarness harness;
    SettingsView view{harness.desktop};
    SettingsStore& store = harness.model->settings();

    SettingsWindow() { view.show(); }

    // Brings the tab to the front first, because a widget on a hidden page cannot take focus or
    // real clicks.
    TermsSettingsView& terms() {
        view.tabs()->setCurrentWidget(view.terms());
        return *view.terms();
    }
    // Matches the accessible name and gives null if there is none. The helpers below use the
    // result unchecked, so they must be given the header of an existing section.
    FormSection* section(const QString& header) {
        for (auto* found : view.findChildren<FormSection*>())
            if (found->accessibleName() == header) return found;
        return nullptr;
    }
    // The listed rows of a section as "text|category" (category empty for never-mask rows).
    QStringList rows(const QString& header) {
        QStringList shown;
        QVBoxLayout& layout = section(header)->rows();
        for (int i = 0; i < layout.count(); ++i) {
            QWidget* row = layout.itemAt(i)->widget();
            // A layout item may be a spacer or nested layout without a widget, and a widget may
            // lack a "text" label; neither is a term, so both are skipped.
            auto* text = row ? row->findChild<QLabel*>(QStringLiteral("text")) : nullptr;
            if (!text) continue;
            auto* category = row->findChild<QLabel*>(QStringLiteral("category"));
            shown << text->text() + u'|' + (category ? category->text() : QString());
        }
        return shown;
    }
    // Laid out, as before any real click.
    QToolButton* removeButton(const QString& header, const QString& text) {
        // A row that was just built has no final geometry until events run, and a simulated click
        // aims at the middle of the button.
        QApplication::processEvents();
        // The visibility test passes over buttons that are hidden within the window, so the one
        // returned can be clicked.
        for (auto* button : section(header)->findChildren<QToolButton*>())
            if (button->accessibleName() == QStringLiteral("Remove ") + text && button->isVisibleTo(&view)) return button;
        return nullptr;
    }
    // Leaves the text in the field without adding it, so that the caller can choose between Return
    // and the button. Keys go in where the cursor is, so the field should be empty beforehand.
    void typeAlways(const QString& text, const QString& category) {
        TermsSettingsView& tab = terms();
        tab.alwaysCategory()->setCurrentText(category);
        tab.alwaysField()->setFocus();
        QTest::keyClicks(tab.alwaysField(), text);
    }
};

TEST(SettingsViewTest, TabsInOrderAtTheirFixedSize) {
    SettingsWindow window;
    QStringList labels;
    for (int i = 0; i < window.view.tabs()->count(); ++i) labels << window.view.tabs()->tabText(i);
    EXPECT_EQ(labels, (QStringList{"Detection", "Your Terms", "Output", "Updates"}));
    // Fixes the size as well as the order of the tabs, so a page that needs more room must not
    // stretch the window.
    EXPECT_EQ(window.view.size(), QSize(560, 520));
}

TEST(SettingsViewTest, AlwaysMaskTermsAreAddedOnceWhateverTheirCase) {
    SettingsWindow window;
    TermsSettingsView& tab = window.terms();
    EXPECT_EQ(tab.alwaysCategory()->currentText(), "Other");
    QStringList offered;
    for (int i = 0; i < tab.alwaysCategory()->count(); ++i) offered << tab.alwaysCategory()->itemText(i);
    EXPECT_EQ(offered, (QStringList{"Other", "People", "Companies & organizations", "Places",
                                    "Street addresses & postcodes", "Business addresses", "ID, tax & company numbers"}));

    window.typeAlways(QStringLiteral("  Anna Smith \t"), QStringLiteral("People"));
    // Surrounding blanks are trimmed before storing, while the space inside the name is kept.
    QTest::keyClick(tab.alwaysField(), Qt::Key_Return);
    EXPECT_EQ(window.store.options().alwaysMask, (std::vector<CustomTerm>{{u"Anna Smith", EntityCategory::person}}));
    EXPECT_TRUE(tab.alwaysField()->text().isEmpty());
    // Adding clears the text but keeps the chosen category, so several terms of one kind can be
    // entered in a row.
    EXPECT_EQ(tab.alwaysCategory()->currentText(), "People");

    window.typeAlways(QStringLiteral("ANNA SMITH"), QStringLiteral("People"));
    QTest::mouseClick(tab.addAlwaysButton(), Qt::LeftButton);
    // Same letters in another case and the same category make a duplicate: the list stays at one
    // entry, yet the field is emptied as after a successful add.
    EXPECT_EQ(window.store.options().alwaysMask.size(), 1u);
    EXPECT_TRUE(tab.alwaysField()->text().isEmpty());

    // The category is part of what makes a term unique, so the same name under another category
    // becomes a second entry.
    window.typeAlways(QStringLiteral("anna smith"), QStringLiteral("Companies & organizations"));
    QTest::mouseClick(tab.addAlwaysButton(), Qt::LeftButton);
    window.typeAlways(QStringLiteral("Project Kestrel"), QStringLiteral("Other"));
    QTest::keyClick(tab.alwaysField(), Qt::Key_Return);
    EXPECT_EQ(window.rows("Always mask"), (QStringList{"Anna Smith|People", "anna smith|Companies & organizations",
                                                       "Project Kestrel|Other"}));
}

TEST(SettingsViewTest, BlankEntriesKeepAddDisabledAndAreDropped) {
    SettingsWindow window;
    TermsSettingsView& tab = window.terms();
    EXPECT_FALSE(tab.addAlwaysButton()->isEnabled());
    // Space separators other than the plain space count as blanks too.
    // Typed with a keyboard layout that has them.
    tab.alwaysField()->insert(QStringLiteral(" \u00a0\t\u2003"));
    // Confirms that the field kept the four characters (space, no-break space, tab and em space),
    // so the button is off because they are blank and not because the field is empty.
    EXPECT_EQ(tab.alwaysField()->text().size(), 4);
    EXPECT_FALSE(tab.addAlwaysButton()->isEnabled());
    // Return does not go through the disabled button, so the blank text has to be refused
    // separately. It is still cleared away.
    QTest::keyClick(tab.alwaysField(), Qt::Key_Return);
    EXPECT_TRUE(window.store.options().alwaysMask.empty());
    EXPECT_TRUE(tab.alwaysField()->text().isEmpty());
    // One visible character is enough to enable the button, even after a leading blank.
    QTest::keyClicks(tab.alwaysField(), QStringLiteral(" x"));
    EXPECT_TRUE(tab.addAlwaysButton()->isEnabled());

    tab.neverField()->setFocus();
    QTest::keyClicks(tab.neverField(), QStringLiteral("   "));
    EXPECT_FALSE(tab.addNeverButton()->isEnabled());
    QTest::keyClick(tab.neverField(), Qt::Key_Return);
    EXPECT_TRUE(window.store.options().neverMask.empty());
    EXPECT_TRUE(tab.neverField()->text().isEmpty());
}

TEST(SettingsViewTest, RemovingMatchesTermsUpToCaseAndWordsExactly) {
    SettingsWindow window;
    MaskingOptions options;
    // Setting the options as a whole does not merge duplicates, so the list can hold both
    // spellings of one name, which typing them in would not allow.
    options.alwaysMask = {{u"Anna", EntityCategory::person}, {u"Acme", EntityCategory::organization},
                          {u"ANNA", EntityCategory::person}, {u"Anna", EntityCategory::location}};
    options.neverMask = {u"Acme", u"ACME"};
    window.store.setOptions(options);
    window.terms();
    EXPECT_EQ(window.rows("Always mask"),
              (QStringList{"Anna|People", "Acme|Companies & organizations", "ANNA|People", "Anna|Places"}));
    // Removing "ANNA" as a person also takes "Anna" as a person, since case is ignored within a
    // category. "Anna" as a place stays, so four terms become two.
    ASSERT_TRUE(window.removeButton("Always mask", "ANNA"));
    QTest::mouseClick(window.removeButton("Always mask", "ANNA"), Qt::LeftButton);
    EXPECT_EQ(window.store.options().alwaysMask,
              (std::vector<CustomTerm>{{u"Acme", EntityCategory::organization}, {u"Anna", EntityCategory::location}}));
    // The store has already changed at this point; events are run before the visible rows are
    // compared.
    window.harness.pumpFor(0.02);
    EXPECT_EQ(window.rows("Always mask"), (QStringList{"Acme|Companies & organizations", "Anna|Places"}));

    // A never-mask word differing only in case is a duplicate; removal matches the spelling.
    TermsSettingsView& tab = window.terms();
    tab.neverField()->setFocus();
    QTest::keyClicks(tab.neverField(), QStringLiteral("acme"));
    // The typed word matches stored ones apart from case, so nothing is added.
    QTest::mouseClick(tab.addNeverButton(), Qt::LeftButton);
    EXPECT_EQ(window.store.options().neverMask, (std::vector<std::u16string>{u"Acme", u"ACME"}));
    // Here removal is exact: "Acme" goes and "ACME" stays, unlike the terms above, where both
    // spellings went together.
    QTest::mouseClick(window.removeButton("Never mask", "Acme"), Qt::LeftButton);
    EXPECT_EQ(window.store.options().neverMask, std::vector<std::u16string>{u"ACME"});
    window.harness.pumpFor(0.02);
    EXPECT_EQ(window.rows("Never mask"), QStringList{"ACME|"});

    // Terms added elsewhere show at once.
    window.store.addAlways(u"Zed", EntityCategory::custom);
    // Read without running events first, so an added term has to appear during the call itself.
    EXPECT_EQ(window.rows("Always mask"), (QStringList{"Acme|Companies & organizations", "Anna|Places", "Zed|Other"}));
}

TEST(SettingsViewTest, DetectionTogglesFollowTheStore) {
    SettingsWindow window;
    CategorySettingsView& tab = *window.view.detection();
    // One checkbox for each category that can be switched. The custom category has none, so asking
    // for its toggle gives null.
    EXPECT_EQ(tab.findChildren<QCheckBox*>().size(), 16);
    EXPECT_EQ(tab.toggle(EntityCategory::custom), nullptr);
    QCheckBox* email = tab.toggle(EntityCategory::email);
    ASSERT_TRUE(email);
    EXPECT_EQ(email->accessibleName(), "Email addresses");
    EXPECT_TRUE(email->isChecked());
    QTest::mouseClick(email, Qt::LeftButton);
    // The click reaches the store without a separate save step. Custom terms stay enabled, as no
    // toggle could turn them back on.
    EXPECT_FALSE(window.store.options().enabledCategories.contains(EntityCategory::email));
    EXPECT_TRUE(window.store.options().enabledCategories.contains(EntityCategory::custom));
    window.store.setCategory(EntityCategory::email, true);
    // Setting the category in the store checks the box again, so the toggle does not depend on its
    // own clicks.
    EXPECT_TRUE(email->isChecked());
}

TEST(SettingsViewTest, RestoreDefaultsTurnsEveryCategoryOnAndEmptiesTheLists) {
    SettingsWindow window;
    OutputSettingsView& tab = *window.view.output();
    window.view.tabs()->setCurrentWidget(&tab);
    // Clicks near the left edge, on the indicator: the middle of a wide radio button can lie
    // beyond its label, where a click has no effect.
    QTest::mouseClick(tab.blurChoice(), Qt::LeftButton, {}, QPoint(6, tab.blurChoice()->height() / 2));
    QTest::mouseClick(tab.removeMetadataToggle(), Qt::LeftButton);
    EXPECT_EQ(window.store.renderOptions(),
              (RenderOptions{false, RenderOptions::ImageRedactionStyle::blur, true}));
    // Narrows the categories and fills both lists, so that restoring has to undo detection
    // settings as well as the output choices made above.
    MaskingOptions options;
    options.enabledCategories = CategorySet{EntityCategory::person};
    options.alwaysMask = {{u"Anna", EntityCategory::person}};
    options.neverMask = {u"Acme"};
    window.store.setOptions(options);

    QTest::mouseClick(tab.restoreDefaultsButton(), Qt::LeftButton);
    // One button resets two separate sets of options, those for masking and those for rendering,
    // so both are compared with their defaults.
    EXPECT_EQ(window.store.options(), MaskingOptions::defaultOptions());
    EXPECT_EQ(window.store.options().enabledCategories, CategorySet::all());
    EXPECT_EQ(window.store.renderOptions(), RenderOptions{});
    // The controls must follow too, including a toggle on a tab that is not in front.
    EXPECT_TRUE(tab.blackBoxChoice()->isChecked());
    EXPECT_TRUE(tab.removeMetadataToggle()->isChecked());
    EXPECT_TRUE(window.view.detection()->toggle(EntityCategory::person)->isChecked());

    int notified = 0;
    // Watching starts after the first restore. The second finds the defaults already in place and
    // must not notify, which spares observers needless work.
    ModelWatch<SettingsStore::Field> watch(window.store.observers(), [&](SettingsStore::Field) { ++notified; });
    QTest::mouseClick(tab.restoreDefaultsButton(), Qt::LeftButton);
    EXPECT_EQ(notified, 0);
}

TEST(SettingsViewTest, UpdatesTabSaysUpdatesAreNotSetUp) {
    SettingsWindow window;
    UpdateSettingsView& tab = *window.view.updates();
    window.view.tabs()->setCurrentWidget(&tab);
    QStringList texts;
    for (auto* label : tab.findChildren<QLabel*>()) texts << label->text();
    // The tab explains in words why its controls are off.
    EXPECT_TRUE(texts.contains("Updates aren't set up in this build."));
    EXPECT_EQ(tab.automaticToggle()->text(), "Check for updates automatically");
    // Both controls stay visible but disabled, and the box is unchecked so that it does not
    // suggest updates are being looked for.
    EXPECT_FALSE(tab.automaticToggle()->isEnabled());
    EXPECT_FALSE(tab.automaticToggle()->isChecked());
    EXPECT_EQ(tab.checkNowButton()->text(), "Check Now");
    EXPECT_FALSE(tab.checkNowButton()->isEnabled());
}

}  // namespace
}  // namespace tarnwick::testing
