#pragma once
// A scan's progress as the file list shows it: whole percents, each handed on once.

#include <functional>
#include <mutex>
#include <optional>

namespace tarnwick {

class ProgressReporter {
public:
    // `publish` gets the fraction (a whole percent divided by 100) on the reporting thread, never
    // under the reporter's lock.
    explicit ProgressReporter(std::function<void(double)> publish) : publish_(std::move(publish)) {}

    // From any thread, several at once too.
    void report(double fraction);

private:
    std::mutex lock_;
    std::optional<int> published_;
    const std::function<void(double)> publish_;
};

}  // namespace tarnwick
