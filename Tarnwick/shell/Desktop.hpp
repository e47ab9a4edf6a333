#pragma once
// What every view of the desktop application is given: the one model, the main queue that
// background work reports to, and the threads that background work runs on.

#include "app/AppModel.hpp"
#include "app/MainQueue.hpp"

namespace tarnwick {

struct Desktop {
    AppModel& model;
    MainQueue& queue;
    // Ends before the queue: its destruction waits for every job.
    BackgroundJobs& jobs;
};

}  // namespace tarnwick
