/*
 * Fixes how highlights, tooltips and text roles look, and how a flash plays out over time. A mark
 * and the current state give a look, and the look gives a fill and text attributes; the first two
 * tests take these steps in turn, so a failure shows which one moved. The flash test drives a
 * manual timer queue and a main queue by hand, so its timings don't depend on real time.
 */
#include <gtest/gtest.h>

#include "app/CanvasLooks.hpp"

using namespace tarnwick;

namespace {

// Only the entity and the confidence vary; the ids and span are fillers that the look does not
// depend on.
HighlightMark mark(std::u16string entity, bool lowConfidence) { return HighlightMark{1, std::move(entity), 1, Span{0, 3}, lowConfidence}; }

}  // namespace

TEST(HighlightLook, FollowsDecisionsConfidenceAndFocus) {
    HighlightState state;
    state.excluded = {u"kept"};
    state.hoveredEntityID = u"hovered";
    state.selectedEntityID = u"selected";
    struct Case {
        std::u16string entity;
        bool lowConfidence;
        HighlightLook look;
    };
    // The second value of a look is its focus, set by hovering or selecting. It leaves the style
    // alone: a selected, low-confidence mark is still unsure.
    const std::vector<Case> cases{
        {u"other", false, {HighlightStyle::masked, false}},
        {u"other", true, {HighlightStyle::unsure, false}},
        {u"kept", true, {HighlightStyle::kept, false}},  // kept wins over low confidence
        {u"hovered", false, {HighlightStyle::masked, true}},
        {u"selected", true, {HighlightStyle::unsure, true}},
    };
    for (const Case& c : cases) EXPECT_EQ(HighlightLook::of(mark(c.entity, c.lowConfidence), state), c.look);
}

TEST(HighlightLook, ColoursAndTextAttributesPerLook) {
    using C = ColorToken;
    struct Case {
        HighlightLook look;
        std::optional<C> fill;
        TextAttributes text;
    };
    // Focus changes only the fill. The dotted underline stays on a focused unsure mark, which
    // otherwise would look the same as a focused masked one. Kept text has no colour of its own
    // and gets a fill only in focus.
    const std::vector<Case> cases{
        {{HighlightStyle::masked, false}, C::maskedFill, {C::maskedFill, C::ink, UnderlineStyle::none, std::nullopt}},
        {{HighlightStyle::masked, true}, C::emphasisFill, {C::emphasisFill, C::ink, UnderlineStyle::none, std::nullopt}},
        {{HighlightStyle::unsure, false}, C::unsureFill, {C::unsureFill, C::ink, UnderlineStyle::dotted, C::ink}},
        {{HighlightStyle::unsure, true}, C::emphasisFill, {C::emphasisFill, C::ink, UnderlineStyle::dotted, C::ink}},
        {{HighlightStyle::kept, false}, std::nullopt, {std::nullopt, std::nullopt, UnderlineStyle::dashed, C::tertiaryLabel}},
        {{HighlightStyle::kept, true}, C::quaternaryLabel,
         {C::quaternaryLabel, std::nullopt, UnderlineStyle::dashed, C::tertiaryLabel}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.look.fillColor(), c.fill);
        EXPECT_EQ(c.look.textAttributes(), c.text);
    }
    EXPECT_EQ(colorValue(C::ink), (Rgb{23, 24, 28}));
    EXPECT_EQ(colorValue(C::maskedFill), (Rgb{255, 226, 122}));
    EXPECT_EQ(colorValue(C::unsureFill), (Rgb{232, 196, 64}));
    EXPECT_EQ(colorValue(C::emphasisFill), (Rgb{255, 197, 61}));
    EXPECT_EQ(colorValue(C::placeholder), (Rgb{30, 49, 112}));
    // Passing true selects a second set of values in which the contrast flips: the text goes from
    // dark to light and the chip from light to dark.
    EXPECT_EQ(colorValue(C::placeholder, true), (Rgb{185, 197, 240}));
    EXPECT_EQ(colorValue(C::placeholderChip), (Rgb{228, 232, 244}));
    EXPECT_EQ(colorValue(C::placeholderChip, true), (Rgb{39, 48, 79}));
    // This token has no fixed value, so callers must handle an empty result.
    EXPECT_FALSE(colorValue(C::tertiaryLabel));
}

