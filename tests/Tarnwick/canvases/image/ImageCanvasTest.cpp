/*
 * Drives an ImageCanvas offscreen with small generated pictures and checks placement, box colours,
 * hit areas, hover reports, the flash of a requested finding and the failure message. The inputs
 * are wired to a recorder of callbacks; after the first setInputs a test pumps the harness until
 * the view has an image or has failed, and only then grabs pixels or sends mouse events. The
 * decoding and scale checks call static functions directly and need no widget.
 */
#include <gtest/gtest.h>

#include <fstream>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <QTest>

// Before the desktop test support, whose namespace `testing` would hide gtest's from the fixtures.
#include "tests/platform/ImageFixtures.hpp"

#include "Tarnwick/canvases/image/ImageCanvas.hpp"
#include "Tarnwick/shell/PlainText.hpp"
#include "tests/Tarnwick/DesktopTestSupport.hpp"

namespace tarnwick::testing {
namespace {

struct Calls {
    std::vector<std::pair<std::int64_t, QRectF>> activated;
    // An empty optional records that the pointer left a box.
    std::vector<std::optional<std::u16string>> hovered;
    void* view = nullptr;

    // The lambdas capture this, so the recorder must stay in place while a canvas can still call
    // them.
    CanvasCallbacks callbacks() {
        return {[this](std::int64_t finding, void* v, Rect r) {
                    activated.emplace_back(finding, QRectF(r.x, r.y, r.width, r.height));
                    view = v;
                },
                [](const std::u16string&, void*, Rect) { ADD_FAILURE() << "images offer no text"; },
                [this](const std::optional<std::u16string>& id) { hovered.push_back(id); }};
    }
};

// A blue picture with one finding over its right part (x from 60 % to the edge).
CanvasInputs imageInputs(const std::filesystem::path& file, Calls& calls, std::string key = "original-I-1") {
    CanvasContent content;
    content.body = CanvasContent::Image{file};
    // The number 1 ties the mark to its entry in regions and comes back as the activated finding;
    // "e1" is the id that hover reports and that the excluded set names.
    content.marks = {HighlightMark{1, u"e1", 0, Span{0, 4}, false}};
    // The region is given in fractions of the picture: for one drawn 50 wide from x 375, 0.6 puts
    // the left edge at 375 + 30 = 405 and 0.4 makes the box 20 wide.
    content.regions[1] = {PageRegion{0, 0.6, 0, 0.4, 1}};
    content.key = std::move(key);
    CanvasInputs in;
    in.content = std::make_shared<const CanvasContent>(std::move(content));
    in.callbacks = calls.callbacks();
    return in;
}

std::filesystem::path bluePng(const std::filesystem::path& folder, int width, int height) {
    std::filesystem::create_directories(folder);
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(0, 0, 255));
    const auto file = folder / "blue.png";
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so cannot be used in a
    // function that returns a path.
    EXPECT_TRUE(image.save(PlainText::fromPath(file), "PNG"));
    return file;
}

TEST(ImageCanvasTest, SmallImageSitsAtHalfScaleWithItsBoxMultipliedOver) {
    DesktopHarness harness;
    ImageCanvas canvas(harness.desktop);
    canvas.resize(800, 600);
    canvas.show();
    Calls calls;
    canvas.setInputs(imageInputs(bluePng(harness.scratch.path, 100, 50), calls));
    ASSERT_TRUE(harness.pump([&] { return canvas.view().image.has_value(); }));

    // At half scale 100 by 50 becomes 50 by 25, centred across the canvas: (800 - 50) / 2 = 375,
    // with 40 above.
    EXPECT_EQ(canvas.view().imageRect(), QRectF(375, 40, 50, 25));
    EXPECT_EQ(canvas.view().height(), 600);
    const QImage shown = picture(canvas);
    // Multiplying pure blue by a fill keeps only the fill's blue channel, so a fill of (255, 226,
    // 122) gives (0, 0, 122).
    const QColor blue(0, 0, 255), boxed(0, 0, 122);
    EXPECT_TRUE(near(shown.pixelColor(375, 40), blue));
    EXPECT_TRUE(near(shown.pixelColor(400, 64), blue));
    EXPECT_TRUE(near(shown.pixelColor(410, 52), boxed));
    // Each point lies one pixel beyond an edge: left of 375, above 40, and on row 65, the first
    // below 40 + 25.
    for (const QPoint outside : {QPoint(374, 50), QPoint(390, 39), QPoint(390, 65)})
        EXPECT_FALSE(near(shown.pixelColor(outside), blue, 60)) << outside.x() << "," << outside.y();

    // The box starts at x 405; clicks up to 2 points outside it hit.
    QTest::mouseClick(&canvas.view(), Qt::LeftButton, {}, QPoint(402, 52));
    EXPECT_TRUE(calls.activated.empty());
    QTest::mouseClick(&canvas.view(), Qt::LeftButton, {}, QPoint(403, 52));
    ASSERT_EQ(calls.activated.size(), 1u);
    EXPECT_EQ(calls.activated[0].first, 1);
    // The reported rectangle is the box (405, 40, 20, 25) grown by 2 on each side, the same area
    // that accepts clicks.
    EXPECT_EQ(calls.activated[0].second, QRectF(403, 38, 24, 29));
    EXPECT_EQ(calls.view, &canvas);

    QTest::mouseMove(&canvas.view(), QPoint(410, 50));
    QTest::mouseMove(&canvas.view(), QPoint(415, 55));
    QTest::mouseMove(&canvas.view(), QPoint(300, 300));
    harness.queue.drain();
    using Hover = std::optional<std::u16string>;
    // Three moves give two reports, since the second stays inside the same box and changes
    // nothing.
    EXPECT_EQ(calls.hovered, (std::vector<Hover>{Hover(u"e1"), std::nullopt}));
}

TEST(ImageCanvasTest, RequestFlashesTheBoxAndTheSameFileKeepsItsImage) {
    DesktopHarness harness;
    ImageCanvas canvas(harness.desktop);
    canvas.resize(800, 600);
    canvas.show();
    Calls calls;
    const auto file = bluePng(harness.scratch.path, 100, 50);
    CanvasInputs in = imageInputs(file, calls);
    canvas.setInputs(in);
    ASSERT_TRUE(harness.pump([&] { return canvas.view().image.has_value(); }));

    in.state.request = ReviewFocus::Request{1, 1};
    canvas.setInputs(in);
    // Grabs the canvas anew on each call, so every check sees the current drawing.
    const auto colour = [&] { return picture(canvas).pixelColor(410, 52); };
    harness.timers.advance(0);
    harness.queue.drain();
    // Blue times the emphasised fill (255, 197, 61).
    EXPECT_TRUE(near(colour(), QColor(0, 0, 61))) << colour().name().toStdString();
    // Timers are advanced by hand, so the end of the flash is reached without sleeping; the box
    // then returns to its resting fill.
    harness.timers.advance(0.2);
    harness.queue.drain();
    EXPECT_TRUE(near(colour(), QColor(0, 0, 122)));

    // A rescan: another key, same file; the image stays and only the boxes are rebuilt.
    CanvasInputs rescanned = imageInputs(file, calls, "original-I-2");
    rescanned.state.excluded = {u"e1"};
    canvas.setInputs(rescanned);
    // Checked without pumping in between, so an image that was dropped and loaded again would be
    // caught here.
    EXPECT_TRUE(canvas.view().image.has_value());
    // With "e1" excluded its box is not drawn, which leaves the bare blue of the picture.
    EXPECT_TRUE(near(colour(), QColor(0, 0, 255)));
}

TEST(ImageCanvasTest, ACorruptImageSaysItCannotBeShown) {
    DesktopHarness harness;
    ImageCanvas canvas(harness.desktop);
    canvas.resize(600, 400);
    canvas.show();
    const auto file = harness.scratch.path / "broken.png";
    std::filesystem::create_directories(harness.scratch.path);
    // The explicit length keeps the zero bytes; without it the string would end after the 8
    // signature bytes. The temporary stream closes at the end of the statement, so the file is
    // complete before the canvas opens it.
    std::ofstream(file, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR broken", 24);
    Calls calls;
    canvas.setInputs(imageInputs(file, calls));
    ASSERT_TRUE(harness.pump([&] { return canvas.view().failed; }));
    EXPECT_FALSE(canvas.view().image);
    EXPECT_EQ(canvas.view().accessibleName(), QStringLiteral("This image can't be shown."));
    const QImage shown = picture(canvas);
    const QColor background = shown.pixelColor(5, 5);
    int inked = 0;
    // Looks for the message in a band around the middle of the 600 wide canvas, counting pixels
    // that differ clearly from the background; row 120 below it must be blank.
    for (int y = 60; y < 78; ++y)
        for (int x = 200; x < 400; ++x) inked += !near(shown.pixelColor(x, y), background, 40);
    EXPECT_GT(inked, 30);
    EXPECT_EQ(shown.pixelColor(300, 120), background);
}

TEST(ImageCanvasTest, LargeImagesAreDecodedAtMost4096PixelsLong) {
    ScratchFolder scratch;
    const auto wide = bluePng(scratch.path, 5000, 10);
    const auto decoded = ImageCanvas::decode(wide);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width(), 4096);
    // Margins of 40 on both sides leave 600 - 80 = 520 for the picture. At 100 only 20 would
    // remain, so the drawn width is held at 40, and a picture of width 0 gets scale 1 instead of a
    // division by zero.
    EXPECT_EQ(ImageCanvasView::scale(600, 4000), 520.0 / 4000);
    EXPECT_EQ(ImageCanvasView::scale(100, 4000), 40.0 / 4000);
    EXPECT_EQ(ImageCanvasView::scale(800, 0), 1);
}

TEST(ImageCanvasTest, HeicFilesAreDecodedUprightWithoutAQtPlugin) {
    ScratchFolder scratch;
    std::filesystem::create_directories(scratch.path);
    // 40 by 20 stored, turned a quarter clockwise by the file's own rotation.
    const Raster stored = fixtures::draw(40, 20, [](cairo_t* cr) {
        cairo_set_source_rgb(cr, 1, 0, 0);
        cairo_paint(cr);
    });
#if defined(__SANITIZE_ADDRESS__)
    // x265 keeps one allocation for the life of the process.
    __lsan_disable();
#endif
    const Bytes heic = fixtures::heic(stored, 6);
#if defined(__SANITIZE_ADDRESS__)
    // Leak checking resumes straight after encoding, so leaks in the decoding under test are still
    // reported.
    __lsan_enable();
#endif
    const auto file = scratch.path / "photo.heic";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(heic.data()), static_cast<std::streamsize>(heic.size()));
    const auto decoded = ImageCanvas::decode(file);
    ASSERT_TRUE(decoded);
    // The swapped sides show that the rotation was applied to the pixels.
    EXPECT_EQ(decoded->size(), QSize(20, 40));
    // The wide tolerance allows for colour shifts from lossy encoding.
    EXPECT_TRUE(near(decoded->pixelColor(10, 20), QColor(255, 0, 0), 30));
}

}  // namespace
}  // namespace tarnwick::testing
