#include "platform/recognition/TesseractRecognizer.hpp"

#include <tesseract/capi.h>
#include <tesseract/version.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "core/document/Unicode.hpp"
#include "platform/LoadedLibrary.hpp"

namespace tarnwick {

namespace {

// Tesseract is loaded when the first picture is read rather than with the program: with Leptonica,
// curl, GnuTLS, Kerberos and the rest it brings, it is dozens of libraries whose loading and
// relocation every start would pay for in page faults, although only scans and images need it.
// Its C interface is used, whose functions can be looked up by name.
static_assert(TESSERACT_MAJOR_VERSION == 5, "the library is loaded by the file name of its version 5");
constexpr const char* libraryName = "libtesseract.so.5";

#define TARNWICK_TESSERACT_FUNCTIONS(X)                                                                          \
    X(TessBaseAPICreate) X(TessBaseAPIDelete) X(TessBaseAPIEnd) X(TessBaseAPIClear) X(TessBaseAPISetVariable)      \
    X(TessBaseAPIInit2) X(TessBaseAPISetImage) X(TessBaseAPISetSourceResolution) X(TessBaseAPIRecognize)           \
    X(TessBaseAPIGetIterator) X(TessResultIteratorDelete) X(TessResultIteratorGetPageIterator)                     \
    X(TessResultIteratorNext) X(TessResultIteratorGetUTF8Text) X(TessDeleteText) X(TessPageIteratorBegin)          \
    X(TessPageIteratorIsAtFinalElement) X(TessPageIteratorBoundingBox) X(TessMonitorCreate) X(TessMonitorDelete)   \
    X(TessMonitorSetCancelFunc) X(TessMonitorSetCancelThis) X(TessMonitorSetDeadlineMSecs)

struct Tesseract {
    TARNWICK_TESSERACT_FUNCTIONS(TARNWICK_LIBRARY_MEMBER)
    // OpenMP's, from the runtime Tesseract brings.
    void (*omp_set_max_active_levels)(int) = nullptr;
};

// The library's functions once loaded, or nothing when it cannot be. Never freed: a recognition
// given up may still hand its engine back while the process ends.
const Tesseract* loadedTesseract() {
    static const Tesseract* const loaded = loadLibrary<Tesseract>(libraryName, [](Tesseract& table, auto find) {
        TARNWICK_TESSERACT_FUNCTIONS(TARNWICK_LIBRARY_LOOK_UP)
        find(table.omp_set_max_active_levels, "omp_set_max_active_levels");
    });
    return loaded;
}

// Only once loadedTesseract() has answered with the functions.
const Tesseract& tesseractApi() { return *loadedTesseract(); }

// Starting an engine costs a few tenths of a second; more than this many idle ones only hold memory.
constexpr std::size_t idleEnginesKept = 2;
// Where the file does not say; Tesseract guesses badly without any.
constexpr int assumedResolution = 300;

struct EngineEnd {
    void operator()(TessBaseAPI* engine) const {
        tesseractApi().TessBaseAPIEnd(engine);
        tesseractApi().TessBaseAPIDelete(engine);
    }
};
using Engine = std::unique_ptr<TessBaseAPI, EngineEnd>;

// Started engines of one data folder and language list.
class EnginePool {
public:
    EnginePool(std::filesystem::path folder, std::string languages)
        : folder_(std::move(folder)), languages_(std::move(languages)) {}

    Engine acquire() {
        {
            std::lock_guard guard(lock_);
            if (!idle_.empty()) {
                Engine engine = std::move(idle_.back());
                idle_.pop_back();
                return engine;
            }
        }
        return start();
    }

    void release(Engine engine) {
        tesseractApi().TessBaseAPIClear(engine.get());
        std::lock_guard guard(lock_);
        if (idle_.size() < idleEnginesKept) idle_.push_back(std::move(engine));
    }

private:
    Engine start() const {
        // Checked here so that the reason is ours and Tesseract prints nothing about it.
        std::string language;
        for (std::size_t from = 0; from <= languages_.size();) {
            const std::size_t plus = std::min(languages_.find('+', from), languages_.size());
            language = languages_.substr(from, plus - from);
            if (language.empty() || !std::filesystem::is_regular_file(folder_ / (language + ".traineddata")))
                throw TextRecognition::Failure::failed("no Tesseract language data \u201C" + language + "\u201D in " +
                                                       folder_.string());
            from = plus + 1;
        }
        const Tesseract& api = tesseractApi();
        Engine engine(api.TessBaseAPICreate());
        api.TessBaseAPISetVariable(engine.get(), "debug_file", "/dev/null");
        if (api.TessBaseAPIInit2(engine.get(), folder_.c_str(), languages_.c_str(), tesseract::OEM_LSTM_ONLY) != 0)
            throw TextRecognition::Failure::failed("Tesseract could not start with the languages " + languages_ +
                                                   " from " + folder_.string());
        api.TessBaseAPISetVariable(engine.get(), "debug_file", "/dev/null");
        return engine;
    }