TEST(HighlightTooltip, TextsAreExact) {
    Entity person;
    person.category = EntityCategory::person;
    // The qualifier is needed because the new variable already hides the function of the same name
    // inside its own initialiser.
    const std::string title(tarnwick::title(EntityCategory::person));
    EXPECT_EQ(highlightTooltip(&person, u"[PERSON_1]", HighlightStyle::masked),
              title + ": will become [PERSON_1]. Click to change.");
    EXPECT_EQ(highlightTooltip(&person, u"[PERSON_1]", HighlightStyle::unsure),
              title + ": Tarnwick is less sure. Will become [PERSON_1]. Click to change.");
    EXPECT_EQ(highlightTooltip(&person, u"[PERSON_1]", HighlightStyle::kept), title + ": kept as is. Click to change.");
    // Without an entity and a placeholder the text falls back to general wording instead of
    // failing on the null pointer.
    EXPECT_EQ(highlightTooltip(nullptr, std::nullopt, HighlightStyle::masked),
              "Detected: will become a placeholder. Click to change.");
    // The expectations above are built from this title, so its wording is pinned separately.
    EXPECT_EQ(title, "People");
}

TEST(RoleStyle, SetsEachRoleOfCanvasText) {
    using Role = CanvasText::Role;
    const RoleStyle heading = roleStyle(Role::heading);
    EXPECT_EQ(heading.fontSize, 11);
    EXPECT_EQ(heading.weight, FontWeight::semibold);
    EXPECT_EQ(heading.color, ColorToken::secondaryLabel);
    EXPECT_EQ(heading.spacingBefore, 22);
    EXPECT_EQ(heading.spacingAfter, 8);
    EXPECT_EQ(heading.kerning, 0.6);
    EXPECT_EQ(roleStyle(Role::fieldLabel).fontSize, 12.5);
    EXPECT_EQ(roleStyle(Role::fieldLabel).weight, FontWeight::medium);
    EXPECT_EQ(roleStyle(Role::divider).spacingAfter, 14);
    const RoleStyle row = roleStyle(Role::tableRow);
    // Twelve stops 160 apart: the first is at 160 and the last at 12 * 160 = 1920.
    ASSERT_EQ(row.tabStops.size(), 12u);
    EXPECT_EQ(row.tabStops.front(), 160);
    EXPECT_EQ(row.tabStops.back(), 1920);
    for (Role r : {Role::heading, Role::paragraph, Role::fieldLabel, Role::fieldValue, Role::divider, Role::tableRow}) {
        EXPECT_EQ(roleStyle(r).lineHeightMultiple, 1.2);
        EXPECT_EQ(roleStyle(r).kerning.has_value(), r == Role::heading);
    }
}

TEST(Flasher, ANewerFlashSilencesTheRestOfAnOlderOne) {
    ManualTimerQueue timers;
    MainQueue queue(timers);
    std::vector<std::pair<double, std::string>> seen;
    // Moves the clock in steps of 0.01 and drains after each, so callbacks see a time close to
    // when they were due. The small margin absorbs rounding in the repeated sums, which could
    // otherwise cause one step too many.
    auto run = [&](double until) {
        while (timers.now() < until - 1e-9) {
            timers.advance(0.01);
            queue.drain();
        }
    };
    {
        Flasher flasher(queue);
        timers.advance(0);
        flasher.flash([&](bool on) { seen.emplace_back(timers.now(), std::string("first ") + (on ? "on" : "off")); });
        timers.advance(0);
        queue.drain();
        run(0.3);
        // By the rhythm of the second flash, the first would have gone on again at 0.4 and off at
        // 0.6. Starting a new one at 0.3 drops both, which leaves six entries, not eight.
        flasher.flash([&](bool on) { seen.emplace_back(timers.now(), std::string("second ") + (on ? "on" : "off")); });
        timers.advance(0);
        queue.drain();
        run(1.0);
        ASSERT_EQ(seen.size(), 6u);
        const std::vector<std::string> order{"first on", "first off", "second on", "second off", "second on", "second off"};
        const std::vector<double> at{0, 0.2, 0.3, 0.5, 0.7, 0.9};
        for (std::size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].second, order[i]);
            EXPECT_NEAR(seen[i].first, at[i], 0.011);  // drained every 0.01 s
        }
        // Nothing is drained before the flasher is destroyed, so all its steps are still pending
        // then. The callback would add a seventh entry if any of them ran.
        flasher.flash([&](bool) { seen.emplace_back(0, "gone"); });
    }
    run(2.0);  // the flasher is gone: its steps do nothing
    EXPECT_EQ(seen.size(), 6u);
}
