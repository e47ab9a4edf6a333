// The review models of a 5 MB text document and a 100 000-row customer table on one thread:
// outline, canvas text, range index of the marks, the table of a 100 000-row sheet, and the
// row-limited preview of a 100 MB delimited file.
// Marks are laid every 40 units of every segment, about as dense as the dense corpus's findings.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/ScanningCorpus.hpp"
#include "core/document/CsvDocument.hpp"
#include "core/document/TextBackedDocument.hpp"
#include "core/preview/CanvasTable.hpp"
#include "core/preview/CanvasText.hpp"
#include "core/preview/HighlightMarks.hpp"
#include "core/preview/PreviewPreparation.hpp"

using namespace tarnwick;

namespace {

struct Opened {
    std::shared_ptr<MaskableDocument> document;
    std::vector<DocumentOutline::SegmentInfo> infos;
    std::unordered_map<std::int64_t, std::u16string_view> texts;
};

std::unique_ptr<Opened> open(const BasicFormat& format, const std::string& content, std::string_view extension) {
    auto opened = std::make_unique<Opened>();
    opened->document = format.open(Bytes(content.begin(), content.end()), extension);
    opened->infos = DocumentOutline::SegmentInfo::of(opened->document->segments());
    for (const auto& s : opened->infos) opened->texts.emplace(s.id, s.text);
    return opened;
}

const Opened& prose() {
    static const auto opened = open(PlainTextFormat(), bench::Corpus(1).prose(5u << 20), "txt");
    return *opened;
}
const Opened& customers() {
    static const auto opened = open(CSVFormat(), bench::Corpus(2).customers(100'000), "csv");
    return *opened;
}
const Opened& pick(const benchmark::State& state) { return state.range(0) == 0 ? prose() : customers(); }

CanvasText::TextLookup lookupIn(const Opened& opened) {
    return [&opened](std::int64_t id) -> std::optional<std::u16string_view> {
        const auto found = opened.texts.find(id);
        if (found == opened.texts.end()) return std::nullopt;
        return found->second;
    };
}

void BM_Outline(benchmark::State& state) {
    const Opened& opened = pick(state);
    for (auto _ : state) {
        auto outline = DocumentOutline::build(opened.infos, opened.document->contextLayout());
        benchmark::DoNotOptimize(outline);
    }
    state.counters["segments"] = static_cast<double>(opened.infos.size());
}

void BM_CanvasText(benchmark::State& state) {
    const Opened& opened = pick(state);
    const auto outline = DocumentOutline::build(opened.infos, opened.document->contextLayout());
    const auto lookup = lookupIn(opened);
    for (auto _ : state) {
        auto text = CanvasText::make(outline, lookup);
        benchmark::DoNotOptimize(text);
    }
}

// Marks turned into ranges of the canvas text, then indexed for hit testing.
void BM_RangeIndex(benchmark::State& state) {
    const Opened& opened = pick(state);
    const auto text = CanvasText::make(DocumentOutline::build(opened.infos, opened.document->contextLayout()),
                                       lookupIn(opened));
    std::vector<HighlightMark> marks;
    for (const auto& s : opened.infos)
        for (std::int64_t at = 0; at + 8 <= static_cast<std::int64_t>(s.text.size()); at += 40)
            marks.push_back(HighlightMark{static_cast<std::int64_t>(marks.size()), u"e", s.id, {at, 8}, false});
    for (auto _ : state) {
        std::vector<RangeIndex<std::int64_t>::Item> items;
        items.reserve(marks.size());
        for (const auto& m : marks)
            if (const auto range = text.firstRange(m.segmentID, m.span))
                items.push_back({range->location, range->length, m.findingID});
        RangeIndex<std::int64_t> index(std::move(items));
        benchmark::DoNotOptimize(index.entry(text.length / 2));
    }
    state.counters["marks"] = static_cast<double>(marks.size());
}

void BM_SheetTable(benchmark::State& state) {
    std::vector<SheetGrid::Cell> cells;
    for (std::int64_t r = 1; r <= 100'000; ++r)
        for (std::int64_t c = 0; c < 6; ++c) {
            SheetGrid::Cell cell;
            cell.address = {r, c};
            cell.segmentID = r * 6 + c;
            cell.text = u"value " + std::u16string(1, static_cast<char16_t>(u'a' + c));
            cells.push_back(std::move(cell));
        }
    for (auto _ : state) {
        auto table = CanvasTable::sheetTable(u"Sheet1", cells);
        benchmark::DoNotOptimize(table);
    }
}

// A 100 MB delimited file cut at the preview's row limit: the time follows the rows read, not the file.
void BM_DelimitedPreview(benchmark::State& state) {
    std::u16string text;
    text.reserve(50'000'000);
    while (text.size() < 50'000'000) text += u"Ann,ann@example.org,\"1\u00A0Main St\"\n";
    for (auto _ : state) {
        auto rows = DelimitedText::rows(text, u',', DelimitedText::previewRowLimit);
        benchmark::DoNotOptimize(rows);
    }
}

}  // namespace

// 0: 5 MB of prose, 1: 100 000-row customer table.
BENCHMARK(BM_Outline)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CanvasText)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RangeIndex)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SheetTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DelimitedPreview)->Unit(benchmark::kMillisecond);
