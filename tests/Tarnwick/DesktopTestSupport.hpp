#pragma once
// Views over the application model of the app tests (fake facade, scratch folder, main queue
// drained by hand), plus helpers for offscreen widgets: pumping events and probing pixels.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QWidget>

#include "Tarnwick/shell/Desktop.hpp"
#include "tests/app/AppModelTestSupport.hpp"

namespace tarnwick::testing {

struct DesktopHarness : ModelHarness {
    // Destroyed before the queue, as in the program.
    BackgroundJobs jobs;
    Desktop desktop{*model, queue, jobs};

    using ModelHarness::ModelHarness;
    ~DesktopHarness() { jobs.joinAll(); }

    // Runs Qt events and the main queue until `condition` holds.
    template <typename Condition>
    bool pump(Condition condition, double seconds = 30) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            queue.drain();
            if (condition()) return true;
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    void pumpFor(double seconds) {
        pump([] { return false; }, seconds);
    }
};

// The widget as drawn, at its device pixel ratio of 1 on the offscreen platform.
inline QImage picture(QWidget& widget) { return widget.grab().toImage(); }

// Whether the colour at `point` is within `tolerance` of `expected` in each channel.
inline bool near(const QColor& actual, const QColor& expected, int tolerance = 12) {
    return std::abs(actual.red() - expected.red()) <= tolerance && std::abs(actual.green() - expected.green()) <= tolerance &&
           std::abs(actual.blue() - expected.blue()) <= tolerance;
}

}  // namespace tarnwick::testing
