// The cancellation a caller sets on its thread for work that takes no cancellation parameter.

#include "core/document/CancellationScope.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/document/DetectorContracts.hpp"

namespace tarnwick {
namespace {

TEST(CancellationScopeTest, InnermostScopeOfThisThreadAnswers) {
    EXPECT_FALSE(CancellationScope::isCancelled());
    EXPECT_FALSE(CancellationScope::current());
    bool stop = false;
    {
        const CancellationScope outer([&] { return stop; });
        EXPECT_FALSE(CancellationScope::isCancelled());
        stop = true;
        EXPECT_TRUE(CancellationScope::isCancelled());
        EXPECT_THROW(CancellationScope::checkCancellation(), CancellationError);
        {
            const CancellationScope inner(nullptr);
            EXPECT_FALSE(CancellationScope::isCancelled());
            EXPECT_NO_THROW(CancellationScope::checkCancellation());
        }
        EXPECT_TRUE(CancellationScope::isCancelled());
        // Another thread has no scope of its own, but can be handed this one's test.
        const auto test = CancellationScope::current();
        bool elsewhere = true, handed = false;
        std::thread([&] {
            elsewhere = CancellationScope::isCancelled();
            handed = test();
        }).join();
        EXPECT_FALSE(elsewhere);
        EXPECT_TRUE(handed);
    }
    EXPECT_FALSE(CancellationScope::isCancelled());
}

}  // namespace
}  // namespace tarnwick
