/*
 * Filters raw fractions down to changed whole percents, picking the step under the lock and
 * publishing after releasing it.
 */
#include "app/ProgressReporter.hpp"

#include "app/LayoutMetrics.hpp"

namespace tarnwick {

void ProgressReporter::report(double fraction) {
    std::optional<int> step;
    {
        std::lock_guard guard(lock_);
        step = ProgressSteps::next(fraction, published_);
        if (!step) return;
        published_ = step;
    }
    publish_(*step / 100.0);
}

}  // namespace tarnwick
