// The masked copy: every page drawn again, painted over where masked, stored as JPEG under an
// invisible layer of the masked text. Pages are drawn and encoded by several workers, each with
// its own poppler document; the writer takes them in page order, and workers never run more
// than a few pages ahead of it, so memory holds only a few pages at a time.

#include <sched.h>

#include <cmath>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include "core/document/CancellationScope.hpp"
#include "core/document/DetectorContracts.hpp"
#include "platform/image/ImageCodecs.hpp"
#include "platform/image/Redaction.hpp"
#include "platform/pdf/PdfDocument.hpp"
#include "platform/pdf/PdfPictureWriter.hpp"
#include "platform/pdf/PopplerSupport.hpp"

namespace tarnwick {

namespace {

// The processors this process may run on (a container's or taskset's share of the machine).
int usableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// Which way a line runs in the picture, from its first and last character: -1 when that is
// not known (a single rectangle for the whole line).
int directionOf(const GeometricLine& line) {
    if (line.text.size() < 2 || !line.boxes) return -1;
    const auto first = line.boxes(Span{0, 1});
    const auto last = line.boxes(Span{static_cast<std::int64_t>(line.text.size()) - 1, 1});
    if (first.empty() || last.empty()) return -1;
    const double dx = last.back().midX() - first.front().midX(), dy = last.back().midY() - first.front().midY();
    if (dx == 0 && dy == 0) return -1;
    if (std::abs(dx) >= std::abs(dy)) return dx > 0 ? 0 : 2;
    return dy < 0 ? 1 : 3;
}

// The direction of each line; others follow the page's first known one when they are as tall
// as that makes them (fields and notes on a turned page).
std::vector<int> directionsOf(const GeometricPage& page) {
    std::vector<int> directions;
    int known = -1;
    for (const auto& line : page.lines) {
        directions.push_back(directionOf(line));
        if (known < 0) known = directions.back();
    }
    for (std::size_t i = 0; i < directions.size(); ++i) {
        if (directions[i] >= 0) continue;
        const PixelRect& b = page.lines[i].bounds;
        directions[i] = (known == 1 || known == 3) && b.height > b.width ? known : 0;
    }
    return directions;
}

struct RenderedPage {
    bool present = false;
    Bytes jpeg;
    PdfPicturePage page;
    std::exception_ptr error;
};

}  // namespace

Bytes PdfMaskableDocument::render(const ReplacementMap& replacements, const RenderOptions& options) const {
    const auto cancelled = CancellationScope::current();
    const int count = pageCount();

    const auto renderPage = [&](PopplerDocument* document, int index) {
        RenderedPage result;
        const poppler::Handle<PopplerPage> page(poppler::api().poppler_document_get_page(document, index));
        if (!page) return result;
        const std::string number = std::to_string(index + 1);
        // The geometry worked out at opening, so the boxes fit the picture.
        const PageRaster& raster = rasters_[static_cast<std::size_t>(index)];
        std::optional<Raster> picture = poppler::draw(page.get(), raster);
        if (!picture) throw DocumentError::renderFailed("could not draw page " + number);
        const ReplacementMap::List masked = replacements.listOf(index);
        const GeometricPage* geometric = this->page(index);
        const auto boxes = geometric ? geometric->boxes(masked, 1.5 * raster.scale) : std::vector<PixelRect>{};
        std::optional<Raster> painted = redactedImage(*picture, boxes, options.imageRedactionStyle);
        picture.reset();
        if (!painted) throw DocumentError::renderFailed("could not redact page " + number);
        result.jpeg = codec::encodeJpeg(*painted, static_cast<int>(jpegQuality * 100 + 0.5));
        result.page.widthPoints = raster.width;
        result.page.heightPoints = raster.height;
        result.page.pixelWidth = painted->width;
        result.page.pixelHeight = painted->height;
        result.page.components = 3;
        if (geometric) {
            auto texts = geometric->maskedLineTexts(masked);
            const auto directions = directionsOf(*geometric);
            for (std::size_t i = 0; i < geometric->lines.size() && i < texts.size(); ++i) {
                const PixelRect& b = geometric->lines[i].bounds;
                if (b.isEmpty()) continue;
                const double k = 1 / raster.scale;
                result.page.lines.push_back(
                    PdfInvisibleLine{std::move(texts[i]), PdfRect{b.x * k, b.y * k, b.width * k, b.height * k}, directions[i]});
            }
        }
        result.present = true;
        return result;
    };

    const int workers = std::max(1, std::min(usableProcessors(), count));
    const int ahead = workers + 1;
    std::mutex mutex;
    std::condition_variable changed;
    int nextClaim = 0, nextWrite = 0;
    bool stop = false;
    std::map<int, RenderedPage> done;

    const auto work = [&] {
        poppler::Handle<PopplerDocument> document;
        for (;;) {
            int index = 0;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return stop || nextClaim >= count || nextClaim < nextWrite + ahead; });
                if (stop || nextClaim >= count) return;
                index = nextClaim++;
            }
            RenderedPage result;
            try {
                if (cancelled && cancelled()) throw CancellationError();
                if (!document) document = poppler::open(source_->bytes);
                result = renderPage(document.get(), index);
            } catch (...) {
                result.error = std::current_exception();
            }
            {
                std::lock_guard lock(mutex);
                done[index] = std::move(result);
            }
            changed.notify_all();
        }
    };

    std::vector<std::thread> threads;
    const auto finish = [&] {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        changed.notify_all();
        for (auto& thread : threads) thread.join();
        threads.clear();
    };
    struct Joiner {
        const std::function<void()>& finish;
        ~Joiner() { finish(); }
    };
    const std::function<void()> finishAll = finish;
    Joiner joiner{finishAll};
    for (int i = 0; i < workers; ++i) threads.emplace_back(work);

    Bytes out;
    PdfPictureWriter writer([&out](std::string_view data) { out.insert(out.end(), data.begin(), data.end()); });
    for (int index = 0; index < count; ++index) {
        RenderedPage page;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return done.count(index) > 0; });
            page = std::move(done[index]);
            done.erase(index);
        }
        if (page.error) std::rethrow_exception(page.error);
        if (page.present) {
            page.page.jpeg = std::string_view(reinterpret_cast<const char*>(page.jpeg.data()), page.jpeg.size());
            writer.addPage(page.page);
        }
        {
            std::lock_guard lock(mutex);
            ++nextWrite;
        }
        changed.notify_all();
    }
    finish();
    writer.finish();
    return out;
}

}  // namespace tarnwick
