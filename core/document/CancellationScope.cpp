/*
 * Keeps a per-thread stack of cancellation tests, linked through the scope objects themselves, so
 * scopes must end on the thread that made them, in reverse order of creation.
 */
#include "core/document/CancellationScope.hpp"

#include <utility>

#include "core/document/DetectorContracts.hpp"

namespace tarnwick {

namespace {
thread_local CancellationScope* innermost = nullptr;
}  // namespace

CancellationScope::CancellationScope(std::function<bool()> cancelled)
    : cancelled_(std::move(cancelled)), outer_(innermost) {
    innermost = this;
}

CancellationScope::~CancellationScope() { innermost = outer_; }

// Outer scopes are not asked, even when the innermost test is empty.
bool CancellationScope::isCancelled() { return innermost && innermost->cancelled_ && innermost->cancelled_(); }

void CancellationScope::checkCancellation() {
    if (isCancelled()) throw CancellationError();
}

std::function<bool()> CancellationScope::current() { return innermost ? innermost->cancelled_ : nullptr; }

}  // namespace tarnwick
