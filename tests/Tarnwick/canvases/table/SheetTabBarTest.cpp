/*
 * Checks that SheetTabBar sizes and places its buttons, keeps them while the names stay the same,
 * and scrolls a selected tab into view.
 */
#include <gtest/gtest.h>

#include <QScrollArea>
#include <QTest>

#include "Tarnwick/canvases/table/SheetTabBar.hpp"
#include "Tarnwick/shell/PlainText.hpp"
#include "tests/Tarnwick/DesktopTestSupport.hpp"

namespace tarnwick::testing {
namespace {

TEST(SheetTabBarTest, SameNamesKeepTheButtonsAndLongNamesStopAt220Points) {
    SheetTabBar bar;
    bar.resize(600, SheetTabBar::barHeight);
    bar.show();
    const QString longName = QStringLiteral("Quarterly figures for every branch of the company, revised after the audit");
    bar.setNames({longName, QStringLiteral("B")});
    ASSERT_EQ(bar.buttons().size(), 2u);
    // The long name is cut off at 220 and the one-letter name gets 44. With 8 before the first
    // button and 4 between them, the second starts at 8 + 220 + 4 = 232.
    EXPECT_EQ(bar.buttons()[0]->width(), 220);
    EXPECT_EQ(bar.buttons()[1]->width(), 44);
    EXPECT_EQ(bar.buttons()[0]->x(), 8);
    EXPECT_EQ(bar.buttons()[1]->x(), 8 + 220 + 4);
    EXPECT_EQ(bar.buttons()[0]->toolTip(), PlainText::toolTip(longName));

    std::vector<int> chosen;
    bar.onSelect = [&](int index) { chosen.push_back(index); };
    QTest::mouseClick(bar.buttons()[1], Qt::LeftButton);
    EXPECT_EQ(chosen, std::vector<int>{1});
    // The copied pointers show identity: equal names must leave the very same buttons with their
    // checked state, while a changed name builds new ones with none checked.
    const auto kept = bar.buttons();
    bar.setNames({longName, QStringLiteral("B")});
    EXPECT_EQ(bar.buttons(), kept);
    EXPECT_TRUE(bar.buttons()[1]->isChecked());

    bar.setNames({QStringLiteral("A"), QStringLiteral("B")});
    EXPECT_NE(bar.buttons()[0], kept[0]);
    EXPECT_FALSE(bar.buttons()[0]->isChecked());
    EXPECT_FALSE(bar.buttons()[1]->isChecked());
}

TEST(SheetTabBarTest, SelectingATabOutOfSightScrollsItIn) {
    SheetTabBar bar;
    bar.resize(300, SheetTabBar::barHeight);
    bar.show();
    QStringList names;
    for (int i = 1; i <= 30; ++i) names.push_back(QStringLiteral("Sheet number %1").arg(i));
    bar.setNames(names);
    auto* scroll = bar.findChild<QScrollArea*>();
    ASSERT_TRUE(scroll);
    EXPECT_GT(scroll->widget()->width(), 300);
    bar.select(29);
    // A button's geometry is relative to the scrolled widget, so adding that widget's position
    // gives viewport coordinates.
    const QRect shown = bar.buttons()[29]->geometry().translated(scroll->widget()->pos());
    EXPECT_TRUE(scroll->viewport()->rect().contains(shown));
    EXPECT_TRUE(bar.buttons()[29]->isChecked());
}

}  // namespace
}  // namespace tarnwick::testing
