// Text recognition: the guarded call with its error mapping, time-out and cancellation; the
// reading order; the self-test; and Tesseract itself, its word boxes and its stop.

#include "platform/recognition/TextRecognition.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <thread>

#include "ImageFixtures.hpp"
#include "core/document/CancellationScope.hpp"
#include "core/document/DetectorContracts.hpp"
#include "core/document/Unicode.hpp"
#include "platform/recognition/TesseractRecognizer.hpp"

// Cairo's text drawing leaves fontconfig's caches for the life of the process, and x265 keeps a
// block of its own from the first HEIC encoding on.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\nleak:libx265\n"; }

namespace tarnwick {
namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t threadCount() { return fixtures::processStatus("Threads:"); }

// Waits up to `seconds` for the thread count to fall to `expected`.
bool threadsFallBackTo(std::uint64_t expected, double seconds) {
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < until) {
        if (threadCount() <= expected) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return threadCount() <= expected;
}

// Sleeps in small steps until it is told to stop (or a minute has passed).
TextRecognition::Recognizer stalling() {
    return [](std::shared_ptr<const Raster>, const TextRecognition::Run& run) -> std::vector<GeometricLine> {
        const auto until = Clock::now() + std::chrono::seconds(60);
        while (!run.stopRequested() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return {};
    };
}

TextRecognition::Recognizer returning(std::vector<std::u16string> texts) {
    return [texts](std::shared_ptr<const Raster>, const TextRecognition::Run&) {
        std::vector<GeometricLine> lines;
        for (const auto& text : texts) lines.push_back(GeometricLine{text, PixelRect(0, 0, 10, 10), {}});
        return lines;
    };
}

std::shared_ptr<const Raster> blank() { return std::make_shared<Raster>(4, 4); }

TEST(TextRecognition, FailuresAreMappedAndDescribed) {
    EXPECT_EQ(TextRecognition::Failure::stoppedResponding(2.5).description(), "no answer within 2 s");
    EXPECT_EQ(TextRecognition::Failure::stoppedResponding(120).description(), "no answer within 120 s");
    EXPECT_TRUE(TextRecognition::Failure::stoppedResponding(1).timedOut());
    EXPECT_FALSE(TextRecognition::Failure::failed("x").timedOut());

    struct Case {
        const char* name;
        TextRecognition::Recognizer recognizer;
        std::string description;
    };
    const std::vector<Case> cases = {
        {"own failure unchanged", TextRecognition::alwaysFailing("no language data"), "no language data"},
        {"other error by its text",
         [](std::shared_ptr<const Raster>, const TextRecognition::Run&) -> std::vector<GeometricLine> {
             throw std::runtime_error("out of paper");
         },
         "out of paper"},
    };
    for (const auto& c : cases) {
        try {
            TextRecognition{5, c.recognizer}.lines(blank());
            ADD_FAILURE() << c.name;
        } catch (const TextRecognition::Failure& failure) {
            EXPECT_EQ(failure.description(), c.description) << c.name;
            EXPECT_FALSE(failure.timedOut()) << c.name;
        }
    }
    EXPECT_TRUE(TextRecognition(5, returning({})).lines(blank()).empty());
}

TEST(TextRecognition, StallingRecogniserTimesOutAndItsThreadEnds) {
    const std::uint64_t before = threadCount();
    const auto start = Clock::now();
    try {
        TextRecognition{0.3, stalling()}.lines(blank());
        ADD_FAILURE() << "no time-out";
    } catch (const TextRecognition::Failure& failure) {
        EXPECT_TRUE(failure.timedOut());
        EXPECT_EQ(failure.seconds(), 0.3);
        EXPECT_EQ(failure.description(), "no answer within 0 s");
    }
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 2.0);
    EXPECT_TRUE(threadsFallBackTo(before, 5)) << threadCount() << " threads, " << before << " before";
}

TEST(TextRecognition, CancellationOfTheCallerEndsTheWait) {
    std::atomic<bool> cancel{false};
    CancellationScope scope([&] { return cancel.load(); });
    std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancel = true;
    }).detach();
    EXPECT_THROW(TextRecognition(30, stalling()).lines(blank()), CancellationError);
}

GeometricLine at(double x, double y, double height, std::u16string text) {
    return GeometricLine{std::move(text), PixelRect(x, y, 100, height), {}};
}

std::vector<std::u16string> texts(const std::vector<GeometricLine>& lines) {
    std::vector<std::u16string> out;
    for (const auto& line : lines) out.push_back(line.text);
    return out;
}

TEST(TextRecognition, ReadingOrderGoesRowByRowFromTheTop) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<GeometricLine> lines;
        std::vector<std::u16string> expected;
    };
    const std::vector<Case> cases = {
        {"left one slightly lower stays first", {at(300, 500, 20, u"right"), at(10, 495, 20, u"left")}, {u"left", u"right"}},
        {"upper line first whatever x", {at(10, 400, 20, u"lower"), at(300, 500, 20, u"upper")}, {u"upper", u"lower"}},
        // Each neighbour is on the row of the next, but the ends are not: a pairwise test would
        // not even be an ordering. The sweep starts a new row where the first line is left behind.
        {"drifting rows",
         {at(300, 100, 20, u"c"), at(200, 108, 20, u"b"), at(100, 116, 20, u"a"), at(0, 92, 20, u"d")},
         {u"a", u"b", u"d", u"c"}},
        {"not-a-number last, in given order",
         {GeometricLine{u"nan1", PixelRect(0, nan, 10, 10), {}}, at(0, 10, 20, u"low"),
          GeometricLine{u"nan2", PixelRect(0, nan, 10, 10), {}}, at(0, 900, 20, u"high")},
         {u"high", u"low", u"nan1", u"nan2"}},
    };
    for (const auto& c : cases) EXPECT_EQ(texts(TextRecognition::readingOrder(c.lines)), c.expected) << c.name;
}

