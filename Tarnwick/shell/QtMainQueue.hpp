#pragma once
// The application model's main queue, drained by the Qt event loop of the thread that makes it.

#include <memory>

#include <QObject>

#include "app/MainQueue.hpp"
#include "core/document/TimerQueue.hpp"

namespace tarnwick {

class QtMainQueue {
public:
    // On the GUI thread, after the QApplication exists.
    QtMainQueue();
    ~QtMainQueue();
    QtMainQueue(const QtMainQueue&) = delete;
    QtMainQueue& operator=(const QtMainQueue&) = delete;

    MainQueue& queue() { return *queue_; }

private:
    struct Relay;
    std::unique_ptr<TimerQueue> timers_;
    std::unique_ptr<MainQueue> queue_;
    std::unique_ptr<QObject> receiver_;
    std::shared_ptr<Relay> relay_;
};

}  // namespace tarnwick
