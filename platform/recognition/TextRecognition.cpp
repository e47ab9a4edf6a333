/*
 * Puts a time limit on a replaceable text recogniser, turns its errors into one failure type, and
 * checks the installed recogniser by having it read a picture drawn with cairo. The self-test
 * sends that picture through the same watchdog path as a real request and searches the joined
 * lines for the expected words. The installed recogniser's result is worked out at first use and
 * then shared by the whole process. Row ordering stands apart from this: it works on line geometry
 * alone and copes with coordinates that are not numbers.
 */
#include "platform/recognition/TextRecognition.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>

#include "core/document/CancellationScope.hpp"
#include "core/document/DetectorContracts.hpp"
#include "core/document/Unicode.hpp"
#include "core/scanning/Watchdog.hpp"
#include "platform/image/CairoLibrary.hpp"
#include "platform/recognition/TesseractRecognizer.hpp"

namespace tarnwick {

namespace {

// Half the default time-out of 120 s, so the self-test gives up sooner than a real recognition
// would.
constexpr double statusCeiling = 60;

// Cuts rather than rounds, so 59.9 gives "59". Non-finite values are handled first and the rest
// clamped, because converting a double outside the range of long long is undefined.
std::string wholeSeconds(double seconds) {
    if (!std::isfinite(seconds)) return seconds > 0 ? "inf" : "0";
    return std::to_string(static_cast<long long>(std::trunc(std::clamp(seconds, -9.0e18, 9.0e18))));
}

bool containsIgnoringCase(const std::string& text, const std::string& word) {
    auto lower = [](std::string s) {
        // The inner cast matters: bytes of non-ASCII UTF-8 can be negative as plain char, and
        // tolower is undefined for those.
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    return lower(text).find(lower(word)) != std::string::npos;
}

bool hasNaN(const GeometricLine& line) { return std::isnan(line.bounds.midY()) || std::isnan(line.bounds.height); }

}  // namespace

TextRecognition::Failure TextRecognition::Failure::failed(std::string text) {
    return Failure(std::move(text), false, 0);
}

TextRecognition::Failure TextRecognition::Failure::stoppedResponding(double seconds) {
    return Failure("no answer within " + wholeSeconds(seconds) + " s", true, seconds);
}

std::vector<GeometricLine> TextRecognition::lines(std::shared_ptr<const Raster> image) const {
    if (!recognize) throw Failure::failed("no text recogniser");
    try {
        // The recogniser, image and time-out are captured by value because the watchdog's thread
        // may still be using them after this call has thrown.
        return Watchdog::run<std::vector<GeometricLine>>(
            timeout, 0.1, CancellationScope::current(),
            [recognize = recognize, image = std::move(image), timeout = timeout](
                const std::shared_ptr<Watchdog::Control>& control) {
                // The stop flag only: recognition gives no heartbeat, so the time-out bounds it whole.
                return recognize(image, Run{[control] { return control->stopped(); }, timeout});
            });
    } catch (const CancellationError&) {
        throw;
    } catch (const Watchdog::TimedOut& timedOut) {
        throw Failure::stoppedResponding(timedOut.seconds());
    } catch (const Failure&) {
        // Has to come before the std::exception handler, which would rebuild the failure from its
        // text alone and lose the time-out flag and the seconds.
        throw;
    } catch (const std::exception& error) {
        throw Failure::failed(error.what());
    } catch (...) {
        throw Failure::failed("text recognition failed");
    }
}

TextRecognition::Recognizer TextRecognition::alwaysFailing(std::string reason) {
    return [reason = std::move(reason)](std::shared_ptr<const Raster>, const Run&) -> std::vector<GeometricLine> {
        throw Failure::failed(reason);
    };
}

std::shared_ptr<const Raster> TextRecognition::testImage() {
    const cairo::Functions* loaded = cairo::load();
    if (!loaded) return nullptr;
    const cairo::Functions& api = *loaded;
    auto raster = std::make_shared<Raster>(900, 200);
    // Cairo draws straight into the raster's own pixels, so destroying the surface later leaves
    // the picture intact.
    cairo_surface_t* surface = api.cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(raster->pixels.data()), CAIRO_FORMAT_ARGB32, raster->width, raster->height,
        raster->stride());
    if (api.cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        api.cairo_surface_destroy(surface);
        return nullptr;
    }
    cairo_t* cr = api.cairo_create(surface);
    api.cairo_set_source_rgb(cr, 1, 1, 1);
    api.cairo_paint(cr);
    api.cairo_set_source_rgb(cr, 0, 0, 0);
    api.cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    api.cairo_set_font_size(cr, 72);
    // The base line 70 px above the bottom edge.
    api.cairo_move_to(cr, 40, raster->height - 70);
    api.cairo_show_text(cr, "Tarnwick 2026");
    // A cairo context keeps its first error, so one check after the last drawing call covers them
    // all. It has to be read before the context is destroyed.
    const bool drawn = api.cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    api.cairo_destroy(cr);
    api.cairo_surface_flush(surface);
    api.cairo_surface_destroy(surface);
    if (!drawn) return nullptr;
    return raster;
}

TextRecognition::Status TextRecognition::selfTest(const Recognizer& recognizer, double timeout, double ceiling) {
    const auto image = testImage();
    if (!image) return Status::unavailable("could not draw the test image");
    // The answer is kept for the process, so a caller's cancellation must not decide it.
    CancellationScope uncancelled({});
    std::vector<GeometricLine> found;
    try {
        found = TextRecognition{std::min(timeout, ceiling), recognizer}.lines(image);
    } catch (const Failure& failure) {
        return Status::unavailable(failure.description());
    } catch (const std::exception& error) {
        return Status::unavailable(error.what());
    }
    std::string joined;
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (i > 0) joined += ' ';
        joined += unicode::toUtf8(found[i].text);
    }
    // Either word is enough, so a partly misread "Tarnvick 2026" still passes. If no lines were
    // found, the joined text is empty and the test fails.
    if (joined.find("2026") != std::string::npos || containsIgnoringCase(joined, "Tarnwick")) return Status::available();
    return Status::unavailable("recognised \u201C" + joined + "\u201D instead of the test text");
}

