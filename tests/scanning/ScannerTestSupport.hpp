/*
 * Scripts what a detector returns, and lets a test hold it mid-call and follow its progress from
 * another thread. A test passes a callable to the detector, which may block on a shared Latch; the
 * test polls the start and end counters through eventually, then calls release to let the call
 * finish. The counters are atomic and the recorded texts sit behind a mutex, so detect may run on
 * several threads at once. The remaining helpers build detections from plain word search and
 * assemble an engine around such detectors.
 */
#pragma once
// Stand-in document detectors and a small rule engine for the scan tests.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/detection/DetectionEngine.hpp"
#include "core/document/DetectorContracts.hpp"
#include "tests/scanning/ScanningTestSupport.hpp"

namespace tarnwick::testing {

// A document detector whose behaviour is a callable; counts its starts and ends, and keeps the
// texts it was given.
class FakeDocumentDetector final : public DocumentDetector {
public:
    using Behaviour = std::function<std::vector<Detection>(std::u16string_view, const DetectionContext&)>;

    FakeDocumentDetector(std::u16string id, CategorySet categories, Behaviour behaviour)
        : id_(std::move(id)), categories_(categories), behaviour_(std::move(behaviour)) {}

    std::u16string_view identifier() const override { return id_; }
    CategorySet categories() const override { return categories_; }
    std::vector<Detection> detect(std::u16string_view text, const DetectionContext& context) const override {
        {
            // The lock covers the recording alone. Held during behaviour_, it would make texts()
            // and parallel detect calls wait for a hanging detector.
            std::lock_guard guard(lock_);
            texts_.emplace_back(text);
        }
        ++starts;
        // Counting in a destructor records the end even when behaviour_ throws, so starts minus
        // ends is the number of calls still running.
        struct End {
            std::atomic<int>& ends;
            ~End() { ++ends; }
        } end{ends};
        return behaviour_(text, context);
    }
    std::vector<std::u16string> texts() const {
        std::lock_guard guard(lock_);
        return texts_;
    }

    mutable std::atomic<int> starts{0};
    mutable std::atomic<int> ends{0};

private:
    std::u16string id_;
    CategorySet categories_;
    Behaviour behaviour_;
    mutable std::mutex lock_;
    mutable std::vector<std::u16string> texts_;
};

// A gate that a hanging detector waits on until the test opens it.
struct Latch {
    std::mutex lock;
    std::condition_variable opened;
    bool open = false;
    void release() {
        {
            std::lock_guard guard(lock);
            open = true;
        }
        opened.notify_all();
    }
    void wait() {
        std::unique_lock guard(lock);
        // The predicate is tested before sleeping, so a release that came first is not missed, and
        // a spurious wake-up goes back to waiting. Nothing sets open back to false, so later waits
        // return at once.
        opened.wait(guard, [&] { return open; });
    }
};

// Waits (at most 10 s) until `done` holds.
inline bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 2000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// Detections of every occurrence of `word` in the text.
inline std::vector<Detection> occurrences(std::u16string_view text, std::u16string_view word, EntityCategory category,
                                          std::u16string_view source) {
    std::vector<Detection> out;
    // Matches do not overlap, since the search resumes behind the last one: "aa" in "aaa" gives
    // one hit at 0. The word must not be empty, or the position would not advance.
    for (auto at = text.find(word); at != std::u16string_view::npos; at = text.find(word, at + word.size()))
        out.push_back(Detection{.span = Span{static_cast<std::int64_t>(at), static_cast<std::int64_t>(word.size())},
                                .text = std::u16string(word),
                                .confidence = 0.85,
                                .source = std::u16string(source),
                                .detail = std::nullopt,
                                .category = category,
                                .strength = DetectionStrength::model});
    return out;
}

// The detectors are shared, so a test can keep its own pointer and read the counters after the
// engine has taken the list.
inline DetectionEngine ruleEngine(std::vector<std::shared_ptr<const DocumentDetector>> documentDetectors = {}) {
    return DetectionEngine(DetectionEngine::standardDetectors(), std::move(documentDetectors));
}

}  // namespace tarnwick::testing