    std::filesystem::path folder_;
    std::string languages_;
    std::mutex lock_;
    std::vector<Engine> idle_;
};

EnginePool& poolFor(const std::filesystem::path& folder, const std::string& languages) {
    static std::mutex lock;
    // Never destroyed: a given-up recognition may still hand its engine back while the process ends.
    static auto* pools = new std::map<std::pair<std::string, std::string>, std::unique_ptr<EnginePool>>();
    std::lock_guard guard(lock);
    auto& pool = (*pools)[{folder.string(), languages}];
    if (!pool) pool = std::make_unique<EnginePool>(folder, languages);
    return *pool;
}

// One recognised glyph: its place in the line's text and its left and right edges.
struct Symbol {
    std::int64_t start = 0;
    std::int64_t end = 0;
    double left = 0;
    double right = 0;
    bool punctuation = false;
};

// One word: its symbols and its box (pixels, bottom-left origin).
struct Word {
    std::vector<Symbol> symbols;
    double left = 0;
    double right = 0;
    double bottom = 0;
    double top = 0;
};

// Boxes of a range come from the glyphs it covers: Tesseract may join columns into one wide line,
// and a slice of that line would cover the wrong text. Words of the range closer together than
// their height share one box, so a masked name is one box; a gap as wide as a column splits it.
std::vector<PixelRect> wordBoxes(const std::vector<Word>& words, Span range) {
    std::vector<PixelRect> out;
    auto add = [&out](PixelRect box) {
        if (!out.empty()) {
            const PixelRect& last = out.back();
            if (box.minX() - last.maxX() <= std::max(last.height, box.height)) {
                const double left = std::min(last.minX(), box.minX()), bottom = std::min(last.minY(), box.minY());
                out.back() = PixelRect(left, bottom, std::max(last.maxX(), box.maxX()) - left,
                                       std::max(last.maxY(), box.maxY()) - bottom);
                return;
            }
        }
        out.push_back(box);
    };
    const std::int64_t from = range.location;
    const std::int64_t to = saturatedEnd(range);
    for (const auto& word : words) {
        double left = 0, right = 0;
        bool any = false;
        for (std::size_t i = 0; i < word.symbols.size(); ++i) {
            const Symbol& symbol = word.symbols[i];
            if (symbol.end <= from || symbol.start >= to) continue;
            // Glyph boxes of the neural recogniser are rough and may leave gaps: each glyph
            // reaches to its neighbours, and where only punctuation is left of the word (the
            // comma after a name) to the word's own outline.
            const auto punctuationFrom = [&](std::size_t a, std::size_t b) {
                return std::all_of(word.symbols.begin() + a, word.symbols.begin() + b, [](const Symbol& g) { return g.punctuation; });
            };
            const double symbolLeft =
                std::min(symbol.left, punctuationFrom(0, i) ? word.left : word.symbols[i - 1].right);
            const double symbolRight = std::max(
                symbol.right, punctuationFrom(i + 1, word.symbols.size()) ? word.right : word.symbols[i + 1].left);
            left = any ? std::min(left, symbolLeft) : symbolLeft;
            right = any ? std::max(right, symbolRight) : symbolRight;
            any = true;
        }
        if (any) add(PixelRect(left, word.bottom, right - left, word.top - word.bottom));
    }
    return out;
}

bool onlySpaces(const std::u16string& text) {
    return std::all_of(text.begin(), text.end(), [](char16_t c) { return c == u' ' || c == u'\t'; });
}

struct DeleteIterator {
    void operator()(TessResultIterator* it) const { tesseractApi().TessResultIteratorDelete(it); }
};
struct DeleteText {
    void operator()(char* text) const { tesseractApi().TessDeleteText(text); }
};

std::vector<GeometricLine> readLines(TessBaseAPI* engine, int imageHeight) {
    const Tesseract& api = tesseractApi();
    std::vector<GeometricLine> lines;
    const std::unique_ptr<TessResultIterator, DeleteIterator> it(api.TessBaseAPIGetIterator(engine));
    if (!it) return lines;
    // The result iterator seen as its page iterator: the calls still reach the result iterator's
    // own ordering.
    TessPageIterator* page = api.TessResultIteratorGetPageIterator(it.get());
    using tesseract::RIL_SYMBOL;
    using tesseract::RIL_TEXTLINE;
    using tesseract::RIL_WORD;
    // Tesseract counts from the top; the page geometry from the bottom.
    auto flip = [imageHeight](int top, int bottom) { return std::pair<double, double>(imageHeight - bottom, imageHeight - top); };
    api.TessPageIteratorBegin(page);
    do {
        int left = 0, top = 0, right = 0, bottom = 0;
        // No box where there is nothing at that level.
        if (!api.TessPageIteratorBoundingBox(page, RIL_TEXTLINE, &left, &top, &right, &bottom)) continue;
        const auto [lineBottom, lineTop] = flip(top, bottom);
        const PixelRect bounds(left, lineBottom, right - left, lineTop - lineBottom);
        std::u16string text;
        auto words = std::make_shared<std::vector<Word>>();
        do {
            if (!api.TessPageIteratorBoundingBox(page, RIL_WORD, &left, &top, &right, &bottom)) continue;
            if (!words->empty()) text += u' ';
            Word word;
            std::tie(word.bottom, word.top) = flip(top, bottom);
            word.left = left;
            word.right = right;
            do {
                const std::unique_ptr<char, DeleteText> utf8(api.TessResultIteratorGetUTF8Text(it.get(), RIL_SYMBOL));
                if (!utf8) continue;
                const std::u16string glyph = unicode::fromUtf8(utf8.get());
                if (glyph.empty()) continue;
                api.TessPageIteratorBoundingBox(page, RIL_SYMBOL, &left, &top, &right, &bottom);
                const auto start = static_cast<std::int64_t>(text.size());
                text += glyph;
                const bool punctuation = std::all_of(glyph.begin(), glyph.end(), [](char16_t c) {
                    return !unicode::isSurrogate(c) && unicode::isPunctuation(c);
                });
                word.symbols.push_back({start, static_cast<std::int64_t>(text.size()), double(left), double(right), punctuation});
            } while (!api.TessPageIteratorIsAtFinalElement(page, RIL_WORD, RIL_SYMBOL) &&
                     api.TessResultIteratorNext(it.get(), RIL_SYMBOL));
            if (word.symbols.empty() && !text.empty() && text.back() == u' ') text.pop_back();
            if (!word.symbols.empty()) words->push_back(std::move(word));
        } while (!api.TessPageIteratorIsAtFinalElement(page, RIL_TEXTLINE, RIL_WORD) &&
                 api.TessResultIteratorNext(it.get(), RIL_WORD));
        if (text.empty() || onlySpaces(text)) continue;
        lines.push_back(GeometricLine{std::move(text), bounds, [words](Span range) { return wordBoxes(*words, range); }});
    } while (api.TessResultIteratorNext(it.get(), RIL_TEXTLINE));
    return lines;
}

bool stopRequested(void* data, int) {
    const auto* run = static_cast<const TextRecognition::Run*>(data);
    return run->stopRequested && run->stopRequested();
}

}  // namespace

std::string configuredOcrLanguages() {
    const char* languages = std::getenv("TARNWICK_OCR_LANGUAGES");
    return languages && *languages ? languages : defaultOcrLanguages;
}

std::filesystem::path tesseractDataFolder() {
    const char* folder = std::getenv("TESSDATA_PREFIX");
    return folder && *folder ? folder : "/usr/share/tesseract-ocr/5/tessdata";
}

TextRecognition::Recognizer tesseractRecognizer() {
    return [](std::shared_ptr<const Raster> image, const TextRecognition::Run& run) -> std::vector<GeometricLine> {
        if (!image || image->width < 1 || image->height < 1) return {};
        if (!loadedTesseract()) throw TextRecognition::Failure::failed("Tesseract could not be loaded");
        const Tesseract& api = tesseractApi();
        // Tesseract runs its networks under OpenMP; the scan already uses every core, and extra
        // OpenMP threads only fight over them. The limit is per thread, and this one is fresh.
        api.omp_set_max_active_levels(0);
        EnginePool& pool = poolFor(tesseractDataFolder(), configuredOcrLanguages());
        Engine engine = pool.acquire();
        struct Return {
            EnginePool& pool;
            Engine& engine;
            ~Return() { pool.release(std::move(engine)); }
        } giveBack{pool, engine};

        const std::vector<std::uint8_t> grey = image->greyOnWhite();
        api.TessBaseAPISetImage(engine.get(), grey.data(), image->width, image->height, 1, image->width);
        api.TessBaseAPISetSourceResolution(engine.get(), assumedResolution);
        const std::unique_ptr<ETEXT_DESC, decltype(api.TessMonitorDelete)> monitor(api.TessMonitorCreate(),
                                                                                   api.TessMonitorDelete);
        api.TessMonitorSetCancelFunc(monitor.get(), &stopRequested);
        api.TessMonitorSetCancelThis(monitor.get(), const_cast<TextRecognition::Run*>(&run));
        if (run.timeout > 0)
            api.TessMonitorSetDeadlineMSecs(monitor.get(), static_cast<int>(std::min(run.timeout * 1000.0, double(INT_MAX))));
        const int outcome = api.TessBaseAPIRecognize(engine.get(), monitor.get());
        if (run.stopRequested && run.stopRequested()) return {};
        if (outcome != 0) throw TextRecognition::Failure::failed("Tesseract could not read the image");
        return TextRecognition::readingOrder(readLines(engine.get(), image->height));
    };
}

}  // namespace tarnwick
