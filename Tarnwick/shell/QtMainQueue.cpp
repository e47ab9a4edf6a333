#include "Tarnwick/shell/QtMainQueue.hpp"

#include <mutex>

#include <QMetaObject>

namespace tarnwick {

// Wake-ups arrive on any thread and may race the queue's end; the relay is the one place both
// meet, under its lock.
struct QtMainQueue::Relay {
    std::mutex mutex;
    QObject* receiver = nullptr;
    MainQueue* queue = nullptr;
};

QtMainQueue::QtMainQueue()
    : timers_(TimerQueue::serial("tarnwick.main-timers")),
      queue_(std::make_unique<MainQueue>(*timers_)),
      receiver_(std::make_unique<QObject>()),
      relay_(std::make_shared<Relay>()) {
    relay_->receiver = receiver_.get();
    relay_->queue = queue_.get();
    queue_->setWakeUp([relay = relay_] {
        std::lock_guard guard(relay->mutex);
        if (!relay->receiver) return;
        QMetaObject::invokeMethod(relay->receiver, [relay] {
            MainQueue* queue = nullptr;
            {
                std::lock_guard inner(relay->mutex);
                queue = relay->queue;
            }
            // On the GUI thread, which alone clears the pointer, so it stays valid here.
            if (queue) queue->drain();
        }, Qt::QueuedConnection);
    });
}

QtMainQueue::~QtMainQueue() {
    {
        std::lock_guard guard(relay_->mutex);
        relay_->receiver = nullptr;
        relay_->queue = nullptr;
    }
    queue_->setWakeUp({});
    receiver_.reset();
    // Delayed tasks still waiting hold only a weak hold on the queue's state.
    queue_.reset();
    timers_.reset();
}

}  // namespace tarnwick
