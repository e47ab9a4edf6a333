#pragma once
// Reads the text of a picture (an image file, or a PDF page without a text layer) as lines with
// pixel geometry, in reading order. Every recognition runs on a watchdog thread with a time-out,
// so a recogniser that hangs cannot stall a scan, and the caller's cancellation is honoured while
// it waits.

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/geometry/PageGeometry.hpp"
#include "platform/image/Raster.hpp"

namespace tarnwick {

struct TextRecognition {
    static constexpr double defaultTimeout = 120;

    // What a recogniser is told about its run: whether nobody waits for it any more, and how long
    // it has in all.
    struct Run {
        std::function<bool()> stopRequested;
        double timeout = defaultTimeout;
    };
    // Called on the watchdog's thread with a picture it shares in ownership (a given-up call may
    // run on after its caller is gone). Lines in page pixels, bottom-left origin.
    using Recognizer = std::function<std::vector<GeometricLine>(std::shared_ptr<const Raster>, const Run&)>;

    class Failure : public std::exception {
    public:
        static Failure failed(std::string text);
        static Failure stoppedResponding(double seconds);

        // The text for a failure; "no answer within 120 s" for a time-out (whole seconds, cut).
        const std::string& description() const { return description_; }
        bool timedOut() const { return timedOut_; }
        double seconds() const { return seconds_; }
        const char* what() const noexcept override { return description_.c_str(); }

    private:
        Failure(std::string description, bool timedOut, double seconds)
            : description_(std::move(description)), timedOut_(timedOut), seconds_(seconds) {}
        std::string description_;
        bool timedOut_;
        double seconds_;
    };

    class Status {
    public:
        static Status available() { return Status(true, {}); }
        static Status unavailable(std::string reason) { return Status(false, std::move(reason)); }
        bool isAvailable() const { return available_; }
        const std::string& reason() const { return reason_; }
        friend bool operator==(const Status&, const Status&) = default;

    private:
        Status(bool available, std::string reason) : available_(available), reason_(std::move(reason)) {}
        bool available_;
        std::string reason_;
    };

    double timeout = defaultTimeout;
    Recognizer recognize;

    // Runs the recogniser under the watchdog, stopping when the current CancellationScope says so.
    // Throws Failure or CancellationError and nothing else.
    std::vector<GeometricLine> lines(std::shared_ptr<const Raster> image) const;

    static Recognizer alwaysFailing(std::string reason);
    // Reads a drawn test picture, waiting at most min(timeout, ceiling); never throws.
    static Status selfTest(const Recognizer& recognizer, double timeout, double ceiling);
    // This machine's self-test with the installed recogniser (at most 60 s), run once per process.
    static const Status& status();

    // The upper row first, each row left to right; two lines share a row when their middles are
    // less than half the lower line height apart from the row's first line.
    static std::vector<GeometricLine> readingOrder(std::vector<GeometricLine> lines);
    // "Tarnwick 2026" in black DejaVu Sans at 72 px on a white 900 × 200 picture.
    static std::shared_ptr<const Raster> testImage();
};

}  // namespace tarnwick
