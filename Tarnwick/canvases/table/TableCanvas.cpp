/*
 * Shows the sheets of a document as a grid with a tab bar below, and answers the grid's questions
 * about rows, heights and cell contents. New inputs either load new content or, under the same
 * content key, just apply a new highlight state. Loading starts a task that maps segments to their
 * places, then shows a tab, which points rows_ at that sheet and rebuilds the columns. A request
 * to reveal a finding waits in the state until those maps have arrived. body_ and rows_ point into
 * content_ and own nothing, so they must be set anew whenever it is replaced.
 */
#include "Tarnwick/canvases/table/TableCanvas.hpp"

#include <algorithm>
#include <string>

#include <QFontDatabase>
#include <QPointer>
#include <QTextCharFormat>

#include "Tarnwick/shell/Palette.hpp"
#include "Tarnwick/shell/PlainText.hpp"
#include "app/CanvasBuilder.hpp"

namespace tarnwick {

namespace {

constexpr double headingRowHeight = 34;
constexpr double rowHeight = 26;
constexpr double missingColumnWidth = 120;
constexpr qsizetype longTextToolTip = 40;
const QString formulaNote = QStringLiteral("\nRecalculated when the file is opened in a spreadsheet app.");

// Sizes are in device-independent pixels; fonts take points at 96 per inch.
QFont canvasFont(double size, QFont::Weight weight, bool monospace = false) {
    QFont font = monospace ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QFont();
    font.setPointSizeF(size * 0.75);
    font.setWeight(weight);
    return font;
}

// The format range starts at the length the text has before the append, so the range must be added
// first. After a label of 7 characters the next run starts at 7.
void appendRun(CellView& cell, const QString& text, const QFont& font, const QColor& color) {
    QTextCharFormat format;
    format.setFont(font, QTextCharFormat::FontPropertiesAll);
    format.setForeground(color);
    cell.formats.append(QTextLayout::FormatRange{static_cast<int>(cell.text.size()), static_cast<int>(text.size()), format});
    cell.text += text;
}

// Rows of these kinds span the full width: configure fills them without looking at the column.
bool isGroup(CanvasTable::Row::Kind kind) {
    using Kind = CanvasTable::Row::Kind;
    return kind == Kind::heading || kind == Kind::paragraph || kind == Kind::field || kind == Kind::gap;
}

}  // namespace

TableCanvas::TableCanvas(Desktop& desktop, QWidget* parent)
    : DocumentCanvas(desktop, parent),
      table_(new CanvasTableView(desktop.queue, this, this)),
      tabBar_(new SheetTabBar(this)),
      positionTask_(desktop.queue, desktop.jobs),
      flasher_(std::make_unique<Flasher>(desktop.queue)) {
    tabBar_->hide();
    // The guarded pointer turns a late call into a no-op once the canvas is gone.
    tabBar_->onSelect = [self = QPointer<TableCanvas>(this)](int index) {
        if (self) self->showTab(index);
    };
    CanvasTableView::Source source;
    source.rowCount = [this] { return rows_ ? static_cast<int>(rows_->size()) : 0; };
    source.isGroupRow = [this](int index) {
        const Row* r = row(index);
        return r && isGroup(r->kind);
    };
    source.rowHeight = [this](int index) {
        const Row* r = row(index);
        return r && r->kind == Row::Kind::heading ? headingRowHeight : rowHeight;
    };
    source.rowKind = [this](int index) {
        using Kind = CanvasTableView::RowKind;
        const Row* r = row(index);
        if (!r) return Kind::normal;
        switch (r->kind) {
            case Row::Kind::heading:
                return Kind::heading;
            case Row::Kind::header:
                return Kind::header;
            case Row::Kind::cells:
                // Striping follows the row's own number, not its index in the list, so a gap or
                // heading above does not shift it: row 4 is striped wherever it stands.
                return r->number % 2 == 0 ? Kind::stripe : Kind::normal;
            default:
                return Kind::normal;
        }
    };
    source.configure = [this](CellView& cell, int row, int column) { configure(cell, row, column); };
    table_->setSource(std::move(source));
    table_->markToolTip = [this](const HighlightMark& mark) {
        const auto entity = entities_->find(mark.entityID);
        const auto placeholder = placeholderNames_->find(mark.entityID);
        return PlainText::fromUtf8(highlightTooltip(
            entity == entities_->end() ? nullptr : &entity->second,
            placeholder == placeholderNames_->end() ? std::nullopt : std::optional(placeholder->second),
            HighlightLook::of(mark, state_).style));
    };
    table_->setColumns({});
    layOutChildren();
}

// Null without a sheet or outside the range; the callers below fall back to a default row or leave
// the cell as it is.
const TableCanvas::Row* TableCanvas::row(int index) const {
    if (!rows_ || index < 0 || index >= static_cast<int>(rows_->size())) return nullptr;
    return &(*rows_)[static_cast<std::size_t>(index)];
}

// Content counts as unchanged when its key is equal, even if the object is another one, so changed
// content must come with a changed key or it is not loaded.
void TableCanvas::setInputs(const CanvasInputs& inputs) {
    table_->setCallbacks(inputs.callbacks);
    // Missing lookups become empty ones because the tooltip code dereferences both pointers
    // without a check.
    entities_ = inputs.entities ? inputs.entities : std::make_shared<const EntityLookup>();
    placeholderNames_ = inputs.placeholders ? inputs.placeholders : std::make_shared<const PlaceholderLookup>();
    auto content = inputs.content ? inputs.content : std::make_shared<const CanvasContent>();
    if (contentKey_ && *contentKey_ == content->key)
        applyState(inputs.state);
    else
        load(std::move(content), inputs.state);
}

// Cuts off mouse callbacks, tab clicks, the position task and a running flash, so that none of
// them reaches the canvas's owner or changes the view afterwards.
void TableCanvas::dismantle() {
    table_->setCallbacks({});
    tabBar_->onSelect = nullptr;
    positionTask_.cancel();
    // A new flasher: the old one's pending steps are dropped with it.
    flasher_ = std::make_unique<Flasher>(desktop_.queue);
}

void TableCanvas::load(std::shared_ptr<const CanvasContent> content, const HighlightState& state) {
    // Copied before content_ is replaced: body_ points into the old content, which may be freed by
    // that assignment.
    std::vector<std::optional<std::u16string>> previousNames;
    if (body_)
        for (const CanvasTable& table : body_->tables) previousNames.push_back(table.name);

    content_ = std::move(content);
    contentKey_ = content_->key;
    state_ = state;
    // The prefix of the key decides whether cells allow masking; configure copies the flag into
    // each cell.
    isOriginal_ = content_->key.starts_with("original");
    marksBySegment_ = CanvasBuilder::marksBySegment(content_->marks);
    // Null when the body holds something other than a table; the canvas then has no rows and no
    // tabs.
    body_ = std::get_if<CanvasContent::Table>(&content_->body);

    // Dropped before the new task starts, so a pending request cannot scroll to a place taken from
    // the old content.
    positions_.reset();
    positionTask_.start(
        content_->key,
        [content = content_](std::stop_token stop) {
            auto maps = std::make_shared<PositionMaps>();
            if (const auto* table = std::get_if<CanvasContent::Table>(&content->body))
                for (const CanvasTable& sheet : table->tables) {
                    if (stop.stop_requested()) break;
                    // One map per sheet in sheet order: the index in this list is the tab index
                    // that position returns.
                    maps->push_back(CanvasTable::segmentPositions(sheet.rows));
                }
            return std::shared_ptr<const PositionMaps>(std::move(maps));
        },
        [self = QPointer<TableCanvas>(this)](std::shared_ptr<const PositionMaps> maps) {
            if (!self) return;
            self->positions_ = std::move(maps);
            self->handleRequest();
        });
    std::vector<std::optional<std::u16string>> names;
    if (body_)
        for (const CanvasTable& table : body_->tables) names.push_back(table.name);
    const int count = static_cast<int>(names.size());
    // Equal names in equal order keep the current tab, so a reload of the same workbook does not
    // jump back to the first sheet. Any difference starts at tab 0, as does content without
    // sheets.
    const int tab = names == previousNames ? std::min(currentTab_, std::max(count - 1, 0)) : 0;

    QStringList tabNames;
    if (count >= 2)
        for (const auto& name : names) tabNames.push_back(name ? PlainText::fromUtf16(*name) : QStringLiteral("Sheet"));
    // Fewer than two sheets pass an empty list, which removes the buttons. The names must be set
    // before showTab, since new buttons start unchecked and showTab checks the current one.
    tabBar_->setNames(tabNames);
    const bool shows = count >= 2;
    if (shows != showsTabs_) {
        showsTabs_ = shows;
        tabBar_->setVisible(shows);
        layOutChildren();
    }
    // A request pending in the state is acted on again in the new content.
    requestToken_.reset();
    showTab(tab);
}

// Allows 7.5 pixels per digit plus 18 for margins, at least 40: two digits give 33 and are raised
// to 40, three give 40.5, four give 48. Zero counts as one digit.
double TableCanvas::rowNumberWidth(std::int64_t largestRowNumber) {
    int digits = 1;
    for (std::int64_t n = largestRowNumber; n >= 10; n /= 10) ++digits;
    return std::max(7.5 * digits + 18, 40.0);
}

// Switches the grid to another sheet and scrolls it to the top left. An index out of range falls
// back to 0. The final handleRequest lets a request that is still open move the view after that
// reset.
void TableCanvas::showTab(int index) {
    const int count = body_ ? static_cast<int>(body_->tables.size()) : 0;
    if (index < 0 || index >= count) index = 0;
    currentTab_ = index;
    tabBar_->select(index);
    const CanvasTable* table = count > 0 ? &body_->tables[static_cast<std::size_t>(index)] : nullptr;
    rows_ = table ? &table->rows : nullptr;
    const std::int64_t columnCount = table ? table->columnCount : 0;
    // Static, so that the reference below stays valid when the sheet has no list of widths.
    static const std::vector<double> noWidths;
    const std::vector<double>& widths =
        body_ && index < static_cast<int>(body_->widths.size()) ? body_->widths[static_cast<std::size_t>(index)] : noWidths;

    // Gaps, headings and the header row do not count towards the width; the header row is shown as
    // 1 in any case.
    std::int64_t largest = 0;
    if (rows_)
        for (const Row& r : *rows_)
            if (r.kind == Row::Kind::cells) largest = std::max(largest, r.number);
    std::vector<CanvasTableView::Column> columns;
    // Grid column 0 holds the row numbers, so the sheet's column i is grid column i + 1; configure
    // takes the 1 off again.
    columns.push_back({QStringLiteral("#"), QString(), rowNumberWidth(largest), 36, false});
    for (std::int64_t i = 0; i < columnCount; ++i)
        columns.push_back({QString::number(i), PlainText::fromUtf16(CellAddress::columnLetters(i)),
                           i < static_cast<std::int64_t>(widths.size()) ? widths[static_cast<std::size_t>(i)]
                                                                       : missingColumnWidth,
                           40, true});
    // Columns and rows must be in place before scrolling, because reloadData sums the row heights
    // and sets the scroll range.
    table_->setColumns(std::move(columns));
    table_->reloadData();
    table_->scrollRowToVisible(0);
    table_->scrollColumnToVisible(0);
    handleRequest();
}

// Redraws just when the exclusions, the hovered entity or the selected entity differ; a new
// request alone causes no redraw here. The comparison needs the old state_, and the redraw needs
// the new one, hence the order.
void TableCanvas::applyState(const HighlightState& state) {
    const bool same = state.excluded == state_.excluded && state.hoveredEntityID == state_.hoveredEntityID &&
                      state.selectedEntityID == state_.selectedEntityID;
    state_ = state;
    if (!same) table_->refreshVisibleCells();
    handleRequest();
}

// Reveals the requested finding once per token: switches to its sheet, scrolls to it and flashes
// it. It is called after a state change, after showTab and when the position maps arrive, so
// whichever comes last completes the request. If no mark has the finding, the token also stays
// unset.
void TableCanvas::handleRequest() {
    if (!state_.request || requestToken_ == state_.request->token) return;
    const std::int64_t findingID = state_.request->findingID;
    const HighlightMark* found = nullptr;
    for (const auto& [segment, marks] : marksBySegment_) {
        const auto it = std::find_if(marks.begin(), marks.end(), [&](const HighlightMark& m) { return m.findingID == findingID; });
        if (it != marks.end()) {
            found = &*it;
            break;
        }
    }
    if (!found) return;
    const auto place = position(found->segmentID);
    // Without a place the token stays unset, so the next update tries again.
    if (!place) return;
    // Set before showTab, which calls back into this method: the inner call sees the token as done
    // and returns. It also keeps a later click on another tab from jumping back to the finding.
    requestToken_ = state_.request->token;
    if (place->tab != currentTab_) showTab(place->tab);
    table_->scrollRowToVisible(place->row);
    // Column 0 is the row-number column, so a place there leaves the sideways position alone.
    if (place->column > 0) table_->scrollColumnToVisible(place->column);
    // Each step sets or clears the flashing finding and redraws; segmentText then emphasizes the
    // marks that carry its ID.
    flasher_->flash([self = QPointer<TableCanvas>(this), findingID](bool on) {
        if (!self) return;
        self->flashFindingID_ = on ? std::optional(findingID) : std::nullopt;
        self->table_->refreshVisibleCells();
    });
}

// Empty until the position task has delivered its maps, and also for an unknown segment. If a
// segment stood in several sheets, the first one would win.
std::optional<TableCanvas::Position> TableCanvas::position(std::int64_t segmentID) const {
    if (!positions_) return std::nullopt;
    for (std::size_t tab = 0; tab < positions_->size(); ++tab) {
        const auto found = (*positions_)[tab].find(segmentID);
        if (found != (*positions_)[tab].end())
            return Position{static_cast<int>(tab), static_cast<int>(found->second.first), static_cast<int>(found->second.second)};
    }
    return std::nullopt;
}

CellView TableCanvas::cell(int row, int column) const {
    CellView cell;
    configure(cell, row, column);
    return cell;
}

// Replaces each break by one blank instead of merging or dropping it, so the length and the
// offsets stay the same: "a\r\nb" keeps its 4 characters. Placeholder spans and marks are checked
// against the unreplaced text and rely on this.
QString TableCanvas::singleLineText(const QString& text) {
    const auto isBreak = [](QChar c) {
        const char16_t u = c.unicode();
        return u == 0x0A || u == 0x0B || u == 0x0C || u == 0x0D || u == 0x85 || u == 0x2028 || u == 0x2029;
    };
    if (std::none_of(text.begin(), text.end(), isBreak)) return text;
    QString out = text;
    for (QChar& c : out)
        if (isBreak(c)) c = u' ';
    return out;
}

// Resets the fields before filling them, so a cell object used before carries nothing over; the
// text in particular must be empty, because appendRun and segmentText count from its length. A row
// out of range leaves the cell untouched.
void TableCanvas::configure(CellView& cell, int rowIndex, int column) const {
    const Row* r = row(rowIndex);
    if (!r) return;
    const QPalette& colors = palette();
    cell.segmentID.reset();
    cell.textOffset = 0;
    cell.marks = {};
    cell.allowsMasking = isOriginal_;
    cell.toolTip.clear();
    cell.drawsSeparator = r->kind == Row::Kind::header || r->kind == Row::Kind::cells;
    cell.alignment = Qt::AlignLeft;
    cell.verticalAlignment = CellView::VerticalAlignment::center;
    cell.text.clear();
    cell.formats.clear();

    switch (r->kind) {
        case Row::Kind::heading: {
            cell.verticalAlignment = CellView::VerticalAlignment::bottom;
            // Uppercasing can change the length ("ß" becomes "SS"), which does no harm here
            // because a heading carries no segment and no marks.
            appendRun(cell, PlainText::fromUtf16(r->text).toUpper(), fonts_.heading,
                      Palette::color(ColorToken::secondaryLabel, colors));
            return;
        }
        case Row::Kind::paragraph:
            segmentText(cell, r->segmentID, fonts_.text);
            return;
        case Row::Kind::field: {
            const QString label = PlainText::fromUtf16(r->text) + QStringLiteral("  ");
            appendRun(cell, label, fonts_.label, Palette::color(ColorToken::secondaryLabel, colors));
            // Segment offsets start after the label and its two blanks. With the label "Total" the
            // offset is 7, so a mark at 3 is formatted at 10, while cell.marks keeps 3.
            cell.textOffset = static_cast<int>(label.size());
            segmentText(cell, r->segmentID, fonts_.text);
            return;
        }
        case Row::Kind::gap:
            appendRun(cell, QStringLiteral("Rows %1\u2013%2 are empty").arg(r->firstRow).arg(r->lastRow),
                      fonts_.small, Palette::color(ColorToken::tertiaryLabel, colors));
            return;
        case Row::Kind::header:
        case Row::Kind::cells:
            break;
    }

    const bool header = r->kind == Row::Kind::header;
    if (column == 0) {
        cell.alignment = Qt::AlignRight;
        appendRun(cell, header ? QStringLiteral("1") : QString::number(r->number), fonts_.small,
                  Palette::color(ColorToken::tertiaryLabel, colors));
        return;
    }
    // Without data for this column the cell stays empty but keeps its separator.
    const CanvasTable::Cell* data = r->cell(column - 1);
    if (data && data->isNumber) cell.alignment = Qt::AlignRight;
    // Digits line up in the desktop's sans font as they are.
    const QFont& font = header || (data && data->isBold) ? fonts_.boldText : fonts_.text;
    if (data) {
        // A segment takes precedence over the cell's own text, which is drawn in a weaker color
        // and gets no marks.
        if (data->segmentID) {
            segmentText(cell, *data->segmentID, font);
        } else if (data->text && !data->text->empty()) {
            const QString text = PlainText::fromUtf16(*data->text);
            // A text that starts with "=" and equals its note is a formula shown in place of a
            // result: it is drawn paler, and its tooltip adds the recalculation line. With a
            // different note it is treated as plain text.
            const bool formulaShown = text.startsWith(u'=') && data->note == data->text;
            appendRun(cell, singleLineText(text), font,
                      Palette::color(formulaShown ? ColorToken::tertiaryLabel : ColorToken::secondaryLabel, colors));
            if (formulaShown) cell.toolTip = text + formulaNote;
        }
        // The note comes last, so it does not replace the formula tooltip or the full text of a
        // long segment.
        if (cell.toolTip.isEmpty() && data->note) cell.toolTip = PlainText::fromUtf16(*data->note);
    }
}

// Appends the segment's text after whatever the cell already holds, then lays placeholder chips
// and highlights over it. An unknown segment gives an empty text but still sets segmentID.
void TableCanvas::segmentText(CellView& cell, std::int64_t segmentID, const QFont& font) const {
    const QPalette& colors = palette();
    cell.segmentID = segmentID;
    QString text;
    if (body_) {
        const auto found = body_->texts.find(segmentID);
        if (found != body_->texts.end()) text = PlainText::fromUtf16(found->second);
    }
    // Taken before the append, since afterwards it would point to the end of the segment instead
    // of its start.
    const int offset = static_cast<int>(cell.text.size());
    const qsizetype length = text.size();
    appendRun(cell, singleLineText(text), font, Palette::color(ColorToken::text, colors));

    if (const auto spans = content_->placeholders.find(segmentID); spans != content_->placeholders.end()) {
        QTextCharFormat chip;
        chip.setBackground(Palette::color(ColorToken::placeholderChip, colors));
        chip.setForeground(Palette::color(ColorToken::placeholder, colors));
        chip.setFont(fonts_.chip, QTextCharFormat::FontPropertiesAll);
        for (const Span& span : spans->second)
            if (span.location >= 0 && span.end() <= length)
                cell.formats.append({offset + static_cast<int>(span.location), static_cast<int>(span.length), chip});
    }

    std::vector<RangeIndex<HighlightMark>::Item> kept;
    if (const auto marks = marksBySegment_.find(segmentID); marks != marksBySegment_.end()) {
        for (const HighlightMark& mark : marks->second) {
            if (mark.span.location < 0 || mark.span.end() > length) continue;
            HighlightLook look = HighlightLook::of(mark, state_);
            // The flash adds to the emphasis the state already gives, so a mark emphasized by the
            // state stays so when the flash goes off.
            look.emphasized = look.emphasized || flashFindingID_ == mark.findingID;
            cell.formats.append({offset + static_cast<int>(mark.span.location), static_cast<int>(mark.span.length),
                                 Palette::textFormat(look.textAttributes(), colors, false)});
            // Kept in segment coordinates, without the offset used for the formats; textOffset
            // bridges the two.
            kept.push_back({mark.span.location, mark.span.length, mark});
        }
    }
    cell.marks = RangeIndex<HighlightMark>(std::move(kept));
    // The tooltip takes the text with its original line breaks, not the single-line form. At
    // exactly 40 characters there is none yet.
    cell.toolTip = length > longTextToolTip ? text : QString();
}

// Sizes are pixels at 96 per inch, so the 13 of the main text becomes 9.75 points.
TableCanvas::Fonts TableCanvas::makeFonts() {
    Fonts fonts;
    fonts.heading = canvasFont(11, QFont::DemiBold);
    fonts.heading.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    fonts.text = canvasFont(13, QFont::Normal);
    fonts.boldText = canvasFont(13, QFont::DemiBold);
    fonts.label = canvasFont(12.5, QFont::Medium);
    fonts.small = canvasFont(11, QFont::Normal);
    // Half a point under the 13-point text it sits in.
    fonts.chip = canvasFont(12.5, QFont::Medium, true);
    return fonts;
}

// The fonts are kept between paints and must be rebuilt when the font changes. Colors are read
// from the palette each time a cell is configured, and row heights are constants that do not
// follow the font.
void TableCanvas::changeEvent(QEvent* event) {
    DocumentCanvas::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::ApplicationFontChange) {
        fonts_ = makeFonts();
        table_->refreshVisibleCells();
    }
}

// Without tabs the bar gets height 0 and the grid the full height. With tabs, a canvas 480 high
// gives the grid 448 and puts the bar at 448; a canvas lower than the bar leaves the grid a height
// of 0.
void TableCanvas::layOutChildren() {
    const int bar = showsTabs_ ? SheetTabBar::barHeight : 0;
    const QRect tableFrame(0, 0, width(), std::max(height() - bar, 0));
    const QRect barFrame(0, height() - bar, width(), bar);
    if (table_->geometry() != tableFrame) table_->setGeometry(tableFrame);
    if (tabBar_->geometry() != barFrame) tabBar_->setGeometry(barFrame);
}

void TableCanvas::resizeEvent(QResizeEvent*) { layOutChildren(); }

}  // namespace tarnwick
