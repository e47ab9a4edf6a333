#pragma once
// Draws tabular documents (sheets of a workbook, CSV and TSV files, documents laid out as a
// table) as a grid with row numbers, column letters, headings, text rows and notes of empty
// stretches; every finding is highlighted inside its cell. Reports clicks on highlights,
// double-clicked cell texts and hovers. Two or more tables get a sheet tab bar at the bottom.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "Tarnwick/canvases/DocumentCanvas.hpp"
#include "Tarnwick/canvases/table/CanvasTableView.hpp"
#include "Tarnwick/canvases/table/SheetTabBar.hpp"
#include "Tarnwick/shell/KeyedTask.hpp"

namespace tarnwick {

class TableCanvas : public DocumentCanvas {
public:
    TableCanvas(Desktop& desktop, QWidget* parent = nullptr);

    void setInputs(const CanvasInputs& inputs) override;
    void dismantle() override;

    CanvasTableView& table() { return *table_; }
    SheetTabBar& tabBar() { return *tabBar_; }
    int currentTab() const { return currentTab_; }
    bool showsTabs() const { return showsTabs_; }
    // What a cell shows now; a full-width row has one cell, column 0.
    CellView cell(int row, int column) const;

    // Same UTF-16 length, one line: every line or paragraph break becomes a blank.
    static QString singleLineText(const QString& text);
    // Width of the row-number column for the largest row number shown.
    static double rowNumberWidth(std::int64_t largestRowNumber);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    using Row = CanvasTable::Row;
    struct Position {
        int tab = 0;
        int row = 0;
        int column = 0;
    };
    // The first tab that shows the segment; nothing until the places are known.
    std::optional<Position> position(std::int64_t segmentID) const;

    void load(std::shared_ptr<const CanvasContent> content, const HighlightState& state);
    void showTab(int index);
    void applyState(const HighlightState& state);
    void handleRequest();
    void configure(CellView& cell, int row, int column) const;
    void segmentText(CellView& cell, std::int64_t segmentID, const QFont& font) const;
    void changeEvent(QEvent* event) override;
    void layOutChildren();
    const Row* row(int index) const;

    // Made once: every cell of every paint asks for them.
    struct Fonts {
        QFont heading, text, boldText, label, small, chip;
    };
    static Fonts makeFonts();

    Fonts fonts_ = makeFonts();
    CanvasTableView* table_;
    SheetTabBar* tabBar_;
    bool showsTabs_ = false;

    std::optional<std::string> contentKey_;
    // Kept whole: the tables and texts are read in place, never copied.
    std::shared_ptr<const CanvasContent> content_;
    const CanvasContent::Table* body_ = nullptr;
    int currentTab_ = 0;
    const std::vector<Row>* rows_ = nullptr;
    std::map<std::int64_t, std::vector<HighlightMark>> marksBySegment_;
    // Where each segment is shown, per tab: found off the main thread after each load, since a
    // large sheet would otherwise hold up its first paint. A request waits for it.
    using PositionMaps = std::vector<std::unordered_map<std::int64_t, std::pair<std::int64_t, std::int64_t>>>;
    std::shared_ptr<const PositionMaps> positions_;
    KeyedTask<std::shared_ptr<const PositionMaps>> positionTask_;
    bool isOriginal_ = true;
    HighlightState state_;
    std::optional<std::int64_t> requestToken_;
    std::shared_ptr<const EntityLookup> entities_ = std::make_shared<const EntityLookup>();
    std::shared_ptr<const PlaceholderLookup> placeholderNames_ = std::make_shared<const PlaceholderLookup>();
    std::optional<std::int64_t> flashFindingID_;
    std::unique_ptr<Flasher> flasher_;
};

}  // namespace tarnwick
