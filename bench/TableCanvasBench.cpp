// The table canvas on a 100,000-row sheet, offscreen: time to first paint, time to scroll to the
// end, and the longest single step of paging through the sheet (each step is one event-loop
// turn: the canvas must draw only what is in view). Prints the figures.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include <QApplication>
#include <QScrollBar>

#include "Tarnwick/canvases/table/TableCanvas.hpp"
#include "Tarnwick/shell/QtMainQueue.hpp"
#include "app/AppModel.hpp"
#include "app/SettingsFile.hpp"

namespace {

using namespace tarnwick;
using Clock = std::chrono::steady_clock;

// Reads the steady clock, so an adjustment of the system time during a run cannot distort a
// figure. The result keeps fractions of a millisecond.
double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// This thread's processor time: steadier than wall time on a busy machine.
double threadMilliseconds() {
    // The clock counts only the calling thread, so work done on other threads is left out. Only
    // the difference between two readings is of use; 2 s and 500,000 ns read as 2000.5.
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Stands in for the file dialogs that the model's services require: each request gets an empty
// answer at once, so no dialog can hold up the run.
class NoPanels final : public FilePanels {
public:
    std::vector<std::filesystem::path> chooseFiles(const PanelRequest&) override { return {}; }
    std::optional<std::filesystem::path> chooseSaveLocation(const PanelRequest&) override { return std::nullopt; }
    std::optional<std::filesystem::path> chooseFolder(const PanelRequest&) override { return std::nullopt; }
};

// 100,000 rows of six columns: a name, a town and an e-mail address as segments with a finding
// on every tenth name, then three numbers as plain cells.
std::shared_ptr<const CanvasContent> sheet(std::int64_t rows) {
    CanvasContent content;
    CanvasContent::Table body;
    CanvasTable table;
    table.name = u"Customers";
    table.columnCount = 6;
    table.rows.reserve(static_cast<std::size_t>(rows) + 1);
    // The header fills only the first three of the six columns; the number columns have no header
    // cell.
    table.rows.push_back(CanvasTable::Row::header(
        {{0, CanvasTable::Cell{std::nullopt, u"Name", false, true, std::nullopt}},
         {1, CanvasTable::Cell{std::nullopt, u"Town", false, true, std::nullopt}},
         {2, CanvasTable::Cell{std::nullopt, u"E-mail", false, true, std::nullopt}}}));
    std::int64_t segment = 0, finding = 0;
    // r starts at 2 because the header takes the first row, and the loop still adds exactly `rows`
    // data rows. Each takes three segment ids, so row r starts at segment 3 * (r - 2): row 20 at
    // 54.
    for (std::int64_t r = 2; r <= rows + 1; ++r) {
        CanvasTable::Cells cells;
        const std::u16string number(u"R" + std::u16string(std::to_string(r).begin(), std::to_string(r).end()));
        for (const std::u16string& text : {u"Alice Example " + number, u"Springfield " + number, u"alice" + number + u"@example.org"}) {
            body.texts[segment] = text;
            // The size before insertion is the column index, so these cells land in columns 0 to 2
            // and the numbers below in 3 to 5. The cell holds only the segment id; its text is in
            // body.texts under the same id.
            cells.emplace_back(static_cast<std::int64_t>(cells.size()), CanvasTable::Cell::segment(segment));
            // The size is 1 only just after the name cell was added, so the mark refers to the
            // name's segment, before the id moves on. Its span of 13 covers "Alice Example". With
            // 100,000 rows this makes 10,000 marks, numbered from 0.
            if (cells.size() == 1 && r % 10 == 0)
                content.marks.push_back(HighlightMark{finding++, u"person-" + number, segment, Span{0, 13}, false});
            ++segment;
        }
        for (int n = 0; n < 3; ++n)
            cells.emplace_back(static_cast<std::int64_t>(cells.size()),
                               CanvasTable::Cell{std::nullopt, u"12345.67", true, false, std::nullopt});
        table.rows.push_back(CanvasTable::Row::dataRow(std::move(cells), r));
    }
    body.tables.push_back(std::move(table));
    body.widths = {{160, 140, 220, 90, 90, 90}};
    content.body = std::move(body);
    content.key = "original-bench-1";
    return std::make_shared<const CanvasContent>(std::move(content));
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before QApplication, which chooses its platform plugin when constructed. The final
    // 0 keeps a value already in the environment, so the bench can also be run on a real display.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    const auto folder = std::filesystem::temp_directory_path() / ("tarnwick-table-bench-" + std::to_string(getpid()));
    {
        // This inner scope destroys the canvas first and the queue last, all while the application
        // still exists and before the folder is removed. Later objects are built from earlier
        // ones, so keep the order of declaration.
        QtMainQueue main;
        NoPanels panels;
        SettingsFile settings(folder / "settings.json");
        // The sheet goes straight to the canvas through its inputs, so the model gets an empty set
        // of detectors.
        AppModel model(AppServices{main.queue(), panels, settings, SystemInformation{}, nullptr,
                                   Tarnwick(FormatRegistry(), DetectionEngine({}, {})), folder / "previews"});
        BackgroundJobs jobs;
        Desktop desktop{model, main.queue(), jobs};

        const std::int64_t rows = 100'000;
        const auto content = sheet(rows);
        TableCanvas canvas(desktop);
        canvas.resize(1000, 700);
        canvas.show();
        // Handles the events of showing the window now, so that they do not count towards the load
        // time.
        QApplication::processEvents();

        auto start = Clock::now();
        CanvasInputs inputs;
        inputs.content = content;
        canvas.setInputs(inputs);
        const double loaded = millisecondsSince(start);
        // grab() renders at once instead of waiting for a paint event. The clock is not restarted,
        // so this figure includes the load.
        canvas.grab();
        const double firstPaint = millisecondsSince(start);

        // The places of the segments are found off the main thread; the request waits for them
        // while the event loop runs on.
        HighlightState requested;
        // Mark numbers follow their order in the list, so size - 1 names the last finding, 9999
        // here.
        requested.request = ReviewFocus::Request{static_cast<std::int64_t>(content->marks.size()) - 1, 1};
        inputs.state = requested;
        start = Clock::now();
        canvas.setInputs(inputs);
        QScrollBar* bar = canvas.table().verticalScrollBar();
        double longestTurn = 0;
        // The request counts as served once the bar is within 1000 of its end. After 20 seconds
        // the loop gives up, and the time printed is then about that limit.
        while (bar->value() < bar->maximum() - 1000 && millisecondsSince(start) < 20'000) {
            const auto turn = Clock::now();
            QApplication::processEvents();
            longestTurn = std::max(longestTurn, millisecondsSince(turn));
        }
        const double request = millisecondsSince(start);
        // Drops the request and goes back to the top, so that the next timing covers the full
        // scroll range.
        inputs.state = {};
        canvas.setInputs(inputs);
        bar->setValue(0);

        start = Clock::now();
        bar->setValue(bar->maximum());
        canvas.table().viewport()->grab();
        const double toEnd = millisecondsSince(start);

        // Page back up through the whole sheet, one event-loop turn per page.
        std::vector<double> steps, cpuSteps;
        bar->setValue(0);
        const int pages = 2000;
        // The lower bound of 1 keeps the loop from standing still when the range is below 2000.
        // Integer division can give more steps than `pages`: a maximum of 5000 gives a stride of 2
        // and 2501 steps.
        const int stride = std::max(1, bar->maximum() / pages);
        for (int value = 0; value <= bar->maximum(); value += stride) {
            const auto step = Clock::now();
            const double cpu = threadMilliseconds();
            bar->setValue(value);
            // repaint() draws immediately, and the events that follow are handled within the same
            // step, so both count.
            canvas.table().viewport()->repaint();
            QApplication::processEvents();
            steps.push_back(millisecondsSince(step));
            cpuSteps.push_back(threadMilliseconds() - cpu);
        }
        // Sorting lets the percentiles be read by index: of 2501 steps, the median is entry 1250
        // and the 99th percentile entry 2475. The loop runs at least once, even with a maximum of
        // 0, so neither list is empty.
        std::sort(steps.begin(), steps.end());
        std::sort(cpuSteps.begin(), cpuSteps.end());

        HighlightState hovered;
        hovered.hoveredEntityID = u"person-R20";
        inputs.state = hovered;
        start = Clock::now();
        // The content pointer is unchanged, so this times a change of highlight state plus one
        // repaint.
        canvas.setInputs(inputs);
        canvas.table().viewport()->repaint();
        const double restyle = millisecondsSince(start);

        std::printf("table canvas, %lld rows x 6 columns, %zu findings, view 1000 x 700\n",
                    static_cast<long long>(rows), content->marks.size());
        std::printf("  load (setInputs):            %8.2f ms\n", loaded);
        std::printf("  load + first paint:          %8.2f ms\n", firstPaint);
        std::printf("  scroll to the end + paint:   %8.2f ms\n", toEnd);
        std::printf("  paging, %zu steps: median %.2f ms, 99th %.2f ms, longest %.2f ms\n", steps.size(),
                    steps[steps.size() / 2], steps[steps.size() * 99 / 100], steps.back());
        std::printf("  paging, processor time of the main thread: median %.2f ms, 99th %.2f ms, longest %.2f ms\n",
                    cpuSteps[cpuSteps.size() / 2], cpuSteps[cpuSteps.size() * 99 / 100], cpuSteps.back());
        std::printf("  restyle on hover change:     %8.2f ms\n", restyle);
        std::printf("  request for the last finding, right after loading: served after %.2f ms, longest event-loop turn meanwhile %.2f ms\n",
                    request, longestTurn);
        canvas.dismantle();
    }
    std::error_code error;
    // The error_code overload reports a failed removal without throwing, so clean-up cannot change
    // the exit status.
    std::filesystem::remove_all(folder, error);
    return 0;
}