const TextRecognition::Status& TextRecognition::status() {
    // The first caller runs the test while initialising this static; callers arriving meanwhile
    // block until it is done.
    static const Status status = selfTest(tesseractRecognizer(), defaultTimeout, statusCeiling);
    return status;
}

std::vector<GeometricLine> TextRecognition::readingOrder(std::vector<GeometricLine> lines) {
    // Not a pairwise "same row" test handed to a sort: that relation is not transitive. Rows are
    // swept from the top instead, then each row is put left to right.
    std::stable_sort(lines.begin(), lines.end(), [](const GeometricLine& a, const GeometricLine& b) {
        // Lines with NaN go last, in their input order, since comparing NaN directly would break
        // the strict weak ordering the sort relies on. The y axis points up, so the larger middle
        // comes first.
        if (hasNaN(a) != hasNaN(b)) return !hasNaN(a);
        return !hasNaN(a) && a.bounds.midY() > b.bounds.midY();
    });
    auto byX = [](const GeometricLine& a, const GeometricLine& b) {
        const bool na = std::isnan(a.bounds.minX()), nb = std::isnan(b.bounds.minX());
        if (na != nb) return !na;
        return !na && a.bounds.minX() < b.bounds.minX();
    };
    std::size_t rowStart = 0;
    // Runs one step past the last line so that the final row is closed and sorted too. A line with
    // NaN always forms a row of its own.
    for (std::size_t i = 1; i <= lines.size(); ++i) {
        bool sameRow = false;
        if (i < lines.size() && !hasNaN(lines[i]) && !hasNaN(lines[rowStart])) {
            const PixelRect& anchor = lines[rowStart].bounds;
            const PixelRect& bounds = lines[i].bounds;
            // Measured from the row's first line, not the previous one, so a slanting run cannot
            // chain into one row. With heights of 20 and middles at 100, 92 and 84, the second
            // joins (8 < 10) but the third starts a new row (16).
            sameRow = std::abs(anchor.midY() - bounds.midY()) < 0.5 * std::min(anchor.height, bounds.height);
        }
        if (!sameRow) {
            std::stable_sort(lines.begin() + static_cast<std::ptrdiff_t>(rowStart),
                             lines.begin() + static_cast<std::ptrdiff_t>(i), byX);
            rowStart = i;
        }
    }
    return lines;
}

}  // namespace tarnwick