TEST(TextRecognition, SelfTestNeedsTheYearOrTheWord) {
    struct Case {
        std::vector<std::u16string> lines;
        TextRecognition::Status expected;
    };
    const std::vector<Case> cases = {
        {{u"Tamwlck 2026"}, TextRecognition::Status::available()},
        {{u"TARNWICK", u"2O26"}, TextRecognition::Status::available()},
        {{u"Tamwick", u"2O26"}, TextRecognition::Status::unavailable("recognised \u201CTamwick 2O26\u201D instead of the test text")},
    };
    for (const auto& c : cases) EXPECT_EQ(TextRecognition::selfTest(returning(c.lines), 5, 60), c.expected);
    EXPECT_EQ(TextRecognition::selfTest(TextRecognition::alwaysFailing("broken"), 5, 60),
              TextRecognition::Status::unavailable("broken"));
    // The ceiling bounds the wait.
    EXPECT_EQ(TextRecognition::selfTest(stalling(), 120, 0.2),
              TextRecognition::Status::unavailable("no answer within 0 s"));
}

TEST(TesseractRecognition, SelfTestPassesAndFailsWithAReasonWithoutData) {
    EXPECT_EQ(TextRecognition::selfTest(tesseractRecognizer(), 60, 60), TextRecognition::Status::available());
    const char* old = std::getenv("TESSDATA_PREFIX");
    const std::string saved = old ? old : "";
    ::setenv("TESSDATA_PREFIX", "/nonexistent/tessdata", 1);
    const auto status = TextRecognition::selfTest(tesseractRecognizer(), 60, 60);
    if (old) ::setenv("TESSDATA_PREFIX", saved.c_str(), 1); else ::unsetenv("TESSDATA_PREFIX");
    EXPECT_FALSE(status.isAvailable());
    EXPECT_NE(status.reason().find("/nonexistent/tessdata"), std::string::npos) << status.reason();
}

// Where the ink of `text` drawn at `x` in 48 px DejaVu Sans lies: its left and right edge.
std::pair<double, double> inkOf(const std::string& before, const std::string& text, double x) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(surface);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 48);
    cairo_text_extents_t lead, word;
    cairo_text_extents(cr, before.c_str(), &lead);
    cairo_text_extents(cr, text.c_str(), &word);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    const double start = x + lead.x_advance + word.x_bearing;
    return {start, start + word.width};
}

TEST(TesseractRecognition, WordBoxesComeFromTheGlyphsEvenAcrossColumns) {
    // Two columns on one base line, far apart; boxes are in bottom-left pixels.
    const int height = 300;
    const auto picture = std::make_shared<Raster>(fixtures::draw(1600, height, [](cairo_t* cr) {
        fixtures::text(cr, {{"Name: Kowalczyk,", 40, 150, 48}, {"Phone: 555 0134", 1000, 150, 48}});
    }));
    const auto [inkLeft, inkRight] = inkOf("Name: ", "Kowalczyk", 40);
    const auto lines = TextRecognition{60, tesseractRecognizer()}.lines(picture);
    bool seen = false;
    for (const auto& line : lines) {
        const auto at = line.text.find(u"Kowalczyk");
        if (at == std::u16string::npos) continue;
        seen = true;
        const auto boxes = line.boxes(Span{static_cast<std::int64_t>(at), 9});
        ASSERT_EQ(boxes.size(), 1u);
        // The whole word, though its comma (outside the range) follows without a space; its
        // glyphs lie between 150 - 48 and 150 + 12 from the top.
        EXPECT_LE(boxes[0].minX(), inkLeft + 1);
        EXPECT_GE(boxes[0].maxX(), inkRight - 1);
        EXPECT_LT(boxes[0].maxX(), inkRight + 40);
        EXPECT_GT(boxes[0].minY(), height - 170);
        EXPECT_LT(boxes[0].maxY(), height - 100);
        // Neighbouring words share a box; words a column apart do not, even on one line.
        EXPECT_EQ(line.boxes(Span{0, static_cast<std::int64_t>(at) + 9}).size(), 1u);
        const auto phone = line.text.find(u"Phone");
        if (phone != std::u16string::npos) {
            EXPECT_EQ(line.boxes(Span{static_cast<std::int64_t>(at), static_cast<std::int64_t>(phone + 5 - at)}).size(), 2u);
        }
    }
    EXPECT_TRUE(seen) << unicode::toUtf8(lines.empty() ? u"" : lines[0].text);
}

TEST(TesseractRecognition, GivenUpRecognitionStopsAndGivesItsThreadBack) {
    const std::uint64_t before = threadCount();
    // A page of many lines takes Tesseract far longer than the time-out.
    std::vector<fixtures::TextLine> page;
    for (int i = 0; i < 60; ++i) page.push_back({"Johanna Kowalczyk rang on 12 March about invoice " + std::to_string(i), 40, 60.0 + 40 * i, 30});
    const auto picture = std::make_shared<Raster>(fixtures::draw(1800, 2500, [&](cairo_t* cr) { fixtures::text(cr, page); }));
    // The watchdog's verdict, not a wall-clock bound, shows it gave up: a loaded machine can stretch the wait.
    try {
        TextRecognition(0.5, tesseractRecognizer()).lines(picture);
        ADD_FAILURE() << "recognition finished within the time-out";
    } catch (const TextRecognition::Failure& failure) {
        EXPECT_TRUE(failure.timedOut());
    }
    EXPECT_TRUE(threadsFallBackTo(before, 20)) << threadCount() << " threads, " << before << " before";
}

}  // namespace
}  // namespace tarnwick
