#pragma once
// Carries a caller's cancellation into work that has no parameter for it, such as a format's open:
// whoever opens a file sets a scope on its thread, and slow work inside (text recognition) asks it.

#include <functional>

namespace tarnwick {

class CancellationScope {
public:
    // `cancelled` answers true once the work is to stop; an empty test never does.
    explicit CancellationScope(std::function<bool()> cancelled);
    // Restores the scope that was current before, so scopes nest.
    ~CancellationScope();
    CancellationScope(const CancellationScope&) = delete;
    CancellationScope& operator=(const CancellationScope&) = delete;

    // The innermost scope's answer on this thread; false without a scope.
    static bool isCancelled();
    // Throws CancellationError when isCancelled().
    static void checkCancellation();
    // The innermost scope's test on this thread (empty without one), for handing to another thread.
    static std::function<bool()> current();

private:
    std::function<bool()> cancelled_;
    CancellationScope* outer_;
};

}  // namespace tarnwick
