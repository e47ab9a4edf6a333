/*
 * Ties one registration in an observer list to an object's lifetime. The watch keeps a bare
 * pointer to the list, so the list must outlive it unless the watch is reset first.
 */
#pragma once
// Hears an `Observers` list for as long as the watch lives; views keep one per thing they follow.

#include <cstdint>
#include <functional>
#include <utility>

#include "app/Observers.hpp"

namespace tarnwick {

template <typename Field>
class ModelWatch {
public:
    ModelWatch() = default;
    ModelWatch(Observers<Field>& observers, std::function<void(Field)> changed)
        : observers_(&observers), id_(observers.observe(std::move(changed))) {}
    ~ModelWatch() { reset(); }
    ModelWatch(ModelWatch&& other) noexcept { *this = std::move(other); }
    ModelWatch& operator=(ModelWatch&& other) noexcept {
        if (this != &other) {
            // The old registration goes first; once its id is overwritten, nothing here could
            // forget it.
            reset();
            // The source is left without a list, so its destructor does not forget the id now held
            // here.
            observers_ = std::exchange(other.observers_, nullptr);
            id_ = std::exchange(other.id_, 0);
        }
        return *this;
    }
    ModelWatch(const ModelWatch&) = delete;
    ModelWatch& operator=(const ModelWatch&) = delete;

    void reset() {
        if (observers_) observers_->forget(id_);
        observers_ = nullptr;
        id_ = 0;
    }

private:
    Observers<Field>* observers_ = nullptr;
    std::uint64_t id_ = 0;
};

}  // namespace tarnwick
