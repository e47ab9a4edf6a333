/*
 * Exercises a controller that keeps one popover open at a time, a sizing helper that resolves a
 * proposed length against a minimum and an ideal, and a progress helper that turns fractions into
 * whole percents. The popover cases use a fake that reports its closing straight back to its
 * owner. The sizing and progress cases are input and result pairs, with NaN, infinity and
 * out-of-range values among them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/CanvasPopovers.hpp"
#include "app/LayoutMetrics.hpp"

using namespace tarnwick;

namespace {

// Calls didClose from inside performClose, so the controller is re-entered while its own close or
// show call is still running.
struct FakePopover final : Popover {
    explicit FakePopover(CanvasPopovers& owner) : owner(owner) {}
    void performClose() override {
        ++closes;
        owner.didClose(this);
    }
    CanvasPopovers& owner;
    int closes = 0;
};

}  // namespace

TEST(CanvasPopovers, KeepsOnePopoverAtATime) {
    CanvasPopovers popovers;
    auto first = std::make_shared<FakePopover>(popovers);
    auto second = std::make_shared<FakePopover>(popovers);
    popovers.show(first);
    popovers.show(second);  // showing another closes the first
    EXPECT_EQ(first->closes, 1);
    EXPECT_EQ(popovers.current(), second);
    popovers.didClose(first.get());  // a late report about the replaced one changes nothing
    EXPECT_EQ(popovers.current(), second);
    popovers.didClose(second.get());
    EXPECT_FALSE(popovers.current());
    popovers.close();  // nothing open: nothing happens
    EXPECT_EQ(second->closes, 0);

    popovers.show(first);
    const auto closeAction = popovers.closeAction();
    closeAction();
    // One close came from being replaced by second, the other from the action.
    EXPECT_EQ(first->closes, 2);
    EXPECT_FALSE(popovers.current());
}

TEST(CanvasPopovers, ACloseActionOutlivingTheControllerDoesNothing) {
    std::function<void()> closeAction;
    {
        CanvasPopovers popovers;
        // The action is kept beyond this scope, so it runs when the controller it came from is
        // already destroyed.
        closeAction = popovers.closeAction();
    }
    closeAction();
}

TEST(StableSize, ResolvesProposalsMinimumsAndIdeals) {
    const double infinity = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(StableSize::resolve(std::nullopt, 0, 640), 640);
    EXPECT_EQ(StableSize::resolve(300.0, 0, 640), 300);
    EXPECT_EQ(StableSize::resolve(infinity, 0, 640), infinity);
    // The negative minimum does not let a negative size through: the result stops at 0.
    EXPECT_EQ(StableSize::resolve(-5.0, -10, 640), 0);
    // A NaN proposal counts as no proposal and falls back to the ideal.
    EXPECT_EQ(StableSize::resolve(nan, 0, 640), 640);
    EXPECT_EQ(StableSize::resolve(100.0, 200, 240), 200);
    // An infinite proposal is passed on, but an infinite ideal is not used as a fallback, so the
    // minimum wins.
    EXPECT_EQ(StableSize::resolve(std::nullopt, 260, infinity), 260);
    EXPECT_EQ(StableSize::resolve(std::nullopt, nan, nan), 0);
    // 10.25 points at scale 2 are 20.5 pixels, which round to 21, and 21 / 2 is 10.5.
    EXPECT_EQ(StableSize::pixelAligned(10.25, 2), 10.5);
    // A scale of 0 leaves the value as it is.
    EXPECT_EQ(StableSize::pixelAligned(10.25, 0), 10.25);
    EXPECT_EQ(StableSize::pixelAligned(-10.25, 2), -10.5);  // halves away from zero
    EXPECT_EQ(StableSize::pixelAligned(infinity, 2), infinity);
}

TEST(ProgressSteps, WholePercentsPublishedOnlyWhenTheyChange) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double progress;
        int percent;
    };
    // 0.29, 0.57 and 0.58 times 100 fall just below the whole number in binary.
    const std::vector<Case> cases{{nan, 0}, {-1, 0}, {0, 0},     {0.004, 0}, {0.29, 29}, {0.57, 57},
                                  {0.58, 58}, {0.426, 42}, {0.999, 99}, {1, 100}, {1.7, 100}};
    for (const Case& c : cases) {
        EXPECT_EQ(ProgressSteps::percent(c.progress), c.percent) << c.progress;
        EXPECT_EQ(ProgressSteps::quantize(c.progress), c.percent / 100.0) << c.progress;
    }
    for (int p = 0; p <= 100; ++p) EXPECT_EQ(ProgressSteps::percent(p / 100.0), p);
    EXPECT_EQ(ProgressSteps::next(0.421, 42), std::nullopt);
    EXPECT_EQ(ProgressSteps::next(0.429, 42), std::nullopt);
    EXPECT_EQ(ProgressSteps::next(0.43, 42), 43);
    // With nothing published yet, even NaN yields a first value.
    EXPECT_EQ(ProgressSteps::next(nan, std::nullopt), 0);
}
