#pragma once
// Change notification for the application's state: observers hear which field changed.

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace tarnwick {

template <typename Field>
class Observers {
public:
    using Observer = std::function<void(Field)>;

    // Returns a number for `forget`.
    std::uint64_t observe(Observer observer) {
        entries_.push_back({++lastID_, std::move(observer)});
        return lastID_;
    }
    void forget(std::uint64_t id) {
        std::erase_if(entries_, [id](const Entry& e) { return e.id == id; });
    }
    // Observers added or forgotten by an observer take effect from the next change.
    void notify(Field field) const {
        const std::vector<Entry> entries = entries_;
        for (const Entry& e : entries) e.observer(field);
    }

private:
    struct Entry {
        std::uint64_t id;
        Observer observer;
    };
    std::vector<Entry> entries_;
    std::uint64_t lastID_ = 0;
};

}  // namespace tarnwick
